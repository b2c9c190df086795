// One input through every picture decoder: as a .bmp file, a packed DIB, an .ico and a .cur file, and an
// icon resource image. Whatever is made is drawn once and released.
#include <windows.h>

#include <telvar/UiPictures.h>

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: any read past the end is an ASan finding.
    std::unique_ptr<BYTE[]> copy(new BYTE[size ? size : 1]);
    if (size)
        std::memcpy(copy.get(), data, size);
    static HDC dc = [] {
        HDC d = CreateCompatibleDC(nullptr);
        SelectObject(d, CreateCompatibleBitmap(nullptr, 64, 64));
        return d;
    }();
    if (HBITMAP bm = Platform::BitmapFromBmpFile(copy.get(), size))
        DeleteObject(bm);
    if (HBITMAP bm = Platform::BitmapFromPackedDib(copy.get(), size))
        DeleteObject(bm);
    for (BOOL icon : {TRUE, FALSE})
        if (HICON h = Platform::IconFromIcoFile(copy.get(), size, icon, 16, 16, 0)) {
            DrawIconEx(dc, 0, 0, h, 0, 0, 0, nullptr, DI_NORMAL);
            DestroyIcon(h);
        }
    if (size <= 0xFFFFFFFF)
        if (HICON h =
                CreateIconFromResourceEx(copy.get(), static_cast<DWORD>(size), TRUE, 0x00030000, 24, 24, 0)) {
            DrawIconEx(dc, 0, 0, h, 0, 0, 0, nullptr, DI_NORMAL);
            DestroyIcon(h);
        }
    return 0;
}
