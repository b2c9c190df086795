// BMP, ICO and CUR decoding: icons of several sizes and depths, and malformed pictures refused.
#include <windows.h>

#include <telvar/UiCapture.h>
#include <telvar/UiPictures.h>

#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Grows the buffer with zero bytes when the field ends past it and otherwise overwrites in place,
// so the builders can skip fields that should stay zero and the damage cases can patch finished
// pictures.
template <class T>
void Put(Bytes& b, size_t off, T v) {
    if (b.size() < off + sizeof(T))
        b.resize(off + sizeof(T));
    // Copied rather than assigned through a cast pointer because many offsets are unaligned for T,
    // such as the DWORD at byte 10 of a BMP header.
    std::memcpy(b.data() + off, &v, sizeof(T));
}

// One icon image: a DIB of w x 2h (XOR then AND), colour `rgb` inside a transparent 1-pixel border.
Bytes IconImage(int w, int h, int bpp, COLORREF rgb, BYTE alpha = 0xFF) {
    Bytes b;
    Put<DWORD>(b, 0, 40);
    Put<LONG>(b, 4, w);
    // The header height counts the colour rows and the mask rows together, so a 16-pixel icon
    // stores 32 here.
    Put<LONG>(b, 8, 2 * h);
    Put<WORD>(b, 12, 1);
    Put<WORD>(b, 14, static_cast<WORD>(bpp));
    Put<DWORD>(b, 16, BI_RGB);
    // The last Put ended at byte 20. This fills the rest of the header with zeros, which also
    // means a full palette for the depth, and makes the palette start at byte 40.
    b.resize(40);
    if (bpp <= 8) {
        int colors = 1 << bpp;
        for (int i = 0; i < colors; ++i) {
            RGBQUAD q{0, 0, 0, 0};
            // Only palette entry 1 carries the colour. Entry 0 stays black, so an untouched pixel
            // has index 0 and the drawing loop needs to write nothing but ones.
            if (i == 1)
                q = RGBQUAD{GetBValue(rgb), GetGValue(rgb), GetRValue(rgb), 0};
            b.insert(b.end(), reinterpret_cast<BYTE*>(&q), reinterpret_cast<BYTE*>(&q) + 4);
        }
    }
    // Rows are padded to whole 4-byte units, separately for colour and mask. At 16 pixels and 4
    // bits, (64 + 31) / 32 = 2 units or 8 bytes of colour, while the mask takes (16 + 31) / 32 = 1
    // unit or 4 bytes.
    size_t stride = ((size_t(w) * bpp + 31) / 32) * 4, maskStride = ((size_t(w) + 31) / 32) * 4;
    size_t xorOff = b.size();
    b.resize(xorOff + stride * h + maskStride * h, 0);
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            // The frame is symmetric, so the bottom-up row order of a DIB makes no difference to
            // the picture.
            bool border = x == 0 || row == 0 || x == w - 1 || row == h - 1;
            BYTE* px = b.data() + xorOff + stride * row;
            BYTE* m = b.data() + xorOff + stride * h + maskStride * row;
            if (border) {
                // A set mask bit leaves the background visible, provided the colour beneath is
                // zero, which the zero-filled buffer ensures. The leftmost pixel is the highest
                // bit: x = 9 gives byte 1, bit 0x40.
                m[x >> 3] |= static_cast<BYTE>(0x80 >> (x & 7));
                continue;
            }
            if (bpp == 32) {
                px[4 * x] = GetBValue(rgb), px[4 * x + 1] = GetGValue(rgb), px[4 * x + 2] = GetRValue(rgb);
                // Border pixels skip this line, so their alpha stays 0 and agrees with the mask.
                px[4 * x + 3] = alpha;
            } else if (bpp == 24) {
                px[3 * x] = GetBValue(rgb), px[3 * x + 1] = GetGValue(rgb), px[3 * x + 2] = GetRValue(rgb);
            } else if (bpp == 8) {
                px[x] = 1;
            } else if (bpp == 4) {
                // Two pixels share a byte with the left one in the high half: x = 0 sets 0x10 and
                // x = 1 sets 0x01, both meaning palette index 1.
                px[x >> 1] |= static_cast<BYTE>((x & 1) ? 1 : 0x10);
            } else {
                px[x >> 3] |= static_cast<BYTE>(0x80 >> (x & 7));
            }
        }
    return b;
}

