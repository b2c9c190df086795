// Small pieces the built-in controls share: their state behind the window, the parent's notifications and
// colours, fonts and text measuring. Private to platform/ui.
#pragma once

#include "User.h"

#include <string>
#include <vector>

namespace User::Kit {

// The control's state object lives behind the first extra slot of the window.
template <class T>
T* StateOf(HWND h) {
    return reinterpret_cast<T*>(GetWindowLongPtrW(h, 0));
}
template <class T>
T* Attach(HWND h) {
    auto* s = new T;
    SetWindowLongPtrW(h, 0, reinterpret_cast<LONG_PTR>(s));
    return s;
}
template <class T>
void Detach(HWND h) {
    delete StateOf<T>(h);
    SetWindowLongPtrW(h, 0, 0);
}

inline HFONT FontOr(HFONT f) {
    return f ? f : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

inline DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

// WM_COMMAND to the window that gets the control's notifications.
inline void Command(HWND h, HWND to, WORD code) {
    if (to)
        SendMessageW(to, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), code), reinterpret_cast<LPARAM>(h));
}

// The brush (and the DC's colours) the parent gives for the control's background.
inline HBRUSH CtlColor(HWND h, HWND parent, HDC hdc, UINT msg) {
    HBRUSH b = nullptr;
    if (parent)
        b = reinterpret_cast<HBRUSH>(
            SendMessageW(parent, msg, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(h)));
    if (!b)
        b = reinterpret_cast<HBRUSH>(
            DefWindowProcW(h, msg, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(h)));
    return b;
}

// Text measuring on a screen-compatible DC with the control's font.
class Measure {
public:
    explicit Measure(HFONT f) : m_dc(CreateCompatibleDC(nullptr)), m_old(SelectObject(m_dc, FontOr(f))) {}
    ~Measure() {
        SelectObject(m_dc, m_old);
        DeleteDC(m_dc);
    }
    Measure(const Measure&) = delete;
    Measure& operator=(const Measure&) = delete;
    HDC dc() const { return m_dc; }
    int Height() const {
        TEXTMETRICW tm{};
        GetTextMetricsW(m_dc, &tm);
        return tm.tmHeight;
    }
    int Width(const wchar_t* s, int n) const {
        SIZE sz{};
        if (n > 0)
            GetTextExtentPoint32W(m_dc, s, n, &sz);
        return sz.cx;
    }
    // Cumulative extents: out[i] is the width of the first i characters.
    void Extents(const wchar_t* s, int n, std::vector<int>& out) const {
        out.assign(static_cast<size_t>(n) + 1, 0);
        if (n <= 0)
            return;
        std::vector<int> dx(static_cast<size_t>(n));
        int fit = 0;
        SIZE sz{};
        GetTextExtentExPointW(m_dc, s, n, 0x7FFFFFFF, &fit, dx.data(), &sz);
        for (int i = 0; i < n; ++i)
            out[static_cast<size_t>(i) + 1] = dx[static_cast<size_t>(i)];
    }

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

// WM_PAINT through BeginPaint, WM_PRINTCLIENT into the DC it brings; the painter covers the background.
template <class F>
void PaintOrPrint(HWND h, UINT msg, WPARAM wp, F paint) {
    if (msg == WM_PRINTCLIENT) {
        paint(h, reinterpret_cast<HDC>(wp));
        return;
    }
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(h, &ps);
    paint(h, hdc);
    EndPaint(h, &ps);
}

inline bool KeyDown(int vk) {
    return GetKeyState(vk) < 0;
}

// Draws a push-button-like box with a downward arrow (combo boxes' drop-down buttons).
void DrawDropButton(HDC hdc, RECT r, bool pushed, bool disabled);

}  // namespace User::Kit
