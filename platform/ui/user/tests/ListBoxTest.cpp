// "ListBox": the LB_* table, sorting, owner-drawn items of fixed and variable height, clicks, keys, the wheel
// and LBN_*, and the classic look.
#include "ControlTestSupport.h"

using namespace ControlTest;

namespace {

// Returns the list so that a call can wrap host.Add. The strings go in with LB_ADDSTRING, so an
// LBS_SORT list may order them differently from the arguments.
HWND Fill(HWND lb, std::initializer_list<const wchar_t*> items) {
    for (auto* s : items)
        SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    return lb;
}

// LB_GETTEXT is not told how large the buffer is, so items read this way must stay below 256
// characters. The buffer starts zeroed, so an index that does not exist gives an empty string.
std::wstring ItemText(HWND lb, int i) {
    wchar_t buf[256] = {};
    SendMessageW(lb, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
    return buf;
}

}  // namespace

// The rows share one list and run in order. After the additions and the removal of "zzz" it holds
// Apple, banana, cherry, fig, grape and pear at 0 to 5, and the searches, selections and item data
// below use those indices. Rows expecting LB_ERR sit in between, so the rows after them also show
// that a refused call changed nothing.
TEST(ListBox, MessagesAnswerAsWindowsDoes) {
    Host host(300, 200);
    HWND lb = host.Add(L"ListBox", L"", LBS_NOTIFY | LBS_SORT | LBS_HASSTRINGS | WS_VSCROLL, 10, 10, 120, 60,
                       1, WS_EX_CLIENTEDGE);
    ASSERT_TRUE(lb);
    auto S = [](const wchar_t* s) { return reinterpret_cast<LPARAM>(s); };
    struct Case {
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        // For an addition this is the index the item got, which in a sorted list depends on what
        // is already there: "pear" goes in at 0, and "Apple" then takes 0 and pushes it down.
        LRESULT result;
    } cases[] = {
        {LB_GETCOUNT, 0, 0, 0},
        {LB_GETCURSEL, 0, 0, LB_ERR},
        {LB_ADDSTRING, 0, S(L"pear"), 0},
        {LB_ADDSTRING, 0, S(L"Apple"), 0},  // sorted without case
        {LB_ADDSTRING, 0, S(L"banana"), 1},
        {LB_ADDSTRING, 0, S(L"cherry"), 2},
        {LB_ADDSTRING, 0, S(L"fig"), 3},
        {LB_ADDSTRING, 0, S(L"grape"), 4},
        {LB_INSERTSTRING, 1, S(L"zzz"), 1},  // inserted where asked, even in a sorted list
        {LB_INSERTSTRING, 99, S(L"bad"), LB_ERR},
        {LB_DELETESTRING, 1, 0, 6},  // the count left
        {LB_DELETESTRING, 42, 0, LB_ERR},
        {LB_GETTEXTLEN, 1, 0, 6},
        {LB_GETTEXTLEN, 17, 0, LB_ERR},
        {LB_FINDSTRING, static_cast<WPARAM>(-1), S(L"CH"), 2},
        {LB_FINDSTRING, 2, S(L"ch"), 2},  // the search wraps round past the start
        {LB_FINDSTRING, static_cast<WPARAM>(-1), S(L"kiwi"), LB_ERR},
        {LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), S(L"FIG"), 3},
        {LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), S(L"fi"), LB_ERR},
        {LB_SETCURSEL, 3, 0, 3},
        {LB_GETCURSEL, 0, 0, 3},
        {LB_SETCURSEL, static_cast<WPARAM>(-1), 0, LB_ERR},  // clears, and answers LB_ERR
        {LB_GETCURSEL, 0, 0, LB_ERR},
        {LB_SELECTSTRING, static_cast<WPARAM>(-1), S(L"gr"), 4},
        {LB_GETCURSEL, 0, 0, 4},
        {LB_SETITEMDATA, 2, 0x1234, TRUE},
        {LB_GETITEMDATA, 2, 0, 0x1234},
        {LB_GETITEMDATA, 9, 0, LB_ERR},
        {LB_GETSEL, 4, 0, 1},
        {LB_GETSELCOUNT, 0, 0, LB_ERR},  // not for a single-selection list
        {LB_SETSEL, TRUE, 1, LB_ERR},
        {LB_SETTOPINDEX, 2, 0, 0},
        {LB_GETTOPINDEX, 0, 0, 2},
        {LB_SETTOPINDEX, 20, 0, LB_ERR},
        {LB_GETITEMHEIGHT, 0, 0, 13},
        {LB_SETITEMHEIGHT, 0, MAKELPARAM(300, 0), LB_ERR},
        {LB_SETITEMHEIGHT, 0, MAKELPARAM(16, 0), 0},
        {LB_GETITEMHEIGHT, 0, 0, 16},
        {WM_GETDLGCODE, 0, 0, DLGC_WANTARROWS | DLGC_WANTCHARS},
    };
    // The row number for failure messages, counted from zero.
    int i = 0;
    for (auto& c : cases) {
        EXPECT_EQ(SendMessageW(lb, c.msg, c.wp, c.lp), c.result) << "case " << i;
        ++i;
    }
    EXPECT_EQ(ItemText(lb, 0), L"Apple");
    EXPECT_EQ(ItemText(lb, 5), L"pear");
    RECT r{};
    // Item rectangles are relative to the first visible item, and the table left that at 2. With
    // the top at 0 and rows set to 16 pixels, item 1 runs from 16 to 32.
    SendMessageW(lb, LB_SETTOPINDEX, 0, 0);
    EXPECT_EQ(SendMessageW(lb, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r)), 1);
    EXPECT_EQ(r.top, 16);
    EXPECT_EQ(r.bottom, 32);
    // y = 20 lies within 16 to 32, so the low word is item 1; the high word is 0 for a point
    // inside the client area.
    EXPECT_EQ(SendMessageW(lb, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, 20)), MAKELONG(1, 0));
    EXPECT_EQ(HIWORD(SendMessageW(lb, LB_ITEMFROMPOINT, 0, MAKELPARAM(5, 500))), 1);  // outside
    // Messages change the selection without LBN_SELCHANGE.
    EXPECT_TRUE(host.Codes().empty());
    EXPECT_EQ(SendMessageW(lb, LB_RESETCONTENT, 0, 0), 0);
    EXPECT_EQ(SendMessageW(lb, LB_GETCOUNT, 0, 0), 0);
}

