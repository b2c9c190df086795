// Picture files (.bmp, .ico, .cur) as GDI objects. Every field is checked against the bytes given: a
// malformed picture gives null and nothing is read past its end.
#pragma once

#include <wingdi.h>

#include <cstddef>

namespace Platform {

// A .bmp file image (BITMAPFILEHEADER first) as a screen-compatible 32-bit bitmap.
HBITMAP BitmapFromBmpFile(const void* data, size_t size);
// A packed DIB (BITMAPINFO, colour table and bits, as in a bitmap resource).
HBITMAP BitmapFromPackedDib(const void* data, size_t size);
// An .ico (fIcon) or .cur file image: the entry that best fits cx x cy (0 and LR_DEFAULTSIZE: the system
// size), made with CreateIconFromResourceEx.
HICON IconFromIcoFile(const void* data, size_t size, BOOL fIcon, int cx, int cy, UINT flags);

}  // namespace Platform
