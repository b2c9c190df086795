/*
 * Draws skin bitmaps, image-list images, outlined text and solid fills through GDI, chiefly by
 * blitting from a memory DC into a destination rectangle. The bitmap helpers work out a source
 * part and end in DrawBitmap for MFC objects or in DrawBitmapHdc for raw handles. A transparent
 * draw goes on to SkinTransparentBlt, which calls the system function if it was found and
 * otherwise builds the result from masks. Image-list helpers that stretch or slice first render
 * one image into a scratch DC, since a blit needs a DC as its source.
 */
#include "DrawHelpers.h"

#include <cstring>

#include "../engine/VSVersion.h"

namespace {

// A memory DC compatible with another, with a bitmap selected; both go when it does.
class CScratchDC {
public:
    CScratchDC(HDC like, int width, int height, bool monochrome = false) {
        m_dc = CreateCompatibleDC(like);
        // The colour bitmap is made from the given DC, not from m_dc: a new memory DC holds a 1x1
        // monochrome bitmap, so a bitmap compatible with it would be monochrome too.
        m_bitmap = monochrome ? CreateBitmap(width, height, 1, 1, nullptr)
                              : CreateCompatibleBitmap(like, width, height);
        m_old = SelectObject(m_dc, m_bitmap);
    }
    ~CScratchDC() {
        // The bitmap has to be deselected before it is deleted, since GDI does not free an object
        // that is still selected into a DC.
        SelectObject(m_dc, m_old);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    // A copy would delete the same DC and bitmap a second time.
    CScratchDC(const CScratchDC&) = delete;
    CScratchDC& operator=(const CScratchDC&) = delete;
    operator HDC() const { return m_dc; }

private:
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
};

// HALFTONE on NT 5, else COLORONCOLOR; COLORONCOLOR when the DC refuses the first.
void SetSkinStretchMode(HDC dc) {
    if (!SetStretchBltMode(dc, GetSkinTransparentBlt().IsNT5 ? HALFTONE : COLORONCOLOR))
        SetStretchBltMode(dc, COLORONCOLOR);
}

// Renders one image of the list on a magenta memory bitmap of its own size.
class CMagentaImage {
public:
    // m_size is declared before m_dc and so is ready when the DC is sized from it. The key colour
    // goes down first, so whatever the image's mask leaves undrawn stays magenta for a later keyed
    // blit.
    CMagentaImage(CImageList* images, int index, HDC like)
        : m_size(GetImageListIconSize(images)), m_dc(like, m_size.first, m_size.second) {
        RECT all = {0, 0, m_size.first, m_size.second};
        FillRectSolid(m_dc, all, SKIN_KEY_COLOR);
        m_drawn = ImageList_Draw(images->GetSafeHandle(), index, m_dc, 0, 0, ILD_NORMAL);
    }
    SkinSize m_size;
    CScratchDC m_dc;
    BOOL m_drawn = FALSE;
};

}  // namespace

const SkinTransparentBltEntry& GetSkinTransparentBlt() {
    // Made on first use, not at static initialisation: the module table must exist before it is asked.
    static const SkinTransparentBltEntry entry = [] {
        SkinTransparentBltEntry made;
        OSVERSIONINFOA version = {sizeof(version)};
        made.IsNT5 = GetVersionExA(&version) && CVSVersion::IsWin2000OrLater(version);
        // Function stays null when the system is older, or the library or its export is missing;
        // SkinTransparentBlt tests just that pointer.
        if (made.IsNT5) {
            if (HMODULE library = LoadLibraryA("msimg32.dll"))
                made.Function =
                    reinterpret_cast<decltype(&::TransparentBlt)>(GetProcAddress(library, "TransparentBlt"));
        }
        return made;
    }();
    return entry;
}

// Combines source and destination through two monochrome masks. For a key pixel, inverse is white
// and mask black, so the AND steps keep the destination pixel and blacken the source one, and the
// OR gives the destination. For another pixel the roles swap and the OR gives the source colour.
BOOL SkinMaskBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                 int sourceWidth, int sourceHeight, COLORREF key) {
    POINT extent = {width, height};
    DPtoLP(source, &extent, 1);
    int w = extent.x;
    int h = extent.y;
    CScratchDC mask(dest, w, h, true);
    CScratchDC inverse(dest, w, h, true);
    CScratchDC background(dest, w, h);
    CScratchDC copy(dest, w, h);
    int oldMode = SetMapMode(source, GetMapMode(dest));
    // Scaling happens once, here; the later steps copy one to one, so both masks line up with the
    // scaled pixels.
    StretchBlt(copy, 0, 0, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight, SRCCOPY);
    // Key pixels white, the rest black.
    COLORREF oldBack = SetBkColor(copy, key);
    // A blit from colour to monochrome turns pixels equal to the source DC's background colour
    // white and the rest black, which is why the key was made the background colour.
    BitBlt(inverse, 0, 0, w, h, copy, 0, 0, SRCCOPY);
    SetBkColor(copy, oldBack);
    BitBlt(mask, 0, 0, w, h, inverse, 0, 0, NOTSRCCOPY);
    BitBlt(background, 0, 0, w, h, dest, x, y, SRCCOPY);
    // Blackens the places where the source will show.
    BitBlt(background, 0, 0, w, h, inverse, 0, 0, SRCAND);
    // Blackens the key pixels of the source, so that the OR below adds nothing to the destination
    // there.
    BitBlt(copy, 0, 0, w, h, mask, 0, 0, SRCAND);
    BitBlt(background, 0, 0, w, h, copy, 0, 0, SRCPAINT);
    // The result is put together off screen and reaches the destination in one blit, so no
    // half-masked stage shows.
    BitBlt(dest, x, y, w, h, background, 0, 0, SRCCOPY);
    SetMapMode(source, oldMode);
    return TRUE;
}

