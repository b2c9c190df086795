// The menus' drawing cache and the skin's fonts.
#include "skin/engine/SkinGlobals.h"

#include <gtest/gtest.h>

namespace {

// A null or handleless font gives an all-zero description, so comparisons fail instead of
// dereferencing null.
LOGFONTW Described(CFont* font) {
    LOGFONTW made = {};
    if (font && font->GetSafeHandle())
        font->GetLogFont(&made);
    return made;
}

TEST(SkinGlobals, ColoursFallBackToTheSystemsAndKeepBlackAsOne) {
    CSkinGlobals globals;
    // The fallback check below proves something only if the system colour really is 0, which
    // GetColor must report as 1.
    ASSERT_EQ(GetSysColor(COLOR_WINDOWTEXT), 0u) << "the classic palette's black";
    EXPECT_EQ(globals.GetColor(COLOR_WINDOWTEXT), 1u);
    // 255 is no system colour index, and such an index gets the button face colour.
    EXPECT_EQ(globals.GetColor(255), GetSysColor(COLOR_BTNFACE));
    globals.SetColor(COLOR_MENU, 0);
    EXPECT_EQ(globals.GetColor(COLOR_MENU), 1u);
    globals.SetColor(COLOR_MENU, RGB(1, 2, 3));
    EXPECT_EQ(globals.GetColor(COLOR_MENU), RGB(1, 2, 3));
    // 0xFFFFFFFF removes the override, so the system's colour shows again.
    globals.SetColor(COLOR_MENU, 0xFFFFFFFF);
    EXPECT_EQ(globals.GetColor(COLOR_MENU), GetSysColor(COLOR_MENU));
}

TEST(SkinGlobals, FontsByKindAreMadeOnUseAndAgainAfterReset) {
    CSkinGlobals globals;
    EXPECT_EQ(globals.GetFont(5), nullptr);
    EXPECT_EQ(globals.GetFont(-1), nullptr);
    CFont* font = globals.GetFont(2);
    ASSERT_NE(font->GetSafeHandle(), nullptr);
    EXPECT_STREQ(Described(font).lfFaceName, L"Tahoma");
    EXPECT_EQ(Described(font).lfHeight, -11);
    EXPECT_EQ(Described(font).lfQuality, ANTIALIASED_QUALITY);
    EXPECT_EQ(Described(globals.GetFont(4)).lfWeight, FW_BOLD) << "the system's caption font";
    EXPECT_EQ(Described(globals.GetFont(0)).lfCharSet, SYMBOL_CHARSET);
    globals.Reset();
    // Reset deletes the font's handle but leaves the CFont object, so a pointer kept from before
    // stays valid and merely empty.
    EXPECT_EQ(font->GetSafeHandle(), nullptr);
    EXPECT_NE(globals.GetFont(2)->GetSafeHandle(), nullptr) << "made again on use";
}

TEST(SkinGlobals, FillSkinLogFontTakesTheOverrides) {
    CSkinGlobals globals;
    CFont font;
    LOGFONTW description = {};
    description.lfWeight = FW_BOLD;
    lstrcpynW(description.lfFaceName, L"Verdana", LF_FACESIZE);
    EXPECT_FALSE(FillSkinLogFont(&globals, nullptr, &description));
    EXPECT_FALSE(FillSkinLogFont(&globals, &font, nullptr));
    // The expected -12 is 9 points at 96 dots per inch: 9 * 96 / 72 = 12, negative because it is a
    // character height.
    globals.m_pointSize = 9;
    ASSERT_TRUE(FillSkinLogFont(&globals, &font, &description));
    EXPECT_EQ(description.lfHeight, -12);
    EXPECT_EQ(description.lfCharSet, DEFAULT_CHARSET) << "0 becomes the default set";
    EXPECT_EQ(description.lfOutPrecision, OUT_TT_PRECIS);
    // With the point size at 0 the pixel height applies. The face name replaces Verdana, while the
    // bold weight survives from the description. The same CFont is filled twice, so the second
    // call must replace the first font.
    globals.m_pointSize = 0;
    globals.m_pixelHeight = 14;
    globals.m_faceName = L"Tahoma";
    ASSERT_TRUE(FillSkinLogFont(&globals, &font, &description));
    EXPECT_EQ(description.lfHeight, -14);
    EXPECT_STREQ(Described(&font).lfFaceName, L"Tahoma");
    EXPECT_EQ(Described(&font).lfWeight, FW_BOLD);
}

TEST(SkinGlobals, TheSymbolFontOfGetSkinFontLastsUntilTheNextCall) {
    CSkinGlobals globals;  // makes the shared menu font
    CFont* symbol = GetSkinFont(0);
    ASSERT_NE(symbol->GetSafeHandle(), nullptr);
    EXPECT_STREQ(Described(symbol).lfFaceName, L"Marlett");
    CFont* menu = GetSkinFont(2);
    EXPECT_EQ(symbol->GetSafeHandle(), nullptr) << "every call deletes the last symbol font";
    EXPECT_STREQ(Described(menu).lfFaceName, L"Tahoma");
    EXPECT_EQ(Described(menu).lfWeight, FW_THIN);
    // An unknown kind gets a stock font here, whereas CSkinGlobals::GetFont answers null.
    EXPECT_EQ(GetSkinFont(7)->GetSafeHandle(), GetStockObject(ANSI_VAR_FONT));
}

}  // namespace
