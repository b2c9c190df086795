/*
 * Drives a CVSLabel through real windows and checks what it reports and paints. The fixture opens
 * a popup parent for each test; Make puts a STATIC child in it and hands that to SubclassLabel, so
 * Make has to run before the label is used. Results are read back as format bits, as message
 * replies, or as pixels that PixelAt takes from a capture of the parent. ParentProc and the tests
 * share g_skinned, which decides how the parent answers a transparent label.
 */
#include <afxwin.h>

#include <gtest/gtest.h>
#include <telvar/UiCapture.h>

#include <cstdint>
#include <vector>

#include "../SkinPalette.h"
#include "../VSLabel.h"

namespace {

constexpr COLORREF kParentColor = RGB(0, 90, 200);
constexpr COLORREF kSkinned = RGB(200, 30, 120);

// A parent that paints itself one colour; with `skinned` it also says it paints a skinned background and
// draws that background (another colour) where a transparent control asks.
bool g_skinned = false;
LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ERASEBKGND: {
            RECT all;
            GetClientRect(window, &all);
            HBRUSH brush = CreateSolidBrush(kParentColor);
            FillRect(reinterpret_cast<HDC>(wParam), &all, brush);
            DeleteObject(brush);
            // A nonzero result tells Windows that the erase is done, so the colour just filled
            // stays.
            return 1;
        }
        case WM_SKIN_HASBACKGROUND:
            return g_skinned ? 1 : 0;
        case WM_SKIN_DRAWBACKGROUND: {
            const RECT& area = *reinterpret_cast<const RECT*>(lParam);
            // The fill starts at the DC's origin, not at the area's own corner: an area of (10,
            // 10, 130, 50) becomes (0, 0, 120, 40).
            RECT local = {0, 0, area.right - area.left, area.bottom - area.top};
            HBRUSH brush = CreateSolidBrush(kSkinned);
            FillRect(reinterpret_cast<HDC>(wParam), &local, brush);
            DeleteObject(brush);
            return 0;
        }
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

class VSLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = ParentProc;
        wc.lpszClassName = L"VSLabelTestParent";
        // From the second test on this call fails because the class is already registered; the
        // result is ignored and the first registration goes on serving.
        RegisterClassW(&wc);
        m_parent = CreateWindowExW(0, L"VSLabelTestParent", L"", WS_POPUP | WS_VISIBLE, 0, 0, 200, 80,
                                   nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        m_label.DestroyWindow();
        DestroyWindow(m_parent);
        // The flag is global and would otherwise carry over into the next test.
        g_skinned = false;
    }
    // PixelAt repeats the position (10, 10) used here, so the two must change together. A failed
    // ASSERT leaves Make alone; the calling test runs on.
    void Make(DWORD style, DWORD exStyle, LPCWSTR text) {
        HWND window = CreateWindowExW(exStyle, L"STATIC", text, WS_CHILD | WS_VISIBLE | style, 10, 10, 120,
                                      40, m_parent, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_label.SubclassLabel(window));
    }
    // The pixel at a client point of the label, as the screen shows it.
    COLORREF PixelAt(int x, int y) {
        // RDW_UPDATENOW makes the parent and label paint before the call returns, so the capture
        // can't show an older state.
        RedrawWindow(m_parent, nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        std::vector<uint32_t> argb;
        int width = 0, height = 0;
        EXPECT_TRUE(Platform::RenderWindow(m_parent, argb, width, height));
        // In a 200 pixel wide capture, label point (60, 20) is index (10 + 20) * 200 + 10 + 60 =
        // 6070.
        uint32_t p = argb[static_cast<size_t>((10 + y) * width + 10 + x)];
        // The capture keeps red in bits 16 to 23 while a COLORREF keeps it in the lowest byte;
        // alpha is dropped so that plain RGB values compare equal.
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }

    HWND m_parent = nullptr;
    CVSLabel m_label;
};

// DT_LEFT is zero, so the left-aligned cases show just the wrap bit.
TEST_F(VSLabelTest, TheStyleChoosesTheFormatAndRightOrCentreDoNotWrap) {
    struct Case {
        DWORD style;
        UINT format;
    };
    // Either ellipsis bit counts as "any of 0xC000", so the word ellipsis comes with each.
    for (const Case& c :
         {Case{SS_LEFT, DT_WORDBREAK}, Case{SS_RIGHT, DT_RIGHT}, Case{SS_CENTER, DT_CENTER},
          Case{SS_LEFT | SS_CENTERIMAGE, DT_WORDBREAK | DT_SINGLELINE | DT_VCENTER},
          Case{SS_LEFT | 0x4000, DT_WORDBREAK | DT_WORD_ELLIPSIS | DT_END_ELLIPSIS | DT_SINGLELINE},
          Case{SS_LEFT | 0x8000, DT_WORDBREAK | DT_PATH_ELLIPSIS | DT_WORD_ELLIPSIS | DT_SINGLELINE},
          Case{SS_RIGHT | 0xC000,
               DT_RIGHT | DT_WORD_ELLIPSIS | DT_PATH_ELLIPSIS | DT_END_ELLIPSIS | DT_SINGLELINE}}) {
        Make(c.style, 0, L"x");
        EXPECT_EQ(m_label.StyleFormat(), c.format) << std::hex << c.style;
        m_label.DestroyWindow();
    }
}

TEST_F(VSLabelTest, OpaqueAndTransparentBackgrounds) {
    // With no text, the middle of the 120 by 40 label shows pure background.
    Make(SS_LEFT, 0, L"");
    EXPECT_EQ(PixelAt(60, 20), static_cast<COLORREF>(GetSkinColor(SKCLR_LBBACK)));
    m_label.SetBackColor(RGB(10, 200, 10), FALSE);
    EXPECT_EQ(PixelAt(60, 20), RGB(10, 200, 10));
    EnableWindow(m_label.m_hWnd, FALSE);
    EXPECT_EQ(PixelAt(60, 20), RGB(10, 200, 10)) << "the disabled back colour follows SetBackColor";
    EnableWindow(m_label.m_hWnd, TRUE);

    m_label.SetTransparent(TRUE, FALSE);
    EXPECT_EQ(PixelAt(60, 20), kParentColor) << "a parent without a skinned background shows through";
    // The label isn't told of this change, so it has to ask its parent again when it paints.
    g_skinned = true;
    EXPECT_EQ(PixelAt(60, 20), kSkinned) << "the parent's skinned background is drawn under the label";
}

TEST_F(VSLabelTest, TextIconFontAndClippingQuestions) {
    Make(SS_LEFT, WS_EX_TRANSPARENT, L"Protected");
    EXPECT_EQ(GetWindowLongPtrW(m_label.m_hWnd, GWL_EXSTYLE) & WS_EX_TRANSPARENT, 0) << "taken as the flag";
    EXPECT_EQ(std::wstring(m_label.GetText().GetString()), L"Protected");
    // "Protected" needs ten characters with its terminator. A plain STATIC would copy a shortened
    // text here.
    WCHAR small[4] = L"zzz";
    EXPECT_EQ(SendMessageW(m_label.m_hWnd, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(small)), 0);
    EXPECT_STREQ(small, L"zzz") << "nothing copied into a buffer too small";
    WCHAR whole[16];
    EXPECT_EQ(SendMessageW(m_label.m_hWnd, WM_GETTEXT, 16, reinterpret_cast<LPARAM>(whole)), 9);
    EXPECT_STREQ(whole, L"Protected");
    EXPECT_EQ(SendMessageW(m_label.m_hWnd, WM_SKIN_TEXTCLIPPED, 0, 0), 0);
    SetWindowTextW(m_label.m_hWnd,
                   L"A text far too long to fit into the label's one hundred and twenty pixels by "
                   L"forty, wrapped or not, whatever the font");
    EXPECT_EQ(SendMessageW(m_label.m_hWnd, WM_SKIN_TEXTCLIPPED, 0, 0), 1);

    LOGFONTW before = {};
    GetObjectW(m_label.GetTextFont(), sizeof(before), &before);
    m_label.SetFontSize(-3, FALSE);
    LOGFONTW after = {};
    GetObjectW(m_label.GetTextFont(), sizeof(after), &after);
    EXPECT_EQ(after.lfHeight, before.lfHeight) << "a size of -3 changes nothing";
    m_label.SetFontSize(9, FALSE);
    m_label.SetFontBold(TRUE, FALSE);
    GetObjectW(m_label.GetTextFont(), sizeof(after), &after);
    // -12 is 9 * 96 / 72, nine points at 96 DPI; a negative lfHeight means character height.
    // Checking it after SetFontBold also proves that bold keeps the size.
    EXPECT_EQ(after.lfHeight, -12);
    EXPECT_EQ(after.lfWeight, FW_BOLD);

    HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
    // SetIcon hands back the icon it replaces, first none and then this one. The icon is a shared
    // system one, so it isn't destroyed.
    EXPECT_EQ(m_label.SetIcon(icon), nullptr);
    EXPECT_EQ(m_label.SetIcon(nullptr), icon);
}

}  // namespace
