// DefWindowProc's frame loops driven by the mouse: moving by the caption or a skinned band answering
// HTCAPTION, sizing by an edge within WM_GETMINMAXINFO, Escape, minimise and restore, and the caption
// buttons.
#include "ControlPictures.h"

#include <gtest/gtest.h>

#include <vector>

using namespace UserTest;

namespace {

Log g_log;
bool g_skinned = false;  // the window's top 20 client pixels are a caption band of its own

LRESULT CALLBACK FrameProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_NCHITTEST: {
            // The default answer comes first and only HTCLIENT is replaced, so a real frame or
            // button keeps its own hit code.
            LRESULT ht = DefWindowProcW(h, m, w, l);
            // The message carries screen coordinates. These macros keep the sign, which matters
            // for points left of or above the primary screen.
            POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
            ScreenToClient(h, &p);
            if (g_skinned && ht == HTCLIENT && p.y < 20)
                return HTCAPTION;
            return ht;
        }
        case WM_GETMINMAXINFO:
            reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = POINT{200, 150};
            break;
        case WM_SYSCOMMAND:
        case WM_ENTERSIZEMOVE:
        case WM_EXITSIZEMOVE:
        case WM_MOVING:
        case WM_SIZING:
        case WM_WINDOWPOSCHANGING:
        case WM_WINDOWPOSCHANGED:
        case WM_SIZE:
            // Logged messages still go on to DefWindowProcW, which runs the move and size loop
            // from WM_SYSCOMMAND and makes WM_SIZE out of WM_WINDOWPOSCHANGED.
            g_log.Add(h, m, w, l);
            break;
    }
    return DefWindowProcW(h, m, w, l);
}

class SizeMove : public ::testing::Test {
protected:
    void SetUp() override {
        // The class stays registered for the life of the process and registering it twice would
        // fail, so only the first test does it.
        static bool registered = false;
        if (!registered) {
            WNDCLASSEXW wc{sizeof(wc)};
            wc.lpfnWndProc = FrameProc;
            wc.hbrBackground = GetSysColorBrush(COLOR_3DFACE);
            wc.lpszClassName = L"SizeMoveTest";
            ASSERT_TRUE(RegisterClassExW(&wc));
            registered = true;
        }
    }
    void TearDown() override {
        // A test may have closed the window itself.
        if (IsWindow(m_hwnd))
            DestroyWindow(m_hwnd);
        g_skinned = false;
        Pump();
    }
    // The window starts as {100, 100, 400, 300}, from which the expected rectangles of the drag
    // cases are worked out. Pending messages are handled before returning, so they do not end up
    // in a log started later.
    HWND Make(DWORD style) {
        m_hwnd = CreateWindowExW(0, L"SizeMoveTest", L"Frame", style | WS_VISIBLE, 100, 100, 300, 200,
                                 nullptr, nullptr, nullptr, nullptr);
        EXPECT_TRUE(m_hwnd);
        UpdateWindow(m_hwnd);
        Pump();
        return m_hwnd;
    }
    // Press at a screen point, move by (dx, dy) in steps, optionally press Escape, let go; all queued before
    // the loop runs them.
    static void Drag(POINT from, int dx, int dy, bool escape = false) {
        SetCursorPos(from.x, from.y);
        MouseInput(MOUSEEVENTF_LEFTDOWN);
        // Three steps make the loop track more than once. Multiplying before dividing makes the
        // last step land exactly on the target: 150 gives 50, 100, 150 and -40 gives -13, -26,
        // -40.
        for (int k = 1; k <= 3; ++k)
            SetCursorPos(from.x + dx * k / 3, from.y + dy * k / 3);
        // Escape comes before the release, while the loop still has the drag in hand.
        if (escape)
            Press(VK_ESCAPE);
        MouseInput(MOUSEEVENTF_LEFTUP);
        Pump();
    }
    RECT Place() const {
        RECT r;
        GetWindowRect(m_hwnd, &r);
        return r;
    }
    // Stops the log and returns the order of the chosen messages, with repeats merged. Messages
    // outside `only` are skipped before merging, so they do not split a run. As it ends the
    // recording, it can be called once per Start.
    std::vector<UINT> Seen(std::initializer_list<UINT> only, WPARAM* command = nullptr) {
        std::vector<UINT> out;
        auto entries = g_log.Stop();
        for (auto& e : entries)
            if (command && e.msg == WM_SYSCOMMAND) {
                *command = e.wParam;
                // Clearing the pointer keeps the first WM_SYSCOMMAND; later ones do not overwrite
                // it.
                command = nullptr;
            }
        for (auto& e : entries)
            for (UINT m : only)
                if (e.msg == m && (out.empty() || out.back() != m))
                    out.push_back(m);
        return out;
    }
    HWND m_hwnd = nullptr;
};

