// The track bar and the up-down control: messages, scroll notifications from clicks, drags, keys and
// the wheel, the buddy, and the classic look.
#include "ControlTest.h"

namespace {

// Drives track bar and up-down windows with messages and simulated mouse, key and wheel input,
// then checks what the messages return, which notifications reach the host window and how the
// controls are drawn. The host records notifications in m_host.notes in arrival order; tests that
// examine them clear the list just before the input they measure, and Scrolls() picks out the
// scroll messages. The hooks m_host.peek and m_host.answer let a test look into a notification or
// reply to it. State carries over from step to step within a test, so moving or removing a step
// changes the values expected after it.
class BarsFixture : public ControlTest::Fixture {
protected:
    // Filters out WM_NOTIFY traffic and keeps arrival order, so a test can compare the whole
    // scroll sequence with a literal list. The second value of a pair is the position for
    // TB_THUMBPOSITION and 0 for the line, page, end and end-of-track codes checked below.
    std::vector<std::pair<UINT, int>> Scrolls() const {
        std::vector<std::pair<UINT, int>> out;
        for (auto& n : m_host.notes)
            if (n.msg == WM_HSCROLL || n.msg == WM_VSCROLL)
                out.emplace_back(n.code, n.item);
        return out;
    }
};

// The table is a script, not a set of independent cases: one control receives the rows in order,
// and a row relies on the state left by those before it. For example, the position is set to 90,
// then the range 10 to 50 pulls it down to 50, and it stays 50 for the remaining rows.
TEST_F(BarsFixture, TrackBarMessagesAnswerAsWindowsDoes) {
    HWND t = Make(TRACKBAR_CLASSW, TBS_AUTOTICKS, 10, 10, 200, 30);
    ASSERT_TRUE(t);
    struct Case {
        const char* what;
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        // What the message itself returns. For the page and line size setters that is the previous
        // value: the page size is still the initial 20 although the range has become 10 to 80 by
        // then.
        LRESULT result;
        // The position read back after the message, which also shows that queries, tick and
        // selection messages leave it alone.
        int posAfter;
    } cases[] = {
        {"default range min", TBM_GETRANGEMIN, 0, 0, 0, 0},
        {"default range max", TBM_GETRANGEMAX, 0, 0, 100, 0},
        {"set position", TBM_SETPOS, TRUE, 40, 0, 40},
        {"clamped above", TBM_SETPOS, TRUE, 400, 0, 100},
        {"clamped below", TBM_SETPOS, TRUE, -4, 0, 0},
        {"range narrows the position", TBM_SETPOS, TRUE, 90, 0, 90},
        {"set range", TBM_SETRANGE, TRUE, MAKELPARAM(10, 50), 0, 50},
        {"range min", TBM_GETRANGEMIN, 0, 0, 10, 50},
        {"range max only", TBM_SETRANGEMAX, TRUE, 80, 0, 50},
        {"old page size", TBM_SETPAGESIZE, 0, 5, 20, 50},
        {"page size", TBM_GETPAGESIZE, 0, 0, 5, 50},
        {"old line size", TBM_SETLINESIZE, 0, 2, 1, 50},
        {"tick frequency", TBM_SETTICFREQ, 10, 0, 0, 50},
        {"ticks: the ends and every tenth", TBM_GETNUMTICS, 0, 0, 2 + 6, 50},
        {"a tick out of range", TBM_SETTIC, 0, 90, FALSE, 50},
        {"a tick", TBM_SETTIC, 0, 15, TRUE, 50},
        {"selection", TBM_SETSEL, FALSE, MAKELPARAM(20, 30), 0, 50},
        {"selection start", TBM_GETSELSTART, 0, 0, 20, 50},
        {"selection end", TBM_GETSELEND, 0, 0, 30, 50},
    };
    // When the ticks are counted the range is 10 to 80 with a frequency of 10, so the inner ticks
    // are 20, 30, 40, 50, 60 and 70, plus the two ends: 8. The extra tick at 15 is added after the
    // count, so it does not enter the sum.
    for (auto& c : cases) {
        EXPECT_EQ(SendMessageW(t, c.msg, c.wp, c.lp), c.result) << c.what;
        EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), c.posAfter) << c.what;
    }
    // The thumb sits on the channel at the position's place.
    RECT channel{}, thumb{};
    SendMessageW(t, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    // 10 and 80 are the ends of the range the table leaves behind. At the minimum the middle of
    // the thumb falls on the first pixel of the channel; at the maximum it falls on the last one,
    // which is right - 1 because a RECT excludes its right edge.
    SendMessageW(t, TBM_SETPOS, TRUE, 10);
    SendMessageW(t, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    EXPECT_EQ((thumb.left + thumb.right) / 2, channel.left);
    SendMessageW(t, TBM_SETPOS, TRUE, 80);
    SendMessageW(t, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    EXPECT_EQ((thumb.left + thumb.right) / 2, channel.right - 1);
    // The thumb of a horizontal bar is taller than it is wide and sticks out of the channel both
    // above and below.
    EXPECT_GT(thumb.bottom - thumb.top, thumb.right - thumb.left);
    EXPECT_LT(thumb.top, channel.top);
    EXPECT_GT(thumb.bottom, channel.bottom);
}

// The bar keeps its default range of 0 to 100, line size 1 and page size 20, and the expected
// positions follow from these: 50 goes to 51 with a line, to 31 with a page back, then to 100 and
// to 0.
TEST_F(BarsFixture, TrackBarInputReportsScrollCodes) {
    HWND t = Make(TRACKBAR_CLASSW, 0, 10, 10, 210, 30);
    SendMessageW(t, TBM_SETPOS, TRUE, 50);
    // Drops whatever creation and TBM_SETPOS may have reported, because the list compared below
    // must hold the four key presses and nothing else.
    m_host.notes.clear();
    Press(t, VK_RIGHT);
    EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), 51);
    Press(t, VK_PRIOR);
    EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), 31);
    Press(t, VK_END);
    EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), 100);
    Press(t, VK_HOME);
    EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), 0);
    // A key press yields two scroll messages, the movement code and then TB_ENDTRACK, so four keys
    // make eight entries.
    EXPECT_EQ(Scrolls(), (std::vector<std::pair<UINT, int>>{{TB_LINEDOWN, 0},
                                                            {TB_ENDTRACK, 0},
                                                            {TB_PAGEUP, 0},
                                                            {TB_ENDTRACK, 0},
                                                            {TB_BOTTOM, 0},
                                                            {TB_ENDTRACK, 0},
                                                            {TB_TOP, 0},
                                                            {TB_ENDTRACK, 0}}));
    for (auto& n : m_host.notes)
        EXPECT_EQ(n.from, t);
    // Dragging the thumb tracks and ends with the position.
    RECT thumb{}, channel{};
    // VK_HOME left the position at 0, so the drag starts at the left end of the channel and stops
    // in its middle. That is position 50 of 0 to 100, with a tolerance of 1 for turning pixels
    // into positions.
    SendMessageW(t, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    SendMessageW(t, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
    m_host.notes.clear();
    int y = (thumb.top + thumb.bottom) / 2;
    Drag(t, (thumb.left + thumb.right) / 2, y, (channel.left + channel.right) / 2, y);
    int mid = static_cast<int>(SendMessageW(t, TBM_GETPOS, 0, 0));
    EXPECT_NEAR(mid, 50, 1);
    auto s = Scrolls();
    // Stops the test here when the list is too short, since the index size() - 2 below would
    // otherwise run out of bounds. Three is the least a drag can give: one track, the final
    // position and the end.
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s.front().first, static_cast<UINT>(TB_THUMBTRACK));
    EXPECT_EQ(s[s.size() - 2], (std::pair<UINT, int>{TB_THUMBPOSITION, mid}));
    EXPECT_EQ(s.back().first, static_cast<UINT>(TB_ENDTRACK));
    // A click beside the thumb pages toward it; the wheel steps lines.
    m_host.notes.clear();
    // The thumb is near the middle, so a click two pixels inside the right end lies beyond it and
    // moves by one page of 20, not to the clicked place.
    Click(t, channel.right - 2, y);
    EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), mid + 20);
    EXPECT_EQ(Scrolls(), (std::vector<std::pair<UINT, int>>{{TB_PAGEDOWN, 0}, {TB_ENDTRACK, 0}}));
    // A negative delta, the wheel turned towards the user, raises the position by one line of 1,
    // hence mid + 21 after the page step.
    Wheel(t, 20, y, -WHEEL_DELTA);
    EXPECT_EQ(SendMessageW(t, TBM_GETPOS, 0, 0), mid + 21);
    // Vertical bars report WM_VSCROLL.
    HWND v = Make(TRACKBAR_CLASSW, TBS_VERT, 250, 10, 30, 150, 101);
    m_host.notes.clear();
    Press(v, VK_DOWN);
    ASSERT_FALSE(m_host.notes.empty());
    EXPECT_EQ(m_host.notes.front().msg, static_cast<UINT>(WM_VSCROLL));
}

