// "Button" and "Static": messages, notifications from clicks and keys, owner drawing and the classic look.
#include "ControlTestSupport.h"

using namespace ControlTest;

namespace {

constexpr DWORD kAuto = BS_AUTOCHECKBOX;

}  // namespace

// Sends each message straight to the control, so no real mouse or keyboard input is involved, and
// checks the reply and the check state left behind.
TEST(Button, MessagesAnswerAsWindowsDoes) {
    Host host(300, 200);
    HWND check = host.Add(L"Button", L"Check", BS_AUTOCHECKBOX, 10, 10, 100, 16, 1);
    HWND three = host.Add(L"Button", L"Three", BS_AUTO3STATE, 10, 30, 100, 16, 2);
    HWND push = host.Add(L"Button", L"Push", BS_PUSHBUTTON, 10, 50, 80, 23, 3);
    ASSERT_TRUE(check && three && push);
    // The rows run in order and share the state of three live controls, so a row can depend on the
    // ones before it. The check box is set to BST_CHECKED, for instance, and the next row's
    // BM_CLICK brings it to BST_UNCHECKED. Moving or inserting a row can change what later rows
    // should expect.
    struct Case {
        HWND h;
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        LRESULT result;
        // Compared for the check box and the three-state box only; the push button's rows carry a
        // 0 here that is not looked at.
        LRESULT checkAfter;
    } cases[] = {
        {check, BM_GETCHECK, 0, 0, BST_UNCHECKED, BST_UNCHECKED},
        {check, BM_SETCHECK, BST_CHECKED, 0, 0, BST_CHECKED},
        {check, BM_CLICK, 0, 0, 0, BST_UNCHECKED},  // an automatic box toggles
        {three, BM_SETCHECK, BST_INDETERMINATE, 0, 0, BST_INDETERMINATE},
        {three, BM_CLICK, 0, 0, 0, BST_UNCHECKED},      // indeterminate -> unchecked
        {three, BM_CLICK, 0, 0, 0, BST_CHECKED},        // -> checked
        {three, BM_CLICK, 0, 0, 0, BST_INDETERMINATE},  // -> indeterminate
        {push, BM_SETSTATE, TRUE, 0, 0, 0},
        {push, BM_GETSTATE, 0, 0, BST_PUSHED, 0},
        {push, BM_SETSTATE, FALSE, 0, 0, 0},
        {push, BM_GETSTATE, 0, 0, 0, 0},
        {push, WM_GETDLGCODE, 0, 0, DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON, 0},
        {push, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE, 0, 0},
        {push, WM_GETDLGCODE, 0, 0, DLGC_BUTTON | DLGC_DEFPUSHBUTTON, 0},
        {check, WM_GETDLGCODE, 0, 0, DLGC_BUTTON, BST_UNCHECKED},
    };
    // Counts rows from 0 so that a failure names the row that caused it.
    int i = 0;
    for (auto& c : cases) {
        EXPECT_EQ(SendMessageW(c.h, c.msg, c.wp, c.lp), c.result) << "case " << i;
        if (c.h != push) {
            EXPECT_EQ(SendMessageW(c.h, BM_GETCHECK, 0, 0), c.checkAfter) << "case " << i;
        }
        ++i;
    }
    auto bm = CreateCompatibleBitmap(GetDC(nullptr), 8, 8);
    // BM_SETIMAGE returns the image it replaces, and 0 here means the button had none.
    EXPECT_EQ(SendMessageW(push, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bm)), 0);
    EXPECT_EQ(SendMessageW(push, BM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(bm));
    // Takes the bitmap off the button before it is deleted, so the control is not left holding a
    // dead handle.
    SendMessageW(push, BM_SETIMAGE, IMAGE_BITMAP, 0);
    DeleteObject(bm);
    // Every BM_CLICK told the parent.
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{BN_CLICKED, BN_CLICKED, BN_CLICKED, BN_CLICKED}));
}

