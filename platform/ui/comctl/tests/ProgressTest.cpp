// The progress bar's messages and classic look, and the classes that only need to exist.
#include <windows.h>

#include <commctrl.h>
#include <telvar/UiCapture.h>

#include <gtest/gtest.h>

#include "../../user/tests/ControlPictures.h"

#include <QImage>

namespace {

// Creates real progress bars in a popup host, sends them messages and compares the replies, the
// positions and the painted pixels. SetUp gives each test a fresh host, Bar puts children into it,
// and TearDown destroys the host together with them. The message test works through a table on one
// bar, so each row starts from the state the rows before it left. The picture test sets positions
// and colours first, because the golden image captures the host as a whole.
class ProgressFixture : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        m_host = CreateWindowExW(0, L"Static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 220, 120, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_TRUE(m_host);
    }
    void TearDown() override { DestroyWindow(m_host); }
    HWND Bar(DWORD style, int x, int y, int cx, int cy) {
        return CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, m_host,
                               nullptr, nullptr, nullptr);
    }
    // Null until SetUp has created the window. It is the parent of the test's controls, so none
    // needs its own clean-up.
    HWND m_host = nullptr;
};

}  // namespace

TEST_F(ProgressFixture, MessagesAnswerAsWindowsDoes) {
    HWND p = Bar(0, 0, 0, 100, 16);
    ASSERT_TRUE(p);
    EXPECT_TRUE(GetWindowLongW(p, GWL_EXSTYLE) & WS_EX_STATICEDGE);
    // One message, its expected reply, and the position read back afterwards. The second check
    // also catches messages that should leave the position alone but move it.
    struct Case {
        UINT msg;
        WPARAM wp;
        LPARAM lp;
        LRESULT result;
        int posAfter;
    } cases[] = {
        {PBM_GETPOS, 0, 0, 0, 0},
        {PBM_SETPOS, 40, 0, 0, 40},                        // the old position
        {PBM_DELTAPOS, 15, 0, 40, 55},                     // the old position
        {PBM_SETPOS, 500, 0, 55, 100},                     // clamped to the range
        {PBM_SETPOS, static_cast<WPARAM>(-5), 0, 100, 0},  // clamped to the range
        {PBM_SETSTEP, 30, 0, 10, 0},                       // the old step
        {PBM_STEPIT, 0, 0, 0, 30},
        {PBM_STEPIT, 0, 0, 30, 60},
        {PBM_STEPIT, 0, 0, 60, 90},
        {PBM_STEPIT, 0, 0, 90, 20},  // past the end it starts over
        {PBM_SETRANGE, 0, MAKELPARAM(10, 50), MAKELONG(0, 100), 20},
        {PBM_SETPOS, 5, 0, 20, 10},
        {PBM_SETRANGE32, 0, 1000, MAKELONG(10, 50), 10},
        {PBM_GETRANGE, TRUE, 0, 0, 10},
        {PBM_GETRANGE, FALSE, 0, 1000, 10},
        {PBM_SETBARCOLOR, 0, RGB(0, 128, 0), CLR_DEFAULT, 10},
        {PBM_SETBKCOLOR, 0, RGB(255, 255, 255), CLR_DEFAULT, 10},
        {PBM_SETBARCOLOR, 0, CLR_DEFAULT, RGB(0, 128, 0), 10},
    };
    int i = 0;
    // Rows can't be reordered. With step 30 the bar goes 30, 60, 90, then 120 runs past 100 and
    // wraps to 20, and that 20 is still inside the next range, 10 to 50.
    for (auto& c : cases) {
        EXPECT_EQ(SendMessageW(p, c.msg, c.wp, c.lp), c.result) << "case " << i;
        EXPECT_EQ(SendMessageW(p, PBM_GETPOS, 0, 0), c.posAfter) << "case " << i;
        ++i;
    }
    PBRANGE r{};
    // With a PBRANGE both limits come back in one call; wParam only picks which one is returned.
    SendMessageW(p, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.iLow, 0);
    EXPECT_EQ(r.iHigh, 1000);
    // A size of 4 doesn't cover the structure's two DWORDs, so the call must refuse it.
    INITCOMMONCONTROLSEX bad{4, ICC_WIN95_CLASSES};
    EXPECT_FALSE(InitCommonControlsEx(&bad));
}

TEST_F(ProgressFixture, ClassicLookMatchesTheGoldenImage) {
    HWND blocks = Bar(0, 10, 10, 200, 18);
    HWND smooth = Bar(PBS_SMOOTH, 10, 36, 200, 18);
    HWND vertical = Bar(PBS_VERTICAL, 10, 62, 18, 50);
    HWND disabled = Bar(PBS_SMOOTH | WS_DISABLED, 40, 62, 170, 18);
    HWND coloured = Bar(PBS_SMOOTH, 40, 90, 170, 18);
    for (HWND p : {blocks, smooth, vertical, disabled, coloured})
        SendMessageW(p, PBM_SETPOS, 62, 0);
    SendMessageW(coloured, PBM_SETBARCOLOR, 0, RGB(0, 160, 0));
    SendMessageW(coloured, PBM_SETBKCOLOR, 0, RGB(255, 255, 255));
    UpdateWindow(m_host);
    UserTest::ExpectRenderedGolden(m_host, "progress.png");
    UserTest::ExpectPrintClientMatchesScreen(m_host, smooth);
}

TEST_F(ProgressFixture, ClassesThatOnlyExistPaintTheirBackground) {
    for (LPCWSTR cls : {WC_COMBOBOXEXW, WC_IPADDRESSW, WC_LINK, ANIMATE_CLASSW, MONTHCAL_CLASSW,
                        STATUSCLASSNAMEW, TOOLBARCLASSNAMEW, REBARCLASSNAMEW}) {
        HWND c = CreateWindowExW(0, cls, L"", WS_CHILD | WS_VISIBLE, 0, 0, 30, 20, m_host, nullptr, nullptr,
                                 nullptr);
        ASSERT_TRUE(c) << cls;
        UpdateWindow(c);
        std::vector<uint32_t> px;
        int w, h;
        ASSERT_TRUE(Platform::RenderWindow(c, px, w, h));
        // The middle of the 30 by 20 window. Rows are w pixels long, so at w = 30 this is element
        // 315; the mask drops the top byte.
        EXPECT_EQ(px[static_cast<size_t>(10) * w + 15] & 0xFFFFFF, 0xD4D0C8u) << cls;  // COLOR_3DFACE
        DestroyWindow(c);
    }
}
