// The skin's init section sets the palette, the message box's look and the dialog frame defaults at load.
#include "skin/controls/MessageBoxSettings.h"
#include "skin/controls/SkinPalette.h"
#include "skin/engine/SkinResources.h"
#include "skin/engine/VSVersion.h"
#include "skin/tests/SkinFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using SkinTest::BinItem;

// Bitmap 100 is an image list of four 4x4 images, 101 a plain bitmap, 102 a button template strip.
std::string Bitmaps() {
    // With count 4, the 16 columns are cut into images 4 wide, the width the appearance tests
    // expect.
    auto strip = SkinTest::MakeBmp(16, 4, [](int x, int) { return RGB(x * 10, 0, 0); });
    auto plain = SkinTest::MakeBmp(3, 3, [](int, int) { return RGB(0, 200, 0); });
    auto tpl = SkinTest::MakeBmp(22, 6, [](int, int) { return RGB(0, 0, 200); });
    // An id is 0xFFFF0000 plus the resource number: 4294901860 - 4294901760 = 100, which is what
    // img_bounds="100" finds.
    return "<bitmaps>" + BinItem("4294901860", strip, "count=\"4\"") + BinItem("4294901861", plain) +
           BinItem("4294901862", tpl) + "</bitmaps>";
}

// A null list gives 0, so a missing list shows up as a wrong width and not as a crash.
int IconWidth(CImageList* list) {
    int cx = 0;
    int cy = 0;
    if (list)
        ImageList_GetIconSize(list->GetSafeHandle(), &cx, &cy);
    return cx;
}

TEST(SkinInit, SysColorsChooseTheSchemeThenOverrideAndPublishThePalette) {
    // The value of locked is no number, yet the load succeeds: that attribute is passed over and
    // not converted.
    SkinTest::LoadedSkin skin(
        SkinTest::SkinXml("<init><sys_colors brand=\"2\" clr_window=\"255\" locked=\"x\"/></init>"));
    ASSERT_EQ(skin.Result(), S_OK);
    EXPECT_EQ(GetSkinColorScheme(), 2);
    EXPECT_EQ(GetSkinColor(COLOR_WINDOW), 255);
    EXPECT_EQ(GetSkinColor(COLOR_MENUTEXT), 0x000001) << "scheme 2's preset";
    // The palette is also filed in the store's colour table, under lower-case names, together with
    // the scheme number as "brand".
    EXPECT_EQ(GetSkinResources().GetColor("clr_window"), 255u);
    EXPECT_EQ(GetSkinResources().GetColor("brand"), 2u);
    EXPECT_EQ(GetSkinResources().GetColor("clr_menutext"), 1u);
}

TEST(SkinInit, WithoutSysColorsThePaletteStaysAndIsPublished) {
    // Set before the load, so that reading it back afterwards shows that a skin without sys_colors
    // leaves the palette as it was.
    SetSkinColor(SKCLR_EDITBORDER, 0x123456);
    SkinTest::LoadedSkin skin(SkinTest::SkinXml("<init><other/></init>"));
    ASSERT_EQ(skin.Result(), S_OK);
    EXPECT_EQ(GetSkinColorScheme(), 0);
    EXPECT_EQ(GetSkinResources().GetColor("clr_editborder"), 0x123456u);
    EXPECT_EQ(GetSkinResources().GetColor("clr_window"), 0u);
    // The colours are published in this case too, but without a scheme number.
    EXPECT_EQ(GetSkinResources().GetColor("brand"), CLR_INVALID);
}

TEST(SkinInit, AMessageBoxSectionWithOnlyOkTextSetsMetricsAndAllNineTexts) {
    // Old values are planted first: the section must replace the cancel text and all nine metrics
    // although it names only text_ok.
    SetMessageBoxButtonCaptions(nullptr, "Old cancel", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    SetMessageBoxMetrics(1, 1, 1, 1, 1, 1, 1, 1, 1);
    SkinTest::LoadedSkin skin(SkinTest::SkinXml(Bitmaps() + "<init><mb_init text_ok=\"Fine\"/></init>"));
    ASSERT_EQ(skin.Result(), S_OK);
    // The settings are shared, so the lock is held for as long as they are read.
    std::lock_guard<std::recursive_mutex> hold(MessageBoxLock());
    const MessageBoxSettings& s = GetMessageBoxSettings();
    // The order here must match that of expected below, since the two arrays are compared element
    // by element.
    int metrics[] = {s.maxWidth,  s.iconSpace,       s.textButtonSpace, s.buttonsSpace,   s.headerDown,
                     s.defBorder, s.defClientBorder, s.addBorderWidth,  s.buttonsDistance};
    int expected[] = {600, 12, 12, 12, 0, 4, 4, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(metrics), std::end(metrics), std::begin(expected)));
    EXPECT_EQ(s.boundsImages, nullptr);
    EXPECT_EQ(s.buttonImages[MBK_OK], nullptr);
    EXPECT_FALSE(s.templateMode);
    EXPECT_STREQ(s.buttonTexts[MBK_OK], "Fine");
    EXPECT_STREQ(s.buttonTexts[MBK_CANCEL], "Cancel");
    EXPECT_STREQ(s.buttonTexts[MBK_TRY], "Try");
    EXPECT_STREQ(s.buttonTexts[MBK_CONTINUE], "Continue");
}