// Drives the buttons with real input. Codes() hands over what has been gathered and starts again
// from empty, so each expected list covers only the steps since the last Codes() or Take().
TEST(Button, ClicksAndKeysNotifyTheParent) {
    Host host(300, 200);
    HWND check = host.Add(L"Button", L"Check", kAuto, 10, 10, 100, 16, 1);
    HWND radio1 = host.Add(L"Button", L"One", BS_AUTORADIOBUTTON | WS_GROUP, 10, 30, 100, 16, 2);
    HWND radio2 = host.Add(L"Button", L"Two", BS_AUTORADIOBUTTON, 10, 50, 100, 16, 3);
    HWND push = host.Add(L"Button", L"Push", BS_PUSHBUTTON | BS_NOTIFY, 10, 80, 80, 23, 4);
    UpdateWindow(host.hwnd);
    Pump();
    // Drops what creation and the first paint sent to the parent, so the first list below starts
    // with the click.
    host.Take();

    ClickAt(check, 5, 8);
    EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(GetFocus(), check);
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{BN_CLICKED}));

    // Pressed inside, let go outside: no click.
    POINT in = Screen(check, 5, 8), out = Screen(check, 200, 8);
    // The cursor has to be in place before the button goes down, and Pump() has to run before the
    // state is read, because the input reaches the control through the message queue.
    SetCursorPos(in.x, in.y);
    Button(true);
    Pump();
    // BM_GETSTATE also reports the check and focus bits, and this box is both checked and focused
    // by now, so the pushed bit is masked out before comparing.
    EXPECT_EQ(SendMessageW(check, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
    // x 200 lies beyond the 100 pixel width. The box must still follow the mouse there to drop its
    // pushed look while the button is held.
    SetCursorPos(out.x, out.y);
    Pump();
    EXPECT_EQ(SendMessageW(check, BM_GETSTATE, 0, 0) & BST_PUSHED, 0);
    Button(false);
    Pump();
    EXPECT_TRUE(host.Codes().empty());
    EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_CHECKED);

    // The space bar clicks the focused button.
    Keys({VK_SPACE});
    // The keys go to the check box because the earlier click gave it the focus. It was still
    // checked after the cancelled press, so one toggle clears it.
    EXPECT_EQ(SendMessageW(check, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{BN_CLICKED}));

    // WS_GROUP on the first radio button puts both in one group, so clicking the second has to
    // clear the first.
    ClickAt(radio1, 5, 8);
    ClickAt(radio2, 5, 8);
    EXPECT_EQ(SendMessageW(radio1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(SendMessageW(radio2, BM_GETCHECK, 0, 0), BST_CHECKED);
    host.Take();

    // A radio button reports a double click; so does a notifying push button, with its focus changes.
    DoubleClickAt(radio2, 30, 8);
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{BN_CLICKED, BN_DOUBLECLICKED}));
    DoubleClickAt(push, 10, 10);
    // BN_SETFOCUS comes first because the press moves the focus before the click is complete. The
    // radio button losing the focus reports nothing, as it lacks BS_NOTIFY.
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{BN_SETFOCUS, BN_CLICKED, BN_DOUBLECLICKED}));
}

TEST(Button, OwnerDrawnButtonsAskTheParentWithTheirState) {
    Host host(200, 100);
    HWND od = host.Add(L"Button", L"", BS_OWNERDRAW, 10, 10, 60, 24, 7);
    UpdateWindow(host.hwnd);
    Pump();
    // Empties the host's record and returns the item state of each WM_DRAWITEM in it, oldest
    // first. Calling it and ignoring the result just clears the record.
    auto draws = [&] {
        std::vector<UINT> st;
        for (auto& n : host.Take())
            if (n.msg == WM_DRAWITEM)
                st.push_back(n.state);
        return st;
    };
    draws();
    POINT p = Screen(od, 10, 10);
    SetCursorPos(p.x, p.y);
    Button(true);
    Pump();
    // Forces any pending paint now, so that the draw request is on record before it is read.
    UpdateWindow(od);
    auto st = draws();
    // Stops the test here if nothing was drawn, since back() on an empty vector is undefined.
    ASSERT_FALSE(st.empty());
    // One press may cause several draws, so only the last is checked. The comparison is exact:
    // selected and focused, with no other bit set.
    EXPECT_EQ(st.back(), static_cast<UINT>(ODS_SELECTED | ODS_FOCUS));
    Button(false);
    Pump();
    UpdateWindow(od);
    EnableWindow(od, FALSE);
    UpdateWindow(od);
    st = draws();
    ASSERT_FALSE(st.empty());
    // Masked, unlike the check above, so other bits such as the focus may be present or not.
    EXPECT_EQ(st.back() & ODS_DISABLED, static_cast<UINT>(ODS_DISABLED));
    EXPECT_EQ(st.back() & ODS_SELECTED, 0u);
}