// As in the track bar table, the rows run in order on one control and build on each other. Setters
// return the value they replace: setting 90 in the range 5 to 50 returns the old 20, and the next
// row reads the clamped 50.
TEST_F(BarsFixture, UpDownMessagesAnswerAsWindowsDoes) {
    HWND u = Make(UPDOWN_CLASSW, 0, 10, 10, 16, 24);
    ASSERT_TRUE(u);
    struct Case {
        const char* what;
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        // In UDM_GETRANGE and UDM_SETRANGE the low word is the maximum and the high word the
        // minimum, so MAKELONG(0, 100) means a maximum of 0 below a minimum of 100. The 32-bit
        // messages pass the minimum in wp and the maximum in lp, and carry values such as 70000
        // that do not fit 16 bits.
        LRESULT result;
    } cases[] = {
        {"the default range runs backwards", UDM_GETRANGE, 0, 0, MAKELONG(0, 100)},
        {"set range", UDM_SETRANGE, 0, MAKELPARAM(50, 5), 0},
        {"range", UDM_GETRANGE, 0, 0, MAKELONG(50, 5)},
        {"old position, clamped into the range", UDM_SETPOS, 0, MAKELPARAM(20, 0), 5},
        {"position", UDM_GETPOS, 0, 0, 20},
        {"clamped", UDM_SETPOS, 0, MAKELPARAM(90, 0), 20},
        {"at the top", UDM_GETPOS, 0, 0, 50},
        {"old base", UDM_SETBASE, 16, 0, 10},
        {"base", UDM_GETBASE, 0, 0, 16},
        {"no other base", UDM_SETBASE, 8, 0, 0},
        {"no buddy", UDM_GETBUDDY, 0, 0, 0},
        {"range 32", UDM_SETRANGE32, static_cast<WPARAM>(-1000), 100000, 0},
        {"position 32", UDM_SETPOS32, 0, 70000, 50},
        {"position 32 read", UDM_GETPOS32, 0, 0, 70000},
    };
    for (auto& c : cases)
        EXPECT_EQ(SendMessageW(u, c.msg, c.wp, c.lp), c.result) << c.what;
    // Pairs of seconds held and step size. The return value of UDM_GETACCEL is the number of
    // entries, and the second entry must come back second.
    UDACCEL accel[2] = {{0, 1}, {2, 5}};
    EXPECT_TRUE(SendMessageW(u, UDM_SETACCEL, 2, reinterpret_cast<LPARAM>(accel)));
    UDACCEL back[2] = {};
    EXPECT_EQ(SendMessageW(u, UDM_GETACCEL, 2, reinterpret_cast<LPARAM>(back)), 2);
    EXPECT_EQ(back[1].nInc, 5u);
}

