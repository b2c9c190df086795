/*
 * Checks the string conversions for the process's ANSI code page, through the calls that return a
 * string and the ones that fill an output string and report success. The accented row pairs UTF-8
 * bytes with wide characters, so it holds only where CP_ACP is UTF-8.
 */
#include "qcl/StringConv.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

using namespace std::string_literals;

struct AnsiCase {
    std::string narrow;
    std::wstring wide;
};

class AnsiConversionTest : public ::testing::TestWithParam<AnsiCase> {};

TEST_P(AnsiConversionTest, ConvertsBothWaysUpToTheFirstZero) {
    const AnsiCase& c = GetParam();
    EXPECT_EQ(AnsiToWide(c.narrow), c.wide);
    // The old content shows that the call replaces the output, even when the result is empty.
    std::wstring wide = L"untouched";
    EXPECT_TRUE(ConvertToWide(wide, CP_ACP, c.narrow));
    EXPECT_EQ(wide, c.wide);
    std::string back = "untouched";
    EXPECT_TRUE(ConvertToNarrow(back, CP_ACP, c.wide));
    // Without a zero, find gives npos and substr keeps the whole text; for "ab\0cd" it gives 2 and
    // leaves "ab".
    EXPECT_EQ(back, c.narrow.substr(0, c.narrow.find('\0')));
}

INSTANTIATE_TEST_SUITE_P(Texts, AnsiConversionTest,
                         ::testing::Values(AnsiCase{"", L""}, AnsiCase{"example.com", L"example.com"},
                                           AnsiCase{"gr\xC3\xBC\xC3\x9F", L"gr\u00FC\u00DF"},
                                           AnsiCase{"ab\0cd"s, L"ab"}));

TEST(AnsiConversionTest, WideZeroEndsTheInputToo) {
    EXPECT_EQ(WideToAnsi(L"ab\0cd"s), "ab");
}

TEST(AnsiConversionTest, CharacterOutsideTheCodePageBecomesItsDefaultCharacter) {
    // A lone surrogate has no UTF-8 form.
    std::wstring wide = L"a";
    wide += static_cast<wchar_t>(0xD800);
    wide += L"b";
    std::string narrow;
    EXPECT_TRUE(ConvertToNarrow(narrow, CP_ACP, wide));
    EXPECT_EQ(narrow, "a?b");
    EXPECT_EQ(WideToAnsi(wide), "a?b");
}
