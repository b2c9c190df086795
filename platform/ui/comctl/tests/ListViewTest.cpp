// The list view in report view and its header: messages, notifications from clicks, drags, keys and
// the wheel, sorting, and the classic look.
#include "ControlTest.h"

namespace {

// Builds report lists with known contents. The tests count on the column widths 100, 60 and 80, on
// the text order of the rows and on item data of 1000 plus the row number.
class ListViewFixture : public ControlTest::Fixture {
protected:
    // Every list gets the same control id, so a test with several must tell them apart by window
    // handle. The client edge takes 2 pixels on each side, leaving 296 of a width of 300. Extended
    // list styles are not window styles and are set by a message after creation.
    HWND List(DWORD style = 0, int x = 0, int y = 0, int cx = 300, int cy = 140, DWORD ex = 0) {
        HWND l = Make(WC_LISTVIEWW, LVS_REPORT | style, x, y, cx, cy, 100, WS_EX_CLIENTEDGE);
        if (ex)
            ListView_SetExtendedListViewStyle(l, ex);
        return l;
    }
    // The columns add up to 240 pixels, which fits the default list without a horizontal scroll
    // bar.
    static void Columns(HWND l) {
        const wchar_t* names[] = {L"Name", L"Size", L"Kind"};
        int widths[] = {100, 60, 80};
        int fmts[] = {LVCFMT_LEFT, LVCFMT_RIGHT, LVCFMT_CENTER};
        for (int c = 0; c < 3; ++c) {
            LVCOLUMNW col{};
            col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
            col.fmt = fmts[c];
            col.cx = widths[c];
            // The structure also serves for reading text back, so its pointer is not const.
            // Inserting only reads the name.
            col.pszText = const_cast<LPWSTR>(names[c]);
            ASSERT_EQ(ListView_InsertColumn(l, c, &col), c);
        }
    }
    // The first eight names are not in alphabetical order, which gives sorting something to do.
    // From row 8 on the row number is appended to keep the names distinct: row 8 is "delta8" and
    // row 19 is "bravo19". Even rows are "folder" and odd rows "file".
    static void Rows(HWND l, int n) {
        const wchar_t* names[] = {L"delta", L"Alpha",   L"charlie", L"bravo",
                                  L"echo",  L"foxtrot", L"golf",    L"hotel"};
        for (int i = 0; i < n; ++i) {
            std::wstring name = names[i % 8];
            if (i >= 8)
                name += std::to_wstring(i);
            LVITEMW it{};
            it.mask = LVIF_TEXT | LVIF_PARAM;
            it.iItem = i;
            it.pszText = name.data();
            // The item data stays with its row when rows are sorted, so it can identify a row
            // after its index has changed.
            it.lParam = 1000 + i;
            // Rows are appended in order, so the index returned must equal the one asked for. A
            // list that sorts on insertion would break this.
            ASSERT_EQ(ListView_InsertItem(l, &it), i);
            std::wstring size = std::to_wstring((i * 37) % 100), kind = i % 2 ? L"file" : L"folder";
            ListView_SetItemText(l, i, 1, size.data());
            ListView_SetItemText(l, i, 2, kind.data());
        }
    }
    // The result of the call is dropped, so ask only for rows that exist. `code` picks the whole
    // row, the label or the icon part.
    static RECT ItemRect(HWND l, int i, int code = LVIR_BOUNDS) {
        RECT r{};
        (void)ListView_GetItemRect(l, i, &r, code);
        return r;
    }
    // The buffer holds 63 characters and the terminator, so longer text comes back cut.
    static std::wstring Text(HWND l, int i, int sub = 0) {
        wchar_t buf[64] = {};
        ListView_GetItemText(l, i, sub, buf, 64);
        return buf;
    }
};

// One list goes through all the steps in order, and later steps build on earlier ones. The table
// widens column 1 from 60 to 70 and turns check boxes on, and the rectangles and states further
// down depend on both.
TEST_F(ListViewFixture, MessagesAnswerAsWindowsDoes) {
    HWND l = List();
    Columns(l);
    Rows(l, 4);
    struct Case {
        const char* what;
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        LRESULT result;
    } cases[] = {
        {"item count", LVM_GETITEMCOUNT, 0, 0, 4},
        {"column width", LVM_GETCOLUMNWIDTH, 1, 0, 60},
        {"column width out of range", LVM_GETCOLUMNWIDTH, 7, 0, 0},
        {"set column width", LVM_SETCOLUMNWIDTH, 1, MAKELPARAM(70, 0), TRUE},
        {"width taken", LVM_GETCOLUMNWIDTH, 1, 0, 70},
        {"no selection yet", LVM_GETSELECTEDCOUNT, 0, 0, 0},
        {"next selected", LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED, -1},
        {"next of all", LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_ALL, 0},
        {"next after 2", LVM_GETNEXTITEM, 2, LVNI_ALL, 3},
        {"next after the last", LVM_GETNEXTITEM, 3, LVNI_ALL, -1},
        {"background default", LVM_GETBKCOLOR, 0, 0, static_cast<LRESULT>(GetSysColor(COLOR_WINDOW))},
        {"set background", LVM_SETBKCOLOR, 0, RGB(1, 2, 3), TRUE},
        {"background", LVM_GETBKCOLOR, 0, 0, RGB(1, 2, 3)},
        {"set text colour", LVM_SETTEXTCOLOR, 0, RGB(4, 5, 6), TRUE},
        {"text colour", LVM_GETTEXTCOLOR, 0, 0, RGB(4, 5, 6)},
        {"set text background", LVM_SETTEXTBKCOLOR, 0, RGB(7, 8, 9), TRUE},
        {"text background", LVM_GETTEXTBKCOLOR, 0, 0, RGB(7, 8, 9)},
        {"extended style old", LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES, 0},
        {"extended style", LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0, LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES},
        {"extended style masked", LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES, LVS_EX_GRIDLINES,
         LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES},
        {"check boxes start clear", LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK(1)},
        {"top index", LVM_GETTOPINDEX, 0, 0, 0},
        {"ensure visible", LVM_ENSUREVISIBLE, 3, FALSE, TRUE},
        {"ensure visible out of range", LVM_ENSUREVISIBLE, 9, FALSE, FALSE},
        {"delete out of range", LVM_DELETEITEM, 9, 0, FALSE},
        {"redraw", LVM_REDRAWITEMS, 0, 3, TRUE},
    };
    for (auto& c : cases)
        EXPECT_EQ(SendMessageW(l, c.msg, c.wp, c.lp), c.result) << c.what;

    // Items and sub-items.
    EXPECT_EQ(Text(l, 1), L"Alpha");
    EXPECT_EQ(Text(l, 1, 2), L"file");
    LVITEMW it{};
    it.mask = LVIF_STATE | LVIF_PARAM | LVIF_IMAGE;
    it.iItem = 2;
    // Only the state bits named in the mask are filled in, so all of the low 16 are asked for.
    it.stateMask = 0xFFFF;
    ASSERT_TRUE(ListView_GetItem(l, &it));
    EXPECT_EQ(it.lParam, 1002);
    // State image 1 is the clear check box, kept in bits 12 to 15, so the value is 0x1000.
    // Equality also shows that the row is neither selected nor focused.
    EXPECT_EQ(it.state, static_cast<UINT>(INDEXTOSTATEIMAGEMASK(1)));
    // The last argument says which bits may change and the one before it gives their values, so
    // the check box is left alone.
    ListView_SetItemState(l, 2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(ListView_GetSelectedCount(l), 1u);
    EXPECT_EQ(ListView_GetNextItem(l, -1, LVNI_FOCUSED), 2);
    ListView_SetCheckState(l, 3, TRUE);
    // A ticked box is state image 2 and a clear one is 1. The macro takes 1 off, giving 1 and 0.
    EXPECT_EQ(ListView_GetCheckState(l, 3), 1u);
    EXPECT_EQ(ListView_GetCheckState(l, 1), 0u);

    // Finding by item data and by text, without regard to case.
    LVFINDINFOW byParam{};
    byParam.flags = LVFI_PARAM;
    byParam.lParam = 1003;
    // A start of -1 searches from the first row. Data 1003 belongs to row 3.
    EXPECT_EQ(ListView_FindItem(l, -1, &byParam), 3);
    LVFINDINFOW byText{};
    byText.flags = LVFI_STRING;
    byText.psz = L"CHARLIE";
    EXPECT_EQ(ListView_FindItem(l, -1, &byText), 2);
    LVFINDINFOW partial{};
    partial.flags = LVFI_PARTIAL | LVFI_STRING;
    partial.psz = L"br";
    EXPECT_EQ(ListView_FindItem(l, -1, &partial), 3);
    // The search begins after the start row and does not wrap without LVFI_WRAP. "bravo" is row 3
    // itself, the last one, so nothing is found.
    EXPECT_EQ(ListView_FindItem(l, 3, &partial), -1);

    // Columns.
    wchar_t name[32] = {};
    LVCOLUMNW col{};
    col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
    col.pszText = name;
    col.cchTextMax = 32;
    ASSERT_TRUE(ListView_GetColumn(l, 2, &col));
    EXPECT_EQ(col.fmt, LVCFMT_CENTER);
    EXPECT_EQ(col.cx, 80);
    EXPECT_STREQ(name, L"Kind");
    EXPECT_FALSE(ListView_GetColumn(l, 5, &col));
    HWND header = ListView_GetHeader(l);
    ASSERT_TRUE(header);
    EXPECT_EQ(UserTest::ClassOf(header), WC_HEADERW);
    EXPECT_EQ(Header_GetItemCount(header), 3);
    RECT hr{};
    ASSERT_TRUE(Header_GetItemRect(header, 1, &hr));
    // Column 1 begins after the 100 of column 0 and ends at 100 + 70, with the width set in the
    // table above.
    EXPECT_EQ(hr.left, 100);
    EXPECT_EQ(hr.right, 170);

    // Rectangles and hit tests agree with each other.
    RECT bounds = ItemRect(l, 1), label = ItemRect(l, 1, LVIR_LABEL), icon = ItemRect(l, 1, LVIR_ICON);
    EXPECT_EQ(bounds.left, 0);
    // The row's bounds end with the last column, at 250, and not at the edge of the client area.
    EXPECT_EQ(bounds.right, 100 + 70 + 80);
    EXPECT_EQ(label.right, 100);
    EXPECT_EQ(icon.left, 16);  // after the check box's state image
    LVHITTESTINFO hi{};
    // The point is taken from the row's own rectangle, so the test does not depend on the row
    // height of the font.
    hi.pt = {label.left + 5, label.top + 2};
    EXPECT_EQ(ListView_HitTest(l, &hi), 1);
    EXPECT_EQ(hi.flags, static_cast<UINT>(LVHT_ONITEMLABEL));
    // x = 4 falls in the 16 pixels of the check box, left of where the icon part begins.
    hi.pt = {4, bounds.top + 3};
    EXPECT_EQ(ListView_HitTest(l, &hi), 1);
    EXPECT_EQ(hi.flags, static_cast<UINT>(LVHT_ONITEMSTATEICON));
    // x = 150 lies in column 1, which spans 100 to 170. Only the sub-item test reports which
    // column was hit.
    hi.pt = {150, bounds.top + 3};
    EXPECT_EQ(ListView_SubItemHitTest(l, &hi), 1);
    EXPECT_EQ(hi.iSubItem, 1);
    hi.pt = {10, ItemRect(l, 3).bottom + 20};
    EXPECT_EQ(ListView_HitTest(l, &hi), -1);
    EXPECT_EQ(hi.flags, static_cast<UINT>(LVHT_NOWHERE));
    RECT sub{};
    ASSERT_TRUE(ListView_GetSubItemRect(l, 1, 2, LVIR_BOUNDS, &sub));
    EXPECT_EQ(sub.left, 170);
    EXPECT_EQ(sub.right, 250);

    // Deleting tells the parent about each item.
    m_host.notes.clear();
    EXPECT_TRUE(ListView_DeleteItem(l, 0));
    EXPECT_EQ(ListView_GetItemCount(l), 3);
    EXPECT_TRUE(ListView_DeleteAllItems(l));
    // The first code comes from deleting row 0. Deleting the rest sends LVN_DELETEALLITEMS once
    // and then LVN_DELETEITEM for each of the three rows left.
    EXPECT_EQ(m_host.Codes(), (std::vector<UINT>{LVN_DELETEITEM, LVN_DELETEALLITEMS, LVN_DELETEITEM,
                                                 LVN_DELETEITEM, LVN_DELETEITEM}));
}

TEST_F(ListViewFixture, StateChangesCanBeRefusedAndAreReported) {
    HWND l = List();
    Columns(l);
    Rows(l, 3);
    m_host.notes.clear();
    std::vector<std::pair<int, UINT>> changed;
    // The notification structure is read while the message is being handled, because the recorded
    // notes are compared by code only and the new state is needed too.
    m_host.peek = [&](NMHDR* nm) {
        if (nm->code == LVN_ITEMCHANGED) {
            auto* lv = reinterpret_cast<NMLISTVIEW*>(nm);
            changed.emplace_back(lv->iItem, lv->uNewState);
        }
    };
    ListView_SetItemState(l, 1, LVIS_SELECTED, LVIS_SELECTED);
    // The question comes before the change and the report after it, so a parent can still refuse
    // at LVN_ITEMCHANGING.
    EXPECT_EQ(m_host.Codes(), (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGED}));
    EXPECT_EQ(changed, (std::vector<std::pair<int, UINT>>{{1, LVIS_SELECTED}}));
    // Setting the same state again says nothing.
    m_host.notes.clear();
    ListView_SetItemState(l, 1, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_TRUE(m_host.notes.empty());
    // A parent answering TRUE to LVN_ITEMCHANGING keeps the old state.
    m_host.answer = [](NMHDR* nm, LRESULT& r) {
        // `r` is set for every notification, but the returned bool limits the answer to
        // LVN_ITEMCHANGING.
        r = TRUE;
        return nm->code == LVN_ITEMCHANGING;
    };
    ListView_SetItemState(l, 2, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(ListView_GetItemState(l, 2, LVIS_SELECTED), 0u);
    // The answer must go before the selections below, or they would be refused as well.
    m_host.answer = nullptr;
    // Single selection moves the selection.
    HWND single = List(LVS_SINGLESEL, 0, 150, 300, 100);
    Columns(single);
    Rows(single, 3);
    ListView_SetItemState(single, 0, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(single, 2, LVIS_SELECTED, LVIS_SELECTED);
    // Selecting row 2 takes the selection from row 0, so the count stays at 1.
    EXPECT_EQ(ListView_GetSelectedCount(single), 1u);
    EXPECT_EQ(ListView_GetNextItem(single, -1, LVNI_SELECTED), 2);
    // All items at once with -1.
    ListView_SetItemState(l, -1, LVIS_SELECTED, LVIS_SELECTED);
    // Row 1 was selected already and row 2 was refused earlier. Now rows 0 and 2 join it, making
    // 3.
    EXPECT_EQ(ListView_GetSelectedCount(l), 3u);
}

TEST_F(ListViewFixture, ClicksSelectCheckAndNotify) {
    // Full-row select matters here: the clicks at x = 150 land in column 1, and without that style
    // only the first column's part of a row selects it.
    HWND l = List(LVS_SHOWSELALWAYS, 0, 0, 300, 140, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
    Columns(l);
    Rows(l, 4);
    std::vector<int> clicked;
    m_host.peek = [&](NMHDR* nm) {
        if (nm->code == NM_CLICK || nm->code == NM_DBLCLK || nm->code == NM_RCLICK)
            clicked.push_back(reinterpret_cast<NMITEMACTIVATE*>(nm)->iItem);
    };
    // The four rows fit without scrolling, so this rectangle is still right for the double click
    // near the end.
    RECT r1 = ItemRect(l, 1);
    m_host.notes.clear();
    Click(l, 150, r1.top + 3);  // a sub-item: full-row select takes it
    EXPECT_EQ(GetFocus(), l);
    EXPECT_EQ(ListView_GetNextItem(l, -1, LVNI_SELECTED), 1);
    EXPECT_EQ(ListView_GetNextItem(l, -1, LVNI_FOCUSED), 1);
    EXPECT_TRUE(m_host.Has(NM_SETFOCUS));
    EXPECT_TRUE(m_host.Has(LVN_ITEMCHANGED));
    // One click gives one NM_CLICK that names row 1, even though it landed on a sub-item.
    EXPECT_EQ(clicked, std::vector<int>{1});
    // The check box toggles without moving the selection.
    RECT r2 = ItemRect(l, 2);
    // x = 5 is within the 16 pixels of the check box.
    Click(l, 5, r2.top + 4);
    EXPECT_EQ(ListView_GetCheckState(l, 2), 1u);
    EXPECT_EQ(ListView_GetNextItem(l, -1, LVNI_SELECTED), 1);
    Click(l, 5, r2.top + 4);
    EXPECT_EQ(ListView_GetCheckState(l, 2), 0u);
    // Ctrl adds, Shift extends from the mark.
    UserTest::Key(VK_CONTROL, false);
    Click(l, 150, ItemRect(l, 3).top + 3);
    // The key has to come up again, or the next click would still count as a Ctrl click.
    UserTest::Key(VK_CONTROL, true);
    Drain();
    // Row 1 from the first click and row 3 from this one.
    EXPECT_EQ(ListView_GetSelectedCount(l), 2u);
    UserTest::Key(VK_SHIFT, false);
    Click(l, 150, ItemRect(l, 0).top + 3);
    UserTest::Key(VK_SHIFT, true);
    Drain();
    // The Ctrl click moved the mark to row 3, so Shift and a click on row 0 select rows 0 to 3.
    // With the mark still on row 1 it would be 2 rows.
    EXPECT_EQ(ListView_GetSelectedCount(l), 4u);
    // A click below the items clears the selection and names no item.
    clicked.clear();
    Click(l, 150, 120);
    EXPECT_EQ(ListView_GetSelectedCount(l), 0u);
    EXPECT_EQ(clicked, std::vector<int>{-1});
    // Double and right clicks.
    clicked.clear();
    m_host.notes.clear();
    DoubleClick(l, 150, r1.top + 3);
    EXPECT_TRUE(m_host.Has(NM_DBLCLK));
    EXPECT_TRUE(m_host.Has(LVN_ITEMACTIVATE));
    RightClick(l, 150, ItemRect(l, 3).top + 3);
    EXPECT_TRUE(m_host.Has(NM_RCLICK));
    // The double click has put entries in the list too, so only the last one belongs to the right
    // click.
    EXPECT_EQ(clicked.back(), 3);
    EXPECT_EQ(ListView_GetNextItem(l, -1, LVNI_SELECTED), 3);
}

TEST_F(ListViewFixture, KeysMoveTheFocusAndTheWheelScrolls) {
    HWND l = List(0, 0, 0, 300, 100, LVS_EX_CHECKBOXES);
    Columns(l);
    Rows(l, 20);
    // The arrow keys start from the focused row, so the focus is put on row 0 first. Two presses
    // of Down then reach row 2.
    ListView_SetItemState(l, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    int page = ListView_GetCountPerPage(l);
    // The bounds give the later steps their meaning: rows 0 to 2 show without scrolling, and the
    // 20 rows do not all fit, so End has to scroll.
    ASSERT_GT(page, 2);
    ASSERT_LT(page, 20);
    m_host.notes.clear();
    Press(l, VK_DOWN);
    Press(l, VK_DOWN);
    EXPECT_EQ(ListView_GetNextItem(l, -1, LVNI_FOCUSED), 2);
    EXPECT_EQ(ListView_GetNextItem(l, -1, LVNI_SELECTED), 2);
    // Without Ctrl or Shift the selection moves along with the focus and does not grow.
    EXPECT_EQ(ListView_GetSelectedCount(l), 1u);
    EXPECT_EQ(m_host.Count(LVN_KEYDOWN), 2);
    Press(l, VK_SPACE);
    EXPECT_EQ(ListView_GetCheckState(l, 2), 1u);
    Press(l, VK_END);
    EXPECT_EQ(ListView_GetNextItem(l, -1, LVNI_FOCUSED), 19);
    // The last row sits at the bottom of a full page. With 5 rows to a page the top row would be
    // 15.
    EXPECT_EQ(ListView_GetTopIndex(l), 20 - page);  // scrolled into view
    Press(l, VK_HOME);
    EXPECT_EQ(ListView_GetTopIndex(l), 0);
    Press(l, VK_UP);  // already at the top
    EXPECT_EQ(ListView_GetNextItem(l, -1, LVNI_FOCUSED), 0);
    m_host.notes.clear();
    Press(l, VK_RETURN);
    EXPECT_TRUE(m_host.Has(NM_RETURN));
    EXPECT_TRUE(m_host.Has(LVN_ITEMACTIVATE));
    SCROLLINFO si{};
    si.cbSize = sizeof(si);
    si.fMask = SIF_ALL;
    GetScrollInfo(l, SB_VERT, &si);
    // The scroll range counts rows: nMax is the last index, 19, and nPage the rows that fit, so
    // the furthest top row is 19 - page + 1, the same 20 - page as after End.
    EXPECT_EQ(si.nMax, 19);
    EXPECT_EQ(si.nPage, static_cast<UINT>(page));
    Wheel(l, 100, 50, -WHEEL_DELTA);
    // One notch moves three rows, the usual system setting for wheel lines.
    EXPECT_EQ(ListView_GetTopIndex(l), 3);
    Wheel(l, 100, 50, WHEEL_DELTA * 2);
    // Two notches up would be six rows, but only three lie above, so the top stops at 0.
    EXPECT_EQ(ListView_GetTopIndex(l), 0);
    SendMessageW(l, WM_VSCROLL, SB_PAGEDOWN, 0);
    // A page down moves by exactly the rows that fit. This holds while 2 * page is at most 20,
    // since otherwise the end of the list would stop it sooner.
    EXPECT_EQ(ListView_GetTopIndex(l), page);
}

// The header is a child of the list, yet its notifications are expected at the host, so the list
// has to pass them on to its own parent.
TEST_F(ListViewFixture, HeaderDragsClicksAndDoubleClicksReachTheList) {
    HWND l = List();
    Columns(l);
    Rows(l, 3);
    HWND header = ListView_GetHeader(l);
    int columnClicked = -1;
    std::vector<int> changing;
    m_host.peek = [&](NMHDR* nm) {
        if (nm->code == LVN_COLUMNCLICK)
            columnClicked = reinterpret_cast<NMLISTVIEW*>(nm)->iSubItem;
        // This is the width being proposed, which the parent sees before it is applied and may
        // refuse.
        if (nm->code == HDN_ITEMCHANGINGW)
            changing.push_back(reinterpret_cast<NMHEADERW*>(nm)->pitem->cxy);
    };
    // A click on a column: HDN_ITEMCLICK then LVN_COLUMNCLICK.
    m_host.notes.clear();
    // x = 130 is in the middle of column 1, which spans 100 to 160, well away from the dividers.
    Click(header, 130, 5);
    EXPECT_EQ(m_host.Codes(), (std::vector<UINT>{HDN_ITEMCLICKW, LVN_COLUMNCLICK}));
    EXPECT_EQ(columnClicked, 1);
    // Dragging the first divider: begin, changes while it moves, end.
    m_host.notes.clear();
    // The first divider is at 100, the width of column 0. Moving it 40 pixels right makes the
    // column 140 wide.
    Drag(header, 100, 5, 140, 5);
    auto codes = m_host.Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), HDN_BEGINTRACKW);
    EXPECT_EQ(codes.back(), HDN_ENDTRACKW);
    EXPECT_TRUE(m_host.Has(HDN_ITEMCHANGEDW));
    EXPECT_EQ(changing.back(), 140);
    EXPECT_EQ(ListView_GetColumnWidth(l, 0), 140);
    // The list lays its rows out by the header's new width, so the label must end at the same
    // place.
    EXPECT_EQ(ItemRect(l, 0, LVIR_LABEL).right, 140);
    // A parent refusing HDN_ITEMCHANGING keeps the width.
    m_host.answer = [](NMHDR* nm, LRESULT& r) {
        r = TRUE;
        return nm->code == HDN_ITEMCHANGINGW;
    };
    // Unrefused, this drag would give a width of 180.
    Drag(header, 140, 5, 180, 5);
    EXPECT_EQ(ListView_GetColumnWidth(l, 0), 140);
    // Fitting the column also changes a width, so the refusal has to be lifted before the double
    // click.
    m_host.answer = nullptr;
    // A double click on a divider fits the column to its widest text.
    m_host.notes.clear();
    DoubleClick(header, 140, 5);
    EXPECT_TRUE(m_host.Has(HDN_DIVIDERDBLCLICKW));
    int fitted = ListView_GetColumnWidth(l, 0);
    // The three names in use are "delta", "Alpha" and "charlie", and the widest needs less than
    // the column's first width of 100. The bounds leave room for different fonts.
    EXPECT_LT(fitted, 100);
    EXPECT_GT(fitted, 30);
    EXPECT_TRUE(ListView_SetColumnWidth(l, 2, LVSCW_AUTOSIZE_USEHEADER));
    // The client width is 300 - 4 = 296, from which the fitted column 0 and the 60 of column 1 are
    // taken. If column 0 fits at 50, the last column gets at least 186.
    EXPECT_GE(ListView_GetColumnWidth(l, 2), 300 - 4 - fitted - 60);  // the last column fills the rest
    // HDM_HITTEST names dividers and items.
    HDHITTESTINFO hi{};
    // One pixel past the divider still counts as the divider, and it belongs to the column on its
    // left, so the result is 0.
    hi.pt = {fitted + 1, 5};
    EXPECT_EQ(SendMessageW(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hi)), 0);
    EXPECT_EQ(hi.flags, static_cast<UINT>(HHT_ONDIVIDER));
    // 30 pixels further on is the middle of column 1, which is 60 wide.
    hi.pt = {fitted + 30, 5};
    EXPECT_EQ(SendMessageW(header, HDM_HITTEST, 0, reinterpret_cast<LPARAM>(&hi)), 1);
    EXPECT_EQ(hi.flags, static_cast<UINT>(HHT_ONHEADER));
}

// The comparison looks the items up while the sort runs, as the skinned lists do.
struct SortContext {
    // The comparison receives only the item data of two rows, so the window to look them up in has
    // to come along through the sort parameter.
    HWND list;
    int column;
};
// Turns each item's data into its present index by a search, reads the text at that index and
// compares without regard to case. It needs item data that is unique in the list, and a list that
// still answers searches and text requests while it is being sorted.
int CALLBACK CompareByText(LPARAM a, LPARAM b, LPARAM param) {
    auto* ctx = reinterpret_cast<SortContext*>(param);
    LVFINDINFOW fa{}, fb{};
    fa.flags = fb.flags = LVFI_PARAM;
    fa.lParam = a;
    fb.lParam = b;
    int ia = ListView_FindItem(ctx->list, -1, &fa), ib = ListView_FindItem(ctx->list, -1, &fb);
    wchar_t ta[64] = {}, tb[64] = {};
    ListView_GetItemText(ctx->list, ia, ctx->column, ta, 64);
    ListView_GetItemText(ctx->list, ib, ctx->column, tb, 64);
    return lstrcmpiW(ta, tb);
}

TEST_F(ListViewFixture, SortingFindsItemsByTheirDataMeanwhile) {
    HWND l = List();
    Columns(l);
    Rows(l, 5);
    ListView_SetItemState(l, 0, LVIS_SELECTED, LVIS_SELECTED);  // "delta"
    SortContext ctx{l, 0};
    // The context can live on the stack because the sort is finished when the call returns.
    ASSERT_TRUE(ListView_SortItems(l, CompareByText, reinterpret_cast<LPARAM>(&ctx)));
    std::vector<std::wstring> order;
    for (int i = 0; i < 5; ++i)
        order.push_back(Text(l, i));
    EXPECT_EQ(order, (std::vector<std::wstring>{L"Alpha", L"bravo", L"charlie", L"delta", L"echo"}));
    EXPECT_EQ(ListView_GetNextItem(l, -1, LVNI_SELECTED), 3);  // states travel with their items
    // "delta" was row 0 and so a "folder". Had the sub-items stayed behind, row 3 would say
    // "file".
    EXPECT_EQ(Text(l, 3, 2), L"folder");
}

TEST_F(ListViewFixture, OwnerAndCustomDrawingAskTheParent) {
    HWND owner = List(LVS_OWNERDRAWFIXED, 0, 0, 200, 100);
    Columns(owner);
    Rows(owner, 2);
    ListView_SetItemState(owner, 1, LVIS_SELECTED, LVIS_SELECTED);
    HWND custom = List(0, 0, 110, 200, 100);
    Columns(custom);
    Rows(custom, 2);
    std::vector<DWORD> stages;
    // Both lists report to the same host, so the window handle keeps anything from the owner-drawn
    // list out of `stages`. Returning true makes `r` the reply.
    m_host.answer = [&](NMHDR* nm, LRESULT& r) {
        if (nm->code != NM_CUSTOMDRAW || nm->hwndFrom != custom)
            return false;
        auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(nm);
        stages.push_back(cd->nmcd.dwDrawStage);
        // The list asks about single rows only if the first stage is answered with
        // CDRF_NOTIFYITEMDRAW. Otherwise `stages` would hold CDDS_PREPAINT alone.
        if (cd->nmcd.dwDrawStage == CDDS_PREPAINT)
            r = CDRF_NOTIFYITEMDRAW;
        else if (cd->nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
            // The colour is handed back in the structure, and CDRF_DODEFAULT lets the list draw
            // the row with it and asks for no sub-item stages.
            cd->clrText = RGB(200, 0, 0);
            r = CDRF_DODEFAULT;
        }
        return true;
    };
    // A window procedure cannot capture locals, so this and `base` are static. Static contents
    // outlive a run of the test, hence the clear.
    static std::vector<std::pair<UINT, UINT>> drawn;
    drawn.clear();
    // WM_DRAWITEM reaches the host's window procedure; a subclass records it.
    static WNDPROC base = nullptr;
    // The unary plus turns the lambda into a plain function pointer, which the cast needs. The
    // call returns the host's former procedure, to which the other messages are passed on.
    base = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        m_host.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM p) {
            if (m == WM_DRAWITEM) {
                auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(p);
                if (dis->CtlType == ODT_LISTVIEW)
                    drawn.emplace_back(dis->itemID, dis->itemState & ODS_SELECTED);
                return static_cast<LRESULT>(TRUE);
            }
            return CallWindowProcW(base, h, m, w, p);
        })));
    InvalidateRect(owner, nullptr, TRUE);
    InvalidateRect(custom, nullptr, TRUE);
    UpdateWindow(m_host.hwnd);
    // Each row is drawn once, in order, and only row 1 carries the selected bit.
    EXPECT_EQ(drawn, (std::vector<std::pair<UINT, UINT>>{{0u, 0u}, {1u, static_cast<UINT>(ODS_SELECTED)}}));
    // One stage for the whole list, then one for each of its two rows.
    EXPECT_EQ(stages, (std::vector<DWORD>{CDDS_PREPAINT, CDDS_ITEMPREPAINT, CDDS_ITEMPREPAINT}));
    SetWindowLongPtrW(m_host.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
    m_host.answer = nullptr;
}

