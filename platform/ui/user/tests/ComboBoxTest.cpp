// "ComboBox" and its "ComboLBox": CB_* onto the list, GetComboBoxInfo, dropping and picking with the mouse
// and the keys, CBN_* in order, owner drawing, the edit of drop-down combos, and the classic look.
#include "ControlTestSupport.h"

using namespace ControlTest;

namespace {

// Adds a combo with five strings. The tests rely on their indices: red 0, green 1, blue 2, cyan 3,
// magenta 4. No caller passes CBS_SORT, so they stay in the order added. The height of 120 takes
// in the dropped list, not just the field.
HWND Combo(Host& host, DWORD style, int x, int y, int id) {
    HWND c = host.Add(L"ComboBox", L"", style | WS_VSCROLL, x, y, 120, 120, id);
    for (auto* s : {L"red", L"green", L"blue", L"cyan", L"magenta"})
        SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    return c;
}

}  // namespace

TEST(ComboBox, MessagesAndInfoAnswerAsWindowsDoes) {
    Host host(300, 200);
    HWND c = Combo(host, CBS_DROPDOWNLIST, 10, 10, 1);
    ASSERT_TRUE(c);
    auto S = [](const wchar_t* s) { return reinterpret_cast<LPARAM>(s); };
    wchar_t buf[32] = {};
    // The rows run in order on one combo, so each sees the state left by those before it.
    // CB_SELECTSTRING with "gr" picks green, for example, and the next row reads 1. Inserting
    // "black" makes six items, and deleting it again returns the 5 that remain. Setting the
    // selection to 99 fails and also clears it, as the last row shows.
    struct Case {
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        LRESULT result;
    } cases[] = {
        {CB_GETCOUNT, 0, 0, 5},
        {CB_GETCURSEL, 0, 0, CB_ERR},
        {CB_SETCURSEL, 2, 0, 2},
        {CB_GETCURSEL, 0, 0, 2},
        {CB_GETLBTEXTLEN, 2, 0, 4},
        {CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(buf), 4},
        {WM_GETTEXTLENGTH, 0, 0, 4},  // the field shows the selection
        {CB_FINDSTRING, static_cast<WPARAM>(-1), S(L"MA"), 4},
        {CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), S(L"cyan"), 3},
        {CB_SELECTSTRING, static_cast<WPARAM>(-1), S(L"gr"), 1},
        {CB_GETCURSEL, 0, 0, 1},
        {CB_SETITEMDATA, 1, 77, TRUE},
        {CB_GETITEMDATA, 1, 0, 77},
        {CB_INSERTSTRING, 0, S(L"black"), 0},
        {CB_DELETESTRING, 0, 0, 5},
        {CB_GETDROPPEDSTATE, 0, 0, FALSE},
        {CB_GETEDITSEL, 0, 0, CB_ERR},  // a drop-down list has no edit
        {CB_LIMITTEXT, 5, 0, CB_ERR},
        {CB_SETEXTENDEDUI, TRUE, 0, CB_OKAY},
        {CB_GETEXTENDEDUI, 0, 0, TRUE},
        {CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0, 15},
        {CB_SETCURSEL, 99, 0, CB_ERR},
        {CB_GETCURSEL, 0, 0, CB_ERR},
    };
    int i = 0;
    for (auto& k : cases) {
        EXPECT_EQ(SendMessageW(c, k.msg, k.wp, k.lp), k.result) << "case " << i;
        ++i;
    }
    // Filled by the CB_GETLBTEXT row, which asked for item 2.
    EXPECT_STREQ(buf, L"blue");
    RECT wr;
    GetWindowRect(c, &wr);
    EXPECT_EQ(wr.bottom - wr.top, 21);  // the field; the rest of the height is the list's
    COMBOBOXINFO info{};
    // The size has to be set before the call; the structure with a cbSize of 4 further down is
    // refused.
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(c, &info));
    EXPECT_EQ(info.hwndCombo, c);
    // A drop-down list has no edit, so the combo itself stands as the item window. The
    // CBS_DROPDOWN combo below reports an Edit there.
    EXPECT_EQ(info.hwndItem, c);
    EXPECT_EQ(UserTest::ClassOf(info.hwndList), L"ComboLBox");
    EXPECT_EQ(GetDlgCtrlID(info.hwndList), 1000);
    EXPECT_EQ(info.rcButton.right - info.rcButton.left, GetSystemMetrics(SM_CXVSCROLL));
    // The combo is 120 wide, so the button ends 2 pixels short of its right edge.
    EXPECT_EQ(info.rcButton.right, 118);
    EXPECT_EQ(info.stateButton, 0u);
    EXPECT_LT(info.rcItem.right, info.rcButton.left);
    COMBOBOXINFO bad{};
    bad.cbSize = 4;
    EXPECT_FALSE(GetComboBoxInfo(c, &bad));
    // The host window is not a combo, so the call must fail even with a valid cbSize.
    EXPECT_FALSE(GetComboBoxInfo(host.hwnd, &info));
    HWND dd = Combo(host, CBS_DROPDOWN, 150, 10, 2);
    ASSERT_TRUE(GetComboBoxInfo(dd, &info));
    EXPECT_EQ(UserTest::ClassOf(info.hwndItem), L"Edit");
    EXPECT_EQ(GetDlgCtrlID(info.hwndItem), 1001);
    SendMessageW(dd, CB_SETCURSEL, 3, 0);
    EXPECT_EQ(TextOf(info.hwndItem), L"cyan");
    // The low word is the start and the high word the end of the selection: 0 to 4 covers all of
    // "cyan".
    EXPECT_EQ(SendMessageW(dd, CB_GETEDITSEL, 0, 0), MAKELONG(0, 4));
    EXPECT_TRUE(host.Codes().empty());  // messages notify nothing
}

