// Icons and cursors: resource images (DIB with AND mask, or PNG), group directories, drawing, DrawState.
#include "GdiObjects.h"

#include <telvar/UiPictures.h>

#include <cstring>

namespace Gdi {

// Icons and cursors share one kind and one handle table; only isIcon tells them apart.
HICON NewIcon(std::shared_ptr<Icon> icon) {
    return static_cast<HICON>(Register(std::move(icon)));
}

namespace {

template <class T>
bool Read(const BYTE* p, size_t size, size_t off, T& out) {
    // Testing off first keeps size - off from wrapping around. The memcpy allows fields at
    // unaligned addresses.
    if (off > size || sizeof(T) > size - off)
        return false;
    std::memcpy(&out, p + off, sizeof(T));
    return true;
}

// Smooth scaling is for pixels with premultiplied alpha. The other path picks existing pixels and
// blends nothing, so a mask stays pure black and white and its AND still works.
QImage Scaled(const QImage& src, int w, int h, bool smooth) {
    if (src.width() == w && src.height() == h)
        return src;
    if (!smooth) {
        QImage out(w, h, QImage::Format_RGB32);
        // Nearest pixel, rounded down: shrinking 32 rows to 16 takes rows 0, 2, 4 and so on, and
        // the index stays below the source height.
        for (int y = 0; y < h; ++y) {
            const auto* s = reinterpret_cast<const uint32_t*>(src.constScanLine(y * src.height() / h));
            auto* d = reinterpret_cast<uint32_t*>(out.scanLine(y));
            for (int x = 0; x < w; ++x)
                d[x] = s[x * src.width() / w];
        }
        return out;
    }
    // Premultiplied pixels scale correctly as premultiplied ARGB.
    QImage pm = src.convertToFormat(QImage::Format_RGB32);
    // Relabels the same bytes. A conversion from RGB32 would set each alpha to 255 and lose the
    // transparency; the same trick on the way back keeps the alpha in the top byte.
    pm.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    QImage out = pm.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    out.reinterpretAsFormat(QImage::Format_RGB32);
    return out;
}

// A 32-bit image whose top bytes are all 0 counts as having no alpha; its transparency then comes
// from the AND mask.
bool HasAlpha(const QImage& img) {
    for (int y = 0; y < img.height(); ++y) {
        const auto* r = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (r[x] >> 24)
                return true;
    }
    return false;
}

int DefaultSize(bool icon, bool x) {
    return GetSystemMetrics(icon ? (x ? SM_CXICON : SM_CYICON) : (x ? SM_CXCURSOR : SM_CYCURSOR));
}

}  // namespace

// Takes device coordinates. Pixels are written straight into the bitmap's image, so the work must
// stay between Prepare and Finish, which keep the surface in step with its DIB bits and mono
// format.
void PaintIcon(Dc& dc, const Icon& icon, int x, int y, int w, int h, UINT flags) {
    if (!dc.s.bitmap || w <= 0 || h <= 0)
        return;
    Prepare(dc);
    // Blending needs both flags; with only one of them the colour or the mask is drawn raw.
    bool alpha = icon.alpha && (flags & DI_IMAGE) && (flags & DI_MASK);
    QImage color = Scaled(icon.color, w, h, alpha);
    QImage mask = Scaled(icon.mask, w, h, false);
    QImage& img = dc.s.bitmap->image;
    bool mono = dc.s.bitmap->bitsPixel == 1;
    // Clipping to the icon's own rectangle also keeps yy - y and xx - x within the scaled images.
    QRegion area = dc.Visible() & QRegion(x, y, w, h);
    for (const QRect& r : area)
        for (int yy = r.top(); yy <= r.bottom(); ++yy) {
            auto* row = reinterpret_cast<uint32_t*>(img.scanLine(yy));
            const auto* c = reinterpret_cast<const uint32_t*>(color.constScanLine(yy - y));
            const auto* m = reinterpret_cast<const uint32_t*>(mask.constScanLine(yy - y));
            for (int xx = r.left(); xx <= r.right(); ++xx) {
                uint32_t cp = c[xx - x], mp = m[xx - x] & 0xFFFFFF, d = row[xx];
                if (alpha) {
                    // The source is added without being multiplied by alpha, so it must already be
                    // premultiplied. With a = 128, source 100 and destination 200 the result is
                    // 100 + (200 * 127 + 127) / 255 = 200. The cap at 255 stops a carry into the
                    // next channel, and the alpha byte of the result stays 0.
                    uint32_t a = cp >> 24, out = 0;
                    for (int ch = 0; ch < 3; ++ch) {
                        uint32_t s = (cp >> (8 * ch)) & 0xFF, dv = (d >> (8 * ch)) & 0xFF;
                        out |= std::min<uint32_t>(255, s + (dv * (255 - a) + 127) / 255) << (8 * ch);
                    }
                    row[xx] = out;
                } else if ((flags & DI_NORMAL) == DI_NORMAL) {
                    // Classic AND then XOR: a black mask pixel takes the colour, white with black
                    // colour keeps the destination, and white with white colour inverts it.
                    row[xx] = ((d & mp) ^ (cp & 0xFFFFFF));
                } else if (flags & DI_IMAGE) {
                    row[xx] = cp & 0xFFFFFF;
                } else {
                    row[xx] = mp;
                }
                // A 1-bit bitmap may hold only black and white, so the result is reduced at once.
                if (mono)
                    row[xx] = MonoOf(ToColor(row[xx]));
            }
        }
    Finish(dc);
}

}  // namespace Gdi