// Lays out one control for each look in a single window, brings them into their states, and only
// then compares the picture. Moving a control or changing its text or state changes the image to
// be matched.
TEST(Button, ClassicLookMatchesTheGoldenImage) {
    Host host(330, 210);
    host.Add(L"Button", L"Normal", BS_PUSHBUTTON, 10, 10, 75, 23, 1);
    host.Add(L"Button", L"Default", BS_DEFPUSHBUTTON, 90, 10, 75, 23, 2);
    HWND focused = host.Add(L"Button", L"Focused", BS_PUSHBUTTON, 170, 10, 75, 23, 3);
    HWND pressed = host.Add(L"Button", L"Pressed", BS_PUSHBUTTON, 250, 10, 75, 23, 4);
    host.Add(L"Button", L"Disabled", BS_PUSHBUTTON | WS_DISABLED, 10, 40, 75, 23, 5);
    host.Add(L"Button", L"Left top", BS_PUSHBUTTON | BS_LEFT | BS_TOP, 90, 40, 75, 30, 6);
    host.Add(L"Button", L"Right bottom", BS_PUSHBUTTON | BS_RIGHT | BS_BOTTOM, 170, 40, 90, 30, 7);
    HWND c1 = host.Add(L"Button", L"Checked", BS_AUTOCHECKBOX, 10, 80, 90, 16, 8);
    HWND c2 = host.Add(L"Button", L"Mixed", BS_AUTO3STATE, 10, 100, 90, 16, 9);
    HWND c3 = host.Add(L"Button", L"Disabled", BS_AUTOCHECKBOX | WS_DISABLED, 10, 120, 90, 16, 10);
    HWND c4 = host.Add(L"Button", L"Left text", BS_AUTOCHECKBOX | BS_LEFTTEXT, 10, 140, 90, 16, 11);
    HWND r1 = host.Add(L"Button", L"Radio on", BS_AUTORADIOBUTTON | WS_GROUP, 110, 80, 90, 16, 12);
    host.Add(L"Button", L"Radio off", BS_AUTORADIOBUTTON, 110, 100, 90, 16, 13);
    // WS_GROUP starts a new group here, so this button can be checked at the same time as "Radio
    // on".
    HWND r3 =
        host.Add(L"Button", L"Radio grey", BS_AUTORADIOBUTTON | WS_DISABLED | WS_GROUP, 110, 120, 90, 16, 14);
    HWND like = host.Add(L"Button", L"Push-like", BS_AUTOCHECKBOX | BS_PUSHLIKE, 110, 140, 90, 23, 15);
    host.Add(L"Button", L"Group", BS_GROUPBOX, 210, 80, 110, 90, 16);
    host.Add(L"Static", L"Static text that wraps over two lines", SS_LEFT, 10, 170, 120, 30, 17);
    host.Add(L"Static", L"Centred", SS_CENTER | WS_DISABLED, 140, 175, 60, 16, 18);
    host.Add(L"Static", L"", SS_ETCHEDHORZ, 215, 185, 100, 2, 19);
    // A sent message also reaches the disabled controls, which mouse clicks could not check.
    for (HWND c : {c1, c3, c4, r1, r3, like})
        SendMessageW(c, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageW(c2, BM_SETCHECK, BST_INDETERMINATE, 0);
    SetFocus(focused);
    // Gives the pressed look without holding the mouse down, so nothing has to be released
    // afterwards.
    SendMessageW(pressed, BM_SETSTATE, TRUE, 0);
    ExpectGolden(host.hwnd, "buttons.png");
    ExpectPrintClientMatches(host.hwnd, focused);
    ExpectPrintClientMatches(host.hwnd, c2);
}

TEST(Static, NotifyClicksAndImages) {
    Host host(200, 100);
    HWND plain = host.Add(L"Static", L"plain", SS_LEFT, 10, 10, 80, 16, 1);
    HWND notify = host.Add(L"Static", L"notify", SS_LEFT | SS_NOTIFY, 10, 30, 80, 16, 2);
    HWND icon = host.Add(L"Static", L"", SS_ICON, 100, 10, 32, 32, 3);
    UpdateWindow(host.hwnd);
    Pump();
    host.Take();
    // Without SS_NOTIFY the static is transparent to the mouse; with it, clicks are told.
    POINT p = Screen(plain, 5, 5);
    // WM_NCHITTEST takes screen coordinates, hence the converted point.
    EXPECT_EQ(SendMessageW(plain, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y)), HTTRANSPARENT);
    // The second static sits 20 pixels below the first at the same x, so adding 20 to y gives the
    // same spot inside it.
    EXPECT_EQ(SendMessageW(notify, WM_NCHITTEST, 0, MAKELPARAM(p.x, p.y + 20)), HTCLIENT);
    DoubleClickAt(notify, 5, 5);
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{STN_CLICKED, STN_DBLCLK}));
    // A stock system icon is shared, so the test does not destroy it.
    HICON i = LoadIconW(nullptr, IDI_APPLICATION);
    EXPECT_EQ(SendMessageW(icon, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(i)), 0);
    EXPECT_EQ(SendMessageW(icon, STM_GETIMAGE, IMAGE_ICON, 0), reinterpret_cast<LRESULT>(i));
    // STM_GETICON must give back the same handle that was set through STM_SETIMAGE.
    EXPECT_EQ(SendMessageW(icon, STM_GETICON, 0, 0), reinterpret_cast<LRESULT>(i));
    EXPECT_EQ(SendMessageW(icon, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
}
