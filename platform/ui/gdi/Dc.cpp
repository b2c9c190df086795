// Device contexts, object selection, brushes, pens and pixels.
#include "GdiObjects.h"

#include <cstring>

namespace Gdi {
// Implements device contexts as state records that hold shared references to the selected bitmap,
// brush, pen and font. Handles are resolved to objects on entry, and most calls then read or
// change the DC's current state. A bitmap also counts how many current or saved states hold it,
// and selection, saving, restoring and deletion must keep that count balanced. Pixel access works
// on the bitmap's image, so when the bitmap has caller-visible DIB bits, these are read in before
// a change and written back after it.
HGDIOBJ StockBitmap();

// Drawable area in device pixels: the bitmap's rectangle cut down by the clip region if one is
// set. Without a bitmap the rectangle is 0 by 0, so the result is empty and contains no point.
QRegion Dc::Visible() const {
    QRegion area(0, 0, s.bitmap ? s.bitmap->Width() : 0, s.bitmap ? s.bitmap->Height() : 0);
    if (s.clip)
        area &= *s.clip;
    return area;
}

// Call before reading or changing the image of the selected bitmap. The caller can write to DIB
// bits directly, and this brings such writes into the image; for other bitmaps it does nothing.
void Prepare(Dc& dc) {
    if (dc.s.bitmap && dc.s.bitmap->dib)
        dc.s.bitmap->SyncFromDib();
}

// Counterpart of Prepare, to be called after the image was changed. Without it the caller's DIB
// bits would keep the old picture.
void Finish(Dc& dc) {
    if (!dc.s.bitmap)
        return;
    // Must come before the sync below, so that the DIB bits receive the normalized monochrome
    // image.
    if (dc.s.bitmap->bitsPixel == 1)
        NormalizeMono(dc.s.bitmap->image);
    if (dc.s.bitmap->dib)
        dc.s.bitmap->SyncToDib();
}

namespace {

// Replaces the bitmap of one state and moves the hold count with it. Passing null just releases
// the hold. Setting the same bitmap again lowers and raises the count, for a net change of zero.
// Assigning s.bitmap directly bypasses the count and is right only where the caller accounts for
// it, as SaveDC and RestoreDC do.
void SetBitmap(DcState& s, std::shared_ptr<Bitmap> bm) {
    if (s.bitmap)
        --s.bitmap->selectedInto;
    s.bitmap = std::move(bm);
    if (s.bitmap)
        ++s.bitmap->selectedInto;
}

// A new DC starts with stock objects selected, so SelectObject has a previous object to hand back
// from the first call on. The stock bitmap gains one hold for each DC created this way.
std::shared_ptr<Dc> NewDc(bool screen) {
    auto dc = std::make_shared<Dc>();
    dc->screen = screen;
    SetBitmap(dc->s, GetBitmap(static_cast<HBITMAP>(StockBitmap())));
    dc->s.brush = GetBrush(static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    dc->s.pen = GetPen(static_cast<HPEN>(GetStockObject(BLACK_PEN)));
    dc->s.font = GetFont(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
    return dc;
}

}  // namespace

}  // namespace Gdi

using namespace Gdi;

HDC WINAPI CreateCompatibleDC(HDC hdc) {
    // A null handle is accepted; any other value must name a DC. The handle is only checked, and
    // no state is copied from that DC.
    if (hdc && !GetDc(hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto dc = NewDc(false);
    return static_cast<HDC>(Register(dc));
}

BOOL WINAPI DeleteDC(HDC hdc) {
    auto dc = GetDc(hdc);
    if (!dc)
        return FALSE;
    // Release the holds of the current state and of each saved one before the DC goes. A hold left
    // behind would keep selectedInto above zero, and the bitmap could then be neither deleted nor
    // selected into another DC.
    SetBitmap(dc->s, nullptr);
    for (auto& st : dc->saved)
        SetBitmap(st, nullptr);
    dc->saved.clear();
    Unregister(hdc);
    return TRUE;
}

int WINAPI SaveDC(HDC hdc) {
    auto dc = GetDc(hdc);
    if (!dc)
        return 0;
    // The copied state shares the bitmap pointer but does not touch its count, so the saved copy's
    // hold is added by hand below. The returned level is the new stack depth, so the first save
    // gives 1.
    dc->saved.push_back(dc->s);
    if (dc->s.bitmap)
        ++dc->s.bitmap->selectedInto;
    return static_cast<int>(dc->saved.size());
}

BOOL WINAPI RestoreDC(HDC hdc, int nSavedDC) {
    auto dc = GetDc(hdc);
    if (!dc)
        return FALSE;
    int count = static_cast<int>(dc->saved.size());
    // Positive values are absolute levels and negative ones count back from the newest. With 3
    // saved states, -1 gives 3 + 1 - 1 = 3, the latest, and -2 gives level 2. Zero and levels
    // outside 1 to count are rejected before anything changes.
    int level = nSavedDC < 0 ? count + 1 + nSavedDC : nSavedDC;
    if (level < 1 || level > count)
        return FALSE;
    // States newer than the wanted one are discarded, each giving up its bitmap hold. Restoring
    // level 2 of 3 drops state 3 here, then uses up state 2, leaving one saved.
    while (static_cast<int>(dc->saved.size()) > level) {
        SetBitmap(dc->saved.back(), nullptr);
        dc->saved.pop_back();
    }
    // Copying and popping leave the count alone, so st now carries the hold that belonged to the
    // stack entry.
    DcState st = dc->saved.back();
    dc->saved.pop_back();
    // Keeps a reference to the bitmap, because the next call clears st.bitmap.
    auto bm = st.bitmap;
    SetBitmap(st, nullptr);  // the saved copy's own hold
    SetBitmap(dc->s, bm);
    // st.bitmap is null by now, so assigning the whole state would lose the bitmap just selected.
    // It is kept aside and put back by plain assignment, as its hold has already been counted.
    auto keepBitmap = dc->s.bitmap;
    dc->s = st;
    dc->s.bitmap = keepBitmap;
    return TRUE;
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    auto dc = GetDc(hdc);
    auto obj = Find(h);
    if (!dc || !obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    switch (obj->kind) {
        case Kind::Bitmap: {
            auto bm = std::static_pointer_cast<Bitmap>(obj);
            // Reselecting the current bitmap succeeds and returns its own handle. This has to
            // precede the hold test, which would otherwise refuse it because this DC already holds
            // it.
            if (bm == dc->s.bitmap)
                return h;
            // A bitmap can be held by one DC at a time, and a hold from a saved state counts too.
            // The stock bitmap is exempt since new DCs all start with it.
            if (bm->selectedInto > 0 && !bm->stock)
                return nullptr;
            HGDIOBJ prev = HandleOf(dc->s.bitmap.get());
            SetBitmap(dc->s, bm);
            return prev;
        }
        case Kind::Brush: {
            // The previous handle is taken before the assignment, which drops the DC's reference
            // to the old object. Brushes, pens and fonts have no hold count, so one object may be
            // selected into several DCs.
            HGDIOBJ prev = HandleOf(dc->s.brush.get());
            dc->s.brush = std::static_pointer_cast<Brush>(obj);
            return prev;
        }
        case Kind::Pen: {
            HGDIOBJ prev = HandleOf(dc->s.pen.get());
            dc->s.pen = std::static_pointer_cast<Pen>(obj);
            return prev;
        }
        case Kind::Font: {
            HGDIOBJ prev = HandleOf(dc->s.font.get());
            dc->s.font = std::static_pointer_cast<Font>(obj);
            return prev;
        }
        case Kind::Region:
            // A region becomes the clip region instead of a selected object. The return value is
            // therefore SelectClipRgn's integer result cast to a handle, and must not be selected
            // back or deleted.
            return reinterpret_cast<HGDIOBJ>(static_cast<INT_PTR>(SelectClipRgn(hdc, static_cast<HRGN>(h))));
        default:
            return nullptr;
    }
}

HGDIOBJ WINAPI GetCurrentObject(HDC hdc, UINT type) {
    auto dc = GetDc(hdc);
    if (!dc)
        return nullptr;
    switch (type) {
        case OBJ_BITMAP:
            return HandleOf(dc->s.bitmap.get());
        case OBJ_BRUSH:
            return HandleOf(dc->s.brush.get());
        case OBJ_PEN:
            return HandleOf(dc->s.pen.get());
        case OBJ_FONT:
            return HandleOf(dc->s.font.get());
        default:
            return nullptr;
    }
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    auto obj = Find(ho);
    if (!obj)
        return FALSE;
    // Stock objects are shared, so deleting one reports success but leaves it registered.
    if (obj->stock)
        return TRUE;
    switch (obj->kind) {
        case Kind::Bitmap:
            // Refused while any current or saved DC state holds the bitmap; the caller must first
            // select another one or delete the DC.
            if (std::static_pointer_cast<Bitmap>(obj)->selectedInto > 0)
                return FALSE;
            break;
        // These may be deleted while selected: only the handle is removed, and the DC's shared
        // pointer keeps the object alive.
        case Kind::Brush:
        case Kind::Pen:
        case Kind::Font:
        case Kind::Region:
            break;
        // DC handles end here. They have to go through DeleteDC, which also releases the bitmap
        // holds.
        default:
            return FALSE;
    }
    Unregister(ho);
    return TRUE;
}

DWORD WINAPI GetObjectType(HGDIOBJ h) {
    auto obj = Find(h);
    if (!obj)
        return 0;
    switch (obj->kind) {
        case Kind::Bitmap:
            return OBJ_BITMAP;
        case Kind::Brush:
            return OBJ_BRUSH;
        case Kind::Pen:
            return OBJ_PEN;
        case Kind::Font:
            return OBJ_FONT;
        case Kind::Region:
            return OBJ_REGION;
        case Kind::Dc:
            // DCs are found through the same lookup as other objects; the screen flag decides
            // which of the two types is reported.
            return std::static_pointer_cast<Dc>(obj)->screen ? OBJ_DC : OBJ_MEMDC;
        default:
            return 0;
    }
}

int WINAPI GetObjectW(HGDIOBJ h, int c, LPVOID pv) {
    auto obj = Find(h);
    if (!obj)
        return 0;
    // Shared copy step for each kind of object. A null buffer asks for the size needed; otherwise
    // at most c bytes are copied and their number returned, so a short buffer gets a truncated
    // structure and a zero or negative c gives 0.
    auto put = [&](const void* src, int size) {
        if (!pv)
            return size;
        int n = std::min(c, size);
        if (n <= 0)
            return 0;
        std::memcpy(pv, src, n);
        return n;
    };
    switch (obj->kind) {
        case Kind::Bitmap: {
            auto bm = std::static_pointer_cast<Bitmap>(obj);
            DIBSECTION ds{};
            ds.dsBm.bmWidth = bm->Width();
            ds.dsBm.bmHeight = bm->Height();
            ds.dsBm.bmPlanes = 1;
            ds.dsBm.bmBitsPixel = static_cast<WORD>(bm->bitsPixel);
            if (bm->dib) {
                ds.dsBm.bmWidthBytes = static_cast<LONG>(DibStride(bm->Width(), bm->bitsPixel));
                ds.dsBm.bmBits = bm->dibBits;
                std::memcpy(&ds.dsBmih, bm->dibInfo.data(), sizeof(BITMAPINFOHEADER));
                // Only the basic header was copied, so the size field is set to match it, whatever
                // the stored header says.
                ds.dsBmih.biSize = sizeof(BITMAPINFOHEADER);
                // A zero image size is allowed for uncompressed DIBs, so the real byte count is
                // filled in.
                if (ds.dsBmih.biSizeImage == 0)
                    ds.dsBmih.biSizeImage = static_cast<DWORD>(bm->dibSize);
                if (bm->bitsPixel == 16)
                    ds.dsBitfields[0] = 0x7C00, ds.dsBitfields[1] = 0x03E0, ds.dsBitfields[2] = 0x001F;
                if (bm->bitsPixel == 32)
                    ds.dsBitfields[0] = 0xFF0000, ds.dsBitfields[1] = 0xFF00, ds.dsBitfields[2] = 0xFF;
                // The full structure is returned only if the buffer can hold it. A smaller buffer,
                // or a size query with a null one, falls through to the plain BITMAP part.
                if (pv && c >= static_cast<int>(sizeof(DIBSECTION)))
                    return put(&ds, sizeof(DIBSECTION));
            } else {
                // Rows of a bitmap without DIB bits are rounded up to 16-bit words. At 1 bit per
                // pixel, a width of 17 gives (17 + 15) / 16 = 2 words, or 4 bytes.
                ds.dsBm.bmWidthBytes = ((bm->Width() * bm->bitsPixel + 15) / 16) * 2;
            }
            return put(&ds.dsBm, sizeof(BITMAP));
        }
        case Kind::Brush: {
            auto b = std::static_pointer_cast<Brush>(obj);
            LOGBRUSH lb{b->style, b->color, static_cast<ULONG_PTR>(b->hatch)};
            return put(&lb, sizeof(lb));
        }
        case Kind::Pen: {
            auto p = std::static_pointer_cast<Pen>(obj);
            // A LOGPEN keeps the width in the x member of a point; y is not used.
            LOGPEN lp{p->style, POINT{p->width, 0}, p->color};
            return put(&lp, sizeof(lp));
        }
        case Kind::Font: {
            auto f = std::static_pointer_cast<Font>(obj);
            return put(&f->log, sizeof(LOGFONTW));
        }
        default:
            return 0;
    }
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
    auto dc = GetDc(hdc);
    if (!dc)
        return 0;
    switch (index) {
        case BITSPIXEL:
            // A memory DC reports the depth of its selected bitmap, so the answer changes with
            // SelectObject. A screen DC, or one without a bitmap, reports 32.
            return dc->s.bitmap && !dc->screen ? dc->s.bitmap->bitsPixel : 32;
        case PLANES:
            return 1;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return 96;
        case HORZRES:
            return GetSystemMetrics(SM_CXSCREEN);
        case VERTRES:
            return GetSystemMetrics(SM_CYSCREEN);
        default:
            return 0;
    }
}

BOOL WINAPI GdiFlush() {
    // SetPixel writes through to the bitmap before it returns, so it leaves nothing to flush.
    return TRUE;
}

namespace {

// One state value of a DC: the setter stores an accepted value and answers the previous one, both answer
// `failure` for a handle that is no DC (and the setter for a value it does not accept).
template <class T>
T SetState(HDC hdc, T DcState::*field, T value, T failure, bool accepted = true) {
    // The caller works out `accepted` beforehand, so a rejected value leaves the state as it was.
    auto dc = GetDc(hdc);
    if (!dc || !accepted)
        return failure;
    T prev = dc->s.*field;
    dc->s.*field = value;
    return prev;
}
template <class T>
T GetState(HDC hdc, T DcState::*field, T failure) {
    auto dc = GetDc(hdc);
    return dc ? dc->s.*field : failure;
}

}  // namespace

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
    // The mask drops the top byte, so 0x01020304 is stored as 0x020304. A stored colour thus
    // cannot equal CLR_INVALID, and the previous colour returned later cannot be mistaken for
    // failure. The other colour setters do the same.
    return SetState(hdc, &DcState::textColor, color & 0xFFFFFF, CLR_INVALID);
}
COLORREF WINAPI GetTextColor(HDC hdc) {
    return GetState(hdc, &DcState::textColor, CLR_INVALID);
}
COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) {
    return SetState(hdc, &DcState::bkColor, color & 0xFFFFFF, CLR_INVALID);
}
COLORREF WINAPI GetBkColor(HDC hdc) {
    return GetState(hdc, &DcState::bkColor, CLR_INVALID);
}
COLORREF WINAPI SetDCBrushColor(HDC hdc, COLORREF color) {
    return SetState(hdc, &DcState::dcBrushColor, color & 0xFFFFFF, CLR_INVALID);
}
COLORREF WINAPI SetDCPenColor(HDC hdc, COLORREF color) {
    return SetState(hdc, &DcState::dcPenColor, color & 0xFFFFFF, CLR_INVALID);
}

int WINAPI SetBkMode(HDC hdc, int mode) {
    return SetState(hdc, &DcState::bkMode, mode, 0, mode == OPAQUE || mode == TRANSPARENT);
}
int WINAPI GetBkMode(HDC hdc) {
    return GetState(hdc, &DcState::bkMode, 0);
}
int WINAPI SetROP2(HDC hdc, int rop2) {
    return SetState(hdc, &DcState::rop2, rop2, 0, rop2 >= R2_BLACK && rop2 <= R2_WHITE);
}
int WINAPI GetROP2(HDC hdc) {
    return GetState(hdc, &DcState::rop2, 0);
}
int WINAPI SetStretchBltMode(HDC hdc, int mode) {
    return SetState(hdc, &DcState::stretchMode, mode, 0, mode >= BLACKONWHITE && mode <= HALFTONE);
}
int WINAPI GetStretchBltMode(HDC hdc) {
    return GetState(hdc, &DcState::stretchMode, 0);
}
int WINAPI SetPolyFillMode(HDC hdc, int mode) {
    return SetState(hdc, &DcState::polyFillMode, mode, 0, mode == ALTERNATE || mode == WINDING);
}
UINT WINAPI SetTextAlign(HDC hdc, UINT align) {
    // Zero is a valid alignment, so failure is reported as all bits set instead of 0.
    return SetState(hdc, &DcState::textAlign, align, 0xFFFFFFFFu);
}
UINT WINAPI GetTextAlign(HDC hdc) {
    return GetState(hdc, &DcState::textAlign, 0xFFFFFFFFu);
}
int WINAPI SetMapMode(HDC hdc, int mode) {
    auto dc = GetDc(hdc);
    // MM_TEXT is the one mode supported: one logical unit is one pixel. Nothing needs storing, and
    // coordinate conversion is a pure shift between origins.
    if (!dc || mode != MM_TEXT)
        return 0;
    return MM_TEXT;
}
int WINAPI GetMapMode(HDC hdc) {
    return GetDc(hdc) ? MM_TEXT : 0;
}

namespace {
// Common setter for the brush, viewport and window origins. With `offset` set, x and y are added
// to the current point instead of replacing it. `prev` may be null, and otherwise receives the
// point as it was before the change.
BOOL SetPoint(HDC hdc, POINT DcState::*field, int x, int y, LPPOINT prev, bool offset) {
    auto dc = GetDc(hdc);
    if (!dc)
        return FALSE;
    POINT& p = dc->s.*field;
    if (prev)
        *prev = p;
    if (offset)
        p.x += x, p.y += y;
    else
        p = POINT{x, y};
    return TRUE;
}
BOOL GetPoint(HDC hdc, POINT DcState::*field, LPPOINT out) {
    auto dc = GetDc(hdc);
    if (!dc || !out)
        return FALSE;
    *out = dc->s.*field;
    return TRUE;
}
}  // namespace

BOOL WINAPI SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT p) {
    return SetPoint(hdc, &DcState::brushOrg, x, y, p, false);
}
BOOL WINAPI GetBrushOrgEx(HDC hdc, LPPOINT p) {
    return GetPoint(hdc, &DcState::brushOrg, p);
}
BOOL WINAPI SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT p) {
    return SetPoint(hdc, &DcState::viewportOrg, x, y, p, false);
}
BOOL WINAPI GetViewportOrgEx(HDC hdc, LPPOINT p) {
    return GetPoint(hdc, &DcState::viewportOrg, p);
}
BOOL WINAPI OffsetViewportOrgEx(HDC hdc, int x, int y, LPPOINT p) {
    return SetPoint(hdc, &DcState::viewportOrg, x, y, p, true);
}
BOOL WINAPI SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT p) {
    return SetPoint(hdc, &DcState::windowOrg, x, y, p, false);
}
BOOL WINAPI GetWindowOrgEx(HDC hdc, LPPOINT p) {
    return GetPoint(hdc, &DcState::windowOrg, p);
}
BOOL WINAPI OffsetWindowOrgEx(HDC hdc, int x, int y, LPPOINT p) {
    return SetPoint(hdc, &DcState::windowOrg, x, y, p, true);
}
BOOL WINAPI DPtoLP(HDC hdc, LPPOINT pts, int c) {
    auto dc = GetDc(hdc);
    // A null array is an error only if there are points to convert; a count of zero or less
    // succeeds and does nothing.
    if (!dc || (c > 0 && !pts))
        return FALSE;
    for (int i = 0; i < c; ++i) {
        // With the viewport origin at 10 and the window origin at 3, device x 15 becomes 15 - 10 +
        // 3 = 8.
        pts[i].x = pts[i].x - dc->s.viewportOrg.x + dc->s.windowOrg.x;
        pts[i].y = pts[i].y - dc->s.viewportOrg.y + dc->s.windowOrg.y;
    }
    return TRUE;
}
BOOL WINAPI LPtoDP(HDC hdc, LPPOINT pts, int c) {
    auto dc = GetDc(hdc);
    if (!dc || (c > 0 && !pts))
        return FALSE;
    // Uses the same Dx and Dy as GetPixel and SetPixel, so converted points match the pixels those
    // calls address.
    for (int i = 0; i < c; ++i)
        pts[i] = POINT{dc->Dx(pts[i].x), dc->Dy(pts[i].y)};
    return TRUE;
}

