// The "ListBox" control and the "ComboLBox" list of combo boxes: strings or item data, owner-drawn items of
// fixed or variable height, single and multiple selection, the keyboard, mouse and wheel, and LBN_*.
#include "ControlKit.h"

#include <algorithm>
#include <cwctype>

namespace User {
namespace {

// One row. Lists with strings fill text and leave data at 0 until LB_SETITEMDATA; lists without
// strings keep the caller's value in data and leave text empty. sel counts only for multiple
// selection, and height only with LBS_OWNERDRAWVARIABLE.
struct LbItem {
    std::wstring text;
    ULONG_PTR data = 0;
    bool sel = false;
    int height = 0;
};

// State of one window, attached in WM_NCCREATE and detached in WM_NCDESTROY. The indexes cur and
// anchor use -1 for none and must be moved along whenever items are inserted or removed before
// them.
struct LbState {
    std::vector<LbItem> items;
    int cur = -1;     // the selection (single) / the focused item (multiple)
    int anchor = -1;  // extended selection's fixed end
    // Index of the first visible item. UpdateScroll clamps it to 0..MaxTop, so code that changes
    // the count, the heights or the window size has to call UpdateScroll afterwards.
    int top = 0;
    int itemHeight = 13;
    HFONT font = nullptr;
    // wantsVScroll keeps the WS_VSCROLL bit asked for at creation, because ShowScrollBar changes
    // the live style bit when the bar is hidden.
    bool focused = false, tracking = false, wantsVScroll = false, noRedraw = false;
    int hExtent = 0;
    // Stays null for a plain list box; Target then falls back to the parent window.
    HWND combo = nullptr;
};

LbState* Lb(HWND h) {
    return Kit::StateOf<LbState>(h);
}
DWORD Style(HWND h) {
    return Kit::StyleOf(h);
}
bool OwnerDraw(DWORD st) {
    return st & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE);
}
// Lists that are not owner-drawn hold strings; an owner-drawn one does so only with
// LBS_HASSTRINGS. This decides whether an LPARAM is read as a string pointer or as plain item
// data.
bool HasStrings(DWORD st) {
    return !OwnerDraw(st) || (st & LBS_HASSTRINGS);
}
bool MultiSel(DWORD st) {
    return st & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL);
}
bool InCombo(DWORD st) {
    return st & LBS_COMBOBOX;
}
// Notifications and owner-draw messages go to the parent (for a combo's list: the combo).
HWND Target(HWND h) {
    LbState* s = Lb(h);
    return s && s->combo ? s->combo : GetParent(h);
}
int Count(const LbState& s) {
    return static_cast<int>(s.items.size());
}
// Without LBS_NOTIFY the parent hears nothing of selection, focus or double clicks. The owner-draw
// messages do not pass through here and are sent regardless.
void Notify(HWND h, WORD code) {
    if (Style(h) & LBS_NOTIFY)
        Kit::Command(h, Target(h), code);
}

// An index outside the list falls back to the common height, so the placeholder row of an empty
// variable-height list still has a size.
int HeightOf(HWND h, const LbState& s, int i) {
    if ((Style(h) & LBS_OWNERDRAWVARIABLE) && i >= 0 && i < Count(s))
        return s.items[static_cast<size_t>(i)].height;
    return s.itemHeight;
}

int ClientHeight(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    return rc.bottom - rc.top;
}

// Items that fit wholly from `top` on (at least one).
int PageFrom(HWND h, const LbState& s, int top) {
    // With a client height of 70 and rows of 13, five rows use 65 and the sixth takes room to -8,
    // so the result is 5.
    int room = ClientHeight(h), n = 0;
    for (int i = top; i < Count(s); ++i) {
        room -= HeightOf(h, s, i);
        if (room < 0)
            break;
        ++n;
    }
    // At least 1 even when the first row is taller than the view or the list is empty, so paging
    // by this value moves on.
    return std::max(1, n);
}

// With equal heights this is the count less one page: 20 items at 5 per page give 15, and a list
// that fits gives 0.
int MaxTop(HWND h, const LbState& s) {
    if (!(Style(h) & LBS_OWNERDRAWVARIABLE))
        return std::max(0, Count(s) - PageFrom(h, s, 0));
    // The highest top that still fills the view to the last item.
    int room = ClientHeight(h), i = Count(s);
    // Walks back from the last item while rows still fit. Heights 20, 30, 40 in a view of 75 leave
    // 35, then 5, and the first no longer fits, so the top is 1.
    while (i > 0 && room - HeightOf(h, s, i - 1) >= 0) {
        room -= HeightOf(h, s, i - 1);
        --i;
    }
    return std::max(0, i);
}

// Gives the row in client coordinates relative to top, so items scrolled off above get a negative
// y: with top 3 and rows of 13, item 1 starts at -26.
bool ItemRect(HWND h, const LbState& s, int i, RECT& r) {
    // Index 0 is accepted in an empty list, since Paint needs a rectangle there for the focus of
    // an owner-drawn list.
    if (i < 0 || i >= std::max(1, Count(s)))
        return false;
    RECT rc;
    GetClientRect(h, &rc);
    int y = 0;
    if (i >= s.top)
        for (int k = s.top; k < i; ++k)
            y += HeightOf(h, s, k);
    else
        for (int k = i; k < s.top; ++k)
            y -= HeightOf(h, s, k);
    r = RECT{0, y, rc.right, y + HeightOf(h, s, i)};
    return true;
}