// Follows the list through a drop, a pick and a cancel. Selecting item 0 first gives a known
// starting point, so that a changed selection can be told from a kept one.
TEST(ComboBox, DroppingAndPickingWithTheMouse) {
    Host host(300, 250);
    HWND c = Combo(host, CBS_DROPDOWNLIST, 10, 10, 1);
    SendMessageW(c, CB_SETCURSEL, 0, 0);
    UpdateWindow(host.hwnd);
    Pump();
    host.Take();
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(c, &info);
    // This point lies in the field, not on the arrow button: on a drop-down list a press there
    // drops the list too.
    POINT p = Screen(c, 50, 10);
    SetCursorPos(p.x, p.y);
    Button(true);
    Pump();
    EXPECT_TRUE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_TRUE(IsWindowVisible(info.hwndList));
    // The structure is a snapshot, so it is fetched again whenever the button state is to be read.
    // The list's handle stays the same throughout.
    GetComboBoxInfo(c, &info);
    EXPECT_EQ(info.stateButton, static_cast<DWORD>(STATE_SYSTEM_PRESSED));
    Button(false);
    Pump();
    EXPECT_TRUE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));  // letting go outside the list keeps it open
    GetComboBoxInfo(c, &info);
    EXPECT_EQ(info.stateButton, 0u);
    RECT lr, cr;
    GetWindowRect(info.hwndList, &lr);
    GetWindowRect(c, &cr);
    EXPECT_EQ(lr.top, cr.bottom);
    EXPECT_EQ(lr.left, cr.left);
    // The focus notification comes first because the press gives the combo the focus before it
    // drops the list.
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{CBN_SETFOCUS, CBN_DROPDOWN}));
    // Hovering moves the highlight; a click on the third item picks it.
    RECT item{};
    // The rectangle is in the list's client coordinates, as ClickAt needs here; 3 pixels below its
    // top is inside the item.
    SendMessageW(info.hwndList, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&item));
    ClickAt(info.hwndList, 10, item.top + 3);
    EXPECT_FALSE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_FALSE(IsWindowVisible(info.hwndList));
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 2);
    // After a mouse pick CBN_SELCHANGE comes last, once the list is closed. With the keyboard it
    // comes while the list is still open, before CBN_SELENDOK.
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}));
    // Dropped again, a click outside cancels and keeps the old selection.
    ClickAt(c, 50, 10);
    EXPECT_TRUE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
    SendMessageW(info.hwndList, LB_GETITEMRECT, 4, reinterpret_cast<LPARAM>(&item));
    POINT over = Screen(info.hwndList, 10, item.top + 3);
    SetCursorPos(over.x, over.y);
    Pump();
    // Hovering has moved the list's own selection to 4. The click outside must throw that away and
    // bring the combo back to 2.
    EXPECT_EQ(SendMessageW(info.hwndList, LB_GETCURSEL, 0, 0), 4);
    // Clears the notifications of the second drop, so the next list holds just those of the
    // cancel.
    host.Take();
    ClickAt(host.hwnd, 250, 200);
    EXPECT_FALSE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{CBN_SELENDCANCEL, CBN_CLOSEUP}));
}