// The size and depth here go into the directory only. The image bytes have their own header, so a
// test can let the two differ.
struct Entry {
    int w, h, bpp;
    Bytes image;
    WORD hotX = 0, hotY = 0;
};

// Lays out a 6-byte header, one 16-byte entry per image, then the images back to back in the same
// order. With icon false the type becomes 2, a cursor file.
Bytes IcoFile(const std::vector<Entry>& entries, bool icon = true) {
    Bytes b;
    Put<WORD>(b, 0, 0);
    Put<WORD>(b, 2, icon ? 1 : 2);
    Put<WORD>(b, 4, static_cast<WORD>(entries.size()));
    // The first image follows the whole directory; four entries put it at 6 + 64 = 70. Each pass
    // then moves the offset on by the size of the image just described.
    size_t off = 6 + 16 * entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        size_t at = 6 + 16 * i;
        // The field is one byte wide, so 256 wraps to 0, which is how the format writes 256.
        Put<BYTE>(b, at, static_cast<BYTE>(e.w & 0xFF));
        Put<BYTE>(b, at + 1, static_cast<BYTE>(e.h & 0xFF));
        Put<BYTE>(b, at + 2, 0);
        Put<BYTE>(b, at + 3, 0);
        // Cursor files keep the hot spot in the two words that hold planes and bit depth in an
        // icon file, so a cursor entry states no depth.
        Put<WORD>(b, at + 4, icon ? 1 : e.hotX);
        Put<WORD>(b, at + 6, icon ? static_cast<WORD>(e.bpp) : e.hotY);
        Put<DWORD>(b, at + 8, static_cast<DWORD>(e.image.size()));
        Put<DWORD>(b, at + 12, static_cast<DWORD>(off));
        off += e.image.size();
    }
    b.resize(6 + 16 * entries.size());
    for (const Entry& e : entries)
        b.insert(b.end(), e.image.begin(), e.image.end());
    return b;
}

// Measures the colour bitmap, and returns 0 x 0 if the icon cannot be queried. GetIconInfo hands
// out new bitmaps, so both are deleted here.
SIZE IconSize(HICON icon) {
    ICONINFO ii{};
    if (!GetIconInfo(icon, &ii))
        return SIZE{0, 0};
    BITMAP bm{};
    GetObject(ii.hbmColor, sizeof(bm), &bm);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    return SIZE{bm.bmWidth, bm.bmHeight};
}

