// GDI against expected pixels: ROP codes, mask blits, colour keys, alpha, stretching, regions and text.
#include <windows.h>

#include <telvar/UiCapture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The build must define this directory. Save writes pictures here for viewing, and no test reads
// them back.
const std::filesystem::path kPngDir = TELVAR_UI_PNG_DIR;

// A memory DC over a 32-bit bitmap of the given size, filled with one colour.
struct Surface {
    // The three handles belong together: old is what the DC held before bm and must go back in
    // before bm can be deleted.
    HDC dc = nullptr;
    HBITMAP bm = nullptr;
    HGDIOBJ old = nullptr;
    // Only a bpp of 1 is told apart; any other value gives the screen-compatible colour bitmap.
    // That bitmap is made from a null DC, not from dc, because dc is still monochrome at this
    // point.
    Surface(int w, int h, COLORREF fill = RGB(255, 255, 255), int bpp = 32) {
        dc = CreateCompatibleDC(nullptr);
        bm = bpp == 1 ? CreateBitmap(w, h, 1, 1, nullptr) : CreateCompatibleBitmap(nullptr, w, h);
        old = SelectObject(dc, bm);
        RECT r{0, 0, w, h};
        HBRUSH b = CreateSolidBrush(fill);
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    ~Surface() {
        // The order matters: bm cannot be deleted while a DC holds it, so the old bitmap goes back
        // first.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bm);
    }
    // GetPixel honours the clip region and gives CLR_INVALID outside it or outside the bitmap, so
    // a test that clips has to lift the clip before reading such pixels. On a 1-bit surface the
    // answer is black or white.
    COLORREF At(int x, int y) const { return GetPixel(dc, x, y); }
    void Save(const std::string& name) const { Platform::SaveDcPng(dc, kPngDir / (name + ".png")); }
};

TEST(GdiBasics, MemoryDcStartsMonochromeAndCompatibleBitmapsFollowIt) {
    HDC dc = CreateCompatibleDC(nullptr);
    // This is the 1x1 bitmap that a new memory DC comes with. It is kept to compare with what
    // SelectObject returns below.
    HBITMAP first = static_cast<HBITMAP>(GetCurrentObject(dc, OBJ_BITMAP));
    BITMAP info{};
    ASSERT_EQ(GetObject(first, sizeof(info), &info), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(info.bmWidth, 1);
    EXPECT_EQ(info.bmBitsPixel, 1);
    // The classic mistake: a bitmap compatible with a fresh memory DC is monochrome.
    HBITMAP mono = CreateCompatibleBitmap(dc, 8, 8);
    ASSERT_EQ(GetObject(mono, sizeof(info), &info), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(info.bmBitsPixel, 1);
    HBITMAP colour = CreateCompatibleBitmap(nullptr, 8, 8);
    ASSERT_EQ(GetObject(colour, sizeof(info), &info), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(info.bmBitsPixel, 32);
    // Eight pixels of 4 bytes each make a 32-byte row.
    EXPECT_EQ(info.bmWidthBytes, 32);
    HGDIOBJ old = SelectObject(dc, colour);
    EXPECT_EQ(old, first);
    // A bitmap cannot be selected into two DCs, nor deleted while selected.
    HDC other = CreateCompatibleDC(nullptr);
    // The bitmap is still selected into dc, so the second DC refuses it and the call returns null.
    EXPECT_EQ(SelectObject(other, colour), nullptr);
    EXPECT_FALSE(DeleteObject(colour));
    // With the old bitmap back in dc, the same DeleteObject call that has just failed can succeed.
    SelectObject(dc, old);
    EXPECT_TRUE(DeleteObject(colour));
    EXPECT_TRUE(DeleteObject(mono));
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));  // stock objects stay
    EXPECT_EQ(GetObjectType(GetStockObject(WHITE_BRUSH)), static_cast<DWORD>(OBJ_BRUSH));
    EXPECT_EQ(GetObjectType(dc), static_cast<DWORD>(OBJ_MEMDC));
    DeleteDC(other);
    DeleteDC(dc);
    // A deleted handle no longer has a type, which GetObjectType reports as 0.
    EXPECT_EQ(GetObjectType(dc), 0u);
}

TEST(GdiBasics, MulDivRoundsHalfAwayFromZero) {
    // 7*1/2 is 3.5 and gives 4, and -3.5 gives -4, while 1/3 falls to 0 and 2/3 rises to 1. A zero
    // divisor and a result that doesn't fit in an int both give -1. The last 0x7FFFFFFF case shows
    // that the product may exceed 32 bits as long as the quotient fits.
    struct Case {
        int a, b, c, expect;
    } cases[] = {{7, 1, 2, 4},   {-7, 1, 2, -4},  {5, 3, 4, 4},           {1, 1, 3, 0},
                 {2, 1, 3, 1},   {10, 10, 0, -1}, {0x7FFFFFFF, 2, 1, -1}, {0x7FFFFFFF, 2, 2, 0x7FFFFFFF},
                 {-5, 3, -4, 4}, {96, 9, 72, 12}};
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expect) << c.a << "*" << c.b << "/" << c.c;
}

TEST(GdiBasics, SystemColoursAreTheClassicScheme) {
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(212, 208, 200));
    EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
    EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), RGB(10, 36, 106));
    HBRUSH b = GetSysColorBrush(COLOR_BTNFACE);
    LOGBRUSH lb{};
    // The system brush can be read like an ordinary solid brush, so its colour must match
    // GetSysColor for the same index.
    ASSERT_EQ(GetObject(b, sizeof(lb), &lb), static_cast<int>(sizeof(lb)));
    EXPECT_EQ(lb.lbColor, RGB(212, 208, 200));
    Surface s(4, 4);
    // The right and bottom edges are exclusive: pixels 0 and 1 are filled, so (1,1) changes and
    // (2,2) keeps the white it started with.
    RECT r{0, 0, 2, 2};
    // COLOR_x + 1 as a brush names the system colour.
    FillRect(s.dc, &r, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_HIGHLIGHT + 1)));
    EXPECT_EQ(s.At(1, 1), RGB(10, 36, 106));
    EXPECT_EQ(s.At(2, 2), RGB(255, 255, 255));
}

// ---- ROP table: destination, source and pattern each hold the four combinations of two colours, so every
// output pixel shows one row of the ROP's truth table.
struct RopCase {
    // The name serves as the test's name suffix as well as the failure text, so it must be unique
    // and made of letters, digits or underscores for gtest to accept it.
    const char* name;
    // Bits 16 to 23 of a ROP code are its truth table; the test computes the expected pixels from
    // that byte alone.
    DWORD rop;
};

class RopTable : public ::testing::TestWithParam<RopCase> {};

