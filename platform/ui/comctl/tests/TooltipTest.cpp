// Tool tips: the TTM_* table, showing on relayed and subclassed mouse input after the delay, TTN_* to the
// tool's window, tracking tips, and the classic look.
#include "../../user/tests/ControlTestSupport.h"

using namespace ControlTest;

namespace {

// Tests tool tips by adding tools to a tip window and then making it show in three ways: by
// relayed mouse messages, by subclassing the tool, and by tracking. MakeTip creates the tip with a
// short delay, Tool fills in the structure that names a tool, and Relay hands the tip a mouse
// message as an owner's message loop would. A tool is known by its window and id together, so
// later calls must repeat both. Tips that wait for the delay need messages pumped, while clicks
// and tracking act at once.
HWND MakeTip(HWND owner) {
    // TTS_ALWAYSTIP lets the tip show even when its owner isn't the active window. It starts with
    // no size, because it fits itself to its text when shown.
    HWND tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0,
                               owner, nullptr, nullptr, nullptr);
    SendMessageW(tip, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    // One millisecond, so the tests hardly wait for the delay.
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 1);
    return tip;
}

// The text pointer works both ways: it is the text when a tool is added or updated, and the buffer
// to fill when one is queried. It isn't const for that reason.
TOOLINFOW Tool(HWND hwnd, UINT_PTR id, UINT flags, RECT r, LPWSTR text) {
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = flags;
    ti.hwnd = hwnd;
    ti.uId = id;
    ti.rect = r;
    ti.lpszText = text;
    return ti;
}

// x and y are client coordinates of the window under the mouse. The screen point in the MSG stays
// zero, so a test that checks where the tip appears must move the real cursor as well.
void Relay(HWND tip, HWND over, UINT msg, int x, int y) {
    MSG m{over, msg, 0, MAKELPARAM(x, y), 0, {}};
    SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
}

}  // namespace

TEST(Tooltip, MessagesAnswerAsWindowsDoes) {
    Host host(200, 100);
    HWND tip = MakeTip(host.hwnd);
    ASSERT_TRUE(tip);
    EXPECT_TRUE(GetWindowLongW(tip, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(UserTest::ClassOf(tip), L"tooltips_class32");
    wchar_t hello[] = L"Hello";
    TOOLINFOW ti = Tool(host.hwnd, 1, 0, RECT{0, 0, 50, 50}, hello);
    EXPECT_TRUE(SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti)));
    // The callback value stands for text that the tip asks the tool's window for when it needs it.
    TOOLINFOW cb = Tool(host.hwnd, 2, 0, RECT{50, 0, 100, 50}, LPSTR_TEXTCALLBACKW);
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&cb));
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 2);
    wchar_t buf[80] = {};
    TOOLINFOW q = Tool(host.hwnd, 1, 0, RECT{}, buf);
    EXPECT_TRUE(SendMessageW(tip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&q)));
    EXPECT_STREQ(buf, L"Hello");
    EXPECT_EQ(q.rect.right, 50);
    wchar_t bye[] = L"Bye";
    ti.lpszText = bye;
    SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
    q.lpszText = buf;
    // wParam is the room in the buffer in characters, with the terminator.
    SendMessageW(tip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&q));
    EXPECT_STREQ(buf, L"Bye");
    // 60 lies in the second tool, which spans 50 to 100; 150 is outside both.
    TTHITTESTINFOW ht{host.hwnd, POINT{60, 10}, {}};
    EXPECT_TRUE(SendMessageW(tip, TTM_HITTESTW, 0, reinterpret_cast<LPARAM>(&ht)));
    EXPECT_EQ(ht.ti.uId, 2u);
    ht.pt = POINT{150, 10};
    EXPECT_FALSE(SendMessageW(tip, TTM_HITTESTW, 0, reinterpret_cast<LPARAM>(&ht)));
    // -1 means no width limit was set; the next call gets this call's 120 back.
    EXPECT_EQ(SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 120), -1);
    EXPECT_EQ(SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 200), 120);
    EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 1);
    SendMessageW(tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 3000);
    EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 3000);
    EXPECT_EQ(SendMessageW(tip, TTM_GETTIPBKCOLOR, 0, 0), static_cast<LRESULT>(GetSysColor(COLOR_INFOBK)));
    SendMessageW(tip, TTM_SETTIPBKCOLOR, RGB(1, 2, 3), 0);
    EXPECT_EQ(SendMessageW(tip, TTM_GETTIPBKCOLOR, 0, 0), RGB(1, 2, 3));
    EXPECT_FALSE(SendMessageW(tip, TTM_GETCURRENTTOOLW, 0, 0));
    SendMessageW(tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
    // Only the tool with id 1 was deleted, so asking for it fails while the count is still 1.
    EXPECT_FALSE(SendMessageW(tip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&q)));
    DestroyWindow(tip);
}

