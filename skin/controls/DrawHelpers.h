// The GDI helpers every skinned control draws skin images with: colour-keyed blits (magenta is the key of
// every skin bitmap and image-list rendering), bitmaps and image lists into rectangles or at points,
// slices, colour replacement, outlined text and the skin's fonts.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <utility>

// The key colour of skin bitmaps.
#define SKIN_KEY_COLOR RGB(255, 0, 255)

// How keyed blits are done, decided once on first use: NT 5 or later takes the system's TransparentBlt
// from msimg32.dll (never freed); without it every keyed blit takes the mask fallback.
struct SkinTransparentBltEntry {
    bool IsNT5 = false;
    decltype(&::TransparentBlt) Function = nullptr;
};
const SkinTransparentBltEntry& GetSkinTransparentBlt();

using SkinSize = std::pair<int, int>;

// TransparentBlt's contract: destination pixels stay where the source has the key colour.
BOOL SkinTransparentBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                        int sourceWidth, int sourceHeight, COLORREF key);
// The mask fallback alone (four scratch DCs, SRCAND and SRCPAINT); always TRUE.
BOOL SkinMaskBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                 int sourceWidth, int sourceHeight, COLORREF key);

BOOL DrawBitmap(CDC* dc, const RECT& dest, CBitmap* bitmap, const RECT& source, BOOL transparent);
BOOL DrawBitmapInRect(CDC* dc, const RECT& dest, CBitmap* bitmap, const RECT* source = nullptr);
BOOL DrawBitmapAtPoint(CDC* dc, int x, int y, CBitmap* bitmap, const RECT* source = nullptr,
                       BOOL transparent = FALSE);
BOOL DrawBitmapHdc(HDC dc, const RECT& dest, HBITMAP bitmap, const RECT& source, BOOL transparent);
BOOL DrawBitmapRectAtPoint(HDC dc, int x, int y, HBITMAP bitmap, const RECT* source = nullptr,
                           BOOL transparent = FALSE);

SkinSize GetBitmapSize(CBitmap* bitmap);
// (0, 0) when the bitmap cannot be queried.
SkinSize GetDIBitmapSize(HBITMAP bitmap);
SkinSize GetImageListIconSize(CImageList* images);

BOOL DrawImageListIcon(CImageList* images, int index, CDC* dc, POINT at);
BOOL DrawImageListImage(CImageList* images, int index, HDC dc, POINT at, UINT style);
// The icon's transparent parts keep the destination.
BOOL DrawImageListIconStretched(CImageList* images, int index, CDC* dc, const RECT& dest);
// The icon's transparent parts come out magenta; nothing is drawn when the image cannot be.
BOOL DrawImageListIconOpaque(CImageList* images, int index, HDC dc, const RECT& dest);
BOOL CopyImageListSlice(HIMAGELIST images, int index, HDC dc, int x, int y, int width, int height,
                        int sourceX, int sourceY);
BOOL StretchImageListSlice(HIMAGELIST images, int index, HDC dc, int x, int y, int width, int height,
                           int sourceX, int sourceY, int sourceWidth, int sourceHeight);

// Every pixel of the key colour inside the rectangle becomes the fill colour.
BOOL DrawTransparentOnColor(HDC dc, const RECT& rect, COLORREF key, COLORREF fill);
// The text four times, one pixel right, left, up and down: an outline in the current text colour.
void DrawTextOutline(HDC dc, const RECT& rect, LPCSTR text, UINT format);
// 0 when no brush can be made, else 1.
int FillRectSolid(HDC dc, const RECT& rect, COLORREF color);
void ScreenToClientRect(HWND window, RECT* rect);
void ClientToScreenRect(HWND window, RECT* rect);

// DEFAULT_GUI_FONT's face changed to the given one, in the skin's character set; a face the system lacks
// still gives the stock face in that character set.
HFONT CreateSkinFont(LPCWSTR face, int weight, BOOL italic);

// A destination rectangle and the bitmap resource to stretch into it.
#pragma pack(push, 1)
struct SkinBitmapPlacement {
    RECT rect;
    WORD id;
};
#pragma pack(pop)
BOOL DrawBitmapResource(const SkinBitmapPlacement& placement, CDC* dc);

// A negated case-insensitive comparison (A-Z as a-z): 1 when the first sorts before the second.
int CompareTextNoCaseReversed(LPCSTR first, LPCSTR second);