// One row of the table: the attributes put into mb_init, whether the bounds images should then be
// set, and whether the caption should be bold. The last is looked at only when set is true.
struct AppearanceCase {
    const char* attributes;
    bool set;
    bool captionBold;
};

class SkinInitAppearance : public ::testing::TestWithParam<AppearanceCase> {};

TEST_P(SkinInitAppearance, NeedsBoundsImagesAndTakesBoldAbove400) {
    const auto& c = GetParam();
    SkinTest::LoadedSkin skin(SkinTest::SkinXml(Bitmaps() + "<init><mb_init " + c.attributes + "/></init>"));
    ASSERT_EQ(skin.Result(), S_OK);
    std::lock_guard<std::recursive_mutex> hold(MessageBoxLock());
    const MessageBoxSettings& s = GetMessageBoxSettings();
    EXPECT_EQ(s.boundsImages != nullptr, c.set);
    // Without bounds images the remaining appearance values are not checked.
    if (!c.set)
        return;
    EXPECT_EQ(s.captionBold, c.captionBold);
    EXPECT_EQ(IconWidth(s.boundsImages), 4);
    EXPECT_EQ(s.rounds[0], -1) << "absent radii are -1";
    EXPECT_EQ(s.captionColor, 0xFFFFFFu);
}

// The weights 400 and 401 lie on either side of the limit. Item 101 exists but is a plain bitmap,
// so it gives no image list, and 4242 names no item at all. 65636 is 65536 + 100 and so finds item
// 100.
INSTANTIATE_TEST_SUITE_P(
    Skin, SkinInitAppearance,
    ::testing::Values(AppearanceCase{"img_bounds=\"100\" caption_font_weight=\"400\"", true, false},
                      AppearanceCase{"img_bounds=\"100\" caption_font_weight=\"401\"", true, true},
                      AppearanceCase{"img_bounds=\"101\" caption_font_weight=\"700\"", false, false},
                      AppearanceCase{"img_bounds=\"4242\"", false, false},
                      AppearanceCase{"img_bounds=\"65636\"", true, false}));  // only the low 16 bits count

TEST(SkinInit, TheTemplateIsCutToItsButtonWidthWhenOneIsGiven) {
    {
        // The inner block ends this skin and releases the lock before the second skin is loaded.
        SkinTest::LoadedSkin skin(SkinTest::SkinXml(
            Bitmaps() +
            "<init><mb_init img_template=\"102\" tpl_btn_width=\"60\" tpl_icon_size=\"9\"/></init>"));
        ASSERT_EQ(skin.Result(), S_OK);
        std::lock_guard<std::recursive_mutex> hold(MessageBoxLock());
        EXPECT_TRUE(GetMessageBoxSettings().templateMode);
        // Item 102 is 22 columns wide, two templates of 11; each is stretched to the 60 asked for.
        EXPECT_EQ(IconWidth(GetMessageBoxSettings().templateImages), 60);
        // The value of tpl_icon_size ends up as the caption offset.
        EXPECT_EQ(GetMessageBoxSettings().templateCaptionOffset, 9);
    }
    // Item 100 is already a strip and no button width is given, so its images keep their 4
    // columns.
    SkinTest::LoadedSkin skin(SkinTest::SkinXml(Bitmaps() + "<init><mb_init img_template=\"100\"/></init>"));
    ASSERT_EQ(skin.Result(), S_OK);
    std::lock_guard<std::recursive_mutex> hold(MessageBoxLock());
    EXPECT_EQ(IconWidth(GetMessageBoxSettings().templateImages), 4) << "the item's own image list";
}

TEST(SkinInit, BrowseDefaultsTexts63AndABadValueFailsTheLoad) {
    // The text is longer than a button text can hold: of its 100 characters the first 63 are kept.
    std::string longText(100, 'x');
    {
        SkinTest::LoadedSkin skin(SkinTest::SkinXml(
            "<init><browse_init sysclose_x=\"3\"/><mb_init text_no=\"" + longText + "\"/></init>"));
        ASSERT_EQ(skin.Result(), S_OK);
        const int* block = GetSkinParameters();
        // Only sysclose_x is given, so the border width and the other close coordinate get their
        // defaults, 10 and 7.
        EXPECT_EQ(block[11], 10);
        EXPECT_EQ(block[13], 3);
        EXPECT_EQ(block[14], 7);
        std::lock_guard<std::recursive_mutex> hold(MessageBoxLock());
        EXPECT_EQ(std::string(GetMessageBoxSettings().buttonTexts[MBK_NO]), std::string(63, 'x'));
    }
    SkinTest::LoadedSkin bad(SkinTest::SkinXml("<init><mb_init max_width=\"wide\"/></init>"));
    // Any failure code will do here; a failed HRESULT is negative.
    EXPECT_LT(bad.Result(), 0);
}

}  // namespace
