// Image lists: masked adds from strips, drawing styles, blending, icons and image info.
#include <windows.h>

#include <commctrl.h>
#include <telvar/UiCapture.h>

#include <gtest/gtest.h>

namespace {

// A memory DC with its own bitmap, filled on construction and selected into the DC so that tests
// can draw into it and read pixels back. The DC and the bitmap belong to the object and go with
// it.
struct Canvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm;
    // The bitmap the DC started with. Tests also select it to free `bm` from the DC before handing
    // `bm` to an image list.
    HGDIOBJ old;
    Canvas(int w, int h, COLORREF fill) {
        bm = CreateCompatibleBitmap(nullptr, w, h);
        old = SelectObject(dc, bm);
        Fill(0, 0, w, h, fill);
    }
    ~Canvas() {
        // The old bitmap goes back first because GDI does not delete a bitmap that is still
        // selected into a DC.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bm);
    }
    // The right and bottom edges are left out, as FillRect does: Fill(4, 4, 12, 12, c) colours
    // pixels 4 to 11 each way.
    void Fill(int l, int t, int r, int b, COLORREF c) {
        RECT rc{l, t, r, b};
        HBRUSH br = CreateSolidBrush(c);
        FillRect(dc, &rc, br);
        DeleteObject(br);
    }
    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
};

// A strip of four 16x16 images on magenta: image i has a square of colour kColours[i] at 4..12.
const COLORREF kColours[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(255, 255, 0)};
const COLORREF kMagenta = RGB(255, 0, 255);

// The squares stay 16 pixels apart whatever the width, so a strip of 70 only gains 6 more magenta
// columns on the right.
struct Strip : Canvas {
    Strip(int width = 64) : Canvas(width, 16, kMagenta) {
        for (int i = 0; i < 4; ++i)
            Fill(16 * i + 4, 4, 16 * i + 12, 12, kColours[i]);
    }
};

TEST(ImageList, MaskedAddCutsTheStripAndMakesTheKeyTransparent) {
    Strip strip;
    HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 0);
    ASSERT_NE(il, nullptr);
    SelectObject(strip.dc, strip.old);  // a selected bitmap can still be read, but deselect as callers do
    // The result is the index of the first image added, 0 in an empty list. The count comes from
    // the widths: 64 / 16 = 4 images.
    EXPECT_EQ(ImageList_AddMasked(il, strip.bm, kMagenta), 0);
    EXPECT_EQ(ImageList_GetImageCount(il), 4);
    int cx = 0, cy = 0;
    ASSERT_TRUE(ImageList_GetIconSize(il, &cx, &cy));
    EXPECT_EQ(cx, 16);
    EXPECT_EQ(cy, 16);
    Canvas out(80, 20, RGB(255, 255, 255));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(ImageList_Draw(il, i, out.dc, 20 * i, 2, ILD_TRANSPARENT));
    Platform::SaveDcPng(out.dc, std::filesystem::path(TELVAR_UI_PNG_DIR) / "imagelist-transparent.png");
    for (int i = 0; i < 4; ++i) {
        // Each image is drawn at (20 * i, 2), so this reads image pixel (8, 8), inside the square,
        // and the next line reads (1, 1), outside it.
        EXPECT_EQ(out.At(20 * i + 8, 10), kColours[i]) << i;
        EXPECT_EQ(out.At(20 * i + 1, 3), RGB(255, 255, 255)) << "magenta is transparent";
    }
    // ILD_NORMAL with a background colour fills the transparent part; with CLR_NONE it stays transparent.
    ImageList_SetBkColor(il, RGB(0, 0, 0));
    Canvas normal(16, 16, RGB(255, 255, 255));
    ImageList_Draw(il, 0, normal.dc, 0, 0, ILD_NORMAL);
    EXPECT_EQ(normal.At(0, 0), RGB(0, 0, 0));
    // Setting the background colour returns the one before, here the black set above.
    EXPECT_EQ(ImageList_SetBkColor(il, CLR_NONE), RGB(0, 0, 0));
    Canvas none(16, 16, RGB(255, 255, 255));
    ImageList_Draw(il, 0, none.dc, 0, 0, ILD_NORMAL);
    EXPECT_EQ(none.At(0, 0), RGB(255, 255, 255));
    // ILD_MASK draws the mask: white where transparent.
    Canvas mask(16, 16, RGB(0, 255, 0));
    ImageList_Draw(il, 0, mask.dc, 0, 0, ILD_MASK);
    EXPECT_EQ(mask.At(0, 0), RGB(255, 255, 255));
    EXPECT_EQ(mask.At(8, 8), RGB(0, 0, 0));
    // The stored image and mask, as GetImageInfo gives them: transparent pixels are black in the image.
    IMAGEINFO info{};
    // The list keeps its images in a shared bitmap and rcImage says where image 2 lies, so the x
    // positions below start from rcImage.left.
    ASSERT_TRUE(ImageList_GetImageInfo(il, 2, &info));
    EXPECT_EQ(info.rcImage.right - info.rcImage.left, 16);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ o = SelectObject(dc, info.hbmImage);
    EXPECT_EQ(GetPixel(dc, info.rcImage.left + 8, 8), kColours[2]);
    EXPECT_EQ(GetPixel(dc, info.rcImage.left, 0), RGB(0, 0, 0));
    SelectObject(dc, info.hbmMask);
    EXPECT_EQ(GetPixel(dc, info.rcImage.left, 0), RGB(255, 255, 255));
    // Both bitmaps belong to the image list, so they are only deselected here and not deleted.
    SelectObject(dc, o);
    DeleteDC(dc);
    // The caller's bitmap keeps its colours.
    SelectObject(strip.dc, strip.bm);
    // GetPixel reads through the DC, so the strip has to be selected again before this check.
    EXPECT_EQ(strip.At(0, 0), kMagenta);
    ImageList_Destroy(il);
    EXPECT_FALSE(ImageList_Destroy(il));
}

