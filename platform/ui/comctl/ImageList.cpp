// Image lists: a strip bitmap and its mask, masked adds, drawing styles and blending.
#include "../gdi/GdiObjects.h"

#include <commctrl.h>

#include <cstring>

namespace {

using namespace Gdi;

// All images lie side by side in one wide bitmap, image i starting at x = i * cx. The mask has the
// same layout, with white for transparent and black for opaque pixels.
struct ImageList : Object {
    ImageList() : Object(Kind::ImageList) {}
    // The two bitmaps have handles of their own, so they must be taken out of the handle table
    // along with the list.
    ~ImageList() override {
        if (image)
            Unregister(HandleOf(image.get()));
        if (mask)
            Unregister(HandleOf(mask.get()));
    }
    // count is the number of images in use. The strip may be wider, since Resize never touches
    // count and callers set it themselves.
    int cx = 0, cy = 0, count = 0;
    UINT flags = 0;
    COLORREF bk = CLR_NONE;
    std::shared_ptr<Bitmap> image, mask;
    bool HasMask() const { return flags & ILC_MASK; }
    // The mask picks the colour-depth bits out of the flags, leaving ILC_MASK aside.
    bool Color32() const { return (flags & 0xFE) == ILC_COLOR32; }
    // Room for n images; the bitmaps keep their handles.
    void Resize(int n) {
        // At least one slot is kept so that the bitmaps are never empty. Three images of width 16
        // give a strip 48 pixels wide.
        int w = std::max(n, 1) * cx;
        auto grow = [&](Bitmap& bm, uint32_t fill) {
            QImage img(w, cy, QImage::Format_RGB32);
            img.fill(fill);
            const QImage& old = bm.image;
            // Keeps the part that fits in both sizes. When growing, new slots stay black and fully
            // transparent in the mask; when shrinking, the images on the right are cut off.
            for (int y = 0; y < std::min(cy, old.height()); ++y)
                std::memcpy(img.scanLine(y), old.constScanLine(y), 4 * std::min(w, old.width()));
            bm.image = img;
        };
        grow(*image, 0);
        if (mask)
            grow(*mask, 0xFFFFFF);
    }
    // The pointer is good until the next Resize, which puts another image in the bitmap's place.
    uint32_t* ImageRow(int i, int y) {
        return reinterpret_cast<uint32_t*>(image->image.scanLine(y)) + i * cx;
    }
    // Must not be called for a list without a mask; callers test HasMask or mask first.
    uint32_t* MaskRow(int i, int y) { return reinterpret_cast<uint32_t*>(mask->image.scanLine(y)) + i * cx; }
};

std::shared_ptr<ImageList> GetList(HIMAGELIST h) {
    return Get<ImageList>(h, Kind::ImageList);
}

// Copies n images from a bitmap (and a mask bitmap, or a mask colour) into slots from `first`.
void Store(ImageList& il, int first, int n, const QImage& src, const QImage* srcMask, const COLORREF* key) {
    // The slots must already exist, as Store neither grows the strip nor changes count. Image k is
    // read from the source at x = k * cx.
    for (int k = 0; k < n; ++k)
        for (int y = 0; y < il.cy; ++y) {
            uint32_t* d = il.ImageRow(first + k, y);
            uint32_t* m = il.HasMask() ? il.MaskRow(first + k, y) : nullptr;
            for (int x = 0; x < il.cx; ++x) {
                int sx = k * il.cx + x;
                // A source smaller than the slot is filled up with black, opaque pixels.
                bool inside = sx < src.width() && y < src.height();
                uint32_t px = inside ? reinterpret_cast<const uint32_t*>(src.constScanLine(y))[sx] : 0;
                // Below 32-bit colour the top byte means nothing, and it is cleared so that it is
                // not taken for alpha later.
                if (!il.Color32())
                    px &= 0xFFFFFF;
                bool transparent = false;
                // A colour key takes precedence over a mask bitmap. The key goes through ToPixel
                // because a COLORREF has red in its low byte, where a pixel has blue.
                if (key)
                    transparent = inside && (px & 0xFFFFFF) == (ToPixel(*key) & 0xFFFFFF);
                else if (srcMask)
                    transparent =
                        sx < srcMask->width() && y < srcMask->height() &&
                        (reinterpret_cast<const uint32_t*>(srcMask->constScanLine(y))[sx] & 0xFFFFFF);
                if (m) {
                    m[x] = transparent ? 0xFFFFFF : 0;
                    // Pixels matched by the key turn black, while those hidden by a mask bitmap
                    // keep their colour.
                    if (transparent && key)
                        px = 0;
                }
                d[x] = px;
            }
        }
}

int AddImages(HIMAGELIST himl, HBITMAP hbm, HBITMAP hbmMask, const COLORREF* key) {
    auto il = GetList(himl);
    auto bm = GetBitmap(hbm);
    if (!il || !bm)
        return -1;
    const QImage& src = Pixels(*bm);
    // The width of the bitmap decides how many images are added. With 16-pixel images a width of
    // 70 gives 4, and the 6 pixels left over are ignored.
    int n = src.width() / il->cx;
    if (n <= 0)
        return -1;
    std::shared_ptr<Bitmap> mbm = hbmMask ? GetBitmap(hbmMask) : nullptr;
    QImage monoMask;
    if (mbm) {
        // Works on a copy so that normalising does not alter the caller's mask bitmap.
        monoMask = Pixels(*mbm).copy();
        NormalizeMono(monoMask);
    }
    // The old count is the index of the first new image and also the result. Resize has to come
    // before Store, which writes into the new slots.
    int first = il->count;
    il->Resize(first + n);
    il->count += n;
    Store(*il, first, n, src, mbm ? &monoMask : nullptr, key);
    return first;
}

// Blends three channels with weight num/den for b, rounding to nearest. Channels 100 and 200 with
// 1/4 give (300 + 200 + 2) / 4 = 125. The top byte of the result is 0.
inline uint32_t Mix(uint32_t a, uint32_t b, int num, int den) {
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        int va = (a >> (8 * c)) & 0xFF, vb = (b >> (8 * c)) & 0xFF;
        out |= static_cast<uint32_t>((va * (den - num) + vb * num + den / 2) / den) << (8 * c);
    }
    return out;
}

}  // namespace

