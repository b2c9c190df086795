// Scroll bars: the standard ones in a window's frame and the "ScrollBar" control, their state, classic
// drawing and the mouse tracking that sends WM_HSCROLL / WM_VSCROLL.
#include "User.h"

#include <algorithm>

namespace User {
namespace {

// State of one bar. `max` is inclusive, a `page` of 0 means a thumb of fixed size, and `track` is
// the position last reported while dragging, separate from `pos`.
struct Bar {
    int min = 0, max = 100, pos = 0, track = 0;
    UINT page = 0;
    UINT disabled = 0;  // ESB_ bits
};

// Keyed by window and by SB_HORZ, SB_VERT or SB_CTL, so one window can own several bars. Access
// needs Lock().
std::map<std::pair<HWND, int>, Bar>& Bars() {
    static auto* m = new std::map<std::pair<HWND, int>, Bar>;
    return *m;
}

// Creates the bar with default values if it is not there yet. The reference points into the shared
// map, so use it only while holding Lock(); Peek gives a copy for work outside the lock.
Bar& BarOf(HWND h, int which) {
    return Bars()[{h, which}];
}

// A copy of the state, without making one for a bar that has none.
Bar Peek(HWND h, int which) {
    Guard g(Lock());
    auto it = Bars().find({h, which});
    return it == Bars().end() ? Bar{} : it->second;
}

// Restores the rules the rest relies on: max is not below min, the page fits the range, and pos
// leaves a full page visible. With 0 to 100 and a page of 10 the highest position is 100 - 9 = 91,
// so 95 becomes 91.
void Normalize(Bar& b) {
    if (b.max < b.min)
        b.max = b.min;
    UINT span = static_cast<UINT>(b.max - b.min + 1);
    if (b.page > span)
        b.page = span;
    int top = b.max - std::max<int>(static_cast<int>(b.page) - 1, 0);
    b.pos = std::clamp(b.pos, b.min, std::max(b.min, top));
}

// Where the pieces of a bar lie inside `r` (vertical: top to bottom).
struct Geometry {
    RECT r{}, up{}, down{}, thumb{};
    bool vertical = true;
    int shaftStart = 0, shaftEnd = 0, thumbLen = 0;
};

// Works out arrows, shaft and thumb. For a vertical bar 200 long with arrows of 16, the shaft is
// 168. A range of 0 to 99 with page 25 gives a thumb of 42 and a travel of 75, so pos 30 puts the
// thumb at 16 + 126 * 30 / 75, about 66.
Geometry Measure(const Bar& b, RECT r, bool vertical) {
    Geometry g;
    g.r = r;
    g.vertical = vertical;
    int len = vertical ? r.bottom - r.top : r.right - r.left;
    // On a short bar the arrows share the length: 20 pixels give two arrows of 10 and no shaft.
    int arrow = std::min(vertical ? GetSystemMetrics(SM_CYVSCROLL) : GetSystemMetrics(SM_CXHSCROLL), len / 2);
    if (vertical) {
        g.up = RECT{r.left, r.top, r.right, r.top + arrow};
        g.down = RECT{r.left, r.bottom - arrow, r.right, r.bottom};
        g.shaftStart = g.up.bottom;
        g.shaftEnd = g.down.top;
    } else {
        g.up = RECT{r.left, r.top, r.left + arrow, r.bottom};
        g.down = RECT{r.right - arrow, r.top, r.right, r.bottom};
        g.shaftStart = g.up.right;
        g.shaftEnd = g.down.left;
    }
    int shaft = g.shaftEnd - g.shaftStart;
    int span = b.max - b.min + 1;
    int thumb = b.page ? std::max(8, MulDiv(shaft, static_cast<int>(b.page), span))
                       : GetSystemMetrics(vertical ? SM_CYVTHUMB : SM_CXHTHUMB);
    // No thumb when it does not fit, when both arrows are disabled or when the page covers the
    // whole range. Callers test thumbLen before using the thumb rectangle.
    if (thumb > shaft || b.disabled == ESB_DISABLE_BOTH || (span - static_cast<int>(b.page) <= 0 && b.page)) {
        g.thumbLen = 0;
        return g;
    }
    g.thumbLen = thumb;
    // Number of steps between the first and last position. A page of 0 counts as 1, matching the
    // limit in Normalize.
    int travel = span - std::max<int>(static_cast<int>(b.page), 1);
    int at = g.shaftStart + (travel > 0 ? MulDiv(shaft - thumb, b.pos - b.min, travel) : 0);
    g.thumb = vertical ? RECT{r.left, at, r.right, at + thumb} : RECT{at, r.top, at + thumb, r.bottom};
    return g;
}

// One font per size, made on first use and kept, so callers must not delete it.
HFONT ArrowFont(int size) {
    static std::map<int, HFONT> fonts;
    Guard g(Lock());
    auto& f = fonts[size];
    if (!f)
        f = CreateFontW(-size, 0, 0, 0, FW_NORMAL, 0, 0, 0, SYMBOL_CHARSET, 0, 0, 0, 0, L"Marlett");
    return f;
}

void Arrow(HDC hdc, RECT r, const wchar_t* glyph, bool pushed, bool disabled) {
    FillRect(hdc, &r, GetSysColorBrush(COLOR_3DFACE));
    RECT e = r;
    if (pushed)
        FrameRect(hdc, &e, GetSysColorBrush(COLOR_3DSHADOW));
    else
        DrawEdge(hdc, &e, EDGE_RAISED, BF_RECT);
    HGDIOBJ old =
        SelectObject(hdc, ArrowFont(std::max<int>(6, std::min(r.right - r.left, r.bottom - r.top) - 6)));
    SetBkMode(hdc, TRANSPARENT);
    if (pushed)
        OffsetRect(&r, 1, 1);
    // A disabled arrow looks engraved: a highlight copy one pixel down and right, then the shadow
    // copy over it. The order matters, as the second has to cover the first.
    if (disabled) {
        RECT s = r;
        OffsetRect(&s, 1, 1);
        SetTextColor(hdc, GetSysColor(COLOR_3DHILIGHT));
        DrawTextW(hdc, glyph, 1, &s, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SetTextColor(hdc, GetSysColor(COLOR_3DSHADOW));
    } else {
        SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
    }
    DrawTextW(hdc, glyph, 1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(hdc, old);
}

}  // namespace

// Makes the arrow drawing available outside this unnamed namespace.
void DrawArrowBox(HDC hdc, RECT r, const wchar_t* glyph, bool pushed, bool disabled) {
    Arrow(hdc, r, glyph, pushed, disabled);
}

namespace {

// The classic shaft: a half-tone of the highlight and face colours.
HBRUSH ShaftBrush() {
    static HBRUSH b = [] {
        WORD bits[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
        HBITMAP bm = CreateBitmap(8, 8, 1, 1, bits);
        HBRUSH br = CreatePatternBrush(bm);
        // The pattern brush keeps its own copy of the bits, so the bitmap can go at once. The
        // brush itself is made once and shared.
        DeleteObject(bm);
        return br;
    }();
    return b;
}

// `pushed` is 1 for the up or left arrow, 2 for the down or right one and 0 for none. A disabled
// window greys both arrows and hides the thumb, whatever the bar's own bits say.
void Draw(HDC hdc, const Bar& b, RECT r, bool vertical, bool windowDisabled, int pushed) {
    Geometry g = Measure(b, r, vertical);
    bool all = windowDisabled || b.disabled == ESB_DISABLE_BOTH;
    Arrow(hdc, g.up, vertical ? L"5" : L"3", pushed == 1, all || (b.disabled & ESB_DISABLE_LTUP));
    Arrow(hdc, g.down, vertical ? L"6" : L"4", pushed == 2, all || (b.disabled & ESB_DISABLE_RTDN));
    RECT shaft = vertical ? RECT{r.left, g.shaftStart, r.right, g.shaftEnd}
                          : RECT{g.shaftStart, r.top, g.shaftEnd, r.bottom};
    // A brush made from a monochrome bitmap takes its two colours from the DC's text and
    // background colours at the time of the fill, so they are set first and put back afterwards.
    COLORREF oldText = SetTextColor(hdc, GetSysColor(COLOR_3DFACE));
    COLORREF oldBk = SetBkColor(hdc, GetSysColor(COLOR_3DHILIGHT));
    FillRect(hdc, &shaft, ShaftBrush());
    SetTextColor(hdc, oldText);
    SetBkColor(hdc, oldBk);
    if (g.thumbLen && !all) {
        RECT t = g.thumb;
        FillRect(hdc, &t, GetSysColorBrush(COLOR_3DFACE));
        DrawEdge(hdc, &t, EDGE_RAISED, BF_RECT);
    }
}

// The bar's rectangle in window coordinates (standard bars) or client coordinates (the control).
bool Place(HWND h, int which, RECT& r) {
    if (which == SB_CTL) {
        GetClientRect(h, &r);
        return true;
    }
    auto w = Get(h);
    if (!w)
        return false;
    Guard g(Lock());
    // Uses the same Layout as painting, so the mouse meets the bar where it was drawn. A bar that
    // Layout left out has an empty rectangle and gives false.
    NcLayout l = Layout(*w);
    r = which == SB_VERT ? l.vscroll : l.hscroll;
    return r.right > r.left && r.bottom > r.top;
}

// A standard bar belongs to the frame. AddUpdate heeds RDW_FRAME only along with RDW_INVALIDATE,
// and RDW_ERASENOW makes EraseNow send WM_NCPAINT straight away. With no rectangle given, the
// client area is invalidated too.
void Redraw(HWND h, int which) {
    if (which == SB_CTL)
        InvalidateRect(h, nullptr, FALSE);
    else
        RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASENOW | RDW_NOCHILDREN);
}

bool Vertical(HWND h, int which) {
    return which == SB_CTL ? (GetWindowLongW(h, GWL_STYLE) & SBS_VERT) != 0 : which == SB_VERT;
}

}  // namespace

// Empty rectangles mean the bar is absent and are skipped, so DefNcPaint can pass both without
// checking.
void DrawScrollBars(HWND hwnd, HDC hdc, const RECT& vscroll, const RECT& hscroll) {
    Bar v = Peek(hwnd, SB_VERT), hb = Peek(hwnd, SB_HORZ);
    bool disabled = !IsWindowEnabled(hwnd);
    if (vscroll.right > vscroll.left)
        Draw(hdc, v, vscroll, true, disabled, 0);
    if (hscroll.right > hscroll.left)
        Draw(hdc, hb, hscroll, false, disabled, 0);
}

// Clears the horizontal, vertical and control entries (0, 1 and 2), so a later window with the
// same handle value does not inherit them.
void DropScrollBars(HWND h) {
    Guard g(Lock());
    for (int i = 0; i < 3; ++i)
        Bars().erase({h, i});
}

// The mouse on a bar: arrows and the shaft scroll by lines and pages, the thumb is dragged; the loop runs
// until the button comes up, as on Windows.
void TrackScrollBar(HWND h, int which, POINT screen) {
    RECT r;
    if (!Place(h, which, r))
        return;
    bool vertical = Vertical(h, which);
    // The control reports to its parent and passes its own handle in lParam; a standard bar
    // reports to its own window with lParam 0.
    HWND target = which == SB_CTL ? GetParent(h) : h;
    UINT msg = vertical ? WM_VSCROLL : WM_HSCROLL;
    LPARAM ctl = which == SB_CTL ? reinterpret_cast<LPARAM>(h) : 0;
    // Converts to the coordinates Place uses: client for the control, window for standard bars.
    auto toBar = [&](POINT s) {
        if (which == SB_CTL) {
            ScreenToClient(h, &s);
        } else {
            RECT wr;
            GetWindowRect(h, &wr);
            s.x -= wr.left;
            s.y -= wr.top;
        }
        return s;
    };
    // State and geometry are taken once and kept for the whole drag, so changes made by the scroll
    // handler do not shift the scale under the mouse.
    Bar b = Peek(h, which);
    if (b.disabled == ESB_DISABLE_BOTH)
        return;
    Geometry g = Measure(b, r, vertical);
    POINT p = toBar(screen);
    WORD code;
    bool thumb = false;
    if (PtInRect(&g.up, p))
        code = SB_LINEUP;
    else if (PtInRect(&g.down, p))
        code = SB_LINEDOWN;
    else if (g.thumbLen && PtInRect(&g.thumb, p))
        thumb = true, code = SB_THUMBTRACK;
    else
        code = (vertical ? p.y : p.x) < (vertical ? g.thumb.top : g.thumb.left) ? SB_PAGEUP : SB_PAGEDOWN;
    // An arrow or the shaft reports once, on the press. The thumb reports nothing until it has
    // moved to another position.
    if (!thumb)
        SendMessageW(target, msg, MAKEWPARAM(code, 0), ctl);
    // Distance from the start of the thumb to the mouse. Pressing at 70 on a thumb starting at 66
    // gives 4, and keeping that distance stops the thumb from jumping.
    int grab = vertical ? p.y - g.thumb.top : p.x - g.thumb.left;
    int trackPos = b.pos;
    // Capture brings in the moves and the button release even when the mouse has left the window.
    SetCapture(h);
    for (;;) {
        MSG m;
        if (!GetMessageW(&m, nullptr, 0, 0)) {
            // GetMessageW returned 0, so this loop has taken WM_QUIT. It is posted again for the
            // outer message loop, which would otherwise keep running.
            PostQuitMessage(static_cast<int>(m.wParam));
            break;
        }
        if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP)
            break;
        if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
            if (thumb) {
                POINT q = toBar(m.pt);
                int shaft = g.shaftEnd - g.shaftStart - g.thumbLen;
                int at = (vertical ? q.y : q.x) - grab - g.shaftStart;
                int travel = b.max - b.min + 1 - std::max<int>(static_cast<int>(b.page), 1);
                // The reverse of the calculation in Measure: with 126 free pixels and a travel of
                // 75, offset 50 gives 50 * 75 / 126, rounded to 30. Clamping holds the thumb at
                // the end when the mouse goes past it.
                int pos = b.min + (shaft > 0 ? MulDiv(std::clamp(at, 0, shaft), travel, shaft) : 0);
                if (pos != trackPos) {
                    trackPos = pos;
                    {
                        Guard gl(Lock());
                        // The message carries just 16 bits of the position. The full value is
                        // stored first, so a handler can read it through SIF_TRACKPOS.
                        BarOf(h, which).track = pos;
                    }
                    SendMessageW(target, msg, MAKEWPARAM(SB_THUMBTRACK, static_cast<WORD>(pos)), ctl);
                }
            }
            continue;
        }
        // Other mouse messages are dropped during tracking; the rest, such as paints and timers,
        // are dispatched so the windows stay alive.
        if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST)
            continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    // A scroll handler may have given the capture to another window, which must keep it.
    if (GetCapture() == h)
        ReleaseCapture();
    // Reports where the drag ended, or the starting position if the thumb did not move. `pos` is
    // not changed here; the target has to set it in response.
    if (thumb)
        SendMessageW(target, msg, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(trackPos)), ctl);
    SendMessageW(target, msg, MAKEWPARAM(SB_ENDSCROLL, 0), ctl);
}

