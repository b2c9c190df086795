/*
 * Checks the skin's drawing helpers by drawing into memory DCs and reading single pixels or whole
 * pictures back, so no window is involved. Canvas supplies the sources and destinations, and
 * PaintSource gives a picture in which position and colour determine each other, so a misplaced
 * pixel shows. The mask blit is held against the system's TransparentBlt, while the bitmap and
 * image list helpers are held against colours worked out from the source. The last tests cover the
 * text comparison and the font factory, which need no canvas.
 */
#include <afxcmn.h>
#include <afxwin.h>

#include <gtest/gtest.h>

#include <vector>

#include "../DrawHelpers.h"

namespace {

constexpr COLORREF kKey = SKIN_KEY_COLOR;
// The blue part of 30 never occurs in PaintSource's gradient, where blue is 90, so a destination
// pixel that was kept cannot be mistaken for one that was drawn.
constexpr COLORREF kBack = RGB(10, 200, 30);

// A memory DC holding a bitmap of its own, filled with one colour.
struct Canvas {
    Canvas(int width, int height, COLORREF fill) : width(width), height(height) {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        // The bitmap is made for the screen DC and not for dc: a new memory DC holds a monochrome
        // 1x1 bitmap, and a bitmap compatible with that would be monochrome too.
        bitmap = CreateCompatibleBitmap(screen, width, height);
        ReleaseDC(nullptr, screen);
        old = SelectObject(dc, bitmap);
        RECT all = {0, 0, width, height};
        FillRectSolid(dc, all, fill);
    }
    ~Canvas() {
        // GDI does not delete a bitmap that is still selected into a DC, so the original one goes
        // back in first.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    std::vector<COLORREF> Pixels() const {
        std::vector<COLORREF> pixels;
        // Row by row from the top, so pixel (x, y) has index y * width + x and two canvases of
        // equal size compare position by position.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels.push_back(GetPixel(dc, x, y));
        return pixels;
    }
    int width;
    int height;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

// A 6x4 source: key colour on the diagonal and the right column, a gradient elsewhere.
void PaintSource(const Canvas& source) {
    // Row 0 of a 6x4 source is key, (40,0,90), (80,0,90), (120,0,90), (160,0,90), key. The tests
    // below take their expected colours from this formula.
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            SetPixel(source.dc, x, y, (x == y || x == source.width - 1) ? kKey : RGB(x * 40, y * 60, 90));
}

TEST(SkinBlits, TheMaskFallbackGivesTheSystemsPicture) {
    ASSERT_NE(GetSkinTransparentBlt().Function, nullptr) << "msimg32's TransparentBlt is built in";
    Canvas source(6, 4, kBack);
    PaintSource(source);
    // The stretched pass doubles both sides. Source pixel (1,0) then covers target columns 4 and
    // 5, which is why the last check reads at 2 + 2 instead of 2 + 1.
    for (bool stretched : {false, true}) {
        int width = stretched ? 12 : 6;
        int height = stretched ? 8 : 4;
        Canvas system(16, 12, kBack);
        Canvas fallback(16, 12, kBack);
        ASSERT_TRUE(TransparentBlt(system.dc, 2, 3, width, height, source.dc, 0, 0, 6, 4, kKey));
        ASSERT_TRUE(SkinMaskBlt(fallback.dc, 2, 3, width, height, source.dc, 0, 0, 6, 4, kKey));
        // The whole 16x12 canvases are compared, not just the drawn rectangle, so a write outside
        // it fails as well.
        EXPECT_EQ(system.Pixels(), fallback.Pixels()) << (stretched ? "stretched" : "unstretched");
        EXPECT_EQ(GetPixel(fallback.dc, 2, 3), kBack) << "a key pixel keeps the destination";
        EXPECT_EQ(GetPixel(fallback.dc, 2 + (stretched ? 2 : 1), 3), RGB(40, 0, 90));
    }
}

TEST(SkinBlits, ASourceOfOnlyTheKeyOrNoKeyLeavesWhatItShould) {
    Canvas keyOnly(5, 5, kKey);
    Canvas target(5, 5, kBack);
    std::vector<COLORREF> before = target.Pixels();
    EXPECT_TRUE(SkinTransparentBlt(target.dc, 0, 0, 5, 5, keyOnly.dc, 0, 0, 5, 5, kKey));
    EXPECT_TRUE(SkinMaskBlt(target.dc, 0, 0, 5, 5, keyOnly.dc, 0, 0, 5, 5, kKey));
    EXPECT_EQ(target.Pixels(), before);

    // No pixel of the key colour inside the rectangle: nothing changes.
    RECT inside = {1, 1, 4, 4};
    DrawTransparentOnColor(target.dc, inside, kKey, RGB(1, 2, 3));
    EXPECT_EQ(target.Pixels(), before);
    // One key pixel lies inside the rectangle, which spans 1 to 3 on both axes because right and
    // bottom are exclusive, and one lies outside it. Only the first may be recoloured.
    SetPixel(target.dc, 2, 2, kKey);
    SetPixel(target.dc, 0, 0, kKey);
    DrawTransparentOnColor(target.dc, inside, kKey, RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(target.dc, 2, 2), RGB(1, 2, 3));
    EXPECT_EQ(GetPixel(target.dc, 0, 0), kKey) << "outside the rectangle";
    EXPECT_EQ(GetPixel(target.dc, 3, 3), kBack);
}

TEST(SkinBitmaps, DrawAtAPointWholeOrAPartUnstretched) {
    Canvas source(6, 4, kBack);
    PaintSource(source);
    CBitmap bitmap;
    HDC screen = GetDC(nullptr);
    // Attach hands the bitmap to the CBitmap, whose destructor deletes it.
    bitmap.Attach(CreateCompatibleBitmap(screen, 6, 4));
    ReleaseDC(nullptr, screen);
    {
        // A bitmap can be selected into one DC at a time, so it is taken out of this DC again
        // before the helpers under test use it.
        CDC copy;
        copy.CreateCompatibleDC(nullptr);
        CBitmap* old = copy.SelectObject(&bitmap);
        BitBlt(copy.m_hDC, 0, 0, 6, 4, source.dc, 0, 0, SRCCOPY);
        copy.SelectObject(old);
    }
    EXPECT_EQ(GetBitmapSize(&bitmap), SkinSize(6, 4));
    EXPECT_EQ(GetDIBitmapSize(static_cast<HBITMAP>(bitmap)), SkinSize(6, 4));

    Canvas whole(10, 10, RGB(0, 0, 0));
    CDC* wholeDC = CDC::FromHandle(whole.dc);
    // Source pixel (x, y) lands at (1 + x, 2 + y): (5,5) shows source (4,3), which is
    // (160,180,90), and (6,5) shows the right column. The key colour is copied like any other
    // because no transparency is asked for here.
    ASSERT_TRUE(DrawBitmapAtPoint(wholeDC, 1, 2, &bitmap));
    EXPECT_EQ(GetPixel(whole.dc, 1, 2), kKey);
    EXPECT_EQ(GetPixel(whole.dc, 2, 2), RGB(40, 0, 90));
    EXPECT_EQ(GetPixel(whole.dc, 5, 5), RGB(160, 180, 90));
    EXPECT_EQ(GetPixel(whole.dc, 6, 5), kKey);
    EXPECT_EQ(GetPixel(whole.dc, 7, 5), RGB(0, 0, 0)) << "drawn at its own size";

    Canvas part(10, 10, RGB(0, 0, 0));
    // A 2x2 piece: source (1,0) lands at (4,4), (1,1) at (4,5) and (2,1) at (5,5).
    RECT piece = {1, 0, 3, 2};
    ASSERT_TRUE(DrawBitmapAtPoint(CDC::FromHandle(part.dc), 4, 4, &bitmap, &piece, TRUE));
    EXPECT_EQ(GetPixel(part.dc, 4, 4), RGB(40, 0, 90));
    EXPECT_EQ(GetPixel(part.dc, 4, 5), RGB(0, 0, 0)) << "the key pixel (1,1) keeps the destination";
    EXPECT_EQ(GetPixel(part.dc, 5, 5), RGB(80, 60, 90));
    EXPECT_EQ(GetPixel(part.dc, 6, 4), RGB(0, 0, 0)) << "only the part is drawn";
}

TEST(SkinImageLists, StretchedKeepsTheDestinationAndOpaqueShowsTheKey) {
    CImageList images;
    ASSERT_TRUE(images.Create(4, 4, ILC_COLOR24 | ILC_MASK, 1, 1));
    Canvas icon(4, 4, kKey);
    for (int i = 0; i < 4; ++i)
        SetPixel(icon.dc, i, 1, RGB(200, 10, 10));
    // ImageList_AddMasked requires a bitmap that is not selected into a DC. It is selected again
    // afterwards so that the destructor of Canvas finds the state it expects.
    SelectObject(icon.dc, icon.old);
    ASSERT_EQ(ImageList_AddMasked(images.GetSafeHandle(), icon.bitmap, kKey), 0);
    icon.old = SelectObject(icon.dc, icon.bitmap);
    EXPECT_EQ(GetImageListIconSize(&images), SkinSize(4, 4));

    Canvas stretched(8, 8, kBack);
    RECT dest = {0, 0, 8, 8};
    // Going from 4x4 to 8x8, source row 1 covers rows 2 and 3, so (3,2) is red. Row 7 comes from
    // source row 3, which is all key colour and therefore masked out.
    ASSERT_TRUE(DrawImageListIconStretched(&images, 0, CDC::FromHandle(stretched.dc), dest));
    EXPECT_EQ(GetPixel(stretched.dc, 0, 0), kBack);
    EXPECT_EQ(GetPixel(stretched.dc, 3, 2), RGB(200, 10, 10));
    EXPECT_EQ(GetPixel(stretched.dc, 3, 7), kBack);

    Canvas opaque(8, 8, kBack);
    ASSERT_TRUE(DrawImageListIconOpaque(&images, 0, opaque.dc, dest));
    EXPECT_EQ(GetPixel(opaque.dc, 0, 0), kKey);
    EXPECT_EQ(GetPixel(opaque.dc, 3, 2), RGB(200, 10, 10));
    EXPECT_FALSE(DrawImageListIconOpaque(&images, 5, opaque.dc, dest)) << "no such image";
}

TEST(SkinText, CompareTextNoCaseReversed) {
    struct Case {
        const char* first;
        const char* second;
        int result;
    };
    // The sign is the opposite of strcmp's: "abc" sorts before "ABD" yet gives 1, and a longer
    // text gives -1 against its own prefix.
    for (const Case& c : {Case{"abc", "ABD", 1}, Case{"b", "a", -1}, Case{"ab", "a", -1}, Case{"a", "ab", 1},
                          Case{"Ab", "aB", 0}, Case{"", "", 0}})
        EXPECT_EQ(CompareTextNoCaseReversed(c.first, c.second), c.result) << c.first << " / " << c.second;
}

TEST(SkinFonts, AFaceTheSystemLacksStillGivesTheStockFaceInTheSkinCharset) {
    HFONT font = CreateSkinFont(L"No Such Face At All", FW_BOLD, TRUE);
    ASSERT_NE(font, nullptr);
    LOGFONTW made = {};
    // GetObjectW returns the attributes the font was created with, so this checks what was
    // requested, not which face the system finally picks.
    ASSERT_TRUE(GetObjectW(font, sizeof(made), &made));
    EXPECT_EQ(made.lfWeight, FW_BOLD);
    EXPECT_TRUE(made.lfItalic);
    EXPECT_EQ(made.lfCharSet, DEFAULT_CHARSET);
    DeleteObject(font);
}

}  // namespace