TEST(ComboBox, KeysAndTheWheelChangeTheSelection) {
    Host host(300, 250);
    HWND c = Combo(host, CBS_DROPDOWNLIST, 10, 10, 1);
    SetFocus(c);
    host.Take();
    // With nothing selected, the first Down goes to item 0.
    Keys({VK_DOWN});
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 0);
    // From 0, Down goes to 1, End to 4 and Up back to 3, all with the list closed.
    Keys({VK_DOWN, VK_END, VK_UP});
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 3);
    // One notification for each of the four keys so far. The round brackets matter: they build
    // four equal elements, where braces would make a list of two values.
    EXPECT_EQ(host.Codes(), (std::vector<UINT>(4, CBN_SELCHANGE)));
    // A letter jumps to the item starting with it, here "blue" at 2. One wheel notch down then
    // moves on to 3.
    Keys({'B'});
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 2);
    Wheel(c, 20, 10, -1);
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 3);
    host.Take();
    // F4 drops; the arrows move within the list; Return picks.
    Keys({VK_F4});
    EXPECT_TRUE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
    Keys({VK_DOWN});
    Keys({VK_RETURN});
    EXPECT_FALSE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 4);
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));
    // Escape cancels back to the selection at the drop.
    Keys({VK_F4, VK_HOME, VK_ESCAPE});
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 4);
}

TEST(ComboBox, TheEditOfADropDownComboReportsThroughTheCombo) {
    Host host(300, 250);
    HWND c = Combo(host, CBS_DROPDOWN, 10, 10, 1);
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(c, &info);
    UpdateWindow(host.hwnd);
    // The click goes to the edit inside the combo. It takes the focus, but what it reports reaches
    // the parent as CBN_* codes.
    ClickAt(info.hwndItem, 5, 5);
    EXPECT_EQ(GetFocus(), info.hwndItem);
    Type(L"gr");
    EXPECT_EQ(TextOf(c), L"gr");
    // Each typed letter gives an update and then a change, so "gr" makes two pairs after the
    // single focus notification.
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{CBN_SETFOCUS, CBN_EDITUPDATE, CBN_EDITCHANGE, CBN_EDITUPDATE,
                                               CBN_EDITCHANGE}));
    Keys({VK_DOWN});  // the arrows still step through the list
    // Typing "gr" has not selected "green", so Down starts from no selection and lands on item 0.
    EXPECT_EQ(TextOf(c), L"red");
    // Text set on the combo is passed on to its edit.
    SetWindowTextW(c, L"typed");
    EXPECT_EQ(TextOf(info.hwndItem), L"typed");
    host.Take();
    SetFocus(host.hwnd);
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{CBN_KILLFOCUS}));
}

TEST(ComboBox, OwnerDrawnCombosAskTheParent) {
    Host host(300, 250);
    std::vector<std::pair<UINT, UINT>> measured;  // (CtlID, itemID)
    // Must be in place before the combo is added, because the parent is asked for the item heights
    // while the combo is being created. Setting done makes the returned value the answer; other
    // messages are left alone.
    host.hook = [&](UINT m, WPARAM, LPARAM l, bool& done) -> LRESULT {
        if (m == WM_MEASUREITEM) {
            auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
            measured.emplace_back(mi->CtlID, mi->itemID);
            EXPECT_EQ(mi->CtlType, static_cast<UINT>(ODT_COMBOBOX));
            // An itemID of -1 stands for the field. Giving it 18 and the list items 16 lets the
            // two CB_GETITEMHEIGHT checks below tell them apart.
            mi->itemHeight = mi->itemID == static_cast<UINT>(-1) ? 18 : 16;
            done = true;
            return TRUE;
        }
        return 0;
    };
    HWND c = host.Add(L"ComboBox", L"", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS, 10, 10, 120,
                      120, 5);
    ASSERT_TRUE(c);
    // Guards the two element accesses that follow.
    ASSERT_GE(measured.size(), 2u);
    EXPECT_EQ(measured[0], std::make_pair(5u, static_cast<UINT>(-1)));  // the field first
    EXPECT_EQ(measured[1].first, 5u);                                   // then the list, as the combo
    EXPECT_EQ(SendMessageW(c, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 18);
    EXPECT_EQ(SendMessageW(c, CB_GETITEMHEIGHT, 0, 0), 16);
    SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"drawn"));
    SendMessageW(c, CB_SETCURSEL, 0, 0);
    host.Take();
    // Marks the whole field for repainting, so that UpdateWindow is sure to bring a draw request
    // after the record was cleared.
    InvalidateRect(c, nullptr, TRUE);
    UpdateWindow(c);
    bool field = false;
    for (auto& n : host.Take())
        if (n.msg == WM_DRAWITEM && n.from == c && n.code == 0)
            field = true;
    EXPECT_TRUE(field);
    // The dropped list's items come to the parent as the combo's.
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(c, &info);
    SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
    UpdateWindow(info.hwndList);
    bool item = false;
    // Asks for the selected state as well, so that the draw counted is of the highlighted item in
    // the list.
    for (auto& n : host.Take())
        if (n.msg == WM_DRAWITEM && n.from == c && n.code == 0 && (n.state & ODS_SELECTED))
            item = true;
    EXPECT_TRUE(item);
    SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
    // The hook holds a reference to measured, which is destroyed before host because it was
    // declared later. Clearing the hook keeps messages sent while the host goes away from using
    // it.
    host.hook = nullptr;
}