BOOL SkinTransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                        int sourceWidth, int sourceHeight, COLORREF key) {
    // The fallback depends on the function being absent, not on its result: a failing system call
    // is returned as it is.
    if (auto function = GetSkinTransparentBlt().Function)
        return function(dest, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight, key);
    return SkinMaskBlt(dest, x, y, width, height, source, sourceX, sourceY, sourceWidth, sourceHeight, key);
}

// Stretches the source part into the destination rectangle, keyed on magenta if transparent. The
// bitmap stays the caller's, and must not be selected into another DC, as GDI allows one at a
// time.
BOOL DrawBitmap(CDC* dc, const RECT& dest, CBitmap* bitmap, const RECT& source, BOOL transparent) {
    CDC memory;
    if (!memory.CreateCompatibleDC(dc))
        return FALSE;
    CBitmap* old = memory.SelectObject(bitmap);
    int oldMode = dc->SetStretchBltMode(GetSkinTransparentBlt().IsNT5 ? COLORONCOLOR : BLACKONWHITE);
    int width = dest.right - dest.left;
    int height = dest.bottom - dest.top;
    int sourceWidth = source.right - source.left;
    int sourceHeight = source.bottom - source.top;
    BOOL done = transparent
                    ? SkinTransparentBlt(dc->m_hDC, dest.left, dest.top, width, height, memory.m_hDC,
                                         source.left, source.top, sourceWidth, sourceHeight, SKIN_KEY_COLOR)
                    : dc->StretchBlt(dest.left, dest.top, width, height, &memory, source.left, source.top,
                                     sourceWidth, sourceHeight, SRCCOPY);
    if (done)
        dc->SetStretchBltMode(oldMode);
    // Deselects the caller's bitmap before the memory DC goes, leaving it free for use in another
    // DC.
    memory.SelectObject(old);
    return done;
}

BOOL DrawBitmapInRect(CDC* dc, const RECT& dest, CBitmap* bitmap, const RECT* source) {
    SkinSize size = GetBitmapSize(bitmap);
    RECT whole = {0, 0, size.first, size.second};
    return DrawBitmap(dc, dest, bitmap, source ? *source : whole, FALSE);
}

// The destination takes the size of the source part, so nothing is scaled: the part {16, 0, 32,
// 16} drawn at (5, 5) fills {5, 5, 21, 21}.
BOOL DrawBitmapAtPoint(CDC* dc, int x, int y, CBitmap* bitmap, const RECT* source, BOOL transparent) {
    SkinSize size = GetBitmapSize(bitmap);
    RECT part = source ? *source : RECT{0, 0, size.first, size.second};
    RECT dest = {x, y, x + part.right - part.left, y + part.bottom - part.top};
    return DrawBitmap(dc, dest, bitmap, part, transparent);
}

// The raw-handle counterpart of DrawBitmap. It stretches in the mode chosen by SetSkinStretchMode,
// and the bitmap remains the caller's.
BOOL DrawBitmapHdc(HDC dc, const RECT& dest, HBITMAP bitmap, const RECT& source, BOOL transparent) {
    HDC memory = CreateCompatibleDC(dc);
    if (!memory)
        return FALSE;
    HGDIOBJ old = SelectObject(memory, bitmap);
    int oldMode = GetStretchBltMode(dc);
    SetSkinStretchMode(dc);
    int width = dest.right - dest.left;
    int height = dest.bottom - dest.top;
    int sourceWidth = source.right - source.left;
    int sourceHeight = source.bottom - source.top;
    BOOL done = transparent ? SkinTransparentBlt(dc, dest.left, dest.top, width, height, memory, source.left,
                                                 source.top, sourceWidth, sourceHeight, SKIN_KEY_COLOR)
                            : StretchBlt(dc, dest.left, dest.top, width, height, memory, source.left,
                                         source.top, sourceWidth, sourceHeight, SRCCOPY);
    if (done)
        SetStretchBltMode(dc, oldMode);
    SelectObject(memory, old);
    DeleteDC(memory);
    return done;
}