// Maps a client y to the nearest item and always sets outside. It looks at y alone, so callers
// that care about x test it themselves.
int ItemAt(HWND h, const LbState& s, int y, bool* outside) {
    int at = 0;
    *outside = y < 0;
    if (y < 0)
        return Count(s) ? s.top : 0;
    int k = s.top;
    for (; k < Count(s); ++k) {
        int hgt = HeightOf(h, s, k);
        if (y < at + hgt)
            break;
        at += hgt;
    }
    // Below the last row the last item is returned with outside set; an empty list gives 0, which
    // is not a valid index, so callers check the count.
    if (k >= Count(s)) {
        *outside = true;
        return std::max(0, Count(s) - 1);
    }
    // The walk can pass the bottom edge during a drag. The item found there is still returned, but
    // flagged as outside the view.
    if (y >= ClientHeight(h))
        *outside = true;
    return k;
}

void Redraw(HWND h, const LbState& s) {
    if (!s.noRedraw)
        InvalidateRect(h, nullptr, TRUE);
}

// Brings top, the bar's visibility and its position in line with the items. It must run after each
// change of count, heights or size, and after new heights have been stored.
void UpdateScroll(HWND h, LbState& s) {
    // Clamped first, because the page size and the scroll position below are both worked out from
    // top.
    s.top = std::clamp(s.top, 0, MaxTop(h, s));
    DWORD st = Style(h);
    int page = PageFrom(h, s, s.top);
    bool needed = Count(s) > page || s.top > 0;
    // LBS_DISABLENOSCROLL keeps the bar in place and greys it below instead. Otherwise the bar is
    // shown or hidden only when its state differs from what is needed, which avoids needless frame
    // changes.
    if (s.wantsVScroll && !(st & LBS_DISABLENOSCROLL)) {
        if (needed != static_cast<bool>(st & WS_VSCROLL))
            ShowScrollBar(h, SB_VERT, needed);
    }
    // The range runs over item indexes. With 20 equal rows and a page of 5 the bar's highest
    // position is 19 - 5 + 1 = 15, the same as MaxTop.
    SCROLLINFO si{sizeof si,
                  SIF_RANGE | SIF_PAGE | SIF_POS,
                  0,
                  std::max(0, Count(s) - 1),
                  static_cast<UINT>(page),
                  s.top,
                  0};
    if (st & LBS_DISABLENOSCROLL)
        si.fMask |= SIF_DISABLENOSCROLL;
    // The bar is drawn with the next paint, not on every added row.
    SetScrollInfo(h, SB_VERT, &si, FALSE);
    // SetScrollInfo was told not to draw, so the frame is invalidated here, unless WM_SETREDRAW
    // has turned drawing off.
    if ((st & WS_VSCROLL) && !s.noRedraw)
        RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN);
    if (st & LBS_DISABLENOSCROLL)
        EnableScrollBar(h, SB_VERT, needed ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
}

void SetTop(HWND h, LbState& s, int top) {
    // Clamping here lets callers pass overshooting values, such as top - page or the item count
    // for the bottom.
    top = std::clamp(top, 0, MaxTop(h, s));
    if (top == s.top)
        return;
    s.top = top;
    UpdateScroll(h, s);
    Redraw(h, s);
}

// Scrolls by the least amount that shows the item whole: an item above becomes the top row, one
// below becomes the last full row.
void EnsureVisible(HWND h, LbState& s, int i) {
    if (i < 0 || i >= Count(s))
        return;
    if (i < s.top) {
        SetTop(h, s, i);
        return;
    }
    int top = s.top;
    // PageFrom is asked again for each candidate because rows may differ in height. With pages of
    // 4, top 0 and item 6, top stops at 3, where 6 < 3 + 4. The test top < i ends the loop for a
    // row taller than the view.
    while (top < i && i >= top + PageFrom(h, s, top))
        ++top;
    SetTop(h, s, top);
}

// Compares a new item with one already in the list; the sign of the result orders them. Strings
// are compared without regard to case, bare item data by asking the owner through WM_COMPAREITEM.
int Compare(HWND h, const LbState& s, const LbItem& a, int indexB) {
    DWORD st = Style(h);
    const LbItem& b = s.items[static_cast<size_t>(indexB)];
    if (HasStrings(st))
        return _wcsicmp(a.text.c_str(), b.text.c_str());
    // The new item has no place in the list yet, so its index is passed as -1.
    COMPAREITEMSTRUCT ci{static_cast<UINT>(InCombo(st) ? ODT_COMBOBOX : ODT_LISTBOX),
                         static_cast<UINT>(GetDlgCtrlID(h)),
                         h,
                         static_cast<UINT>(-1),
                         a.data,
                         static_cast<UINT>(indexB),
                         b.data,
                         0};
    return static_cast<int>(SendMessageW(Target(h), WM_COMPAREITEM, static_cast<WPARAM>(GetDlgCtrlID(h)),
                                         reinterpret_cast<LPARAM>(&ci)));
}

// Asks the owner for one row's height, only for variable-height lists. The item must already be in
// the list, as its data is read from there; the common height goes in as the default answer.
void Measure(HWND h, LbState& s, int i) {
    DWORD st = Style(h);
    if (!(st & LBS_OWNERDRAWVARIABLE))
        return;
    RECT rc;
    GetClientRect(h, &rc);
    LbItem& it = s.items[static_cast<size_t>(i)];
    MEASUREITEMSTRUCT mi{static_cast<UINT>(InCombo(st) ? ODT_COMBOBOX : ODT_LISTBOX),
                         static_cast<UINT>(GetDlgCtrlID(h)),
                         static_cast<UINT>(i),
                         static_cast<UINT>(rc.right),
                         static_cast<UINT>(s.itemHeight),
                         it.data};
    SendMessageW(Target(h), WM_MEASUREITEM, static_cast<WPARAM>(GetDlgCtrlID(h)),
                 reinterpret_cast<LPARAM>(&mi));
    // Indexed afresh rather than through the reference above, which would dangle if the owner's
    // handler added items and the vector moved.
    s.items[static_cast<size_t>(i)].height = static_cast<int>(mi.itemHeight);
}

