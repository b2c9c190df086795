// Pattern fills and blits: ROP3 on 32-bit pixels, stretching in each mode, colour keys and alpha.
#include "GdiObjects.h"

#include "telvar/Modules.h"

#include <cmath>
#include <cstring>

namespace Gdi {

// Merges pattern, source and destination in software, one 32-bit pixel at a time, for fills,
// blits, blends and rectangle painters. The ROP blits pack their arguments into BlitArgs for Blit,
// which samples the source into a temporary block and then combines it with the visible
// destination through Rop3. TransparentBlt and AlphaBlend share that sampler but run their own
// merge loops, and brush painting goes through PatternFill. DIB calls wrap their bits in a
// temporary DC and reuse the blits. Prepare has to come before the pixels are touched and Finish
// after the last write.
uint32_t Rop3(uint32_t rop, uint32_t p, uint32_t s, uint32_t d) {
    switch ((rop >> 16) & 0xFF) {
        case 0x00:
            return 0;
        case 0xFF:
            return 0xFFFFFFFFu;
        case 0xCC:
            return s;
        case 0xEE:
            return s | d;
        case 0x88:
            return s & d;
        case 0x66:
            return s ^ d;
        case 0x44:
            return s & ~d;
        case 0x33:
            return ~s;
        case 0x11:
            return ~(s | d);
        case 0xC0:
            return p & s;
        case 0xBB:
            return ~s | d;
        case 0xF0:
            return p;
        case 0xFB:
            return p | ~s | d;
        case 0x5A:
            return p ^ d;
        case 0x55:
            return ~d;
        case 0xAA:
            return d;
        case 0x22:
            return d & ~s;
        default:
            break;
    }
    // The ROP byte is a truth table: bit i holds the result for P = bit 2, S = bit 1 and D = bit 0
    // of i. ORing the terms of the set bits evaluates 32 bit positions at once. For 0xB8, bits 3
    // and 7 give s & d, bits 4 and 5 give p & ~s, so the source selects between destination and
    // pattern.
    uint32_t idx = (rop >> 16) & 0xFF, r = 0;
    for (int i = 0; i < 8; ++i) {
        if (!(idx & (1u << i)))
            continue;
        r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    return r;
}

namespace {

bool RopUsesSource(DWORD rop) {
    // Table entries whose index differs only in the S bit lie two apart, so a ROP depends on the
    // source when such a pair differs. SRCCOPY (0xCC) leaves 0x33 after the mask, PATCOPY (0xF0)
    // leaves 0.
    return ((rop >> 2) ^ rop) & 0x330000;
}
bool RopUsesPattern(DWORD rop) {
    // The same test for the P bit, whose paired entries lie four apart: 0xF0 leaves 0x0F, 0xCC
    // leaves 0.
    return ((rop >> 4) ^ rop) & 0x0F0000;
}

bool HatchBit(int hatch, int x, int y) {
    // Hatches repeat every 8 pixels. The mask also wraps negative offsets correctly, -1 becoming
    // 7, so the pattern continues to the left of and above the brush origin.
    x &= 7, y &= 7;
    switch (hatch) {
        case HS_HORIZONTAL:
            return y == 0;
        case HS_VERTICAL:
            return x == 0;
        case HS_FDIAGONAL:
            return x == y;
        case HS_BDIAGONAL:
            return x + y == 7;
        case HS_CROSS:
            return x == 0 || y == 0;
        default:
            return x == y || x + y == 7;
    }
}

int Mod(int a, int m) {
    // The % operator keeps the sign of the dividend, hence the second step: Mod(-3, 8) is (-3 + 8)
    // % 8 = 5. m must be positive.
    return ((a % m) + m) % m;
}

}  // namespace

// A pattern pixel; bit 24 set (with no colour meaning) marks a hatch gap that a transparent DC leaves alone.
uint32_t PatternPixel(const Dc& dc, const Brush& brush, int x, int y, bool monoDest) {
    COLORREF c;
    switch (brush.style) {
        case BS_PATTERN:
        case BS_DIBPATTERN: {
            if (brush.pattern.isNull())
                return 0;
            // Tiles are anchored at the brush origin, not at the filled area, so neighbouring
            // fills with the same brush line up.
            int px = Mod(x - dc.s.brushOrg.x, brush.pattern.width());
            int py = Mod(y - dc.s.brushOrg.y, brush.pattern.height());
            uint32_t v = reinterpret_cast<const uint32_t*>(brush.pattern.constScanLine(py))[px];
            if (brush.patternMono) {
                // A monochrome pattern carries no colours of its own: set pixels take the DC's
                // background colour and clear ones its text colour, read at the time of drawing.
                c = (v & 0xFFFFFF) ? dc.s.bkColor : dc.s.textColor;
                break;
            }
            // Cutting the value to 24 bits keeps a stray top byte in the pattern image from
            // looking like the hatch-gap marker.
            return monoDest ? MonoOf(ToColor(v)) : (v & 0xFFFFFF);
        }
        case BS_HATCHED:
            if (HatchBit(brush.hatch, x - dc.s.brushOrg.x, y - dc.s.brushOrg.y)) {
                c = brush.color;
            } else {
                if (dc.s.bkMode == TRANSPARENT)
                    return 0x01000000u;
                c = dc.s.bkColor;
            }
            break;
        default:
            c = brush.dcBrush ? dc.s.dcBrushColor : brush.color;
    }
    return monoDest ? MonoOf(c) : ToPixel(c);
}

// Takes an area in device coordinates and feeds 0 as the source, so it suits ROPs that do not read
// one. A null brush paints nothing if the ROP needs a pattern, but a ROP such as DSTINVERT still
// runs.
void PatternFill(Dc& dc, const Brush& brush, const QRegion& area, DWORD rop) {
    if (!dc.s.bitmap || (brush.style == BS_NULL && RopUsesPattern(rop)))
        return;
    Prepare(dc);
    QImage& img = dc.s.bitmap->image;
    bool mono = dc.s.bitmap->bitsPixel == 1;
    // Clipping here is what bounds the writes below, as row[x] is not checked again.
    QRegion clipped = area & dc.Visible();
    for (const QRect& r : clipped) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
            for (int x = r.left(); x <= r.right(); ++x) {
                uint32_t p = PatternPixel(dc, brush, x, y, mono);
                // The style is tested as well because the marker value has a meaning for hatched
                // brushes only.
                if (p == 0x01000000u && brush.style == BS_HATCHED)
                    continue;
                row[x] = Rop3(rop, p, 0, row[x]);
            }
        }
    }
    Finish(dc);
}