// A memory DC with its own bitmap, filled with one colour and released at the end of the scope.
struct Canvas {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bm;
    HGDIOBJ old;
    Canvas(int w, int h, COLORREF fill) {
        bm = CreateCompatibleBitmap(nullptr, w, h);
        old = SelectObject(dc, bm);
        RECT r{0, 0, w, h};
        HBRUSH b = CreateSolidBrush(fill);
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    ~Canvas() {
        // The bitmap has to leave the DC before it can be deleted, so the previous one is selected
        // back first.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bm);
    }
};

// Every entry has its own colour, so one pixel of the drawn icon tells which entry was picked. The
// two 32 x 32 entries differ only in depth, and the sizes are deliberately not needed in ascending
// order.
const std::vector<Entry> kSizes = {{16, 16, 4, IconImage(16, 16, 4, RGB(255, 0, 0))},
                                   {32, 32, 32, IconImage(32, 32, 32, RGB(0, 255, 0))},
                                   {48, 48, 8, IconImage(48, 48, 8, RGB(0, 0, 255))},
                                   {32, 32, 8, IconImage(32, 32, 8, RGB(255, 255, 0))}};

TEST(Icons, TheEntryClosestInSizeAndDeepestIsChosen) {
    Bytes ico = IcoFile(kSizes);
    struct Case {
        int cx, cy;
        UINT flags;
        int size;
        COLORREF colour;
    } cases[] = {{16, 16, 0, 16, RGB(255, 0, 0)},
                 {0, 0, LR_DEFAULTSIZE, 32, RGB(0, 255, 0)},  // the system size, and 32-bit before 8-bit
                 {48, 48, 0, 48, RGB(0, 0, 255)},
                 {20, 20, 0, 20, RGB(255, 0, 0)},  // closest is 16, stretched to 20
                 {64, 64, 0, 64, RGB(0, 0, 255)}};
    for (const Case& c : cases) {
        HICON icon = Platform::IconFromIcoFile(ico.data(), ico.size(), TRUE, c.cx, c.cy, c.flags);
        ASSERT_NE(icon, nullptr) << c.cx;
        SIZE s = IconSize(icon);
        EXPECT_EQ(s.cx, c.size);
        EXPECT_EQ(s.cy, c.size);
        // The canvas leaves two pixels around the icon, so the icon's top left corner lands at (2,
        // 2) and its centre at 2 + size / 2, which is 12 for the 20-pixel case.
        Canvas canvas(c.size + 4, c.size + 4, RGB(255, 255, 255));
        // Zero width and height without DI_DEFAULTSIZE draw the icon at its own size, so the
        // picture is not scaled a second time.
        ASSERT_TRUE(DrawIconEx(canvas.dc, 2, 2, icon, 0, 0, 0, nullptr, DI_NORMAL));
        if (c.cx == 32 || c.cx == 0)
            Platform::SaveDcPng(canvas.dc, std::filesystem::path(TELVAR_UI_PNG_DIR) / "icon-32.png");
        EXPECT_EQ(GetPixel(canvas.dc, 2 + c.size / 2, 2 + c.size / 2), c.colour) << c.cx;
        EXPECT_EQ(GetPixel(canvas.dc, 2, 2), RGB(255, 255, 255)) << "the border is masked out";
        DestroyIcon(icon);
    }
}

TEST(Icons, GroupDirectoryLookupAndResourceImages) {
    // The group layout: 14-byte entries ending in the entry number.
    Bytes group;
    Put<WORD>(group, 0, 0);
    Put<WORD>(group, 2, 1);
    Put<WORD>(group, 4, 2);
    // The single width also serves as the height. The ids 7 and 9 differ from the positions 0 and
    // 1, so returning an index instead of an id would fail.
    struct G {
        BYTE w;
        WORD bpp, id;
    } g[] = {{16, 32, 7}, {32, 8, 9}};
    for (int i = 0; i < 2; ++i) {
        size_t at = 6 + 14 * i;
        Put<BYTE>(group, at, g[i].w);
        Put<BYTE>(group, at + 1, g[i].w);
        Put<WORD>(group, at + 4, 1);
        Put<WORD>(group, at + 6, g[i].bpp);
        // The byte count matches no image; the group is used for lookups only and nothing is
        // loaded through it.
        Put<DWORD>(group, at + 8, 100);
        Put<WORD>(group, at + 12, g[i].id);
    }
    EXPECT_EQ(LookupIconIdFromDirectoryEx(group.data(), TRUE, 16, 16, 0), 7);
    EXPECT_EQ(LookupIconIdFromDirectoryEx(group.data(), TRUE, 0, 0, LR_DEFAULTSIZE), 9);
    EXPECT_EQ(LookupIconIdFromDirectoryEx(group.data(), FALSE, 16, 16, 0), 0);  // not a cursor group
    // Per-pixel alpha: a half-transparent icon blends.
    Bytes img = IconImage(8, 8, 32, RGB(0, 0, 0), 0x80);
    HICON icon =
        CreateIconFromResourceEx(img.data(), static_cast<DWORD>(img.size()), TRUE, 0x00030000, 0, 0, 0);
    ASSERT_NE(icon, nullptr);
    Canvas canvas(8, 8, RGB(255, 255, 255));
    DrawIconEx(canvas.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
    // Black at alpha 128 over white leaves 255 * (255 - 128) / 255 = 127; the tolerance of 1
    // allows for rounding in the blend.
    EXPECT_NEAR(GetRValue(GetPixel(canvas.dc, 4, 4)), 127, 1);
    DestroyIcon(icon);
    // Destroying the same handle again must report failure, which shows that the first call really
    // retired it.
    EXPECT_FALSE(DestroyIcon(icon));
    // A cursor keeps its hot spot.
    Bytes cur = IcoFile({{32, 32, 1, IconImage(32, 32, 1, RGB(255, 255, 255)), 5, 7}}, false);
    HCURSOR c = Platform::IconFromIcoFile(cur.data(), cur.size(), FALSE, 0, 0, LR_DEFAULTSIZE);
    ASSERT_NE(c, nullptr);
    ICONINFO ii{};
    ASSERT_TRUE(GetIconInfo(c, &ii));
    EXPECT_FALSE(ii.fIcon);
    EXPECT_EQ(ii.xHotspot, 5u);
    EXPECT_EQ(ii.yHotspot, 7u);
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    DestroyCursor(c);
}

// Wraps a saved PNG in an icon directory. The picture is one flat colour, so the pixel checked
// does not depend on how the image is scaled.
TEST(Icons, PngImagesInsideIconsDecode) {
    Canvas canvas(64, 64, RGB(0, 128, 255));
    TestSupport::TempFolder temp;
    auto path = temp.Path() / "icon.png";
    ASSERT_TRUE(Platform::SaveDcPng(canvas.dc, path));
    std::ifstream in(path, std::ios::binary);
    Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    Bytes ico = IcoFile({{0, 0, 32, png}});
    HICON icon = Platform::IconFromIcoFile(ico.data(), ico.size(), TRUE, 64, 64, 0);
    ASSERT_NE(icon, nullptr);
    Canvas out(64, 64, RGB(0, 0, 0));
    DrawIconEx(out.dc, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
    EXPECT_EQ(GetPixel(out.dc, 10, 10), RGB(0, 128, 255));
    DestroyIcon(icon);
}

// Builds an uncompressed bottom-up BMP that is black except for its first stored pixel, which is
// full red at 8 and 24 bits.
Bytes BmpFile(int w, int h, int bpp) {
    Bytes b;
    Put<WORD>(b, 0, 0x4D42);
    size_t colors = bpp <= 8 ? (size_t(1) << bpp) : 0;
    size_t stride = ((size_t(w) * bpp + 31) / 32) * 4;
    // File header, info header and palette come before the pixels: 14 + 40 + 1024 = 1078 at 8
    // bits, and 54 at 24 bits, where there is no palette.
    size_t off = 14 + 40 + 4 * colors;
    Put<DWORD>(b, 2, static_cast<DWORD>(off + stride * h));
    Put<DWORD>(b, 10, static_cast<DWORD>(off));
    Put<DWORD>(b, 14, 40);
    Put<LONG>(b, 18, w);
    Put<LONG>(b, 22, h);
    Put<WORD>(b, 26, 1);
    Put<WORD>(b, 28, static_cast<WORD>(bpp));
    b.resize(off, 0);
    for (size_t i = 0; i < colors; ++i)
        b[54 + 4 * i + 2] = static_cast<BYTE>(i * 255 / (colors - 1));  // red ramp
    b.resize(off + stride * h, 0);
    // Bottom row, first pixel: the brightest value.
    if (bpp == 24)
        b[off + 2] = 0xFF;
    else if (bpp == 8)
        b[off] = 0xFF;
    return b;
}

// The first stored row is the bottom one, so in a picture 3 rows high the red pixel must appear at
// y = 2 and y = 0 stays black. Width 5 makes both depths need row padding: 5 bytes become 8, and
// 15 become 16.
TEST(Pictures, BitmapFilesDecodeBottomUp) {
    for (int bpp : {8, 24}) {
        Bytes bmp = BmpFile(5, 3, bpp);
        HBITMAP bm = Platform::BitmapFromBmpFile(bmp.data(), bmp.size());
        ASSERT_NE(bm, nullptr) << bpp;
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bm);
        EXPECT_EQ(GetPixel(dc, 0, 2), RGB(255, 0, 0)) << bpp;
        EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0)) << bpp;
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bm);
    }
}

