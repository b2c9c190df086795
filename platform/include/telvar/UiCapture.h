// Pictures of the window layer's surfaces as PNG files (native paths), for tests and people.
#pragma once

#include <wingdi.h>

#include <filesystem>

namespace Platform {

// The bitmap's pixels, opaque; false when the handle is no bitmap or the file cannot be written.
bool SaveBitmapPng(HBITMAP bitmap, const std::filesystem::path& path);
// The bitmap selected into the DC.
bool SaveDcPng(HDC hdc, const std::filesystem::path& path);

}  // namespace Platform