TEST(ImageList, StripWidthsThatDoNotDivideLeaveTheRestOut) {
    // 70 pixels with a count of 4 give images 17 wide; the last 2 columns are not used.
    Strip strip(70);
    SelectObject(strip.dc, strip.old);
    HIMAGELIST il = ImageList_Create(70 / 4, 16, ILC_COLOR32 | ILC_MASK, 4, 0);
    EXPECT_EQ(ImageList_AddMasked(il, strip.bm, kMagenta), 0);
    EXPECT_EQ(ImageList_GetImageCount(il), 4);
    HIMAGELIST tooNarrow = ImageList_Create(100, 16, ILC_COLOR32, 1, 0);
    // A strip 70 wide holds no whole image of 100, so nothing is added and the result is -1.
    EXPECT_EQ(ImageList_Add(tooNarrow, strip.bm, nullptr), -1);
    ImageList_Destroy(il);
    ImageList_Destroy(tooNarrow);
}

TEST(ImageList, BlendStylesMixInTheHighlightColour) {
    Strip strip;
    SelectObject(strip.dc, strip.old);
    HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 4, 0);
    ImageList_AddMasked(il, strip.bm, kMagenta);
    Canvas out(32, 16, RGB(255, 255, 255));
    // ImageList_Draw takes no blend colour, so the system highlight colour is mixed in.
    // ImageList_DrawEx below names pure blue instead.
    ImageList_Draw(il, 0, out.dc, 0, 0, ILD_TRANSPARENT | ILD_BLEND50);
    ImageList_DrawEx(il, 0, out.dc, 16, 0, 0, 0, CLR_NONE, RGB(0, 0, 255), ILD_TRANSPARENT | ILD_BLEND25);
    Platform::SaveDcPng(out.dc, std::filesystem::path(TELVAR_UI_PNG_DIR) / "imagelist-blend.png");
    COLORREF hl = GetSysColor(COLOR_HIGHLIGHT);
    COLORREF half = out.At(8, 8);
    // The square is pure red, so half of it is 255 / 2 plus half the highlight's red. The
    // tolerance of 1 allows for rounding.
    EXPECT_NEAR(GetRValue(half), (255 + GetRValue(hl)) / 2, 1);
    EXPECT_NEAR(GetBValue(half), GetBValue(hl) / 2, 1);
    EXPECT_EQ(out.At(0, 0), RGB(255, 255, 255)) << "blending keeps the transparency";
    COLORREF quarter = out.At(24, 8);
    // A quarter of blue over red leaves 255 * 3 / 4 = 191 red and gives 255 / 4 = 64 blue,
    // rounded.
    EXPECT_NEAR(GetRValue(quarter), 191, 1);
    EXPECT_NEAR(GetBValue(quarter), 64, 1);
    ImageList_Destroy(il);
}

TEST(ImageList, IconsGoInAndComeOut) {
    Strip strip;
    SelectObject(strip.dc, strip.old);
    HIMAGELIST il = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 4, 0);
    ImageList_AddMasked(il, strip.bm, kMagenta);
    HICON icon = ImageList_GetIcon(il, 1, ILD_NORMAL);
    ASSERT_NE(icon, nullptr);
    Canvas out(16, 16, RGB(10, 10, 10));
    DrawIconEx(out.dc, 0, 0, icon, 16, 16, 0, nullptr, DI_NORMAL);
    EXPECT_EQ(out.At(8, 8), kColours[1]);
    EXPECT_EQ(out.At(0, 0), RGB(10, 10, 10));
    // The icon is appended after the four images, hence index 4. The list copies it, so the icon
    // still has to be destroyed below.
    EXPECT_EQ(ImageList_AddIcon(il, icon), 4);
    Canvas again(16, 16, RGB(10, 10, 10));
    ImageList_Draw(il, 4, again.dc, 0, 0, ILD_TRANSPARENT);
    EXPECT_EQ(again.At(8, 8), kColours[1]);
    EXPECT_EQ(again.At(0, 0), RGB(10, 10, 10));
    EXPECT_TRUE(ImageList_Remove(il, 0));
    EXPECT_EQ(ImageList_GetImageCount(il), 4);
    Canvas shifted(16, 16, RGB(10, 10, 10));
    ImageList_Draw(il, 0, shifted.dc, 0, 0, ILD_TRANSPARENT);
    // Removing image 0 moves the later ones down by one, so the green image that was at 1 is now
    // at 0.
    EXPECT_EQ(shifted.At(8, 8), kColours[1]);
    EXPECT_FALSE(ImageList_Draw(il, 9, shifted.dc, 0, 0, ILD_NORMAL));
    DestroyIcon(icon);
    ImageList_Destroy(il);
}

}  // namespace