// Malformed pictures: each case damages a good one; all must be refused (and ASan watches the reads).
TEST(Pictures, MalformedPicturesAreRefused) {
    // Both originals are kept intact, since the end of the test decodes them again.
    Bytes goodBmp = BmpFile(16, 16, 8);
    Bytes goodIco = IcoFile({{16, 16, 24, IconImage(16, 16, 24, RGB(1, 2, 3))}});
    struct Case {
        const char* name;
        bool ico;
        std::function<void(Bytes&)> damage;
    };
    // BMP offsets: 10 pixel start, 14 header size, 18 width, 22 height, 28 depth, 46 colours used.
    // In the one-entry ICO, 14 is the image size, 18 its offset and 22 the start of the image, so
    // 22 + 8 is the image's height field; 64 there claims 32 rows where 16 are stored.
    std::vector<Case> cases = {
        {"bmp truncated bits", false, [](Bytes& b) { b.resize(b.size() - 1); }},
        {"bmp truncated header", false, [](Bytes& b) { b.resize(30); }},
        {"bmp offset past end", false, [](Bytes& b) { Put<DWORD>(b, 10, 0x7FFFFFFF); }},
        {"bmp huge width", false, [](Bytes& b) { Put<LONG>(b, 18, 0x7FFFFFFF); }},
        {"bmp zero height", false, [](Bytes& b) { Put<LONG>(b, 22, 0); }},
        {"bmp negative width", false, [](Bytes& b) { Put<LONG>(b, 18, -16); }},
        {"bmp too many colours", false, [](Bytes& b) { Put<DWORD>(b, 46, 100000); }},
        {"bmp odd depth", false, [](Bytes& b) { Put<WORD>(b, 28, 7); }},
        {"bmp header size past end", false, [](Bytes& b) { Put<DWORD>(b, 14, 0x10000); }},
        {"bmp bad magic", false, [](Bytes& b) { b[0] = 'X'; }},
        {"ico count beyond file", true, [](Bytes& b) { Put<WORD>(b, 4, 500); }},
        {"ico image offset past end", true, [](Bytes& b) { Put<DWORD>(b, 18, 0xFFFFFF00u); }},
        {"ico image size past end", true, [](Bytes& b) { Put<DWORD>(b, 14, 0x7FFFFFFF); }},
        {"ico truncated image", true, [](Bytes& b) { b.resize(b.size() - 40); }},
        {"ico image claims double height", true, [](Bytes& b) { Put<LONG>(b, 22 + 8, 64); }},
        {"ico odd image height", true, [](Bytes& b) { Put<LONG>(b, 22 + 8, 31); }},
        {"ico bad type", true, [](Bytes& b) { Put<WORD>(b, 2, 7); }},
        {"ico empty", true, [](Bytes& b) { b.resize(3); }},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so no damage carries over to the next.
        Bytes b = c.ico ? goodIco : goodBmp;
        c.damage(b);
        // An exact-size copy so that a read past the end is an ASan finding.
        std::unique_ptr<BYTE[]> exact(new BYTE[b.size()]);
        std::memcpy(exact.get(), b.data(), b.size());
        if (c.ico)
            EXPECT_EQ(Platform::IconFromIcoFile(exact.get(), b.size(), TRUE, 16, 16, 0), nullptr) << c.name;
        else
            EXPECT_EQ(Platform::BitmapFromBmpFile(exact.get(), b.size()), nullptr) << c.name;
    }
    // The undamaged pictures must still decode; otherwise a decoder that refused everything would
    // pass the cases above.
    EXPECT_NE(Platform::BitmapFromBmpFile(goodBmp.data(), goodBmp.size()), nullptr);
    EXPECT_NE(Platform::IconFromIcoFile(goodIco.data(), goodIco.size(), TRUE, 16, 16, 0), nullptr);
}

}  // namespace