// The low three bits of x choose the colours: bit 0 the destination, bit 1 the source, bit 2 the
// pattern. Eight pixels therefore cover every combination, and one blit exercises the whole truth
// table. The expected value is worked out bit by bit and compared with what BitBlt left.
TEST_P(RopTable, EachCodeCombinesPatternSourceAndDestinationBitwise) {
    const RopCase& c = GetParam();
    // The two colours of each pair are bitwise complements, for example 0x33 and 0xCC. Every one
    // of the 24 bit positions thus sees both values of each operand, and a mistake in a single
    // colour channel shows up.
    const COLORREF D0 = RGB(0x0F, 0x33, 0x55), D1 = RGB(0xF0, 0xCC, 0xAA);
    const COLORREF S0 = RGB(0x00, 0xFF, 0x0F), S1 = RGB(0xFF, 0x00, 0xF0);
    const COLORREF P0 = RGB(0x3C, 0x3C, 0x3C), P1 = RGB(0xC3, 0xC3, 0xC3);
    Surface dst(8, 1), src(8, 1);
    for (int x = 0; x < 8; ++x) {
        SetPixel(dst.dc, x, 0, (x & 1) ? D1 : D0);
        SetPixel(src.dc, x, 0, (x & 2) ? S1 : S0);
    }
    // A pattern brush 8 pixels wide: P1 where bit 2 of x is set.
    Surface pat(8, 1);
    // The brush origin of a new DC is (0,0), so pixel x of the brush falls on pixel x of the
    // destination and the loop below can use the same bit test for it.
    for (int x = 0; x < 8; ++x)
        SetPixel(pat.dc, x, 0, (x & 4) ? P1 : P0);
    HBRUSH brush = CreatePatternBrush(pat.bm);
    HGDIOBJ oldBrush = SelectObject(dst.dc, brush);
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 8, 1, src.dc, 0, 0, c.rop));
    // The brush has to leave the DC before it can be deleted.
    SelectObject(dst.dc, oldBrush);
    DeleteObject(brush);
    // SRCCOPY is 0x00CC0020, for instance, so its table is 0xCC.
    BYTE table = static_cast<BYTE>(c.rop >> 16);
    for (int x = 0; x < 8; ++x) {
        COLORREF d = (x & 1) ? D1 : D0, s = (x & 2) ? S1 : S0, p = (x & 4) ? P1 : P0;
        COLORREF expect = 0;
        // The index is pattern*4 + source*2 + destination. Take SRCCOPY at x=2, bit 0: the pattern
        // bit of 0x3C is 0, the source bit of 0xFF is 1 and the destination bit of 0x0F is 1. The
        // index is 3, and bit 3 of 0xCC is 1, the same as the source bit.
        for (int bit = 0; bit < 24; ++bit) {
            int idx = (((p >> bit) & 1) << 2) | (((s >> bit) & 1) << 1) | ((d >> bit) & 1);
            expect |= static_cast<COLORREF>((table >> idx) & 1) << bit;
        }
        EXPECT_EQ(dst.At(x, 0), expect) << c.name << " at x=" << x;
    }
}

