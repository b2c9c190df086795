// The progress bar ("msctls_progress32") in the classic look, the classes the programs only create, and the
// common controls' start.
#include "Common.h"
#include "ui/user/ControlKit.h"
#include "ui/user/User.h"

#include <commctrl.h>

#include <algorithm>

namespace {

// Per-window state of a progress bar, allocated at WM_NCCREATE, reached through the window's extra
// bytes and freed at WM_NCDESTROY. Range, position and colour messages change it and invalidate
// the window; PaintProgress only reads it. CLR_DEFAULT in a colour field means the system colour
// is used.
struct ProgressState {
    int low = 0, high = 100, pos = 0, step = 10;
    COLORREF bar = CLR_DEFAULT, back = CLR_DEFAULT;
};

// Gives null before WM_NCCREATE has stored the pointer and after WM_NCDESTROY has cleared it, so
// callers must check.
ProgressState* StateOf(HWND h) {
    return reinterpret_cast<ProgressState*>(GetWindowLongPtrW(h, 0));
}

void PaintProgress(HWND h, HDC hdc) {
    ProgressState* s = StateOf(h);
    if (!s)
        return;
    RECT r;
    GetClientRect(h, &r);
    // System colour brushes belong to the system, while CreateSolidBrush makes one this function
    // owns; the same CLR_DEFAULT test decides at the end which to delete.
    HBRUSH back = s->back == CLR_DEFAULT ? GetSysColorBrush(COLOR_3DFACE) : CreateSolidBrush(s->back);
    HBRUSH bar = s->bar == CLR_DEFAULT ? GetSysColorBrush(COLOR_HIGHLIGHT) : CreateSolidBrush(s->bar);
    FillRect(hdc, &r, back);
    DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
    bool vertical = style & PBS_VERTICAL;
    // Keeps the divisor at 1 or more when low equals high.
    int range = std::max(1, s->high - s->low);
    int length = vertical ? r.bottom - r.top : r.right - r.left;
    // Scales the position to pixels: position 30 in 0..100 on a bar 200 pixels long gives 60.
    int filled = MulDiv(s->pos - s->low, length, range);
    if (style & PBS_SMOOTH) {
        RECT f = r;
        if (vertical)
            f.top = f.bottom - filled;
        else
            f.right = f.left + filled;
        FillRect(hdc, &f, bar);
    } else {
        // Blocks two thirds of the bar's thickness wide, two pixels apart.
        int thickness = vertical ? r.right - r.left : r.bottom - r.top;
        int block = std::max(1, MulDiv(thickness, 2, 3)), gap = 2;
        // A block is drawn whole once its start lies inside the filled part, so the bar can run
        // past it. With 12-pixel blocks and 50 pixels filled, blocks start at 0, 14, 28 and 42,
        // and the last ends at 54 unless the bar's length cuts it off.
        for (int at = 0; at < filled; at += block + gap) {
            int end = std::min(at + block, length);
            // Vertical bars grow upwards, so offsets are taken from the bottom edge.
            RECT b = vertical ? RECT{r.left, r.bottom - end, r.right, r.bottom - at}
                              : RECT{r.left + at, r.top, r.left + end, r.bottom};
            FillRect(hdc, &b, bar);
        }
    }
    if (s->back != CLR_DEFAULT)
        DeleteObject(back);
    if (s->bar != CLR_DEFAULT)
        DeleteObject(bar);
}

// Sorts the two limits first, because std::clamp is undefined when the lower bound exceeds the
// upper, and a caller may set low above high.
int Clamp(const ProgressState& s, int v) {
    return std::clamp(v, std::min(s.low, s.high), std::max(s.low, s.high));
}

LRESULT CALLBACK ProgressProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    ProgressState* s = StateOf(h);
    auto changed = [h] { InvalidateRect(h, nullptr, FALSE); };
    switch (msg) {
        case WM_NCCREATE:
            // The classic bar has a static edge of its own.
            SetWindowLongW(
                h, GWL_EXSTYLE,
                (GetWindowLongW(h, GWL_EXSTYLE) & ~(WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE)) | WS_EX_STATICEDGE);
            SetWindowLongPtrW(h, 0, reinterpret_cast<LONG_PTR>(new ProgressState));
            return DefWindowProcW(h, msg, wp, lp);
        case WM_NCDESTROY:
            delete s;
            // Clears the slot so that messages arriving after this one find null, not the freed
            // state.
            SetWindowLongPtrW(h, 0, 0);
            return DefWindowProcW(h, msg, wp, lp);
        // Claims the erase as done: PaintProgress fills the whole client area itself, and a
        // separate erase would flicker.
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT:
            User::Kit::PaintOrPrint(h, msg, wp, PaintProgress);
            return 0;
        case WM_GETDLGCODE:
            return 0;
    }
    // Messages can arrive before WM_NCCREATE, and the cases below all dereference the state.
    if (!s)
        return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
        case PBM_SETRANGE:
        case PBM_SETRANGE32: {
            // The old range is packed into 16-bit halves, so larger limits are truncated: a high
            // of 100000 comes back as 34464.
            LRESULT old = MAKELONG(static_cast<WORD>(s->low), static_cast<WORD>(s->high));
            if (msg == PBM_SETRANGE) {
                // The 16-bit form yields limits of 0..65535; negative or larger ones need
                // PBM_SETRANGE32.
                s->low = LOWORD(lp);
                s->high = HIWORD(lp);
            } else {
                s->low = static_cast<int>(wp);
                s->high = static_cast<int>(lp);
            }
            // The old position may lie outside the new range, and painting relies on it being
            // within the limits.
            s->pos = Clamp(*s, s->pos);
            changed();
            return old;
        }
        case PBM_GETRANGE: {
            // The structure is optional; the return value alone carries one limit, low for a
            // nonzero wParam and high otherwise.
            if (auto* r = reinterpret_cast<PBRANGE*>(lp)) {
                r->iLow = s->low;
                r->iHigh = s->high;
            }
            return wp ? s->low : s->high;
        }
        case PBM_SETPOS: {
            int old = s->pos;
            s->pos = Clamp(*s, static_cast<int>(static_cast<INT_PTR>(wp)));
            if (s->pos != old)
                changed();
            return old;
        }
        case PBM_DELTAPOS: {
            int old = s->pos;
            s->pos = Clamp(*s, old + static_cast<int>(static_cast<INT_PTR>(wp)));
            if (s->pos != old)
                changed();
            return old;
        }
        case PBM_SETSTEP: {
            int old = s->step;
            s->step = static_cast<int>(static_cast<INT_PTR>(wp));
            return old;
        }
        case PBM_STEPIT: {
            int old = s->pos;
            int next = old + s->step;
            // Past the end it starts over from the beginning.
            if (s->high > s->low && (next > s->high || next < s->low))
                next =
                    s->low + ((next - s->low) % (s->high - s->low) + (s->high - s->low)) % (s->high - s->low);
            s->pos = Clamp(*s, next);
            changed();
            return old;
        }
        case PBM_GETPOS:
            return s->pos;
        case PBM_SETBARCOLOR: {
            COLORREF old = s->bar;
            s->bar = static_cast<COLORREF>(lp);
            changed();
            return old;
        }
        case PBM_SETBKCOLOR: {
            COLORREF old = s->back;
            s->back = static_cast<COLORREF>(lp);
            changed();
            return old;
        }
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

namespace User {

void RegisterCommonClasses() {
    // Redrawing on any size change matters because the fill is scaled to the window's length.
    auto add = [](LPCWSTR name, WNDPROC proc, int extra, HBRUSH bg) {
        WNDCLASSEXW wc{sizeof(wc), CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS, proc, 0,       extra, nullptr,
                       nullptr,    LoadCursorW(nullptr, IDC_ARROW),          bg,   nullptr, name,  nullptr};
        AddClass(wc, true);
    };
    // The extra bytes hold the state pointer that StateOf reads at offset 0. No background brush
    // is needed, as the procedure handles erasing.
    add(PROGRESS_CLASSW, ProgressProc, sizeof(LONG_PTR), nullptr);
    Comctl::RegisterHeader();
    Comctl::RegisterListView();
    Comctl::RegisterTreeView();
    Comctl::RegisterTrackBar();
    Comctl::RegisterUpDown();
    Comctl::RegisterHotKey();
    Comctl::RegisterDateTime();
    Comctl::RegisterTab();
    // Created by the programs but not used beyond being there: blank windows in the face colour.
    for (LPCWSTR name : {WC_COMBOBOXEXW, WC_IPADDRESSW, WC_LINK, ANIMATE_CLASSW, MONTHCAL_CLASSW,
                         STATUSCLASSNAMEW, TOOLBARCLASSNAMEW, REBARCLASSNAMEW})
        add(name, DefWindowProcW, 0, reinterpret_cast<HBRUSH>(COLOR_3DFACE + 1));
}

}  // namespace User

// Only validates the structure's size; the requested class flags are not consulted, and
// registration is done by RegisterCommonClasses.
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* icc) {
    if (!icc || icc->dwSize != sizeof(INITCOMMONCONTROLSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

void WINAPI InitCommonControls() {}
