// Bitmaps, DIB sections and the DIB pixel formats, read with a bounds check on every field.
#include "GdiObjects.h"

#include <cstdlib>
#include <cstring>

namespace Gdi {

namespace {

// Converts between packed DIB data and 32-bit QImage pixels, and implements the GDI bitmap calls
// on top of that. On the way in, ParseHeader checks a header and reduces it to Fields, from which
// DecodeDib expands plain rows or run-length data; on the way out, EncodeDib packs an image into
// the layout a header describes. A DIB section holds its pixels twice, as the raw dibBits and as
// the cached image, so code calls Pixels() before reading and SyncToDib() after writing. Pixels
// are 0xRRGGBB, and the top byte carries data only for 32-bit sources.
constexpr long long kMaxPixels = 1LL << 26;  // 64 Mpx: larger pictures are refused, not allocated

// A header in normalised form: height is positive with the direction kept in topDown, masks are
// red, green, blue and alpha, and the palette holds 0xRRGGBB values. Once ParseHeader has
// succeeded, the decoders rely on these ranges without checking again.
struct Fields {
    int width = 0, height = 0, bpp = 0;
    bool topDown = false;
    DWORD compression = BI_RGB;
    uint32_t masks[4] = {0, 0, 0, 0};
    std::vector<uint32_t> palette;
};

// Number of zero bits below the mask, for example 10 for 0x7C00. The test for zero is needed
// because the loop would never end without a set bit.
int MaskShift(uint32_t m) {
    if (!m)
        return 0;
    int s = 0;
    while (!(m & 1))
        m >>= 1, ++s;
    return s;
}
// Length of the run of ones that starts at the lowest set bit: 5 for 0x7C00.
int MaskBits(uint32_t m) {
    int n = 0;
    m >>= MaskShift(m);
    while (m & 1)
        m >>= 1, ++n;
    return n;
}
// Takes one channel out of a pixel and scales it to 8 bits. A zero mask gives 0, which is how a
// format without alpha gets a top byte of 0.
uint32_t Extract(uint32_t v, uint32_t mask) {
    if (!mask)
        return 0;
    int bits = MaskBits(mask);
    uint32_t c = (v & mask) >> MaskShift(mask);
    if (bits >= 8)
        return c >> (bits - 8);
    // Replicate the high bits so full scale maps to 255.
    uint32_t out = 0;
    int have = 0;
    while (have < 8) {
        // With 5 bits, 16 becomes (16 << 5) | 16 = 528 with 10 bits collected, and 528 >> 2 = 132.
        // Full scale 31 becomes 1023 >> 2 = 255, where a plain shift would stop at 248.
        out = (out << bits) | c;
        have += bits;
    }
    return out >> (have - 8);
}

// Copies a value out of the buffer only if it fits completely. The remaining size is compared by
// subtraction after off is known to be within size, so a large offset cannot wrap around. Copying
// with memcpy also avoids any demand on alignment.
template <class T>
bool ReadAt(const BYTE* base, size_t size, size_t off, T& out) {
    if (off > size || sizeof(T) > size - off)
        return false;
    std::memcpy(&out, base + off, sizeof(T));
    return true;
}

// Validates a header with its masks and colour table within infoSize bytes and fills f. On success
// headerAndTable, if given, receives the distance from the header to the end of the table. On
// failure f may be partly filled and must not be used.
bool ParseHeader(const BYTE* info, size_t infoSize, UINT usage, Fields& f, size_t* headerAndTable) {
    DWORD hs = 0;
    if (!ReadAt(info, infoSize, 0, hs) || hs > infoSize)
        return false;
    size_t tableOff;
    // Bytes per colour table entry: 2 for palette indices, 4 for RGBQUAD, and 3 for the RGBTRIPLE
    // that goes with the old core header.
    size_t entry = usage == DIB_PAL_COLORS ? 2 : 4;
    DWORD clrUsed = 0;
    if (hs == sizeof(BITMAPCOREHEADER)) {
        BITMAPCOREHEADER ch;
        if (!ReadAt(info, infoSize, 0, ch))
            return false;
        f.width = ch.bcWidth;
        f.height = ch.bcHeight;
        f.bpp = ch.bcBitCount;
        tableOff = hs;
        if (usage != DIB_PAL_COLORS)
            entry = 3;
    } else if (hs >= sizeof(BITMAPINFOHEADER)) {
        BITMAPINFOHEADER h;
        if (!ReadAt(info, infoSize, 0, h))
            return false;
        // INT32_MIN is refused because its negation, needed below for top-down pictures, does not
        // fit the type.
        if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN)
            return false;
        f.width = h.biWidth;
        f.topDown = h.biHeight < 0;
        f.height = f.topDown ? -h.biHeight : h.biHeight;
        f.bpp = h.biBitCount;
        f.compression = h.biCompression;
        clrUsed = h.biClrUsed;
        tableOff = hs;
        if (f.compression == BI_BITFIELDS) {
            // The masks are at offset 40 in both layouts. Behind a plain 40-byte header they are
            // separate data and push the colour table to offset 52; in a longer header they are
            // fields inside it, and the table still begins at hs.
            size_t maskOff = hs == sizeof(BITMAPINFOHEADER) ? hs : sizeof(BITMAPINFOHEADER);
            for (int i = 0; i < 3; ++i)
                if (!ReadAt(info, infoSize, maskOff + 4 * i, f.masks[i]))
                    return false;
            // Alpha exists only in headers of at least 56 bytes, where it follows the three colour
            // masks at offset 52. Otherwise it stays 0.
            if (hs >= sizeof(BITMAPINFOHEADER) + 16)
                ReadAt(info, infoSize, sizeof(BITMAPINFOHEADER) + 12, f.masks[3]);
            if (hs == sizeof(BITMAPINFOHEADER))
                tableOff += 12;
        }
    } else {
        return false;
    }
    // Limits the sides and the area before anything is allocated. The product is formed in long
    // long so that it cannot overflow: 65535 x 65535 would not fit an int. 8192 x 8192 is exactly
    // the limit and passes.
    if (f.width <= 0 || f.height <= 0 || f.width > 65535 || f.height > 65535 ||
        static_cast<long long>(f.width) * f.height > kMaxPixels)
        return false;
    // Pairs each depth with the compressions it may have; run-length coding needs its own depth, 8
    // bits for BI_RLE8 and 4 for BI_RLE4.
    switch (f.bpp) {
        case 1:
        case 4:
        case 8:
            if (f.compression != BI_RGB && !(f.compression == BI_RLE8 && f.bpp == 8) &&
                !(f.compression == BI_RLE4 && f.bpp == 4))
                return false;
            break;
        case 16:
        case 32:
            if (f.compression != BI_RGB && f.compression != BI_BITFIELDS)
                return false;
            break;
        case 24:
            if (f.compression != BI_RGB)
                return false;
            break;
        default:
            return false;
    }
    // Run-length data is defined bottom-up only, and DecodeRle counts its rows from the bottom.
    if ((f.compression == BI_RLE8 || f.compression == BI_RLE4) && f.topDown)
        return false;
    // Without explicit masks 16-bit pixels are 5-5-5 and 32-bit pixels are 8-8-8 with the top byte
    // as the fourth mask.
    if (f.compression != BI_BITFIELDS) {
        if (f.bpp == 16)
            f.masks[0] = 0x7C00, f.masks[1] = 0x03E0, f.masks[2] = 0x001F;
        if (f.bpp == 32)
            f.masks[0] = 0xFF0000, f.masks[1] = 0xFF00, f.masks[2] = 0xFF, f.masks[3] = 0xFF000000;
    }
    size_t colors = 0;
    if (f.bpp <= 8) {
        size_t full = size_t(1) << f.bpp;
        if (clrUsed > 256)
            return false;
        // Zero colours used means a full table. A count above what the depth can address is cut to
        // it, so a 4-bit picture that claims 200 colours reads 16.
        colors = clrUsed ? std::min<size_t>(clrUsed, full) : full;
    } else if (clrUsed <= 256) {
        colors = clrUsed;  // an optimisation table that nothing reads, but it lies before the bits
    } else {
        return false;
    }
    if (tableOff + colors * entry > infoSize)
        return false;
    if (f.bpp <= 8) {
        // The palette gets the full size for its depth even when the table is shorter. A pixel can
        // then hold any index without running past the end, and the missing entries are black.
        f.palette.assign(size_t(1) << f.bpp, 0);
        for (size_t i = 0; i < colors; ++i) {
            const BYTE* e = info + tableOff + i * entry;
            // Entries are palette indices in this mode, and no palette is consulted: the low byte
            // of the index serves as a grey level.
            if (usage == DIB_PAL_COLORS) {
                WORD idx;
                std::memcpy(&idx, e, 2);
                BYTE g = static_cast<BYTE>(idx);
                f.palette[i] = (uint32_t(g) << 16) | (g << 8) | g;
            } else {
                f.palette[i] = (uint32_t(e[2]) << 16) | (e[1] << 8) | e[0];
            }
        }
    }
    if (headerAndTable)
        *headerAndTable = tableOff + colors * entry;
    return true;
}

// Expands BI_RLE8 or BI_RLE4 data into an image the caller has already filled with 0, so that
// skipped pixels stay black. Returns false when a jump or a literal run is cut short. Data that
// merely ends without an end marker still counts as a picture.
bool DecodeRle(const Fields& f, const BYTE* bits, size_t size, QImage& out) {
    int x = 0, y = 0;  // y counts from the bottom
    size_t i = 0;
    // Drops pixels outside the picture but still advances x, so an overlong run is clipped at the
    // right edge and does not continue in the next row.
    auto put = [&](int idx) {
        if (x < f.width && y < f.height)
            reinterpret_cast<uint32_t*>(out.scanLine(f.height - 1 - y))[x] = f.palette[idx & 0xFF];
        ++x;
    };
    bool rle4 = f.compression == BI_RLE4;
    while (i + 1 < size) {
        BYTE count = bits[i], value = bits[i + 1];
        i += 2;
        // A non-zero count is a run. In the 4-bit form the two halves of the byte alternate, high
        // half first: count 3 with value 0x12 gives the indices 1, 2, 1.
        if (count) {
            for (int k = 0; k < count; ++k)
                put(rle4 ? ((k & 1) ? value & 0xF : value >> 4) : value);
            continue;
        }
        // After a zero count the second byte is a command: 0 ends the row, 1 ends the picture, 2
        // moves by the two bytes that follow, and a larger value is the number of literal pixels.
        if (value == 0) {
            x = 0, ++y;
        } else if (value == 1) {
            return true;
        } else if (value == 2) {
            if (i + 1 >= size)
                return false;
            x += bits[i], y += bits[i + 1];
            i += 2;
        } else {
            size_t bytes = rle4 ? (value + 1) / 2 : value;
            if (bytes > size - i)
                return false;
            for (int k = 0; k < value; ++k) {
                BYTE b = bits[i + (rle4 ? k / 2 : k)];
                put(rle4 ? ((k & 1) ? b & 0xF : b >> 4) : b);
            }
            // Literal data is padded to an even number of bytes. Five pixels take 5 bytes and
            // advance by 6 in the 8-bit form; in the 4-bit form they take 3 bytes and advance by
            // 4.
            i += (bytes + 1) & ~size_t(1);
        }
        // Nothing more can land in the picture once y has passed the top row, so the rest of the
        // data is ignored.
        if (y >= f.height)
            return true;
    }
    return true;
}

}  // namespace