TEST(Tooltip, RelayedMouseShowsAfterTheDelayAndAClickPops) {
    Host host(200, 100);
    HWND tip = MakeTip(host.hwnd);
    std::vector<UINT> codes;
    // Records the order of the notifications and supplies the text. szText holds 80 characters,
    // and done marks the request as answered.
    host.hook = [&](UINT m, WPARAM, LPARAM l, bool& done) -> LRESULT {
        if (m == WM_NOTIFY) {
            auto* hdr = reinterpret_cast<NMHDR*>(l);
            codes.push_back(hdr->code);
            if (hdr->code == TTN_GETDISPINFOW) {
                auto* di = reinterpret_cast<NMTTDISPINFOW*>(l);
                EXPECT_EQ(hdr->idFrom, 7u);
                wcscpy(di->szText, L"From the owner");
                done = true;
            }
        }
        return 0;
    };
    TOOLINFOW cb = Tool(host.hwnd, 7, 0, RECT{0, 0, 100, 100}, LPSTR_TEXTCALLBACKW);
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&cb));
    POINT at = Screen(host.hwnd, 30, 30);
    SetCursorPos(at.x, at.y);
    Relay(tip, host.hwnd, WM_MOUSEMOVE, 30, 30);
    // The delay runs on a timer, so the tip can't appear until messages are pumped.
    ASSERT_TRUE(UserTest::PumpUntil([&] { return IsWindowVisible(tip) != FALSE; }));
    // The text has to come before the tip is shown, because its size depends on it.
    EXPECT_EQ(codes, (std::vector<UINT>{TTN_GETDISPINFOW, TTN_SHOW}));
    EXPECT_TRUE(SendMessageW(tip, TTM_GETCURRENTTOOLW, 0, 0));
    RECT r;
    GetWindowRect(tip, &r);
    EXPECT_EQ(r.left, at.x);
    EXPECT_GT(r.top, at.y);  // below the pointer
    EXPECT_GT(r.right - r.left, 40);
    codes.clear();
    // The click must hide the tip within the call, so nothing is pumped before the check.
    Relay(tip, host.hwnd, WM_LBUTTONDOWN, 30, 30);
    EXPECT_FALSE(IsWindowVisible(tip));
    EXPECT_EQ(codes, (std::vector<UINT>{TTN_POP}));
    // Not again until the pointer leaves the tool; outside any tool nothing shows.
    Relay(tip, host.hwnd, WM_MOUSEMOVE, 150, 30);
    Pump();
    EXPECT_FALSE(IsWindowVisible(tip));
    // A deactivated tip stays hidden.
    SendMessageW(tip, TTM_ACTIVATE, FALSE, 0);
    // 20, 20 is inside the tool, so only the deactivation keeps the tip hidden. The 20 ms sleep is
    // well past the 1 ms delay, so a timer started by mistake would fire in Pump.
    Relay(tip, host.hwnd, WM_MOUSEMOVE, 20, 20);
    Sleep(20);
    Pump();
    EXPECT_FALSE(IsWindowVisible(tip));
    // The hook writes to codes, which is destroyed before host, so it is removed first.
    host.hook = nullptr;
    DestroyWindow(tip);
}

TEST(Tooltip, SubclassedToolsAndTrackingTips) {
    Host host(200, 100);
    HWND button = host.Add(L"Button", L"Tool", BS_PUSHBUTTON, 10, 10, 80, 24, 1);
    HWND tip = MakeTip(host.hwnd);
    wchar_t text[] = L"A button";
    TOOLINFOW ti =
        Tool(host.hwnd, reinterpret_cast<UINT_PTR>(button), TTF_IDISHWND | TTF_SUBCLASS, RECT{}, text);
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    UpdateWindow(host.hwnd);
    POINT p = Screen(button, 20, 10);
    SetCursorPos(p.x, p.y);
    ASSERT_TRUE(UserTest::PumpUntil([&] { return IsWindowVisible(tip) != FALSE; }));
    // The button still works as before under the tip's subclass.
    host.Take();
    ClickAt(button, 20, 10);
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{BN_CLICKED}));
    EXPECT_FALSE(IsWindowVisible(tip));
    // Destroying the tip must also take its subclass off the button, or the next click would run
    // through a tip that no longer exists.
    DestroyWindow(tip);
    host.Take();
    ClickAt(button, 22, 10);
    EXPECT_EQ(host.Codes(), (std::vector<UINT>{BN_CLICKED}));

    HWND track = MakeTip(host.hwnd);
    wchar_t where[] = L"Here";
    // A tracking tip is shown and hidden by message, without mouse or delay. TTF_ABSOLUTE puts it
    // exactly at the given screen point, so 300, 200 is expected unchanged.
    TOOLINFOW tt = Tool(host.hwnd, 3, TTF_TRACK | TTF_ABSOLUTE, RECT{}, where);
    SendMessageW(track, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tt));
    SendMessageW(track, TTM_TRACKPOSITION, 0, MAKELPARAM(300, 200));
    SendMessageW(track, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tt));
    EXPECT_TRUE(IsWindowVisible(track));
    RECT r;
    GetWindowRect(track, &r);
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 200);
    SendMessageW(track, TTM_TRACKPOSITION, 0, MAKELPARAM(310, 220));
    GetWindowRect(track, &r);
    EXPECT_EQ(r.left, 310);
    SendMessageW(track, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&tt));
    EXPECT_FALSE(IsWindowVisible(track));
    DestroyWindow(track);
}

TEST(Tooltip, ClassicLookMatchesTheGoldenImage) {
    Host host(200, 100);
    HWND tip = MakeTip(host.hwnd);
    wchar_t text[] = L"A tool tip in the classic look";
    TOOLINFOW tt = Tool(host.hwnd, 3, TTF_TRACK | TTF_ABSOLUTE, RECT{}, text);
    SendMessageW(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tt));
    // The position is given before activation, so the tip is in place when it first shows.
    SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(50, 50));
    SendMessageW(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&tt));
    ExpectGolden(tip, "tooltip.png");
    SendMessageW(tip, TTM_SETMAXTIPWIDTH, 0, 90);
    // The text is the same, but sending it after the new limit of 90 makes the visible tip lay
    // itself out again, now in several lines.
    SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tt));
    ExpectGolden(tip, "tooltip-wrapped.png");
    DestroyWindow(tip);
}
