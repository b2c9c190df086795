// DefWindowProc's modal loops on the frame: moving and sizing by the mouse (SC_MOVE, SC_SIZE) and the caption
// buttons, which show pressed while the button is down over them and act when it is let go there.
#include "User.h"

#include <algorithm>

namespace User {
namespace {

// Runs the loop until the button is let go (or, when it started up, pressed), Escape or a quit; `track` sees
// every pointer position. Returns false when cancelled.
template <class Track>
bool MouseLoop(HWND hwnd, bool buttonDown, Track track) {
    // With the capture, mouse messages keep coming to this window when the pointer leaves it.
    // Losing the capture is therefore taken as a cancel below.
    SetCapture(hwnd);
    bool ok = true;
    for (;;) {
        MSG m;
        if (!GetMessageW(&m, nullptr, 0, 0)) {
            // The quit message has been taken off the queue here, so it is posted again for the
            // outer message loop to end on.
            PostQuitMessage(static_cast<int>(m.wParam));
            ok = false;
            break;
        }
        if (GetCapture() != hwnd) {
            ok = false;
            break;
        }
        bool up = m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP;
        bool down = m.message == WM_LBUTTONDOWN || m.message == WM_NCLBUTTONDOWN;
        if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE || up || down) {
            // The position is tracked before the end is tested, so the point of release counts
            // too.
            track(m.pt);
            // A drag begun with the button down ends when it is let go; one begun without it, as
            // from the keyboard, ends on a press.
            if (buttonDown ? up : down)
                break;
            continue;
        }
        if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
            if (m.wParam == VK_ESCAPE) {
                ok = false;
                break;
            }
            // Return accepts the current position like a release. Other key presses are swallowed.
            if (m.wParam == VK_RETURN)
                break;
            continue;
        }
        if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST)
            continue;
        // Everything else is still dispatched, so painting and timers go on during the drag.
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    if (GetCapture() == hwnd)
        ReleaseCapture();
    return ok;
}

// The window rectangle in its parent's client coordinates (the screen for top-level windows).
RECT PlaceOf(HWND hwnd) {
    auto w = Get(hwnd);
    Guard g(Lock());
    return w ? w->window : RECT{};
}

}  // namespace

void SizeMoveLoop(HWND hwnd, WPARAM command, POINT start) {
    auto w = Get(hwnd);
    if (!w || (w->style & WS_MAXIMIZE))
        return;
    // The low four bits carry the edge: 0xF008 is SC_SIZE with WMSZ_BOTTOMRIGHT, which sets both
    // right and bottom. SC_SIZE without an edge is refused below.
    bool size = (command & 0xFFF0) == SC_SIZE;
    UINT edge = static_cast<UINT>(command & 0x000F);  // WMSZ_*, or HTCAPTION's 2 with SC_MOVE
    if (size && (!(w->style & WS_THICKFRAME) || edge < WMSZ_LEFT || edge > WMSZ_BOTTOMRIGHT))
        return;
    bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
    bool right = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
    bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
    bool bottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
    // Each step is computed from this first rectangle and not from the last one, so limits and
    // changes by the window do not add up. A cancel puts it back.
    RECT origin = PlaceOf(hwnd);
    POINT from = start;
    bool pressed = GetKeyState(VK_LBUTTON) < 0;
    // Without a pressed button there is no press point to measure from, so movement counts from
    // where the pointer is now.
    if (!pressed)
        GetCursorPos(&from);
    SendMessageW(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    auto apply = [&](POINT pt) {
        // Handlers of the messages sent during the loop may destroy the window.
        if (!IsWindow(hwnd))
            return;
        int dx = pt.x - from.x, dy = pt.y - from.y;
        RECT r = origin;
        if (!size) {
            OffsetRect(&r, dx, dy);
            // The window may change the rectangle in its handler; what it leaves there is applied,
            // and likewise after WM_SIZING.
            SendMessageW(hwnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
        } else {
            MINMAXINFO mmi = MinMaxInfo(hwnd);
            // std::clamp needs lo <= hi, so a maximum below the minimum is raised to it and the
            // minimum wins.
            auto span = [](LONG v, LONG lo, LONG hi) { return std::clamp<LONG>(v, lo, std::max(lo, hi)); };
            // The opposite edge stays put. From left 100 and right 500, dragging by 350 leaves a
            // width of 50; with a minimum of 120 the left edge stops at 380.
            if (left)
                r.left = r.right - span(r.right - (r.left + dx), mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x);
            if (right)
                r.right = r.left + span(r.right + dx - r.left, mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x);
            if (top)
                r.top = r.bottom - span(r.bottom - (r.top + dy), mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y);
            if (bottom)
                r.bottom = r.top + span(r.bottom + dy - r.top, mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y);
            SendMessageW(hwnd, WM_SIZING, edge, reinterpret_cast<LPARAM>(&r));
        }
        RECT now = PlaceOf(hwnd);
        if (!EqualRect(&now, &r))
            SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOZORDER | SWP_NOACTIVATE | (size ? 0 : SWP_NOSIZE));
        UpdateWindow(hwnd);
    };
    bool ok = MouseLoop(hwnd, pressed, apply);
    if (!ok && IsWindow(hwnd))
        SetWindowPos(hwnd, nullptr, origin.left, origin.top, origin.right - origin.left,
                     origin.bottom - origin.top, SWP_NOZORDER | SWP_NOACTIVATE);
    if (IsWindow(hwnd))
        SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

void TrackCaptionButton(HWND hwnd, int hit) {
    auto w = Get(hwnd);
    if (!w)
        return;
    // Does nothing when the state stays the same, so moving within the button does not repaint it.
    // The redraw comes after the lock is released, as it may send messages to the window.
    auto press = [&](bool on) {
        int now = on ? hit : 0;
        {
            Guard g(Lock());
            if (w->ncPressed == now)
                return;
            w->ncPressed = now;
        }
        RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASENOW | RDW_NOCHILDREN);
    };
    press(true);
    bool over = true;
    bool ok = MouseLoop(hwnd, true, [&](POINT pt) {
        if (!IsWindow(hwnd))
            return;
        // Holds the result for the last position, the release included: letting go beside the
        // button leaves it false and no command is sent.
        over = SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y)) == hit;
        press(over);
    });
    if (!IsWindow(hwnd))
        return;
    // The button is drawn released before the command goes out, because the command may destroy
    // the window or run for long.
    press(false);
    if (!ok || !over)
        return;
    // A hit that is neither close nor minimize counts as the maximize button, which restores a
    // maximized window.
    WPARAM command = hit == HTCLOSE       ? SC_CLOSE
                     : hit == HTMINBUTTON ? SC_MINIMIZE
                     : IsZoomed(hwnd)     ? SC_RESTORE
                                          : SC_MAXIMIZE;
    POINT pt;
    GetCursorPos(&pt);
    SendMessageW(hwnd, WM_SYSCOMMAND, command, MAKELPARAM(pt.x, pt.y));
}

}  // namespace User
