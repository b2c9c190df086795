// Picture file decoders with bounds checks on every field.
#include "GdiObjects.h"

#include <telvar/UiPictures.h>

#include <cstring>

namespace Platform {

// Turns picture data in memory into handles, with null for input that fails a check. Both bitmap
// functions let DecodeDib produce an image and register it as a 32-bit bitmap; they differ in
// whether the pixels follow the header and colours directly or start where a file header says. The
// icon function rewrites the file's directory in resource form, lets LookupIconIdFromDirectoryEx
// choose an entry and passes that entry's bytes to CreateIconFromResourceEx.
HBITMAP BitmapFromPackedDib(const void* data, size_t size) {
    if (!data)
        return nullptr;
    const BYTE* p = static_cast<const BYTE*>(data);
    size_t off = Gdi::DibBitsOffset(p, size);
    if (!off || off > size)
        return nullptr;
    QImage img;
    if (!Gdi::DecodeDib(reinterpret_cast<const BITMAPINFO*>(p), off, DIB_RGB_COLORS, p + off, size - off, img,
                        nullptr))
        return nullptr;
    auto bm = Gdi::NewBitmap(img.width(), img.height(), 32);
    if (!bm)
        return nullptr;
    bm->image = img;
    return static_cast<HBITMAP>(Gdi::Register(bm));
}

HBITMAP BitmapFromBmpFile(const void* data, size_t size) {
    if (!data || size < sizeof(BITMAPFILEHEADER))
        return nullptr;
    const BYTE* p = static_cast<const BYTE*>(data);
    BITMAPFILEHEADER fh;
    std::memcpy(&fh, p, sizeof(fh));
    if (fh.bfType != 0x4D42 || fh.bfOffBits < sizeof(fh) || fh.bfOffBits > size)
        return nullptr;
    const BYTE* info = p + sizeof(fh);
    // bfOffBits counts from the start of the file, so an offset of 54 leaves 40 bytes for the info
    // header and colours.
    size_t infoSize = fh.bfOffBits - sizeof(fh);
    size_t tableEnd = Gdi::DibBitsOffset(info, infoSize);
    if (!tableEnd)
        return nullptr;
    QImage img;
    if (!Gdi::DecodeDib(reinterpret_cast<const BITMAPINFO*>(info), infoSize, DIB_RGB_COLORS, p + fh.bfOffBits,
                        size - fh.bfOffBits, img, nullptr))
        return nullptr;
    auto bm = Gdi::NewBitmap(img.width(), img.height(), 32);
    if (!bm)
        return nullptr;
    bm->image = img;
    return static_cast<HBITMAP>(Gdi::Register(bm));
}

HICON IconFromIcoFile(const void* data, size_t size, BOOL fIcon, int cx, int cy, UINT flags) {
    if (!data || size < 6)
        return nullptr;
    const BYTE* p = static_cast<const BYTE*>(data);
    WORD reserved, type, count;
    std::memcpy(&reserved, p, 2);
    std::memcpy(&type, p + 2, 2);
    std::memcpy(&count, p + 4, 2);
    if (reserved != 0 || type != (fIcon ? 1 : 2) || count == 0 || 6 + 16 * size_t(count) > size)
        return nullptr;
    // The group directory as a resource holds it, for the size lookup.
    std::vector<BYTE> group(6 + 14 * size_t(count));
    std::memcpy(group.data(), p, 6);
    for (WORD i = 0; i < count; ++i) {
        const BYTE* e = p + 6 + 16 * i;
        BYTE* g = group.data() + 6 + 14 * i;
        if (fIcon) {
            std::memcpy(g, e, 12);
        } else {
            // Cursor resources hold width and height as words where the file has bytes. The file
            // keeps the hot spot where planes and bit count belong, so both are set to 1.
            WORD w = e[0], h = e[1], one = 1;
            std::memcpy(g, &w, 2);
            std::memcpy(g + 2, &h, 2);
            std::memcpy(g + 4, &one, 2);
            std::memcpy(g + 6, &one, 2);
            std::memcpy(g + 8, e + 8, 4);
        }
        // Ids count from 1, so the id that the lookup returns leads straight back to the file
        // entry, and 0 remains free for failure.
        WORD id = static_cast<WORD>(i + 1);
        std::memcpy(g + 12, &id, 2);
    }
    int n = LookupIconIdFromDirectoryEx(group.data(), fIcon, cx, cy, flags);
    if (n < 1 || n > count)
        return nullptr;
    const BYTE* e = p + 6 + 16 * (n - 1);
    DWORD bytes, offset;
    std::memcpy(&bytes, e + 8, 4);
    std::memcpy(&offset, e + 12, 4);
    // Comparing with size - offset avoids the sum offset + bytes, which could wrap in 32 bits.
    if (offset > size || bytes > size - offset || bytes == 0)
        return nullptr;
    if (fIcon)
        return CreateIconFromResourceEx(const_cast<BYTE*>(p + offset), bytes, TRUE, 0x00030000, cx, cy,
                                        flags);
    // A cursor resource starts with its four-byte hot spot, which the file keeps in the directory
    // entry instead.
    std::vector<BYTE> res(4 + size_t(bytes));
    std::memcpy(res.data(), e + 4, 4);  // hot spot
    std::memcpy(res.data() + 4, p + offset, bytes);
    return CreateIconFromResourceEx(res.data(), static_cast<DWORD>(res.size()), FALSE, 0x00030000, cx, cy,
                                    flags);
}

}  // namespace Platform