// The two codes without a named constant are given as numbers. Table 0x22 has bits 1 and 5 set, so
// it keeps the destination only where the source is 0. Table 0xB8 keeps the destination where the
// source is 1 and takes the pattern where it is 0.
INSTANTIATE_TEST_SUITE_P(Codes, RopTable,
                         ::testing::Values(RopCase{"SRCCOPY", SRCCOPY}, RopCase{"SRCAND", SRCAND},
                                           RopCase{"SRCPAINT", SRCPAINT}, RopCase{"SRCINVERT", SRCINVERT},
                                           RopCase{"SRCERASE", SRCERASE}, RopCase{"NOTSRCCOPY", NOTSRCCOPY},
                                           RopCase{"NOTSRCERASE", NOTSRCERASE},
                                           RopCase{"MERGECOPY", MERGECOPY}, RopCase{"MERGEPAINT", MERGEPAINT},
                                           RopCase{"PATCOPY", PATCOPY}, RopCase{"PATPAINT", PATPAINT},
                                           RopCase{"PATINVERT", PATINVERT}, RopCase{"DSTINVERT", DSTINVERT},
                                           RopCase{"BLACKNESS", BLACKNESS}, RopCase{"WHITENESS", WHITENESS},
                                           RopCase{"DSna", 0x00220326}, RopCase{"PSDPxax", 0x00B8074A}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sheet for a person: each ROP on striped destination (vertical), source (horizontal) and a checkered
// pattern, with its name under it.
TEST(GdiBlit, RopSheetPicture) {
    // The number of entries must stay in step with the loop limit of 15 and with the sheet's three
    // rows of five.
    const RopCase codes[] = {{"SRCCOPY", SRCCOPY},     {"SRCAND", SRCAND},         {"SRCPAINT", SRCPAINT},
                             {"SRCINVERT", SRCINVERT}, {"SRCERASE", SRCERASE},     {"NOTSRCCOPY", NOTSRCCOPY},
                             {"MERGECOPY", MERGECOPY}, {"MERGEPAINT", MERGEPAINT}, {"PATCOPY", PATCOPY},
                             {"PATINVERT", PATINVERT}, {"DSTINVERT", DSTINVERT},   {"BLACKNESS", BLACKNESS},
                             {"WHITENESS", WHITENESS}, {"DSna", 0x00220326},       {"PSDPxax", 0x00B8074A}};
    const int cell = 48, cols = 5;
    // Each column is 56 pixels wide and each row 68 high, which makes a sheet of 280 by 204 with
    // room for the labels.
    Surface sheet(cols * (cell + 8), 3 * (cell + 20), RGB(128, 128, 128));
    Surface src(cell, cell, RGB(0, 0, 255));
    // The upper half of the source stays blue and the lower half becomes yellow; the checks at the
    // end rely on this.
    RECT half{0, cell / 2, cell, cell};
    HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
    FillRect(src.dc, &half, yellow);
    Surface pat(8, 8, RGB(255, 0, 0));
    // Two opposite 4x4 quarters turn green and the other two stay red, which repeats as a
    // checkerboard when used as a brush.
    RECT q1{0, 0, 4, 4}, q2{4, 4, 8, 8};
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    FillRect(pat.dc, &q1, green);
    FillRect(pat.dc, &q2, green);
    HBRUSH brush = CreatePatternBrush(pat.bm);
    LOGFONTW lf{};
    lf.lfHeight = -9;
    wcscpy(lf.lfFaceName, L"Tahoma");
    HFONT font = CreateFontIndirect(&lf);
    SelectObject(sheet.dc, font);
    SetBkMode(sheet.dc, TRANSPARENT);
    for (int i = 0; i < 15; ++i) {
        // Cell 7, for example, is in column 2 and row 1, so its corner is at x = 2*56 + 4 = 116
        // and y = 68 + 4 = 72.
        int x = (i % cols) * (cell + 8) + 4, y = (i / cols) * (cell + 20) + 4;
        RECT left{x, y, x + cell / 2, y + cell}, right{x + cell / 2, y, x + cell, y + cell};
        FillRect(sheet.dc, &left, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        FillRect(sheet.dc, &right, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        // The pattern operand of a ROP comes from the brush selected in the destination DC.
        // FillRect is handed its own brush and is not affected by this one.
        HGDIOBJ old = SelectObject(sheet.dc, brush);
        ASSERT_TRUE(BitBlt(sheet.dc, x, y, cell, cell, src.dc, 0, 0, codes[i].rop));
        SelectObject(sheet.dc, old);
        // The names are plain ASCII, so widening them one character at a time is enough.
        std::wstring name(codes[i].name, codes[i].name + strlen(codes[i].name));
        RECT label{x - 4, y + cell + 2, x + cell + 4, y + cell + 18};
        DrawText(sheet.dc, name.c_str(), -1, &label, DT_CENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    sheet.Save("rop-sheet");
    // The DC still holds the label font, and a font in use must be replaced before it is deleted.
    // The stock font takes its place.
    SelectObject(sheet.dc, GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
    DeleteObject(brush);
    DeleteObject(green);
    DeleteObject(yellow);
    // SRCCOPY's cell is the source exactly.
    EXPECT_EQ(sheet.At(4 + 2, 4 + 2), RGB(0, 0, 255));
    EXPECT_EQ(sheet.At(4 + 2, 4 + cell - 2), RGB(255, 255, 0));
}

TEST(GdiBlit, MonochromeSourcesTakeTheDestinationsTextAndBackgroundColours) {
    // White fills the mask with 1 bits, and the two SetPixel calls then clear pixels 1 and 3 to 0.
    Surface mono(4, 1, RGB(255, 255, 255), 1);
    SetPixel(mono.dc, 1, 0, RGB(0, 0, 0));
    SetPixel(mono.dc, 3, 0, RGB(0, 0, 0));
    Surface dst(4, 1);
    // When a monochrome source is expanded, the colours come from the destination DC. In the other
    // direction, further down, the source DC's background colour decides.
    SetTextColor(dst.dc, RGB(200, 0, 0));
    SetBkColor(dst.dc, RGB(0, 0, 200));
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 4, 1, mono.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(dst.At(0, 0), RGB(0, 0, 200));  // 1 bits: background colour
    EXPECT_EQ(dst.At(1, 0), RGB(200, 0, 0));  // 0 bits: text colour
    // Colour to monochrome: the source's background colour becomes white, everything else black.
    Surface colour(4, 1, RGB(255, 0, 255));
    SetPixel(colour.dc, 2, 0, RGB(10, 20, 30));
    // The match is exact: pixel 2 differs from this colour and so turns black in the mask, while
    // the magenta pixels turn white.
    SetBkColor(colour.dc, RGB(255, 0, 255));
    Surface mask(4, 1, RGB(0, 0, 0), 1);
    ASSERT_TRUE(BitBlt(mask.dc, 0, 0, 4, 1, colour.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(mask.At(0, 0), RGB(255, 255, 255));
    EXPECT_EQ(mask.At(2, 0), RGB(0, 0, 0));
}

TEST(GdiBlit, TheMaskIdiomDrawsTransparently) {
    // Sprite: magenta background with a red square; the mask is made by a colour-to-mono blit, then
    // SRCINVERT / SRCAND / SRCINVERT puts the sprite over a blue background.
    Surface sprite(6, 6, RGB(255, 0, 255));
    RECT square{2, 2, 4, 4};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    FillRect(sprite.dc, &square, red);
    DeleteObject(red);
    // This has to be set before the mask blit, which turns pixels of this colour into 1 bits and
    // the red square into 0 bits.
    SetBkColor(sprite.dc, RGB(255, 0, 255));
    Surface mask(6, 6, RGB(0, 0, 0), 1);
    BitBlt(mask.dc, 0, 0, 6, 6, sprite.dc, 0, 0, SRCCOPY);
    Surface dst(6, 6, RGB(0, 0, 255));
    // Black text and white background expand the mask to all zeros inside the square and all ones
    // outside, which is what SRCAND needs to clear or keep pixels. Other colours here would tint
    // the result.
    SetTextColor(dst.dc, RGB(0, 0, 0));
    SetBkColor(dst.dc, RGB(255, 255, 255));
    // Outside the square, blue XOR magenta is red, the white mask keeps it, and red XOR magenta
    // gives blue again. Inside, blue XOR red is magenta, the black mask clears it to 0, and 0 XOR
    // red leaves red. The middle step must come between the two XORs, or they would only cancel
    // out.
    BitBlt(dst.dc, 0, 0, 6, 6, sprite.dc, 0, 0, SRCINVERT);
    BitBlt(dst.dc, 0, 0, 6, 6, mask.dc, 0, 0, SRCAND);
    BitBlt(dst.dc, 0, 0, 6, 6, sprite.dc, 0, 0, SRCINVERT);
    dst.Save("mask-idiom");
    EXPECT_EQ(dst.At(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(dst.At(2, 2), RGB(255, 0, 0));
    EXPECT_EQ(dst.At(3, 3), RGB(255, 0, 0));
    EXPECT_EQ(dst.At(4, 4), RGB(0, 0, 255));
    // MaskBlt: foreground ROP where the mask is 1, background ROP where it is 0.
    Surface dst2(6, 6, RGB(0, 0, 255));
    // The foreground code has table 0xAA, which leaves the destination as it is. The mask is 1 on
    // the magenta background, so blue survives there, and SRCCOPY draws the red square where the
    // mask is 0.
    ASSERT_TRUE(MaskBlt(dst2.dc, 0, 0, 6, 6, sprite.dc, 0, 0, mask.bm, 0, 0, MAKEROP4(0x00AA0029, SRCCOPY)));
    EXPECT_EQ(dst2.At(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(dst2.At(2, 2), RGB(255, 0, 0));
}

TEST(GdiBlit, TransparentBltSkipsTheColourKeyAndStretches) {
    Surface src(2, 2, RGB(0, 255, 0));
    SetPixel(src.dc, 1, 1, RGB(255, 0, 0));
    Surface dst(4, 4, RGB(0, 0, 255));
    // Each source pixel covers a 2x2 block. The red one at (1,1) lands on (2,2) to (3,3), and the
    // green ones match the key and are left out.
    ASSERT_TRUE(TransparentBlt(dst.dc, 0, 0, 4, 4, src.dc, 0, 0, 2, 2, RGB(0, 255, 0)));
    dst.Save("transparentblt");
    EXPECT_EQ(dst.At(0, 0), RGB(0, 0, 255));
    EXPECT_EQ(dst.At(1, 1), RGB(0, 0, 255));
    EXPECT_EQ(dst.At(2, 2), RGB(255, 0, 0));
    EXPECT_EQ(dst.At(3, 3), RGB(255, 0, 0));
    // A negative width, which StretchBlt takes as mirroring, is refused here.
    EXPECT_FALSE(TransparentBlt(dst.dc, 0, 0, -4, 4, src.dc, 0, 0, 2, 2, 0));
    // Callers bind it at run time from msimg32.dll.
    HMODULE msimg = LoadLibraryW(L"msimg32.dll");
    ASSERT_NE(msimg, nullptr);
    // The exported address must be the very function that is linked directly, so both ways of
    // calling it behave the same.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(msimg, "TransparentBlt")),
              reinterpret_cast<void*>(&TransparentBlt));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(msimg, "AlphaBlend")),
              reinterpret_cast<void*>(&AlphaBlend));
}

// A 32-bit top-down DIB section with the given premultiplied pixels.
struct Dib {
    HBITMAP bm;
    // The memory belongs to the bitmap and goes away with it. The pointer stays null if the
    // section could not be created, which a test should check before writing.
    uint32_t* bits = nullptr;
    Dib(int w, int h) {
        BITMAPINFO bmi{};
        bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bmi.bmiHeader.biWidth = w;
        // The negative height makes the rows run from the top, so bits[0] is the top-left pixel.
        // Rows of 32-bit pixels need no padding, so pixel (x,y) is at y*w + x.
        bmi.bmiHeader.biHeight = -h;
        bmi.bmiHeader.biPlanes = 1;
        bmi.bmiHeader.biBitCount = 32;
        void* p = nullptr;
        bm = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
    }
    // The bitmap must be out of any DC by now, or the delete fails.
    ~Dib() { DeleteObject(bm); }
};

TEST(GdiBlit, AlphaBlendWithPerPixelAndConstantAlpha) {
    Dib src(3, 1);
    ASSERT_NE(src.bits, nullptr);
    // A pixel reads 0xAARRGGBB, with red and blue the other way round from a COLORREF.
    src.bits[0] = 0xFF0000FFu;  // opaque blue
    src.bits[1] = 0x80000080u;  // half-transparent blue, premultiplied
    src.bits[2] = 0x00000000u;  // transparent
    HDC sdc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(sdc, src.bm);
    Surface dst(3, 2, RGB(255, 0, 0));
    // A constant alpha of 255 changes nothing, so the alpha of each pixel alone decides.
    BLENDFUNCTION perPixel{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(AlphaBlend(dst.dc, 0, 0, 3, 1, sdc, 0, 0, 3, 1, perPixel));
    EXPECT_EQ(dst.At(0, 0), RGB(0, 0, 255));
    // Alpha 0x80 leaves 255*(255-128)/255 = 127 of the red, and the blue of 128 is added as it
    // stands because it is already multiplied. The tolerance of 1 allows for rounding.
    COLORREF half = dst.At(1, 0);
    EXPECT_NEAR(GetRValue(half), 127, 1);
    EXPECT_NEAR(GetBValue(half), 128, 1);
    EXPECT_EQ(dst.At(2, 0), RGB(255, 0, 0));
    // Without AC_SRC_ALPHA the pixels' own alpha is ignored and 64 applies to all of them: red
    // keeps 255*191/255 = 191 and blue gets 64. The blend goes to row 1, which is still pure red.
    BLENDFUNCTION constant{AC_SRC_OVER, 0, 64, 0};
    ASSERT_TRUE(AlphaBlend(dst.dc, 0, 1, 1, 1, sdc, 0, 0, 1, 1, constant));
    COLORREF quarter = dst.At(0, 1);
    EXPECT_NEAR(GetRValue(quarter), 191, 1);
    EXPECT_NEAR(GetBValue(quarter), 64, 1);
    // A source rectangle outside the source fails.
    EXPECT_FALSE(AlphaBlend(dst.dc, 0, 0, 3, 1, sdc, 1, 0, 3, 1, perPixel));
    dst.Save("alphablend");
    SelectObject(sdc, old);
    DeleteDC(sdc);
}

TEST(GdiBlit, StretchBltModesShrinkAlternatingColumnsDifferently) {
    // Columns alternate black and white; halving the width shows how each mode treats eliminated pixels.
    Surface src(8, 2, RGB(255, 255, 255));
    // Even columns become black and odd ones stay white, so each destination pixel stands for one
    // black and one white column.
    for (int x = 0; x < 8; x += 2)
        for (int y = 0; y < 2; ++y)
            SetPixel(src.dc, x, y, RGB(0, 0, 0));
    struct ModeCase {
        int mode;
        const char* name;
    } modes[] = {{BLACKONWHITE, "blackonwhite"},
                 {WHITEONBLACK, "whiteonblack"},
                 {COLORONCOLOR, "coloroncolor"},
                 {HALFTONE, "halftone"}};
    for (const ModeCase& m : modes) {
        // A fresh red surface for each mode shows up any pixel the stretch failed to write.
        Surface dst(4, 2, RGB(255, 0, 0));
        SetStretchBltMode(dst.dc, m.mode);
        ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 2, src.dc, 0, 0, 8, 2, SRCCOPY));
        dst.Save(std::string("stretch-") + m.name);
        for (int x = 0; x < 4; ++x) {
            COLORREF c = dst.At(x, 0);
            switch (m.mode) {
                // This mode ANDs the merged pixels, and black wins in every pair.
                case BLACKONWHITE:
                    EXPECT_EQ(c, RGB(0, 0, 0)) << m.name;
                    break;
                // This mode ORs them, so white wins.
                case WHITEONBLACK:
                    EXPECT_EQ(c, RGB(255, 255, 255)) << m.name;
                    break;
                // Columns are simply dropped. Either one of a pair may be the survivor, but it
                // must be the same one all the way across.
                case COLORONCOLOR:
                    EXPECT_TRUE(c == RGB(0, 0, 0) || c == RGB(255, 255, 255)) << m.name;
                    EXPECT_EQ(c, dst.At(0, 0)) << "one column kept throughout";
                    break;
                // Halftone averages the pair: (0 + 255)/2 is 127.5, hence 128 give or take 1, and
                // the result must stay grey.
                default:
                    EXPECT_NEAR(GetRValue(c), 128, 1) << m.name;
                    EXPECT_EQ(GetRValue(c), GetBValue(c));
            }
        }
    }
    // Enlarging repeats pixels; a negative source width mirrors.
    Surface two(2, 1, RGB(0, 0, 0));
    SetPixel(two.dc, 1, 0, RGB(255, 255, 255));
    Surface big(4, 1);
    SetStretchBltMode(big.dc, COLORONCOLOR);
    StretchBlt(big.dc, 0, 0, 4, 1, two.dc, 0, 0, 2, 1, SRCCOPY);
    EXPECT_EQ(big.At(1, 0), RGB(0, 0, 0));
    EXPECT_EQ(big.At(2, 0), RGB(255, 255, 255));
    // The source starts at pixel 1 and runs leftwards to pixel 0, so white comes first. Only
    // pixels 0 and 1 of the destination are overwritten.
    StretchBlt(big.dc, 0, 0, 2, 1, two.dc, 1, 0, -2, 1, SRCCOPY);
    EXPECT_EQ(big.At(0, 0), RGB(255, 255, 255));
    EXPECT_EQ(big.At(1, 0), RGB(0, 0, 0));
}

TEST(GdiRegion, CombiningReportsTheResultsComplexity) {
    HRGN a = CreateRectRgn(0, 0, 10, 10);
    HRGN b = CreateRectRgn(5, 5, 15, 15);
    // CombineRgn writes into an existing region, so the target is created first; its initial shape
    // doesn't matter.
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    // The points pick out what sets each mode apart. The squares overlap from 5 to 10, so (7,7) is
    // in the AND and not in the XOR. (12,2) is inside the bounding box of the OR but in neither
    // square. For RGN_COPY, (10,10) is outside because the right and bottom edges are exclusive.
    struct Case {
        int mode;
        int result;
        POINT in, out;
    } cases[] = {{RGN_AND, SIMPLEREGION, {7, 7}, {2, 2}},
                 {RGN_OR, COMPLEXREGION, {12, 12}, {12, 2}},
                 {RGN_XOR, COMPLEXREGION, {2, 2}, {7, 7}},
                 {RGN_DIFF, COMPLEXREGION, {2, 2}, {12, 12}},
                 {RGN_COPY, SIMPLEREGION, {9, 9}, {10, 10}}};
    for (const Case& c : cases) {
        EXPECT_EQ(CombineRgn(r, a, b, c.mode), c.result) << c.mode;
        EXPECT_TRUE(PtInRegion(r, c.in.x, c.in.y)) << c.mode;
        EXPECT_FALSE(PtInRegion(r, c.out.x, c.out.y)) << c.mode;
    }
    HRGN far = CreateRectRgn(50, 50, 60, 60);
    // Squares that don't touch give an empty region, which is reported as NULLREGION and is not an
    // error.
    EXPECT_EQ(CombineRgn(r, a, far, RGN_AND), NULLREGION);
    RECT box;
    EXPECT_EQ(GetRgnBox(a, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 10);
    // Ellipses and rounded rectangles: corners out, middle in, symmetric.
    HRGN e = CreateEllipticRgn(0, 0, 20, 10);
    EXPECT_FALSE(PtInRegion(e, 0, 0));
    EXPECT_FALSE(PtInRegion(e, 19, 9));
    EXPECT_TRUE(PtInRegion(e, 10, 5));
    EXPECT_TRUE(PtInRegion(e, 0, 5));
    EXPECT_TRUE(PtInRegion(e, 19, 5));
    EXPECT_FALSE(PtInRegion(e, 20, 5));
    EXPECT_EQ(GetRgnBox(e, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.right, 20);
    // The last two arguments are the full width and height of the corner ellipse, so the radius is
    // 4 and the straight top edge is reached by x = 4.
    HRGN rr = CreateRoundRectRgn(0, 0, 20, 20, 8, 8);
    EXPECT_FALSE(PtInRegion(rr, 0, 0));
    EXPECT_TRUE(PtInRegion(rr, 4, 0));
    EXPECT_TRUE(PtInRegion(rr, 0, 10));
    EXPECT_FALSE(PtInRegion(rr, 19, 19));
    for (HRGN h : {a, b, r, far, e, rr})
        DeleteObject(h);
}

TEST(GdiRegion, ClippingLimitsEveryDrawingCall) {
    Surface s(20, 20);
    HRGN clip = CreateEllipticRgn(0, 0, 20, 20);
    // The DC takes a copy of the region, so clip remains ours to delete at the end.
    EXPECT_EQ(SelectClipRgn(s.dc, clip), COMPLEXREGION);
    // This cuts a hole over pixels 8 to 11 from the current clip region, on top of the ellipse.
    EXPECT_EQ(ExcludeClipRect(s.dc, 8, 8, 12, 12), COMPLEXREGION);
    RECT all{0, 0, 20, 20};
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    FillRect(s.dc, &all, black);
    s.Save("clip-ellipse-excluded");
    EXPECT_EQ(s.At(10, 2), RGB(0, 0, 0));
    EXPECT_EQ(s.At(10, 10), CLR_INVALID);  // outside the clip region GetPixel reads nothing
    RECT box;
    // The clip box is the bounding rectangle of the region, so the hole in the middle makes no
    // difference to it.
    GetClipBox(s.dc, &box);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.right, 20);
    // A null region removes the clip, which makes the untouched pixels readable again.
    SelectClipRgn(s.dc, nullptr);
    EXPECT_EQ(s.At(10, 10), RGB(255, 255, 255));  // excluded
    EXPECT_EQ(s.At(0, 0), RGB(255, 255, 255));    // outside the ellipse
    // The clip was just removed, so intersecting it with a rectangle leaves one plain rectangle
    // over pixels 0 to 4.
    EXPECT_EQ(IntersectClipRect(s.dc, 0, 0, 5, 5), SIMPLEREGION);
    Surface src(20, 20, RGB(0, 255, 0));
    BitBlt(s.dc, 0, 0, 20, 20, src.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(s.At(4, 4), RGB(0, 255, 0));
    SelectClipRgn(s.dc, nullptr);
    // This pixel is outside the 5x5 clip, so the green blit missed it and it keeps the black of
    // the first fill.
    EXPECT_EQ(s.At(6, 6), RGB(0, 0, 0));
    // The viewport origin moves logical coordinates; clip regions stay in device units.
    SetViewportOrgEx(s.dc, 10, 0, nullptr);
    RECT first{0, 15, 1, 16};
    FillRect(s.dc, &first, black);
    SetViewportOrgEx(s.dc, 0, 0, nullptr);
    EXPECT_EQ(s.At(10, 15), RGB(0, 0, 0));
    DeleteObject(black);
    DeleteObject(clip);
}

TEST(GdiShapes, RectangleAndLinesLeaveOutTheirLastPixel) {
    Surface s(10, 10);
    HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    HGDIOBJ op = SelectObject(s.dc, red);
    HGDIOBJ ob = SelectObject(s.dc, blue);
    // The shape covers pixels 1 to 5: the pen draws the border at 1 and 5, and the brush fills 2
    // to 4.
    Rectangle(s.dc, 1, 1, 6, 6);
    EXPECT_EQ(s.At(1, 1), RGB(255, 0, 0));
    EXPECT_EQ(s.At(5, 5), RGB(255, 0, 0));
    EXPECT_EQ(s.At(3, 3), RGB(0, 0, 255));
    EXPECT_EQ(s.At(6, 6), RGB(255, 255, 255));
    MoveToEx(s.dc, 0, 8, nullptr);
    // Pixels 0 to 4 are drawn. The end point is left out, yet the current position moves to it, so
    // a line continued from there has no pixel drawn twice.
    LineTo(s.dc, 5, 8);
    EXPECT_EQ(s.At(4, 8), RGB(255, 0, 0));
    EXPECT_EQ(s.At(5, 8), RGB(255, 255, 255));
    POINT pos;
    GetCurrentPositionEx(s.dc, &pos);
    EXPECT_EQ(pos.x, 5);
    // R2_XORPEN twice restores.
    SetROP2(s.dc, R2_XORPEN);
    MoveToEx(s.dc, 0, 9, nullptr);
    LineTo(s.dc, 3, 9);
    EXPECT_EQ(s.At(1, 9), RGB(0, 255, 255));
    MoveToEx(s.dc, 0, 9, nullptr);
    LineTo(s.dc, 3, 9);
    EXPECT_EQ(s.At(1, 9), RGB(255, 255, 255));
    // Both objects leave the DC before they are deleted.
    SelectObject(s.dc, op);
    SelectObject(s.dc, ob);
    DeleteObject(red);
    DeleteObject(blue);
    // A dotted pen alternates on and off along the line; PS_ALTERNATE sets every other pixel.
    LOGBRUSH lb{BS_SOLID, RGB(0, 0, 0), 0};
    // A cosmetic pen made this way must have a width of 1.
    HPEN alt = ExtCreatePen(PS_COSMETIC | PS_ALTERNATE, 1, &lb, 0, nullptr);
    Surface t(8, 1);
    SelectObject(t.dc, alt);
    MoveToEx(t.dc, 0, 0, nullptr);
    LineTo(t.dc, 8, 0);
    // The pattern starts with a drawn pixel, so even positions are black and odd ones keep the
    // white surface.
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(t.At(x, 0), (x % 2) ? RGB(255, 255, 255) : RGB(0, 0, 0)) << x;
    SelectObject(t.dc, GetStockObject(BLACK_PEN));
    DeleteObject(alt);
}

TEST(GdiDib, DibSectionBitsAndGetDIBitsAgree) {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // Three pixels of 3 bytes make 9 bytes, padded to 12 for each row.
    bmi.bmiHeader.biWidth = 3;
    bmi.bmiHeader.biHeight = 2;  // bottom-up
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    auto* b = static_cast<BYTE*>(bits);
    // The first row in memory is the bottom line; rows are padded to 4 bytes.
    b[0] = 0xFF;               // bottom-left: blue
    // The second row in memory is the top line, pixel 2 starts 6 bytes into it, and bytes run
    // blue, green, red, so red is byte 20.
    b[12 + 3 * 2 + 2] = 0xFF;  // top-right: red
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(dc, 2, 0), RGB(255, 0, 0));
    SetPixel(dc, 1, 0, RGB(0, 255, 0));
    // Byte 16 is the green byte of pixel 1 in the top line.
    EXPECT_EQ(b[12 + 3 + 1], 0xFF);  // written through to the caller's bits
    DIBSECTION ds{};
    // Asking with the larger structure gives the DIB details as well as the plain BITMAP.
    EXPECT_EQ(GetObject(dib, sizeof(ds), &ds), static_cast<int>(sizeof(DIBSECTION)));
    EXPECT_EQ(ds.dsBm.bmBits, bits);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, 12);
    // GetDIBits needs a bitmap that is not selected into a DC, so it comes out before the calls
    // below.
    SelectObject(dc, old);
    // GetDIBits into 32-bit top-down.
    BITMAPINFO out{};
    out.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    out.bmiHeader.biWidth = 3;
    out.bmiHeader.biHeight = -2;
    out.bmiHeader.biPlanes = 1;
    out.bmiHeader.biBitCount = 32;
    uint32_t px[6] = {};
    EXPECT_EQ(GetDIBits(dc, dib, 0, 2, px, &out, DIB_RGB_COLORS), 2);
    // The pixels are in 0x00RRGGBB order, and the mask drops the top byte, which carries no
    // colour. Index 2 is the end of the top line and index 3 the start of the bottom one.
    EXPECT_EQ(px[2] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(px[1] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(px[3] & 0xFFFFFF, 0x0000FFu);
    // With no bits the header is described.
    BITMAPINFO q{};
    // Only the size is filled in. A bit count of 0 together with null bits asks for the bitmap's
    // own format and no pixels.
    q.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    EXPECT_NE(GetDIBits(dc, dib, 0, 0, nullptr, &q, DIB_RGB_COLORS), 0);
    EXPECT_EQ(q.bmiHeader.biBitCount, 24);
    // Two rows of 12 bytes, padding included.
    EXPECT_EQ(q.bmiHeader.biSizeImage, 24u);
    DeleteDC(dc);
    DeleteObject(dib);
}

TEST(GdiDib, StretchDIBitsTakesABottomUpSourceFromItsLowerLeftCorner) {
    // A 2x2 bottom-up DIB: the first row in memory is the bottom line.
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = 2;
    bmi.bmiHeader.biHeight = 2;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    uint32_t bits[4] = {0x0000FF, 0x0000FF, 0xFF0000, 0xFF0000};  // bottom blue, top red
    Surface s(4, 4);
    // ySrc 0 with a height of 1 is the bottom line.
    EXPECT_EQ(StretchDIBits(s.dc, 0, 0, 4, 1, 0, 0, 2, 1, bits, &bmi, DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(s.At(3, 0), RGB(0, 0, 255));
    EXPECT_EQ(s.At(0, 1), RGB(255, 255, 255));
    // With the full height the picture stays upright: the first memory row, blue, ends up on the
    // lower line, y = 3. The expected result is 2 here and in the call above, even though that one
    // takes a single line.
    EXPECT_EQ(StretchDIBits(s.dc, 0, 2, 2, 2, 0, 0, 2, 2, bits, &bmi, DIB_RGB_COLORS, SRCCOPY), 2);
    EXPECT_EQ(s.At(0, 2), RGB(255, 0, 0));
    EXPECT_EQ(s.At(0, 3), RGB(0, 0, 255));
}

TEST(GdiBasics, SaveAndRestoreStatesAndUserPainters) {
    Surface s(12, 12);
    // The value returned identifies the saved state, and the first one on a new DC is 1.
    int level = SaveDC(s.dc);
    EXPECT_EQ(level, 1);
    SetTextColor(s.dc, RGB(1, 2, 3));
    SetViewportOrgEx(s.dc, 5, 5, nullptr);
    IntersectClipRect(s.dc, 0, 0, 2, 2);
    // A level of -1 means the most recent save. One call brings back the text colour, the origin
    // and the clip region together.
    EXPECT_TRUE(RestoreDC(s.dc, -1));
    EXPECT_EQ(GetTextColor(s.dc), RGB(0, 0, 0));
    POINT org;
    GetViewportOrgEx(s.dc, &org);
    EXPECT_EQ(org.x, 0);
    RECT box;
    EXPECT_EQ(GetClipBox(s.dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 12);
    // The only saved state has been used up, so a second restore fails.
    EXPECT_FALSE(RestoreDC(s.dc, -1));
    // A focus rectangle drawn twice leaves nothing.
    RECT r{1, 1, 9, 9};
    // The border is drawn by XOR on every other pixel: (1,1) turns black, its neighbour (2,1)
    // stays white, and the inside is not touched.
    DrawFocusRect(s.dc, &r);
    EXPECT_EQ(s.At(1, 1), RGB(0, 0, 0));
    EXPECT_EQ(s.At(2, 1), RGB(255, 255, 255));
    EXPECT_EQ(s.At(4, 4), RGB(255, 255, 255));
    DrawFocusRect(s.dc, &r);
    EXPECT_EQ(s.At(1, 1), RGB(255, 255, 255));
    // A raised edge: light top-left, dark bottom-right, and BF_ADJUST takes the border off the rectangle.
    RECT e{0, 0, 12, 12};
    // The edge is two pixels wide, with an outer ring and an inner one, each in its own pair of
    // colours. The adjusted rectangle therefore shrinks by 2 on each side, and its bottom goes
    // from 12 to 10.
    DrawEdge(s.dc, &e, EDGE_RAISED, BF_RECT | BF_ADJUST);
    EXPECT_EQ(s.At(0, 0), GetSysColor(COLOR_3DLIGHT));
    EXPECT_EQ(s.At(11, 11), GetSysColor(COLOR_3DDKSHADOW));
    EXPECT_EQ(s.At(1, 1), GetSysColor(COLOR_3DHILIGHT));
    EXPECT_EQ(s.At(10, 10), GetSysColor(COLOR_3DSHADOW));
    EXPECT_EQ(e.left, 2);
    EXPECT_EQ(e.bottom, 10);
    // Hatch brushes: the lines in the brush colour, the gaps in the background colour or left alone.
    Surface h(8, 8, RGB(0, 255, 0));
    HBRUSH hatch = CreateHatchBrush(HS_HORIZONTAL, RGB(255, 0, 0));
    RECT all{0, 0, 8, 8};
    SetBkMode(h.dc, TRANSPARENT);
    FillRect(h.dc, &all, hatch);
    int red = 0, green = 0;
    for (int y = 0; y < 8; ++y) {
        // Each comparison adds 0 or 1. One column is enough to count because the hatch lines run
        // across the full width.
        red += h.At(0, y) == RGB(255, 0, 0);
        green += h.At(0, y) == RGB(0, 255, 0);
    }
    // The hatch repeats every 8 rows, which leaves one line and seven gaps on this surface.
    EXPECT_EQ(red, 1);
    EXPECT_EQ(green, 7);
    // In opaque mode the gaps are painted too, and (3,3) lies in one of them.
    SetBkMode(h.dc, OPAQUE);
    SetBkColor(h.dc, RGB(0, 0, 255));
    FillRect(h.dc, &all, hatch);
    EXPECT_EQ(h.At(3, 3), RGB(0, 0, 255));
    DeleteObject(hatch);
}

// ---- text with the pinned fonts
struct FontDc : Surface {
    HFONT font;
    HGDIOBJ oldFont;
    // A negative height asks for the character height and a positive one for the whole cell, as in
    // LOGFONT.
    FontDc(int w, int h, const wchar_t* face, int height, int weight = FW_NORMAL) : Surface(w, h) {
        LOGFONTW lf{};
        lf.lfHeight = height;
        lf.lfWeight = weight;
        // The structure starts zeroed and at most 31 characters are copied, so a longer face name
        // is cut but still ends in a null.
        wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
        font = CreateFontIndirect(&lf);
        oldFont = SelectObject(dc, font);
        // Text leaves what lies behind it alone; a test that wants the cells filled switches to
        // OPAQUE itself.
        SetBkMode(dc, TRANSPARENT);
    }
    ~FontDc() {
        // This runs before the base class destructor deletes the DC, so the font can still be
        // deselected and then deleted.
        SelectObject(dc, oldFont);
        DeleteObject(font);
    }
    SIZE Extent(const wchar_t* s) {
        SIZE sz{};
        GetTextExtentPoint32(dc, s, static_cast<int>(wcslen(s)), &sz);
        return sz;
    }
    // Bounding box of the non-white pixels.
    RECT Ink() const {
        BITMAP info;
        GetObject(bm, sizeof(info), &info);
        // The box starts inside out, so a surface without ink gives a right edge of -1, which
        // callers test for. Otherwise right and bottom are exclusive. The surface must have a
        // white background and no clip region, since anything that doesn't read as white counts as
        // ink.
        RECT r{info.bmWidth, info.bmHeight, -1, -1};
        for (int y = 0; y < info.bmHeight; ++y)
            for (int x = 0; x < info.bmWidth; ++x)
                if (At(x, y) != RGB(255, 255, 255)) {
                    r.left = std::min<LONG>(r.left, x), r.top = std::min<LONG>(r.top, y);
                    r.right = std::max<LONG>(r.right, x + 1), r.bottom = std::max<LONG>(r.bottom, y + 1);
                }
        return r;
    }
};

TEST(GdiText, FontsMapToThePinnedSubstitutesWithWindowsHeights) {
    // Eight points at 96 dots per inch are 8*96/72 = 10.67, rounded to 11 pixels.
    FontDc tahoma(10, 10, L"Tahoma", -11);
    TEXTMETRIC tm{};
    ASSERT_TRUE(GetTextMetrics(tahoma.dc, &tm));
    // 8-point Tahoma as Windows measures it: ascent 11, descent 2.
    EXPECT_EQ(tm.tmAscent, 11);
    EXPECT_EQ(tm.tmDescent, 2);
    EXPECT_EQ(tm.tmHeight, 13);
    // Internal leading is the cell height less the character height: 13 - 11 = 2.
    EXPECT_EQ(tm.tmInternalLeading, 2);
    // A positive height asks for the cell.
    FontDc cell(10, 10, L"Tahoma", 16);
    GetTextMetrics(cell.dc, &tm);
    EXPECT_NEAR(tm.tmHeight, 16, 1);
    // MS Shell Dlg is Tahoma: same widths; Arial and an unknown face differ from it and from each other.
    FontDc shell(10, 10, L"MS Shell Dlg", -11);
    FontDc arial(10, 10, L"Arial", -11);
    FontDc other(10, 10, L"No Such Face", -11);
    // A fairly long sample lets small differences between the glyph widths add up.
    const wchar_t* sample = L"The quick brown fox jumps";
    EXPECT_EQ(tahoma.Extent(sample).cx, shell.Extent(sample).cx);
    EXPECT_NE(tahoma.Extent(sample).cx, arial.Extent(sample).cx);
    EXPECT_NE(arial.Extent(sample).cx, other.Extent(sample).cx);
    EXPECT_EQ(tahoma.Extent(L"").cx, 0);
    // Bold is wider.
    FontDc bold(10, 10, L"Tahoma", -11, FW_BOLD);
    EXPECT_GT(bold.Extent(sample).cx, tahoma.Extent(sample).cx);
}

TEST(GdiText, DrawTextAlignsWrapsAndEllipsizes) {
    FontDc s(200, 60, L"Tahoma", -11);
    TEXTMETRIC tm;
    GetTextMetrics(s.dc, &tm);
    const wchar_t* word = L"Scan";
    SIZE ext = s.Extent(word);
    RECT r{0, 0, 200, 60};
    // DT_CALCRECT: width of the text, height of one line, nothing drawn.
    RECT calc = r;
    EXPECT_EQ(DrawText(s.dc, word, -1, &calc, DT_SINGLELINE | DT_CALCRECT), tm.tmHeight);
    EXPECT_EQ(calc.right, ext.cx);
    EXPECT_EQ(calc.bottom, tm.tmHeight);
    // A right edge of -1 from Ink means that measuring has drawn nothing.
    EXPECT_EQ(s.Ink().right, -1);
    struct AlignCase {
        UINT fmt;
        const char* name;
    } aligns[] = {{DT_LEFT | DT_TOP, "left-top"},
                  {DT_CENTER | DT_VCENTER, "center-vcenter"},
                  {DT_RIGHT | DT_BOTTOM, "right-bottom"}};
    for (const AlignCase& a : aligns) {
        // Each alignment gets its own surface so that Ink sees this text only; s is used just for
        // measuring.
        FontDc t(200, 60, L"Tahoma", -11);
        RECT rr{0, 0, 200, 60};
        int h = DrawText(t.dc, word, -1, &rr, a.fmt | DT_SINGLELINE);
        t.Save(std::string("drawtext-") + a.name);
        RECT ink = t.Ink();
        ASSERT_GE(ink.right, 0) << a.name;
        // DT_LEFT and DT_TOP are both 0 and can't be tested as flags, so they are the fallback.
        // With a cell height of 13, the vertically centred case starts at (60 - 13)/2 = 23.
        int cellLeft = (a.fmt & DT_CENTER) ? (200 - ext.cx) / 2 : (a.fmt & DT_RIGHT) ? 200 - ext.cx : 0;
        int cellTop = (a.fmt & DT_VCENTER)  ? (60 - tm.tmHeight) / 2
                      : (a.fmt & DT_BOTTOM) ? 60 - tm.tmHeight
                                            : 0;
        // Ink need not fill its cell, so the test checks only that it stays inside, with one spare
        // pixel on the right.
        EXPECT_GE(ink.left, cellLeft) << a.name;
        EXPECT_LE(ink.right, cellLeft + ext.cx + 1) << a.name;
        EXPECT_GE(ink.top, cellTop) << a.name;
        EXPECT_LE(ink.bottom, cellTop + tm.tmHeight) << a.name;
        // The return value is measured from the top of the rectangle to the bottom of the text,
        // not the text height alone: 23 + 13 = 36 when centred, and 60 at the bottom.
        EXPECT_EQ(h, cellTop + tm.tmHeight) << a.name;
    }
    // Word wrap: three words in a box two words wide give two lines, and DT_CALCRECT measures them.
    SIZE two = s.Extent(L"Scan now");
    // The box is exactly as wide as the first two words, so they must just fit and the third must
    // wrap.
    RECT wrap{0, 0, two.cx, 60};
    EXPECT_EQ(DrawText(s.dc, L"Scan now please", -1, &wrap, DT_WORDBREAK | DT_CALCRECT), 2 * tm.tmHeight);
    EXPECT_EQ(wrap.right, two.cx);
    EXPECT_EQ(wrap.bottom, 2 * tm.tmHeight);
    // Line ends break lines unless DT_SINGLELINE.
    RECT lines{0, 0, 200, 60};
    // A carriage return with a line feed counts as one break, so there are three lines and not
    // four.
    EXPECT_EQ(DrawText(s.dc, L"a\r\nb\nc", -1, &lines, DT_CALCRECT), 3 * tm.tmHeight);
    // A word longer than the line is not split without DT_EDITCONTROL.
    SIZE longWord = s.Extent(L"Quarantined");
    RECT narrow{0, 0, longWord.cx / 2, 60};
    EXPECT_EQ(DrawText(s.dc, L"Quarantined", -1, &narrow, DT_WORDBREAK | DT_CALCRECT), tm.tmHeight);
    RECT narrowEdit{0, 0, longWord.cx / 2, 60};
    EXPECT_GE(DrawText(s.dc, L"Quarantined", -1, &narrowEdit, DT_WORDBREAK | DT_EDITCONTROL | DT_CALCRECT),
              2 * tm.tmHeight);
    // Ellipses: DT_END_ELLIPSIS with DT_MODIFYSTRING hands back the shortened text, which fits.
    wchar_t text[64] = L"Real-time protection is disabled";
    // The box is measured from a shorter piece of the same text, so the whole text can't fit and
    // has to be cut.
    RECT small{0, 0, s.Extent(L"Real-time pro").cx, 20};
    // DT_MODIFYSTRING writes into the caller's string, which is why the text is in an array with
    // room to spare and not a literal.
    DrawText(s.dc, text, -1, &small, DT_SINGLELINE | DT_END_ELLIPSIS | DT_MODIFYSTRING);
    std::wstring shortened = text;
    EXPECT_EQ(shortened.substr(shortened.size() - 3), L"...");
    EXPECT_LE(s.Extent(text).cx, small.right);
    wchar_t path[64] = L"C:\\Program Files\\Telvar\\Quarantine\\sample.exe";
    // The box is sized for a shortened path, so the middle has to give way while the drive and the
    // file name remain.
    RECT pathBox{0, 0, s.Extent(L"C:\\Program...\\sample.exe").cx, 20};
    DrawText(s.dc, path, -1, &pathBox, DT_SINGLELINE | DT_PATH_ELLIPSIS | DT_MODIFYSTRING);
    std::wstring p = path;
    EXPECT_NE(p.find(L"...\\sample.exe"), std::wstring::npos) << std::string(p.begin(), p.end());
    EXPECT_EQ(p.substr(0, 3), L"C:\\");
    // Prefixes: "&&" is one ampersand; "&S" draws S with an underline and the '&' takes no room.
    RECT pre = r, plain = r;
    DrawText(s.dc, L"&Scan", -1, &pre, DT_SINGLELINE | DT_CALCRECT);
    DrawText(s.dc, L"Scan", -1, &plain, DT_SINGLELINE | DT_CALCRECT);
    EXPECT_EQ(pre.right, plain.right);
    RECT noPre = r;
    // With DT_NOPREFIX the ampersand is an ordinary character and takes up width.
    DrawText(s.dc, L"&Scan", -1, &noPre, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
    EXPECT_GT(noPre.right, plain.right);
}

TEST(GdiText, TextColourBackgroundModeAndClipping) {
    FontDc s(100, 30, L"Arial", -16);
    SetTextColor(s.dc, RGB(255, 0, 0));
    SetBkMode(s.dc, OPAQUE);
    SetBkColor(s.dc, RGB(0, 255, 0));
    TextOut(s.dc, 2, 2, L"Hi", 2);
    SIZE e = s.Extent(L"Hi");
    s.Save("textout-opaque");
    // The cell is filled with the background colour and the glyphs are in the text colour only.
    EXPECT_EQ(s.At(2, 2), RGB(0, 255, 0));
    // The background stops at the text extent, so the first pixel to the right of it is still
    // white.
    EXPECT_EQ(s.At(2 + e.cx, 2), RGB(255, 255, 255));
    int red = 0;
    for (int y = 2; y < 2 + e.cy; ++y)
        for (int x = 2; x < 2 + e.cx; ++x) {
            COLORREF c = s.At(x, y);
            // Exactly two colours are allowed, so a glyph edge smoothed into a mixed colour would
            // fail.
            EXPECT_TRUE(c == RGB(255, 0, 0) || c == RGB(0, 255, 0)) << x << "," << y;
            red += c == RGB(255, 0, 0);
        }
    EXPECT_GT(red, 10);
    // ETO_CLIPPED keeps the text within its rectangle.
    FontDc t(100, 30, L"Arial", -16);
    RECT clip{0, 0, 5, 30};
    // Three wide letters at this size need far more than 5 pixels, so without the clip the ink
    // would run past the rectangle.
    ExtTextOut(t.dc, 0, 0, ETO_CLIPPED, &clip, L"WWW", 3, nullptr);
    EXPECT_LE(t.Ink().right, 5);
}

TEST(GdiText, MarlettSymbolsAreDrawnByTheLayer) {
    FontDc s(40, 20, L"Marlett", -16);
    RECT r{0, 0, 40, 20};
    DrawText(s.dc, L"r6", -1, &r, DT_SINGLELINE | DT_NOPREFIX);
    s.Save("marlett");
    RECT ink = s.Ink();
    // The cells are 16 pixels wide. A right edge of at least 17 means that pixel 16 or a later one
    // is inked, which is in the second cell, and a left edge below 16 puts ink in the first.
    EXPECT_GE(ink.right, 17);  // both cells have ink
    EXPECT_LT(ink.left, 16);
}

TEST(GdiText, DrawStateDisabledTextIsEmbossed) {
    FontDc s(60, 20, L"Tahoma", -11);
    RECT all{0, 0, 60, 20};
    // The highlight colour of the classic scheme is white, like a new surface, so without this
    // fill the search below would find it before anything was drawn.
    FillRect(s.dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    // A length of 0 means the string ends at its null, and a width and height of 0 let the call
    // measure the text itself.
    ASSERT_TRUE(DrawState(s.dc, nullptr, nullptr, reinterpret_cast<LPARAM>(L"Off"), 0, 2, 2, 0, 0,
                          DST_TEXT | DSS_DISABLED));
    s.Save("drawstate-disabled");
    // Embossing draws the text in the shadow colour with a highlight copy beside it, so both exact
    // colours must turn up somewhere on the surface.
    bool shadow = false, light = false;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) {
            shadow |= s.At(x, y) == GetSysColor(COLOR_3DSHADOW);
            light |= s.At(x, y) == GetSysColor(COLOR_3DHILIGHT);
        }
    EXPECT_TRUE(shadow);
    EXPECT_TRUE(light);
}

}  // namespace