// The skinned combos take the list over: subclassed, its own scroll bar in place of WS_VSCROLL, its scroll
// state read back with GetScrollInfo, its items walked with LB_GETTOPINDEX and LB_GETITEMRECT.
TEST(ComboBox, TheListCanBeTakenOverAsTheSkinnedCombosDo) {
    Host host(300, 250);
    // Twelve items are too many for the list of an 80 pixel high combo, so there is something to
    // scroll.
    HWND c = host.Add(L"ComboBox", L"", CBS_DROPDOWNLIST | WS_VSCROLL, 10, 10, 120, 80, 1);
    for (int i = 0; i < 12; ++i)
        SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::to_wstring(i).c_str()));
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetComboBoxInfo(c, &info));
    // These are static because the replacement procedure is a plain function pointer made from a
    // lambda, which cannot capture locals.
    static WNDPROC old = nullptr;
    static int seen = 0;
    // A static keeps its value between runs in the same process, so the count starts over each
    // time.
    seen = 0;
    old = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(info.hwndList, GWLP_WNDPROC,
                          reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                              if (m == WM_PAINT)
                                  ++seen;
                              // Everything is passed on to the original procedure, so the list
                              // keeps working and only its paints are counted.
                              return CallWindowProcW(old, h, m, w, l);
                          })));
    LONG st = GetWindowLongW(info.hwndList, GWL_STYLE);
    // Takes the built-in scroll bar away before the drop. The list must not bring it back, yet
    // must still keep scroll data for GetScrollInfo.
    SetWindowLongW(info.hwndList, GWL_STYLE, (st | WS_CLIPCHILDREN | LBS_DISABLENOSCROLL) & ~WS_VSCROLL);
    SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
    UpdateWindow(info.hwndList);
    EXPECT_GT(seen, 0);
    EXPECT_FALSE(GetWindowLongW(info.hwndList, GWL_STYLE) & WS_VSCROLL);  // not put back
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    ASSERT_TRUE(GetScrollInfo(info.hwndList, SB_VERT, &si));
    // nMax is the index of the last of twelve items. The page size has to be above 0 and below 12,
    // which means that only part of the list fits.
    EXPECT_EQ(si.nMax, 11);
    EXPECT_GT(si.nPage, 0u);
    EXPECT_LT(si.nPage, 12u);
    SendMessageW(info.hwndList, LB_SETTOPINDEX, 3, 0);
    EXPECT_EQ(SendMessageW(info.hwndList, LB_GETTOPINDEX, 0, 0), 3);
    RECT r{};
    SendMessageW(info.hwndList, LB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&r));
    // With item 3 scrolled to the top, its rectangle starts at the list's upper edge.
    EXPECT_EQ(r.top, 0);
    SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
    // Puts the original procedure back while the list window still exists.
    SetWindowLongPtrW(info.hwndList, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
}

TEST(ComboBox, ClassicLookMatchesTheGoldenImage) {
    Host host(280, 160);
    HWND normal = Combo(host, CBS_DROPDOWNLIST, 10, 10, 1);
    HWND focused = Combo(host, CBS_DROPDOWNLIST, 140, 10, 2);
    HWND disabled = Combo(host, CBS_DROPDOWNLIST | WS_DISABLED, 10, 40, 3);
    HWND edit = Combo(host, CBS_DROPDOWN, 140, 40, 4);
    HWND pressed = Combo(host, CBS_DROPDOWNLIST, 10, 70, 5);
    for (HWND c : {normal, focused, disabled, edit, pressed})
        SendMessageW(c, CB_SETCURSEL, 1, 0);
    SetFocus(focused);
    // Taken before the mouse goes down, so the fifth combo still has its normal look in this
    // picture.
    ExpectGolden(host.hwnd, "combobox.png");
    ExpectPrintClientMatches(host.hwnd, focused);
    // Pressed: the button held down drops the list, highlighted on the selection.
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    GetComboBoxInfo(pressed, &info);
    // Half of left plus right is the middle of the arrow button, wherever the combo has placed it.
    POINT at = Screen(pressed, (info.rcButton.left + info.rcButton.right) / 2, 8);
    SetCursorPos(at.x, at.y);
    Button(true);
    Pump();
    GetComboBoxInfo(pressed, &info);
    EXPECT_EQ(info.stateButton, static_cast<DWORD>(STATE_SYSTEM_PRESSED));
    ExpectGolden(host.hwnd, "combobox-pressed.png");
    // The list is a window of its own, so it is compared with a separate image.
    ExpectGolden(info.hwndList, "combolist.png");
    Button(false);
    Pump();
    // Letting go of the mouse outside the list does not close it, so it is closed here before the
    // host is destroyed.
    SendMessageW(pressed, CB_SHOWDROPDOWN, FALSE, 0);
}