BOOL DrawBitmapRectAtPoint(HDC dc, int x, int y, HBITMAP bitmap, const RECT* source, BOOL transparent) {
    SkinSize size = GetDIBitmapSize(bitmap);
    RECT part = source ? *source : RECT{0, 0, size.first, size.second};
    RECT dest = {x, y, x + part.right - part.left, y + part.bottom - part.top};
    return DrawBitmapHdc(dc, dest, bitmap, part, transparent);
}

// A null or unreadable bitmap gives (0, 0), which makes the default source rectangle of the
// drawing helpers empty.
SkinSize GetBitmapSize(CBitmap* bitmap) {
    BITMAP info = {};
    if (!bitmap || !bitmap->GetBitmap(&info))
        return {0, 0};
    return {info.bmWidth, info.bmHeight};
}

SkinSize GetDIBitmapSize(HBITMAP bitmap) {
    HDC screen = GetDC(nullptr);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // With no buffer and a zero bit count, GetDIBits only fills in the header, so no pixels are
    // copied.
    int rows = GetDIBits(screen, bitmap, 0, 0, nullptr, &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (!rows)
        return {0, 0};
    // A top-down bitmap has a negative height in its header: -32 is returned as 32.
    return {info.bmiHeader.biWidth,
            info.bmiHeader.biHeight < 0 ? -info.bmiHeader.biHeight : info.bmiHeader.biHeight};
}

SkinSize GetImageListIconSize(CImageList* images) {
    int cx = 0;
    int cy = 0;
    if (images)
        ImageList_GetIconSize(images->GetSafeHandle(), &cx, &cy);
    return {cx, cy};
}

BOOL DrawImageListIcon(CImageList* images, int index, CDC* dc, POINT at) {
    return ImageList_Draw(images->GetSafeHandle(), index, dc->m_hDC, at.x, at.y, ILD_NORMAL);
}

BOOL DrawImageListImage(CImageList* images, int index, HDC dc, POINT at, UINT style) {
    return ImageList_Draw(images->GetSafeHandle(), index, dc, at.x, at.y, style);
}

// No check of m_drawn is needed: an image that failed to draw leaves the scratch bitmap all
// magenta, and the keyed blit then changes nothing.
BOOL DrawImageListIconStretched(CImageList* images, int index, CDC* dc, const RECT& dest) {
    CMagentaImage image(images, index, dc->m_hDC);
    SetSkinStretchMode(dc->m_hDC);
    return SkinTransparentBlt(dc->m_hDC, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top,
                              image.m_dc, 0, 0, image.m_size.first, image.m_size.second, SKIN_KEY_COLOR);
}

BOOL DrawImageListIconOpaque(CImageList* images, int index, HDC dc, const RECT& dest) {
    CMagentaImage image(images, index, dc);
    // The copy below has no key, so an image that failed to draw would show as a solid magenta
    // block.
    if (!image.m_drawn)
        return FALSE;
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, image.m_dc, 0, 0,
               image.m_size.first, image.m_size.second, SRCCOPY);
    return image.m_drawn;
}

namespace {

// One image of a list rendered at its own size, for slicing.
BOOL WithImage(HIMAGELIST images, int index, HDC like, const auto& use) {
    // The image's rectangle within the list gives the scratch size; a bad list or index ends here,
    // before anything is drawn.
    IMAGEINFO info = {};
    if (!ImageList_GetImageInfo(images, index, &info))
        return FALSE;
    int width = info.rcImage.right - info.rcImage.left;
    int height = info.rcImage.bottom - info.rcImage.top;
    CScratchDC image(like, width, height);
    ImageList_DrawEx(images, index, image, 0, 0, width, height, CLR_NONE, CLR_NONE, ILD_NORMAL);
    // The scratch DC lives only until this call returns, so the callback must not keep the handle.
    return use(static_cast<HDC>(image));
}

}  // namespace

BOOL CopyImageListSlice(HIMAGELIST images, int index, HDC dc, int x, int y, int width, int height,
                        int sourceX, int sourceY) {
    return WithImage(images, index, dc, [&](HDC image) {
        return BitBlt(dc, x, y, width, height, image, sourceX, sourceY, SRCCOPY);
    });
}