TEST(ListBox, MultipleSelection) {
    Host host(300, 200);
    HWND lb = Fill(host.Add(L"ListBox", L"", LBS_NOTIFY | LBS_EXTENDEDSEL, 10, 10, 120, 100, 1),
                   {L"a", L"b", L"c", L"d", L"e"});
    // An index of -1 applies the change to all the items.
    EXPECT_EQ(SendMessageW(lb, LB_SETSEL, TRUE, -1), 0);
    EXPECT_EQ(SendMessageW(lb, LB_GETSELCOUNT, 0, 0), 5);
    EXPECT_EQ(SendMessageW(lb, LB_SETSEL, FALSE, 2), 0);
    int sel[8] = {};
    // With item 2 cleared, the selected ones are 0, 1, 3 and 4, so the third entry written is 3.
    // The 8 tells the list how many entries the array can take.
    EXPECT_EQ(SendMessageW(lb, LB_GETSELITEMS, 8, reinterpret_cast<LPARAM>(sel)), 4);
    EXPECT_EQ(sel[2], 3);
    // LB_SETCURSEL belongs to single-selection lists and is refused here.
    EXPECT_EQ(SendMessageW(lb, LB_SETCURSEL, 1, 0), LB_ERR);
    // A click selects one; shift-click the range from the anchor.
    UpdateWindow(host.hwnd);
    // Rows are 13 pixels high and the box has no border, so y = 6 is the middle of item 0. This
    // plain click also sets the anchor for the range.
    ClickAt(lb, 10, 6);
    EXPECT_EQ(SendMessageW(lb, LB_GETSELCOUNT, 0, 0), 1);
    UserTest::Key(VK_SHIFT, false);
    // 13 * 3 + 6 = 45 falls in item 3, which spans 39 to 52. Shift is held around the click, so
    // items 0 to 3 are selected, four in all; the anchor stays at 0 and the caret moves to 3.
    ClickAt(lb, 10, 13 * 3 + 6);
    UserTest::Key(VK_SHIFT, true);
    Pump();
    EXPECT_EQ(SendMessageW(lb, LB_GETSELCOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageW(lb, LB_GETANCHORINDEX, 0, 0), 0);
    EXPECT_EQ(SendMessageW(lb, LB_GETCARETINDEX, 0, 0), 3);
}

TEST(ListBox, ClicksKeysAndTheWheelNotify) {
    Host host(300, 200);
    // Four rows of 13 pixels show 4 of the 10 items, so the highest possible top index is 10 - 4 =
    // 6. The scrolling checks below rest on this.
    HWND lb = Fill(host.Add(L"ListBox", L"", LBS_NOTIFY | WS_VSCROLL, 10, 10, 120, 13 * 4, 1),
                   {L"one", L"two", L"three", L"four", L"five", L"six", L"seven", L"eight", L"nine", L"ten"});
    UpdateWindow(host.hwnd);
    Pump();
    host.Take();
    EXPECT_TRUE(GetWindowLongW(lb, GWL_STYLE) & WS_VSCROLL);
    // y = 19 is in the second row, item 1. The list did not have the focus yet, so LBN_SETFOCUS
    // comes before the selection note.
    ClickAt(lb, 10, 13 + 6);
    EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{LBN_SETFOCUS, LBN_SELCHANGE}));
    Keys({VK_DOWN, VK_DOWN});
    EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), 3);
    Keys({VK_END});
    EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), 9);
    // Item 9 has to be the last visible row: 9 - 4 + 1 = 6.
    EXPECT_EQ(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 6);  // scrolled to show it
    Keys({VK_HOME});
    EXPECT_EQ(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 0);
    Keys({'S'});  // the next item starting with the letter
    // The search goes on from item 0, where Home left the selection, and "six" at 5 comes before
    // "seven".
    EXPECT_EQ(SendMessageW(lb, LB_GETCURSEL, 0, 0), 5);
    // One note for each key since the click: Down, Down, End, Home and S.
    EXPECT_EQ(host.Codes(), (std::vector<UINT>(5, LBN_SELCHANGE)));
    // The list scrolls just far enough to show item 5 in the last row: 5 - 4 + 1 = 2.
    EXPECT_EQ(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 2);
    Wheel(lb, 10, 10, -1);  // three lines a notch
    // 2 + 3 = 5. The wheel moves the view and not the selection, so the next list of notes holds
    // nothing from it.
    EXPECT_EQ(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 5);
    SendMessageW(lb, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 6);
    SendMessageW(lb, WM_VSCROLL, SB_LINEDOWN, 0);  // the last page is reached
    EXPECT_EQ(SendMessageW(lb, LB_GETTOPINDEX, 0, 0), 6);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(lb, SB_VERT, &si);
    // The position is the top index, nMax the last item and nPage the visible rows, which puts the
    // end of the range at 9 - 4 + 1 = 6.
    EXPECT_EQ(si.nPos, 6);
    EXPECT_EQ(si.nMax, 9);
    EXPECT_EQ(si.nPage, 4u);
    // Brings item 0 back to the first row, where the double click below lands.
    SendMessageW(lb, LB_SETTOPINDEX, 0, 0);
    UpdateWindow(lb);
    DoubleClickAt(lb, 40, 6);
    // The first click selects item 0. The second gives LBN_DBLCLK and then LBN_SELCHANGE once
    // more, although the selection is already there. LBN_SETFOCUS is missing because the list has
    // the focus since the first click.
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{LBN_SELCHANGE, LBN_DBLCLK, LBN_SELCHANGE}));
    // Fewer items than fit: the bar goes, unless LBS_DISABLENOSCROLL keeps it greyed.
    SendMessageW(lb, LB_RESETCONTENT, 0, 0);
    EXPECT_FALSE(GetWindowLongW(lb, GWL_STYLE) & WS_VSCROLL);
    HWND kept = host.Add(L"ListBox", L"", WS_VSCROLL | LBS_DISABLENOSCROLL, 150, 10, 100, 50, 2);
    EXPECT_TRUE(GetWindowLongW(kept, GWL_STYLE) & WS_VSCROLL);
}