HIMAGELIST WINAPI ImageList_Create(int cx, int cy, UINT flags, int cInitial, int) {
    if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096 || cInitial < 0)
        return nullptr;
    auto il = std::make_shared<ImageList>();
    il->cx = cx, il->cy = cy, il->flags = flags;
    il->image = NewBitmap(cx, cy, 32);
    if (il->HasMask())
        il->mask = NewBitmap(cx, cy, 1);
    // cInitial only reserves room: count stays 0, so the first image added gets index 0. Capping
    // it costs nothing, as adding images grows the strip anyway.
    il->Resize(std::min(cInitial, 1024));
    Register(il->image);
    if (il->mask)
        Register(il->mask);
    return reinterpret_cast<HIMAGELIST>(Register(il));
}

BOOL WINAPI ImageList_Destroy(HIMAGELIST himl) {
    if (!GetList(himl))
        return FALSE;
    Unregister(himl);
    return TRUE;
}

int WINAPI ImageList_Add(HIMAGELIST himl, HBITMAP hbmImage, HBITMAP hbmMask) {
    return AddImages(himl, hbmImage, hbmMask, nullptr);
}

int WINAPI ImageList_AddMasked(HIMAGELIST himl, HBITMAP hbmImage, COLORREF crMask) {
    auto il = GetList(himl);
    // Without a mask there is nowhere to record transparency, so the images are added as they are
    // and the key colour is not used.
    if (il && !il->HasMask())
        return AddImages(himl, hbmImage, nullptr, nullptr);
    return AddImages(himl, hbmImage, nullptr, &crMask);
}