LRESULT CALLBACK ScrollBarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_NCDESTROY:
            DropScrollBars(h);
            break;
        case WM_ERASEBKGND:
            // Draw covers the whole client area, so erasing first would only add flicker.
            return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT: {
            PAINTSTRUCT ps{};
            // For WM_PRINTCLIENT the caller supplies the DC in wParam, and no BeginPaint and
            // EndPaint pair is involved.
            HDC hdc = msg == WM_PAINT ? BeginPaint(h, &ps) : reinterpret_cast<HDC>(wp);
            Bar b = Peek(h, SB_CTL);
            RECT r;
            GetClientRect(h, &r);
            Draw(hdc, b, r, Vertical(h, SB_CTL), !IsWindowEnabled(h), 0);
            if (msg == WM_PAINT)
                EndPaint(h, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN:
        // The second press of a fast double click arrives as this message and is handled like any
        // other press, so quick clicks on an arrow all count.
        case WM_LBUTTONDBLCLK: {
            POINT s{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            ClientToScreen(h, &s);
            TrackScrollBar(h, SB_CTL, s);
            return 0;
        }
        case WM_ENABLE:
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case SBM_SETPOS:
            return SetScrollPos(h, SB_CTL, static_cast<int>(wp), static_cast<BOOL>(lp));
        case SBM_GETPOS:
            return GetScrollPos(h, SB_CTL);
        case SBM_SETRANGE:
        case SBM_SETRANGEREDRAW: {
            // The old position is the message's result. It is read first because a new range can
            // clamp it.
            int old = GetScrollPos(h, SB_CTL);
            SetScrollRange(h, SB_CTL, static_cast<int>(wp), static_cast<int>(lp), msg == SBM_SETRANGEREDRAW);
            return old;
        }
        case SBM_GETRANGE:
            GetScrollRange(h, SB_CTL, reinterpret_cast<int*>(wp), reinterpret_cast<int*>(lp));
            return 0;
        case SBM_ENABLE_ARROWS:
            return EnableScrollBar(h, SB_CTL, static_cast<UINT>(wp));
        case SBM_SETSCROLLINFO:
            return SetScrollInfo(h, SB_CTL, reinterpret_cast<LPCSCROLLINFO>(lp), static_cast<BOOL>(wp));
        case SBM_GETSCROLLINFO:
            return GetScrollInfo(h, SB_CTL, reinterpret_cast<LPSCROLLINFO>(lp));
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace User

using namespace User;

// Changes just the fields named in fMask and returns the position after clamping, which may differ
// from the one asked for.
int WINAPI SetScrollInfo(HWND h, int which, LPCSCROLLINFO si, BOOL redraw) {
    if (!IsWindow(h) || !si || which < SB_HORZ || which > SB_CTL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int pos;
    {
        Guard g(Lock());
        Bar& b = BarOf(h, which);
        if (si->fMask & SIF_RANGE) {
            b.min = si->nMin;
            b.max = si->nMax;
        }
        if (si->fMask & SIF_PAGE)
            b.page = si->nPage;
        if (si->fMask & SIF_POS)
            b.pos = si->nPos;
        // Runs after all the fields are in, so a position given together with a new range is
        // judged by the new range.
        Normalize(b);
        pos = b.pos;
    }
    // Redraw sends messages, so it is called after the locked block has ended.
    if (redraw)
        Redraw(h, which);
    Changed();
    return pos;
}

BOOL WINAPI GetScrollInfo(HWND h, int which, LPSCROLLINFO si) {
    if (!IsWindow(h) || !si || which < SB_HORZ || which > SB_CTL)
        return FALSE;
    Guard g(Lock());
    auto it = Bars().find({h, which});
    if (it == Bars().end() && which != SB_CTL) {
        // A window bar never set: there is one only when the style has it.
        DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
        // Without stored state the style decides: no such bar means failure. A bar that was set
        // before is reported even if the style no longer has it.
        if (!(style & (which == SB_VERT ? WS_VSCROLL : WS_HSCROLL)))
            return FALSE;
    }
    const Bar& b = BarOf(h, which);
    if (si->fMask & SIF_RANGE) {
        si->nMin = b.min;
        si->nMax = b.max;
    }
    if (si->fMask & SIF_PAGE)
        si->nPage = b.page;
    if (si->fMask & SIF_POS)
        si->nPos = b.pos;
    if (si->fMask & SIF_TRACKPOS)
        si->nTrackPos = b.track;
    return TRUE;
}

int WINAPI SetScrollPos(HWND h, int which, int pos, BOOL redraw) {
    int old = GetScrollPos(h, which);
    SCROLLINFO si{sizeof(si), SIF_POS, 0, 0, 0, pos, 0};
    SetScrollInfo(h, which, &si, redraw);
    return old;
}

// Returns 0 on failure too, so the result alone cannot tell that from a position of 0.
int WINAPI GetScrollPos(HWND h, int which) {
    SCROLLINFO si{sizeof(si), SIF_POS};
    return GetScrollInfo(h, which, &si) ? si.nPos : 0;
}

BOOL WINAPI SetScrollRange(HWND h, int which, int lo, int hi, BOOL redraw) {
    // Subtracts in 64 bits because the difference may not fit an int: -2147483648 to 0 is
    // 2147483648 wide and is refused.
    if (hi - static_cast<long long>(lo) > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SCROLLINFO si{sizeof(si), SIF_RANGE, lo, hi, 0, 0, 0};
    // SetScrollInfo returns a position, and 0 is a valid one, so its result is discarded in favour
    // of TRUE.
    return IsWindow(h) && (SetScrollInfo(h, which, &si, redraw), TRUE);
}

// On failure both outputs are set to 0. Either pointer may be null.
BOOL WINAPI GetScrollRange(HWND h, int which, int* lo, int* hi) {
    SCROLLINFO si{sizeof(si), SIF_RANGE};
    BOOL ok = GetScrollInfo(h, which, &si);
    if (lo)
        *lo = ok ? si.nMin : 0;
    if (hi)
        *hi = ok ? si.nMax : 0;
    return ok;
}

BOOL WINAPI ShowScrollBar(HWND h, int which, BOOL show) {
    if (!IsWindow(h))
        return FALSE;
    if (which == SB_CTL)
        return ShowWindow(h, show ? SW_SHOW : SW_HIDE), TRUE;
    // Anything but SB_VERT or SB_HORZ is taken as both window bars; SB_CTL was dealt with above by
    // showing or hiding the control itself.
    DWORD bits = which == SB_VERT ? WS_VSCROLL : which == SB_HORZ ? WS_HSCROLL : WS_VSCROLL | WS_HSCROLL;
    DWORD style = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
    DWORD next = show ? style | bits : style & ~bits;
    if (next != style) {
        SetWindowLongW(h, GWL_STYLE, static_cast<LONG>(next));
        // A style change alone does not move the client area; SWP_FRAMECHANGED has the frame
        // worked out again. It is skipped when the bits were already as wanted.
        SetWindowPos(h, nullptr, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    return TRUE;
}

BOOL WINAPI EnableScrollBar(HWND h, UINT which, UINT arrows) {
    if (!IsWindow(h))
        return FALSE;
    bool changed = false;
    for (int bar : {SB_HORZ, SB_VERT, SB_CTL}) {
        // SB_BOTH means the two window bars and leaves the control's entry alone.
        if (!(static_cast<int>(which) == bar || (which == SB_BOTH && bar != SB_CTL)))
            continue;
        Guard g(Lock());
        Bar& b = BarOf(h, bar);
        // Compared before the new bits are stored, so the result is TRUE only if at least one bar
        // changed.
        changed |= b.disabled != (arrows & 3);
        b.disabled = arrows & 3;
    }
    // Redrawing a window bar repaints the whole frame, so SB_VERT serves for the horizontal bar
    // and for both as well.
    if (changed)
        Redraw(h, static_cast<int>(which) == SB_CTL ? SB_CTL : SB_VERT);
    return changed;
}
