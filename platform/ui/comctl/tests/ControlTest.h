// Shared by the control tests: a host window that records the notifications and commands its
// controls send, input injection, and the comparison with a golden picture.
#pragma once

#include <windows.h>

#include <commctrl.h>
#include <telvar/UiCapture.h>

#include <gtest/gtest.h>

#include <QImage>

#include <functional>
#include <string>
#include <vector>

#include "../../user/tests/UserTestSupport.h"

namespace ControlTest {

struct Note {
    UINT msg;  // WM_NOTIFY, WM_COMMAND, WM_HSCROLL, WM_VSCROLL
    UINT code;
    HWND from;
    int item;  // per control: the item or position the notification names
};

struct Host {
    std::vector<Note> notes;
    // Answers WM_NOTIFY; return true with a result to override the default 0.
    std::function<bool(NMHDR*, LRESULT&)> answer;
    std::function<void(NMHDR*)> peek;
    HWND hwnd = nullptr;

    std::vector<UINT> Codes() const {
        std::vector<UINT> c;
        for (auto& n : notes)
            if (n.code != NM_CUSTOMDRAW)  // painting comes whenever the queue runs
                c.push_back(n.code);
        return c;
    }
    bool Has(UINT code) const {
        for (auto& n : notes)
            if (n.code == code)
                return true;
        return false;
    }
    int Count(UINT code) const {
        int k = 0;
        for (auto& n : notes)
            k += n.code == code;
        return k;
    }
};

inline std::wstring WindowTextOf(HWND h) {
    wchar_t buf[256] = {};
    GetWindowTextW(h, buf, 256);
    return buf;
}

inline Host*& Current() {
    static Host* h = nullptr;
    return h;
}

inline LRESULT CALLBACK HostProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    Host* host = Current();
    if (host && msg == WM_NOTIFY) {
        auto* nm = reinterpret_cast<NMHDR*>(lp);
        host->notes.push_back(Note{msg, nm->code, nm->hwndFrom, -1});
        if (host->peek)
            host->peek(nm);
        LRESULT r = 0;
        if (host->answer && host->answer(nm, r))
            return r;
        return 0;
    }
    if (host && (msg == WM_HSCROLL || msg == WM_VSCROLL)) {
        host->notes.push_back(
            Note{msg, LOWORD(wp), reinterpret_cast<HWND>(lp), static_cast<short>(HIWORD(wp))});
        return 0;
    }
    if (host && msg == WM_COMMAND) {
        host->notes.push_back(Note{msg, HIWORD(wp), reinterpret_cast<HWND>(lp), LOWORD(wp)});
        return 0;
    }
    if (msg == WM_ERASEBKGND) {
        RECT r;
        GetClientRect(h, &r);
        FillRect(reinterpret_cast<HDC>(wp), &r, GetSysColorBrush(COLOR_3DFACE));
        return 1;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

// A top-level host at the screen's origin, so client and screen points differ only by its frame.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_DATE_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&icc));
        static bool registered = false;
        if (!registered) {
            WNDCLASSEXW wc{sizeof(wc), CS_DBLCLKS, HostProc,           0,      0, nullptr, nullptr, nullptr,
                           nullptr,    nullptr,    L"ControlTestHost", nullptr};
            RegisterClassExW(&wc);
            registered = true;
        }
        Current() = &m_host;
        m_host.hwnd = CreateWindowExW(0, L"ControlTestHost", L"", WS_POPUP | WS_VISIBLE, 0, 0, m_width,
                                      m_height, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_host.hwnd);
        SetActiveWindow(m_host.hwnd);
    }
    void TearDown() override {
        DestroyWindow(m_host.hwnd);
        Current() = nullptr;
        Drain();
    }
    HWND Make(LPCWSTR cls, DWORD style, int x, int y, int cx, int cy, int id = 100, DWORD ex = 0,
              LPCWSTR text = L"") {
        HWND c = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, m_host.hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        return c;
    }
    static void Drain() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    }
    static POINT Screen(HWND h, int x, int y) {
        POINT p{x, y};
        ClientToScreen(h, &p);
        return p;
    }
    static void Mouse(DWORD flags, int data = 0) {
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = flags;
        in.mi.mouseData = static_cast<DWORD>(data);
        SendInput(1, &in, sizeof in);
    }
    // Injected input is delivered by the queue; each helper runs it through before returning.
    static void Click(HWND h, int x, int y) {
        POINT p = Screen(h, x, y);
        UserTest::Click(p.x, p.y);
        Drain();
    }
    static void DoubleClick(HWND h, int x, int y) {
        Click(h, x, y);
        Click(h, x, y);
    }
    static void RightClick(HWND h, int x, int y) {
        POINT p = Screen(h, x, y);
        SetCursorPos(p.x, p.y);
        Mouse(MOUSEEVENTF_RIGHTDOWN);
        Mouse(MOUSEEVENTF_RIGHTUP);
        Drain();
    }
    static void Drag(HWND h, int x0, int y0, int x1, int y1) {
        POINT a = Screen(h, x0, y0), b = Screen(h, x1, y1);
        SetCursorPos(a.x, a.y);
        Mouse(MOUSEEVENTF_LEFTDOWN);
        Drain();
        for (int k = 1; k <= 4; ++k) {
            SetCursorPos(a.x + (b.x - a.x) * k / 4, a.y + (b.y - a.y) * k / 4);
            Drain();
        }
        Mouse(MOUSEEVENTF_LEFTUP);
        Drain();
    }
    static void Press(HWND focus, WORD vk) {
        SetFocus(focus);
        UserTest::Press(vk);
        Drain();
    }
    static void Wheel(HWND h, int x, int y, int delta) {
        POINT p = Screen(h, x, y);
        SetCursorPos(p.x, p.y);
        Mouse(MOUSEEVENTF_WHEEL, delta);
        Drain();
    }
    // Renders the host and compares it with the golden picture `name` pixel for pixel.
    void ExpectGolden(const char* name) {
        UpdateWindow(m_host.hwnd);
        std::vector<uint32_t> px;
        int w, h;
        ASSERT_TRUE(Platform::RenderWindow(m_host.hwnd, px, w, h));
        std::string out = std::string(TELVAR_UI_PNG_DIR "/") + name;
        ASSERT_TRUE(Platform::SaveWindowPng(m_host.hwnd, out.c_str()));
        QImage golden(QString::fromStdString(std::string(TELVAR_UI_TEST_DATA "/") + name));
        ASSERT_FALSE(golden.isNull()) << "no golden picture; see " << out;
        golden = golden.convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(golden.size(), QSize(w, h));
        int differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                differ += (golden.pixel(x, y) & 0xFFFFFF) != (px[static_cast<size_t>(y) * w + x] & 0xFFFFFF);
        EXPECT_EQ(differ, 0) << "see " << out;
    }
    // WM_PRINTCLIENT draws the same client pixels as the window shows.
    void ExpectPrintClientMatches(HWND ctl) {
        UpdateWindow(m_host.hwnd);
        std::vector<uint32_t> px;
        int w, h;
        ASSERT_TRUE(Platform::RenderWindow(m_host.hwnd, px, w, h));
        RECT c;
        GetClientRect(ctl, &c);
        HDC screen = GetDC(nullptr);
        HDC mem = CreateCompatibleDC(screen);
        HBITMAP bm = CreateCompatibleBitmap(screen, c.right, c.bottom);
        ReleaseDC(nullptr, screen);
        HGDIOBJ old = SelectObject(mem, bm);
        SendMessageW(ctl, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT);
        POINT o{0, 0};
        MapWindowPoints(ctl, m_host.hwnd, &o, 1);
        int differ = 0;
        for (int y = 0; y < c.bottom; ++y)
            for (int x = 0; x < c.right; ++x) {
                // Child windows of the control cover parts of its client area on the screen.
                POINT sp{x, y};
                ClientToScreen(ctl, &sp);
                if (WindowFromPoint(sp) != ctl)
                    continue;
                uint32_t p = px[static_cast<size_t>(y + o.y) * w + x + o.x];
                differ += GetPixel(mem, x, y) != RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
            }
        EXPECT_EQ(differ, 0);
        SelectObject(mem, old);
        DeleteObject(bm);
        DeleteDC(mem);
    }

    Host m_host;
    int m_width = 420, m_height = 300;
};

}  // namespace ControlTest
