// Scroll bars: the state rules, the messages of the control, mouse scrolling by injected input, classic look.
#include "UserTestSupport.h"

#include <telvar/UiCapture.h>

#include <gtest/gtest.h>

#include <QImage>

using namespace UserTest;

namespace {

Log g_log;

// Logs the scroll messages but never moves the position in answer, so a bar stays where the test
// put it through clicks and drags.
LRESULT CALLBACK Scrolled(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_VSCROLL || m == WM_HSCROLL)
        g_log.Add(h, m, w, l);
    return DefWindowProcW(h, m, w, l);
}

class ScrollFixture : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSEXW wc{sizeof(wc)};
        wc.lpfnWndProc = Scrolled;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = L"TelvarScrolled";
        RegisterClassExW(&wc);
        // The popup has neither caption nor border, so its vertical bar runs the full 150 pixels
        // of height and the tests can reckon from the window's rectangle.
        m_top = CreateWindowExW(0, L"TelvarScrolled", L"Scroll", WS_POPUP | WS_VISIBLE | WS_VSCROLL, 100, 100,
                                200, 150, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_top);
    }
    void TearDown() override {
        g_log.Stop();
        DestroyWindow(m_top);
    }
    // Injected input takes effect only here: dispatching the button press starts the scroll
    // tracking, which then finds the moves and the release already queued.
    static void Pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    // The low word of wParam is the scroll code; the high word carries a position for the thumb
    // codes and is dropped here.
    static std::vector<WORD> Codes(const std::vector<Entry>& log) {
        std::vector<WORD> v;
        for (auto& e : log)
            v.push_back(LOWORD(e.wParam));
        return v;
    }
    HWND m_top = nullptr;
};

// Takes screen points. The button events carry no position and so act where the pointer was last
// put, which is why each follows a MouseTo.
void Drag(POINT from, POINT to) {
    MouseTo(from.x, from.y);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    SendInput(1, &in, sizeof in);
    MouseTo(to.x, to.y);
    in.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &in, sizeof in);
}

}  // namespace

TEST_F(ScrollFixture, StateIsKeptWithinTheRangeAsWindowsKeepsIt) {
    SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 95, 0};
    // The last position is maximum - page + 1 = 99 - 10 + 1 = 90, so 95 is pulled back to it.
    EXPECT_EQ(SetScrollInfo(m_top, SB_VERT, &si, TRUE), 90);  // the last page starts at 90
    // The cases run in order, each on the state the one before it left, and only the fields named
    // in the mask count. Page 500 becomes 100 and forces position 50 to 0; the last case shrinks
    // the range to 10..10, which pulls position 99 to 10.
    struct Case {
        UINT mask;
        int min, max;
        UINT page;
        int pos;
        int result;
        UINT pageAfter;
    } cases[] = {
        {SIF_POS, 0, 0, 0, -5, 0, 10},
        {SIF_POS, 0, 0, 0, 50, 50, 10},
        {SIF_PAGE, 0, 0, 500, 0, 0, 100},          // the page is at most the range
        {SIF_PAGE | SIF_POS, 0, 0, 0, 99, 99, 0},  // without a page the last position is the maximum
        {SIF_RANGE, 10, 5, 0, 0, 10, 0},           // a maximum below the minimum is the minimum
    };
    for (auto& c : cases) {
        SCROLLINFO in{sizeof(in), c.mask, c.min, c.max, c.page, c.pos, 0};
        EXPECT_EQ(SetScrollInfo(m_top, SB_VERT, &in, FALSE), c.result);
        SCROLLINFO out{sizeof(out), SIF_ALL};
        ASSERT_TRUE(GetScrollInfo(m_top, SB_VERT, &out));
        EXPECT_EQ(out.nPage, c.pageAfter);
    }
    // SetScrollPos returns the position before the call. The 3 lies outside 10..10.
    EXPECT_EQ(SetScrollPos(m_top, SB_VERT, 3, FALSE), 10);
    int lo, hi;
    ASSERT_TRUE(GetScrollRange(m_top, SB_VERT, &lo, &hi));
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 10);
    // No horizontal bar was ever set nor styled.
    SCROLLINFO none{sizeof(none), SIF_ALL};
    EXPECT_FALSE(GetScrollInfo(m_top, SB_HORZ, &none));
    // Showing the bar adds the style, and from then on the window has horizontal scroll data to
    // return.
    ShowScrollBar(m_top, SB_HORZ, TRUE);
    EXPECT_TRUE(GetWindowLongW(m_top, GWL_STYLE) & WS_HSCROLL);
    EXPECT_TRUE(GetScrollInfo(m_top, SB_HORZ, &none));

    HWND bar = CreateWindowExW(0, L"ScrollBar", L"", WS_CHILD | WS_VISIBLE | SBS_HORZ, 0, 0, 120, 16, m_top,
                               nullptr, nullptr, nullptr);
    ASSERT_TRUE(bar);
    EXPECT_EQ(SendMessageW(bar, SBM_SETRANGE, 0, 50), 0);
    EXPECT_EQ(SendMessageW(bar, SBM_SETPOS, 20, TRUE), 0);
    // SBM_SETPOS also returns the previous position, 20. The 70 is cut to the maximum of 50, as
    // the next line shows.
    EXPECT_EQ(SendMessageW(bar, SBM_SETPOS, 70, TRUE), 20);
    EXPECT_EQ(SendMessageW(bar, SBM_GETPOS, 0, 0), 50);
    SendMessageW(bar, SBM_GETRANGE, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
    EXPECT_EQ(hi, 50);
    EXPECT_TRUE(SendMessageW(bar, SBM_ENABLE_ARROWS, ESB_DISABLE_BOTH, 0));
    EXPECT_FALSE(SendMessageW(bar, SBM_ENABLE_ARROWS, ESB_DISABLE_BOTH, 0));  // no change
}