// Distance from the start of the header to the pixel bits when they follow the colour table
// directly. 0 stands for a header that was refused; it cannot be a real offset because a header
// takes at least 12 bytes.
size_t DibBitsOffset(const BYTE* info, size_t size) {
    Fields f;
    size_t off = 0;
    if (!ParseHeader(info, size, DIB_RGB_COLORS, f, &off))
        return 0;
    return off;
}

// Bytes per DIB row, rounded up to a multiple of 4. Five pixels at 24 bits are 120 bits: (120 +
// 31) / 32 = 4 units, so 16 bytes.
size_t DibStride(int width, int bpp) {
    return ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
}

// Size of header, masks and colour table as the header itself declares them, for callers that
// receive no length. An 8-bit header of 40 bytes with biClrUsed 0 gives 40 + 256 * 4 = 1064. The
// table is capped at 256 entries, and a larger count is then refused by ParseHeader.
size_t DibInfoSize(const BITMAPINFOHEADER& h) {
    size_t size = h.biSize;
    if (h.biSize == sizeof(BITMAPINFOHEADER) && h.biCompression == BI_BITFIELDS)
        size += 12;
    size_t colors = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? size_t(1) << h.biBitCount : 0);
    if (colors > 256)
        colors = 256;
    return size + colors * 4;
}

