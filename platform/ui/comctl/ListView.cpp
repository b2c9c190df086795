// The list view ("SysListView32") in report view: rows of items with sub-item columns under a
// "SysHeader32", selection and focus, check boxes, owner and custom drawing, in the classic look.
#include "Common.h"

#include <vector>

namespace {
namespace lv {

// One row. texts is indexed by sub-item number, not by column position, and may be shorter than
// the column count; TextOf then gives an empty string. InsertItem makes sure that texts[0] exists.
struct Item {
    std::vector<std::wstring> texts;  // per sub-item
    // Set when the text was given as LPSTR_TEXTCALLBACKW. It concerns sub-item 0 only: TextOf then
    // asks the parent each time the label is needed instead of reading texts[0].
    bool callbackText = false;
    // A negative image draws no icon. The indent counts small-icon widths, so it has no effect
    // without a small image list.
    int image = 0, indent = 0;
    LPARAM lParam = 0;
    // LVIS_ bits. The one-based state image index (0 for none) sits in bits 12 to 15, and the
    // overlay index in bits 8 to 11.
    UINT state = 0;
};

// A column shows the text that subItem selects, so a column's position and its sub-item may
// differ. cx is a copy of the header's width, refreshed in OnHeader.
struct Column {
    int fmt = LVCFMT_LEFT, cx = 0, subItem = 0, image = 0;
    std::wstring text;
};

// All data of one list window. Positions in items are the item indexes that callers see, so
// inserting, deleting or sorting must also correct mark.
struct State {
    std::vector<Item> items;
    std::vector<Column> columns;
    HWND header = nullptr;
    HFONT font = nullptr;
    // checkList is made by the control itself and is always its own to destroy. The other three
    // come from the application, and Ending destroys them unless LVS_SHAREIMAGELISTS is set.
    HIMAGELIST normal = nullptr, small = nullptr, stateList = nullptr, checkList = nullptr;
    // These may also hold CLR_NONE or CLR_DEFAULT, which are kept as given and turned into real
    // colours only while painting.
    COLORREF back = GetSysColor(COLOR_WINDOW), text = GetSysColor(COLOR_WINDOWTEXT),
             textBack = GetSysColor(COLOR_WINDOW);
    DWORD exStyle = 0;
    // top is the index of the first row shown, while scrollX is in pixels. mark is the fixed end
    // of a Shift selection, or -1 when there is none. rowHeight is set by Measure.
    int top = 0, scrollX = 0, mark = -1, rowHeight = 0, ownerHeight = 0;
    // showingBars is true while UpdateScroll shows or hides scroll bars, so that the WM_SIZE sent
    // from inside those calls doesn't start another Relayout.
    bool focused = false, showingBars = false;
};

State* Of(HWND h) {
    return Comctl::StateOf<State>(h);
}
// The sign is tested before the cast, since -1 as a size_t would be a huge number. Code that has
// just notified the parent calls this again, as the handler may have deleted items.
bool Valid(const State& s, INT_PTR i) {
    return i >= 0 && static_cast<size_t>(i) < s.items.size();
}

// Rows start below this height. It reads the header's own visible bit and real window size, so
// LayoutHeader has to run before anything that depends on the result.
int HeaderHeight(HWND, const State& s) {
    if (!s.header || !(Comctl::Style(s.header) & WS_VISIBLE))
        return 0;
    RECT r;
    GetWindowRect(s.header, &r);
    return r.bottom - r.top;
}

// A null list counts as height 0, which lets callers take a maximum or add up sizes without
// testing for the list first.
int ImageHeight(HIMAGELIST l) {
    int cx = 0, cy = 0;
    if (l)
        ImageList_GetIconSize(l, &cx, &cy);
    return cy;
}
int ImageWidth(HIMAGELIST l) {
    int cx = 0, cy = 0;
    if (l)
        ImageList_GetIconSize(l, &cx, &cy);
    return cx;
}
// A state image list set by the application takes precedence over the control's own check box
// images.
HIMAGELIST StateImages(const State& s) {
    return s.stateList ? s.stateList : s.checkList;
}

// The row is as high as the tallest of text, small icon and state image, plus one pixel. With text
// 13, icons 16 and state images 13 it is 17.
void Measure(HWND h, State& s) {
    int text = Comctl::FontHeight(h, s.font);
    s.rowHeight = std::max({text, ImageHeight(s.small), ImageHeight(StateImages(s))}) + 1;
    // The parent of an owner-drawn list gets the usual height as a starting value and may change
    // it. The result is kept at 1 or more, because the grid line loop in Paint steps by it.
    if (Comctl::Style(h) & LVS_OWNERDRAWFIXED) {
        MEASUREITEMSTRUCT mis{
            ODT_LISTVIEW, static_cast<UINT>(GetDlgCtrlID(h)), 0, 0, static_cast<UINT>(s.rowHeight), 0};
        SendMessageW(GetParent(h), WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
        s.rowHeight = std::max(1, static_cast<int>(mis.itemHeight));
    }
}

// Counts whole rows only. A client height of 200 with a header of 20 and rows of 17 gives 180 / 17
// = 10; Paint adds one for the row cut off at the bottom. A window lower than its header gives 0.
int PerPage(HWND h, const State& s) {
    RECT c;
    GetClientRect(h, &c);
    return std::max(0, (c.bottom - HeaderHeight(h, s)) / std::max(1, s.rowHeight));
}
int TotalWidth(const State& s) {
    int w = 0;
    for (auto& c : s.columns)
        w += c.cx;
    return w;
}
// Client x of a column's left edge, with scrolling taken into account. col may equal the number of
// columns, which gives the right edge of the last one; callers use col + 1 in this way.
int ColumnLeft(const State& s, int col) {
    int x = -s.scrollX;
    for (int k = 0; k < col; ++k)
        x += s.columns[static_cast<size_t>(k)].cx;
    return x;
}

// The result is not clipped, so rows outside the view get coordinates outside it. With a header of
// 20, top 5 and rows of 17, item 7 spans y 54 to 71.
RECT RowRect(HWND h, const State& s, int i) {
    int y = HeaderHeight(h, s) + (i - s.top) * s.rowHeight;
    return RECT{-s.scrollX, y, -s.scrollX + TotalWidth(s), y + s.rowHeight};
}

// Pieces of column 0: the state image, the small icon, the label.
struct Parts {
    RECT bounds, state, icon, label;
};
// Lays out column 0 from left to right: indent, state image, icon, and the label in what remains.
// With a column of 100, indent 1 and both image widths 16, the state image is at 16 to 32, the
// icon at 32 to 48 and the label at 48 to 100. A missing image list gives an empty rectangle.
Parts PartsOf(HWND h, const State& s, int i) {
    Parts p{};
    p.bounds = RowRect(h, s, i);
    int left = s.columns.empty() ? p.bounds.left : ColumnLeft(s, 0);
    int right = s.columns.empty() ? left : left + s.columns[0].cx;
    // The index may be invalid here: AutoWidth asks for item 0 even when the list is empty, and
    // then no indent applies.
    left += Valid(s, i) ? s.items[static_cast<size_t>(i)].indent * ImageWidth(s.small) : 0;
    int sw = (StateImages(s) ? ImageWidth(StateImages(s)) : 0);
    // Each part is cut at the column's right edge, so that images in a narrow column take no
    // clicks meant for the next column.
    p.state = RECT{left, p.bounds.top, std::min(left + sw, right), p.bounds.bottom};
    int iw = ImageWidth(s.small);
    p.icon = RECT{p.state.right, p.bounds.top, std::min(p.state.right + iw, right), p.bounds.bottom};
    p.label = RECT{p.icon.right, p.bounds.top, std::max(p.icon.right, right), p.bounds.bottom};
    return p;
}

// Expects a valid item index; a sub-item without text gives an empty string. It can call out to
// the parent, so callers should not rely on the list being unchanged afterwards.
std::wstring TextOf(HWND h, State& s, int i, int sub) {
    Item& it = s.items[static_cast<size_t>(i)];
    if (sub == 0 && it.callbackText) {
        // The parent may either fill this buffer or point pszText at its own string. Both work,
        // because the result is copied into a std::wstring before the buffer goes out of scope.
        wchar_t buf[260] = {};
        NMLVDISPINFOW di{};
        di.item.mask = LVIF_TEXT;
        di.item.iItem = i;
        di.item.pszText = buf;
        di.item.cchTextMax = 260;
        di.item.lParam = it.lParam;
        Comctl::Notify(h, LVN_GETDISPINFOW, &di.hdr);
        // A parent that leaves the pointer null or hands the callback marker back gets an empty
        // label; the marker is not a readable string.
        return di.item.pszText && di.item.pszText != LPSTR_TEXTCALLBACKW ? di.item.pszText : L"";
    }
    return static_cast<size_t>(sub) < it.texts.size() ? it.texts[static_cast<size_t>(sub)] : L"";
}

// Brings top and scrollX back into range and makes both bars match the content. It has to run
// after a change to the number of items, the column widths, the row height or the window size.
void UpdateScroll(HWND h, State& s) {
    if (Comctl::Style(h) & LVS_NOSCROLL)
        return;
    // One bar coming or going changes the room for the other: settle in at most three passes.
    for (int pass = 0; pass < 3; ++pass) {
        RECT c;
        GetClientRect(h, &c);
        int count = static_cast<int>(s.items.size()), page = PerPage(h, s);
        // The last page stays full: with 50 items, 10 per page and top at 45, top becomes 40. When
        // all items fit, the difference is not positive and top becomes 0.
        s.top = std::max(0, std::min(s.top, count - page));
        bool needV = count > page;
        // The range ends at count - 1 and the page size is given as well, so the furthest position
        // the thumb can reach is count - page, the same limit as for top.
        SCROLLINFO si{
            sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, count - 1, static_cast<UINT>(page), s.top, 0};
        SetScrollInfo(h, SB_VERT, &si, FALSE);
        int total = TotalWidth(s);
        s.scrollX = std::max(0, std::min(s.scrollX, total - c.right));
        bool needH = total > c.right;
        SCROLLINFO sh{sizeof(sh), SIF_RANGE | SIF_PAGE | SIF_POS, 0,
                      total - 1,  static_cast<UINT>(c.right),     s.scrollX,
                      0};
        SetScrollInfo(h, SB_HORZ, &sh, FALSE);
        // The style bits tell which bars the window has now. Once they agree with what is needed,
        // the client size is final and the passes can stop.
        bool hasV = Comctl::Style(h) & WS_VSCROLL, hasH = Comctl::Style(h) & WS_HSCROLL;
        if (needV == hasV && needH == hasH)
            break;
        // The frame changes below send WM_SIZE; this loop does what it would.
        s.showingBars = true;
        if (needV != hasV)
            ShowScrollBar(h, SB_VERT, needV);
        if (needH != hasH)
            ShowScrollBar(h, SB_HORZ, needH);
        s.showingBars = false;
        RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
    }
    // The bars are drawn with the next paint, not on every added row.
    RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN);
}

// Lets the header work out its own position and height with HDM_LAYOUT, then moves it there. Its
// left edge is shifted by scrollX, so the headings stay above their columns.
void LayoutHeader(HWND h, State& s) {
    if (!s.header)
        return;
    RECT c;
    GetClientRect(h, &c);
    bool shown = !(Comctl::Style(h) & LVS_NOCOLUMNHEADER) && (Comctl::Style(h) & LVS_TYPEMASK) == LVS_REPORT;
    // The extra client width keeps the header covering the window after the shift. With 500 pixels
    // of columns, a client width of 200 and scrollX 300, it runs from -300 to 700.
    RECT r{-s.scrollX, 0, std::max(c.right, TotalWidth(s) + c.right), c.bottom};
    WINDOWPOS wp{};
    // The layout holds pointers to r and wp, and the header writes its answer through them.
    HDLAYOUT l{&r, &wp};
    SendMessageW(s.header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&l));
    SetWindowPos(s.header, nullptr, wp.x, wp.y, wp.cx, wp.cy,
                 SWP_NOZORDER | SWP_NOACTIVATE | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

// The order matters: the row height decides how many rows fit, and the header's height decides
// where they start, so both must be known before the scroll bars are worked out.
void Relayout(HWND h, State& s) {
    Measure(h, s);
    LayoutHeader(h, s);
    UpdateScroll(h, s);
    LayoutHeader(h, s);  // a scroll bar that came or went changes the width
    InvalidateRect(h, nullptr, TRUE);
}

// The rectangle is widened to the client width, so the area to the right of the last column is
// repainted too.
void InvalidateRow(HWND h, State& s, int i) {
    RECT r = RowRect(h, s, i);
    RECT c;
    GetClientRect(h, &c);
    r.left = 0;
    r.right = c.right;
    InvalidateRect(h, &r, TRUE);
}

// Every state change goes through here: LVN_ITEMCHANGING may refuse it, LVN_ITEMCHANGED follows.
bool SetState(HWND h, State& s, int i, UINT state, UINT mask) {
    // False means a bad index or a refusal by the parent. A change that alters nothing counts as
    // success and sends no notification.
    if (!Valid(s, i))
        return false;
    Item& it = s.items[static_cast<size_t>(i)];
    // Only the bits in mask change. For a focused and selected item, state 0 with mask
    // LVIS_SELECTED removes the selection and leaves the focus.
    UINT next = (it.state & ~mask) | (state & mask);
    if (next == it.state)
        return true;
    NMLISTVIEW nm{};
    nm.iItem = i;
    nm.uNewState = next;
    nm.uOldState = it.state;
    nm.uChanged = LVIF_STATE;
    nm.lParam = it.lParam;
    // A non-zero answer refuses the change, and nothing has been altered up to this point.
    if (Comctl::Notify(h, LVN_ITEMCHANGING, &nm.hdr))
        return false;
    // The handler may have deleted items. The reference taken above may no longer hold either, so
    // from here on the item is looked up by index.
    if (!Valid(s, i))
        return false;
    // One focused item, and one selected under LVS_SINGLESEL.
    if ((next & LVIS_FOCUSED) && !(s.items[static_cast<size_t>(i)].state & LVIS_FOCUSED))
        for (size_t k = 0; k < s.items.size(); ++k)
            if (static_cast<int>(k) != i && (s.items[k].state & LVIS_FOCUSED))
                SetState(h, s, static_cast<int>(k), 0, LVIS_FOCUSED);
    // The calls in this loop and the one above only clear a bit, so they don't enter either loop
    // again. The other items lose their focus or selection, with their own notifications, before
    // this item gains it.
    if ((next & LVIS_SELECTED) && !(s.items[static_cast<size_t>(i)].state & LVIS_SELECTED) &&
        (Comctl::Style(h) & LVS_SINGLESEL))
        for (size_t k = 0; k < s.items.size(); ++k)
            if (static_cast<int>(k) != i && (s.items[k].state & LVIS_SELECTED))
                SetState(h, s, static_cast<int>(k), 0, LVIS_SELECTED);
    // Clearing the other items notified the parent again, so the index needs another check before
    // the write.
    if (!Valid(s, i))
        return false;
    s.items[static_cast<size_t>(i)].state = next;
    // The first selection sets the anchor for Shift if there was none. Later ones leave it alone
    // here; Pick moves it when the user chooses a new starting point.
    if (next & LVIS_SELECTED)
        s.mark = s.mark < 0 ? i : s.mark;
    InvalidateRow(h, s, i);
    // The structure filled in for the request is sent again, so the parent sees the same old and
    // new state in both notifications.
    Comctl::Notify(h, LVN_ITEMCHANGED, &nm.hdr);
    return true;
}

// The size is read anew on each pass, because a handler called from SetState may remove items.
void SetAllState(HWND h, State& s, UINT state, UINT mask) {
    for (size_t k = 0; k < s.items.size(); ++k)
        SetState(h, s, static_cast<int>(k), state, mask);
}

// Scrolls no further than needed. With top 0 and 10 rows per page, item 12 moves top to 3, so that
// rows 3 to 12 are shown; an item above the view becomes the first row.
void EnsureVisible(HWND h, State& s, int i) {
    // Counting at least one row keeps the sums right in a window too low for a whole row: the item
    // then becomes the top one.
    int page = std::max(1, PerPage(h, s));
    if (i < s.top)
        s.top = i;
    else if (i >= s.top + page)
        s.top = i - page + 1;
    UpdateScroll(h, s);
    InvalidateRect(h, nullptr, TRUE);
}

// A mask of 0 replaces the whole extended style. Otherwise only the bits in the mask are taken
// from style and the others stay as they were.
void SetExStyle(HWND h, State& s, DWORD mask, DWORD style) {
    DWORD old = s.exStyle;
    s.exStyle = mask ? (old & ~mask) | (style & mask) : style;
    // The exclusive or leaves the bits that differ, so the check boxes are set up or removed only
    // when that style really changes.
    if ((s.exStyle ^ old) & LVS_EX_CHECKBOXES) {
        if (s.exStyle & LVS_EX_CHECKBOXES) {
            if (!s.checkList)
                s.checkList = Comctl::CheckImages(0);
            // Items without a state image start unchecked, which is index 1. An item that already
            // has one keeps it. The state is written directly, so the parent gets no item
            // notifications for this.
            for (auto& it : s.items)
                if (!(it.state & LVIS_STATEIMAGEMASK))
                    it.state |= INDEXTOSTATEIMAGEMASK(1);
        } else {
            // Every item loses its state image index, whichever image list it was drawn from.
            for (auto& it : s.items)
                it.state &= ~LVIS_STATEIMAGEMASK;
            if (s.checkList)
                ImageList_Destroy(s.checkList);
            s.checkList = nullptr;
        }
    }
    // State images count towards the row height, so the whole layout has to be redone and not just
    // repainted.
    Relayout(h, s);
}

// CLR_DEFAULT stands for a system colour and is looked up at each painting, so it follows changes
// to the system colours.
COLORREF Resolve(COLORREF c, int sys) {
    return c == CLR_DEFAULT ? GetSysColor(sys) : c;
}

// The margin is taken off both sides. A cell 10 wide with a margin of 6 has nothing left, and no
// text is drawn.
void DrawCell(HDC hdc, const std::wstring& text, RECT r, int fmt, int margin) {
    r.left += margin;
    r.right -= margin;
    if (r.right <= r.left)
        return;
    // DT_NOPREFIX makes an ampersand in an item's text appear as it is instead of underlining the
    // next character.
    UINT dt = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
    if ((fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_RIGHT)
        dt |= DT_RIGHT;
    else if ((fmt & LVCFMT_JUSTIFYMASK) == LVCFMT_CENTER)
        dt |= DT_CENTER;
    DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &r, dt);
}

// Draws one row in layers: background, images, then each cell's highlight and text, then the grid
// line and the focus rectangle. Later layers cover earlier ones, so the order must stay.
void PaintRow(HWND h, HDC hdc, State& s, int i, DWORD drawFlags) {
    // Works on a copy, because the notifications sent while drawing can change the list and with
    // it the storage of the items.
    Item it = s.items[static_cast<size_t>(i)];
    Parts p = PartsOf(h, s, i);
    DWORD style = Comctl::Style(h);
    bool enabled = IsWindowEnabled(h);
    // A selection shows only while the list has the focus, unless LVS_SHOWSELALWAYS is set. A drop
    // target is highlighted in either case.
    bool selected = (it.state & (LVIS_SELECTED | LVIS_DROPHILITED)) &&
                    (s.focused || (style & LVS_SHOWSELALWAYS) || (it.state & LVIS_DROPHILITED));
    // The parent draws the entire row, and none of the custom draw steps below happen.
    // ODS_SELECTED is passed on even without focus, leaving it to the parent how to show that.
    if (style & LVS_OWNERDRAWFIXED) {
        DRAWITEMSTRUCT dis{ODT_LISTVIEW,
                           static_cast<UINT>(GetDlgCtrlID(h)),
                           static_cast<UINT>(i),
                           ODA_DRAWENTIRE,
                           static_cast<UINT>(((it.state & LVIS_SELECTED) ? ODS_SELECTED : 0) |
                                             ((s.focused && (it.state & LVIS_FOCUSED)) ? ODS_FOCUS : 0) |
                                             (enabled ? 0 : ODS_DISABLED)),
                           h,
                           hdc,
                           p.bounds,
                           static_cast<ULONG_PTR>(it.lParam)};
        SendMessageW(GetParent(h), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
        return;
    }
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.hdc = hdc;
    cd.nmcd.rc = p.bounds;
    cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(i);
    cd.nmcd.uItemState = (selected ? CDIS_SELECTED : 0) |
                         ((s.focused && (it.state & LVIS_FOCUSED)) ? CDIS_FOCUS : 0) |
                         (enabled ? 0 : CDIS_DISABLED);
    cd.nmcd.lItemlParam = it.lParam;
    cd.clrText = Resolve(s.text, COLOR_WINDOWTEXT);
    // Without a text background the list's own colour stands in, so that bg equals s.back and no
    // row background is filled.
    cd.clrTextBk = s.textBack == CLR_NONE ? s.back : Resolve(s.textBack, COLOR_WINDOW);
    DWORD itemFlags = 0;
    // The parent is asked about single items only if it requested that in the CDDS_PREPAINT stage.
    // Otherwise itemFlags stays 0, which also rules out the sub-item and post-paint stages.
    if (drawFlags & CDRF_NOTIFYITEMDRAW) {
        cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
        itemFlags = static_cast<DWORD>(Comctl::Notify(h, NM_CUSTOMDRAW, &cd.nmcd.hdr));
        if (itemFlags & CDRF_SKIPDEFAULT)
            return;
    }
    bool fullRow = s.exStyle & LVS_EX_FULLROWSELECT;
    // Read after the notification, since the parent may have put its own colours into the
    // structure.
    COLORREF fg = cd.clrText, bg = cd.clrTextBk;
    COLORREF selFg = GetSysColor(s.focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    // A selection that is shown without the focus gets the grey of button faces with normal text
    // instead of the highlight colours.
    COLORREF selBg = GetSysColor(s.focused ? COLOR_HIGHLIGHT : COLOR_3DFACE);
    if (!enabled)
        fg = GetSysColor(COLOR_GRAYTEXT);
    // Paint has already filled the window with the list's colour, so only a row with a different
    // one needs filling.
    if (bg != s.back && s.textBack != CLR_NONE) {
        HBRUSH b = CreateSolidBrush(bg);
        FillRect(hdc, &p.bounds, b);
        DeleteObject(b);
    }
    HIMAGELIST states = StateImages(s);
    // The index is one-based while image lists count from 0. State 0x2000 gives 2 and draws image
    // 1, the checked box; 0 means that nothing is drawn.
    UINT stateImage = (it.state & LVIS_STATEIMAGEMASK) >> 12;
    if (states && stateImage)
        ImageList_Draw(states, static_cast<int>(stateImage) - 1, hdc, p.state.left,
                       p.state.top + (s.rowHeight - ImageHeight(states)) / 2, ILD_TRANSPARENT);
    // The overlay bits of the item state sit in the same place as in the drawing flags, so they
    // are passed on without a shift.
    if (s.small && it.image >= 0)
        ImageList_Draw(s.small, it.image, hdc, p.icon.left,
                       p.icon.top + (s.rowHeight - ImageHeight(s.small)) / 2,
                       ILD_TRANSPARENT | (it.state & LVIS_OVERLAYMASK) | (selected ? ILD_BLEND50 : 0));
    // The backgrounds are filled separately, so the text must not paint its own box over them.
    SetBkMode(hdc, TRANSPARENT);
    // The loop runs once even without columns. The tests for an empty vector inside it then keep
    // it from indexing columns that don't exist.
    int count = std::max<int>(1, static_cast<int>(s.columns.size()));
    RECT focus{};
    for (int c = 0; c < count; ++c) {
        int sub = s.columns.empty() ? 0 : s.columns[static_cast<size_t>(c)].subItem;
        int fmt = s.columns.empty() ? LVCFMT_LEFT : s.columns[static_cast<size_t>(c)].fmt;
        std::wstring text = TextOf(h, s, i, sub);
        // In column 0 only the label part is used, so neither text nor highlight covers the state
        // image and the icon.
        RECT cell = c == 0 ? p.label
                           : RECT{ColumnLeft(s, c), p.bounds.top,
                                  ColumnLeft(s, c) + s.columns[static_cast<size_t>(c)].cx, p.bounds.bottom};
        COLORREF cellFg = fg, cellBg = bg;
        if (drawFlags & CDRF_NOTIFYITEMDRAW && itemFlags & CDRF_NOTIFYSUBITEMDRAW) {
            cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
            cd.iSubItem = sub;
            // The colours are set back to the row's before each cell; otherwise a change that the
            // parent made for one cell would carry over to the next.
            cd.clrText = fg;
            cd.clrTextBk = bg;
            // A skipped cell gets no background, highlight or text here; drawing it is up to the
            // parent.
            if (Comctl::Notify(h, NM_CUSTOMDRAW, &cd.nmcd.hdr) & CDRF_SKIPDEFAULT)
                continue;
            cellFg = cd.clrText;
            cellBg = cd.clrTextBk;
            if (cellBg != bg) {
                HBRUSH b = CreateSolidBrush(cellBg);
                FillRect(hdc, &cell, b);
                DeleteObject(b);
            }
        }
        if (selected && (c == 0 || fullRow)) {
            RECT hl = cell;
            // Without full-row selection the highlight covers only the label's text. The 4 pixels
            // are the margin of 2 on both sides, and the result is cut at the end of the cell.
            if (c == 0 && !fullRow) {
                HGDIOBJ old = SelectObject(hdc, Comctl::FontOr(s.font));
                hl.right = std::min(cell.right, cell.left + Comctl::TextWidth(hdc, text) + 4);
                SelectObject(hdc, old);
            }
            HBRUSH b = CreateSolidBrush(selBg);
            FillRect(hdc, &hl, b);
            DeleteObject(b);
            // The highlight's text colour overrides one set by custom drawing, but a disabled list
            // keeps its grey text.
            cellFg = enabled ? selFg : fg;
            // The focus rectangle starts as the label's highlight and, with full-row selection,
            // grows to the right with each further cell.
            focus = c == 0 ? hl : RECT{focus.left, hl.top, hl.right, hl.bottom};
        } else if (c == 0) {
            // An unselected item can still have the focus, for example after Ctrl with an arrow
            // key, so the rectangle around its label is measured here as well.
            HGDIOBJ old = SelectObject(hdc, Comctl::FontOr(s.font));
            focus = cell;
            focus.right = std::min(cell.right, cell.left + Comctl::TextWidth(hdc, text) + 4);
            SelectObject(hdc, old);
        }
        if (c > 0 && fullRow)
            focus.right = cell.right;
        SetTextColor(hdc, cellFg);
        // Column 0 is drawn left-aligned whatever its format says. The margins of 2 and 6
        // correspond to the 4 and 12 pixels that AutoWidth adds.
        DrawCell(hdc, text, cell, c == 0 ? LVCFMT_LEFT : fmt, c == 0 ? 2 : 6);
    }
    if (s.exStyle & LVS_EX_GRIDLINES) {
        HBRUSH g = GetSysColorBrush(COLOR_3DFACE);
        RECT line{p.bounds.left, p.bounds.bottom - 1, p.bounds.right, p.bounds.bottom};
        FillRect(hdc, &line, g);
    }
    // Drawn after all cells, when the rectangle has its full width and no later fill can cover it.
    if (s.focused && (it.state & LVIS_FOCUSED))
        DrawFocusRect(hdc, &focus);
    if (itemFlags & CDRF_NOTIFYPOSTPAINT) {
        cd.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
        Comctl::Notify(h, NM_CUSTOMDRAW, &cd.nmcd.hdr);
    }
}

// Fills the background, asks the parent about custom drawing, then draws the visible rows and the
// grid. The header is a child window and paints itself.
void Paint(HWND h, HDC hdc) {
    State* s = Of(h);
    if (!s)
        return;
    RECT c;
    GetClientRect(h, &c);
    // With CLR_NONE the list leaves its background unfilled.
    if (s->back != CLR_NONE) {
        HBRUSH b = CreateSolidBrush(Resolve(s->back, COLOR_WINDOW));
        FillRect(hdc, &c, b);
        DeleteObject(b);
    }
    HGDIOBJ oldFont = SelectObject(hdc, Comctl::FontOr(s->font));
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.dwDrawStage = CDDS_PREPAINT;
    cd.nmcd.hdc = hdc;
    cd.nmcd.rc = c;
    // An owner-drawn list sends no custom draw notifications, and the flags of 0 turn off every
    // later stage too.
    DWORD flags = (Comctl::Style(h) & LVS_OWNERDRAWFIXED)
                      ? 0
                      : static_cast<DWORD>(Comctl::Notify(h, NM_CUSTOMDRAW, &cd.nmcd.hdr));
    if (!(flags & CDRF_SKIPDEFAULT)) {
        // One row more than fits completely, for the one cut off at the bottom edge.
        int page = PerPage(h, *s) + 1;
        for (int i = s->top; i < static_cast<int>(s->items.size()) && i < s->top + page; ++i) {
            // A parent drawing the previous row may have left another font selected in the device
            // context.
            SelectObject(hdc, Comctl::FontOr(s->font));
            PaintRow(h, hdc, *s, i, flags);
        }
        if (s->exStyle & LVS_EX_GRIDLINES) {
            int head = HeaderHeight(h, *s);
            for (size_t k = 0; k < s->columns.size(); ++k) {
                // The line takes the last pixel of each column. From ColumnLeft of the next
                // position the right edge is known, also for the last column.
                int x = ColumnLeft(*s, static_cast<int>(k) + 1) - 1;
                RECT line{x, head, x + 1, c.bottom};
                FillRect(hdc, &line, GetSysColorBrush(COLOR_3DFACE));
            }
            // Carries the lines on below the last item. With a header of 20, 3 items from top 0
            // and rows of 17, the first is at y 70 and the next at 87. If the items reach past the
            // bottom, the loop doesn't run.
            for (int y = head + (static_cast<int>(s->items.size()) - s->top) * s->rowHeight - 1; y < c.bottom;
                 y += s->rowHeight) {
                RECT line{0, y, std::min<int>(c.right, TotalWidth(*s) - s->scrollX), y + 1};
                // In an empty list the first line would fall on the header's last pixel row, so it
                // is left out.
                if (y >= head)
                    FillRect(hdc, &line, GetSysColorBrush(COLOR_3DFACE));
            }
        }
    }
    if (flags & CDRF_NOTIFYPOSTPAINT) {
        cd.nmcd.dwDrawStage = CDDS_POSTPAINT;
        Comctl::Notify(h, NM_CUSTOMDRAW, &cd.nmcd.hdr);
    }
    // The original font goes back into the device context, since the one selected here belongs to
    // the list or the system.
    SelectObject(hdc, oldFont);
}

// Fills in hi and returns the row, or -1. With sub set, hi also gets the column position, and a
// point in a row but on none of its parts still returns that row with LVHT_NOWHERE. Callers that
// need a real hit must therefore test LVHT_ONITEM.
int HitTest(HWND h, State& s, LVHITTESTINFO& hi, bool sub) {
    hi.flags = 0;
    hi.iItem = -1;
    hi.iSubItem = 0;
    RECT c;
    GetClientRect(h, &c);
    int head = HeaderHeight(h, s);
    if (hi.pt.y < head) {
        hi.flags = LVHT_ABOVE;
        return -1;
    }
    // The flags are combined, so a point past the bottom right corner reports both directions.
    if (hi.pt.y >= c.bottom)
        hi.flags |= LVHT_BELOW;
    if (hi.pt.x < 0)
        hi.flags |= LVHT_TOLEFT;
    if (hi.pt.x >= c.right)
        hi.flags |= LVHT_TORIGHT;
    if (hi.flags)
        return -1;
    // Whole rows are counted from below the header. With a header of 20, rows of 17 and top 5, y
    // 60 gives 40 / 17 = 2 and so item 7.
    int i = s.top + (hi.pt.y - head) / std::max(1, s.rowHeight);
    if (!Valid(s, i)) {
        hi.flags = LVHT_NOWHERE;
        return -1;
    }
    Parts p = PartsOf(h, s, i);
    // Each column includes its left edge and excludes its right one, so neighbours never both
    // match and a column of width 0 can't be hit.
    if (sub)
        for (size_t k = 0; k < s.columns.size(); ++k)
            if (hi.pt.x >= ColumnLeft(s, static_cast<int>(k)) &&
                hi.pt.x < ColumnLeft(s, static_cast<int>(k) + 1))
                hi.iSubItem = static_cast<int>(k);
    // Tested before the label, because with full-row selection the last test accepts any point
    // across the row, including those on the images.
    if (PtInRect(&p.state, hi.pt))
        hi.flags = LVHT_ONITEMSTATEICON;
    else if (PtInRect(&p.icon, hi.pt))
        hi.flags = LVHT_ONITEMICON;
    else if (PtInRect(&p.label, hi.pt) ||
             ((s.exStyle & LVS_EX_FULLROWSELECT) && hi.pt.x < p.bounds.right && hi.pt.x >= p.bounds.left))
        hi.flags = LVHT_ONITEMLABEL;
    else {
        hi.flags = LVHT_NOWHERE;
        if (!sub)
            return -1;
    }
    hi.iItem = i;
    return i;
}

// GetKeyState returns a negative value for a key that is down, as of the message being handled
// now.
UINT KeyFlags() {
    return (GetKeyState(VK_MENU) < 0 ? LVKF_ALT : 0) | (GetKeyState(VK_CONTROL) < 0 ? LVKF_CONTROL : 0) |
           (GetKeyState(VK_SHIFT) < 0 ? LVKF_SHIFT : 0);
}

// item may be -1 for a click on empty space; lParam then stays 0.
LRESULT NotifyActivate(HWND h, State& s, UINT code, int item, int sub, POINT pt) {
    NMITEMACTIVATE nm{};
    nm.iItem = item;
    nm.iSubItem = sub;
    nm.ptAction = pt;
    nm.uKeyFlags = KeyFlags();
    if (Valid(s, item))
        nm.lParam = s.items[static_cast<size_t>(item)].lParam;
    return Comctl::Notify(h, code, &nm.hdr);
}

// Index 2 is checked and 1 unchecked. Anything but 2, also no state image at all, becomes checked.
// It goes through SetState, so the parent can refuse.
void ToggleCheck(HWND h, State& s, int i) {
    if (!Valid(s, i))
        return;
    UINT image = (s.items[static_cast<size_t>(i)].state & LVIS_STATEIMAGEMASK) >> 12;
    SetState(h, s, i, INDEXTOSTATEIMAGEMASK(image == 2 ? 1 : 2), LVIS_STATEIMAGEMASK);
}

// A click or a key moves the focus to i and selects as Ctrl and Shift say.
void Pick(HWND h, State& s, int i, bool ctrl, bool shift, bool toggle) {
    // i must be a valid index. toggle tells whether Ctrl flips the selection, as for a click or
    // the space bar, or only moves the focus, as for the arrow keys. LVS_SINGLESEL turns Ctrl and
    // Shift off.
    bool single = Comctl::Style(h) & LVS_SINGLESEL;
    // The anchor stays where it is, so repeated Shift picks measure from the same item. With mark
    // 3, picking 6 selects 3 to 6, and then picking 1 selects 1 to 3. With Ctrl held, items
    // outside the range keep their selection.
    if (shift && !single && Valid(s, s.mark)) {
        int a = std::min(s.mark, i), b = std::max(s.mark, i);
        for (int k = 0; k < static_cast<int>(s.items.size()); ++k)
            if ((k < a || k > b) && !ctrl)
                SetState(h, s, k, 0, LVIS_SELECTED);
        for (int k = a; k <= b; ++k)
            SetState(h, s, k, LVIS_SELECTED, LVIS_SELECTED);
        SetState(h, s, i, LVIS_FOCUSED, LVIS_FOCUSED);
    } else if (ctrl && !single) {
        // The exclusive or flips the selection bit. Without toggle the bit is also missing from
        // the mask below, so the selection stays as it is and only the focus moves.
        UINT sel = toggle ? (s.items[static_cast<size_t>(i)].state & LVIS_SELECTED) ^ LVIS_SELECTED : 0;
        SetState(h, s, i, sel | LVIS_FOCUSED, (toggle ? LVIS_SELECTED : 0) | LVIS_FOCUSED);
        s.mark = i;
    } else {
        // Item i is left out, so an item that is already selected does not send a deselect and a
        // select notification for a plain click on it.
        for (int k = 0; k < static_cast<int>(s.items.size()); ++k)
            if (k != i)
                SetState(h, s, k, 0, LVIS_SELECTED);
        SetState(h, s, i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        s.mark = i;
    }
    EnsureVisible(h, s, i);
}

// SetState keeps the focus to one item, so the first match is enough. -1 means that no item has
// it.
int Focused(const State& s) {
    for (size_t k = 0; k < s.items.size(); ++k)
        if (s.items[k].state & LVIS_FOCUSED)
            return static_cast<int>(k);
    return -1;
}

// The target is limited before the comparison, so scrolling further at either end causes no
// repaint. Callers may overshoot on purpose, as SB_BOTTOM does.
void Scroll(HWND h, State& s, int rows) {
    int count = static_cast<int>(s.items.size());
    int top = std::max(0, std::min(s.top + rows, count - PerPage(h, s)));
    if (top != s.top) {
        s.top = top;
        UpdateScroll(h, s);
        InvalidateRect(h, nullptr, TRUE);
    }
}

// UpdateScroll limits the sum, so the header can be moved only after that call or it would be out
// of step with the rows.
void ScrollX(HWND h, State& s, int dx) {
    s.scrollX += dx;
    UpdateScroll(h, s);
    LayoutHeader(h, s);
    InvalidateRect(h, nullptr, TRUE);
}

// Expects a valid column. The widest text gets 12 pixels of margin, or in column 0 the margin of 4
// plus the space before the label of item 0. A widest text of 80 gives 92, or 116 behind two
// images of 16.
int AutoWidth(HWND h, State& s, int col, bool useHeader) {
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, Comctl::FontOr(s.font));
    int sub = s.columns[static_cast<size_t>(col)].subItem;
    int w = 0;
    for (int i = 0; i < static_cast<int>(s.items.size()); ++i)
        w = std::max(w, Comctl::TextWidth(dc, TextOf(h, s, i, sub)));
    w += col == 0 ? 4 + (PartsOf(h, s, 0).label.left - ColumnLeft(s, 0)) : 12;
    if (useHeader)
        w = std::max(w, Comctl::TextWidth(dc, s.columns[static_cast<size_t>(col)].text) + 12);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    return w;
}

bool SetColumnWidth(HWND h, State& s, int col, int cx) {
    if (col < 0 || static_cast<size_t>(col) >= s.columns.size())
        return false;
    if (cx == LVSCW_AUTOSIZE)
        cx = AutoWidth(h, s, col, false);
    else if (cx == LVSCW_AUTOSIZE_USEHEADER) {
        cx = AutoWidth(h, s, col, true);
        // The last column also fills the rest of the window. Adding scrollX takes the scrolling
        // out of the left edge: with a client width of 400 and 250 used by the columns before it,
        // the column gets at least 150.
        if (static_cast<size_t>(col) + 1 == s.columns.size()) {
            RECT c;
            GetClientRect(h, &c);
            cx = std::max(cx, c.right - (ColumnLeft(s, col) + s.scrollX));
        }
    }
    // The column's own cx is not touched here. It changes when OnHeader gets the header's
    // notification, so a width that the parent refuses leaves both sides as they were.
    HDITEMW hi{};
    hi.mask = HDI_WIDTH;
    hi.cxy = cx;
    // The header asks the parent and tells this window back through HDN_ITEMCHANGED.
    return SendMessageW(s.header, HDM_SETITEMW, static_cast<WPARAM>(col), reinterpret_cast<LPARAM>(&hi)) != 0;
}

// Only the fields named in the mask are passed on. The text pointer is borrowed, so the result
// must be used while the caller's string still exists.
void ColumnToHeader(const LVCOLUMNW& in, HDITEMW& out) {
    out.mask = 0;
    if (in.mask & LVCF_WIDTH) {
        out.mask |= HDI_WIDTH;
        out.cxy = in.cx;
    }
    if (in.mask & LVCF_FMT) {
        out.mask |= HDI_FORMAT;
        // The alignment values are the same for list columns and header items, so they are copied
        // as they are.
        out.fmt = HDF_STRING | (in.fmt & LVCFMT_JUSTIFYMASK);
    }
    if (in.mask & LVCF_TEXT) {
        out.mask |= HDI_TEXT;
        out.pszText = in.pszText;
    }
}

// Fields not named in the mask keep their values, so the same code serves a new column with
// defaults and a change to an existing one.
void ApplyColumn(Column& c, const LVCOLUMNW& in, int index) {
    if (in.mask & LVCF_FMT)
        c.fmt = index == 0 ? (in.fmt & ~LVCFMT_JUSTIFYMASK) : in.fmt;  // the first column stays left-aligned
    if (in.mask & LVCF_WIDTH)
        c.cx = std::max(0, in.cx);
    if (in.mask & LVCF_TEXT)
        c.text = Comctl::CopyIn(in.pszText);
    if (in.mask & LVCF_SUBITEM)
        c.subItem = in.iSubItem;
    if (in.mask & LVCF_IMAGE)
        c.image = in.iImage;
}

// The parent is told while the item still exists, so it can look it up and free what lParam refers
// to. The scroll bars and repainting are left to the caller.
void DeleteItem(HWND h, State& s, int i) {
    NMLISTVIEW nm{};
    nm.iItem = i;
    nm.lParam = s.items[static_cast<size_t>(i)].lParam;
    Comctl::Notify(h, LVN_DELETEITEM, &nm.hdr);
    // The handler may itself have removed items, so the index is checked once more.
    if (!Valid(s, i))
        return;
    s.items.erase(s.items.begin() + i);
    // The anchor follows its item: with mark 5, deleting item 3 makes it 4. Deleting the anchor
    // itself leaves none.
    if (s.mark == i)
        s.mark = -1;
    else if (s.mark > i)
        --s.mark;
}

bool DeleteAll(HWND h, State& s) {
    NMLISTVIEW nm{};
    nm.iItem = -1;
    // A non-zero answer means that the parent doesn't want an LVN_DELETEITEM for each item.
    bool quiet = Comctl::Notify(h, LVN_DELETEALLITEMS, &nm.hdr) != 0;
    // Items go from the end, so the rest need not be moved and the remaining indexes stay valid
    // for the parent's handler.
    while (!s.items.empty()) {
        if (quiet)
            s.items.pop_back();
        else
            DeleteItem(h, s, static_cast<int>(s.items.size()) - 1);
    }
    s.mark = -1;
    s.top = 0;
    return true;
}

LRESULT GetItem(HWND h, State& s, LVITEMW* it) {
    if (!it || !Valid(s, it->iItem))
        return FALSE;
    const Item& src = s.items[static_cast<size_t>(it->iItem)];
    if (it->mask & LVIF_TEXT) {
        // A caller that passes the callback marker instead of a buffer gets it back unchanged for
        // a callback item, without the parent being asked for the text.
        if (it->iSubItem == 0 && src.callbackText && it->pszText == LPSTR_TEXTCALLBACKW)
            ;
        else
            Comctl::CopyOut(TextOf(h, s, it->iItem, it->iSubItem), it->pszText, it->cchTextMax);
    }
    // Only the bits that the caller named in stateMask are reported; the others read as 0.
    if (it->mask & LVIF_STATE)
        it->state = src.state & it->stateMask;
    if (it->mask & LVIF_IMAGE)
        it->iImage = src.image;
    if (it->mask & LVIF_PARAM)
        it->lParam = src.lParam;
    if (it->mask & LVIF_INDENT)
        it->iIndent = src.indent;
    return TRUE;
}

LRESULT SetItem(HWND h, State& s, const LVITEMW* it) {
    if (!it || !Valid(s, it->iItem))
        return FALSE;
    Item& dst = s.items[static_cast<size_t>(it->iItem)];
    if (it->mask & LVIF_TEXT) {
        // Sub-items can be set in any order. Setting sub-item 3 on an item with one text makes
        // room for four, and those in between are empty.
        if (dst.texts.size() <= static_cast<size_t>(std::max(0, it->iSubItem)))
            dst.texts.resize(static_cast<size_t>(std::max(0, it->iSubItem)) + 1);
        dst.texts[static_cast<size_t>(std::max(0, it->iSubItem))] = Comctl::CopyIn(it->pszText);
        if (it->iSubItem == 0)
            dst.callbackText = it->pszText == LPSTR_TEXTCALLBACKW;
    }
    // Image, lParam and indent belong to the item as a whole, so they are ignored when a sub-item
    // is being set.
    if (it->iSubItem == 0) {
        if (it->mask & LVIF_IMAGE)
            dst.image = it->iImage;
        if (it->mask & LVIF_PARAM)
            dst.lParam = it->lParam;
        if (it->mask & LVIF_INDENT)
            dst.indent = it->iIndent;
    }
    InvalidateRow(h, s, it->iItem);
    // Done last, because it notifies the parent, whose handler may change the list. If the parent
    // refuses the state, the call returns false although the other fields are already set.
    if (it->mask & LVIF_STATE)
        return SetState(h, s, it->iItem, it->state, it->stateMask);
    return TRUE;
}

// Returns the index where the item really ended up, which can differ from the one asked for, or -1
// for a missing structure, a sub-item or a negative index.
int InsertItem(HWND h, State& s, const LVITEMW* in) {
    if (!in || in->iSubItem != 0 || in->iItem < 0)
        return -1;
    Item it;
    // The sorted insertion below reads texts[0] of every item, so there must be one even if no
    // text was given.
    it.texts.resize(1);
    if (in->mask & LVIF_TEXT) {
        it.texts[0] = Comctl::CopyIn(in->pszText);
        it.callbackText = in->pszText == LPSTR_TEXTCALLBACKW;
    }
    if (in->mask & LVIF_IMAGE)
        it.image = in->iImage;
    if (in->mask & LVIF_PARAM)
        it.lParam = in->lParam;
    if (in->mask & LVIF_INDENT)
        it.indent = in->iIndent;
    // Focus and selection are held back and set after the insertion, so that the parent is
    // notified and the rule of a single focused item is kept.
    if (in->mask & LVIF_STATE)
        it.state = in->state & in->stateMask & ~static_cast<UINT>(LVIS_FOCUSED | LVIS_SELECTED);
    if ((s.exStyle & LVS_EX_CHECKBOXES) && !(it.state & LVIS_STATEIMAGEMASK))
        it.state |= INDEXTOSTATEIMAGEMASK(1);
    // An index past the end appends, so callers can pass a very large number to add at the bottom.
    size_t at = std::min(static_cast<size_t>(in->iItem), s.items.size());
    DWORD style = Comctl::Style(h);
    // The sort styles override the requested index. In ascending order, "c" goes between "b" and
    // "d" at index 1, and an equal text goes after those already there. Stored texts are compared;
    // the parent isn't asked for any.
    if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
        at = 0;
        bool down = style & LVS_SORTDESCENDING;
        while (at < s.items.size()) {
            int c = lstrcmpiW(it.texts[0].c_str(), s.items[at].texts[0].c_str());
            if (down ? c > 0 : c < 0)
                break;
            ++at;
        }
    }
    s.items.insert(s.items.begin() + static_cast<std::ptrdiff_t>(at), it);
    // An anchor at or below the new row moves down with its item.
    if (s.mark >= static_cast<int>(at))
        ++s.mark;
    UpdateScroll(h, s);
    InvalidateRect(h, nullptr, TRUE);
    NMLISTVIEW nm{};
    nm.iItem = static_cast<int>(at);
    nm.lParam = it.lParam;
    Comctl::Notify(h, LVN_INSERTITEM, &nm.hdr);
    // Comes after LVN_INSERTITEM, so the parent knows the item before it hears of its state.
    if ((in->mask & LVIF_STATE) && (in->stateMask & in->state & (LVIS_FOCUSED | LVIS_SELECTED)))
        SetState(h, s, static_cast<int>(at), in->state, in->stateMask & (LVIS_FOCUSED | LVIS_SELECTED));
    return static_cast<int>(at);
}

// The search begins after start, so -1 begins at item 0. With LVFI_WRAP every item is looked at
// once and start comes last: for 5 items and start 3 the order is 4, 0, 1, 2, 3.
int FindItem(HWND h, State& s, int start, const LVFINDINFOW* f) {
    if (!f)
        return -1;
    int n = static_cast<int>(s.items.size());
    for (int step = 0; step < n; ++step) {
        int i = start + 1 + step;
        if (i >= n) {
            if (!(f->flags & LVFI_WRAP))
                return -1;
            i -= n;
        }
        // A search by lParam takes precedence over one by text if both are asked for.
        if (f->flags & LVFI_PARAM) {
            if (s.items[static_cast<size_t>(i)].lParam == f->lParam)
                return i;
        } else if ((f->flags & (LVFI_STRING | LVFI_PARTIAL)) && f->psz) {
            std::wstring text = TextOf(h, s, i, 0);
            std::wstring want = f->psz;
            // For a partial match the item's text is cut to the length of the wanted one, and the
            // comparison that follows ignores case.
            if (f->flags & LVFI_PARTIAL)
                text = text.substr(0, want.size());
            if (lstrcmpiW(text.c_str(), want.c_str()) == 0)
                return i;
        }
    }
    return -1;
}

int NextItem(State& s, int start, UINT flags) {
    int n = static_cast<int>(s.items.size());
    UINT want = flags & (LVNI_FOCUSED | LVNI_SELECTED | LVNI_CUT | LVNI_DROPHILITED);
    // All the wanted bits must be set. With none wanted, every item matches, and the next or
    // previous index is returned. The LVNI_ state flags have the same values as the LVIS_ bits.
    auto match = [&](int i) { return (s.items[static_cast<size_t>(i)].state & want) == want; };
    if (flags & LVNI_ABOVE) {
        for (int i = start - 1; i >= 0; --i)
            if (match(i))
                return i;
        return -1;
    }
    for (int i = start + 1; i < n; ++i)
        if (i >= 0 && match(i))
            return i;
    return -1;
}

// Sorts a list of indexes and then rebuilds the items in that order. Focus and selection move
// along, as they are part of each item. The comparison gets either two lParam values or two
// indexes from before the sort.
bool Sort(HWND h, State& s, PFNLVCOMPARE cmp, LPARAM param, bool byIndex) {
    if (!cmp)
        return false;
    // The items stay where they are while the comparison runs: it may look them up.
    std::vector<int> order(s.items.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = static_cast<int>(k);
    // Items that compare as equal keep their order, so sorting by one column and then by another
    // leaves the first order inside each group.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        LPARAM la = byIndex ? a : s.items[static_cast<size_t>(a)].lParam;
        LPARAM lb = byIndex ? b : s.items[static_cast<size_t>(b)].lParam;
        return cmp(la, lb, param) < 0;
    });
    std::vector<Item> sorted;
    sorted.reserve(order.size());
    int mark = -1;
    // The anchor is given the new position of the item it stood on, or stays -1.
    for (int k : order) {
        if (k == s.mark)
            mark = static_cast<int>(sorted.size());
        sorted.push_back(s.items[static_cast<size_t>(k)]);
    }
    s.items = std::move(sorted);
    s.mark = mark;
    InvalidateRect(h, nullptr, TRUE);
    return true;
}

// The header's parent is the list, so its notifications would end here. They are passed on to the
// list's parent, and the answer goes back to the header where it can refuse a change.
LRESULT OnHeader(HWND h, State& s, NMHEADERW* nm) {
    switch (nm->hdr.code) {
        case HDN_ITEMCHANGINGW:
        case HDN_BEGINTRACKW:
        case HDN_TRACKW:
            return SendMessageW(GetParent(h), WM_NOTIFY, nm->hdr.idFrom, reinterpret_cast<LPARAM>(nm));
        case HDN_ITEMCHANGEDW: {
            if (nm->iItem >= 0 && static_cast<size_t>(nm->iItem) < s.columns.size() && nm->pitem &&
                (nm->pitem->mask & HDI_WIDTH)) {
                // This is where a new width reaches the column, whether it was dragged or set by
                // SetColumnWidth. Narrower columns can reduce scrollX, so the header is placed
                // after UpdateScroll.
                s.columns[static_cast<size_t>(nm->iItem)].cx = nm->pitem->cxy;
                UpdateScroll(h, s);
                LayoutHeader(h, s);
                InvalidateRect(h, nullptr, TRUE);
            }
            return SendMessageW(GetParent(h), WM_NOTIFY, nm->hdr.idFrom, reinterpret_cast<LPARAM>(nm));
        }
        case HDN_ENDTRACKW:
        case HDN_ITEMDBLCLICKW:
            return SendMessageW(GetParent(h), WM_NOTIFY, nm->hdr.idFrom, reinterpret_cast<LPARAM>(nm));
        case HDN_ITEMCLICKW: {
            SendMessageW(GetParent(h), WM_NOTIFY, nm->hdr.idFrom, reinterpret_cast<LPARAM>(nm));
            // After the raw header notification the parent also gets the list's own, with the
            // column in iSubItem and no item.
            NMLISTVIEW lv{};
            lv.iItem = -1;
            lv.iSubItem = nm->iItem;
            Comctl::Notify(h, LVN_COLUMNCLICK, &lv.hdr);
            return 0;
        }
        case HDN_DIVIDERDBLCLICKW:
            SendMessageW(GetParent(h), WM_NOTIFY, nm->hdr.idFrom, reinterpret_cast<LPARAM>(nm));
            SetColumnWidth(h, s, nm->iItem, LVSCW_AUTOSIZE);
            return 0;
    }
    return 0;
}

LRESULT Handle(HWND h, State* s, UINT msg, WPARAM wp, LPARAM lp) {
    // Only mouse messages use this point. The casts to short keep negative coordinates negative.
    POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    switch (msg) {
        case WM_CREATE: {
            DWORD style = Comctl::Style(h);
            // Created without WS_VISIBLE and with no size. The Relayout that follows positions it
            // and shows it if the style allows.
            s->header = CreateWindowExW(
                0, WC_HEADERW, L"",
                WS_CHILD | HDS_HORZ | HDS_FULLDRAG | ((style & LVS_NOSORTHEADER) ? 0 : HDS_BUTTONS), 0, 0, 0,
                0, h, nullptr, nullptr, nullptr);
            Relayout(h, *s);
            return 0;
        }
        case WM_DESTROY:
            // Done while the window still exists, so the parent gets its delete notifications and
            // can free the data behind each lParam.
            DeleteAll(h, *s);
            break;
        case WM_SIZE:
        case WM_STYLECHANGED:
            if (!s->showingBars)
                Relayout(h, *s);
            break;
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wp);
            if (s->header)
                SendMessageW(s->header, WM_SETFONT, wp, lp);
            Relayout(h, *s);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(s->font);
        case WM_ENABLE:
            if (s->header)
                EnableWindow(s->header, static_cast<BOOL>(wp));
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_GETDLGCODE:
            // Keeps a dialog box from using the arrow keys to move between controls and lets typed
            // characters reach the search in WM_CHAR.
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_SETFOCUS:
            s->focused = true;
            // The selection colours and the focus rectangle depend on the focus, so all rows are
            // repainted.
            InvalidateRect(h, nullptr, TRUE);
            Comctl::Notify(h, NM_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            s->focused = false;
            InvalidateRect(h, nullptr, TRUE);
            Comctl::Notify(h, NM_KILLFOCUS);
            return 0;
        case WM_NOTIFY: {
            auto* nm = reinterpret_cast<NMHDR*>(lp);
            if (nm && nm->hwndFrom == s->header)
                return OnHeader(h, *s, reinterpret_cast<NMHEADERW*>(lp));
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN: {
            if (GetFocus() != h)
                SetFocus(h);
            LVHITTESTINFO hi{pt, 0, -1, 0, 0};
            int i = HitTest(h, *s, hi, true);
            bool right = msg == WM_RBUTTONDOWN;
            // A click on the check box only toggles it; selection and focus stay as they are.
            if (i >= 0 && hi.flags == LVHT_ONITEMSTATEICON && !right && (s->exStyle & LVS_EX_CHECKBOXES)) {
                ToggleCheck(h, *s, i);
            } else if (i >= 0 && (hi.flags & LVHT_ONITEM)) {
                // A right click on a selected item moves only the focus, so a context menu can
                // apply to the whole selection.
                bool keep = right && (s->items[static_cast<size_t>(i)].state & LVIS_SELECTED);
                if (!keep)
                    Pick(h, *s, i, (wp & MK_CONTROL) != 0, (wp & MK_SHIFT) != 0, true);
                else
                    SetState(h, *s, i, LVIS_FOCUSED, LVIS_FOCUSED);
            } else if (!(wp & (MK_CONTROL | MK_SHIFT))) {
                // A click on empty space clears the selection, but not with Ctrl or Shift held, so
                // a near miss doesn't lose a selection being built up.
                SetAllState(h, *s, 0, LVIS_SELECTED);
            }
            // No drag follows a click that did not move, so the click is reported now.
            if (!DragDetect(h, pt))
                NotifyActivate(h, *s, right ? NM_RCLICK : NM_CLICK, hi.flags & LVHT_ONITEM ? i : -1,
                               hi.iSubItem, pt);
            else if (i >= 0) {
                NMLISTVIEW nm{};
                nm.iItem = i;
                nm.ptAction = pt;
                Comctl::Notify(h, right ? LVN_BEGINRDRAG : LVN_BEGINDRAG, &nm.hdr);
            }
            if ((s->exStyle & LVS_EX_ONECLICKACTIVATE) && i >= 0 && !right)
                NotifyActivate(h, *s, LVN_ITEMACTIVATE, i, hi.iSubItem, pt);
            return 0;
        }
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK: {
            LVHITTESTINFO hi{pt, 0, -1, 0, 0};
            int i = HitTest(h, *s, hi, true);
            if (msg == WM_LBUTTONDBLCLK && i >= 0 && hi.flags == LVHT_ONITEMSTATEICON &&
                (s->exStyle & LVS_EX_CHECKBOXES))
                ToggleCheck(h, *s, i);
            NotifyActivate(h, *s, msg == WM_LBUTTONDBLCLK ? NM_DBLCLK : NM_RDBLCLK,
                           hi.flags & LVHT_ONITEM ? i : -1, hi.iSubItem, pt);
            if (msg == WM_LBUTTONDBLCLK && i >= 0 && (hi.flags & LVHT_ONITEM))
                NotifyActivate(h, *s, LVN_ITEMACTIVATE, i, hi.iSubItem, pt);
            return 0;
        }
        case WM_KEYDOWN: {
            NMLVKEYDOWN kd{};
            kd.wVKey = static_cast<WORD>(wp);
            kd.flags = static_cast<UINT>(HIWORD(lp));
            Comctl::Notify(h, LVN_KEYDOWN, &kd.hdr);
            // Read after the notification, because the parent's handler may have added or deleted
            // items.
            int n = static_cast<int>(s->items.size());
            if (!n)
                return 0;
            // Without a focused item this is -1. Down then goes to item 0, Up is limited to 0 as
            // well, and the space bar does nothing.
            int cur = Focused(*s);
            int page = std::max(1, PerPage(h, *s));
            int next = cur;
            switch (wp) {
                case VK_UP:
                    next = std::max(0, cur - 1);
                    break;
                case VK_DOWN:
                    next = std::min(n - 1, cur + 1);
                    break;
                case VK_HOME:
                    next = 0;
                    break;
                case VK_END:
                    next = n - 1;
                    break;
                case VK_PRIOR:
                    // Goes to the first visible row, and from there back by a page less one row.
                    // With 10 rows per page and top 20, item 25 leads to 20 and then to 11, so one
                    // row stays in view.
                    next = std::max(0, (cur == s->top ? cur - page + 1 : s->top));
                    break;
                case VK_NEXT:
                    // The same towards the end: with 10 rows per page and top 20, item 25 leads to
                    // 29 and then to 38.
                    next = std::min(n - 1, cur == s->top + page - 1 ? cur + page - 1 : s->top + page - 1);
                    break;
                case VK_SPACE:
                    if ((s->exStyle & LVS_EX_CHECKBOXES) && cur >= 0)
                        ToggleCheck(h, *s, cur);
                    else if (cur >= 0)
                        Pick(h, *s, cur, GetKeyState(VK_CONTROL) < 0, false, true);
                    return 0;
                case VK_RETURN:
                    Comctl::Notify(h, NM_RETURN);
                    if (cur >= 0)
                        NotifyActivate(h, *s, LVN_ITEMACTIVATE, cur, 0, POINT{});
                    return 0;
                default:
                    return 0;
            }
            if (next < 0)
                next = 0;
            // toggle is false, so Ctrl with an arrow key moves the focus and leaves the selection
            // alone.
            Pick(h, *s, next, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0, false);
            return 0;
        }
        case WM_CHAR:
            // Typing jumps to the next item that starts with the character.
            if (wp > L' ' && !s->items.empty()) {
                wchar_t c[2] = {static_cast<wchar_t>(wp), 0};
                LVFINDINFOW f{LVFI_PARTIAL | LVFI_WRAP | LVFI_STRING, c, 0, {}, 0};
                // The search starts after the focused item, so typing the same character again
                // steps through all items that begin with it and then wraps round.
                int i = FindItem(h, *s, Focused(*s), &f);
                if (i >= 0)
                    Pick(h, *s, i, false, false, false);
            }
            return 0;
        case WM_MOUSEWHEEL: {
            int delta = static_cast<short>(HIWORD(wp));
            // One wheel notch is three rows, and turning it forward scrolls up: a delta of 120
            // gives -3.
            Scroll(h, *s, -delta / WHEEL_DELTA * 3);
            return 0;
        }
        case WM_VSCROLL: {
            int page = std::max(1, PerPage(h, *s));
            switch (LOWORD(wp)) {
                case SB_LINEUP:
                    Scroll(h, *s, -1);
                    break;
                case SB_LINEDOWN:
                    Scroll(h, *s, 1);
                    break;
                case SB_PAGEUP:
                    Scroll(h, *s, -page);
                    break;
                case SB_PAGEDOWN:
                    Scroll(h, *s, page);
                    break;
                case SB_TOP:
                    Scroll(h, *s, -s->top);
                    break;
                case SB_BOTTOM:
                    Scroll(h, *s, static_cast<int>(s->items.size()));
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    // The thumb reports an absolute position while Scroll takes a distance, so the
                    // current one is subtracted.
                    Scroll(h, *s, static_cast<int>(HIWORD(wp)) - s->top);
                    break;
            }
            return 0;
        }
        case WM_HSCROLL: {
            RECT c;
            GetClientRect(h, &c);
            switch (LOWORD(wp)) {
                case SB_LINELEFT:
                    ScrollX(h, *s, -8);
                    break;
                case SB_LINERIGHT:
                    ScrollX(h, *s, 8);
                    break;
                case SB_PAGELEFT:
                    ScrollX(h, *s, -c.right);
                    break;
                case SB_PAGERIGHT:
                    ScrollX(h, *s, c.right);
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    ScrollX(h, *s, static_cast<int>(HIWORD(wp)) - s->scrollX);
                    break;
            }
            return 0;
        }

        case LVM_GETBKCOLOR:
            return static_cast<LRESULT>(s->back);
        case LVM_SETBKCOLOR:
            s->back = static_cast<COLORREF>(lp);
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case LVM_GETTEXTCOLOR:
            return static_cast<LRESULT>(s->text);
        case LVM_SETTEXTCOLOR:
            s->text = static_cast<COLORREF>(lp);
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case LVM_GETTEXTBKCOLOR:
            return static_cast<LRESULT>(s->textBack);
        case LVM_SETTEXTBKCOLOR:
            s->textBack = static_cast<COLORREF>(lp);
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case LVM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(wp == LVSIL_NORMAL  ? s->normal
                                             : wp == LVSIL_SMALL ? s->small
                                             : wp == LVSIL_STATE ? StateImages(*s)
                                                                 : nullptr);
        case LVM_SETIMAGELIST: {
            HIMAGELIST* slot = wp == LVSIL_NORMAL  ? &s->normal
                               : wp == LVSIL_SMALL ? &s->small
                               : wp == LVSIL_STATE ? &s->stateList
                                                   : nullptr;
            if (!slot)
                return 0;
            // The previous list goes back to the caller and is not destroyed here.
            HIMAGELIST old = wp == LVSIL_STATE ? StateImages(*s) : *slot;
            *slot = reinterpret_cast<HIMAGELIST>(lp);
            // Another image size can change the row height, and with it the number of rows that
            // fit.
            Relayout(h, *s);
            return reinterpret_cast<LRESULT>(old);
        }
        case LVM_GETITEMCOUNT:
            return static_cast<LRESULT>(s->items.size());
        case LVM_SETITEMCOUNT:
            // Only reserves memory for the items to come; the number of items does not change.
            s->items.reserve(wp);
            return TRUE;
        case LVM_GETITEMW:
            return GetItem(h, *s, reinterpret_cast<LVITEMW*>(lp));
        case LVM_SETITEMW:
            return SetItem(h, *s, reinterpret_cast<const LVITEMW*>(lp));
        case LVM_INSERTITEMW:
            return InsertItem(h, *s, reinterpret_cast<const LVITEMW*>(lp));
        case LVM_DELETEITEM:
            if (!Valid(*s, static_cast<INT_PTR>(wp)))
                return FALSE;
            DeleteItem(h, *s, static_cast<int>(wp));
            UpdateScroll(h, *s);
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case LVM_DELETEALLITEMS:
            DeleteAll(h, *s);
            UpdateScroll(h, *s);
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case LVM_GETITEMTEXTW: {
            auto* it = reinterpret_cast<LVITEMW*>(lp);
            if (!it || !Valid(*s, static_cast<INT_PTR>(wp)))
                return 0;
            std::wstring t = TextOf(h, *s, static_cast<int>(wp), it->iSubItem);
            Comctl::CopyOut(t, it->pszText, it->cchTextMax);
            // The length is limited to what fits before the terminating null: a text of 10
            // characters in a buffer of 8 returns 7.
            return static_cast<LRESULT>(
                std::min<size_t>(t.size(), static_cast<size_t>(std::max(0, it->cchTextMax - 1))));
        }
        case LVM_SETITEMTEXTW: {
            auto* it = reinterpret_cast<LVITEMW*>(lp);
            if (!it)
                return FALSE;
            // The caller's structure is copied, because the item index comes from wParam and only
            // the text may be set, whatever its mask says.
            LVITEMW set = *it;
            set.mask = LVIF_TEXT;
            set.iItem = static_cast<int>(wp);
            return SetItem(h, *s, &set);
        }
        case LVM_GETITEMSTATE:
            return Valid(*s, static_cast<INT_PTR>(wp)) ? s->items[wp].state & static_cast<UINT>(lp) : 0;
        case LVM_SETITEMSTATE: {
            auto* it = reinterpret_cast<const LVITEMW*>(lp);
            if (!it)
                return FALSE;
            // The index -1 applies the change to all items. The answer is TRUE even if the parent
            // refuses some of them.
            if (static_cast<INT_PTR>(wp) == -1) {
                SetAllState(h, *s, it->state, it->stateMask);
                return TRUE;
            }
            return SetState(h, *s, static_cast<int>(wp), it->state, it->stateMask);
        }
        case LVM_GETSELECTEDCOUNT:
            return std::count_if(s->items.begin(), s->items.end(),
                                 [](const Item& it) { return (it.state & LVIS_SELECTED) != 0; });
        case LVM_GETNEXTITEM:
            // The start index may be -1 to search from the beginning, so it is converted as a
            // signed number.
            return NextItem(*s, static_cast<int>(static_cast<INT_PTR>(wp)), LOWORD(lp));
        case LVM_FINDITEMW:
            return FindItem(h, *s, static_cast<int>(static_cast<INT_PTR>(wp)),
                            reinterpret_cast<const LVFINDINFOW*>(lp));
        case LVM_GETITEMRECT:
        case LVM_GETSUBITEMRECT: {
            auto* r = reinterpret_cast<RECT*>(lp);
            if (!r || !Valid(*s, static_cast<INT_PTR>(wp)))
                return FALSE;
            int i = static_cast<int>(wp);
            // The rectangle also carries the request: left names the wanted part and top the
            // sub-item. Both must be read before it is overwritten.
            int sub = msg == LVM_GETSUBITEMRECT ? r->top : 0;
            Parts p = PartsOf(h, *s, i);
            // For further columns the whole cell is returned, whatever part was asked for. Here
            // the sub-item number is used as the column position.
            if (sub > 0) {
                if (static_cast<size_t>(sub) >= s->columns.size())
                    return FALSE;
                *r = RECT{ColumnLeft(*s, sub), p.bounds.top, ColumnLeft(*s, sub + 1), p.bounds.bottom};
                return TRUE;
            }
            switch (r->left) {
                case LVIR_ICON:
                    *r = p.icon;
                    break;
                case LVIR_LABEL:
                    *r = p.label;
                    break;
                case LVIR_SELECTBOUNDS:
                    *r = RECT{p.icon.left, p.bounds.top,
                              (s->exStyle & LVS_EX_FULLROWSELECT) ? p.bounds.right : p.label.right,
                              p.bounds.bottom};
                    break;
                case LVIR_BOUNDS:
                    *r = p.bounds;
                    if (msg == LVM_GETSUBITEMRECT || s->columns.empty())
                        break;
                    break;
                default:
                    return FALSE;
            }
            return TRUE;
        }
        case LVM_HITTEST:
        case LVM_SUBITEMHITTEST: {
            auto* hi = reinterpret_cast<LVHITTESTINFO*>(lp);
            if (!hi)
                return -1;
            int i = HitTest(h, *s, *hi, msg == LVM_SUBITEMHITTEST);
            // HitTest can return a row for a point on none of its parts; callers of these messages
            // get -1 in that case.
            return (hi->flags & LVHT_ONITEM) ? i : -1;
        }
        case LVM_ENSUREVISIBLE:
            if (!Valid(*s, static_cast<INT_PTR>(wp)))
                return FALSE;
            EnsureVisible(h, *s, static_cast<int>(wp));
            return TRUE;
        case LVM_SCROLL:
            // The vertical distance comes in pixels but the list scrolls by whole rows, so 40
            // pixels with rows of 17 scroll by 2.
            if (static_cast<int>(lp))
                Scroll(h, *s, static_cast<int>(lp) / std::max(1, s->rowHeight));
            if (static_cast<int>(wp))
                ScrollX(h, *s, static_cast<int>(static_cast<INT_PTR>(wp)));
            return TRUE;
        case LVM_REDRAWITEMS:
            for (INT_PTR i = static_cast<INT_PTR>(wp); i <= static_cast<INT_PTR>(lp); ++i)
                if (Valid(*s, i))
                    InvalidateRow(h, *s, static_cast<int>(i));
            return TRUE;
        case LVM_UPDATE:
            if (Valid(*s, static_cast<INT_PTR>(wp)))
                InvalidateRow(h, *s, static_cast<int>(wp));
            return TRUE;
        case LVM_GETTOPINDEX:
            return s->top;
        case LVM_GETCOUNTPERPAGE:
            return PerPage(h, *s);
        case LVM_GETHEADER:
            return reinterpret_cast<LRESULT>(s->header);
        case LVM_GETCOLUMNW: {
            auto* c = reinterpret_cast<LVCOLUMNW*>(lp);
            if (!c || wp >= s->columns.size())
                return FALSE;
            const Column& col = s->columns[wp];
            if (c->mask & LVCF_FMT)
                c->fmt = col.fmt;
            if (c->mask & LVCF_WIDTH)
                c->cx = col.cx;
            if (c->mask & LVCF_TEXT)
                Comctl::CopyOut(col.text, c->pszText, c->cchTextMax);
            if (c->mask & LVCF_SUBITEM)
                c->iSubItem = col.subItem;
            if (c->mask & LVCF_IMAGE)
                c->iImage = col.image;
            if (c->mask & LVCF_ORDER)
                c->iOrder = static_cast<int>(wp);
            return TRUE;
        }
        case LVM_SETCOLUMNW: {
            auto* c = reinterpret_cast<const LVCOLUMNW*>(lp);
            if (!c || wp >= s->columns.size())
                return FALSE;
            // The width is taken out and set separately below, because it may be one of the
            // automatic sizes, which SetColumnWidth has to turn into pixels first.
            LVCOLUMNW rest = *c;
            rest.mask &= ~static_cast<UINT>(LVCF_WIDTH);
            ApplyColumn(s->columns[wp], rest, static_cast<int>(wp));
            HDITEMW hi{};
            ColumnToHeader(rest, hi);
            SendMessageW(s->header, HDM_SETITEMW, wp, reinterpret_cast<LPARAM>(&hi));
            if (c->mask & LVCF_WIDTH)
                SetColumnWidth(h, *s, static_cast<int>(wp), c->cx);
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        }
        case LVM_INSERTCOLUMNW: {
            auto* c = reinterpret_cast<const LVCOLUMNW*>(lp);
            if (!c)
                return -1;
            // An index past the end adds the column at the right.
            size_t at = std::min(static_cast<size_t>(wp), s->columns.size());
            Column col;
            // A column shows the sub-item of its own position unless the caller names another one.
            col.subItem = static_cast<int>(at);
            ApplyColumn(col, *c, static_cast<int>(at));
            s->columns.insert(s->columns.begin() + static_cast<std::ptrdiff_t>(at), col);
            HDITEMW hi{};
            ColumnToHeader(*c, hi);
            // Width and format are always sent, taken from the column after ApplyColumn has
            // adjusted them, so that header and list agree from the start.
            hi.mask |= HDI_WIDTH | HDI_FORMAT;
            hi.cxy = col.cx;
            hi.fmt = HDF_STRING | (col.fmt & LVCFMT_JUSTIFYMASK);
            SendMessageW(s->header, HDM_INSERTITEMW, at, reinterpret_cast<LPARAM>(&hi));
            UpdateScroll(h, *s);
            InvalidateRect(h, nullptr, TRUE);
            return static_cast<LRESULT>(at);
        }
        case LVM_DELETECOLUMN:
            if (wp >= s->columns.size())
                return FALSE;
            // Columns and header items are matched by position, so both must lose the same one.
            // The texts of the items stay as they are.
            s->columns.erase(s->columns.begin() + static_cast<std::ptrdiff_t>(wp));
            SendMessageW(s->header, HDM_DELETEITEM, wp, 0);
            UpdateScroll(h, *s);
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case LVM_GETCOLUMNWIDTH:
            return wp < s->columns.size() ? s->columns[wp].cx : 0;
        case LVM_SETCOLUMNWIDTH:
            // The width is read as a signed 16-bit number, because the automatic sizes are the
            // negative values -1 and -2.
            return SetColumnWidth(h, *s, static_cast<int>(wp), static_cast<short>(LOWORD(lp)));
        case LVM_SORTITEMS:
        case LVM_SORTITEMSEX:
            return Sort(h, *s, reinterpret_cast<PFNLVCOMPARE>(lp), static_cast<LPARAM>(wp),
                        msg == LVM_SORTITEMSEX);
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            DWORD old = s->exStyle;
            SetExStyle(h, *s, static_cast<DWORD>(wp), static_cast<DWORD>(lp));
            return static_cast<LRESULT>(old);
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE:
            return static_cast<LRESULT>(s->exStyle);
        case LVM_GETSELECTIONMARK:
            return s->mark;
        case LVM_SETSELECTIONMARK: {
            int old = s->mark;
            s->mark = static_cast<int>(lp);
            return old;
        }
        case LVM_GETSTRINGWIDTHW: {
            auto* text = reinterpret_cast<LPCWSTR>(lp);
            if (!text)
                return 0;
            HDC dc = GetDC(h);
            // The text is measured in the list's font, and the earlier one is put back before the
            // device context is released.
            HGDIOBJ old = SelectObject(dc, Comctl::FontOr(s->font));
            int w = Comctl::TextWidth(dc, text);
            SelectObject(dc, old);
            ReleaseDC(h, dc);
            return w;
        }
    }
    // Messages that leave the switch with break, such as WM_SIZE and WM_DESTROY, get the default
    // handling as well.
    return DefWindowProcW(h, msg, wp, lp);
}

// The check images belong to the control and are destroyed in any case. The application's lists
// are destroyed only without LVS_SHAREIMAGELISTS, so an application that keeps using them
// elsewhere must set that style.
void Ending(HWND h, State& s) {
    if (s.checkList)
        ImageList_Destroy(s.checkList);
    if (!(Comctl::Style(h) & LVS_SHAREIMAGELISTS))
        for (HIMAGELIST l : {s.normal, s.small, s.stateList})
            if (l)
                ImageList_Destroy(l);
}

LRESULT CALLBACK ListViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return Comctl::StateProc<State>(h, msg, wp, lp, Paint, Handle, Comctl::NoStateHook{}, Ending);
}

}  // namespace lv
}  // namespace

void Comctl::RegisterListView() {
    // Without CS_DBLCLKS the window would get a second button-down message instead of the
    // double-click messages that Handle turns into item activation.
    Register(WC_LISTVIEWW, lv::ListViewProc, CS_DBLCLKS);
}