namespace {

// Normalises a signed extent: a negative one runs from x + w + 1 up to x.
void Normalize(int& x, int& w) {
    if (w < 0) {
        // With x = 10 and w = -4 the covered pixels are 7 to 10, so the result is x = 7, w = 4.
        // The starting pixel itself belongs to the span.
        x = x + w + 1;
        w = -w;
    }
}

// Monochrome bitmaps are also held as 32-bit pixels, so depth has to be passed in as flags. Going
// to colour, set pixels become the destination's background colour and clear ones its text colour.
// Going to monochrome, pixels equal to the source's background colour become white and the others
// black; without a source DC, white is the background. Equal depths pass through with the top byte
// intact, which per-pixel alpha relies on.
uint32_t Convert(uint32_t px, bool srcMono, bool dstMono, const Dc* src, const Dc& dst) {
    if (srcMono && !dstMono)
        return ToPixel((px & 0xFFFFFF) ? dst.s.bkColor : dst.s.textColor);
    if (!srcMono && dstMono)
        return (px & 0xFFFFFF) == (ToPixel(src ? src->s.bkColor : 0xFFFFFF) & 0xFFFFFF) ? 0xFFFFFFu : 0u;
    return px;
}

// Holds one source pixel per destination pixel. valid is row-major with the same width as pixels,
// and a pixel whose flag is 0 must not be used, since its stored value means nothing.
struct Sampled {
    QImage pixels;
    std::vector<uint8_t> valid;
};

// Source pixel span [a, b) in source pixels covered by destination pixel i (b > a).
void Span(int i, int dw, int sw, int& a, int& b) {
    // The start rounds down and the end rounds up, so a source pixel that straddles two
    // destination pixels counts for both. Shrinking 8 to 3 gives [0, 3), [2, 6) and [5, 8). The
    // products are formed in 64 bits so large extents do not overflow.
    a = static_cast<int>((static_cast<long long>(i) * sw) / dw);
    b = static_cast<int>((static_cast<long long>(i + 1) * sw + dw - 1) / dw);
    if (b <= a)
        b = a + 1;
}

// Samples the source rectangle to dw x dh destination pixels with the stretch mode; pixels whose source
// lies outside the source bitmap are marked invalid.
Sampled Sample(const QImage& src, int sx, int sy, int sw, int sh, int dw, int dh, bool mirrorX, bool mirrorY,
               int mode) {
    Sampled out;
    out.pixels = QImage(dw, dh, QImage::Format_RGB32);
    out.valid.assign(static_cast<size_t>(dw) * dh, 0);
    // Bounds-checked read; on failure v keeps its value and the caller records the pixel as
    // invalid.
    auto at = [&](int x, int y, uint32_t& v) {
        if (x < 0 || y < 0 || x >= src.width() || y >= src.height())
            return false;
        v = reinterpret_cast<const uint32_t*>(src.constScanLine(y))[x];
        return true;
    };
    bool same = sw == dw && sh == dh;
    for (int j = 0; j < dh; ++j) {
        // Mirroring reverses the index used for the source lookup while the output is still
        // written in order, so each stretch mode gets it without extra code.
        int jj = mirrorY ? dh - 1 - j : j;
        auto* row = reinterpret_cast<uint32_t*>(out.pixels.scanLine(j));
        for (int i = 0; i < dw; ++i) {
            int ii = mirrorX ? dw - 1 - i : i;
            uint32_t v = 0;
            bool ok;
            if (same) {
                ok = at(sx + ii, sy + jj, v);
            } else if (mode == HALFTONE) {
                // Area average of the source box under the destination pixel.
                double x0 = double(ii) * sw / dw, x1 = double(ii + 1) * sw / dw;
                // Box edges are fractional. Shrinking 3 columns to 2, the first destination pixel
                // covers 0 to 1.5: column 0 with weight 1 and column 1 with weight 0.5.
                double y0 = double(jj) * sh / dh, y1 = double(jj + 1) * sh / dh;
                double acc[4] = {0, 0, 0, 0}, total = 0;
                ok = true;
                for (int yy = static_cast<int>(std::floor(y0)); yy < y1 && ok; ++yy) {
                    double wy = std::min<double>(yy + 1, y1) - std::max<double>(yy, y0);
                    for (int xx = static_cast<int>(std::floor(x0)); xx < x1; ++xx) {
                        double wx = std::min<double>(xx + 1, x1) - std::max<double>(xx, x0);
                        uint32_t s;
                        // One missing source pixel invalidates the whole box. The break ends the
                        // row and the ok test in the outer loop ends the box.
                        if (!at(sx + xx, sy + yy, s)) {
                            ok = false;
                            break;
                        }
                        double w = wx * wy;
                        for (int c = 0; c < 4; ++c)
                            acc[c] += w * ((s >> (8 * c)) & 0xFF);
                        total += w;
                    }
                }
                // Dividing by the summed weight works for enlarging too, where the box is smaller
                // than one source pixel and total is below 1. A weighted mean of bytes cannot
                // exceed 255, so channels do not spill into each other.
                if (ok && total > 0)
                    for (int c = 0; c < 4; ++c)
                        v |= static_cast<uint32_t>(std::lround(acc[c] / total)) << (8 * c);
            } else if (mode == BLACKONWHITE || mode == WHITEONBLACK) {
                // Eliminated pixels are ANDed (black kept) or ORed (white kept) into the survivor.
                int xa, xb, ya, yb;
                Span(ii, dw, sw, xa, xb);
                Span(jj, dh, sh, ya, yb);
                ok = true;
                // The first pixel has to seed v: starting the AND from 0 would turn everything
                // black.
                bool first = true;
                for (int yy = ya; yy < yb && ok; ++yy)
                    for (int xx = xa; xx < xb; ++xx) {
                        uint32_t s;
                        if (!at(sx + xx, sy + yy, s)) {
                            ok = false;
                            break;
                        }
                        v = first ? s : (mode == BLACKONWHITE ? (v & s) : (v | s));
                        first = false;
                    }
            } else {
                // Picks the source pixel under the centre of the destination pixel. Enlarging 2 to
                // 4 gives 0, 0, 1, 1, and shrinking 4 to 2 gives 1 and 3. The result stays below
                // sw.
                int xx = static_cast<int>((2LL * ii + 1) * sw / (2LL * dw));
                int yy = static_cast<int>((2LL * jj + 1) * sh / (2LL * dh));
                ok = at(sx + xx, sy + yy, v);
            }
            row[i] = v;
            out.valid[static_cast<size_t>(j) * dw + i] = ok;
        }
    }
    return out;
}

// Origins are logical and get mapped by Blit, while sizes are taken as pixel counts whose sign
// asks for mirroring. Callers fill this by position, so the order of the fields matters.
struct BlitArgs {
    int dx, dy, dw, dh;
    Dc* src = nullptr;
    int sx = 0, sy = 0, sw = 0, sh = 0;
    DWORD rop = SRCCOPY;
    // Applies where the mask is clear; ignored when there is no mask.
    DWORD backRop = SRCCOPY;
    const QImage* mask = nullptr;
    // Mask pixel that lines up with the upper-left corner of the normalised destination rectangle.
    int mx = 0, my = 0;
    int mode = COLORONCOLOR;
};

// Maps and normalises the rectangles, samples the source into a private block, then runs the ROP
// over the visible pixels. Fails if the destination has no bitmap, or if a ROP in use needs a
// source that is absent.
BOOL Blit(Dc& dst, BlitArgs a) {
    if (!dst.s.bitmap)
        return FALSE;
    // The background ROP counts only with a mask, so a plain blit is not refused for a source it
    // would never read.
    bool needSrc = RopUsesSource(a.rop) || (a.mask && RopUsesSource(a.backRop));
    bool needPat = RopUsesPattern(a.rop) || (a.mask && RopUsesPattern(a.backRop));
    if (needSrc && (!a.src || !a.src->s.bitmap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    int dx = dst.Dx(a.dx), dy = dst.Dy(a.dy), dw = a.dw, dh = a.dh;
    bool mirrorX = false, mirrorY = false;
    int sx = 0, sy = 0, sw = dw, sh = dh;
    if (needSrc) {
        sx = a.src->Dx(a.sx), sy = a.src->Dy(a.sy), sw = a.sw, sh = a.sh;
        // Only differing signs mirror; two negative extents cancel out. This must be read before
        // Normalize removes the signs.
        mirrorX = (dw < 0) != (sw < 0);
        mirrorY = (dh < 0) != (sh < 0);
        Normalize(sx, sw);
        Normalize(sy, sh);
    }
    Normalize(dx, dw);
    Normalize(dy, dh);
    // An empty rectangle is a success that draws nothing, and returning here also keeps zero
    // divisors out of Sample.
    if (dw == 0 || dh == 0 || (needSrc && (sw == 0 || sh == 0)))
        return TRUE;
    Prepare(dst);
    Sampled block;
    bool dstMono = dst.s.bitmap->bitsPixel == 1;
    if (needSrc) {
        Prepare(*a.src);
        const QImage& simg = a.src->s.bitmap->image;
        bool srcMono = a.src->s.bitmap->bitsPixel == 1;
        int mode = a.mode;
        if (sw == dw && sh == dh)
            mode = COLORONCOLOR;
        // Colour conversion before stretching, so that averaging works on the final colours.
        QImage conv = simg;
        if (srcMono != dstMono) {
            conv = QImage(simg.width(), simg.height(), QImage::Format_RGB32);
            for (int y = 0; y < simg.height(); ++y) {
                const auto* s = reinterpret_cast<const uint32_t*>(simg.constScanLine(y));
                auto* d = reinterpret_cast<uint32_t*>(conv.scanLine(y));
                for (int x = 0; x < simg.width(); ++x)
                    d[x] = Convert(s[x], srcMono, dstMono, a.src, dst);
            }
        }
        // Sampling finishes before the first destination write, so a blit within one bitmap reads
        // the old pixels even where the rectangles overlap.
        block = Sample(conv, sx, sy, sw, sh, dw, dh, mirrorX, mirrorY, mode);
    }
    const Brush* brush = dst.s.brush.get();
    // A missing or null brush does not fail the call; the pattern then enters the ROP as 0.
    if (needPat && (!brush || brush->style == BS_NULL))
        needPat = false;
    QImage& img = dst.s.bitmap->image;
    QRegion area = dst.Visible() & QRegion(dx, dy, dw, dh);
    for (const QRect& r : area) {
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
            for (int x = r.left(); x <= r.right(); ++x) {
                uint32_t s = 0;
                if (needSrc) {
                    // The block starts at the unclipped corner (dx, dy), so clipping does not
                    // shift the image. With dx = 10, dy = 5 and dw = 4, pixel (12, 6) is entry 1 *
                    // 4 + 2 = 6.
                    size_t k = static_cast<size_t>(y - dy) * dw + (x - dx);
                    // Where the source rectangle hangs over its bitmap, the destination keeps its
                    // pixels.
                    if (!block.valid[k])
                        continue;
                    s = reinterpret_cast<const uint32_t*>(block.pixels.constScanLine(y - dy))[x - dx];
                }
                uint32_t p = needPat ? PatternPixel(dst, *brush, x, y, dstMono) & 0xFFFFFF : 0;
                DWORD rop = a.rop;
                if (a.mask) {
                    // Positions outside the mask bitmap count as clear and so get the background
                    // ROP.
                    int mxp = a.mx + (x - dx), myp = a.my + (y - dy);
                    bool fore =
                        mxp >= 0 && myp >= 0 && mxp < a.mask->width() && myp < a.mask->height() &&
                        (reinterpret_cast<const uint32_t*>(a.mask->constScanLine(myp))[mxp] & 0xFFFFFF);
                    rop = fore ? a.rop : a.backRop;
                }
                row[x] = Rop3(rop, p, s, row[x]);
            }
        }
    }
    Finish(dst);
    return TRUE;
}

}  // namespace

}  // namespace Gdi