// Shared by LB_ADDSTRING and LB_INSERTSTRING. Returns the final index, or LB_ERR when a string is
// required but null, or when the position is out of range.
int Insert(HWND h, LbState& s, int at, LPARAM lp, bool sorted) {
    DWORD st = Style(h);
    LbItem it;
    if (HasStrings(st)) {
        if (!lp)
            return LB_ERR;
        it.text = reinterpret_cast<LPCWSTR>(lp);
    } else {
        it.data = static_cast<ULONG_PTR>(lp);
    }
    if (sorted) {
        // After the last item that is not greater, by halving.
        int lo = 0, hi = Count(s);
        // Equal items keep their order of arrival. Adding "b" to a, b, b, d: mid 2 is equal, so lo
        // becomes 3; mid 3 is greater, so hi becomes 3, and the item goes to 3. This relies on the
        // list being sorted already.
        while (lo < hi) {
            int mid = lo + (hi - lo) / 2;
            if (Compare(h, s, it, mid) >= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        at = lo;
    } else if (at < 0 || at > Count(s)) {
        // Only -1 means append; other negative positions and those past the end are refused.
        if (at != -1)
            return LB_ERR;
        at = Count(s);
    }
    it.height = s.itemHeight;
    s.items.insert(s.items.begin() + at, it);
    // Items from the insertion point on have moved up by one, so the selection and the anchor
    // follow them. A value of -1 stays as it is, since at is never negative.
    if (s.cur >= at)
        ++s.cur;
    if (s.anchor >= at)
        ++s.anchor;
    // Measured before UpdateScroll, which needs the new row's height to find the page and the
    // highest top.
    Measure(h, s, at);
    UpdateScroll(h, s);
    Redraw(h, s);
    return at;
}

// Must be called while the item is still in the list, because it reads the item's data by index.
void DeleteNotify(HWND h, const LbState& s, int i) {
    DWORD st = Style(h);
    const LbItem& it = s.items[static_cast<size_t>(i)];
    // A list that is not owner-drawn reports a deletion only for items carrying nonzero data,
    // which the owner may have to release.
    if (!OwnerDraw(st) && !it.data)
        return;
    DELETEITEMSTRUCT di{static_cast<UINT>(InCombo(st) ? ODT_COMBOBOX : ODT_LISTBOX),
                        static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(i), h, it.data};
    SendMessageW(Target(h), WM_DELETEITEM, static_cast<WPARAM>(GetDlgCtrlID(h)),
                 reinterpret_cast<LPARAM>(&di));
}

// Selection changes by the user or by messages; true when anything changed.
bool SelectOnly(HWND h, LbState& s, int i) {
    bool changed = false;
    // The sel flags are written only with multiple selection; a single selection lives in cur
    // alone. An index of -1 clears either kind.
    if (MultiSel(Style(h))) {
        for (int k = 0; k < Count(s); ++k) {
            bool want = k == i;
            changed |= s.items[static_cast<size_t>(k)].sel != want;
            s.items[static_cast<size_t>(k)].sel = want;
        }
    }
    changed |= s.cur != i;
    s.cur = i;
    Redraw(h, s);
    return changed;
}

// Takes the ends in either order and cuts them to the list, so 5 and 2 cover items 2 to 5. Items
// outside the range, the caret and the anchor are untouched, so callers clear old flags first
// where they want a replacement.
void SelectRange(HWND h, LbState& s, int a, int b, bool on) {
    if (a > b)
        std::swap(a, b);
    for (int k = std::max(0, a); k <= b && k < Count(s); ++k)
        s.items[static_cast<size_t>(k)].sel = on;
    Redraw(h, s);
}

// Searches from the item after start and wraps round, so start itself is tried last. With 5 items
// and start 3 the order is 4, 0, 1, 2, 3. A start of -1 begins at the first item.
int FindString(HWND h, const LbState& s, int start, LPARAM lp, bool exact) {
    int n = Count(s);
    if (!n)
        return LB_ERR;
    DWORD st = Style(h);
    std::wstring key = HasStrings(st) && lp ? reinterpret_cast<LPCWSTR>(lp) : L"";
    int from = start < -1 || start >= n ? 0 : start + 1;
    for (int k = 0; k < n; ++k) {
        int i = (from + k) % n;
        const LbItem& it = s.items[static_cast<size_t>(i)];
        // Without strings the LPARAM is matched against the item data as a number and is never
        // read as a pointer.
        if (!HasStrings(st)) {
            if (it.data == static_cast<ULONG_PTR>(lp))
                return i;
            continue;
        }
        if (exact ? _wcsicmp(it.text.c_str(), key.c_str()) == 0
                  : _wcsnicmp(it.text.c_str(), key.c_str(), key.size()) == 0)
            return i;
    }
    return LB_ERR;
}

void PaintItem(HWND h, LbState& s, HDC hdc, int i, const RECT& r, COLORREF ink, HBRUSH bg) {
    DWORD st = Style(h);
    bool enabled = !(st & WS_DISABLED);
    // The range test comes first because Paint passes -1 for the empty list's focus row.
    bool sel = i >= 0 && i < Count(s) && (MultiSel(st) ? s.items[static_cast<size_t>(i)].sel : s.cur == i);
    // With nothing selected the caret, and so the focus, is on the first item.
    bool focus = s.focused && i == (s.cur >= 0 ? s.cur : 0) && !InCombo(st);
    // Handled before the range check below, so that index -1 reaches the owner, which can then
    // draw the focus of an empty list.
    if (OwnerDraw(st)) {
        DRAWITEMSTRUCT di{static_cast<UINT>(InCombo(st) ? ODT_COMBOBOX : ODT_LISTBOX),
                          static_cast<UINT>(GetDlgCtrlID(h)),
                          static_cast<UINT>(i),
                          ODA_DRAWENTIRE,
                          static_cast<UINT>((sel ? ODS_SELECTED : 0) | (focus ? ODS_FOCUS : 0) |
                                            (enabled ? 0 : ODS_DISABLED)),
                          h,
                          hdc,
                          r,
                          i >= 0 && i < Count(s) ? s.items[static_cast<size_t>(i)].data : 0};
        SendMessageW(Target(h), WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(h)),
                     reinterpret_cast<LPARAM>(&di));
        return;
    }
    if (i < 0 || i >= Count(s))
        return;
    RECT fill = r;
    // A disabled list shows no highlight; its rows have the plain background and grey text.
    FillRect(hdc, &fill, sel && enabled ? GetSysColorBrush(COLOR_HIGHLIGHT) : bg);
    SetTextColor(hdc, !enabled ? GetSysColor(COLOR_GRAYTEXT) : sel ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ink);
    // The text is indented by 2 pixels in a copy, so the fill and the focus rectangle still span
    // the whole row. DT_NOPREFIX shows an ampersand as it is.
    RECT t = r;
    t.left += 2;
    const std::wstring& text = s.items[static_cast<size_t>(i)].text;
    DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &t,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | ((st & LBS_USETABSTOPS) ? DT_EXPANDTABS : 0));
    if (focus)
        DrawFocusRect(hdc, &r);
}

