/*
 * Pins down the skin palette: the colours each preset scheme loads, the indices that exist, and
 * what survives a change of scheme. The parameterised test overwrites one entry, selects a scheme
 * and reads the entry back, with Expected turning marked values into live system colours. The
 * palette is shared by the whole process, so StartsBlackAndAnswersOnlyItsIndices holds only while
 * nothing has set a colour or scheme before it.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "../SkinPalette.h"

namespace {

struct PresetCase {
    int scheme;
    int index;
    COLORREF expected;  // 0xFF000000 | n: the system colour n of the moment
};

class SkinSchemes : public ::testing::TestWithParam<PresetCase> {};

COLORREF Expected(COLORREF value) {
    // A COLORREF keeps its top byte 0, so the marker cannot clash with a literal colour. The
    // system colour is looked up when the test runs, since it depends on the user's settings.
    return (value & 0xFF000000) ? GetSysColor(static_cast<int>(value & 0xFF)) : value;
}

// The values that sit next to look-alikes: a wrong digit here would pass unnoticed on screen.
TEST_P(SkinSchemes, PresetEveryEntry) {
    const auto& c = GetParam();
    // A value none of the literal expectations uses, so an entry the scheme fails to write is
    // noticed.
    SetSkinColor(c.index, 0xABCDEF);
    SetSkinColorScheme(c.scheme);
    EXPECT_EQ(static_cast<COLORREF>(GetSkinColor(c.index)), Expected(c.expected));
    EXPECT_EQ(GetSkinColorScheme(), c.scheme);
}

INSTANTIATE_TEST_SUITE_P(
    Palette, SkinSchemes,
    ::testing::Values(PresetCase{2, COLOR_MENUTEXT, 0x000001}, PresetCase{2, COLOR_WINDOWTEXT, 0x000001},
                      PresetCase{2, COLOR_BTNTEXT, 0x000001}, PresetCase{3, COLOR_WINDOWTEXT, 0x000000},
                      PresetCase{1, COLOR_HIGHLIGHTTEXT, 0x010101},
                      PresetCase{4, COLOR_HIGHLIGHTTEXT, 0xFFFFFF}, PresetCase{3, 71, 0x010101},
                      PresetCase{3, 83, 0x010101}, PresetCase{3, 82, 0x0000F7},
                      PresetCase{1, 82, 0xFF000000 | COLOR_BTNSHADOW},
                      PresetCase{2, 83, 0xFF000000 | COLOR_BTNTEXT},
                      PresetCase{2, 84, 0xFF000000 | COLOR_BTNFACE}, PresetCase{4, 84, 0xFFFFFF},
                      PresetCase{1, COLOR_ACTIVEBORDER, 0xA7A0A0}, PresetCase{2, 73, 0xBBBBBC},
                      PresetCase{3, COLOR_HIGHLIGHT, 0x7CCBEA}, PresetCase{4, 85, 0xAAAAAA},
                      PresetCase{4, COLOR_HIGHLIGHT, 0xC56A31}, PresetCase{3, 80, 0xE7F0F3}));

// CTest runs each case in a process of its own: this one sees the palette before anything has set it.
TEST(SkinPalette, StartsBlackAndAnswersOnlyItsIndices) {
    EXPECT_EQ(GetSkinColor(COLOR_WINDOW), 0);
    EXPECT_EQ(GetSkinColorScheme(), 0);
    for (int index : {0, 1, 2, 3, 6, 9, 12, 15, 16, 19, 69, 86, -1, 1000})
        EXPECT_EQ(GetSkinColor(index), -1) << index;
    // Setting an index outside the palette is ignored and does not create an entry.
    SetSkinColor(16, 0x123456);
    EXPECT_EQ(GetSkinColor(16), -1);
    int count = 0;
    const SkinPaletteKey* keys = GetSkinPaletteKeys(&count);
    ASSERT_EQ(count, 26);
    for (int i = 0; i < count; ++i)
        EXPECT_NE(GetSkinColor(keys[i].index), -1) << keys[i].index;
    EXPECT_STREQ(keys[1].key, L"clr_window");
    EXPECT_STREQ(keys[25].key, L"clr_editborder");
}

TEST(SkinPalette, OtherSchemesKeepTheColoursAndASetColourOverridesOnlyItsEntry) {
    SetSkinColorScheme(4);
    SetSkinColor(85, 0x123456);
    EXPECT_EQ(GetSkinColor(85), 0x123456);
    EXPECT_EQ(GetSkinColor(COLOR_WINDOW), 0xFFFFFF);
    EXPECT_EQ(GetSkinColor(70), 0xC56A31);
    // Scheme 7 has no preset: the number is stored, but both the override in 85 and the colours of
    // scheme 4 stay. Scheme 0 behaves the same below.
    SetSkinColorScheme(7);
    EXPECT_EQ(GetSkinColorScheme(), 7);
    EXPECT_EQ(GetSkinColor(85), 0x123456);
    EXPECT_EQ(GetSkinColor(COLOR_MENU), 0xFFFFFF);
    SetSkinColorScheme(0);
    EXPECT_EQ(GetSkinColor(COLOR_MENU), 0xFFFFFF);
}

}  // namespace