using namespace Gdi;

BOOL WINAPI PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
    auto dc = GetDc(hdc);
    // There is no source DC to read from, so a ROP that depends on one is refused before Blit.
    if (!dc || RopUsesSource(rop))
        return FALSE;
    BlitArgs a{x, y, w, h};
    a.rop = rop;
    return Blit(*dc, a);
}

BOOL WINAPI StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                       int ySrc, int wSrc, int hSrc, DWORD rop) {
    auto dst = GetDc(hdcDest);
    if (!dst)
        return FALSE;
    // The source may be missing here, since a ROP such as PATCOPY does not need it; Blit decides.
    // The local keeps the DC alive while BlitArgs holds a bare pointer to it.
    auto src = GetDc(hdcSrc);
    // Only the low 24 bits form the ROP code; flags in the top byte, such as CAPTUREBLT, are
    // dropped.
    BlitArgs a{xDest, yDest, wDest, hDest, src.get(), xSrc, ySrc, wSrc, hSrc, rop & 0x00FFFFFF};
    a.mode = dst->s.stretchMode;
    return Blit(*dst, a);
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    // Equal extents make the sampler copy one to one, so the stretch mode has no effect.
    return StretchBlt(hdc, x, y, cx, cy, hdcSrc, x1, y1, cx, cy, rop);
}