// Decodes a whole DIB into out, which is set only on success, as is bpp if wanted. A bitsSize of
// SIZE_MAX means that the length is not known: the size comparison is then skipped for plain rows,
// and run-length data is refused.
bool DecodeDib(const BITMAPINFO* bmi, size_t infoSize, UINT usage, const void* bitsPtr, size_t bitsSize,
               QImage& out, int* bpp) {
    Fields f;
    if (!bmi || !bitsPtr || !ParseHeader(reinterpret_cast<const BYTE*>(bmi), infoSize, usage, f, nullptr))
        return false;
    const BYTE* bits = static_cast<const BYTE*>(bitsPtr);
    QImage img(f.width, f.height, QImage::Format_RGB32);
    if (img.isNull())
        return false;
    img.fill(0u);
    if (f.compression == BI_RLE8 || f.compression == BI_RLE4) {
        if (bitsSize == SIZE_MAX)
            return false;  // run-length data needs its length
        if (!DecodeRle(f, bits, bitsSize, img))
            return false;
    } else {
        size_t stride = DibStride(f.width, f.bpp);
        if (bitsSize != SIZE_MAX && stride * f.height > bitsSize)
            return false;
        for (int m = 0; m < f.height; ++m) {
            const BYTE* src = bits + stride * m;
            auto* row = reinterpret_cast<uint32_t*>(img.scanLine(f.topDown ? m : f.height - 1 - m));
            for (int x = 0; x < f.width; ++x) {
                uint32_t px;
                switch (f.bpp) {
                    case 1:
                        // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1,
                        // shifted down by 7 - 2 = 5.
                        px = f.palette[(src[x >> 3] >> (7 - (x & 7))) & 1];
                        break;
                    case 4:
                        px = f.palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
                        break;
                    case 8:
                        px = f.palette[src[x]];
                        break;
                    case 24:
                        px = (uint32_t(src[3 * x + 2]) << 16) | (src[3 * x + 1] << 8) | src[3 * x];
                        break;
                    case 16: {
                        uint32_t v = src[2 * x] | (src[2 * x + 1] << 8);
                        px = (Extract(v, f.masks[0]) << 16) | (Extract(v, f.masks[1]) << 8) |
                             Extract(v, f.masks[2]);
                        break;
                    }
                    default: {
                        uint32_t v;
                        std::memcpy(&v, src + 4 * x, 4);
                        // Plain 32-bit pixels are taken over with their top byte unchanged. With
                        // masks that byte is the extracted alpha, or 0 if there is no alpha mask.
                        if (f.compression == BI_RGB)
                            px = v;
                        else
                            px = (Extract(v, f.masks[3]) << 24) | (Extract(v, f.masks[0]) << 16) |
                                 (Extract(v, f.masks[1]) << 8) | Extract(v, f.masks[2]);
                    }
                }
                row[x] = px;
            }
        }
    }
    out = img;
    if (bpp)
        *bpp = f.bpp;
    return true;
}