// ---- brushes and pens
HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    auto b = std::make_shared<Brush>();
    b->color = color & 0xFFFFFF;
    return static_cast<HBRUSH>(Register(b));
}

HBRUSH WINAPI CreatePatternBrush(HBITMAP hbm) {
    auto bm = GetBitmap(hbm);
    if (!bm)
        return nullptr;
    // Picks up what the caller wrote directly into the DIB bits before the image is copied.
    if (bm->dib)
        bm->SyncFromDib();
    auto b = std::make_shared<Brush>();
    b->style = BS_PATTERN;
    // The brush owns a deep copy, so the bitmap may be drawn on or deleted afterwards without
    // changing the pattern.
    b->pattern = bm->image.copy();
    b->patternMono = bm->bitsPixel == 1;
    return static_cast<HBRUSH>(Register(b));
}

HBRUSH WINAPI CreateHatchBrush(int iHatch, COLORREF color) {
    if (iHatch < HS_HORIZONTAL || iHatch > HS_DIAGCROSS)
        return nullptr;
    auto b = std::make_shared<Brush>();
    b->style = BS_HATCHED;
    b->hatch = iHatch;
    b->color = color & 0xFFFFFF;
    return static_cast<HBRUSH>(Register(b));
}

HBRUSH WINAPI CreateBrushIndirect(const LOGBRUSH* lb) {
    if (!lb)
        return nullptr;
    switch (lb->lbStyle) {
        case BS_SOLID:
            return CreateSolidBrush(lb->lbColor);
        case BS_NULL:
            // Gives out the shared stock brush instead of a new one. Callers may still pass it to
            // DeleteObject, which leaves stock objects in place.
            return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
        case BS_HATCHED:
            return CreateHatchBrush(static_cast<int>(lb->lbHatch), lb->lbColor);
        case BS_PATTERN:
            // The meaning of lbHatch depends on the style: a bitmap handle here, a hatch index for
            // BS_HATCHED.
            return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
        default:
            return nullptr;
    }
}

HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color) {
    if (iStyle < PS_SOLID || iStyle > PS_INSIDEFRAME)
        return nullptr;
    auto p = std::make_shared<Pen>();
    p->style = static_cast<UINT>(iStyle);
    // Zero and negative widths become one pixel.
    p->width = cWidth < 1 ? 1 : cWidth;
    // Styled lines are cosmetic: wider pens draw solid.
    if (p->width > 1 && iStyle >= PS_DASH && iStyle <= PS_DASHDOTDOT)
        p->style = PS_SOLID;
    p->color = color & 0xFFFFFF;
    return static_cast<HPEN>(Register(p));
}

HPEN WINAPI CreatePenIndirect(const LOGPEN* lp) {
    return lp ? CreatePen(static_cast<int>(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor) : nullptr;
}

HPEN WINAPI ExtCreatePen(DWORD iPenStyle, DWORD cWidth, const LOGBRUSH* plbrush, DWORD, const DWORD*) {
    if (!plbrush)
        return nullptr;
    // The style mask strips the type, end cap and join bits; the type is tested separately from
    // the full value.
    UINT style = iPenStyle & PS_STYLE_MASK;
    // Cosmetic pens must be exactly one unit wide, and PS_ALTERNATE is accepted for cosmetic pens
    // alone.
    if ((iPenStyle & PS_TYPE_MASK) == PS_COSMETIC && cWidth != 1)
        return nullptr;
    if (style == PS_ALTERNATE && (iPenStyle & PS_TYPE_MASK) != PS_COSMETIC)
        return nullptr;
    auto p = std::make_shared<Pen>();
    p->style = style;
    p->width = cWidth < 1 ? 1 : static_cast<int>(cWidth);
    p->color = plbrush->lbColor & 0xFFFFFF;
    // A null brush leaves nothing to draw with, so it overrides the requested line style.
    if (plbrush->lbStyle == BS_NULL)
        p->style = PS_NULL;
    return static_cast<HPEN>(Register(p));
}

// ---- pixels
COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
    auto dc = GetDc(hdc);
    if (!dc || !dc->s.bitmap)
        return CLR_INVALID;
    int dx = dc->Dx(x), dy = dc->Dy(y);
    // The bounds test must come before either read below, since both index memory without checks
    // of their own.
    if (!dc->Visible().contains(QPoint(dx, dy)))
        return CLR_INVALID;
    const Bitmap& bm = *dc->s.bitmap;
    if (bm.dib && (bm.bitsPixel == 24 || bm.bitsPixel == 32)) {
        // Read the caller's bits in place: pictures are scanned pixel by pixel.
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(bm.dibInfo.data());
        // Other compression types may arrange the colour bits differently, so they take the slower
        // path through the image.
        if (h->biCompression == BI_RGB) {
            // A negative height means the top row is stored first. Otherwise rows run bottom-up:
            // in a bitmap 10 high, dy 0 is row 9.
            int row = h->biHeight < 0 ? dy : bm.Height() - 1 - dy;
            const BYTE* p = bm.dibBits + DibStride(bm.Width(), bm.bitsPixel) * row + dx * (bm.bitsPixel / 8);
            // DIB pixels are stored as blue, green, red, so the bytes are swapped round for RGB.
            return RGB(p[2], p[1], p[0]);
        }
    }
    Prepare(*dc);
    return ToColor(reinterpret_cast<const uint32_t*>(dc->s.bitmap->image.constScanLine(dy))[dx]);
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color) {
    auto dc = GetDc(hdc);
    if (!dc || !dc->s.bitmap)
        return CLR_INVALID;
    // Finish writes the image back to the DIB, so the caller's own recent writes must be in the
    // image first or they would be overwritten with old pixels.
    Prepare(*dc);
    int dx = dc->Dx(x), dy = dc->Dy(y);
    if (!dc->Visible().contains(QPoint(dx, dy)))
        return CLR_INVALID;
    // Monochrome bitmaps store what MonoOf makes of the colour. The top byte is cleared in both
    // cases.
    uint32_t px = dc->s.bitmap->bitsPixel == 1 ? (MonoOf(color) & 0xFFFFFF) : ToPixel(color) & 0xFFFFFF;
    reinterpret_cast<uint32_t*>(dc->s.bitmap->image.scanLine(dy))[dx] = px;
    Finish(*dc);
    // Returns the colour actually stored, which on a monochrome bitmap can differ from the one
    // asked for.
    return ToColor(px);
}

BOOL WINAPI SetPixelV(HDC hdc, int x, int y, COLORREF color) {
    // Fails when SetPixel does, including for a point outside the bitmap or the clip region.
    return SetPixel(hdc, x, y, color) != CLR_INVALID;
}