BOOL WINAPI MaskBlt(HDC hdcDest, int xDest, int yDest, int width, int height, HDC hdcSrc, int xSrc, int ySrc,
                    HBITMAP hbmMask, int xMask, int yMask, DWORD rop) {
    auto dst = GetDc(hdcDest);
    if (!dst)
        return FALSE;
    auto src = GetDc(hdcSrc);
    BlitArgs a{xDest, yDest, width, height, src.get(), xSrc, ySrc, width, height, (rop & 0x00FFFFFF)};
    // The top byte of a ROP4 is the background ROP; it is moved to where Rop3 looks for its index.
    // 0xAACC0020 splits into 0xCC0020 for set mask pixels and 0xAA0020, which leaves the
    // destination alone, for clear ones.
    a.backRop = ((rop >> 8) & 0x00FF0000) | (rop & 0x0000FFFF);
    // Declared outside the if so that the bitmap outlives the bare image pointer stored in a.mask
    // until Blit returns.
    std::shared_ptr<Bitmap> mask;
    if (hbmMask) {
        mask = GetBitmap(hbmMask);
        if (!mask || mask->bitsPixel != 1) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        a.mask = &Pixels(*mask);
        a.mx = xMask, a.my = yMask;
    }
    return Blit(*dst, a);
}

