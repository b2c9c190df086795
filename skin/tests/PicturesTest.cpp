// Pictures from the skin: bitmaps, strips as image lists, template image lists, icons and cursors; drawn
// onto white and written to PNGs for a person to look at. Malformed pictures are absent.
#include "skin/engine/SkinResources.h"
#include "skin/tests/SkinFixture.h"

#include <gtest/gtest.h>

namespace {

using SkinTest::BinItem;
using SkinTest::MakeBmp;

CSkinResources& Store() {
    return GetSkinResources();
}

const COLORREF kRed = RGB(255, 0, 0), kBlue = RGB(0, 0, 255), kWhite = RGB(255, 255, 255);
const COLORREF kMagenta = RGB(255, 0, 255), kGreen = RGB(0, 255, 0);

// A white 32-bit canvas selected into a memory DC.
struct Canvas {
    // The bitmap is not made from the new memory DC: that one starts with a monochrome bitmap
    // selected, and a compatible bitmap would be monochrome as well.
    Canvas(int w, int h) : dc(CreateCompatibleDC(nullptr)), bitmap(CreateCompatibleBitmap(nullptr, w, h)) {
        old = SelectObject(dc, bitmap);
        PatBlt(dc, 0, 0, w, h, WHITENESS);
    }
    ~Canvas() {
        // The order matters: a bitmap cannot be deleted while it is selected into a DC, so the old
        // one goes back first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
    void Save(const std::string& name) {
        // A bitmap can be selected into only one DC at a time, so it leaves this one while SavePng
        // uses it and returns for further drawing.
        SelectObject(dc, old);
        SkinTest::SavePng(bitmap, name);
        SelectObject(dc, bitmap);
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

std::string Bitmaps() {
    // A strip of four 16-pixel images, each with a magenta column at its x = 0.
    auto strip = MakeBmp(64, 8, [](int x, int) { return x % 16 == 0 ? kMagenta : kBlue; });
    // 70 columns do not divide by four: each image gets 70 / 4 = 17 and two columns are left over.
    auto wide = MakeBmp(70, 4, [](int, int) { return kBlue; });
    // Three 11-column templates: red edges, a blue middle column, a green (clear) corner.
    auto tpl = MakeBmp(33, 6, [](int x, int y) {
        int c = x % 11;
        if (c == 0 && y == 0)
            return kGreen;
        return c == 5 ? kBlue : kRed;
    });
    // These are items 100 to 104. The last is the first strip again with mask 16711680, which is
    // 0xFF0000 and, as a COLORREF, blue.
    return "<bitmaps>" + BinItem("4294901860", strip, "count=\"4\"") +
           BinItem("4294901861", wide, "count=\"4\"") + BinItem("4294901862", tpl) +
           BinItem("4294901863", MakeBmp(3, 3, [](int, int) { return kRed; })) +
           BinItem("4294901864", strip, "count=\"4\" mask=\"16711680\"") + "</bitmaps>";
}

TEST(SkinPictures, StripsBecomeImageListsWithTheirMask) {
    SkinTest::LoadedSkin skin(SkinTest::SkinXml(Bitmaps()));
    ASSERT_EQ(skin.Result(), S_OK);
    // The sizes follow from the strips: 64 / 4 = 16 columns for item 100 and 70 / 4 = 17 for item
    // 101.
    struct {
        WORD id;
        int width, height, count;
    } const cases[] = {{100, 16, 8, 4}, {101, 17, 4, 4}};
    for (const auto& c : cases) {
        HIMAGELIST list = Store().LoadCImageList(MAKEINTRESOURCEA(c.id));
        ASSERT_NE(list, nullptr) << c.id;
        int cx = 0, cy = 0;
        ImageList_GetIconSize(list, &cx, &cy);
        EXPECT_EQ(cx, c.width) << c.id;
        EXPECT_EQ(cy, c.height) << c.id;
        EXPECT_EQ(ImageList_GetImageCount(list), c.count) << c.id;
        // A second call returns the same handle. The list is shared with the store, so callers do
        // not destroy it.
        EXPECT_EQ(Store().LoadCImageList(MAKEINTRESOURCEA(c.id)), list);
    }
    Canvas canvas(64, 8);
    HIMAGELIST strip = Store().LoadCImageList(MAKEINTRESOURCEA(100));
    for (int i = 0; i < 4; ++i)
        ImageList_Draw(strip, i, canvas.dc, 16 * i, 0, ILD_TRANSPARENT);
    EXPECT_EQ(canvas.At(0, 3), kWhite);  // magenta is clear by default
    // Image 1 is drawn from x = 16, so this is its own magenta column.
    EXPECT_EQ(canvas.At(16, 3), kWhite);
    EXPECT_EQ(canvas.At(1, 3), kBlue);
    canvas.Save("strip");
    // With mask blue, the blue is clear and magenta stays.
    Canvas masked(16, 8);
    ImageList_Draw(Store().LoadCImageList(MAKEINTRESOURCEA(104)), 0, masked.dc, 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(masked.At(0, 3), kMagenta);
    EXPECT_EQ(masked.At(5, 3), kWhite);
    EXPECT_EQ(Store().LoadCImageList(MAKEINTRESOURCEA(102)), nullptr);  // a single bitmap is no strip
}

TEST(SkinPictures, TemplateImageListsStretchTheMiddleColumn) {
    SkinTest::LoadedSkin skin(SkinTest::SkinXml(Bitmaps()));
    ASSERT_EQ(skin.Result(), S_OK);
    // A template of 11 columns keeps 5 at each edge and stretches the single middle one. At width
    // 40 the middle takes 40 - 10 = 30 columns, from x = 5 to 34, and the right edge runs from 35
    // to 39.
    HIMAGELIST forty = Store().LoadTplCImageList(MAKEINTRESOURCEA(102), 40);
    ASSERT_NE(forty, nullptr);
    int cx = 0, cy = 0;
    ImageList_GetIconSize(forty, &cx, &cy);
    EXPECT_EQ(cx, 40);
    EXPECT_EQ(cy, 6);
    EXPECT_EQ(ImageList_GetImageCount(forty), 3);
    // Lists are kept by item and width: 40 again gives the same handle, 50 another one.
    EXPECT_EQ(Store().LoadTplCImageList(MAKEINTRESOURCEA(102), 40), forty);
    HIMAGELIST fifty = Store().LoadTplCImageList(MAKEINTRESOURCEA(102), 50);
    EXPECT_NE(fifty, nullptr);
    EXPECT_NE(fifty, forty);

    Canvas canvas(120, 6);
    for (int i = 0; i < 3; ++i)
        ImageList_Draw(forty, i, canvas.dc, 40 * i, 0, ILD_TRANSPARENT);
    // Item 102 has no mask attribute and still green is clear, whereas the strips above fall back
    // to magenta.
    EXPECT_EQ(canvas.At(0, 0), kWhite);  // green is clear
    EXPECT_EQ(canvas.At(4, 3), kRed);
    // The pairs at 4 and 5 and at 34 and 35 pin both borders of the stretched middle.
    EXPECT_EQ(canvas.At(5, 3), kBlue);
    EXPECT_EQ(canvas.At(34, 3), kBlue);
    EXPECT_EQ(canvas.At(35, 3), kRed);
    EXPECT_EQ(canvas.At(39, 3), kRed);
    canvas.Save("template40");

    // Narrower than its two edges: no middle, and nothing drawn outside the bitmap.
    HIMAGELIST narrow = Store().LoadTplCImageList(MAKEINTRESOURCEA(102), 6);
    ASSERT_NE(narrow, nullptr);
    ImageList_GetIconSize(narrow, &cx, &cy);
    EXPECT_EQ(cx, 6);
    EXPECT_EQ(Store().LoadTplCImageList(MAKEINTRESOURCEA(102), 0), nullptr);
    EXPECT_EQ(Store().LoadTplCImageList(MAKEINTRESOURCEA(103), 40), nullptr);  // 3 columns: no template
    EXPECT_EQ(Store().LoadTplCImageList(MAKEINTRESOURCEA(199), 40), nullptr);
}

TEST(SkinPictures, BitmapsAreKeptAndCopiedForCallers) {
    SkinTest::LoadedSkin skin(SkinTest::SkinXml(Bitmaps()));
    ASSERT_EQ(skin.Result(), S_OK);
    // GetBitmap lends the store's own bitmap, the same handle each time, while LoadBitmap makes a
    // new copy for each call.
    HBITMAP own = Store().GetBitmap(MAKEINTRESOURCEA(103));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(Store().GetBitmap(MAKEINTRESOURCEA(103)), own);
    HBITMAP a = Store().LoadBitmap(MAKEINTRESOURCEA(103)), b = Store().LoadBitmap(MAKEINTRESOURCEA(103));
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a, own);
    BITMAP info{};
    ASSERT_TRUE(GetObject(a, sizeof(info), &info));
    EXPECT_EQ(info.bmWidth, 3);
    EXPECT_EQ(info.bmHeight, 3);
    // Only the copies are deleted; own stays with the store.
    DeleteObject(a);
    DeleteObject(b);
    EXPECT_EQ(Store().GetBitmap(MAKEINTRESOURCEA(7)), nullptr);
}

TEST(SkinPictures, IconsAndCursorsOfTheRequestedSize) {
    using SkinTest::IconImage;
    // The fourth value is how many columns at the left are transparent, and the two sizes differ
    // in colour so that the drawing shows which image was used. In the cursor file the last two
    // values are the hotspot.
    auto ico = SkinTest::MakeIconFile({{16, 16, kRed, 4}, {32, 32, kBlue, 8}}, false);
    auto cur = SkinTest::MakeIconFile({{32, 32, kRed, 0, 5, 7}}, true);
    // The first icon's number is 4294934272 - 4294901760 = 32512, and the same file is filed once
    // more under a name. The item numbered 1 has no data.
    SkinTest::LoadedSkin skin(SkinTest::SkinXml(
        "<icons>" + BinItem("4294934272", ico) + BinItem("logo", ico) +
        "<i id=\"4294901761\"/></icons><cursors>" + BinItem("4294901860", cur) + "</cursors>"));
    ASSERT_EQ(skin.Result(), S_OK);
    // Each row gives the requested size and flags, then the expected width, colour and number of
    // clear columns. The last row leaves the size at 0 and lets LR_DEFAULTSIZE choose the system's
    // icon width.
    struct {
        int cx, cy;
        UINT flags;
        int size;
        COLORREF color;
        int clear;
    } const cases[] = {{16, 16, 0, 16, kRed, 4},
                       {32, 32, 0, 32, kBlue, 8},
                       {0, 0, LR_DEFAULTSIZE, GetSystemMetrics(SM_CXICON), kBlue, 8}};
    for (const auto& c : cases) {
        HICON icon = Store().LoadIcon(MAKEINTRESOURCEA(32512), c.cx, c.cy, c.flags);
        ASSERT_NE(icon, nullptr) << c.cx;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        EXPECT_TRUE(info.fIcon);
        BITMAP bm{};
        GetObject(info.hbmColor, sizeof(bm), &bm);
        EXPECT_EQ(bm.bmWidth, c.size) << c.cx;
        // GetIconInfo makes new bitmaps for the caller, who has to delete both.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        Canvas canvas(c.size, c.size);
        // With zero sizes and no DI_DEFAULTSIZE the icon is drawn at its actual size.
        DrawIconEx(canvas.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
        // The last clear column and the first coloured one are checked, for the 16-pixel image x =
        // 3 and x = 4.
        EXPECT_EQ(canvas.At(c.clear - 1, 2), kWhite) << c.cx;
        EXPECT_EQ(canvas.At(c.clear, 2), c.color) << c.cx;
        // Both sizes go into the name, or the default-size row could overwrite the picture of the
        // 32-pixel row.
        canvas.Save("icon" + std::to_string(c.size) + "_" + std::to_string(c.cx));
        // LoadIcon gives a handle that the caller destroys, unlike the shared image lists.
        DestroyIcon(icon);
    }
    HICON named = Store().LoadIcon("logo", 16, 16, 0);
    EXPECT_NE(named, nullptr);
    DestroyIcon(named);
    EXPECT_EQ(Store().LoadIcon(MAKEINTRESOURCEA(1), 16, 16, 0), nullptr);  // an empty item
    EXPECT_EQ(Store().LoadIcon(MAKEINTRESOURCEA(2), 16, 16, 0), nullptr);

    HCURSOR cursor = Store().LoadCursor(MAKEINTRESOURCEA(100), 0, 0, LR_DEFAULTSIZE);
    ASSERT_NE(cursor, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    // A cursor has fIcon false, and only then does the hotspot come from the file.
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 5u);
    EXPECT_EQ(info.yHotspot, 7u);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyCursor(cursor);
}

// Each file is damaged in one place, so that each bounds check is met by itself.
TEST(SkinPictures, MalformedPicturesAreAbsent) {
    auto bmp = MakeBmp(4, 4, [](int, int) { return kRed; });
    // After a 14-byte file header and a 40-byte info header, 60 bytes leave only 6 for the pixels.
    auto shortBmp = std::vector<BYTE>(bmp.begin(), bmp.begin() + 60);
    auto farBits = bmp;
    farBits[10] = 0xF0;  // bfOffBits beyond the end
    auto ico = SkinTest::MakeIconFile({{16, 16, kRed, 0}}, false);
    auto manyEntries = ico;
    // Byte 4 is the low byte of the image count. At 16 bytes an entry, 200 entries would need 3200
    // bytes for the directory alone.
    manyEntries[4] = 200;  // the directory names more images than there are bytes
    auto farImage = ico;
    // The directory header takes 6 bytes, and in an entry the image size starts at byte 8 and the
    // offset at byte 12. The two bytes set here make the offset at least 65535.
    farImage[6 + 12] = 0xFF;  // the image's offset lies past the end
    farImage[6 + 13] = 0xFF;
    auto bigImage = ico;
    // This is the third byte of the size, so it adds 0x7F0000, more than eight million bytes.
    bigImage[6 + 10] = 0x7F;  // the image's size reaches past the end
    // The header and one entry take 6 + 16 = 22 bytes, so the image is cut after 8.
    auto cutIco = std::vector<BYTE>(ico.begin(), ico.begin() + 30);
    auto icoAsCursor = ico;
    SkinTest::LoadedSkin skin(SkinTest::SkinXml(
        "<bitmaps>" + BinItem("4294901761", shortBmp) + BinItem("4294901762", farBits) +
        BinItem("4294901763", shortBmp, "count=\"2\"") + BinItem("4294901764", std::vector<BYTE>{'B', 'M'}) +
        "</bitmaps><icons>" + BinItem("4294901761", manyEntries) + BinItem("4294901762", farImage) +
        BinItem("4294901763", bigImage) + BinItem("4294901764", cutIco) + "</icons><cursors>" +
        BinItem("4294901761", icoAsCursor) + "</cursors>"));
    // Damaged pictures do not fail the load; they only come back as null when asked for.
    ASSERT_EQ(skin.Result(), S_OK);
    // Bitmaps and icons share the numbers 1 to 4 here, so one loop covers both kinds.
    for (WORD id : {1, 2, 3, 4}) {
        EXPECT_EQ(Store().GetBitmap(MAKEINTRESOURCEA(id)), nullptr) << id;
        EXPECT_EQ(Store().GetBitmap(MAKEINTRESOURCEA(id)), nullptr) << id;  // and stays absent
        EXPECT_EQ(Store().LoadBitmap(MAKEINTRESOURCEA(id)), nullptr) << id;
        EXPECT_EQ(Store().LoadTplCImageList(MAKEINTRESOURCEA(id), 20), nullptr) << id;
        EXPECT_EQ(Store().LoadIcon(MAKEINTRESOURCEA(id), 16, 16, 0), nullptr) << id;
    }
    // Item 3 has a count and is therefore filed as a strip, which has its own lookup.
    EXPECT_EQ(Store().LoadCImageList(MAKEINTRESOURCEA(3)), nullptr);
    // The icon file itself is intact, but its header marks it as an icon, and as a cursor it is
    // absent.
    EXPECT_EQ(Store().LoadCursor(MAKEINTRESOURCEA(1), 0, 0, LR_DEFAULTSIZE), nullptr);
}

}  // namespace