TEST(ListBox, OwnerDrawnItemsAreMeasuredAndDrawnByTheParent) {
    Host host(300, 200);
    std::vector<UINT> measured;
    // Answers as an owner-drawing parent would. A measured height depends on the item index, 10,
    // 15 and 20 for items 0 to 2, so a wrong itemID shows up as a wrong height. WM_COMPAREITEM
    // orders items by their data as numbers.
    host.hook = [&](UINT m, WPARAM, LPARAM l, bool& done) -> LRESULT {
        if (m == WM_MEASUREITEM) {
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
            if (mi->CtlType == ODT_LISTBOX) {
                measured.push_back(mi->itemID);
                mi->itemHeight = 10 + 5 * mi->itemID;
                done = true;
                return TRUE;
            }
        }
        if (m == WM_COMPAREITEM) {
            auto* ci = reinterpret_cast<COMPAREITEMSTRUCT*>(l);
            done = true;
            return ci->itemData1 < ci->itemData2 ? -1 : ci->itemData1 > ci->itemData2 ? 1 : 0;
        }
        return 0;
    };
    HWND fixed = host.Add(L"ListBox", L"", LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, 10, 10, 100, 80, 1);
    EXPECT_EQ(measured, (std::vector<UINT>{0}));  // once, at creation
    EXPECT_EQ(SendMessageW(fixed, LB_GETITEMHEIGHT, 0, 0), 10);
    // Forgets the fixed list's measurement, so the count below belongs to the variable list alone.
    measured.clear();
    HWND variable = host.Add(L"ListBox", L"", LBS_OWNERDRAWVARIABLE | LBS_SORT, 120, 10, 100, 80, 2);
    // Without LBS_HASSTRINGS the item is its data, sorted by WM_COMPAREITEM.
    SendMessageW(variable, LB_ADDSTRING, 0, 30);
    SendMessageW(variable, LB_ADDSTRING, 0, 10);
    SendMessageW(variable, LB_ADDSTRING, 0, 20);
    EXPECT_EQ(SendMessageW(variable, LB_GETITEMDATA, 0, 0), 10);
    EXPECT_EQ(SendMessageW(variable, LB_GETITEMDATA, 2, 0), 30);
    // A variable-height list asks once for each item added, not at creation as the fixed one does.
    EXPECT_EQ(measured.size(), 3u);
    ULONG_PTR data = 0;
    // With no strings kept, LB_GETTEXT writes the item's data into the buffer and returns its size
    // in bytes, so the target must be a ULONG_PTR.
    EXPECT_EQ(SendMessageW(variable, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(&data)),
              static_cast<LRESULT>(sizeof(ULONG_PTR)));
    EXPECT_EQ(data, 20u);
    RECT r{};
    SendMessageW(variable, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r));
    // Item 1 begins where item 0 ends, whatever height item 0 was given.
    EXPECT_EQ(r.top, SendMessageW(variable, LB_GETITEMHEIGHT, 0, 0));
    Fill(fixed, {L"x", L"y"});
    SendMessageW(fixed, LB_SETCURSEL, 1, 0);
    SetFocus(fixed);
    host.Take();
    // The whole client area has to be repainted for both rows to send WM_DRAWITEM. Take comes
    // first, so no earlier drawing is counted.
    InvalidateRect(fixed, nullptr, TRUE);
    UpdateWindow(fixed);
    std::vector<Note> draws;
    for (auto& n : host.Take())
        if (n.msg == WM_DRAWITEM)
            draws.push_back(n);
    ASSERT_EQ(draws.size(), 2u);
    // For WM_DRAWITEM the note's code holds the item index. The states are compared whole, so a
    // stray flag fails as well as a missing one.
    EXPECT_EQ(draws[0].code, 0u);
    EXPECT_EQ(draws[0].state, 0u);
    EXPECT_EQ(draws[1].code, 1u);
    EXPECT_EQ(draws[1].state, static_cast<UINT>(ODS_SELECTED | ODS_FOCUS));
    // Deleting items with data tells the parent.
    std::vector<ULONG_PTR> deleted;
    // Replaces the measuring hook. done is left alone, so the message still gets its default
    // handling.
    host.hook = [&](UINT m, WPARAM, LPARAM l, bool&) -> LRESULT {
        if (m == WM_DELETEITEM)
            deleted.push_back(reinterpret_cast<DELETEITEMSTRUCT*>(l)->itemData);
        return 0;
    };
    SendMessageW(variable, LB_DELETESTRING, 0, 0);
    // Item 0 after sorting is the one with data 10, although 30 was added first.
    EXPECT_EQ(deleted, (std::vector<ULONG_PTR>{10}));
    // The variable list still has two items, and clearing them when host destroys it can send
    // WM_DELETEITEM. By then the captured vector is gone, so the hook has to be taken off first.
    host.hook = nullptr;
}