BOOL WINAPI TransparentBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                           int ySrc, int wSrc, int hSrc, UINT crTransparent) {
    auto dst = GetDc(hdcDest);
    auto src = GetDc(hdcSrc);
    // Negative extents are refused rather than mirrored, so the code below needs no Normalize.
    if (!dst || !src || !dst->s.bitmap || !src->s.bitmap || wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!wDest || !hDest || !wSrc || !hSrc)
        return TRUE;
    Prepare(*dst);
    Prepare(*src);
    int dx = dst->Dx(xDest), dy = dst->Dy(yDest), sx = src->Dx(xSrc), sy = src->Dy(ySrc);
    // The DC's stretch mode is ignored on purpose of the key test: this mode copies source pixels
    // unchanged, whereas averaging would blend the key colour into its neighbours and it would no
    // longer match.
    Sampled block =
        Sample(src->s.bitmap->image, sx, sy, wSrc, hSrc, wDest, hDest, false, false, COLORONCOLOR);
    bool srcMono = src->s.bitmap->bitsPixel == 1, dstMono = dst->s.bitmap->bitsPixel == 1;
    uint32_t key = ToPixel(crTransparent & 0xFFFFFF);
    QImage& img = dst->s.bitmap->image;
    QRegion area = dst->Visible() & QRegion(dx, dy, wDest, hDest);
    for (const QRect& r : area)
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
            const auto* s = reinterpret_cast<const uint32_t*>(block.pixels.constScanLine(y - dy));
            for (int x = r.left(); x <= r.right(); ++x) {
                if (!block.valid[static_cast<size_t>(y - dy) * wDest + (x - dx)])
                    continue;
                uint32_t v = s[x - dx];
                // Compared before Convert, because the key refers to the source's colours and not
                // to the converted ones.
                if ((v & 0xFFFFFF) == key)
                    continue;
                row[x] = Convert(v, srcMono, dstMono, src.get(), *dst);
            }
        }
    Finish(*dst);
    return TRUE;
}