struct DragCase {
    const char* what;
    DWORD style;
    bool skinned;
    int hit;         // where the press is: HTCAPTION or a frame edge
    int dx, dy;      // the drag
    RECT expect;     // the window afterwards
    WPARAM command;  // the WM_SYSCOMMAND it makes
};

class SizeMoveDrag : public SizeMove, public ::testing::WithParamInterface<DragCase> {};

TEST_P(SizeMoveDrag, TheWindowFollowsTheMouse) {
    const DragCase& c = GetParam();
    g_skinned = c.skinned;
    Make(c.style);
    RECT r = Place();
    // The caption point is 60 pixels in, clear of the icon and the buttons, and at height 8 it
    // falls inside the 20 pixel skinned band. The left edge is pressed 100 pixels down, away from
    // the corners.
    POINT at = c.hit == HTCAPTION       ? POINT{r.left + 60, r.top + (c.skinned ? 8 : 10)}
               : c.hit == HTBOTTOMRIGHT ? POINT{r.right - 2, r.bottom - 2}
                                        : POINT{r.left + 1, r.top + 100};
    // Checks the chosen point first, so that different frame sizes show up here and not as a wrong
    // rectangle later.
    ASSERT_EQ(SendMessageW(m_hwnd, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y)), c.hit);
    g_log.Start();
    Drag(at, c.dx, c.dy);
    RECT now = Place();
    EXPECT_TRUE(EqualRect(&now, &c.expect))
        << c.what << " " << now.left << "," << now.top << " " << now.right << "," << now.bottom;
    UINT track = c.hit != HTCAPTION ? WM_SIZING : WM_MOVING;
    WPARAM command = 0;
    std::vector<UINT> order = Seen(
        {WM_SYSCOMMAND, WM_ENTERSIZEMOVE, track, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_EXITSIZEMOVE},
        &command);
    // The tracking message comes before each change of place, so it appears again after the first
    // step. Only these first six and the last message are compared, which leaves the number of
    // rounds in between open.
    std::vector<UINT> expected{WM_SYSCOMMAND,        WM_ENTERSIZEMOVE,    track,
                               WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, track};
    // Must stop the test, since the next line reads six elements.
    ASSERT_GE(order.size(), expected.size()) << c.what;
    EXPECT_EQ(std::vector<UINT>(order.begin(), order.begin() + 6), expected) << c.what;
    EXPECT_EQ(order.back(), static_cast<UINT>(WM_EXITSIZEMOVE)) << c.what;
    EXPECT_EQ(command, c.command) << c.what;
}

// Each rectangle follows from {100, 100, 400, 300}. The corner drag gives 400 + 60 = 460 and 300 +
// 40 = 340. The left edge pulled by 250 would leave a width of 50; the minimum of 200 holds it at
// 400 - 200 = 200 while the right edge stays. The command is SC_MOVE or SC_SIZE with the hit code
// or edge in its low bits, such as 0xF010 + 2 for the caption.
INSTANTIATE_TEST_SUITE_P(
    Frames, SizeMoveDrag,
    ::testing::Values(
        DragCase{"caption",
                 WS_OVERLAPPEDWINDOW,
                 false,
                 HTCAPTION,
                 150,
                 70,
                 {250, 170, 550, 370},
                 SC_MOVE + HTCAPTION},
        DragCase{
            "skinned band", WS_POPUP, true, HTCAPTION, -40, 30, {60, 130, 360, 330}, SC_MOVE + HTCAPTION},
        DragCase{"corner",
                 WS_OVERLAPPEDWINDOW,
                 false,
                 HTBOTTOMRIGHT,
                 60,
                 40,
                 {100, 100, 460, 340},
                 SC_SIZE + WMSZ_BOTTOMRIGHT},
        DragCase{"edge below the minimum",
                 WS_OVERLAPPEDWINDOW,
                 false,
                 HTLEFT,
                 250,
                 0,
                 {200, 100, 400, 300},
                 SC_SIZE + WMSZ_LEFT}),
    [](const ::testing::TestParamInfo<DragCase>& i) { return std::to_string(i.index); });

TEST_F(SizeMove, EscapePutsTheWindowBack) {
    Make(WS_OVERLAPPEDWINDOW);
    RECT before = Place();
    Drag(POINT{before.left + 60, before.top + 10}, 80, 80, true);
    RECT after = Place();
    EXPECT_TRUE(EqualRect(&before, &after));
}