using namespace Gdi;

HICON WINAPI CreateIconFromResourceEx(PBYTE presbits, DWORD dwResSize, BOOL fIcon, DWORD dwVer, int cxDesired,
                                      int cyDesired, UINT Flags) {
    // Decoding yields colour, mask and an alpha flag from either a PNG or a DIB; the common tail
    // then settles the size, resizes, optionally reduces to black and white, and registers the
    // icon. A failure on the way sets the last error and registers nothing.
    if (!presbits || (dwVer != 0x00030000 && dwVer != 0x00020000)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const BYTE* p = presbits;
    size_t size = dwResSize;
    auto icon = std::make_shared<Icon>();
    icon->isIcon = fIcon != FALSE;
    // Cursor data starts with the hotspot as two 16-bit words, and the image follows. The two
    // reads prove that 4 bytes exist, so the subtraction can't wrap.
    if (!fIcon) {
        WORD hx, hy;
        if (!Read(p, size, 0, hx) || !Read(p, size, 2, hy)) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        icon->hotspot = POINT{hx, hy};
        p += 4, size -= 4;
    }
    static const BYTE kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= 8 && std::memcmp(p, kPng, 8) == 0) {
        EnsureQt();
        QImage png;
        // The loader takes an int length, hence the first test. The pixel count is computed in 64
        // bits and limited to 16,777,216, so 4096 x 4096 just passes.
        if (size > INT32_MAX || !png.loadFromData(p, static_cast<int>(size), "PNG") || png.isNull() ||
            static_cast<long long>(png.width()) * png.height() > (1LL << 24)) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        // Premultiplied colours are what Scaled and PaintIcon expect; the RGB32 label then keeps
        // later conversions from touching the alpha byte.
        QImage pm = png.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        pm.reinterpretAsFormat(QImage::Format_RGB32);
        icon->color = pm;
        icon->mask = QImage(pm.width(), pm.height(), QImage::Format_RGB32);
        // A PNG brings no AND mask, so one is derived: only fully transparent pixels become white.
        // It is used whenever the icon is drawn without blending, for instance after
        // LR_MONOCHROME.
        for (int y = 0; y < pm.height(); ++y) {
            const auto* c = reinterpret_cast<const uint32_t*>(pm.constScanLine(y));
            auto* m = reinterpret_cast<uint32_t*>(icon->mask.scanLine(y));
            for (int x = 0; x < pm.width(); ++x)
                m[x] = (c[x] >> 24) ? 0 : 0xFFFFFF;
        }
        icon->alpha = true;
    } else {
        // A DIB whose height covers the XOR image and then the AND mask.
        BITMAPINFOHEADER h{};
        DWORD hs = 0;
        // The height counts both images, so it must be even; it must also be positive, which
        // leaves only bottom-up data.
        if (!Read(p, size, 0, hs) || hs < sizeof(BITMAPINFOHEADER) || !Read(p, size, 0, h) ||
            h.biHeight <= 0 || (h.biHeight & 1) || hs > size) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        // A private copy, since the height is changed below and the caller's resource must stay as
        // it is. It has room for the header, 12 bytes of colour masks and 256 palette entries, cut
        // to what the resource holds.
        std::vector<BYTE> info(p, p + std::min<size_t>(size, hs + 12 + 256 * 4));
        auto* ih = reinterpret_cast<BITMAPINFOHEADER*>(info.data());
        // With the height halved, the decoder sees the colour image alone: a 32 x 32 icon is
        // stored with height 64. The stored image size may cover both parts, so it is cleared.
        ih->biHeight = h.biHeight / 2;
        ih->biSizeImage = 0;
        size_t bitsOff = DibBitsOffset(info.data(), info.size());
        if (!bitsOff || bitsOff > size) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        int w = h.biWidth, hh = h.biHeight / 2;
        size_t xorSize = DibStride(w, h.biBitCount) * hh, andSize = DibStride(w, 1) * hh;
        QImage color;
        int bpp = 0;
        // The offset was checked against size above, so this subtraction can't wrap; passing this
        // test in turn keeps size - andOff below from wrapping.
        if (xorSize > size - bitsOff ||
            !DecodeDib(reinterpret_cast<const BITMAPINFO*>(info.data()), info.size(), DIB_RGB_COLORS,
                       p + bitsOff, xorSize, color, &bpp)) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        QImage mask(w, hh, QImage::Format_RGB32);
        // Black means opaque, so an icon without a stored mask covers its whole rectangle.
        mask.fill(0u);
        size_t andOff = bitsOff + xorSize;
        bool haveMask = andSize <= size - andOff;
        // Only 32-bit images may omit the mask, as they can carry alpha; at lower depths it is
        // required.
        if (!haveMask && bpp != 32) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        if (haveMask) {
            size_t stride = DibStride(w, 1);
            // Rows are stored bottom first, so stored row 0 lands on the last image row. Within a
            // byte the leftmost pixel is the high bit: x = 10 is byte 1, shifted right by 5.
            for (int m = 0; m < hh; ++m) {
                const BYTE* row = p + andOff + stride * m;
                auto* d = reinterpret_cast<uint32_t*>(mask.scanLine(hh - 1 - m));
                for (int x = 0; x < w; ++x)
                    d[x] = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 0xFFFFFF : 0;
            }
        }
        icon->alpha = bpp == 32 && HasAlpha(color);
        // Lower depths have no alpha, so the top byte is cleared to leave plain colours.
        if (bpp != 32)
            for (int y = 0; y < color.height(); ++y) {
                auto* r = reinterpret_cast<uint32_t*>(color.scanLine(y));
                for (int x = 0; x < w; ++x)
                    r[x] &= 0xFFFFFF;
            }
        icon->color = color;
        icon->mask = mask;
    }
    // An explicit size wins; a zero means the system size with LR_DEFAULTSIZE, otherwise the
    // image's own size. Width and height are settled separately.
    int cx =
        cxDesired ? cxDesired : ((Flags & LR_DEFAULTSIZE) ? DefaultSize(fIcon, true) : icon->color.width());
    int cy =
        cyDesired ? cyDesired : ((Flags & LR_DEFAULTSIZE) ? DefaultSize(fIcon, false) : icon->color.height());
    if (cx <= 0 || cy <= 0 || cx > 1024 || cy > 1024) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (cx != icon->color.width() || cy != icon->color.height()) {
        // Must run before the images are replaced, because it divides by the old size. A hotspot
        // at 10 in a 32-pixel cursor moves to 15 at 48 pixels.
        if (!fIcon && icon->color.width() > 0) {
            icon->hotspot.x = icon->hotspot.x * cx / icon->color.width();
            icon->hotspot.y = icon->hotspot.y * cy / icon->color.height();
        }
        icon->color = Scaled(icon->color, cx, cy, icon->alpha);
        icon->mask = Scaled(icon->mask, cx, cy, false);
    }
    // Thresholding also clears the alpha bytes, so the flag has to go too, or PaintIcon would
    // treat the whole icon as transparent and add its colours to the background.
    if (Flags & LR_MONOCHROME) {
        for (int y = 0; y < cy; ++y) {
            auto* r = reinterpret_cast<uint32_t*>(icon->color.scanLine(y));
            for (int x = 0; x < cx; ++x)
                r[x] = MonoOf(ToColor(r[x]));
        }
        icon->alpha = false;
    }
    return NewIcon(icon);
}