// The source rectangle counts from the image's own corner, not from the list's strip. Scaling
// follows whatever stretch mode the destination DC already has.
BOOL StretchImageListSlice(HIMAGELIST images, int index, HDC dc, int x, int y, int width, int height,
                           int sourceX, int sourceY, int sourceWidth, int sourceHeight) {
    return WithImage(images, index, dc, [&](HDC image) {
        return StretchBlt(dc, x, y, width, height, image, sourceX, sourceY, sourceWidth, sourceHeight,
                          SRCCOPY);
    });
}

// Fills a scratch bitmap with the new colour and lays the DC's own pixels over it with the key
// left out, so fill shows through where the key was. With a magenta key and white fill, magenta
// pixels come back white and others unchanged.
BOOL DrawTransparentOnColor(HDC dc, const RECT& rect, COLORREF key, COLORREF fill) {
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    RECT all = {0, 0, width, height};
    FillRectSolid(memory, all, fill);
    SkinTransparentBlt(memory, 0, 0, width, height, dc, rect.left, rect.top, width, height, key);
    BitBlt(dc, rect.left, rect.top, width, height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    return DeleteDC(memory);
}

// The unshifted position is not drawn, so a caller that wants the letters themselves inside the
// outline draws them there afterwards.
void DrawTextOutline(HDC dc, const RECT& rect, LPCSTR text, UINT format) {
    static const POINT kOffsets[] = {{1, 0}, {-1, 0}, {0, -1}, {0, 1}};
    for (const POINT& offset : kOffsets) {
        // Each pass starts from a fresh copy, so the offsets do not add up.
        RECT moved = rect;
        OffsetRect(&moved, offset.x, offset.y);
        DrawTextA(dc, text, -1, &moved, format);
    }
}

// FillRect leaves out the right and bottom edges: {0, 0, 10, 10} covers pixels 0 to 9 each way.
int FillRectSolid(HDC dc, const RECT& rect, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    if (!brush)
        return 0;
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
    return 1;
}

void ScreenToClientRect(HWND window, RECT* rect) {
    // A RECT is four LONGs in the order left, top, right, bottom, so each corner can be converted
    // in place as a POINT.
    ScreenToClient(window, reinterpret_cast<POINT*>(&rect->left));
    ScreenToClient(window, reinterpret_cast<POINT*>(&rect->right));
}

void ClientToScreenRect(HWND window, RECT* rect) {
    ClientToScreen(window, reinterpret_cast<POINT*>(&rect->left));
    ClientToScreen(window, reinterpret_cast<POINT*>(&rect->right));
}

HFONT CreateSkinFont(LPCWSTR face, int weight, BOOL italic) {
    LOGFONTW stock = {};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(stock), &stock);
    // Starting from the stock font keeps its height and other fields; only weight, slant, face and
    // character set change.
    LOGFONTW font = stock;
    font.lfWeight = weight;
    font.lfItalic = italic ? TRUE : FALSE;
    // LF_FACESIZE includes the terminator, so a face is cut to 31 characters.
    lstrcpynW(font.lfFaceName, face ? face : L"", LF_FACESIZE);
    font.lfCharSet = static_cast<BYTE>(GetVSVersion().GetCharset());
    if (HFONT made = CreateFontIndirectW(&font))
        return made;
    stock.lfCharSet = font.lfCharSet;
    return CreateFontIndirectW(&stock);
}

BOOL DrawBitmapResource(const SkinBitmapPlacement& placement, CDC* dc) {
    // MFC searches its chain of modules for the bitmap, so it need not be in the executable
    // itself.
    HINSTANCE module = AfxFindResourceHandle(MAKEINTRESOURCEW(placement.id), RT_BITMAP);
    HBITMAP loaded = LoadBitmapW(module, MAKEINTRESOURCEW(placement.id));
    if (!loaded)
        return FALSE;
    CBitmap bitmap;
    // The CBitmap now owns the handle and deletes it on return.
    bitmap.Attach(loaded);
    return DrawBitmapInRect(dc, placement.rect, &bitmap);
}

// Both texts must be non-null. "apple" against "Banana" differs at once, 97 < 98, and gives 1
// where strcmp would be negative. Bytes outside A-Z compare by their unsigned value.
int CompareTextNoCaseReversed(LPCSTR first, LPCSTR second) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    const unsigned char* a = reinterpret_cast<const unsigned char*>(first);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(second);
    for (;; ++a, ++b) {
        int ca = lower(*a);
        int cb = lower(*b);
        if (ca != cb)
            return ca < cb ? 1 : -1;
        // Both characters are equal here, so a zero means both texts ended together.
        if (!ca)
            return 0;
    }
}
