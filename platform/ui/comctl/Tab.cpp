// The tab control ("SysTabControl32"): a row of tabs over a raised page, selected by mouse and keys with
// TCN_SELCHANGING/TCN_SELCHANGE, optionally hot-tracked, owner-drawn or drawn as buttons.
#include "Common.h"

#include <vector>

namespace {
namespace tab {

// Layout is worked out afresh on each use: Rects measures the items and places them in rows, and
// Paint, Hit, Page and the size messages build on its result, so nothing cached can go stale when
// an item, font or style changes. Handle receives the window messages, edits the per-window State
// and invalidates the window, and Paint later draws from that same State. Selection by mouse, keys
// or message goes through Select, which sends the notifications if asked, while inserting and
// deleting tabs adjust the selected index directly. Indices into the item list use -1 for "none"
// and have to be kept in step whenever the list changes.
struct Item {
    std::wstring text;
    int image = -1;
    LPARAM lParam = 0;
    DWORD state = 0;
};

// One per window. The image list and font are handles that are only stored here; no code in this
// control destroys them, so they stay the caller's to free.
struct State {
    std::vector<Item> items;
    // Indices into items, -1 meaning none. Selecting a tab moves cur and focus together; they part
    // only when TCM_SETCURFOCUS is used on a control with TCS_BUTTONS.
    int cur = -1, focus = -1, hot = -1;
    // A fixed size of 0 means "measure the tab", and a negative minWidth means the default
    // minimum.
    int fixedCx = 0, fixedCy = 0, padX = 6, padY = 3, minWidth = -1;
    HIMAGELIST images = nullptr;
    HFONT font = nullptr;
    DWORD exStyle = 0;
    // tracking is set while a WM_MOUSELEAVE request is pending; down is set between a button press
    // and its release.
    bool focused = false, tracking = false, down = false;
};

// The result can be null, in which case Paint draws nothing.
State* Of(HWND h) {
    return Comctl::StateOf<State>(h);
}

// A fixed height wins outright. Otherwise the taller of font and icon gets the padding on both
// sides plus one pixel: a 13 pixel font with no images and padY 3 gives 13 + 6 + 1 = 20.
int TabHeight(HWND h, const State& s) {
    if (s.fixedCy > 0)
        return s.fixedCy;
    int cy = 0, cx = 0;
    if (s.images)
        ImageList_GetIconSize(s.images, &cx, &cy);
    return std::max(Comctl::FontHeight(h, s.font), cy) + 2 * s.padY + 1;
}

// The font must already be selected into dc, since the text is measured with it. In vertical mode
// the result is the tab's extent down the window, not across it.
int TabWidth(HWND h, HDC dc, const State& s, const Item& it) {
    DWORD style = Comctl::Style(h);
    // A fixed width counts only with one of these two styles; without them the stored value is
    // ignored and the text decides.
    if (s.fixedCx > 0 && (style & (TCS_FIXEDWIDTH | TCS_OWNERDRAWFIXED)))
        return s.fixedCx;
    int cx = 0, cy = 0;
    if (s.images && it.image >= 0)
        ImageList_GetIconSize(s.images, &cx, &cy);
    // The icon adds its width and a 3 pixel gap. With padX 6, a text of 30 gives 42, and a 16
    // pixel icon raises that to 61. DrawTab uses the same gap when it places the icon, so change
    // both together.
    int w = Comctl::TextWidth(dc, it.text) + 2 * s.padX + (cx ? cx + 3 : 0);
    int min = s.minWidth >= 0 ? s.minWidth : 42;  // the classic minimum, about a short word
    return std::max(w, min);
}

// Nominal rectangles of the tabs (the selected one is drawn a little larger); rows wrap with TCS_MULTILINE.
std::vector<RECT> Rects(HWND h, const State& s, int* rows = nullptr) {
    RECT c;
    GetClientRect(h, &c);
    DWORD style = Comctl::Style(h);
    bool vertical = style & TCS_VERTICAL;
    int th = TabHeight(h, s);
    HDC dc = GetDC(h);
    // A fresh window DC carries the system font, so the control's own font has to go in before
    // TabWidth measures. The old object is put back before the DC is released.
    HGDIOBJ old = SelectObject(dc, Comctl::FontOr(s.font));
    std::vector<RECT> out;
    // x runs along the row and starts at 2, leaving room for the selected tab to grow by two
    // pixels. In vertical mode it runs down the window, hence the limit taken from the bottom
    // edge.
    int x = 2, row = 0, limit = (vertical ? c.bottom : c.right) - 2;
    for (auto& it : s.items) {
        int w = TabWidth(h, dc, s, it);
        // Testing x > 2 keeps a tab wider than the whole row on its row instead of leaving an
        // empty one before it. In a 100 pixel client the limit is 98: tabs of 42 sit at 2 and 44,
        // and the third would end at 128, so it starts row 1 at x = 2.
        if ((style & TCS_MULTILINE) && x > 2 && x + w > limit) {
            x = 2;
            ++row;
        }
        int y = 2 + row * th;
        // Vertical tabs swap the axes: rows become columns of width th, and x becomes the top.
        out.push_back(vertical ? RECT{y, x, y + th, x + w} : RECT{x, y, x + w, y + th});
        x += w + ((style & TCS_BUTTONS) ? 3 : 0);
    }
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    if (rows)
        *rows = s.items.empty() ? 0 : row + 1;
    return out;
}

// The page below the tabs, in client coordinates.
RECT Page(HWND h, const State& s) {
    RECT c;
    GetClientRect(h, &c);
    int rows = 0;
    Rects(h, s, &rows);
    // At least one row is reserved, so the page keeps its place when the first tab is added to an
    // empty control. The extra 2 below matches the offset at which Rects starts: with a height of
    // 20, one row ends at 22 and the page begins there.
    int band = std::max(rows, 1) * TabHeight(h, s);
    if (Comctl::Style(h) & TCS_VERTICAL)
        return RECT{band + 2, 0, c.right, c.bottom};
    return RECT{0, band + 2, c.right, c.bottom};
}

// Returns the index of the tab under a client point, or -1. PtInRect leaves out the right and
// bottom edges, so a point on the border between two neighbours belongs to the later one. The
// nominal rectangles are used, not the enlarged one of the selected tab.
int Hit(HWND h, const State& s, POINT pt, UINT* flags = nullptr) {
    auto rects = Rects(h, s);
    for (size_t i = 0; i < rects.size(); ++i)
        if (PtInRect(&rects[i], pt)) {
            if (flags)
                *flags = TCHT_ONITEMLABEL;
            return static_cast<int>(i);
        }
    if (flags)
        *flags = TCHT_NOWHERE;
    return -1;
}

// Returns true only if the selection changed. An index out of range or the tab already selected is
// refused before any notification goes out, so holding an arrow key at the last tab sends no
// selection messages.
bool Select(HWND h, State& s, int i, bool notify) {
    if (i < 0 || static_cast<size_t>(i) >= s.items.size() || i == s.cur)
        return false;
    // A nonzero answer from the parent vetoes the change. This has to come before cur is written,
    // so that a handler asking for the selection still gets the old tab, while the TCN_SELCHANGE
    // handler gets the new one.
    if (notify && Comctl::Notify(h, TCN_SELCHANGING))
        return false;
    s.cur = s.focus = i;
    InvalidateRect(h, nullptr, TRUE);
    if (notify)
        Comctl::Notify(h, TCN_SELCHANGE);
    return true;
}

// Draws one tab from its nominal rectangle. hdc must already hold the control's font, because the
// text is both measured and drawn with it; Paint sees to that.
void DrawTab(HWND h, HDC hdc, State& s, int i, RECT r, bool selected) {
    DWORD style = Comctl::Style(h);
    const Item& it = s.items[static_cast<size_t>(i)];
    bool enabled = IsWindowEnabled(h);
    if (style & TCS_BUTTONS) {
        bool pushed = selected || (it.state & TCIS_BUTTONPRESSED);
        FillRect(hdc, &r, GetSysColorBrush(COLOR_3DFACE));
        RECT e = r;
        DrawEdge(hdc, &e, pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    } else {
        bool vertical = style & TCS_VERTICAL;
        if (selected) {
            // The selected tab stands out two pixels and joins the page.
            if (vertical)
                r = RECT{r.left - 2, r.top - 2, r.right + 1, r.bottom + 2};
            else
                r = RECT{r.left - 2, r.top - 2, r.right + 2, r.bottom + 1};
        }
        FillRect(hdc, &r, GetSysColorBrush(COLOR_3DFACE));
        HBRUSH light = GetSysColorBrush(COLOR_3DHILIGHT), shadow = GetSysColorBrush(COLOR_3DSHADOW),
               dark = GetSysColorBrush(COLOR_3DDKSHADOW);
        // Takes the rectangle by value so the edge lines below can be written as one-pixel-thick
        // braced rectangles.
        auto fill = [hdc](RECT x, HBRUSH b) { FillRect(hdc, &x, b); };
        // The side facing the page gets no line: the right side here, the bottom in the other
        // branch. The single pixels round off the two outer corners.
        if (vertical) {
            fill({r.left + 2, r.top, r.right, r.top + 1}, light);
            fill({r.left, r.top + 2, r.left + 1, r.bottom - 2}, light);
            SetPixelV(hdc, r.left + 1, r.top + 1, GetSysColor(COLOR_3DHILIGHT));
            fill({r.left + 2, r.bottom - 2, r.right, r.bottom - 1}, shadow);
            fill({r.left + 2, r.bottom - 1, r.right, r.bottom}, dark);
            SetPixelV(hdc, r.left + 1, r.bottom - 2, GetSysColor(COLOR_3DDKSHADOW));
        } else {
            fill({r.left, r.top + 2, r.left + 1, r.bottom}, light);
            fill({r.left + 2, r.top, r.right - 2, r.top + 1}, light);
            SetPixelV(hdc, r.left + 1, r.top + 1, GetSysColor(COLOR_3DHILIGHT));
            fill({r.right - 2, r.top + 2, r.right - 1, r.bottom}, shadow);
            fill({r.right - 1, r.top + 2, r.right, r.bottom}, dark);
            SetPixelV(hdc, r.right - 2, r.top + 1, GetSysColor(COLOR_3DDKSHADOW));
        }
    }
    // The parent draws only the content: background and edges are already done, and r includes the
    // growth of a selected tab. The return skips the control's own icon, text and focus rectangle.
    if (style & TCS_OWNERDRAWFIXED) {
        DRAWITEMSTRUCT dis{ODT_TAB,
                           static_cast<UINT>(GetDlgCtrlID(h)),
                           static_cast<UINT>(i),
                           ODA_DRAWENTIRE,
                           static_cast<UINT>((selected ? ODS_SELECTED : 0) | (enabled ? 0 : ODS_DISABLED)),
                           h,
                           hdc,
                           r,
                           static_cast<ULONG_PTR>(it.lParam)};
        SendMessageW(GetParent(h), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        return;
    }
    RECT t = r;
    if (s.images && it.image >= 0) {
        int cx = 0, cy = 0;
        ImageList_GetIconSize(s.images, &cx, &cy);
        // Icon, gap and text are centred as one group. In a tab 100 wide with a 16 pixel icon and
        // 40 pixels of text the total is 59, so the icon starts at 20 and the text at 39.
        int total = cx + 3 + Comctl::TextWidth(hdc, it.text);
        int x = (t.left + t.right - total) / 2;
        ImageList_Draw(s.images, it.image, hdc, x, (t.top + t.bottom - cy) / 2, ILD_TRANSPARENT);
        t.left = x + cx + 3;
    }
    bool hot = (style & TCS_HOTTRACK) && s.hot == i;
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(!enabled ? COLOR_GRAYTEXT : hot ? COLOR_HOTLIGHT : COLOR_BTNTEXT));
    // With an icon the left edge of t is already the centred position, so the text must be
    // left-aligned; centring it again would push it away from the icon.
    UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | (s.images && it.image >= 0 ? DT_LEFT : DT_CENTER);
    DrawTextW(hdc, it.text.c_str(), static_cast<int>(it.text.size()), &t, fmt);
    if (selected && s.focused && !(style & TCS_FOCUSNEVER)) {
        RECT f = r;
        InflateRect(&f, -3, -3);
        DrawFocusRect(hdc, &f);
    }
}

void Paint(HWND h, HDC hdc) {
    State* s = Of(h);
    if (!s)
        return;
    RECT c;
    GetClientRect(h, &c);
    Comctl::FillFromParent(h, hdc, c, WM_CTLCOLORSTATIC, COLOR_3DFACE);
    DWORD style = Comctl::Style(h);
    if (!(style & TCS_BUTTONS)) {
        RECT page = Page(h, *s);
        FillRect(hdc, &page, GetSysColorBrush(COLOR_3DFACE));
        DrawEdge(hdc, &page, EDGE_RAISED, BF_RECT);
    }
    HGDIOBJ old = SelectObject(hdc, Comctl::FontOr(s->font));
    auto rects = Rects(h, *s);
    // The selected tab is left for last because its enlarged rectangle overlaps its neighbours and
    // the page edge; drawn earlier, it would be partly painted over.
    for (size_t i = 0; i < rects.size(); ++i)
        if (static_cast<int>(i) != s->cur)
            DrawTab(h, hdc, *s, static_cast<int>(i), rects[i], false);
    if (s->cur >= 0 && static_cast<size_t>(s->cur) < rects.size())
        DrawTab(h, hdc, *s, s->cur, rects[static_cast<size_t>(s->cur)], true);
    SelectObject(hdc, old);
}

// Writes just the fields named in the caller's mask and leaves the others as they were. State bits
// outside dwStateMask come back as 0.
void Fill(const Item& it, TCITEMW& out) {
    if (out.mask & TCIF_TEXT)
        Comctl::CopyOut(it.text, out.pszText, out.cchTextMax);
    if (out.mask & TCIF_IMAGE)
        out.iImage = it.image;
    if (out.mask & TCIF_PARAM)
        out.lParam = it.lParam;
    if (out.mask & TCIF_STATE)
        out.dwState = it.state & out.dwStateMask;
}

// Counterpart of Fill, used for new and existing items alike: fields missing from the mask keep
// their value, which for a new item is the default, such as image -1.
void Apply(Item& it, const TCITEMW& in) {
    if (in.mask & TCIF_TEXT)
        it.text = Comctl::CopyIn(in.pszText);
    if (in.mask & TCIF_IMAGE)
        it.image = in.iImage;
    if (in.mask & TCIF_PARAM)
        it.lParam = in.lParam;
    if (in.mask & TCIF_STATE)
        it.state = (it.state & ~in.dwStateMask) | (in.dwState & in.dwStateMask);
}

// Null gives an empty string. With length -1 the count includes the terminator, so "abc" gives 4
// and the resize cuts it back to 3. If the conversion fails n is 0, and the one zero character
// kept by max makes the result empty.
std::wstring Widen(LPCSTR s) {
    if (!s)
        return {};
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring w(static_cast<size_t>(std::max(n, 1)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    w.resize(wcslen(w.c_str()));
    return w;
}

LRESULT Handle(HWND h, State* s, UINT msg, WPARAM wp, LPARAM lp) {
    // The casts to short keep the sign, so 0xFFFB becomes -5; screen coordinates are negative on a
    // monitor left of or above the primary one. Only the mouse messages use pt.
    POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    switch (msg) {
        case WM_SIZE:
            InvalidateRect(h, nullptr, TRUE);
            break;
        case WM_SETFONT:
            return Comctl::KeepFont(h, s->font, wp, lp);
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_GETDLGCODE:
            // Without this a dialog would use the arrow keys to move between its controls, and
            // WM_KEYDOWN below would not get them.
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_NCHITTEST: {
            // Away from the tabs the page lets the mouse through to the page's controls below it.
            POINT c = pt;
            ScreenToClient(h, &c);
            return Hit(h, *s, c) >= 0 ? HTCLIENT : HTTRANSPARENT;
        }
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            s->focused = msg == WM_SETFOCUS;
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_LBUTTONDOWN:
        // The window class has CS_DBLCLKS, so the second of two quick presses arrives as a double
        // click. Treating it as a press keeps fast clicking across tabs from losing selections.
        case WM_LBUTTONDBLCLK: {
            int i = Hit(h, *s, pt);
            DWORD style = Comctl::Style(h);
            // Plain tabs take the focus when clicked, buttons only with TCS_FOCUSONBUTTONDOWN, and
            // TCS_FOCUSNEVER overrides both.
            if (i >= 0 && !(style & TCS_FOCUSNEVER) &&
                ((style & TCS_FOCUSONBUTTONDOWN) || !(style & TCS_BUTTONS)))
                SetFocus(h);
            s->down = true;
            Select(h, *s, i, true);
            return 0;
        }
        case WM_LBUTTONUP:
            if (s->down) {
                s->down = false;
                Comctl::Notify(h, NM_CLICK);
            }
            return 0;
        case WM_RBUTTONUP:
            Comctl::Notify(h, NM_RCLICK);
            return DefWindowProcW(h, msg, wp, lp);
        case WM_MOUSEMOVE:
            if (Comctl::Style(h) & TCS_HOTTRACK) {
                int hot = Hit(h, *s, pt);
                // Repaint only when the pointer crosses to another tab, not on each move.
                if (hot != s->hot) {
                    s->hot = hot;
                    InvalidateRect(h, nullptr, TRUE);
                }
                // A leave request is used up once WM_MOUSELEAVE arrives. That handler clears the
                // flag so the next move asks again; a failed request leaves it clear and is
                // retried too.
                if (!s->tracking) {
                    TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, h, 0};
                    s->tracking = TrackMouseEvent(&tme) != 0;
                }
            }
            return 0;
        case WM_MOUSELEAVE:
            s->tracking = false;
            if (s->hot != -1) {
                s->hot = -1;
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        case WM_KEYDOWN: {
            NMTCKEYDOWN kd{};
            kd.wVKey = static_cast<WORD>(wp);
            kd.flags = HIWORD(lp);
            // The parent hears of the key before it acts, even when there are no tabs. The item
            // count is read afterwards, so it reflects whatever the handler did to the list.
            Comctl::Notify(h, TCN_KEYDOWN, &kd.hdr);
            bool vertical = Comctl::Style(h) & TCS_VERTICAL;
            int n = static_cast<int>(s->items.size());
            if (!n)
                return 0;
            int from = s->cur < 0 ? 0 : s->cur;
            if (wp == (vertical ? VK_UP : VK_LEFT))
                Select(h, *s, std::max(0, from - 1), true);
            else if (wp == (vertical ? VK_DOWN : VK_RIGHT))
                Select(h, *s, std::min(n - 1, from + 1), true);
            else if (wp == VK_HOME)
                Select(h, *s, 0, true);
            else if (wp == VK_END)
                Select(h, *s, n - 1, true);
            return 0;
        }
        case TCM_GETITEMCOUNT:
            return static_cast<LRESULT>(s->items.size());
        case TCM_INSERTITEMW:
        case TCM_INSERTITEMA: {
            // A negative index is refused, but one past the end appends: index 99 with three tabs
            // inserts at 3, and that real position is returned.
            if (!lp || static_cast<INT_PTR>(wp) < 0)
                return -1;
            Item it;
            if (msg == TCM_INSERTITEMW) {
                Apply(it, *reinterpret_cast<const TCITEMW*>(lp));
            } else {
                auto* a = reinterpret_cast<const TCITEMA*>(lp);
                TCITEMW w{a->mask, a->dwState, a->dwStateMask, nullptr, 0, a->iImage, a->lParam};
                // text must outlive the call to Apply, since w only points into its buffer; the
                // item then holds its own string.
                std::wstring text = Widen(a->pszText);
                w.pszText = text.data();
                Apply(it, w);
            }
            size_t at = std::min(static_cast<size_t>(wp), s->items.size());
            s->items.insert(s->items.begin() + static_cast<std::ptrdiff_t>(at), it);
            // This also applies after the selected tab was deleted: the next insert selects tab 0,
            // wherever the new tab lands. No notification is sent.
            if (s->cur < 0)
                s->cur = s->focus = 0;  // the first tab is selected
            else if (s->cur >= static_cast<int>(at))
                s->focus = ++s->cur;
            InvalidateRect(h, nullptr, TRUE);
            return static_cast<LRESULT>(at);
        }
        case TCM_DELETEITEM:
            if (wp >= s->items.size())
                return FALSE;
            s->items.erase(s->items.begin() + static_cast<std::ptrdiff_t>(wp));
            // Deleting the selected tab leaves none selected, and the caller has to choose the
            // next one. Deleting an earlier tab shifts the index down, so cur 3 becomes 2 and
            // still names the same tab.
            if (s->cur == static_cast<int>(wp))
                s->cur = s->focus = -1;
            else if (s->cur > static_cast<int>(wp))
                s->focus = --s->cur;
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case TCM_DELETEALLITEMS:
            s->items.clear();
            s->cur = s->focus = s->hot = -1;
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case TCM_GETITEMW:
        case TCM_GETITEMA: {
            if (!lp || wp >= s->items.size())
                return FALSE;
            if (msg == TCM_GETITEMW) {
                Fill(s->items[wp], *reinterpret_cast<TCITEMW*>(lp));
                return TRUE;
            }
            auto* a = reinterpret_cast<TCITEMA*>(lp);
            // The text bit is taken out because w has no wide buffer to fill; the text is
            // converted straight into the caller's buffer further down.
            TCITEMW w{a->mask & ~static_cast<UINT>(TCIF_TEXT), 0, a->dwStateMask, nullptr, 0, 0, 0};
            Fill(s->items[wp], w);
            a->dwState = w.dwState;
            a->iImage = (a->mask & TCIF_IMAGE) ? w.iImage : a->iImage;
            a->lParam = (a->mask & TCIF_PARAM) ? w.lParam : a->lParam;
            if ((a->mask & TCIF_TEXT) && a->pszText && a->cchTextMax > 0) {
                int n = WideCharToMultiByte(CP_ACP, 0, s->items[wp].text.c_str(), -1, a->pszText,
                                            a->cchTextMax, nullptr, nullptr);
                // On success n counts the terminator, so "abc" gives 4 and index 3 is set. On
                // failure n is 0 and the caller gets an empty string.
                a->pszText[n > 0 ? std::min(n, a->cchTextMax) - 1 : 0] = 0;
            }
            return TRUE;
        }
        case TCM_SETITEMW:
            if (!lp || wp >= s->items.size())
                return FALSE;
            Apply(s->items[wp], *reinterpret_cast<const TCITEMW*>(lp));
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case TCM_GETITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lp);
            if (!r || wp >= s->items.size())
                return FALSE;
            *r = Rects(h, *s)[wp];
            return TRUE;
        }
        case TCM_GETCURSEL:
            return s->cur;
        case TCM_SETCURSEL: {
            int old = s->cur;
            if (static_cast<INT_PTR>(wp) < 0 || wp >= s->items.size())
                return -1;
            // No notifications are sent, so a parent can call this from its own handlers without
            // setting them off again. The index selected before is returned, -1 if there was none.
            Select(h, *s, static_cast<int>(wp), false);
            return old;
        }
        case TCM_GETCURFOCUS:
            return s->focus;
        case TCM_SETCURFOCUS:
            if (wp < s->items.size()) {
                // Without TCS_BUTTONS moving the focus selects, with the notifications.
                if (Comctl::Style(h) & TCS_BUTTONS)
                    s->focus = static_cast<int>(wp);
                else
                    Select(h, *s, static_cast<int>(wp), true);
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        case TCM_HITTEST: {
            auto* hi = reinterpret_cast<TCHITTESTINFO*>(lp);
            if (!hi)
                return -1;
            return Hit(h, *s, hi->pt, &hi->flags);
        }
        case TCM_ADJUSTRECT: {
            auto* r = reinterpret_cast<RECT*>(lp);
            if (!r)
                return 0;
            RECT c;
            GetClientRect(h, &c);
            RECT page = Page(h, *s);
            // The page's inner area differs from the window by the tab band and the page's edges.
            int left = page.left + 4, top = page.top + 2, right = c.right - page.right + 4,
                bottom = c.bottom - page.bottom + 4;
            // Nonzero wp turns a display area into the window rectangle around it, and zero does
            // the reverse. In a 200 by 100 client with one row of height 20 the margins are 4, 24,
            // 4 and 4, so {0, 0, 200, 100} gives the area {4, 24, 196, 96}, and nonzero wp leads
            // back.
            if (wp)
                *r = RECT{r->left - left, r->top - top, r->right + right, r->bottom + bottom};
            else
                *r = RECT{r->left + left, r->top + top, r->right - right, r->bottom - bottom};
            return 0;
        }
        case TCM_SETITEMSIZE: {
            // The old size has to be measured before the new one is stored. It is the width of the
            // first tab, 0 if there is none, and the row height. Setting either part to 0 returns
            // that dimension to measuring.
            auto rects = Rects(h, *s);
            int oldCx = rects.empty() ? 0 : rects[0].right - rects[0].left;
            LRESULT old = MAKELONG(oldCx, TabHeight(h, *s));
            s->fixedCx = static_cast<short>(LOWORD(lp));
            s->fixedCy = static_cast<short>(HIWORD(lp));
            InvalidateRect(h, nullptr, TRUE);
            return old;
        }
        case TCM_SETPADDING:
            s->padX = static_cast<short>(LOWORD(lp));
            s->padY = static_cast<short>(HIWORD(lp));
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case TCM_SETMINTABWIDTH: {
            // The 42 repeats the default in TabWidth and must change with it. Passing a negative
            // width brings that default back.
            int old = s->minWidth < 0 ? 42 : s->minWidth;
            s->minWidth = static_cast<int>(lp);
            InvalidateRect(h, nullptr, TRUE);
            return old;
        }
        case TCM_GETROWCOUNT: {
            int rows = 0;
            Rects(h, *s, &rows);
            return rows;
        }
        case TCM_SETIMAGELIST: {
            HIMAGELIST old = s->images;
            // The new list can change the height of the tabs and with it the page. The previous
            // handle goes back to the caller, undestroyed.
            s->images = reinterpret_cast<HIMAGELIST>(lp);
            InvalidateRect(h, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        case TCM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(s->images);
        case TCM_SETEXTENDEDSTYLE: {
            DWORD old = s->exStyle;
            s->exStyle =
                wp ? (old & ~static_cast<DWORD>(wp)) | (static_cast<DWORD>(lp) & static_cast<DWORD>(wp))
                   : static_cast<DWORD>(lp);
            InvalidateRect(h, nullptr, TRUE);
            return static_cast<LRESULT>(old);
        }
        case TCM_GETEXTENDEDSTYLE:
            return static_cast<LRESULT>(s->exStyle);
        case TCM_HIGHLIGHTITEM:
            if (wp >= s->items.size())
                return FALSE;
            if (LOWORD(lp))
                s->items[wp].state |= TCIS_HIGHLIGHTED;
            else
                s->items[wp].state &= ~static_cast<DWORD>(TCIS_HIGHLIGHTED);
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case TCM_DESELECTALL:
            for (size_t i = 0; i < s->items.size(); ++i)
                if (!wp || static_cast<int>(i) != s->cur)
                    s->items[i].state &= ~static_cast<DWORD>(TCIS_BUTTONPRESSED);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case TCM_SETITEMEXTRA:
            return TRUE;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// Ties State, Paint and Handle to the shared window procedure.
LRESULT CALLBACK TabProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return Comctl::StateProc<State>(h, msg, wp, lp, Paint, Handle);
}

}  // namespace tab
}  // namespace

void Comctl::RegisterTab() {
    // Handle relies on CS_DBLCLKS for its double click case. The two redraw styles repaint the
    // whole window on a size change, which is needed because rows can wrap differently and the
    // page's edges move.
    Register(WC_TABCONTROLW, tab::TabProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
}