BOOL WINAPI ImageList_Replace(HIMAGELIST himl, int i, HBITMAP hbmImage, HBITMAP hbmMask) {
    auto il = GetList(himl);
    auto bm = GetBitmap(hbmImage);
    // Replaces an image that exists and never appends; an index equal to count is refused.
    if (!il || !bm || i < 0 || i >= il->count)
        return FALSE;
    std::shared_ptr<Bitmap> mbm = hbmMask ? GetBitmap(hbmMask) : nullptr;
    QImage monoMask;
    if (mbm) {
        monoMask = Pixels(*mbm).copy();
        NormalizeMono(monoMask);
    }
    // Takes one image from the left end of the bitmap, however wide it is.
    Store(*il, i, 1, Pixels(*bm), mbm ? &monoMask : nullptr, nullptr);
    return TRUE;
}

int WINAPI ImageList_ReplaceIcon(HIMAGELIST himl, int i, HICON hicon) {
    auto il = GetList(himl);
    auto icon = GetIcon(hicon);
    if (!il || !icon || i < -1 || i >= il->count)
        return -1;
    // An index of -1 appends. The strip is widened first, then i becomes the old count, which is
    // the new image's index.
    if (i == -1) {
        il->Resize(il->count + 1);
        i = il->count++;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP colour = CreateCompatibleBitmap(nullptr, il->cx, il->cy);
    HGDIOBJ old = SelectObject(dc, colour);
    // Only the icon's colour part is painted, scaled to the list's image size. Its transparency is
    // stored separately through the mask below.
    PaintIcon(*GetDc(dc), *icon, 0, 0, il->cx, il->cy, DI_IMAGE);
    SelectObject(dc, old);
    DeleteDC(dc);
    auto cbm = GetBitmap(colour);
    QImage mask = icon->mask.scaled(il->cx, il->cy);
    // For an icon with alpha the painted pixels are replaced by its own scaled colour pixels, so
    // that their alpha bytes reach the list.
    if (icon->alpha && il->Color32())
        cbm->image = icon->color.scaled(il->cx, il->cy, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    Store(*il, i, 1, cbm->image, &mask, nullptr);
    DeleteObject(colour);
    return i;
}

BOOL WINAPI ImageList_Remove(HIMAGELIST himl, int i) {
    auto il = GetList(himl);
    if (!il || i < -1 || i >= il->count)
        return FALSE;
    // An index of -1 removes all images; the bitmaps remain, with the one slot that Resize keeps.
    if (i == -1) {
        il->count = 0;
        il->Resize(0);
        return TRUE;
    }
    auto shift = [&](Bitmap& bm) {
        for (int y = 0; y < il->cy; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(bm.image.scanLine(y));
            // Closes the gap row by row. With 5 images, removing number 1 moves images 2 to 4 into
            // slots 1 to 3. The ranges overlap, which is why this is memmove. Later images change
            // their index.
            std::memmove(row + i * il->cx, row + (i + 1) * il->cx, 4 * size_t(il->count - i - 1) * il->cx);
        }
    };
    shift(*il->image);
    if (il->mask)
        shift(*il->mask);
    --il->count;
    il->Resize(il->count);
    return TRUE;
}

int WINAPI ImageList_GetImageCount(HIMAGELIST himl) {
    auto il = GetList(himl);
    return il ? il->count : 0;
}

BOOL WINAPI ImageList_SetImageCount(HIMAGELIST himl, UINT n) {
    auto il = GetList(himl);
    if (!il || n > 65536)
        return FALSE;
    // Slots gained here are black and masked as transparent until something is stored in them.
    il->Resize(static_cast<int>(n));
    il->count = static_cast<int>(n);
    return TRUE;
}

BOOL WINAPI ImageList_GetIconSize(HIMAGELIST himl, int* cx, int* cy) {
    auto il = GetList(himl);
    if (!il || !cx || !cy)
        return FALSE;
    *cx = il->cx, *cy = il->cy;
    return TRUE;
}

BOOL WINAPI ImageList_SetIconSize(HIMAGELIST himl, int cx, int cy) {
    auto il = GetList(himl);
    if (!il || cx <= 0 || cy <= 0)
        return FALSE;
    // A new size empties the list.
    il->cx = cx, il->cy = cy, il->count = 0;
    // The old pixels are dropped before Resize, which would otherwise copy them into a strip whose
    // slots now have another size.
    il->image->image = QImage();
    if (il->mask)
        il->mask->image = QImage();
    il->Resize(0);
    return TRUE;
}

COLORREF WINAPI ImageList_SetBkColor(HIMAGELIST himl, COLORREF clrBk) {
    auto il = GetList(himl);
    if (!il)
        return CLR_NONE;
    COLORREF prev = il->bk;
    // CLR_NONE as background makes masked drawing transparent even without ILD_TRANSPARENT, when
    // the caller of DrawEx passes CLR_DEFAULT.
    il->bk = clrBk;
    return prev;
}

COLORREF WINAPI ImageList_GetBkColor(HIMAGELIST himl) {
    auto il = GetList(himl);
    return il ? il->bk : CLR_NONE;
}

BOOL WINAPI ImageList_DrawEx(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, int dx, int dy, COLORREF rgbBk,
                             COLORREF rgbFg, UINT fStyle) {
    auto il = GetList(himl);
    auto dc = GetDc(hdcDst);
    if (!il || !dc || !dc->s.bitmap || i < 0 || i >= il->count)
        return FALSE;
    // dx and dy crop the image at its right and bottom and never stretch it; 0 or less means the
    // full size.
    int w = dx > 0 ? std::min(dx, il->cx) : il->cx, h = dy > 0 ? std::min(dy, il->cy) : il->cy;
    COLORREF bk = rgbBk == CLR_DEFAULT ? il->bk : rgbBk;
    bool useMask = il->HasMask() && !(fStyle & ILD_IMAGE);
    bool transparent = useMask && ((fStyle & ILD_TRANSPARENT) || bk == CLR_NONE);
    int blend = (fStyle & ILD_BLEND50) ? 2 : (fStyle & ILD_BLEND25) ? 4 : 0;  // 1/2 or 1/4 of the colour
    COLORREF fg = rgbFg == CLR_DEFAULT || rgbFg == CLR_NONE ? SysColor(COLOR_HIGHLIGHT) : rgbFg;
    bool alpha = il->Color32() && !(fStyle & ILD_MASK);
    // Alpha is used only if some pixel drawn has a nonzero top byte. A 32-bit image whose top
    // bytes are all 0 would vanish otherwise, so it is drawn through its mask instead.
    if (alpha) {
        alpha = false;
        for (int yy = 0; yy < h && !alpha; ++yy)
            for (int xx = 0; xx < w; ++xx)
                if (il->ImageRow(i, yy)[xx] >> 24) {
                    alpha = true;
                    break;
                }
    }
    Prepare(*dc);
    QImage& img = dc->s.bitmap->image;
    bool mono = dc->s.bitmap->bitsPixel == 1;
    int ox = dc->Dx(x), oy = dc->Dy(y);
    // Clipped to the visible region and to the image's own rectangle, so xx - ox and yy - oy below
    // stay inside the slot.
    QRegion area = dc->Visible() & QRegion(ox, oy, w, h);
    for (const QRect& r : area)
        for (int yy = r.top(); yy <= r.bottom(); ++yy) {
            auto* row = reinterpret_cast<uint32_t*>(img.scanLine(yy));
            const uint32_t* src = il->ImageRow(i, yy - oy);
            const uint32_t* msk = il->HasMask() ? il->MaskRow(i, yy - oy) : nullptr;
            for (int xx = r.left(); xx <= r.right(); ++xx) {
                int k = xx - ox;
                bool clear = msk && (msk[k] & 0xFFFFFF);
                uint32_t out;
                // The order of the cases matters: a request for the mask comes first, then alpha,
                // which ignores the mask, then masked pixels, and last plain ones.
                if (fStyle & ILD_MASK) {
                    out = msk ? (msk[k] & 0xFFFFFF) : 0;
                } else if (alpha) {
                    // The colours are taken as already multiplied by alpha. With a = 128, a source
                    // channel of 100 over 200 gives 100 + (200 * 127 + 127) / 255 = 200. The
                    // highlight colour is scaled by the same alpha before it is mixed in, so clear
                    // pixels stay clear.
                    uint32_t s = src[k], a = s >> 24, d = row[xx];
                    if (blend)
                        s = (s & 0xFF000000u) | Mix(s, Mix(0, ToPixel(fg), a, 255), 1, blend);
                    out = 0;
                    for (int c = 0; c < 3; ++c)
                        out |= std::min<uint32_t>(255, ((s >> (8 * c)) & 0xFF) +
                                                           (((d >> (8 * c)) & 0xFF) * (255 - a) + 127) / 255)
                               << (8 * c);
                } else if (clear && useMask) {
                    // Skipping the pixel leaves the destination as it is; otherwise the background
                    // colour is painted there.
                    if (transparent)
                        continue;
                    out = ToPixel(bk);
                } else {
                    out = src[k] & 0xFFFFFF;
                    if (blend)
                        out = Mix(out, ToPixel(fg), 1, blend);
                }
                row[xx] = mono ? MonoOf(ToColor(out)) : out;
            }
        }
    Finish(*dc);
    return TRUE;
}

BOOL WINAPI ImageList_Draw(HIMAGELIST himl, int i, HDC hdcDst, int x, int y, UINT fStyle) {
    return ImageList_DrawEx(himl, i, hdcDst, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, fStyle);
}

HICON WINAPI ImageList_GetIcon(HIMAGELIST himl, int i, UINT) {
    auto il = GetList(himl);
    if (!il || i < 0 || i >= il->count)
        return nullptr;
    auto icon = std::make_shared<Icon>();
    icon->color = il->image->image.copy(i * il->cx, 0, il->cx, il->cy);
    if (il->mask) {
        icon->mask = il->mask->image.copy(i * il->cx, 0, il->cx, il->cy);
    } else {
        // Without a mask in the list the icon gets an all-zero one, which means opaque throughout.
        icon->mask = QImage(il->cx, il->cy, QImage::Format_RGB32);
        icon->mask.fill(0u);
    }
    for (int y = 0; y < il->cy; ++y) {
        auto* c = reinterpret_cast<uint32_t*>(icon->color.scanLine(y));
        const auto* m = reinterpret_cast<const uint32_t*>(icon->mask.constScanLine(y));
        for (int x = 0; x < il->cx; ++x) {
            if (c[x] >> 24)
                icon->alpha = true;
            if (m[x] & 0xFFFFFF)
                c[x] &= icon->alpha ? 0xFFFFFFFFu : 0u;
        }
    }
    // Below 32-bit colour the top byte is not alpha, so the icon must not be treated as having
    // any.
    if (!il->Color32())
        icon->alpha = false;
    return NewIcon(icon);
}

BOOL WINAPI ImageList_GetImageInfo(HIMAGELIST himl, int i, IMAGEINFO* info) {
    auto il = GetList(himl);
    if (!il || !info || i < 0 || i >= il->count)
        return FALSE;
    // These are the list's own bitmaps, not copies, and they go away with the list. The rectangle
    // finds the image in them: number 2 at width 16 spans x from 32 to 48.
    info->hbmImage = static_cast<HBITMAP>(HandleOf(il->image.get()));
    info->hbmMask = il->mask ? static_cast<HBITMAP>(HandleOf(il->mask.get())) : nullptr;
    info->Unused1 = info->Unused2 = 0;
    info->rcImage = RECT{i * il->cx, 0, (i + 1) * il->cx, il->cy};
    return TRUE;
}

HIMAGELIST WINAPI ImageList_Duplicate(HIMAGELIST himl) {
    auto il = GetList(himl);
    if (!il)
        return nullptr;
    HIMAGELIST copy = ImageList_Create(il->cx, il->cy, il->flags, il->count, 0);
    auto c = GetList(copy);
    c->count = il->count;
    c->bk = il->bk;
    // Create made room for at most 1024 images, but the whole strip is replaced here by a deep
    // copy, so longer lists fit too and later changes to one list do not show in the other.
    c->image->image = il->image->image.copy();
    if (il->mask)
        c->mask->image = il->mask->image.copy();
    return copy;
}