HICON WINAPI CreateIconFromResource(PBYTE presbits, DWORD dwResSize, BOOL fIcon, DWORD dwVer) {
    return CreateIconFromResourceEx(presbits, dwResSize, fIcon, dwVer, 0, 0, LR_DEFAULTSIZE);
}

int WINAPI LookupIconIdFromDirectory(PBYTE presbits, BOOL fIcon) {
    return LookupIconIdFromDirectoryEx(presbits, fIcon, 0, 0, LR_DEFAULTSIZE);
}

HICON WINAPI CreateIconIndirect(PICONINFO ii) {
    if (!ii || !ii->hbmMask)
        return nullptr;
    auto mask = GetBitmap(ii->hbmMask);
    if (!mask)
        return nullptr;
    auto icon = std::make_shared<Icon>();
    icon->isIcon = ii->fIcon != FALSE;
    icon->hotspot = POINT{static_cast<LONG>(ii->xHotspot), static_cast<LONG>(ii->yHotspot)};
    // The icon gets its own pixels; the caller still owns both bitmaps and may change or delete
    // them afterwards.
    QImage m = Pixels(*mask).copy();
    if (ii->hbmColor) {
        auto color = GetBitmap(ii->hbmColor);
        if (!color)
            return nullptr;
        icon->color = Pixels(*color).copy();
        icon->alpha = color->bitsPixel == 32 && HasAlpha(icon->color);
        // The mask is cut to the colour image's size. Where it is smaller, QImage::copy fills with
        // 0, which counts as opaque.
        icon->mask = m.copy(0, 0, icon->color.width(), icon->color.height());
    } else {
        // A monochrome icon: the mask's top half is AND, its bottom half XOR.
        int h = m.height() / 2;
        // A 32 x 64 mask yields a 32 x 32 icon. White in both halves inverts the screen when
        // drawn.
        icon->mask = m.copy(0, 0, m.width(), h);
        icon->color = m.copy(0, h, m.width(), h);
    }
    // The mask bitmap may have any depth, but painting ANDs it bitwise, so intermediate colours
    // are forced to black or white.
    for (int y = 0; y < icon->mask.height(); ++y) {
        auto* r = reinterpret_cast<uint32_t*>(icon->mask.scanLine(y));
        for (int x = 0; x < icon->mask.width(); ++x)
            r[x] = MonoOf(ToColor(r[x]));
    }
    return NewIcon(icon);
}