namespace {
inline uint32_t Div255(uint32_t x) {
    // Rounds x / 255 to the nearest integer without dividing, for products of two bytes (0 to
    // 65025). 127 gives 255 >> 8 = 0, and 128 gives (256 + 1) >> 8 = 1.
    return (x + 128 + ((x + 128) >> 8)) >> 8;
}
}  // namespace

BOOL WINAPI AlphaBlend(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc,
                       int ySrc, int wSrc, int hSrc, BLENDFUNCTION ftn) {
    auto dst = GetDc(hdcDest);
    auto src = GetDc(hdcSrc);
    if (!dst || !src || !dst->s.bitmap || !src->s.bitmap || ftn.BlendOp != AC_SRC_OVER ||
        ftn.BlendFlags != 0 || wDest < 0 || hDest < 0 || wSrc < 0 || hSrc < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int dx = dst->Dx(xDest), dy = dst->Dy(yDest), sx = src->Dx(xSrc), sy = src->Dy(ySrc);
    // The source rectangle must lie inside the source surface.
    if (sx < 0 || sy < 0 || sx + wSrc > src->s.bitmap->Width() || sy + hSrc > src->s.bitmap->Height()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Tested after the bounds check, so an empty rectangle that starts outside the source still
    // fails. That bounds check is also why the loop below does not consult block.valid.
    if (!wDest || !hDest || !wSrc || !hSrc)
        return TRUE;
    Prepare(*dst);
    Prepare(*src);
    Sampled block =
        Sample(src->s.bitmap->image, sx, sy, wSrc, hSrc, wDest, hDest, false, false, COLORONCOLOR);
    bool perPixel = ftn.AlphaFormat & AC_SRC_ALPHA;
    uint32_t sca = ftn.SourceConstantAlpha;
    bool srcMono = src->s.bitmap->bitsPixel == 1, dstMono = dst->s.bitmap->bitsPixel == 1;
    QImage& img = dst->s.bitmap->image;
    QRegion area = dst->Visible() & QRegion(dx, dy, wDest, hDest);
    for (const QRect& r : area)
        for (int y = r.top(); y <= r.bottom(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
            const auto* s = reinterpret_cast<const uint32_t*>(block.pixels.constScanLine(y - dy));
            for (int x = r.left(); x <= r.right(); ++x) {
                uint32_t sp = Convert(s[x - dx], srcMono, dstMono, src.get(), *dst), dp = row[x], out = 0;
                if (perPixel) {
                    // Premultiplied source: dst = src * sca + dst * (1 - srcAlpha * sca).
                    uint32_t chan[4];
                    // The constant alpha scales all four channels, so chan[3] becomes the
                    // effective alpha and the colours stay premultiplied by it.
                    for (int c = 0; c < 4; ++c)
                        chan[c] = Div255(((sp >> (8 * c)) & 0xFF) * sca);
                    uint32_t inv = 255 - chan[3];
                    // Source 100 with alpha 128 and constant 255 over destination 200 gives 100 +
                    // Div255(200 * 127) = 200. The cap matters when a source colour exceeds its
                    // alpha: the sum could pass 255 and carry into the next channel.
                    for (int c = 0; c < 4; ++c)
                        out |= std::min<uint32_t>(255, chan[c] + Div255(((dp >> (8 * c)) & 0xFF) * inv))
                               << (8 * c);
                } else {
                    // Both products are summed before the single rounding. The weights add up to
                    // 255, so the sum stays within the range of Div255 and needs no cap.
                    for (int c = 0; c < 4; ++c)
                        out |= Div255(((sp >> (8 * c)) & 0xFF) * sca + ((dp >> (8 * c)) & 0xFF) * (255 - sca))
                               << (8 * c);
                }
                row[x] = out;
            }
        }
    Finish(*dst);
    return TRUE;
}

namespace {
// A DIB handed to a DC function as a temporary memory DC.
struct DibDc {
    HDC dc = nullptr;
    HBITMAP bm = nullptr;
    HGDIOBJ old = nullptr;
    int height = 0, width = 0;
    // On success the object owns both the DC and the bitmap. The members are set one by one, and
    // the destructor releases whichever exist.
    bool Load(const BITMAPINFO* bmi, const void* bits, UINT usage) {
        if (!bmi || !bits)
            return false;
        const BITMAPINFOHEADER& h = bmi->bmiHeader;
        size_t infoSize = h.biSize == sizeof(BITMAPCOREHEADER) ? 12 + 256 * 3 : DibInfoSize(h);
        QImage img;
        int bpp = 0;
        if (!DecodeDib(bmi, infoSize, usage, bits, SIZE_MAX, img, &bpp))
            return false;
        // Created at 32 bits whatever the DIB's depth, so a two-colour DIB keeps its palette
        // colours and is not recoloured as a monochrome source.
        auto b = NewBitmap(img.width(), img.height(), 32);
        if (!b)
            return false;
        b->image = img;
        bm = static_cast<HBITMAP>(Register(b));
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bm);
        width = img.width(), height = img.height();
        return true;
    }
    ~DibDc() {
        if (dc) {
            // The order matters: GDI does not delete a bitmap that is still selected into a DC, so
            // the old one goes back first, and the bitmap is deleted after the DC.
            SelectObject(dc, old);
            DeleteDC(dc);
        }
        if (bm)
            DeleteObject(bm);
    }
};
}  // namespace

int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc,
                         int SrcWidth, int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi,
                         UINT iUsage, DWORD rop) {
    DibDc src;
    if (!GetDc(hdc) || !src.Load(lpbmi, lpBits, iUsage))
        return 0;
    // Only the newer header has a signed height, where negative means top-down; a core header is
    // always bottom-up. The decoded image is indexed from the top, so for height 100, ySrc 10 and
    // SrcHeight 20 the bottom-up case starts at row 70.
    bool topDown = lpbmi->bmiHeader.biSize != sizeof(BITMAPCOREHEADER) && lpbmi->bmiHeader.biHeight < 0;
    // A bottom-up DIB's source origin is its lower-left corner.
    int top = topDown ? ySrc : src.height - ySrc - SrcHeight;
    if (!StretchBlt(hdc, xDest, yDest, DestWidth, DestHeight, src.dc, xSrc, top, SrcWidth, SrcHeight, rop))
        return 0;
    // The result is the height of the DIB, not the number of destination rows drawn.
    return src.height;
}

int WINAPI SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc,
                             UINT StartScan, UINT cLines, const void* lpvBits, const BITMAPINFO* lpbmi,
                             UINT ColorUse) {
    DibDc src;
    // Only a transfer that starts at scan 0 is accepted; a banded one with a later start returns
    // 0.
    if (!GetDc(hdc) || StartScan != 0 || !src.Load(lpbmi, lpvBits, ColorUse))
        return 0;
    bool topDown = lpbmi->bmiHeader.biSize != sizeof(BITMAPCOREHEADER) && lpbmi->bmiHeader.biHeight < 0;
    // Same flip as in StretchDIBits: with height 100, ySrc 0 and h 30, the copy starts at row 70.
    int top = topDown ? ySrc : src.height - ySrc - static_cast<int>(h);
    if (!BitBlt(hdc, xDest, yDest, static_cast<int>(w), static_cast<int>(h), src.dc, xSrc, top, SRCCOPY))
        return 0;
    return static_cast<int>(std::min<UINT>(cLines, static_cast<UINT>(src.height)));
}