TEST_F(ListViewFixture, ClassicLookMatchesTheGoldenImage) {
    // Normal, focused with a selection, disabled, and with a header item held down.
    HWND normal = List(0, 5, 5, 200, 95, LVS_EX_CHECKBOXES);
    // LVS_SHOWSELALWAYS keeps a selection visible in a list without the focus. `normal` and
    // `pressed` lack it, so the image covers the hidden selection too.
    HWND focused = List(LVS_SHOWSELALWAYS, 210, 5, 200, 95, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    HWND disabled = List(WS_DISABLED | LVS_SHOWSELALWAYS, 5, 105, 200, 95);
    HWND pressed = List(0, 210, 105, 200, 95);
    for (HWND l : {normal, focused, disabled, pressed}) {
        Columns(l);
        // The widths add up to 190, within the client width of 200 - 4 = 196, so these four lists
        // need no horizontal scroll bar.
        ListView_SetColumnWidth(l, 0, 90);
        ListView_SetColumnWidth(l, 1, 50);
        ListView_SetColumnWidth(l, 2, 50);
        Rows(l, 4);
        ListView_SetItemState(l, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    }
    ListView_SetCheckState(normal, 2, TRUE);
    // Scrolled: the standard scroll bars in the frame.
    HWND scrolled = List(0, 5, 205, 200, 90);
    Columns(scrolled);
    // Here the columns keep their 240 pixels, more than the 196 available, and eight rows are too
    // many for the height, so both scroll bars appear.
    Rows(scrolled, 8);
    EXPECT_TRUE(GetWindowLongW(scrolled, GWL_STYLE) & WS_VSCROLL);
    EXPECT_TRUE(GetWindowLongW(scrolled, GWL_STYLE) & WS_HSCROLL);
    SetFocus(focused);
    HWND header = ListView_GetHeader(pressed);
    // x = 30 is inside the first column, 90 wide, and clear of its divider, so the press holds the
    // item down and starts no resizing.
    POINT p = Screen(header, 30, 5);
    SetCursorPos(p.x, p.y);
    // The button stays down until both comparisons are done, because the pressed look lasts only
    // while it is held.
    Mouse(MOUSEEVENTF_LEFTDOWN);
    Drain();
    ExpectGolden("listview.png");
    ExpectPrintClientMatches(focused);

    // The button state is shared input, so it is released before the test ends and does not carry
    // over into what runs next.
    Mouse(MOUSEEVENTF_LEFTUP);
    Drain();
}

}  // namespace
