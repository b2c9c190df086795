// Shared by the control tests: a host window that records the notifications and commands its
// controls send, input injection, and the comparison with a golden picture.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../user/tests/ControlPictures.h"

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
    static void Drain() { UserTest::Pump(); }
    static POINT Screen(HWND h, int x, int y) { return UserTest::Screen(h, x, y); }
    static void Mouse(DWORD flags, int data = 0) { UserTest::MouseInput(flags, data); }
    // Injected input is delivered by the queue; each helper runs it through before returning.
    static void Click(HWND h, int x, int y) { UserTest::ClickAt(h, x, y); }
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
    static void Wheel(HWND h, int x, int y, int delta) { UserTest::WheelAt(h, x, y, delta); }
    // Renders the host and compares it with the golden picture `name` pixel for pixel.
    void ExpectGolden(const char* name) {
        UpdateWindow(m_host.hwnd);
        UserTest::ExpectRenderedGolden(m_host.hwnd, name, true);
    }
    // WM_PRINTCLIENT draws the same client pixels as the window shows.
    void ExpectPrintClientMatches(HWND ctl) {
        UserTest::ExpectPrintClientMatchesScreen(m_host.hwnd, ctl, true);
    }

    Host m_host;
    int m_width = 420, m_height = 300;
};

}  // namespace ControlTest