BOOL WINAPI GetIconInfo(HICON hIcon, PICONINFO ii) {
    auto icon = GetIcon(hIcon);
    if (!icon || !ii)
        return FALSE;
    ii->fIcon = icon->isIcon;
    // An icon reports its centre whatever hotspot it was created with; a cursor reports the stored
    // one.
    ii->xHotspot =
        icon->isIcon ? static_cast<DWORD>(icon->color.width() / 2) : static_cast<DWORD>(icon->hotspot.x);
    ii->yHotspot =
        icon->isIcon ? static_cast<DWORD>(icon->color.height() / 2) : static_cast<DWORD>(icon->hotspot.y);
    // Each call registers two new bitmaps holding copies, which the caller must delete. A colour
    // bitmap is returned even for an icon made from a mask alone.
    auto color = NewBitmap(icon->color.width(), icon->color.height(), 32);
    auto mask = NewBitmap(icon->mask.width(), icon->mask.height(), 1);
    color->image = icon->color.copy();
    mask->image = icon->mask.copy();
    ii->hbmColor = static_cast<HBITMAP>(Register(color));
    ii->hbmMask = static_cast<HBITMAP>(Register(mask));
    return TRUE;
}

HICON WINAPI CopyIcon(HICON hIcon) {
    auto icon = GetIcon(hIcon);
    if (!icon)
        return nullptr;
    // The QImages share their pixels until one side writes, so the copy is cheap, yet it has its
    // own handle and is destroyed separately.
    auto copy = std::make_shared<Icon>(*icon);
    return NewIcon(copy);
}