TEST_F(ScrollFixture, ClicksAndDragsSendScrollCodes) {
    SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 0, 0};
    SetScrollInfo(m_top, SB_VERT, &si, TRUE);
    UpdateWindow(m_top);
    // Paint and earlier input are cleared out first, so that the log holds only what the clicks
    // cause.
    Pump();
    RECT w;
    GetWindowRect(m_top, &w);
    int x = w.right - 8;  // inside the vertical bar
    g_log.Start();
    // The press sends the line code and the release sends SB_ENDSCROLL, so a short click gives
    // exactly two messages.
    Click(x, w.bottom - 8);  // down arrow
    Pump();
    EXPECT_EQ(Codes(g_log.Stop()), (std::vector<WORD>{SB_LINEDOWN, SB_ENDSCROLL}));
    g_log.Start();
    Click(x, w.bottom - 40);  // the shaft below the thumb
    Pump();
    EXPECT_EQ(Codes(g_log.Stop()), (std::vector<WORD>{SB_PAGEDOWN, SB_ENDSCROLL}));
    g_log.Start();
    Click(x, w.top + 8);  // up arrow
    Pump();
    EXPECT_EQ(Codes(g_log.Stop()), (std::vector<WORD>{SB_LINEUP, SB_ENDSCROLL}));

    // Dragging the thumb (at the top, pos 0) half way down the shaft.
    int shaft = (w.bottom - w.top) - 2 * GetSystemMetrics(SM_CYVSCROLL);
    g_log.Start();
    // The press is 3 pixels below the up arrow, which is on the thumb while the position is 0.
    Drag(POINT{x, w.top + 16 + 3}, POINT{x, w.top + 16 + 3 + shaft / 2});
    Pump();
    auto log = g_log.Stop();
    auto codes = Codes(log);
    // The single move gives one SB_THUMBTRACK; the release gives the other two.
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0], SB_THUMBTRACK);
    EXPECT_EQ(codes[1], SB_THUMBPOSITION);
    EXPECT_EQ(codes[2], SB_ENDSCROLL);
    int pos = HIWORD(log[1].wParam);
    // The thumb takes about a tenth of the shaft, so with a shaft of 118 it can travel about 107
    // pixels over 90 positions: 59 pixels come to about 50. The margin leaves room for rounding.
    EXPECT_GE(pos, 45);
    EXPECT_LE(pos, 55);
    SCROLLINFO t{sizeof(t), SIF_TRACKPOS};
    GetScrollInfo(m_top, SB_VERT, &t);
    EXPECT_EQ(t.nTrackPos, pos);

    // The control reports to its parent, with itself in lParam.
    HWND bar = CreateWindowExW(0, L"ScrollBar", L"", WS_CHILD | WS_VISIBLE | SBS_HORZ, 10, 10, 120, 16, m_top,
                               nullptr, nullptr, nullptr);
    UpdateWindow(bar);
    // Near the right end of the 120 pixel wide control, on its right arrow. Click takes screen
    // coordinates, hence the conversion.
    POINT right{115, 8};
    ClientToScreen(bar, &right);
    g_log.Start();
    Click(right.x, right.y);
    Pump();
    log = g_log.Stop();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].msg, static_cast<UINT>(WM_HSCROLL));
    EXPECT_EQ(LOWORD(log[0].wParam), SB_LINERIGHT);
    EXPECT_EQ(log[0].lParam, reinterpret_cast<LPARAM>(bar));
}