TEST(ListBox, ClassicLookMatchesTheGoldenImage) {
    Host host(280, 120);
    HWND normal =
        Fill(host.Add(L"ListBox", L"", WS_VSCROLL, 10, 10, 80, 100, 1, WS_EX_CLIENTEDGE),
             {L"Alpha", L"Beta", L"Gamma", L"Delta", L"Epsilon", L"Zeta", L"Eta", L"Theta", L"Iota"});
    HWND focused =
        Fill(host.Add(L"ListBox", L"", 0, 100, 10, 80, 100, 2, WS_EX_CLIENTEDGE), {L"One", L"Two", L"Three"});
    HWND disabled =
        Fill(host.Add(L"ListBox", L"", WS_DISABLED | WS_BORDER, 190, 10, 80, 100, 3), {L"Grey", L"Items"});
    // Each list has a selected item, so the picture covers a selection without focus, with focus
    // and in a disabled list.
    SendMessageW(normal, LB_SETCURSEL, 2, 0);
    SendMessageW(focused, LB_SETCURSEL, 1, 0);
    SendMessageW(disabled, LB_SETCURSEL, 0, 0);
    SetFocus(focused);
    ExpectGolden(host.hwnd, "listbox.png");
    ExpectPrintClientMatches(host.hwnd, focused);
}

