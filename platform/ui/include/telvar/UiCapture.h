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

#include <winuser.h>

#include <cstdint>
#include <vector>

namespace Platform {

// The compositor: a window as the screen would show it, with its frame, its visible children, its window
// region and its layered colour key and alpha, as 0xAARRGGBB pixels (transparent where nothing is shown).
// Pending paints are not run: the owner's thread paints (UpdateWindow) before.
bool RenderWindow(HWND hwnd, std::vector<uint32_t>& argb, int& width, int& height);
bool SaveWindowPng(HWND hwnd, const std::filesystem::path& path);
// Goes up whenever something a window shows may have changed.
unsigned long WindowsGeneration();

}  // namespace Platform