BOOL WINAPI DestroyIcon(HICON hIcon) {
    // The kind check keeps handles of bitmaps, pens and other objects from being released here.
    if (!GetIcon(hIcon))
        return FALSE;
    Unregister(hIcon);
    return TRUE;
}

BOOL WINAPI DestroyCursor(HCURSOR hCursor) {
    return DestroyIcon(hCursor);
}

BOOL WINAPI DrawIconEx(HDC hdc, int x, int y, HICON hIcon, int cx, int cy, UINT, HBRUSH hbrFlickerFreeDraw,
                       UINT flags) {
    auto dc = GetDc(hdc);
    auto icon = GetIcon(hIcon);
    if (!dc || !icon)
        return FALSE;
    // DI_NORMAL combines DI_IMAGE and DI_MASK, so this fails only when neither is asked for. The
    // unnamed argument, the animation step, has no effect.
    if (!(flags & DI_NORMAL))
        return FALSE;
    if (!cx)
        cx = (flags & DI_DEFAULTSIZE) ? DefaultSize(icon->isIcon, true) : icon->color.width();
    if (!cy)
        cy = (flags & DI_DEFAULTSIZE) ? DefaultSize(icon->isIcon, false) : icon->color.height();
    int dx = dc->Dx(x), dy = dc->Dy(y);
    // The background goes straight onto the target before the icon, which then blends with the
    // brush instead of the old pixels. An unknown brush is skipped and the icon is still drawn.
    if (hbrFlickerFreeDraw) {
        auto brush = BrushFromHandle(hbrFlickerFreeDraw);
        if (brush)
            PatternFill(*dc, *brush, QRegion(dx, dy, cx, cy), PATCOPY);
    }
    PaintIcon(*dc, *icon, dx, dy, cx, cy, flags);
    return TRUE;
}

