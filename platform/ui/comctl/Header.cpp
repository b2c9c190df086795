// The column header ("SysHeader32"): items side by side, pressed like buttons, sized by dragging their
// dividers, in the classic look.
#include "Common.h"

#include <vector>

namespace {
namespace hdr {

// Items sit side by side in vector order. Item i's place comes from its index and the widths
// before it; order is stored and handed back on request but takes no part in layout or painting.
struct Item {
    std::wstring text;
    // cxy is a width in pixels that Apply keeps at zero or more. An item inserted without
    // HDI_WIDTH stays at width 0 and is invisible until it is widened.
    int cxy = 0, fmt = HDF_LEFT | HDF_STRING, image = 0, order = 0;
    LPARAM lParam = 0;
    HBITMAP bitmap = nullptr;
};

// One window's data. A button press starts either a divider drag (track) or an item press
// (pressed), and -1 in either field means that gesture is not running.
struct State {
    std::vector<Item> items;
    HFONT font = nullptr;
    HIMAGELIST images = nullptr;
    int pressed = -1;  // item held down with the mouse
    // True while the pointer is over the pressed item. The item is drawn pushed in, and its
    // release counts as a click, only while this holds.
    bool pressedIn = false;
    int track = -1;  // item whose divider is dragged
    // The start position and start width stay fixed for the whole drag, so each new width is
    // worked out from them and rounding or skipped moves cannot add up. trackW is the last width
    // the parent did not refuse.
    int trackStartX = 0, trackStartW = 0, trackW = 0;
};

constexpr int kDividerSlop = 4;  // pixels either side of a divider that grab it

State* Of(HWND h) {
    return Comctl::StateOf<State>(h);
}

// The left edge is the sum of the widths before i, so with widths 50, 30 and 20, item 2 spans 80
// to 100. The index must be valid, as it is used without a check.
RECT ItemRect(HWND h, const State& s, int i) {
    RECT c;
    GetClientRect(h, &c);
    int x = 0;
    for (int k = 0; k < i; ++k)
        x += s.items[static_cast<size_t>(k)].cxy;
    return RECT{x, 0, x + s.items[static_cast<size_t>(i)].cxy, c.bottom};
}

// Sets item to the index that was hit, or to -1 for a point outside the client area or past the
// last item, and returns the matching HHT_ code.
UINT HitTest(HWND h, const State& s, POINT pt, int& item) {
    RECT c;
    GetClientRect(h, &c);
    item = -1;
    if (pt.y < 0)
        return HHT_ABOVE;
    if (pt.y >= c.bottom)
        return HHT_BELOW;
    if (pt.x < 0)
        return HHT_TOLEFT;
    if (pt.x >= c.right)
        return HHT_TORIGHT;
    // Dividers first: the last divider left of the point within reach wins, so a column shrunk to
    // nothing can still be pulled open.
    int x = 0;
    // With widths 50 and 0 both dividers lie at x = 50. A point at 48 gives item 0 and
    // HHT_ONDIVIDER; a point at 51 moves on to the zero-width item 1 and gives HHT_ONDIVOPEN, so
    // dragging there opens the hidden column.
    for (size_t k = 0; k < s.items.size(); ++k) {
        x += s.items[k].cxy;
        if (pt.x >= x - kDividerSlop && pt.x < x + kDividerSlop) {
            item = static_cast<int>(k);
            while (static_cast<size_t>(item) + 1 < s.items.size() &&
                   s.items[static_cast<size_t>(item) + 1].cxy == 0 && pt.x >= x)
                ++item;
            return (s.items[static_cast<size_t>(item)].cxy == 0 && item != static_cast<int>(k))
                       ? HHT_ONDIVOPEN
                       : HHT_ONDIVIDER;
        }
    }
    // Reached only when no divider is in reach. Each divider claims 4 pixels on both sides, so an
    // item after the first that is 8 pixels wide or less can be dragged but not pressed.
    for (size_t k = 0; k < s.items.size(); ++k) {
        RECT r = ItemRect(h, s, static_cast<int>(k));
        if (PtInRect(&r, pt)) {
            item = static_cast<int>(k);
            return HHT_ONHEADER;
        }
    }
    return HHT_NOWHERE;
}

// Wraps an item notification to the parent and returns its answer. For the "changing", "begin
// track" and "track" codes the callers take a nonzero answer as a refusal.
LRESULT Send(HWND h, UINT code, int item, HDITEMW* pitem, int button = 0) {
    NMHEADERW nm{};
    nm.iItem = item;
    nm.iButton = button;
    nm.pitem = pitem;
    return Comctl::Notify(h, code, &nm.hdr);
}

// Writes just the fields named in mask, leaving the rest of the caller's structure alone. For
// HDI_TEXT the caller must have set pszText and cchTextMax, since they describe the buffer to
// fill.
void Fill(const Item& it, HDITEMW& out, UINT mask) {
    out.mask = mask;
    if (mask & HDI_WIDTH)
        out.cxy = it.cxy;
    if (mask & HDI_FORMAT)
        out.fmt = it.fmt;
    if (mask & HDI_LPARAM)
        out.lParam = it.lParam;
    if (mask & HDI_IMAGE)
        out.iImage = it.image;
    if (mask & HDI_ORDER)
        out.iOrder = it.order;
    if (mask & HDI_BITMAP)
        out.hbm = it.bitmap;
    if (mask & HDI_TEXT)
        Comctl::CopyOut(it.text, out.pszText, out.cchTextMax);
}

// The reverse of Fill: fields not named in the mask keep their old value. This lets a divider drag
// send a change that holds a width and nothing else.
void Apply(Item& it, const HDITEMW& in) {
    // A negative width would put later items to the left of earlier ones in ItemRect, so it is
    // raised to 0.
    if (in.mask & HDI_WIDTH)
        it.cxy = std::max(0, in.cxy);
    if (in.mask & HDI_FORMAT)
        it.fmt = in.fmt;
    if (in.mask & HDI_LPARAM)
        it.lParam = in.lParam;
    if (in.mask & HDI_IMAGE)
        it.image = in.iImage;
    if (in.mask & HDI_ORDER)
        it.order = in.iOrder;
    if (in.mask & HDI_BITMAP)
        it.bitmap = in.hbm;
    if (in.mask & HDI_TEXT)
        it.text = Comctl::CopyIn(in.pszText);
}

// HDM_SETITEM and divider drags: the parent may refuse the change.
bool Change(HWND h, State& s, int i, HDITEMW change) {
    if (i < 0 || static_cast<size_t>(i) >= s.items.size())
        return false;
    // The parent gets a pointer to this function's own copy, so what it edits there is what gets
    // applied, and the structure passed in by the caller of HDM_SETITEM stays as it was.
    if (Send(h, HDN_ITEMCHANGINGW, i, &change))
        return false;
    if (static_cast<size_t>(i) >= s.items.size())  // the parent may have removed it meanwhile
        return false;
    Apply(s.items[static_cast<size_t>(i)], change);
    Send(h, HDN_ITEMCHANGEDW, i, &change);
    // The whole header is redrawn because a new width also moves the items to the right of this
    // one.
    InvalidateRect(h, nullptr, TRUE);
    return true;
}

// Goes through Change, so the parent is asked about a dragged width just as for HDM_SETITEM, and
// an index that is no longer valid by then is turned down.
bool SetWidth(HWND h, int i, int cxy) {
    HDITEMW change{};
    change.mask = HDI_WIDTH;
    change.cxy = cxy;
    return Change(h, *Of(h), i, change);
}

void PaintItem(HWND h, HDC hdc, const State& s, int i, bool enabled) {
    const Item& it = s.items[static_cast<size_t>(i)];
    RECT r = ItemRect(h, s, i);
    bool pressed = s.pressed == i && s.pressedIn;
    // An owner-drawn item is left wholly to the parent: neither the button face nor the text is
    // painted here. The parent finds the item's lParam in itemData.
    if (it.fmt & HDF_OWNERDRAW) {
        DRAWITEMSTRUCT dis{ODT_HEADER,
                           0,
                           static_cast<UINT>(i),
                           ODA_DRAWENTIRE,
                           static_cast<UINT>(pressed ? ODS_SELECTED : 0),
                           h,
                           hdc,
                           r,
                           static_cast<ULONG_PTR>(it.lParam)};
        SendMessageW(GetParent(h), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&dis));
        return;
    }
    Comctl::ButtonFace(hdc, r, pressed);
    RECT t = r;
    InflateRect(&t, -6, 0);  // three edges' width of padding on each side
    // The contents shift by one pixel with the pushed face, so that the item seems to move down as
    // a whole.
    if (pressed)
        OffsetRect(&t, 1, 1);
    // The image takes its width plus a 3-pixel gap from the left of the text area, so this must
    // come before the arrow and the text are placed.
    if ((it.fmt & HDF_IMAGE) && s.images) {
        int cx = 0, cy = 0;
        ImageList_GetIconSize(s.images, &cx, &cy);
        ImageList_Draw(s.images, it.image, hdc, t.left, (t.top + t.bottom - cy) / 2, ILD_TRANSPARENT);
        t.left += cx + 3;
    }
    // The arrow takes the last 9 pixels and leaves a gap of 3. For an item from 0 to 100 the
    // padded area is 6 to 94, the arrow gets 85 to 94 and the text ends at 82. An item too narrow
    // for it shows no arrow.
    if (it.fmt & (HDF_SORTUP | HDF_SORTDOWN)) {
        RECT a{t.right - 9, t.top, t.right, t.bottom};
        if (a.left > t.left) {
            Comctl::Triangle(hdc, a, (it.fmt & HDF_SORTUP) ? 'u' : 'd', 4, GetSysColor(COLOR_3DSHADOW));
            t.right = a.left - 3;
        }
    }
    UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
    if ((it.fmt & HDF_JUSTIFYMASK) == HDF_CENTER)
        fmt |= DT_CENTER;
    else if ((it.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT)
        fmt |= DT_RIGHT;
    SetBkMode(hdc, TRANSPARENT);
    if (enabled) {
        SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
        DrawTextW(hdc, it.text.c_str(), static_cast<int>(it.text.size()), &t, fmt);
    } else {
        // Disabled text is drawn twice for the engraved look: a highlight copy one pixel down and
        // right, then the grey text over it. The grey pass has to come last or the highlight would
        // cover it.
        RECT e = t;
        OffsetRect(&e, 1, 1);
        SetTextColor(hdc, GetSysColor(COLOR_3DHILIGHT));
        DrawTextW(hdc, it.text.c_str(), static_cast<int>(it.text.size()), &e, fmt);
        SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
        DrawTextW(hdc, it.text.c_str(), static_cast<int>(it.text.size()), &t, fmt);
    }
}

void Paint(HWND h, HDC hdc) {
    State* s = Of(h);
    if (!s)
        return;
    RECT c;
    GetClientRect(h, &c);
    HGDIOBJ oldFont = SelectObject(hdc, Comctl::FontOr(s->font));
    bool enabled = IsWindowEnabled(h);
    int right = 0;
    for (size_t i = 0; i < s->items.size(); ++i) {
        PaintItem(h, hdc, *s, static_cast<int>(i), enabled);
        // Adds up the same widths as ItemRect, so after the loop this is the right edge of the
        // last item.
        right += s->items[i].cxy;
    }
    // The space after the last item is an empty button.
    if (right < c.right)
        Comctl::ButtonFace(hdc, RECT{right, 0, c.right + 2, c.bottom}, false);
    SelectObject(hdc, oldFont);
}

// Ends a divider drag, whether by release, refusal or loss of capture. The parent gets
// HDN_ENDTRACK in each case; apply says whether the final width should still be set.
void EndTrack(HWND h, State* s, bool apply) {
    int item = s->track;
    int width = s->trackW;
    // Cleared before the capture is released, because ReleaseCapture sends WM_CAPTURECHANGED at
    // once. With track still set, that handler would end the same drag a second time.
    s->track = -1;
    if (GetCapture() == h)
        ReleaseCapture();
    HDITEMW it{};
    it.mask = HDI_WIDTH;
    it.cxy = width;
    Send(h, HDN_ENDTRACKW, item, &it);
    // With HDS_FULLDRAG the width was already set on each move, so only the other style needs it
    // set here.
    if (apply && !(Comctl::Style(h) & HDS_FULLDRAG))
        SetWidth(h, item, width);
}

LRESULT Handle(HWND h, State* s, UINT msg, WPARAM wp, LPARAM lp) {
    // The casts to short keep the sign. While the mouse is captured the pointer can be left of or
    // above the window, and -5 would otherwise arrive as 65531.
    POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    switch (msg) {
        case WM_SETFONT:
            return Comctl::KeepFont(h, s->font, wp, lp);
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        case WM_SETCURSOR: {
            // For this message lp holds a hit-test code and a mouse message, not a position, so
            // the pointer is asked for directly.
            POINT c;
            GetCursorPos(&c);
            ScreenToClient(h, &c);
            int item;
            UINT where = HitTest(h, *s, c, item);
            // During a drag the sizing cursor stays even when the pointer has left the divider.
            if (s->track >= 0 || where == HHT_ONDIVIDER || where == HHT_ONDIVOPEN) {
                SetCursor(LoadCursorW(nullptr, IDC_SIZEWE));
                return TRUE;
            }
            break;
        }
        case WM_LBUTTONDOWN: {
            int item;
            UINT where = HitTest(h, *s, pt, item);
            if (where == HHT_ONDIVIDER || where == HHT_ONDIVOPEN) {
                HDITEMW it{};
                it.mask = HDI_WIDTH;
                it.cxy = s->items[static_cast<size_t>(item)].cxy;
                // A nonzero answer stops the drag before any state is set or the mouse is
                // captured.
                if (Send(h, HDN_BEGINTRACKW, item, &it))
                    return 0;
                s->track = item;
                s->trackStartX = pt.x;
                // Read from the structure after the parent has seen it, so a width the parent
                // changed there becomes the start width.
                s->trackStartW = s->trackW = it.cxy;
                SetCapture(h);
            } else if (where == HHT_ONHEADER && (Comctl::Style(h) & HDS_BUTTONS)) {
                // Reached only with HDS_BUTTONS; without that style a press on an item does
                // nothing. The capture lets the release be seen even outside the window.
                s->pressed = item;
                s->pressedIn = true;
                SetCapture(h);
                InvalidateRect(h, nullptr, FALSE);
            }
            return 0;
        }
        case WM_MOUSEMOVE:
            if (s->track >= 0) {
                // Starting at x = 100 with width 80, a pointer at 60 gives 40, and one at 10 would
                // give -10 and is held at 0.
                int width = std::max(0, s->trackStartW + pt.x - s->trackStartX);
                if (width == s->trackW)
                    return 0;
                HDITEMW it{};
                it.mask = HDI_WIDTH;
                it.cxy = width;
                // A refusal ends the whole drag, not just this step. trackW still holds the
                // previous width then, and that is what HDN_ENDTRACK reports.
                if (Send(h, HDN_TRACKW, s->track, &it)) {
                    EndTrack(h, s, false);
                    return 0;
                }
                s->trackW = width;
                if (Comctl::Style(h) & HDS_FULLDRAG)
                    SetWidth(h, s->track, width);
            } else if (s->pressed >= 0) {
                RECT r = ItemRect(h, *s, s->pressed);
                // Leaving the item lifts the button and coming back pushes it in again, with a
                // repaint only when this flips.
                bool in = PtInRect(&r, pt);
                if (in != s->pressedIn) {
                    s->pressedIn = in;
                    InvalidateRect(h, nullptr, FALSE);
                }
            }
            return 0;
        case WM_LBUTTONUP:
            if (s->track >= 0) {
                EndTrack(h, s, true);
            } else if (s->pressed >= 0) {
                int item = s->pressed;
                bool in = s->pressedIn;
                // The press is cleared before ReleaseCapture, whose WM_CAPTURECHANGED would
                // otherwise treat it as a cancelled one. The click is sent last, when the header
                // is already back at rest.
                s->pressed = -1;
                s->pressedIn = false;
                ReleaseCapture();
                InvalidateRect(h, nullptr, FALSE);
                if (in)
                    Send(h, HDN_ITEMCLICKW, item, nullptr);
            }
            return 0;
        case WM_CAPTURECHANGED:
            // lp is the window that gains the capture. Losing it cancels the gesture: a press
            // gives no click, and a drag ends without setting its width, though widths already set
            // under HDS_FULLDRAG stay.
            if (reinterpret_cast<HWND>(lp) != h) {
                if (s->track >= 0)
                    EndTrack(h, s, false);
                if (s->pressed >= 0) {
                    s->pressed = -1;
                    InvalidateRect(h, nullptr, FALSE);
                }
            }
            return 0;
        case WM_LBUTTONDBLCLK: {
            int item;
            UINT where = HitTest(h, *s, pt, item);
            if (where == HHT_ONDIVIDER || where == HHT_ONDIVOPEN)
                Send(h, HDN_DIVIDERDBLCLICKW, item, nullptr);
            else if (where == HHT_ONHEADER)
                Send(h, HDN_ITEMDBLCLICKW, item, nullptr);
            return 0;
        }
        case HDM_GETITEMCOUNT:
            return static_cast<LRESULT>(s->items.size());
        case HDM_INSERTITEMW: {
            auto* in = reinterpret_cast<const HDITEMW*>(lp);
            if (!in)
                return -1;
            Item it;
            Apply(it, *in);
            // The position is clamped, not refused. With three items, 10 inserts at 3 and -1
            // inserts at 0, and the index really used is returned.
            size_t at = std::min(static_cast<size_t>(std::max<INT_PTR>(0, static_cast<INT_PTR>(wp))),
                                 s->items.size());
            s->items.insert(s->items.begin() + static_cast<std::ptrdiff_t>(at), it);
            InvalidateRect(h, nullptr, TRUE);
            return static_cast<LRESULT>(at);
        }
        case HDM_DELETEITEM:
            if (wp >= s->items.size())
                return FALSE;
            s->items.erase(s->items.begin() + static_cast<std::ptrdiff_t>(wp));
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case HDM_GETITEMW: {
            auto* out = reinterpret_cast<HDITEMW*>(lp);
            if (!out || wp >= s->items.size())
                return FALSE;
            // The mask in the caller's structure is the request: it says which fields to fill in.
            Fill(s->items[wp], *out, out->mask);
            return TRUE;
        }
        case HDM_SETITEMW: {
            auto* in = reinterpret_cast<const HDITEMW*>(lp);
            if (!in || wp >= s->items.size())
                return FALSE;
            return Change(h, *s, static_cast<int>(wp), *in);
        }
        case HDM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lp);
            if (!r || wp >= s->items.size())
                return FALSE;
            *r = ItemRect(h, *s, static_cast<int>(wp));
            return TRUE;
        }
        case HDM_HITTEST: {
            auto* hi = reinterpret_cast<HDHITTESTINFO*>(lp);
            if (!hi)
                return -1;
            // HitTest writes the index straight into the caller's structure, and the same value,
            // -1 for no item, is the result.
            hi->flags = HitTest(h, *s, hi->pt, hi->iItem);
            return hi->iItem;
        }
        case HDM_LAYOUT: {
            // The header takes the top of the given rectangle, as high as its font needs.
            auto* l = reinterpret_cast<HDLAYOUT*>(lp);
            if (!l || !l->prc || !l->pwpos)
                return FALSE;
            // A hidden header asks for height 0, so the rectangle below keeps its full size.
            // Otherwise a 13-pixel font gives 17, and the caller's top moves down by 17.
            int height = (Comctl::Style(h) & HDS_HIDDEN) ? 0 : Comctl::FontHeight(h, s->font) + 4;
            *l->pwpos = WINDOWPOS{h,
                                  nullptr,
                                  l->prc->left,
                                  l->prc->top,
                                  l->prc->right - l->prc->left,
                                  height,
                                  SWP_NOZORDER | SWP_NOACTIVATE};
            l->prc->top += height;
            return TRUE;
        }
        case HDM_SETIMAGELIST: {
            // The old list goes back to the caller and is not destroyed here.
            HIMAGELIST old = s->images;
            s->images = reinterpret_cast<HIMAGELIST>(lp);
            InvalidateRect(h, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        case HDM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(s->images);
        case HDM_ORDERTOINDEX:
            // Items are shown in index order, so a position and an index are the same number;
            // HDM_GETORDERARRAY likewise answers 0, 1, 2 and so on.
            return static_cast<LRESULT>(wp);
        case HDM_GETORDERARRAY: {
            auto* out = reinterpret_cast<int*>(lp);
            // wp is the number of ints the caller's array can hold; one that is too small is
            // refused before anything is written.
            if (!out || wp < s->items.size())
                return FALSE;
            for (size_t i = 0; i < s->items.size(); ++i)
                out[i] = static_cast<int>(i);
            return TRUE;
        }
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK HeaderProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return Comctl::StateProc<State>(h, msg, wp, lp, Paint, Handle);
}

}  // namespace hdr
}  // namespace

void Comctl::RegisterHeader() {
    // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to arrive at all. The redraw styles repaint on
    // resizing, as the items' height and the empty part at the end follow the window size.
    Register(WC_HEADERW, hdr::HeaderProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
}