namespace {

std::vector<uint32_t> DefaultPalette(int bpp) {
    std::vector<uint32_t> pal;
    if (bpp == 1) {
        pal = {0x000000, 0xFFFFFF};
    } else if (bpp == 4) {
        pal = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
               0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
        for (auto& c : pal)  // listed as RGB, kept as pixel values
            c = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    } else {
        // A colour cube of six levels per channel in steps of 51 gives 216 entries. The remaining
        // 40 are greys from 8 to 242 in steps of 6, which fills the table to 256.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b)
                    pal.push_back((uint32_t(r * 51) << 16) | (g * 51 << 8) | (b * 51));
        for (int i = 0; pal.size() < 256; ++i) {
            uint32_t v = static_cast<uint32_t>(8 + i * 6);
            pal.push_back((v << 16) | (v << 8) | v);
        }
    }
    return pal;
}

// Index of the palette entry with the smallest squared distance in red, green and blue. The first
// entry wins a tie, so for duplicate colours the lowest index is returned. The top byte of the
// pixel is ignored, and an empty palette gives 0.
int Nearest(const std::vector<uint32_t>& pal, uint32_t px) {
    int best = 0;
    long bestD = -1;
    for (size_t i = 0; i < pal.size(); ++i) {
        long dr = long((pal[i] >> 16) & 0xFF) - long((px >> 16) & 0xFF);
        long dg = long((pal[i] >> 8) & 0xFF) - long((px >> 8) & 0xFF);
        long db = long(pal[i] & 0xFF) - long(px & 0xFF);
        long d = dr * dr + dg * dg + db * db;
        if (bestD < 0 || d < bestD)
            bestD = d, best = static_cast<int>(i);
        if (d == 0)
            break;
    }
    return best;
}

}  // namespace

// Packs scan lines startScan up to startScan + lines into bitsPtr, with the first requested scan
// at the start of the buffer. Scans count in the direction of the header, so scan 0 of a bottom-up
// layout is the bottom row. The caller provides a buffer for these rows and, up to 8 bits, a
// colour table behind a 40-byte header.
void EncodeDib(const QImage& img, const BITMAPINFO* bmi, void* bitsPtr, int startScan, int lines) {
    const BITMAPINFOHEADER& h = bmi->bmiHeader;
    int width = h.biWidth;
    bool topDown = h.biHeight < 0;
    int height = topDown ? -h.biHeight : h.biHeight;
    int bpp = h.biBitCount;
    size_t stride = DibStride(width, bpp);
    std::vector<uint32_t> pal;
    if (bpp <= 8) {
        size_t n = h.biClrUsed ? std::min<size_t>(h.biClrUsed, size_t(1) << bpp) : size_t(1) << bpp;
        for (size_t i = 0; i < n; ++i) {
            const RGBQUAD& q = bmi->bmiColors[i];
            pal.push_back((uint32_t(q.rgbRed) << 16) | (q.rgbGreen << 8) | q.rgbBlue);
        }
    }
    BYTE* bits = static_cast<BYTE*>(bitsPtr);
    for (int scan = startScan; scan < startScan + lines && scan < height; ++scan) {
        int y = topDown ? scan : height - 1 - scan;
        // Scans for which the image has no row leave their place in the buffer untouched.
        if (y < 0 || y >= img.height())
            continue;
        BYTE* dst = bits + stride * (scan - startScan);
        // Clearing the row first is required, since pixels of 1 and 4 bits are added with OR. It
        // also zeroes the padding and any columns beyond the image's width.
        std::memset(dst, 0, stride);
        const auto* row = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        // Remembers the last colour and its index, so that areas of one colour search the palette
        // once. The start value has its top byte set and can therefore never equal a masked pixel.
        uint32_t lastPx = 0xFFFFFFFF;
        int lastIdx = 0;
        for (int x = 0; x < width && x < img.width(); ++x) {
            uint32_t px = row[x];
            switch (bpp) {
                case 1:
                case 4:
                case 8: {
                    int idx = lastIdx;
                    if ((px & 0xFFFFFF) != lastPx) {
                        idx = Nearest(pal, px);
                        lastPx = px & 0xFFFFFF, lastIdx = idx;
                    }
                    if (bpp == 1)
                        dst[x >> 3] |= static_cast<BYTE>((idx & 1) << (7 - (x & 7)));
                    else if (bpp == 4)
                        dst[x >> 1] |= static_cast<BYTE>((idx & 0xF) << ((x & 1) ? 0 : 4));
                    else
                        dst[x] = static_cast<BYTE>(idx);
                    break;
                }
                case 16: {
                    // Keeps the upper 5 bits of each channel: red from bits 19 to 23, green from
                    // 11 to 15, blue from 3 to 7. White becomes 0x7FFF.
                    uint16_t v = static_cast<uint16_t>((((px >> 19) & 0x1F) << 10) |
                                                       (((px >> 11) & 0x1F) << 5) | ((px >> 3) & 0x1F));
                    dst[2 * x] = static_cast<BYTE>(v);
                    dst[2 * x + 1] = static_cast<BYTE>(v >> 8);
                    break;
                }
                case 24:
                    dst[3 * x] = static_cast<BYTE>(px);
                    dst[3 * x + 1] = static_cast<BYTE>(px >> 8);
                    dst[3 * x + 2] = static_cast<BYTE>(px >> 16);
                    break;
                default:
                    std::memcpy(dst + 4 * x, &px, 4);
            }
        }
    }
}