BOOL WINAPI DrawIcon(HDC hDC, int X, int Y, HICON hIcon) {
    return DrawIconEx(hDC, X, Y, hIcon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

HANDLE WINAPI CopyImage(HANDLE h, UINT type, int cx, int cy, UINT flags) {
    HANDLE result = nullptr;
    if (type == IMAGE_BITMAP) {
        auto bm = GetBitmap(static_cast<HBITMAP>(h));
        if (!bm)
            return nullptr;
        QImage& src = Pixels(*bm);
        int w = cx ? cx : src.width(), hh = cy ? cy : src.height();
        // The copy is 1-bit on request or if the source is; any other depth becomes 32-bit.
        auto copy = NewBitmap(w, hh, (flags & LR_MONOCHROME) ? 1 : (bm->bitsPixel == 1 ? 1 : 32));
        if (!copy)
            return nullptr;
        copy->image = (w == src.width() && hh == src.height()) ? src.copy() : Scaled(src, w, hh, false);
        // Source colours may be anything, so they are brought to black and white for the 1-bit
        // format.
        if (copy->bitsPixel == 1)
            NormalizeMono(copy->image);
        result = Register(copy);
    } else if (type == IMAGE_ICON || type == IMAGE_CURSOR) {
        auto icon = GetIcon(static_cast<HICON>(h));
        if (!icon)
            return nullptr;
        auto copy = std::make_shared<Icon>(*icon);
        int w = cx ? cx : ((flags & LR_DEFAULTSIZE) ? DefaultSize(icon->isIcon, true) : icon->color.width());
        int hh =
            cy ? cy : ((flags & LR_DEFAULTSIZE) ? DefaultSize(icon->isIcon, false) : icon->color.height());
        copy->color = Scaled(icon->color, w, hh, icon->alpha);
        copy->mask = Scaled(icon->mask, w, hh, false);
        result = NewIcon(copy);
    } else {
        return nullptr;
    }
    // The original is deleted only once the copy exists; the early returns above leave it alive.
    if (flags & LR_COPYDELETEORG) {
        if (type == IMAGE_BITMAP)
            DeleteObject(h);
        else
            DestroyIcon(static_cast<HICON>(h));
    }
    return result;
}

// ---- DrawState
namespace {

// Draws the picture into a white 32-bit surface and returns which pixels are ink.
QRegion Silhouette(HDC target, UINT kind, LPARAM lData, WPARAM wData, DRAWSTATEPROC proc, int cx, int cy,
                   bool& ok) {
    // Black text on a white, transparent-mode surface makes dark pixels stand for the picture. The
    // flag stays false until the drawing itself reports success, and callers should ignore the
    // region otherwise.
    ok = false;
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bm = CreateCompatibleBitmap(nullptr, cx, cy);
    HGDIOBJ old = SelectObject(mem, bm);
    RECT r{0, 0, cx, cy};
    FillRect(mem, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(mem, RGB(0, 0, 0));
    SetBkMode(mem, TRANSPARENT);
    // The target's current font is borrowed so that the text has the same shape as when drawn
    // directly.
    HGDIOBJ oldFont = SelectObject(mem, GetCurrentObject(target, OBJ_FONT));
    switch (kind) {
        case DST_TEXT:
        case DST_PREFIXTEXT: {
            auto* text = reinterpret_cast<LPCWSTR>(lData);
            // A zero length means a null-terminated string, which DrawTextW expects as -1.
            int n = wData ? static_cast<int>(wData) : -1;
            ok = DrawTextW(mem, text, n, &r, DT_SINGLELINE | (kind == DST_TEXT ? DT_NOPREFIX : 0)) != 0 || !n;
            break;
        }
        case DST_ICON:
            ok = DrawIconEx(mem, 0, 0, reinterpret_cast<HICON>(lData), cx, cy, 0, nullptr, DI_NORMAL);
            break;
        case DST_BITMAP: {
            HDC src = CreateCompatibleDC(nullptr);
            HGDIOBJ o = SelectObject(src, reinterpret_cast<HBITMAP>(lData));
            // A handle that can't be selected gives a null o, and the picture counts as failed.
            ok = o && BitBlt(mem, 0, 0, cx, cy, src, 0, 0, SRCCOPY);
            SelectObject(src, o);
            DeleteDC(src);
            break;
        }
        default:
            ok = proc && proc(mem, lData, wData, cx, cy);
            break;
    }
    QRegion ink;
    auto dc = GetDc(mem);
    if (ok && dc) {
        const QImage& img = dc->s.bitmap->image;
        // A pixel is ink when its channel sum is at most 382: grey 127 (381) counts, grey 128
        // (384) doesn't. Coordinates are relative to the picture, so the caller has to shift the
        // region.
        std::vector<QRect> rects;
        for (int y = 0; y < cy; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
            for (int x = 0; x < cx; ++x)
                if (MonoOf(ToColor(row[x])) == 0)
                    rects.emplace_back(x, y, 1, 1);
        }
        for (const QRect& q : rects)
            ink += q;
    }
    // The bitmap must leave the DC before it is deleted, and the borrowed font has to be released
    // without being destroyed.
    SelectObject(mem, oldFont);
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    return ink;
}

}  // namespace

BOOL WINAPI DrawStateW(HDC hdc, HBRUSH hbrFore, DRAWSTATEPROC proc, LPARAM lData, WPARAM wData, int x, int y,
                       int cx, int cy, UINT uFlags) {
    auto dc = GetDc(hdc);
    if (!dc)
        return FALSE;
    // The low four bits choose the kind of picture, the next eight how it is rendered.
    UINT kind = uFlags & 0x000F, state = uFlags & 0x0FF0;
    // Only a missing dimension is measured; one that was given is kept.
    if (!cx || !cy) {
        SIZE size{0, 0};
        if (kind == DST_TEXT || kind == DST_PREFIXTEXT) {
            auto* text = reinterpret_cast<LPCWSTR>(lData);
            RECT r{0, 0, 0, 0};
            // DT_CALCRECT draws nothing. The rectangle starts at 0,0, so its right and bottom are
            // the text's width and height.
            DrawTextW(hdc, text, wData ? static_cast<int>(wData) : -1, &r,
                      DT_SINGLELINE | DT_CALCRECT | (kind == DST_TEXT ? DT_NOPREFIX : 0));
            size = SIZE{r.right, r.bottom};
        } else if (kind == DST_ICON) {
            auto icon = GetIcon(reinterpret_cast<HICON>(lData));
            if (!icon)
                return FALSE;
            size = SIZE{icon->color.width(), icon->color.height()};
        } else if (kind == DST_BITMAP) {
            BITMAP info{};
            if (!GetObjectW(reinterpret_cast<HBITMAP>(lData), sizeof(info), &info))
                return FALSE;
            size = SIZE{info.bmWidth, info.bmHeight};
        }
        if (!cx)
            cx = size.cx;
        if (!cy)
            cy = size.cy;
    }
    // A callback picture can't be measured, so without a size it ends here; drawing nothing counts
    // as success.
    if (cx <= 0 || cy <= 0)
        return TRUE;
    // The normal state draws directly in the picture's own colours; the effects below need its
    // silhouette first.
    if (state == DSS_NORMAL || state == DSS_RIGHT) {
        switch (kind) {
            case DST_TEXT:
            case DST_PREFIXTEXT: {
                RECT r{x, y, x + cx, y + cy};
                DrawTextW(hdc, reinterpret_cast<LPCWSTR>(lData), wData ? static_cast<int>(wData) : -1, &r,
                          DT_SINGLELINE | (kind == DST_TEXT ? DT_NOPREFIX : 0));
                return TRUE;
            }
            case DST_ICON:
                return DrawIconEx(hdc, x, y, reinterpret_cast<HICON>(lData), cx, cy, 0, nullptr, DI_NORMAL);
            case DST_BITMAP: {
                HDC src = CreateCompatibleDC(nullptr);
                HGDIOBJ o = SelectObject(src, reinterpret_cast<HBITMAP>(lData));
                BOOL ok = o && BitBlt(hdc, x, y, cx, cy, src, 0, 0, SRCCOPY);
                SelectObject(src, o);
                DeleteDC(src);
                return ok;
            }
            default: {
                // The callback draws from 0,0, so the viewport origin is moved to the picture's
                // place and put back even when the callback fails.
                POINT org;
                OffsetViewportOrgEx(hdc, x, y, &org);
                BOOL ok = proc && proc(hdc, lData, wData, cx, cy);
                SetViewportOrgEx(hdc, org.x, org.y, nullptr);
                return ok;
            }
        }
    }
    bool ok = false;
    QRegion ink = Silhouette(hdc, kind, lData, wData, proc, cx, cy, ok);
    if (!ok)
        return FALSE;
    int dx = dc->Dx(x), dy = dc->Dy(y);
    // Uses PATCOPY, so the DC's mix mode has no influence on the effect.
    auto paint = [&](const QRegion& area, COLORREF color) {
        Brush b;
        b.color = color;
        PatternFill(*dc, b, area, PATCOPY);
    };
    if (state & DSS_DISABLED) {
        // The highlight, one pixel right and down, must come first: the shadow covers the overlap
        // and only a light rim remains, which looks engraved.
        paint(ink.translated(dx + 1, dy + 1), SysColor(COLOR_3DHILIGHT));
        paint(ink.translated(dx, dy), SysColor(COLOR_3DSHADOW));
    } else if (state & (DSS_MONO | DSS_UNION)) {
        // Without a brush from the caller, the one selected in the DC is used.
        auto brush = hbrFore ? BrushFromHandle(hbrFore) : dc->s.brush;
        if (!brush)
            return FALSE;
        QRegion area = ink.translated(dx, dy);
        if (state & DSS_UNION) {
            // Every other pixel: the dithered look.
            QRegion dither;
            // Parity is taken from device coordinates, so neighbouring pictures share one
            // checkerboard: (4,6) is kept, (5,6) is dropped.
            for (const QRect& r : area)
                for (int yy = r.top(); yy <= r.bottom(); ++yy)
                    for (int xx = r.left(); xx <= r.right(); ++xx)
                        if (((xx + yy) & 1) == 0)
                            dither += QRect(xx, yy, 1, 1);
            area = dither;
        }
        PatternFill(*dc, *brush, area, PATCOPY);
    }
    return TRUE;
}