// ---- USER's rectangle painters
int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    auto dc = GetDc(hDC);
    auto brush = BrushFromHandle(hbr);
    if (!dc || !lprc || !brush)
        return 0;
    // QRect built from two points includes both corners, while a RECT excludes its right and
    // bottom edges, hence the - 1.
    QRegion area(QRect(QPoint(dc->Dx(lprc->left), dc->Dy(lprc->top)),
                       QPoint(dc->Dx(lprc->right) - 1, dc->Dy(lprc->bottom) - 1)));
    // An empty rectangle paints nothing but still reports success.
    if (lprc->right > lprc->left && lprc->bottom > lprc->top)
        PatternFill(*dc, *brush, area, PATCOPY);
    return 1;
}

int WINAPI FrameRect(HDC hDC, const RECT* r, HBRUSH hbr) {
    auto dc = GetDc(hDC);
    auto brush = BrushFromHandle(hbr);
    if (!dc || !r || !brush)
        return 0;
    if (r->right <= r->left || r->bottom <= r->top)
        return 1;
    int l = dc->Dx(r->left), t = dc->Dy(r->top), w = r->right - r->left, h = r->bottom - r->top;
    // Subtracting the inset rectangle leaves a ring one pixel wide. At a width or height of 2 or
    // less the inset is empty, and the whole rectangle is painted.
    QRegion frame = QRegion(l, t, w, h) - QRegion(l + 1, t + 1, w - 2, h - 2);
    PatternFill(*dc, *brush, frame, PATCOPY);
    return 1;
}

BOOL WINAPI InvertRect(HDC hDC, const RECT* r) {
    // DSTINVERT reads neither source nor pattern, so the selected brush does not matter.
    return r ? PatBlt(hDC, r->left, r->top, r->right - r->left, r->bottom - r->top, DSTINVERT) : FALSE;
}

