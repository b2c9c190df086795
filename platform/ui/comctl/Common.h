// What the common controls share: notifications to the parent, fonts, class registration and painting
// through WM_PAINT and WM_PRINTCLIENT alike. Private to platform/ui/comctl.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <string>

namespace Comctl {

// Fills in the header and sends WM_NOTIFY to the control's parent.
inline LRESULT Notify(HWND from, UINT code, NMHDR* hdr) {
    hdr->hwndFrom = from;
    hdr->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(from));
    hdr->code = code;
    HWND parent = GetParent(from);
    return parent ? SendMessageW(parent, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr)) : 0;
}
inline LRESULT Notify(HWND from, UINT code) {
    NMHDR hdr{};
    return Notify(from, code, &hdr);
}

inline HFONT FontOr(HFONT f) {
    return f ? f : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}
inline int LineHeight(HDC hdc, HFONT f) {
    HGDIOBJ old = SelectObject(hdc, FontOr(f));
    TEXTMETRICW tm{};
    GetTextMetricsW(hdc, &tm);
    SelectObject(hdc, old);
    return tm.tmHeight;
}
inline int FontHeight(HWND h, HFONT f) {
    HDC dc = GetDC(h);
    int height = LineHeight(dc, f);
    ReleaseDC(h, dc);
    return height;
}
inline int TextWidth(HDC hdc, const std::wstring& s) {
    SIZE sz{};
    GetTextExtentPoint32W(hdc, s.c_str(), static_cast<int>(s.size()), &sz);
    return sz.cx;
}
inline DWORD Style(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}
inline std::wstring WindowText(HWND h) {
    int n = GetWindowTextLengthW(h);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    GetWindowTextW(h, s.data(), n + 1);
    s.resize(static_cast<size_t>(n));
    return s;
}
// Copies up to max - 1 characters and a terminator.
inline void CopyOut(const std::wstring& s, LPWSTR out, int max) {
    if (!out || max <= 0 || out == LPSTR_TEXTCALLBACKW)
        return;
    size_t n = std::min(s.size(), static_cast<size_t>(max - 1));
    s.copy(out, n);
    out[n] = 0;
}
inline std::wstring CopyIn(LPCWSTR s) {
    return s && s != LPSTR_TEXTCALLBACKW ? std::wstring(s) : std::wstring();
}

// A system class with one extra slot for the state object.
void Register(LPCWSTR name, WNDPROC proc, UINT style);

// The control's state object kept in the first extra slot.
template <class T>
T* StateOf(HWND h) {
    return reinterpret_cast<T*>(GetWindowLongPtrW(h, 0));
}

// WM_PAINT (into the paint DC) and WM_PRINTCLIENT (into the given DC) both go through one painter.
template <class F>
bool PaintMessage(HWND h, UINT msg, WPARAM wp, F paint) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC hdc = wp ? reinterpret_cast<HDC>(wp) : BeginPaint(h, &ps);
        paint(hdc);
        if (!wp)
            EndPaint(h, &ps);
        return true;
    }
    if (msg == WM_PRINTCLIENT) {
        paint(reinterpret_cast<HDC>(wp));
        return true;
    }
    return false;
}

// For StateProc: nothing to set up in a new state or to free with it.
struct NoStateHook {
    template <class T>
    void operator()(HWND, T&) const {}
};

// The frame of a control's window procedure. WM_NCCREATE makes the state in the first extra slot (`made`
// sets it up) and WM_NCDESTROY deletes it (`ending` frees what it holds first); WM_PAINT and WM_PRINTCLIENT
// go to `paint`, which covers the background itself. The rest goes to `handle` with the live state.
template <class T, class Made = NoStateHook, class Ending = NoStateHook>
LRESULT StateProc(HWND h, UINT msg, WPARAM wp, LPARAM lp, void (*paint)(HWND, HDC),
                  LRESULT (*handle)(HWND, T*, UINT, WPARAM, LPARAM), Made made = {}, Ending ending = {}) {
    if (msg == WM_NCCREATE) {
        auto* s = new T;
        SetWindowLongPtrW(h, 0, reinterpret_cast<LONG_PTR>(s));
        made(h, *s);
        return DefWindowProcW(h, msg, wp, lp);
    }
    T* s = StateOf<T>(h);
    if (!s)
        return DefWindowProcW(h, msg, wp, lp);
    if (PaintMessage(h, msg, wp, [h, paint](HDC hdc) { paint(h, hdc); }))
        return 0;
    switch (msg) {
        case WM_NCDESTROY:
            ending(h, *s);
            delete s;
            SetWindowLongPtrW(h, 0, 0);
            return DefWindowProcW(h, msg, wp, lp);
        case WM_ERASEBKGND:
            return 1;
    }
    return handle(h, s, msg, wp, lp);
}

// Fills r with the brush the parent answers `ctlColor` (a WM_CTLCOLOR* message) with, else the system colour.
inline void FillFromParent(HWND h, HDC hdc, const RECT& r, UINT ctlColor, int sysColor) {
    HWND parent = GetParent(h);
    auto brush = reinterpret_cast<HBRUSH>(
        parent ? SendMessageW(parent, ctlColor, reinterpret_cast<WPARAM>(hdc), reinterpret_cast<LPARAM>(h))
               : 0);
    FillRect(hdc, &r, brush ? brush : GetSysColorBrush(sysColor));
}

// The classic check boxes, a sunken white square clear and then ticked, after `blanks` empty images.
HIMAGELIST CheckImages(int blanks);
// WM_SETFONT of a control that only paints with its font: keep it, and redraw when asked to.
inline LRESULT KeepFont(HWND h, HFONT& font, WPARAM wp, LPARAM lp) {
    font = reinterpret_cast<HFONT>(wp);
    if (LOWORD(lp))
        InvalidateRect(h, nullptr, TRUE);
    return 0;
}

// A filled triangle pointing up, down, left or right ('u', 'd', 'l', 'r'), centred in r.
void Triangle(HDC hdc, const RECT& r, char dir, int size, COLORREF colour);
// The classic raised button face (pressed: flat with a shadow frame).
void ButtonFace(HDC hdc, RECT r, bool pressed);

void RegisterListView();
void RegisterHeader();
void RegisterTreeView();
void RegisterTrackBar();
void RegisterUpDown();
void RegisterHotKey();
void RegisterDateTime();
void RegisterTab();

}  // namespace Comctl