// Rebuilds the cached image from the section's raw bits. If decoding fails, the previous image
// stays as it is.
void Bitmap::SyncFromDib() {
    if (!dib)
        return;
    QImage img;
    if (DecodeDib(reinterpret_cast<const BITMAPINFO*>(dibInfo.data()), dibInfo.size(), DIB_RGB_COLORS,
                  dibBits, dibSize, img, nullptr))
        image = img;
}

// Writes the cached image back to the raw bits, all rows of it. Needed after a change to the image
// of a section, because the next Pixels() call decodes the bits again and would discard the
// change.
void Bitmap::SyncToDib() {
    if (!dib)
        return;
    const auto* bmi = reinterpret_cast<const BITMAPINFO*>(dibInfo.data());
    int h = bmi->bmiHeader.biHeight < 0 ? -bmi->bmiHeader.biHeight : bmi->bmiHeader.biHeight;
    EncodeDib(image, bmi, dibBits, 0, h);
}

// The way to get at a bitmap's pixels. The program can write to a section's bits through its own
// pointer at any time without a call into this code, so the image is decoded anew on each access.
// Row pointers from an earlier call should not be kept across another one.
QImage& Pixels(Bitmap& bm) {
    if (bm.dib)
        bm.SyncFromDib();
    return bm.image;
}

namespace {

// Frees a DIB section's bits with its object.
struct DibBitmap : Bitmap {
    // The bits come from calloc in CreateDIBSection, so they are released with free. This also
    // covers the path where allocation failed, as free accepts null.
    ~DibBitmap() override { std::free(dibBits); }
};

// Depth for a bitmap compatible with the DC: 1 only for a memory DC whose selected bitmap is
// monochrome, otherwise 32, which includes a handle that yields no DC.
int DcBitsPixel(HDC hdc) {
    auto dc = GetDc(hdc);
    if (dc && !dc->screen && dc->s.bitmap && dc->s.bitmap->bitsPixel == 1)
        return 1;
    return 32;
}

}  // namespace

}  // namespace Gdi

using namespace Gdi;

