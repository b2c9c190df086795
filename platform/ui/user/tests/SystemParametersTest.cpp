/*
 * Checks what SystemParametersInfo returns for the non-client metrics and the work area against
 * GetSystemMetrics and fixed font values. The wide call passes the full structure size, and the
 * narrow call passes the shorter one and then a size that must be refused. An unknown action must
 * fail too.
 */
#include <windows.h>

#include <gtest/gtest.h>

namespace {

TEST(SystemParameters, NonClientMetricsInEitherSizeAndTheWorkArea) {
    NONCLIENTMETRICSW wide = {};
    wide.cbSize = sizeof(wide);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(wide), &wide, 0));
    EXPECT_EQ(wide.iScrollWidth, GetSystemMetrics(SM_CXVSCROLL));
    EXPECT_STREQ(wide.lfCaptionFont.lfFaceName, L"Tahoma");
    EXPECT_EQ(wide.lfCaptionFont.lfWeight, FW_BOLD);
    EXPECT_EQ(wide.lfMessageFont.lfHeight, -11);

    // A program for older systems passes the size without the padded border: 340 bytes in the narrow form.
    NONCLIENTMETRICSA narrow = {};
    narrow.cbSize = sizeof(narrow) - sizeof(int);
    EXPECT_EQ(narrow.cbSize, 340u);
    narrow.iPaddedBorderWidth = 77;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, narrow.cbSize, &narrow, 0));
    EXPECT_STREQ(narrow.lfStatusFont.lfFaceName, "Tahoma");
    EXPECT_EQ(narrow.iPaddedBorderWidth, 77) << "nothing written past the size given";

    // The last error is cleared first, so the code read below can only come from this call.
    narrow.cbSize = 100;
    SetLastError(0);
    EXPECT_FALSE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, 100, &narrow, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    RECT work = {};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(work.bottom, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_FALSE(SystemParametersInfoW(0x9999, 0, &work, 0));
}

}  // namespace