// Without LBS_NOINTEGRALHEIGHT the box shrinks to whole rows, on creation and when its font changes; a
// focused box with nothing selected shows the focus on its first item.
TEST(ListBox, WholeRowsAndFocusWithoutSelection) {
    Host host(280, 140);
    struct Case {
        DWORD style;
        bool whole;
    } cases[] = {{0, true}, {LBS_NOINTEGRALHEIGHT, false}};
    for (const Case& c : cases) {
        HWND lb =
            Fill(host.Add(L"ListBox", L"", c.style, 10, 10, 80, 101, 1, WS_EX_CLIENTEDGE), {L"One", L"Two"});
        // The row height is asked from the list, so the test does not depend on the font.
        int row = static_cast<int>(SendMessageW(lb, LB_GETITEMHEIGHT, 0, 0));
        RECT r;
        GetClientRect(lb, &r);
        // Guards the remainder below against a division by zero.
        ASSERT_GT(row, 0);
        if (c.whole)
            EXPECT_EQ(r.bottom % row, 0) << r.bottom << " " << row;
        else
            EXPECT_EQ(r.bottom, 101 - 4);
        // Both cases use the same place and id, so the first box has to go before the next is
        // made.
        DestroyWindow(lb);
    }
    // Owner drawing lets the test read the focus state from WM_DRAWITEM instead of from pixels.
    HWND drawn = host.Add(L"ListBox", L"", LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, 100, 10, 80, 60, 2);
    Fill(drawn, {L"First", L"Second"});
    SetFocus(drawn);
    host.Take();
    InvalidateRect(drawn, nullptr, TRUE);
    UpdateWindow(drawn);
    bool focusOnFirst = false;
    for (const Note& n : host.Take())
        focusOnFirst |= n.msg == WM_DRAWITEM && n.code == 0 && (n.state & ODS_FOCUS);
    // The focus mark on item 0 must not turn into a selection.
    EXPECT_EQ(SendMessageW(drawn, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_TRUE(focusOnFirst);
}
