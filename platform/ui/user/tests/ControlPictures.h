// Shared by the USER and common-control tests: running the queue, pointer input at client points, and the
// comparisons of a rendered window with its golden picture and of WM_PRINTCLIENT with the screen.
#pragma once

#include "UserTestSupport.h"

#include <telvar/UiCapture.h>

#include <gtest/gtest.h>

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

namespace UserTest {

inline void Pump() {
    MSG m;
    for (int i = 0; i < 10000 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

inline POINT Screen(HWND h, int x, int y) {
    POINT p{x, y};
    ClientToScreen(h, &p);
    return p;
}

inline void MouseInput(DWORD flags, int data = 0) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    in.mi.mouseData = static_cast<DWORD>(data);
    SendInput(1, &in, sizeof in);
}

// Injected input is delivered by the queue; the helpers run it through before returning.
inline void ClickAt(HWND h, int x, int y) {
    POINT p = Screen(h, x, y);
    Click(p.x, p.y);
    Pump();
}

inline void WheelAt(HWND h, int x, int y, int delta) {
    POINT p = Screen(h, x, y);
    SetCursorPos(p.x, p.y);
    MouseInput(MOUSEEVENTF_WHEEL, delta);
    Pump();
}

// The window's current picture against the golden data/<name>; the picture itself goes to the build folder
// for a look. `rgbOnly` leaves the alpha byte out of the comparison.
inline void ExpectRenderedGolden(HWND top, const std::string& name, bool rgbOnly = false) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(Platform::RenderWindow(top, px, w, h));
    std::string out = std::string(TELVAR_UI_PNG_DIR) + "/" + name;
    ASSERT_TRUE(Platform::SaveWindowPng(top, out));
    QImage golden(QString::fromStdString(std::string(TELVAR_UI_TEST_DATA) + "/" + name));
    ASSERT_FALSE(golden.isNull()) << "no golden picture; see " << out;
    golden = golden.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(golden.size(), QSize(w, h));
    const uint32_t mask = rgbOnly ? 0xFFFFFFu : 0xFFFFFFFFu;
    int differ = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            differ += (golden.pixel(x, y) & mask) != (px[static_cast<size_t>(y) * w + x] & mask);
    EXPECT_EQ(differ, 0) << "see " << out;
}

// WM_PRINTCLIENT draws the client pixels the screen shows. With `skipCovered` the pixels that child windows
// of the control cover on the screen are left out.
inline void ExpectPrintClientMatchesScreen(HWND top, HWND ctl, bool skipCovered = false) {
    UpdateWindow(top);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(Platform::RenderWindow(top, px, w, h));
    RECT c;
    GetClientRect(ctl, &c);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, c.right, c.bottom);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(mem, bm);
    SendMessageW(ctl, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
    POINT o{0, 0};
    MapWindowPoints(ctl, top, &o, 1);
    // The rendered picture includes the top window's frame.
    RECT tw;
    GetWindowRect(top, &tw);
    POINT tc{0, 0};
    ClientToScreen(top, &tc);
    o.x += tc.x - tw.left;
    o.y += tc.y - tw.top;
    int bad = 0;
    for (int y = 0; y < c.bottom; ++y)
        for (int x = 0; x < c.right; ++x) {
            if (skipCovered) {
                POINT sp{x, y};
                ClientToScreen(ctl, &sp);
                if (WindowFromPoint(sp) != ctl)
                    continue;
            }
            uint32_t p = px[static_cast<size_t>(y + o.y) * w + x + o.x];
            bad += GetPixel(mem, x, y) != RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
        }
    EXPECT_EQ(bad, 0);
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
}

}  // namespace UserTest