BOOL WINAPI DrawFocusRect(HDC hDC, const RECT* r) {
    auto dc = GetDc(hDC);
    if (!dc || !r || !dc->s.bitmap)
        return FALSE;
    Prepare(*dc);
    int l = dc->Dx(r->left), t = dc->Dy(r->top), rr = dc->Dx(r->right), b = dc->Dy(r->bottom);
    QRegion vis = dc->Visible();
    QImage& img = dc->s.bitmap->image;
    // Every other pixel of the frame, inverted, so that a second call takes it away.
    auto flip = [&](int x, int y) {
        // The parity comes from device coordinates, not from the rectangle's corner, so repeated
        // calls pick the same pixels. The visible-region test also guards the direct write into
        // the image.
        if (((x + y) & 1) == 0 && vis.contains(QPoint(x, y)))
            reinterpret_cast<uint32_t*>(img.scanLine(y))[x] ^= 0xFFFFFF;
    };
    for (int x = l; x < rr; ++x) {
        flip(x, t);
        // In a rectangle one pixel high, top and bottom are the same row, and flipping it twice
        // would cancel the drawing.
        if (b - 1 > t)
            flip(x, b - 1);
    }
    // Leaves out the first and last rows, as the corners have already been flipped above.
    for (int y = t + 1; y < b - 1; ++y) {
        flip(l, y);
        if (rr - 1 > l)
            flip(rr - 1, y);
    }
    Finish(*dc);
    return TRUE;
}

BOOL WINAPI DrawEdge(HDC hdc, LPRECT qrc, UINT edge, UINT grfFlags) {
    auto dc = GetDc(hdc);
    if (!dc || !qrc)
        return FALSE;
    // Works on a copy that shrinks as rings are drawn; the caller's rectangle changes only with
    // BF_ADJUST.
    RECT r = *qrc;
    auto line = [&](int x, int y, int w, int h, int color) {
        if (w <= 0 || h <= 0)
            return;
        Brush b;
        b.color = SysColor(color);
        PatternFill(*dc, b, QRegion(dc->Dx(x), dc->Dy(y), w, h), PATCOPY);
    };
    // Draws one ring, tl for top and left and br for bottom and right. The top and left lines stop
    // a pixel short, so the upper-right and lower-left corners take the br colour. In a 10 x 10
    // rectangle, top and left are 9 long, bottom and right 10.
    auto ring = [&](int tl, int br) {
        if (grfFlags & BF_TOP)
            line(r.left, r.top, r.right - r.left - 1, 1, tl);
        if (grfFlags & BF_LEFT)
            line(r.left, r.top, 1, r.bottom - r.top - 1, tl);
        if (grfFlags & BF_BOTTOM)
            line(r.left, r.bottom - 1, r.right - r.left, 1, br);
        if (grfFlags & BF_RIGHT)
            line(r.right - 1, r.top, 1, r.bottom - r.top, br);
        // Only sides that were drawn move inwards, so the next ring or the fill still reaches the
        // edge on the others.
        if (grfFlags & BF_LEFT)
            ++r.left;
        if (grfFlags & BF_TOP)
            ++r.top;
        if (grfFlags & BF_RIGHT)
            --r.right;
        if (grfFlags & BF_BOTTOM)
            --r.bottom;
    };
    // The outer ring must come first because the inner one uses the rectangle it leaves. If both
    // raised and sunken bits are set, raised wins; with neither, nothing is drawn or shrunk.
    if (edge & BDR_RAISEDOUTER)
        ring(COLOR_3DLIGHT, COLOR_3DDKSHADOW);
    else if (edge & BDR_SUNKENOUTER)
        ring(COLOR_3DSHADOW, COLOR_3DHILIGHT);
    if (edge & BDR_RAISEDINNER)
        ring(COLOR_3DHILIGHT, COLOR_3DSHADOW);
    else if (edge & BDR_SUNKENINNER)
        ring(COLOR_3DDKSHADOW, COLOR_3DLIGHT);
    // Fills only what the rings have left over, so it does not cover them.
    if (grfFlags & BF_MIDDLE)
        line(r.left, r.top, r.right - r.left, r.bottom - r.top, COLOR_BTNFACE);
    if (grfFlags & BF_ADJUST)
        *qrc = r;
    return TRUE;
}

// The interface binds these at run time from msimg32.dll.
static Platform::CBuiltinExport s_transparentBlt(L"msimg32.dll", "TransparentBlt",
                                                 reinterpret_cast<void*>(&TransparentBlt));
static Platform::CBuiltinExport s_alphaBlend(L"msimg32.dll", "AlphaBlend",
                                             reinterpret_cast<void*>(&AlphaBlend));
