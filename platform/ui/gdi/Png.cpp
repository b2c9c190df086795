// PNG pictures of what was drawn, for tests and for a person to look at.
#include "GdiObjects.h"

#include <telvar/UiCapture.h>

namespace Platform {

bool SaveBitmapPng(HBITMAP bitmap, const std::filesystem::path& path) {
    auto bm = Gdi::GetBitmap(bitmap);
    if (!bm)
        return false;
    // Opaque, as the pixels would look on a screen.
    QImage img = Gdi::Pixels(*bm).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            row[x] |= 0xFF000000u;
    }
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    return img.save(QString::fromStdString(path.string()), "PNG");
}

bool SaveDcPng(HDC hdc, const std::filesystem::path& path) {
    auto dc = Gdi::GetDc(hdc);
    if (!dc || !dc->s.bitmap)
        return false;
    return SaveBitmapPng(static_cast<HBITMAP>(Gdi::HandleOf(dc->s.bitmap.get())), path);
}

}  // namespace Platform