TEST_F(SizeMove, MinimiseLeavesTheScreenAndRestoreComesBack) {
    Make(WS_OVERLAPPEDWINDOW);
    // The second round uses the window that the first one restored, and checks that a window
    // minimised while maximised comes back maximised.
    for (bool maximized : {false, true}) {
        if (maximized)
            ShowWindow(m_hwnd, SW_MAXIMIZE);
        RECT before = Place();
        // Started after the window has been maximised, so the log holds only the messages of
        // minimising.
        g_log.Start();
        // The minimise button, clicked.
        RECT r = Place();
        // Measured from the rectangle just read, so it fits both the normal and the maximised
        // window. The hit test below confirms it.
        POINT min{r.right - 48, r.top + 13};
        ASSERT_EQ(SendMessageW(m_hwnd, WM_NCHITTEST, 0, MAKELPARAM(min.x, min.y)), HTMINBUTTON);
        Click(min.x, min.y);
        Pump();
        EXPECT_TRUE(IsIconic(m_hwnd));
        RECT gone = Place();
        EXPECT_LE(gone.right, 0) << "still on the screen";
        bool told = false;
        // Minimising must be reported as WM_SIZE with a client area of zero by zero.
        for (auto& e : g_log.Stop())
            told |= e.msg == WM_SIZE && e.wParam == SIZE_MINIMIZED && e.lParam == 0;
        EXPECT_TRUE(told);
        EXPECT_NE(GetActiveWindow(), m_hwnd);
        ShowWindow(m_hwnd, SW_RESTORE);
        RECT back = Place();
        EXPECT_TRUE(EqualRect(&back, &before)) << maximized;
        EXPECT_EQ(IsZoomed(m_hwnd) != FALSE, maximized);
        EXPECT_FALSE(IsIconic(m_hwnd));
    }
}

// The close button shows pressed while the button is held over it, not once the pointer leaves; let go
// away from it nothing happens, let go on it the window closes.
TEST_F(SizeMove, CaptionButtonsShowPressedAndActOnRelease) {
    Make(WS_OVERLAPPEDWINDOW);
    RECT r = Place();
    POINT close{r.right - 14, r.top + 13};
    ASSERT_EQ(SendMessageW(m_hwnd, WM_NCHITTEST, 0, MAKELPARAM(close.x, close.y)), HTCLOSE);
    // The button's top-left edge pixel: light when raised, shadow when pushed in.
    static HWND s_hwnd;
    // The hook is a plain function pointer, so the lambda cannot capture and shares its data
    // through statics. They last beyond the test and are therefore set anew below.
    static std::vector<COLORREF> s_corner;
    static POINT s_at;
    s_hwnd = m_hwnd;
    s_corner.clear();
    // Relative to the window, as the rendered picture is: 300 - 22 = 278 across and 6 down, which
    // is 8 pixels left of and 7 above the point clicked.
    s_at = POINT{r.right - r.left - 22, 6};
    // This hook runs when a message is taken from the queue, before it is handled, so each sample
    // shows the picture that the previous message left.
    auto sample = [](int code, WPARAM wp, LPARAM lp) -> LRESULT {
        auto* m = reinterpret_cast<MSG*>(lp);
        if (code == HC_ACTION && (m->message == WM_MOUSEMOVE || m->message == WM_NCMOUSEMOVE)) {
            std::vector<uint32_t> px;
            int w = 0, h = 0;
            if (Platform::RenderWindow(s_hwnd, px, w, h)) {
                uint32_t p = px[static_cast<size_t>(s_at.y) * w + s_at.x];
                // The picture holds red in the high colour byte while a COLORREF holds it in the
                // low one, so the channels are put in order before comparing with GetSysColor.
                s_corner.push_back(RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
            }
        }
        return CallNextHookEx(nullptr, code, wp, lp);
    };
    HHOOK hook = SetWindowsHookExW(WH_GETMESSAGE, sample, nullptr, GetCurrentThreadId());
    SetCursorPos(close.x, close.y);
    Pump();
    // Drops the sample from placing the pointer, so that the three moves of the drag give exactly
    // three.
    s_corner.clear();
    MouseInput(MOUSEEVENTF_LEFTDOWN);
    SetCursorPos(close.x + 1, close.y);
    SetCursorPos(close.x - 100, close.y + 50);
    SetCursorPos(close.x - 101, close.y + 50);  // seen with the picture the move before it left
    MouseInput(MOUSEEVENTF_LEFTUP);
    Pump();
    UnhookWindowsHookEx(hook);
    // Sample 0 follows the press. Sample 1 is taken as the pointer leaves, before the button has
    // been redrawn, so it is not checked. Sample 2 shows the result of leaving.
    ASSERT_EQ(s_corner.size(), 3u);
    EXPECT_EQ(s_corner[0], GetSysColor(COLOR_3DSHADOW)) << "pressed";
    EXPECT_NE(s_corner[2], GetSysColor(COLOR_3DSHADOW)) << "raised again off the button";
    EXPECT_TRUE(IsWindow(m_hwnd)) << "let go away from the button";
    // Pressed and let go on the button this time, which closes and destroys the window; TearDown
    // then finds nothing left to destroy.
    Click(close.x, close.y);
    Pump();
    EXPECT_FALSE(IsWindow(m_hwnd));
}

}  // namespace