// Without LBS_NOINTEGRALHEIGHT the box is cut down to whole rows, so no row shows half.
void FitRows(HWND h, const LbState& s) {
    DWORD st = Style(h);
    // Rows of varying height have no common multiple to fit, and the list of a combo is not
    // resized here. The height test also keeps the remainder below from dividing by zero.
    if ((st & (LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWVARIABLE)) || InCombo(st) || s.itemHeight <= 0)
        return;
    RECT c, w;
    GetClientRect(h, &c);
    // A client height of 100 with rows of 13 leaves 9 over, so the window shrinks by 9 and the
    // client area becomes 91, seven rows. A box lower than one row is left alone.
    int extra = c.bottom % s.itemHeight;
    if (!extra || c.bottom < s.itemHeight)
        return;
    GetWindowRect(h, &w);
    // The surplus comes off the window height, which keeps borders intact. The WM_SIZE that
    // follows calls FitRows again, and the remainder is then 0, which ends it.
    SetWindowPos(h, nullptr, 0, 0, w.right - w.left, w.bottom - w.top - extra,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Drawing callback for Kit::PaintOrPrint, used for both WM_PAINT and WM_PRINTCLIENT. It draws from
// top down and has to cover the whole client area, because WM_ERASEBKGND erases nothing.
void Paint(HWND h, HDC hdc) {
    LbState* sp = Lb(h);
    if (!sp)
        return;
    LbState& s = *sp;
    RECT rc;
    GetClientRect(h, &rc);
    HGDIOBJ old = SelectObject(hdc, Kit::FontOr(s.font));
    HBRUSH bg = Kit::CtlColor(h, Target(h), hdc, WM_CTLCOLORLISTBOX);
    // Read after CtlColor, so a text colour the parent sets on the device context while answering
    // is the one used for normal rows.
    COLORREF ink = GetTextColor(hdc);
    SetBkMode(hdc, TRANSPARENT);
    FillRect(hdc, &rc, bg);
    DWORD st = Style(h);
    if (!Count(s) && OwnerDraw(st) && s.focused) {
        RECT r;
        ItemRect(h, s, 0, r);
        PaintItem(h, s, hdc, -1, r, ink, bg);
    }
    int y = 0;
    // Stops at the first row starting below the view; a row cut by the bottom edge is still drawn.
    for (int i = s.top; i < Count(s) && y < rc.bottom; ++i) {
        RECT r{0, y, rc.right, y + HeightOf(h, s, i)};
        PaintItem(h, s, hdc, i, r, ink, bg);
        y = r.bottom;
    }
    SelectObject(hdc, old);
}

// Common path for keyboard moves. It clamps the target, so callers may pass cur - 1 or cur + page
// freely, then changes the selection by the rules of the style and scrolls the item into view.
void MoveCaret(HWND h, LbState& s, int to, bool user) {
    DWORD st = Style(h);
    int n = Count(s);
    if (!n)
        return;
    to = std::clamp(to, 0, n - 1);
    bool shift = Kit::KeyDown(VK_SHIFT), ctrl = Kit::KeyDown(VK_CONTROL);
    if (st & LBS_MULTIPLESEL) {
        // Here only the caret moves; the flags change through the space bar or a click.
        s.cur = to;
    } else if (st & LBS_EXTENDEDSEL) {
        if (shift) {
            // An unset anchor takes the old caret position, so this must happen before cur is
            // overwritten.
            if (s.anchor < 0)
                s.anchor = s.cur < 0 ? to : s.cur;
            // Flags are cleared first so a range can shrink. With the anchor at 2, Shift+Down to 5
            // selects 2 to 5, and Shift+Up then leaves 2 to 4. The anchor stays put.
            for (auto& it : s.items)
                it.sel = false;
            SelectRange(h, s, s.anchor, to, true);
            s.cur = to;
        } else if (ctrl) {
            // With Ctrl the caret moves and the selection is left as it was.
            s.cur = to;
        } else {
            SelectOnly(h, s, to);
            s.anchor = to;
        }
    } else {
        SelectOnly(h, s, to);
    }
    EnsureVisible(h, s, to);
    Redraw(h, s);
    if (user)
        Notify(h, LBN_SELCHANGE);
}

void Key(HWND h, LbState& s, WPARAM vk) {
    DWORD st = Style(h);
    int n = Count(s);
    // The owner is asked before the empty check, so it sees keys even when the list has no items.
    // An answer of -2 means it did everything, 0 or more names the item to go to, and -1 leaves
    // the key to the default handling below.
    if (st & LBS_WANTKEYBOARDINPUT) {
        LRESULT r = SendMessageW(Target(h), WM_VKEYTOITEM, MAKEWPARAM(vk, std::max(0, s.cur)),
                                 reinterpret_cast<LPARAM>(h));
        if (r == -2)
            return;
        if (r >= 0) {
            MoveCaret(h, s, static_cast<int>(r), true);
            return;
        }
    }
    if (!n)
        return;
    int cur = s.cur < 0 ? 0 : s.cur;
    int page = PageFrom(h, s, s.top);
    switch (vk) {
        case VK_UP:
        case VK_LEFT:
            // With no selection the first arrow key lands on item 0 instead of stepping from it.
            MoveCaret(h, s, s.cur < 0 ? 0 : cur - 1, true);
            break;
        case VK_DOWN:
        case VK_RIGHT:
            MoveCaret(h, s, s.cur < 0 ? 0 : cur + 1, true);
            break;
        case VK_PRIOR:
            // Moves by one row less than a page, so a row of the old view stays as context: with a
            // page of 5, item 10 goes to 6, or to 14 on Page Down. A one-row view still moves by
            // 1.
            MoveCaret(h, s, cur - std::max(1, page - 1), true);
            break;
        case VK_NEXT:
            MoveCaret(h, s, cur + std::max(1, page - 1), true);
            break;
        case VK_HOME:
            MoveCaret(h, s, 0, true);
            break;
        case VK_END:
            MoveCaret(h, s, n - 1, true);
            break;
        case VK_SPACE:
            if ((st & LBS_MULTIPLESEL) && s.cur >= 0) {
                s.items[static_cast<size_t>(s.cur)].sel = !s.items[static_cast<size_t>(s.cur)].sel;
                Redraw(h, s);
                Notify(h, LBN_SELCHANGE);
            }
            break;
    }
}

// Jumps to the next item starting with the typed character. Control characters such as Enter or
// Backspace are ignored.
void CharKey(HWND h, LbState& s, wchar_t c) {
    DWORD st = Style(h);
    if (!HasStrings(st) || c < L' ')
        return;
    wchar_t key[2] = {c, 0};
    // Starting after the caret makes repeated presses cycle: in alpha, beta, bravo with beta
    // current, b goes to bravo, and the next b wraps back to beta.
    int i = FindString(h, s, s.cur, reinterpret_cast<LPARAM>(key), false);
    if (i != LB_ERR)
        MoveCaret(h, s, i, true);
}

// Applies a mouse press to the selection without notifying anyone; the window procedure does that
// on release. A press below the last row or in an empty list changes nothing.
void Press(HWND h, LbState& s, LPARAM lp, WPARAM keys) {
    DWORD st = Style(h);
    bool outside;
    int i = ItemAt(h, s, GET_Y_LPARAM(lp), &outside);
    if (!Count(s) || outside)
        return;
    if (st & LBS_MULTIPLESEL) {
        s.cur = i;
        s.items[static_cast<size_t>(i)].sel = !s.items[static_cast<size_t>(i)].sel;
    } else if (st & LBS_EXTENDEDSEL) {
        // Shift replaces the selection with the range from the anchor and leaves the anchor, so a
        // further Shift press pivots on the same item. Ctrl toggles one item and a plain press
        // selects one; both make it the new anchor.
        if (keys & MK_SHIFT) {
            for (auto& it : s.items)
                it.sel = false;
            SelectRange(h, s, s.anchor < 0 ? i : s.anchor, i, true);
        } else if (keys & MK_CONTROL) {
            s.items[static_cast<size_t>(i)].sel = !s.items[static_cast<size_t>(i)].sel;
            s.anchor = i;
        } else {
            SelectOnly(h, s, i);
            s.anchor = i;
        }
        s.cur = i;
    } else {
        SelectOnly(h, s, i);
    }
    Redraw(h, s);
}

}  // namespace

LRESULT CALLBACK ListBoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // The state is attached here, so later messages find it. Any message that arrives before this
    // one, or after WM_NCDESTROY, finds no state and goes to DefWindowProcW.
    if (msg == WM_NCCREATE) {
        auto* s = Kit::Attach<LbState>(h);
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
        s->wantsVScroll = cs->style & WS_VSCROLL;
        // The creator of a combo's list must pass the combo's window handle as the creation
        // parameter.
        if (cs->style & LBS_COMBOBOX)
            s->combo = static_cast<HWND>(cs->lpCreateParams);
        return DefWindowProcW(h, msg, wp, lp);
    }
    LbState* sp = Lb(h);
    if (!sp)
        return DefWindowProcW(h, msg, wp, lp);
    LbState& s = *sp;
    DWORD st = Style(h);
    // A count taken on entry. Once a case has added or removed items it is stale, which is why
    // LB_DELETESTRING returns Count(s) instead.
    int n = Count(s);
    // The signed cast makes an index of -1, sent as a huge WPARAM, fail the lower bound.
    auto valid = [&](WPARAM i) { return static_cast<INT_PTR>(i) >= 0 && static_cast<INT_PTR>(i) < n; };
    switch (msg) {
        case WM_CREATE: {
            Kit::Measure m(s.font);
            s.itemHeight = m.Height();
            // Fixed-height lists ask the owner once, before any item exists; variable ones ask for
            // each item as it is inserted.
            if (st & LBS_OWNERDRAWFIXED) {
                RECT rc;
                GetClientRect(h, &rc);
                MEASUREITEMSTRUCT mi{static_cast<UINT>(InCombo(st) ? ODT_COMBOBOX : ODT_LISTBOX),
                                     static_cast<UINT>(GetDlgCtrlID(h)),
                                     0,
                                     static_cast<UINT>(rc.right),
                                     static_cast<UINT>(s.itemHeight),
                                     0};
                SendMessageW(Target(h), WM_MEASUREITEM, static_cast<WPARAM>(GetDlgCtrlID(h)),
                             reinterpret_cast<LPARAM>(&mi));
                // Kept to at least 1, since with rows of height 0 PageFrom would count the whole
                // list as visible.
                s.itemHeight = std::max(1, static_cast<int>(mi.itemHeight));
            }
            // The box is fitted before UpdateScroll, because the page size depends on the final
            // height.
            FitRows(h, s);
            UpdateScroll(h, s);
            return 0;
        }
        // Owners are told of the items here, while the window and its state still exist; the state
        // itself goes with WM_NCDESTROY.
        case WM_DESTROY:
            for (int i = 0; i < n; ++i)
                DeleteNotify(h, s, i);
            s.items.clear();
            return 0;
        case WM_NCDESTROY:
            Kit::Detach<LbState>(h);
            return DefWindowProcW(h, msg, wp, lp);
        case WM_GETDLGCODE:
            // Tells a dialog to leave the arrow keys and characters to the list instead of using
            // them to move between controls.
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_ERASEBKGND:
            // Reports the background as done, because Paint fills the whole client area itself;
            // erasing first would only flicker.
            return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT:
            Kit::PaintOrPrint(h, msg, wp, Paint);
            return 0;
        case WM_SIZE:
            FitRows(h, s);
            UpdateScroll(h, s);
            Redraw(h, s);
            return 0;
        case WM_STYLECHANGED:
            UpdateScroll(h, s);
            Redraw(h, s);
            return 0;
        case WM_SETFONT: {
            s.font = reinterpret_cast<HFONT>(wp);
            // Owner-drawn rows keep their height, which was settled with the owner and does not
            // follow from the font.
            if (!OwnerDraw(st)) {
                Kit::Measure m(s.font);
                s.itemHeight = m.Height();
            }
            FitRows(h, s);
            UpdateScroll(h, s);
            if (lp)
                Redraw(h, s);
            return 0;
        }
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s.font);
        // While drawing is off, items and scroll positions still change but Redraw does nothing,
        // so a long fill is shown by one repaint when it is turned on again.
        case WM_SETREDRAW:
            s.noRedraw = !wp;
            if (wp)
                Redraw(h, s);
            return 0;
        case WM_ENABLE:
            Redraw(h, s);
            return 0;
        case WM_SETFOCUS:
            s.focused = true;
            Redraw(h, s);
            if (!InCombo(st))
                Notify(h, LBN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s.focused = false;
            Redraw(h, s);
            if (!InCombo(st))
                Notify(h, LBN_KILLFOCUS);
            return 0;
        case WM_KEYDOWN:
            Key(h, s, wp);
            return 0;
        case WM_CHAR:
            CharKey(h, s, static_cast<wchar_t>(wp));
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            // A dropped combo list takes neither focus nor capture at this point, and the press
            // may lie outside its client area.
            if (InCombo(st) && ComboDropped(s.combo)) {
                POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
                RECT rc;
                GetClientRect(h, &rc);
                if (!PtInRect(&rc, p)) {
                    // A press outside the dropped list closes it without a pick.
                    ComboListDone(s.combo, 0);
                    return 0;
                }
                Press(h, s, lp, wp);
                s.tracking = true;
                return 0;
            }
            if (!InCombo(st) && GetFocus() != h)
                SetFocus(h);
            Press(h, s, lp, wp);
            s.tracking = true;
            // Capture keeps the moves and the release coming when the pointer leaves the window
            // during a drag.
            SetCapture(h);
            if (msg == WM_LBUTTONDBLCLK)
                Notify(h, LBN_DBLCLK);
            return 0;
        }
        case WM_MOUSEMOVE: {
            bool dropped = InCombo(st) && ComboDropped(s.combo);
            // Moves count during a captured drag, or with a dropped combo list, which follows the
            // pointer with no button down. LBS_MULTIPLESEL is left out, so a drag does not alter
            // toggled items.
            if ((s.tracking && GetCapture() == h && !(st & LBS_MULTIPLESEL)) || dropped) {
                POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
                RECT rc;
                GetClientRect(h, &rc);
                if (dropped && !PtInRect(&rc, p))
                    return 0;
                bool outside;
                int i = ItemAt(h, s, p.y, &outside);
                if (!n)
                    return 0;
                // A drag past an edge scrolls the list, then selects the row at that edge. Dropped
                // lists have already returned for points outside the view.
                if (p.y < 0 || p.y >= rc.bottom) {
                    EnsureVisible(h, s, p.y < 0 ? std::max(0, s.top - 1) : std::min(n - 1, i + 1));
                    i = p.y < 0 ? s.top : std::min(n - 1, s.top + PageFrom(h, s, s.top) - 1);
                }
                if (st & LBS_EXTENDEDSEL) {
                    // The range is rebuilt from the anchor on each move, so items the pointer has
                    // backed away from lose their selection.
                    for (auto& it : s.items)
                        it.sel = false;
                    SelectRange(h, s, s.anchor < 0 ? i : s.anchor, i, true);
                    s.cur = i;
                } else if (s.cur != i) {
                    SelectOnly(h, s, i);
                }
            }
            return 0;
        }
        case WM_LBUTTONUP:
            if (InCombo(st) && ComboDropped(s.combo)) {
                POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
                RECT rc;
                GetClientRect(h, &rc);
                // Saved before the flag is cleared, as it tells a drag begun in the list from a
                // release with no press there.
                bool was = s.tracking;
                s.tracking = false;
                bool outside;
                ItemAt(h, s, p.y, &outside);
                // The combo gets 1 for a release on an item, 0 when a press begun in the list ends
                // outside it, and 2 for the rest, such as a release with no press in the list.
                if (PtInRect(&rc, p) && n && !outside)
                    ComboListDone(s.combo, 1);
                else if (was && !PtInRect(&rc, p))
                    ComboListDone(s.combo, 0);
                else
                    ComboListDone(s.combo, 2);
                return 0;
            }
            if (s.tracking) {
                // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED straight away. A
                // press and its drag yield one LBN_SELCHANGE, here at the release.
                s.tracking = false;
                if (GetCapture() == h)
                    ReleaseCapture();
                if (n)
                    Notify(h, LBN_SELCHANGE);
            }
            return 0;
        case WM_CAPTURECHANGED:
            s.tracking = false;
            // Losing the mouse while dropped closes the list.
            if (InCombo(st) && ComboDropped(s.combo) && reinterpret_cast<HWND>(lp) != h)
                ComboListDone(s.combo, 0);
            return 0;
        case WM_MOUSEWHEEL: {
            // Three rows per notch, with a positive delta scrolling up: a delta of -240 is -2
            // notches and raises top by 6, within the clamp of SetTop.
            int notches = GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA;
            SetTop(h, s, s.top - 3 * notches);
            return 0;
        }
        case WM_VSCROLL: {
            int page = PageFrom(h, s, s.top);
            switch (LOWORD(wp)) {
                case SB_LINEUP:
                    SetTop(h, s, s.top - 1);
                    break;
                case SB_LINEDOWN:
                    SetTop(h, s, s.top + 1);
                    break;
                case SB_PAGEUP:
                    SetTop(h, s, s.top - page);
                    break;
                case SB_PAGEDOWN:
                    SetTop(h, s, s.top + page);
                    break;
                case SB_TOP:
                    SetTop(h, s, 0);
                    break;
                case SB_BOTTOM:
                    // The count is past the highest top on purpose; SetTop clamps it to the last
                    // page.
                    SetTop(h, s, n);
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    SetTop(h, s, static_cast<short>(HIWORD(wp)));
                    break;
            }
            return 0;
        }
        case LB_ADDSTRING:
            return Insert(h, s, -1, lp, (st & LBS_SORT) != 0);
        case LB_INSERTSTRING:
            // Inserts at the given place even with LBS_SORT, so the caller answers for the order
            // that later sorted additions rely on.
            return Insert(h, s, static_cast<int>(static_cast<INT_PTR>(wp)), lp, false);
        case LB_DELETESTRING: {
            if (!valid(wp))
                return LB_ERR;
            int i = static_cast<int>(wp);
            // Sent before the erase, while index i still names this item.
            DeleteNotify(h, s, i);
            s.items.erase(s.items.begin() + i);
            // A deleted selection becomes none and later ones move down. With the selection at 4
            // and the anchor at 2, deleting item 2 gives 3 and -1.
            if (s.cur == i)
                s.cur = -1;
            else if (s.cur > i)
                --s.cur;
            if (s.anchor >= i)
                s.anchor = s.anchor == i ? -1 : s.anchor - 1;
            UpdateScroll(h, s);
            Redraw(h, s);
            return Count(s);
        }
        case LB_RESETCONTENT:
            for (int i = 0; i < n; ++i)
                DeleteNotify(h, s, i);
            s.items.clear();
            s.cur = s.anchor = -1;
            s.top = 0;
            UpdateScroll(h, s);
            Redraw(h, s);
            return 0;
        case LB_GETCOUNT:
            return n;
        case LB_SETCURSEL:
            if (MultiSel(st))
                return LB_ERR;
            // An invalid index, -1 included, clears the selection and still returns LB_ERR, so
            // that result alone does not mean nothing changed.
            if (!valid(wp)) {
                SelectOnly(h, s, -1);
                return LB_ERR;
            }
            SelectOnly(h, s, static_cast<int>(wp));
            EnsureVisible(h, s, static_cast<int>(wp));
            return static_cast<LRESULT>(wp);
        case LB_GETCURSEL:
            // With multiple selection this reports the caret, not a selected item, and gives 0 for
            // a list that has items but no caret yet.
            if (MultiSel(st))
                return s.cur < 0 ? (n ? 0 : LB_ERR) : s.cur;
            return s.cur < 0 ? LB_ERR : s.cur;
        case LB_SETSEL: {
            if (!MultiSel(st))
                return LB_ERR;
            int i = static_cast<int>(lp);
            // An index of -1 applies the state to all items and leaves the caret where it is.
            if (i == -1) {
                SelectRange(h, s, 0, n - 1, wp != 0);
                return 0;
            }
            if (i < 0 || i >= n)
                return LB_ERR;
            s.items[static_cast<size_t>(i)].sel = wp != 0;
            // Selecting an item also moves the caret there; clearing one does not.
            if (wp)
                s.cur = i;
            Redraw(h, s);
            return 0;
        }
        case LB_GETSEL:
            if (!valid(wp))
                return LB_ERR;
            return MultiSel(st) ? (s.items[wp].sel ? 1 : 0) : (s.cur == static_cast<int>(wp) ? 1 : 0);
        case LB_GETSELCOUNT:
            if (!MultiSel(st))
                return LB_ERR;
            return std::count_if(s.items.begin(), s.items.end(), [](const LbItem& it) { return it.sel; });
        case LB_GETSELITEMS: {
            if (!MultiSel(st))
                return LB_ERR;
            auto* out = reinterpret_cast<int*>(lp);
            int k = 0;
            // Writes indexes in ascending order and stops at the capacity given in wp; the result
            // is how many were written.
            for (int i = 0; i < n && k < static_cast<int>(wp); ++i)
                if (s.items[static_cast<size_t>(i)].sel)
                    out[k++] = i;
            return k;
        }
        case LB_SELITEMRANGE:
        case LB_SELITEMRANGEEX:
            if (!MultiSel(st))
                return LB_ERR;
            // The plain message packs both ends into lp, with the state in wp. The EX form has no
            // state: its order decides, so 2 to 5 selects those items and 5 to 2 clears them.
            if (msg == LB_SELITEMRANGE)
                SelectRange(h, s, LOWORD(lp), HIWORD(lp), wp != 0);
            else
                SelectRange(h, s, static_cast<int>(wp), static_cast<int>(lp),
                            static_cast<int>(wp) <= static_cast<int>(lp));
            return 0;
        case LB_GETTEXT: {
            if (!valid(wp))
                return LB_ERR;
            const LbItem& it = s.items[wp];
            if (!HasStrings(st)) {
                if (lp)
                    *reinterpret_cast<ULONG_PTR*>(lp) = it.data;
                return sizeof(ULONG_PTR);
            }
            // The length is not checked here, so the caller's buffer must hold the text and its
            // terminator: LB_GETTEXTLEN plus one characters. The returned length leaves the
            // terminator out.
            if (lp) {
                std::copy(it.text.begin(), it.text.end(), reinterpret_cast<LPWSTR>(lp));
                reinterpret_cast<LPWSTR>(lp)[it.text.size()] = 0;
            }
            return static_cast<LRESULT>(it.text.size());
        }
        case LB_GETTEXTLEN:
            if (!valid(wp))
                return LB_ERR;
            return HasStrings(st) ? static_cast<LRESULT>(s.items[wp].text.size()) : sizeof(ULONG_PTR);
        case LB_GETITEMDATA:
            if (!valid(wp))
                return LB_ERR;
            return static_cast<LRESULT>(s.items[wp].data);
        case LB_SETITEMDATA:
            if (!valid(wp))
                return LB_ERR;
            // Works for string lists too; a nonzero value there makes DeleteNotify report the item
            // when it is removed.
            s.items[wp].data = static_cast<ULONG_PTR>(lp);
            return TRUE;
        case LB_FINDSTRING:
        case LB_FINDSTRINGEXACT:
            return FindString(h, s, static_cast<int>(static_cast<INT_PTR>(wp)), lp,
                              msg == LB_FINDSTRINGEXACT);
        case LB_SELECTSTRING: {
            int i = FindString(h, s, static_cast<int>(static_cast<INT_PTR>(wp)), lp, false);
            if (i == LB_ERR)
                return LB_ERR;
            // With multiple selection the match is added to the items already selected; otherwise
            // it replaces the selection.
            if (MultiSel(st)) {
                s.items[static_cast<size_t>(i)].sel = true;
                s.cur = i;
            } else {
                SelectOnly(h, s, i);
            }
            EnsureVisible(h, s, i);
            Redraw(h, s);
            return i;
        }
        case LB_GETTOPINDEX:
            return s.top;
        case LB_SETTOPINDEX:
            // An empty list accepts only 0 as its top index.
            if (static_cast<INT_PTR>(wp) < 0 || (n && static_cast<int>(wp) >= n) || (!n && wp))
                return LB_ERR;
            SetTop(h, s, static_cast<int>(wp));
            return 0;
        case LB_GETITEMRECT: {
            RECT r{};
            if (!ItemRect(h, s, static_cast<int>(static_cast<INT_PTR>(wp)), r))
                return LB_ERR;
            if (lp)
                *reinterpret_cast<RECT*>(lp) = r;
            return 1;
        }
        case LB_SETITEMHEIGHT: {
            int height = LOWORD(lp);
            // Heights from 1 to 255 are accepted. In a variable-height list the height belongs to
            // the item in wp; otherwise wp is ignored and all rows change.
            if (height > 255 || height <= 0)
                return LB_ERR;
            if (st & LBS_OWNERDRAWVARIABLE) {
                if (!valid(wp))
                    return LB_ERR;
                s.items[wp].height = height;
            } else {
                s.itemHeight = height;
            }
            UpdateScroll(h, s);
            Redraw(h, s);
            return 0;
        }
        case LB_GETITEMHEIGHT:
            // An empty variable-height list answers with the default height instead of an error.
            if (st & LBS_OWNERDRAWVARIABLE)
                return valid(wp) ? s.items[wp].height : (n ? LB_ERR : s.itemHeight);
            return s.itemHeight;
        case LB_ITEMFROMPOINT: {
            bool outside;
            int i = ItemAt(h, s, GET_Y_LPARAM(lp), &outside);
            RECT rc;
            GetClientRect(h, &rc);
            int x = GET_X_LPARAM(lp);
            // ItemAt judged only y, so the horizontal test is added here. The low word of the
            // result is the nearest item, the high word is 1 when the point is outside.
            outside |= x < 0 || x >= rc.right;
            return MAKELONG(static_cast<WORD>(i), outside ? 1 : 0);
        }
        case LB_GETCARETINDEX:
            return s.cur < 0 ? 0 : s.cur;
        case LB_SETCARETINDEX:
            if (!valid(wp))
                return LB_ERR;
            // In a single-selection list caret and selection are the same index, so moving the
            // caret selects; with multiple selection no flag changes.
            if (MultiSel(st))
                s.cur = static_cast<int>(wp);
            else
                SelectOnly(h, s, static_cast<int>(wp));
            EnsureVisible(h, s, static_cast<int>(wp));
            Redraw(h, s);
            return 0;
        case LB_GETANCHORINDEX:
            return s.anchor;
        case LB_SETANCHORINDEX:
            if (!valid(wp))
                return LB_ERR;
            s.anchor = static_cast<int>(wp);
            return 0;
        case LB_INITSTORAGE:
            // Only reserves room for wp more items; the count and the contents stay the same.
            s.items.reserve(s.items.size() + wp);
            return static_cast<LRESULT>(s.items.capacity());
        case LB_SETHORIZONTALEXTENT:
            s.hExtent = static_cast<int>(wp);
            return 0;
        case LB_GETHORIZONTALEXTENT:
            return s.hExtent;
        case LB_SETTABSTOPS:
            return TRUE;
        case LB_SETCOLUMNWIDTH:
            return 0;
        case LB_DIR:
        case LB_ADDFILE:
        case LB_SETCOUNT:
            // Refused explicitly, because the 0 that DefWindowProcW returns for messages it does
            // not handle could be taken for success or for index 0.
            return LB_ERR;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace User