HBITMAP WINAPI CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitCount, const void* lpBits) {
    if (nWidth < 0 || nHeight < 0 || nPlanes != 1 || static_cast<long long>(nWidth) * nHeight > kMaxPixels) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Rounds the depth up to the next supported one, so 5 bits become 8 and anything above 24
    // becomes 32.
    int bpp = nBitCount <= 1    ? 1
              : nBitCount <= 4  ? 4
              : nBitCount <= 8  ? 8
              : nBitCount <= 16 ? 16
              : nBitCount <= 24 ? 24
                                : 32;
    // An empty size gives a 1 x 1 monochrome bitmap. The source bits are dropped as well, because
    // they do not describe that pixel.
    if (nWidth == 0 || nHeight == 0)
        nWidth = nHeight = 1, bpp = 1, lpBits = nullptr;
    // Storage is either monochrome or 32-bit. The depth that was asked for is only recorded below,
    // so that later queries report it.
    auto bm = NewBitmap(nWidth, nHeight, bpp == 1 ? 1 : 32);
    if (!bm)
        return nullptr;
    if (bpp != 1 && bpp != 32)
        bm->bitsPixel = bpp;
    if (lpBits) {
        // DDB rows are WORD-aligned.
        size_t stride = ((static_cast<size_t>(nWidth) * bpp + 15) / 16) * 2;
        const BYTE* src = static_cast<const BYTE*>(lpBits);
        for (int y = 0; y < nHeight; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(bm->image.scanLine(y));
            const BYTE* s = src + stride * y;
            for (int x = 0; x < nWidth; ++x) {
                uint32_t px = 0;
                switch (bpp) {
                    case 1:
                        px = ((s[x >> 3] >> (7 - (x & 7))) & 1) ? 0xFFFFFF : 0;
                        break;
                    case 4: {
                        BYTE v = (s[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
                        // No colour table comes with these bits, so a 4-bit value is taken as a
                        // grey level; times 17 spreads 0 to 15 over 0 to 255. The 8-bit case below
                        // uses its byte directly.
                        px = (uint32_t(v * 17) << 16) | (v * 17 << 8) | (v * 17);
                        break;
                    }
                    case 8:
                        px = (uint32_t(s[x]) << 16) | (s[x] << 8) | s[x];
                        break;
                    case 16: {
                        uint32_t v = s[2 * x] | (s[2 * x + 1] << 8);
                        // Reads 5-5-5 and scales by 255 / 31, so that 31 becomes 255.
                        px = ((((v >> 10) & 0x1F) * 255 / 31) << 16) | ((((v >> 5) & 0x1F) * 255 / 31) << 8) |
                             ((v & 0x1F) * 255 / 31);
                        break;
                    }
                    case 24:
                        px = (uint32_t(s[3 * x + 2]) << 16) | (s[3 * x + 1] << 8) | s[3 * x];
                        break;
                    default:
                        std::memcpy(&px, s + 4 * x, 4);
                }
                row[x] = px;
            }
        }
    }
    return static_cast<HBITMAP>(Register(bm));
}

HBITMAP WINAPI CreateBitmapIndirect(const BITMAP* pbm) {
    if (!pbm)
        return nullptr;
    return CreateBitmap(pbm->bmWidth, pbm->bmHeight, pbm->bmPlanes, pbm->bmBitsPixel, pbm->bmBits);
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int cx, int cy) {
    if (!hdc && !GetDc(hdc)) {
        // A null DC is the screen.
    } else if (!GetDc(hdc)) {
        return nullptr;
    }
    // The same 1 x 1 monochrome bitmap that CreateBitmap gives for an empty size, whatever the
    // depth of the DC.
    if (cx == 0 || cy == 0)
        return CreateBitmap(1, 1, 1, 1, nullptr);
    return CreateBitmap(cx, cy, 1, static_cast<UINT>(DcBitsPixel(hdc)), nullptr);
}

LONG WINAPI GetBitmapBits(HBITMAP hbit, LONG cb, LPVOID lpvBits) {
    auto bm = GetBitmap(hbit);
    if (!bm)
        return 0;
    QImage& img = Pixels(*bm);
    int bpp = bm->bitsPixel;
    size_t stride = ((static_cast<size_t>(img.width()) * bpp + 15) / 16) * 2;
    size_t total = stride * img.height();
    // Without a buffer the call reports the number of bytes needed.
    if (!lpvBits)
        return static_cast<LONG>(total);
    // A negative count is treated as 0. The rows are packed into a temporary buffer of full size
    // first, so a smaller count simply cuts the result short, even in the middle of a row.
    size_t limit = std::min<size_t>(total, cb < 0 ? 0 : static_cast<size_t>(cb));
    std::vector<BYTE> buf(total, 0);
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        BYTE* d = buf.data() + stride * y;
        for (int x = 0; x < img.width(); ++x) {
            uint32_t px = row[x];
            switch (bpp) {
                case 1:
                    // Any colour other than black counts as a set bit; the top byte is left out of
                    // the test.
                    if (px & 0xFFFFFF)
                        d[x >> 3] |= static_cast<BYTE>(0x80 >> (x & 7));
                    break;
                case 24:
                    d[3 * x] = static_cast<BYTE>(px), d[3 * x + 1] = static_cast<BYTE>(px >> 8),
                          d[3 * x + 2] = static_cast<BYTE>(px >> 16);
                    break;
                case 32:
                    std::memcpy(d + 4 * x, &px, 4);
                    break;
                default:
                    break;
            }
        }
    }
    std::memcpy(lpvBits, buf.data(), limit);
    return static_cast<LONG>(limit);
}

BOOL WINAPI GetBitmapDimensionEx(HBITMAP hbit, LPSIZE lpsize) {
    if (!GetBitmap(hbit) || !lpsize)
        return FALSE;
    *lpsize = SIZE{0, 0};
    return TRUE;
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                                DWORD) {
    // Cleared before the checks, so that the caller never finds a stale pointer after a failure.
    if (ppvBits)
        *ppvBits = nullptr;
    // Sections backed by a file mapping are not supported, so the bits are always allocated here.
    if (!pbmi || hSection) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BITMAPINFOHEADER& h = pbmi->bmiHeader;
    // Core headers and run-length data are refused: the bits of a section must be plain rows that
    // can be written in place.
    if (h.biSize < sizeof(BITMAPINFOHEADER) ||
        (h.biCompression != BI_RGB && h.biCompression != BI_BITFIELDS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t infoSize = DibInfoSize(h);
    QImage probe;
    Fields f;
    if (!ParseHeader(reinterpret_cast<const BYTE*>(pbmi), infoSize, usage, f, nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bm = std::make_shared<DibBitmap>();
    bm->dib = true;
    bm->bitsPixel = f.bpp;
    // Kept as a plain 40-byte header with its masks and an RGB palette.
    bm->dibInfo.assign(sizeof(BITMAPINFOHEADER) + 12 + 256 * 4, 0);
    auto* info = reinterpret_cast<BITMAPINFO*>(bm->dibInfo.data());
    info->bmiHeader = h;
    // Longer headers shrink to the plain form. The masks, which the parser has already read from
    // wherever they were, are therefore written behind the 40 bytes, where a plain header has
    // them.
    info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    if (f.compression == BI_BITFIELDS) {
        std::memcpy(reinterpret_cast<BYTE*>(info) + sizeof(BITMAPINFOHEADER), f.masks, 12);
    } else if (f.bpp <= 8) {
        // The parsed palette has the full size for its depth, so the count is set to match, for
        // example 256 at 8 bits even if the caller gave 10 colours.
        info->bmiHeader.biClrUsed = static_cast<DWORD>(f.palette.size());
        for (size_t i = 0; i < f.palette.size(); ++i) {
            RGBQUAD& q = info->bmiColors[i];
            q.rgbRed = static_cast<BYTE>(f.palette[i] >> 16);
            q.rgbGreen = static_cast<BYTE>(f.palette[i] >> 8);
            q.rgbBlue = static_cast<BYTE>(f.palette[i]);
        }
    }
    bm->dibInfo.resize(DibInfoSize(info->bmiHeader));
    bm->dibSize = DibStride(f.width, f.bpp) * f.height;
    bm->dibBits = static_cast<BYTE*>(std::calloc(1, bm->dibSize));
    if (!bm->dibBits) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Creates the cached image from the zeroed bits, so the bitmap has pixels of the right size
    // before it is registered.
    bm->SyncFromDib();
    if (ppvBits)
        *ppvBits = bm->dibBits;
    return static_cast<HBITMAP>(Register(bm));
}

HBITMAP WINAPI CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* pbmih, DWORD flInit, const void* pjBits,
                              const BITMAPINFO* pbmi, UINT iUsage) {
    if (!pbmih)
        return nullptr;
    LONG w = pbmih->biWidth;
    LONG hgt = pbmih->biHeight < 0 ? -pbmih->biHeight : pbmih->biHeight;
    // The core header has 16-bit sizes at other offsets, so the values read above do not apply to
    // it and are replaced.
    if (pbmih->biSize == sizeof(BITMAPCOREHEADER)) {
        const auto* ch = reinterpret_cast<const BITMAPCOREHEADER*>(pbmih);
        w = ch->bcWidth, hgt = ch->bcHeight;
    }
    HBITMAP hbm = CreateCompatibleBitmap(hdc, w, hgt);
    if (!hbm)
        return nullptr;
    if ((flInit & CBM_INIT) && pjBits && pbmi) {
        if (!SetDIBits(hdc, hbm, 0, static_cast<UINT>(hgt), pjBits, pbmi, iUsage)) {
            // The bitmap has not been handed out yet, so it is destroyed here when its initial
            // pixels cannot be set.
            DeleteObject(hbm);
            return nullptr;
        }
    }
    return hbm;
}

int WINAPI SetDIBits(HDC, HBITMAP hbm, UINT start, UINT cLines, const void* lpBits, const BITMAPINFO* lpbmi,
                     UINT ColorUse) {
    auto bm = GetBitmap(hbm);
    if (!bm || !lpBits || !lpbmi)
        return 0;
    const BITMAPINFOHEADER& h = lpbmi->bmiHeader;
    // No length is passed in, so it is worked out from the header. For a core header the largest
    // possible table is assumed, 256 entries of 3 bytes after the 12 bytes of header.
    size_t infoSize = h.biSize == sizeof(BITMAPCOREHEADER) ? 12 + 256 * 3 : DibInfoSize(h);
    QImage img;
    int bpp = 0;
    if (!DecodeDib(lpbmi, infoSize, ColorUse, lpBits, SIZE_MAX, img, &bpp))
        return 0;
    // For a section this decodes the current bits first, so that rows and columns not covered by
    // the copy keep their content when SyncToDib writes the image back.
    QImage& dst = Pixels(*bm);
    int height = img.height();
    bool topDown = h.biSize != sizeof(BITMAPCOREHEADER) && h.biHeight < 0;
    int copied = 0;
    for (UINT scan = start; scan < start + cLines && static_cast<int>(scan) < height; ++scan) {
        int srcY = topDown ? static_cast<int>(scan) : height - 1 - static_cast<int>(scan);
        // Bottom-up scan lines count from the bitmap's bottom.
        int dstY = topDown ? static_cast<int>(scan) : dst.height() - 1 - static_cast<int>(scan);
        if (dstY < 0 || dstY >= dst.height())
            continue;
        const auto* s = reinterpret_cast<const uint32_t*>(img.constScanLine(srcY));
        auto* d = reinterpret_cast<uint32_t*>(dst.scanLine(dstY));
        // Copies the width both pictures share. A monochrome target reduces each colour through
        // MonoOf, and the top byte survives only from a 32-bit source.
        for (int x = 0; x < std::min(img.width(), dst.width()); ++x)
            d[x] = bm->bitsPixel == 1 ? MonoOf(ToColor(s[x])) : (bpp == 32 ? s[x] : s[x] & 0xFFFFFF);
        ++copied;
    }
    if (bm->dib)
        bm->SyncToDib();
    return copied;
}

int WINAPI GetDIBits(HDC, HBITMAP hbm, UINT start, UINT cLines, LPVOID lpvBits, LPBITMAPINFO lpbmi,
                     UINT usage) {
    auto bm = GetBitmap(hbm);
    // Core headers and palette index tables are not served; the call returns 0 for them.
    if (!bm || !lpbmi || lpbmi->bmiHeader.biSize < sizeof(BITMAPINFOHEADER) || usage != DIB_RGB_COLORS)
        return 0;
    BITMAPINFOHEADER& h = lpbmi->bmiHeader;
    QImage& img = Pixels(*bm);
    // A bit count of 0 is a query: the header is filled in, no colour table or pixels are written,
    // and the next call can use the header to ask for the data.
    if (h.biBitCount == 0) {
        // Describe the bitmap only.
        h.biWidth = img.width();
        h.biHeight = img.height();
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(bm->bitsPixel);
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(DibStride(img.width(), bm->bitsPixel) * img.height());
        h.biClrUsed = 0;
        h.biClrImportant = 0;
        return 1;
    }
    if (h.biWidth <= 0 || h.biHeight == 0)
        return 0;
    switch (h.biBitCount) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return 0;
    }
    if (h.biCompression != BI_RGB &&
        !(h.biCompression == BI_BITFIELDS && (h.biBitCount == 16 || h.biBitCount == 32)))
        return 0;
    int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    h.biSizeImage = static_cast<DWORD>(DibStride(h.biWidth, h.biBitCount) * height);
    if (h.biBitCount <= 8) {
        std::vector<uint32_t> pal;
        // A section read at its own depth gets its own palette, so its colours are found exactly.
        // Other bitmaps, and sections read at another depth, use the default palette.
        if (bm->dib && bm->bitsPixel == h.biBitCount) {
            const auto* info = reinterpret_cast<const BITMAPINFO*>(bm->dibInfo.data());
            for (DWORD i = 0; i < info->bmiHeader.biClrUsed; ++i)
                pal.push_back((uint32_t(info->bmiColors[i].rgbRed) << 16) |
                              (info->bmiColors[i].rgbGreen << 8) | info->bmiColors[i].rgbBlue);
        }
        if (pal.empty())
            pal = DefaultPalette(h.biBitCount);
        // Zero means a full table, and that is what the loop writes. EncodeDib reads this same
        // table afterwards to match the pixels, so it has to be complete before the pixels are
        // packed.
        h.biClrUsed = 0;
        for (size_t i = 0; i < (size_t(1) << h.biBitCount); ++i) {
            uint32_t c = i < pal.size() ? pal[i] : 0;
            lpbmi->bmiColors[i] =
                RGBQUAD{static_cast<BYTE>(c), static_cast<BYTE>(c >> 8), static_cast<BYTE>(c >> 16), 0};
        }
    } else if (h.biCompression == BI_BITFIELDS) {
        auto* masks = reinterpret_cast<DWORD*>(lpbmi->bmiColors);
        if (h.biBitCount == 16)
            masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
        else
            masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }
    // Without a buffer the header, size and colour data above have been filled in, and the row
    // count is returned.
    if (!lpvBits)
        return static_cast<int>(height);
    if (start >= static_cast<UINT>(height))
        return 0;
    // Subtracting first keeps the sum of start and count from overflowing. With 10 rows, start 8
    // and a count of 5, 2 rows are returned.
    UINT lines = std::min<UINT>(cLines, static_cast<UINT>(height) - start);
    // The bitmap laid out at the requested height, bottom-up scans counted from its bottom.
    QImage view = img;
    if (height != img.height()) {
        view = QImage(img.width(), height, QImage::Format_RGB32);
        view.fill(0u);
        for (int y = 0; y < std::min(height, img.height()); ++y)
            std::memcpy(view.scanLine(h.biHeight < 0 ? y : height - 1 - y),
                        img.constScanLine(h.biHeight < 0 ? y : img.height() - 1 - y), img.width() * 4);
    }
    EncodeDib(view, lpbmi, lpvBits, static_cast<int>(start), static_cast<int>(lines));
    return static_cast<int>(lines);
}
