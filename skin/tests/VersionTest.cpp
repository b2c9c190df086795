/*
 * Checks the operating system version test, the language and charset derived from the user's
 * locale, and the block of skin parameters. Version checks work on hand-built structures, while
 * each locale runs in a child process because the shared version object is made once. The
 * parameter test overwrites process-wide values and does not restore them.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "../engine/VSVersion.h"

namespace {

OSVERSIONINFOA Version(DWORD platform, DWORD major, DWORD minor) {
    // Sets the size member and zeroes the rest.
    OSVERSIONINFOA version = {sizeof(version)};
    version.dwPlatformId = platform;
    version.dwMajorVersion = major;
    version.dwMinorVersion = minor;
    return version;
}

TEST(VSVersion, Windows2000OrLaterIsNtFiveOrMore) {
    EXPECT_TRUE(CVSVersion::IsWin2000OrLater(Version(VER_PLATFORM_WIN32_NT, 5, 0)));
    EXPECT_TRUE(CVSVersion::IsWin2000OrLater(Version(VER_PLATFORM_WIN32_NT, 5, 1)));
    EXPECT_TRUE(CVSVersion::IsWin2000OrLater(Version(VER_PLATFORM_WIN32_NT, 6, 1)));
    EXPECT_FALSE(CVSVersion::IsWin2000OrLater(Version(VER_PLATFORM_WIN32_NT, 4, 0)));
    // The platform counts as well as the number: 5.0 outside the NT line is refused.
    EXPECT_FALSE(CVSVersion::IsWin2000OrLater(Version(VER_PLATFORM_WIN32_WINDOWS, 5, 0)));
    EXPECT_TRUE(CVSVersion().IsWin2000OrLater());
}

// The process-wide instance is made once, so each locale is tried in a child of its own.
struct LocaleCase {
    const wchar_t* locale;
    int language;
    int charset;
};

class VSVersionLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(VSVersionLocale, TakesLanguageAndCharsetFromTheUsersCountry) {
    const auto& c = GetParam();
    // This style runs the test program afresh for the child, so the shared object does not exist
    // yet and LC_ALL can be set before its first use.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if the shared and a fresh object agree with the case, and a
    // changed charset is still there when the shared object is fetched again.
    EXPECT_EXIT(
        {
            SetEnvironmentVariableW(L"LC_ALL", c.locale);
            CVSVersion& global = GetVSVersion();
            bool made = global.GetLanguage() == c.language && global.GetCharset() == c.charset &&
                        CVSVersion().GetCharset() == c.charset;
            global.SetCharset(DEFAULT_CHARSET);
            made = made && GetVSVersion().GetCharset() == DEFAULT_CHARSET;
            ExitProcess(made ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Skin, VSVersionLocale,
                         ::testing::Values(LocaleCase{L"ja_JP.UTF-8", 1, SHIFTJIS_CHARSET},
                                           LocaleCase{L"th_TH.UTF-8", 2, THAI_CHARSET},
                                           LocaleCase{L"en_GB.UTF-8", 0, DEFAULT_CHARSET}));

TEST(SkinParameters, StartWithTheirDefaultsAndAreStoredInOrder) {
    // The pointer is fetched once and must see the later values, so SetSkinParameters has to write
    // in place. The defaults can be checked only before that call.
    const int* block = GetSkinParameters();
    const int defaults[15] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 20, 10, 0, 7, 7};
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(block[i], defaults[i]) << i;
    SetSkinParameters(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(block[i], i + 1);
}

}  // namespace