TEST_F(ScrollFixture, ClassicLookMatchesTheGoldenImage) {
    HWND host = CreateWindowExW(0, L"TelvarScrolled", L"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 140, nullptr,
                                nullptr, nullptr, nullptr);
    HWND both = CreateWindowExW(WS_EX_CLIENTEDGE, L"TelvarScrolled", L"",
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL, 10, 10, 110, 90, host,
                                nullptr, nullptr, nullptr);
    SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 25, 30, 0};
    SetScrollInfo(both, SB_VERT, &si, FALSE);
    // The structure is used again with only the position changed, so the picture has one thumb
    // part of the way along and one at the start.
    si.nPos = 0;
    SetScrollInfo(both, SB_HORZ, &si, FALSE);
    HWND horz = CreateWindowExW(0, L"ScrollBar", L"", WS_CHILD | WS_VISIBLE | SBS_HORZ, 10, 110, 180, 17,
                                host, nullptr, nullptr, nullptr);
    SendMessageW(horz, SBM_SETRANGE, 0, 10);
    // Position 10 of 0..10 puts the thumb at the far end, and no page is set for this bar.
    SendMessageW(horz, SBM_SETPOS, 10, FALSE);
    HWND off = CreateWindowExW(0, L"ScrollBar", L"", WS_CHILD | WS_VISIBLE | SBS_VERT, 140, 10, 17, 90, host,
                               nullptr, nullptr, nullptr);
    // Two ways of disabling are pictured: this bar has its arrows disabled, the next one is a
    // disabled window.
    EnableScrollBar(off, SB_CTL, ESB_DISABLE_BOTH);
    HWND grey = CreateWindowExW(0, L"ScrollBar", L"", WS_CHILD | WS_VISIBLE | WS_DISABLED | SBS_VERT, 170, 10,
                                17, 90, host, nullptr, nullptr, nullptr);
    (void)grey;
    // RDW_FRAME is needed because the bars of `both` lie outside its client area, RDW_ALLCHILDREN
    // for the controls, and RDW_UPDATENOW so that all of it is painted before the picture is
    // taken.
    RedrawWindow(host, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    std::vector<uint32_t> px;
    int w, h;
    ASSERT_TRUE(Platform::RenderWindow(host, px, w, h));
    // Saved before any comparison, so there is a picture to look at when the test fails.
    ASSERT_TRUE(Platform::SaveWindowPng(host, TELVAR_UI_PNG_DIR "/scrollbars.png"));
    QImage golden(TELVAR_UI_TEST_DATA "/scrollbars.png");
    ASSERT_FALSE(golden.isNull());
    golden = golden.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(golden.size(), QSize(w, h));
    int differ = 0;
    // Counts every differing pixel instead of stopping at the first. Whole 32-bit values are
    // compared, alpha included, with no tolerance. The rows of px follow one another, w values
    // each.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            differ += golden.pixel(x, y) != px[static_cast<size_t>(y) * w + x];
    EXPECT_EQ(differ, 0) << "see " TELVAR_UI_PNG_DIR "/scrollbars.png";
    // The host is a top-level window that TearDown does not know of. Its child bars are destroyed
    // with it.
    DestroyWindow(host);
}