TEST_F(BarsFixture, UpDownClicksAskTheParentAndKeepTheBuddy) {
    // The buddy has to be created before the up-down, because UDS_AUTOBUDDY picks the window that
    // precedes it in the z-order.
    HWND buddy = Make(L"Static", 0, 10, 10, 80, 20, 200);
    HWND u =
        Make(UPDOWN_CLASSW, UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, 0, 0, 16, 20);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(u, UDM_GETBUDDY, 0, 0)), buddy);
    RECT br, ur;
    // These are screen coordinates compared with the client coordinates passed to Make, so the
    // numbers hold only while the host's client area starts at screen x 0. The buddy ran from 10
    // to 90; it gives up the 16 pixels of the up-down less an overlap of 2 and ends at 76.
    GetWindowRect(buddy, &br);
    GetWindowRect(u, &ur);
    EXPECT_EQ(ur.right, 90);  // inside the buddy's old right edge
    EXPECT_EQ(br.right, 90 - 16 + 2);
    // Replaces the default backwards range, which would clamp 999. The start value is chosen so
    // that one step crosses to 1,000 and shows the thousands separator in the buddy's text.
    SendMessageW(u, UDM_SETRANGE32, 0, 2000);
    SendMessageW(u, UDM_SETPOS32, 0, 999);
    EXPECT_EQ(ControlTest::WindowTextOf(buddy), L"999");
    std::vector<std::pair<int, int>> deltas;
    // The hook stays installed for the rest of the test, but deltas is compared once, after the
    // first click. iPos is the position before the step, so stepping up from 999 reports 999 and
    // 1.
    m_host.peek = [&](NMHDR* nm) {
        if (nm->code == UDN_DELTAPOS) {
            auto* ud = reinterpret_cast<NMUPDOWN*>(nm);
            deltas.emplace_back(ud->iPos, ud->iDelta);
        }
    };
    m_host.notes.clear();
    Click(u, 8, 3);  // the upper button
    EXPECT_EQ(SendMessageW(u, UDM_GETPOS32, 0, 0), 1000);
    EXPECT_EQ(ControlTest::WindowTextOf(buddy), L"1,000");
    EXPECT_EQ(deltas, (std::vector<std::pair<int, int>>{{999, 1}}));
    std::vector<std::pair<UINT, UINT>> order;
    for (auto& n : m_host.notes)
        order.emplace_back(n.msg, n.code);
    // The parent is asked with UDN_DELTAPOS before the position changes and hears the scroll
    // messages afterwards.
    EXPECT_EQ(order,
              (std::vector<std::pair<UINT, UINT>>{
                  {WM_NOTIFY, UDN_DELTAPOS}, {WM_VSCROLL, SB_THUMBPOSITION}, {WM_VSCROLL, SB_ENDSCROLL}}));
    Click(u, 8, 17);  // the lower button
    EXPECT_EQ(SendMessageW(u, UDM_GETPOS32, 0, 0), 999);
    // A parent answering non-zero to UDN_DELTAPOS keeps the position.
    m_host.answer = [](NMHDR* nm, LRESULT& r) {
        r = 1;
        return nm->code == UDN_DELTAPOS;
    };
    Click(u, 8, 3);
    EXPECT_EQ(SendMessageW(u, UDM_GETPOS32, 0, 0), 999);
    // Must be cleared before the key press below, or that step would be refused as well.
    m_host.answer = nullptr;
    // The arrow keys in the buddy step it; the text typed there is the position.
    Press(buddy, VK_UP);
    EXPECT_EQ(SendMessageW(u, UDM_GETPOS32, 0, 0), 1000);
    // The text is changed behind the up-down's back; reading the position has to parse the buddy's
    // current text instead of returning the last position set.
    SetWindowTextW(buddy, L"12");
    EXPECT_EQ(SendMessageW(u, UDM_GETPOS32, 0, 0), 12);
    SetWindowTextW(buddy, L"twelve");
    // Text that is not a number is reported in two ways: through the BOOL that lParam points to
    // for UDM_GETPOS32, and as a non-zero high word for UDM_GETPOS.
    BOOL error = FALSE;
    SendMessageW(u, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&error));
    EXPECT_TRUE(error);
    EXPECT_EQ(HIWORD(SendMessageW(u, UDM_GETPOS, 0, 0)), 1);
    // Wrapping at the end, and the wheel.
    HWND w = Make(UPDOWN_CLASSW, UDS_WRAP | UDS_HORZ, 200, 10, 30, 16, 201);
    SendMessageW(w, UDM_SETRANGE32, 0, 3);
    // Starts at the upper end of 0 to 3, so one step up wraps to 0 and the wheel step down
    // afterwards wraps back to 3.
    SendMessageW(w, UDM_SETPOS32, 0, 3);
    m_host.notes.clear();
    Click(w, 25, 8);  // the right button steps up
    EXPECT_EQ(SendMessageW(w, UDM_GETPOS32, 0, 0), 0);
    EXPECT_EQ(m_host.notes.back().msg, static_cast<UINT>(WM_HSCROLL));
    SetFocus(w);  // the wheel goes to the focus
    Wheel(w, 5, 8, -WHEEL_DELTA);
    EXPECT_EQ(SendMessageW(w, UDM_GETPOS32, 0, 0), 3);
}

TEST_F(BarsFixture, ClassicLookMatchesTheGoldenImage) {
    // Track bars: normal, focused, disabled, and with the thumb held; then up-downs in the same states.
    HWND normal = Make(TRACKBAR_CLASSW, TBS_AUTOTICKS, 5, 5, 200, 32);
    HWND focused = Make(TRACKBAR_CLASSW, TBS_BOTH | TBS_ENABLESELRANGE, 210, 5, 200, 36, 101);
    HWND disabled = Make(TRACKBAR_CLASSW, WS_DISABLED | TBS_AUTOTICKS, 5, 45, 200, 32, 102);
    HWND held = Make(TRACKBAR_CLASSW, TBS_VERT | TBS_AUTOTICKS, 210, 45, 32, 120, 103);
    // Equal tick frequency and position on the four bars, so that they differ in the picture only
    // by style and state.
    for (HWND t : {normal, focused, disabled, held}) {
        SendMessageW(t, TBM_SETTICFREQ, 10, 0);
        SendMessageW(t, TBM_SETPOS, TRUE, 30);
    }
    SendMessageW(focused, TBM_SETSEL, TRUE, MAKELPARAM(20, 60));
    HWND uNormal = Make(UPDOWN_CLASSW, 0, 5, 90, 16, 24, 110);
    HWND uDisabled = Make(UPDOWN_CLASSW, WS_DISABLED, 30, 90, 16, 24, 111);
    HWND uHorz = Make(UPDOWN_CLASSW, UDS_HORZ, 55, 90, 32, 16, 112);
    HWND uPressed = Make(UPDOWN_CLASSW, 0, 100, 90, 16, 24, 113);
    SendMessageW(uNormal, UDM_SETRANGE32, 0, 10);
    SendMessageW(uHorz, UDM_SETRANGE32, 0, 10);
    SendMessageW(uPressed, UDM_SETRANGE32, 0, 10);
    (void)uDisabled;
    // The vertical bar's thumb and the last up-down's lower button are held down while the picture is taken.
    RECT thumb{};
    // The thumb rectangle is in client coordinates of the bar, while the cursor is placed in
    // screen coordinates; Screen() converts the middle of the thumb.
    SendMessageW(held, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
    POINT p = Screen(held, (thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2);
    SetCursorPos(p.x, p.y);
    Mouse(MOUSEEVENTF_LEFTDOWN);
    Drain();
    SetFocus(focused);  // the click took the focus; the drag keeps going
    ExpectGolden("trackbar.png");
    // Ends the drag before the next press. While the button is held the bar keeps the mouse, and
    // the up-down would not get its click.
    Mouse(MOUSEEVENTF_LEFTUP);
    Drain();
    // y = 18 in a control 24 high lies in the lower half, on the lower button.
    p = Screen(uPressed, 8, 18);
    SetCursorPos(p.x, p.y);
    Mouse(MOUSEEVENTF_LEFTDOWN);
    Drain();
    ExpectGolden("trackbar-pressed.png");
    // Releases the button after the picture is taken, so that no held button carries over into
    // what runs next.
    Mouse(MOUSEEVENTF_LEFTUP);
    Drain();
    ExpectPrintClientMatches(normal);
}

}  // namespace
