// Input: injected mouse and keyboard events, their routing and cooking into messages, focus, activation,
// capture, keyboard state, mouse tracking and accelerators.
#include "User.h"

#include "win/resources.h"

#include <algorithm>

namespace User {
namespace {

// Cursor position in screen pixels, shared by all threads and changed under Lock(). SendInput
// moves it, and Route copies it into each raw event, so a message read late still carries the
// point where its event happened.
POINT g_cursor{0, 0};
// Key and button state at injection time: 0x80 while down, 0 otherwise, with no toggle bit. The
// per-queue keys table follows later, as messages go through ProcessKeyState, so the two can
// differ while events are still queued.
BYTE g_async[256] = {};
// Its queue receives keyboard events, as well as mouse events that hit no window.
HWND g_foreground = nullptr;
// Process-wide capture, mirrored in Queue::capture. This one picks the queue when an event is
// injected; the queue's copy picks the window when the event is read.
HWND g_capture = nullptr;
HCURSOR g_cursorShape = nullptr;
int g_cursorShown = 0;
// The last button press that CookInput turned into a message, kept to decide whether the next
// press completes a double click.
struct Click {
    HWND hwnd = nullptr;
    UINT msg = 0;
    DWORD time = 0;
    POINT pt{};
} g_click;

// Builds the MK_ flags from g_async, so the result describes the moment of the call. Route calls
// it at injection, because by the time the event is read the buttons may have changed.
WPARAM MouseKeys() {
    WPARAM k = 0;
    if (g_async[VK_LBUTTON] & 0x80)
        k |= MK_LBUTTON;
    if (g_async[VK_RBUTTON] & 0x80)
        k |= MK_RBUTTON;
    if (g_async[VK_MBUTTON] & 0x80)
        k |= MK_MBUTTON;
    if (g_async[VK_SHIFT] & 0x80)
        k |= MK_SHIFT;
    if (g_async[VK_CONTROL] & 0x80)
        k |= MK_CONTROL;
    return k;
}

// Picks the queue for one event, appends the event and wakes the queue. Mouse events go to the
// capture window or else the window under the cursor, keyboard events to the foreground window. An
// event for which no queue is found is dropped.
void Route(const INPUT& in, DWORD time) {
    RawInput raw{in, nullptr, g_cursor, time};
    std::shared_ptr<Queue> q;
    if (in.type == INPUT_MOUSE) {
        HWND target = g_capture && IsWindow(g_capture) ? g_capture : WindowAt(g_cursor, true);
        // Moving onto another window (or onto none) leaves a tracked window of any thread.
        ForEachQueue([target](Queue& tq) {
            // The window is noted under the lock and the message posted once the guard has gone
            // out of scope.
            HWND left = nullptr;
            {
                Guard g(Lock());
                if (tq.trackWnd && (tq.trackFlags & TME_LEAVE) && target != tq.trackWnd) {
                    left = tq.trackWnd;
                    // A leave request is good for one message, so its flag goes before posting and
                    // further moves do not repeat it. A pending hover request keeps the window
                    // tracked.
                    tq.trackFlags &= ~TME_LEAVE;
                    if (!(tq.trackFlags & TME_HOVER))
                        tq.trackWnd = nullptr, tq.trackFlags = 0;
                }
            }
            if (left)
                PostMessageW(left, WM_MOUSELEAVE, 0, 0);
        });
        raw.target = target;
        if (auto w = Get(target))
            q = w->queue;
        // Off every window the event still goes to the foreground thread: a capture taken there before the
        // event is read gets it.
        if (!target)
            if (auto fg = Get(g_foreground))
                q = fg->queue;
        // Mouse buttons and modifiers as they were at the event.
        raw.input.mi.dwExtraInfo = MouseKeys();
    } else {
        auto fg = Get(g_foreground);
        // With no foreground window the keys go to the thread that injected them.
        q = fg ? fg->queue : Current();
    }
    if (!q)
        return;
    {
        Guard g(Lock());
        q->input.push_back(raw);
    }
    // Woken after the guard is released, so the reading thread finds the event in place and need
    // not wait for this lock.
    q->Wake();
}

// Expects a single flag, not a combination. A flag not listed here counts as a move.
UINT ButtonMessage(DWORD flag) {
    switch (flag) {
        case MOUSEEVENTF_LEFTDOWN:
            return WM_LBUTTONDOWN;
        case MOUSEEVENTF_LEFTUP:
            return WM_LBUTTONUP;
        case MOUSEEVENTF_RIGHTDOWN:
            return WM_RBUTTONDOWN;
        case MOUSEEVENTF_RIGHTUP:
            return WM_RBUTTONUP;
        case MOUSEEVENTF_MIDDLEDOWN:
            return WM_MBUTTONDOWN;
        case MOUSEEVENTF_MIDDLEUP:
            return WM_MBUTTONUP;
        case MOUSEEVENTF_WHEEL:
            return WM_MOUSEWHEEL;
    }
    return WM_MOUSEMOVE;
}

}  // namespace

// Turns one raw event into a message at the time the queue is read. Returns false when the event
// has no live target or is swallowed, and then out is not set. On the mouse path it sends messages
// to window procedures, which can change focus, activation or capture and destroy windows, so
// handles are checked again afterwards.
bool CookInput(Queue& q, RawInput& raw, MSG& out) {
    if (raw.input.type == INPUT_KEYBOARD) {
        const KEYBDINPUT& ki = raw.input.ki;
        bool up = ki.dwFlags & KEYEVENTF_KEYUP;
        WORD vk = ki.wVk;
        // Bit 0 is a repeat count of 1 and bits 16 to 23 hold the scan code: scan 0x1E gives
        // 0x001E0001.
        LPARAM lp = 1 | (static_cast<LPARAM>(ki.wScan & 0xFF) << 16);
        if (ki.dwFlags & KEYEVENTF_UNICODE) {
            vk = VK_PACKET;
            // The whole high word carries the UTF-16 unit, which TranslateMessage takes back out
            // with HIWORD. U+00E9 gives 0x00E90001.
            lp = 1 | (static_cast<LPARAM>(ki.wScan) << 16);
        }
        if (ki.dwFlags & KEYEVENTF_EXTENDEDKEY)
            lp |= 1 << 24;
        bool alt = (q.keys[VK_MENU] & 0x80) && vk != VK_MENU;
        // The Alt key itself counts as Alt held on its press but not on its release.
        if (vk == VK_MENU)
            alt = !up ? true : false;
        // Left out for Unicode input, where bit 29 belongs to the character in the high word.
        if (alt && !(ki.dwFlags & KEYEVENTF_UNICODE))
            lp |= 1 << 29;
        // Bit 30 means the key was already down. This works because q.keys does not yet include
        // this event: ProcessKeyState needs the finished message.
        if (q.keys[vk] & 0x80)
            lp |= 1 << 30;
        // A release carries both the previous-state and the transition bit. The long long
        // constants keep the shift into bit 31 out of the sign bit of an int.
        if (up)
            lp |= (1LL << 30) | (1LL << 31);
        HWND target = q.focus && IsWindow(q.focus) ? q.focus : q.active;
        if (!target)
            return false;
        // System key messages are used while Alt is held, for F10 and Alt themselves, and when the
        // thread has an active window but no focus, so that the active window gets the key.
        bool sys = (lp & (1 << 29)) || vk == VK_F10 || vk == VK_MENU || (!q.focus && q.active);
        if (vk == VK_MENU && up && !(q.keys[VK_MENU] & 0x80))
            sys = true;
        UINT msg = sys ? (up ? WM_SYSKEYUP : WM_SYSKEYDOWN) : (up ? WM_KEYUP : WM_KEYDOWN);
        out = MSG{target, msg, vk, lp, raw.time, raw.pt};
        return true;
    }
    const MOUSEINPUT& mi = raw.input.mi;
    HWND hwnd = raw.target;
    // The capture is the one in force when the event is read, as a loop that took it after the press sees
    // the moves and the release queued behind it.
    if (q.capture && IsWindow(q.capture))
        hwnd = q.capture;
    // The window found at injection may have been destroyed while the event waited in the queue.
    if (!IsWindow(hwnd))
        return false;
    UINT msg = WM_MOUSEMOVE;
    // SendInput splits combined flags before routing, so at most one of these is set and a plain
    // move keeps the default.
    for (DWORD f : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP,
                    MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, MOUSEEVENTF_WHEEL})
        if (mi.dwFlags & f)
            msg = ButtonMessage(f);
    POINT pt = raw.pt;
    // Route has replaced the caller's extra info with the MK_ flags of the moment of injection.
    WPARAM keys = static_cast<WPARAM>(mi.dwExtraInfo);
    // A captured window gets the event as client input wherever the cursor is: no hit test,
    // activation or WM_SETCURSOR, and ht stays HTCLIENT.
    bool captured = GetCapture() == hwnd;
    int ht = HTCLIENT;
    if (!captured) {
        for (;;) {
            // A child that answers HTTRANSPARENT passes the event to the window below it at the
            // same point. The loop ends at the first other answer, or at a window that is gone or
            // is not a child.
            ht = static_cast<int>(SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y)));
            auto w = Get(hwnd);
            if (ht != HTTRANSPARENT || !w || !(w->style & WS_CHILD))
                break;
            hwnd = BelowAt(hwnd, pt);
        }
        if (ht == HTTRANSPARENT)
            ht = HTNOWHERE;
        bool down = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN;
        // Activation comes before the press is delivered, so the window handles the press when it
        // is already active. A press inside the active top-level window skips the question.
        if (down) {
            HWND top = Root(hwnd);
            if (top && top != q.active) {
                LRESULT ma =
                    SendMessageW(hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELPARAM(ht, msg));
                // A reply of 0 also activates, which covers procedures that return 0 without
                // choosing an MA_ value.
                if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT || ma == 0)
                    SetActive(top, true);
                // The two EAT replies discard the press itself; with MA_ACTIVATEANDEAT the
                // activation has still taken place.
                if (ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT)
                    return false;
            }
        }
        if (msg != WM_MOUSEWHEEL)
            SendMessageW(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(ht, msg));
        // The handlers called above may have destroyed the window.
        if (!IsWindow(hwnd))
            return false;
    }
    if (msg == WM_MOUSEWHEEL) {
        // The wheel goes to the focus window, not to the one under the cursor, unless nothing has
        // the focus. The point stays in screen coordinates and the signed delta goes into the high
        // word: -120 is stored as 0xFF88.
        HWND focus = q.focus ? q.focus : hwnd;
        out = MSG{focus,    msg, MAKEWPARAM(keys, static_cast<WORD>(mi.mouseData)), MAKELPARAM(pt.x, pt.y),
                  raw.time, pt};
        return true;
    }
    // Double clicks for classes that ask for them.
    if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN) {
        auto w = Get(hwnd);
        // Presses outside the client area can pair up whatever the class style is. Both presses
        // must have the same window and button, lie at most GetDoubleClickTime() apart and stay
        // within half the system rectangle on each axis. The unsigned time difference stays right
        // when the tick count wraps.
        bool dbl = w && (ht != HTCLIENT || (w->cls->style & CS_DBLCLKS)) && g_click.hwnd == hwnd &&
                   g_click.msg == msg && raw.time - g_click.time <= GetDoubleClickTime() &&
                   std::abs(pt.x - g_click.pt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                   std::abs(pt.y - g_click.pt.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
        if (dbl) {
            // Each double-click message is its press message plus 2: WM_LBUTTONDOWN 0x201 becomes
            // 0x203.
            msg += 2;
            // Forgetting the press makes a third quick click start a new pair instead of giving a
            // second double click.
            g_click = Click{};
        } else {
            g_click = Click{hwnd, msg, raw.time, pt};
        }
    }
    if (ht == HTCLIENT) {
        POINT c = pt;
        ScreenToClient(hwnd, &c);
        out = MSG{hwnd, msg, keys, MAKELPARAM(c.x, c.y), raw.time, pt};
    } else {
        // Non-client messages run in the same order as the client ones, so the offset carries
        // over: 0x201 becomes 0x0A1. They carry the hit code in wParam and screen coordinates in
        // lParam.
        out = MSG{hwnd,
                  msg - WM_MOUSEMOVE + WM_NCMOUSEMOVE,
                  static_cast<WPARAM>(ht),
                  MAKELPARAM(pt.x, pt.y),
                  raw.time,
                  pt};
    }
    return true;
}

// Updates the queue's tracking from a cooked mouse message: it ends a leave request when the mouse
// has gone elsewhere and puts off a hover while the mouse moves. Other messages are ignored.
void AfterInput(Queue& q, const MSG& m) {
    bool mouse = (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) ||
                 (m.message >= WM_NCMOUSEMOVE && m.message <= WM_NCRBUTTONUP + 4);
    if (!mouse)
        return;
    HWND leaveTo = nullptr;
    UINT leaveMsg = WM_MOUSELEAVE;
    {
        Guard g(Lock());
        bool client = m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST;
        if (q.trackWnd && (q.trackFlags & TME_LEAVE)) {
            bool nc = q.trackFlags & TME_NONCLIENT;
            // The second test is true when the message comes from the other kind of area than the
            // tracked one. With client tracking nc is false, so a non-client message, where client
            // is false too, counts as leaving.
            if (m.hwnd != q.trackWnd || client == nc) {
                leaveTo = q.trackWnd;
                leaveMsg = nc ? WM_NCMOUSELEAVE : WM_MOUSELEAVE;
                q.trackFlags &= ~TME_LEAVE;
            }
        }
        if (q.trackWnd && (q.trackFlags & TME_HOVER) && m.hwnd == q.trackWnd &&
            (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE)) {
            // Movement of up to 2 pixels on each axis still counts as resting. From x = 100, 102
            // keeps the deadline, while 103 restarts it with 103 as the new reference.
            if (std::abs(m.pt.x - q.hoverPt.x) > 2 || std::abs(m.pt.y - q.hoverPt.y) > 2) {
                q.hoverPt = m.pt;
                q.hoverDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(q.hoverTime);
            }
        }
        if (!q.trackFlags)
            q.trackWnd = nullptr;
        q.mouseWnd = m.hwnd;
    }
    if (leaveTo)
        PostMessageW(leaveTo, leaveMsg, 0, 0);
}

// Produces the hover message once the deadline has passed, and otherwise leaves out untouched. The
// request is used up by this, but a leave request on the same window stays in force.
void CheckHover(Queue& q, std::chrono::steady_clock::time_point now, std::optional<MSG>& out) {
    Guard g(Lock());
    if (!q.trackWnd || !(q.trackFlags & TME_HOVER) || now < q.hoverDue)
        return;
    HWND h = q.trackWnd;
    q.trackFlags &= ~TME_HOVER;
    if (!q.trackFlags)
        q.trackWnd = nullptr;
    POINT c = g_cursor;
    bool nc = q.trackFlags & TME_NONCLIENT;
    if (!nc)
        ScreenToClient(h, &c);
    out = MSG{h,
              nc ? static_cast<UINT>(WM_NCMOUSEHOVER) : static_cast<UINT>(WM_MOUSEHOVER),
              MouseKeys(),
              MAKELPARAM(c.x, c.y),
              GetTickCount(),
              g_cursor};
}

// Brings the thread's key table up to date from a message, so GetKeyState answers as of the
// messages processed and not as of the injected input.
void ProcessKeyState(Queue& q, const MSG& m) {
    auto set = [&](int vk, bool down) {
        if (down) {
            // The toggle bit flips just on a change from up to down, so auto-repeat does not
            // disturb it. Caps Lock goes 0x00, 0x81 on press, 0x81 on repeat, 0x01 on release,
            // then 0x80 on the next press.
            if (!(q.keys[vk] & 0x80))
                q.keys[vk] ^= 1;
            q.keys[vk] |= 0x80;
        } else {
            q.keys[vk] &= ~0x80;
        }
    };
    Guard g(Lock());
    switch (m.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYUP: {
            bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
            int vk = static_cast<int>(m.wParam & 0xFF);
            set(vk, down);
            // Left and right codes also drive the general code, which is the one TranslateMessage
            // and the accelerators ask for.
            if (vk == VK_LSHIFT || vk == VK_RSHIFT)
                set(VK_SHIFT, down);
            if (vk == VK_LCONTROL || vk == VK_RCONTROL)
                set(VK_CONTROL, down);
            if (vk == VK_LMENU || vk == VK_RMENU)
                set(VK_MENU, down);
            break;
        }
        default: {
            UINT msg = m.message;
            // Non-client button messages are shifted onto their client counterparts, so one switch
            // serves both: 0x0A1 becomes 0x201.
            if (msg >= WM_NCMOUSEMOVE && msg <= WM_NCMOUSEMOVE + 9)
                msg = msg - WM_NCMOUSEMOVE + WM_MOUSEMOVE;
            switch (msg) {
                case WM_LBUTTONDOWN:
                case WM_LBUTTONDBLCLK:
                    set(VK_LBUTTON, true);
                    break;
                case WM_LBUTTONUP:
                    set(VK_LBUTTON, false);
                    break;
                case WM_RBUTTONDOWN:
                case WM_RBUTTONDBLCLK:
                    set(VK_RBUTTON, true);
                    break;
                case WM_RBUTTONUP:
                    set(VK_RBUTTON, false);
                    break;
                case WM_MBUTTONDOWN:
                    set(VK_MBUTTON, true);
                    break;
                case WM_MBUTTONUP:
                    set(VK_MBUTTON, false);
                    break;
            }
        }
    }
}

// Makes the root of hwnd the calling thread's active window, or clears activation when hwnd is
// null. The old window is told first, then foreground and z-order change, then the new window is
// told. A window of another thread is ignored without an error, so a caller that depends on the
// result has to compare q->active afterwards, as SetFocus does.
void SetActive(HWND hwnd, bool mouse) {
    auto q = Current();
    if (hwnd) {
        hwnd = Root(hwnd);
        auto w = Get(hwnd);
        if (!w || w->threadId != q->threadId)
            return;
    }
    HWND old = q->active;
    if (old == hwnd)
        return;
    // The hook is asked before any state changes, so a nonzero answer leaves activation as it was.
    if (hwnd && HasHooks(WH_CBT)) {
        CBTACTIVATESTRUCT cbt{mouse, old};
        if (CallHooks(WH_CBT, HCBT_ACTIVATE, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(&cbt)))
            return;
    }
    // Set before the messages go out, so handlers that ask for the active window already see the
    // new one.
    q->active = hwnd;
    if (old && IsWindow(old)) {
        SendMessageW(old, WM_NCACTIVATE, FALSE, 0);
        SendMessageW(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, IsIconic(old)),
                     reinterpret_cast<LPARAM>(hwnd));
    }
    HWND prevFg = g_foreground;
    auto prevFgWnd = Get(prevFg);
    // WM_ACTIVATEAPP is due when the foreground comes from another thread or from no window, not
    // when it moves between windows of one thread.
    bool threadChange = !prevFgWnd || prevFgWnd->threadId != q->threadId;
    if (hwnd)
        g_foreground = hwnd;
    else if (g_foreground == old)
        g_foreground = nullptr;
    if (!hwnd) {
        if (old && IsWindow(old))
            for (HWND h : Snapshot(Desktop()))
                if (auto w = Get(h); w && w->threadId == q->threadId)
                    SendMessageW(h, WM_ACTIVATEAPP, FALSE, 0);
        if (q->focus) {
            HWND f = q->focus;
            // Cleared before WM_KILLFOCUS, so the handler finds no focus window.
            q->focus = nullptr;
            if (IsWindow(f))
                SendMessageW(f, WM_KILLFOCUS, 0, 0);
        }
        return;
    }
    {
        auto w = Get(hwnd);
        Guard g(Lock());
        if (w && !(w->style & WS_CHILD))
            Relink(*w, HWND_TOP);
    }
    if (threadChange)
        for (HWND h : Snapshot(Desktop()))
            if (auto w = Get(h); w && w->threadId == q->threadId)
                SendMessageW(h, WM_ACTIVATEAPP, TRUE, prevFgWnd ? prevFgWnd->threadId : 0);
    // The deactivation and WM_ACTIVATEAPP handlers may have destroyed the window.
    if (!IsWindow(hwnd))
        return;
    SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0);
    SendMessageW(hwnd, WM_ACTIVATE, MAKEWPARAM(mouse ? WA_CLICKACTIVE : WA_ACTIVE, IsIconic(hwnd)),
                 reinterpret_cast<LPARAM>(old));
    Changed();
}

}  // namespace User

using namespace User;

// Updates the shared cursor and key state first and routes second. That order makes a left press
// carry MK_LBUTTON and its release come without it. One mouse INPUT with several flags yields
// several queued events.
UINT WINAPI SendInput(UINT n, LPINPUT inputs, int cb) {
    if (!inputs || cb != sizeof(INPUT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
    for (UINT i = 0; i < n; ++i) {
        INPUT in = inputs[i];
        DWORD time = in.type == INPUT_MOUSE ? in.mi.time : in.ki.time;
        // A zero time stands for now. The value chosen is shared by all events split from this
        // input.
        if (!time)
            time = GetTickCount();
        if (in.type == INPUT_MOUSE) {
            const MOUSEINPUT& mi = in.mi;
            {
                Guard g(Lock());
                if (mi.dwFlags & MOUSEEVENTF_MOVE) {
                    if (mi.dwFlags & MOUSEEVENTF_ABSOLUTE) {
                        // Absolute coordinates span the screen in 65536 steps: 32768 on a width of
                        // 1920 gives pixel 960. The product is formed in 64 bits, since it can
                        // exceed a LONG.
                        g_cursor.x = static_cast<LONG>((static_cast<long long>(mi.dx) * sx) / 65536);
                        g_cursor.y = static_cast<LONG>((static_cast<long long>(mi.dy) * sy) / 65536);
                    } else {
                        g_cursor.x += mi.dx;
                        g_cursor.y += mi.dy;
                    }
                    g_cursor.x = std::clamp<LONG>(g_cursor.x, 0, sx - 1);
                    g_cursor.y = std::clamp<LONG>(g_cursor.y, 0, sy - 1);
                }
            }
            // Each flag is an event of its own: the move first, then the buttons.
            if (mi.dwFlags & MOUSEEVENTF_MOVE) {
                INPUT mv = in;
                mv.mi.dwFlags = MOUSEEVENTF_MOVE;
                mv.mi.time = time;
                Route(mv, time);
            }
            for (DWORD f :
                 {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP,
                  MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, MOUSEEVENTF_WHEEL}) {
                if (!(mi.dwFlags & f))
                    continue;
                {
                    Guard g(Lock());
                    int vk = (f == MOUSEEVENTF_LEFTDOWN || f == MOUSEEVENTF_LEFTUP)     ? VK_LBUTTON
                             : (f == MOUSEEVENTF_RIGHTDOWN || f == MOUSEEVENTF_RIGHTUP) ? VK_RBUTTON
                                                                                        : VK_MBUTTON;
                    // The wheel has no pressed state, and vk has fallen through to VK_MBUTTON for
                    // it, so without this test a wheel turn would release the middle button.
                    if (f != MOUSEEVENTF_WHEEL) {
                        bool down = f == MOUSEEVENTF_LEFTDOWN || f == MOUSEEVENTF_RIGHTDOWN ||
                                    f == MOUSEEVENTF_MIDDLEDOWN;
                        g_async[vk] = down ? 0x80 : 0;
                    }
                }
                INPUT b = in;
                b.mi.dwFlags = f;
                Route(b, time);
            }
        } else if (in.type == INPUT_KEYBOARD) {
            {
                Guard g(Lock());
                // A Unicode event carries a character and no virtual key, so there is no key state
                // to record.
                if (!(in.ki.dwFlags & KEYEVENTF_UNICODE)) {
                    bool down = !(in.ki.dwFlags & KEYEVENTF_KEYUP);
                    BYTE vk = static_cast<BYTE>(in.ki.wVk);
                    g_async[vk] = down ? 0x80 : 0;
                    if (vk == VK_LSHIFT || vk == VK_RSHIFT)
                        g_async[VK_SHIFT] = g_async[vk];
                    if (vk == VK_LCONTROL || vk == VK_RCONTROL)
                        g_async[VK_CONTROL] = g_async[vk];
                    if (vk == VK_LMENU || vk == VK_RMENU)
                        g_async[VK_MENU] = g_async[vk];
                }
            }
            in.ki.time = time;
            Route(in, time);
        }
    }
    return n;
}

void WINAPI keybd_event(BYTE vk, BYTE scan, DWORD flags, ULONG_PTR extra) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki = KEYBDINPUT{vk, scan, flags, 0, extra};
    SendInput(1, &in, sizeof in);
}

// The unsigned dx and dy are reread as signed, which lets relative moves go left or up: 0xFFFFFFFB
// becomes -5.
void WINAPI mouse_event(DWORD flags, DWORD dx, DWORD dy, DWORD data, ULONG_PTR extra) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi = MOUSEINPUT{static_cast<LONG>(dx), static_cast<LONG>(dy), data, flags, 0, extra};
    SendInput(1, &in, sizeof in);
}

// The 0xFF80 makes the SHORT negative while the key is down, which callers here test with < 0; bit
// 0 is the toggle state. An entry of 0x81 gives 0xFF81.
SHORT WINAPI GetKeyState(int vk) {
    auto q = Current();
    Guard g(Lock());
    BYTE b = q->keys[vk & 0xFF];
    return static_cast<SHORT>(((b & 0x80) ? 0xFF80 : 0) | (b & 1));
}

// Reports the injected state, ahead of queued messages. The low bit is not used.
SHORT WINAPI GetAsyncKeyState(int vk) {
    Guard g(Lock());
    return (g_async[vk & 0xFF] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

BOOL WINAPI GetKeyboardState(PBYTE keys) {
    if (!keys)
        return FALSE;
    auto q = Current();
    Guard g(Lock());
    memcpy(keys, q->keys, 256);
    return TRUE;
}

// Replaces the calling thread's table alone; g_async and so GetAsyncKeyState keep their values.
BOOL WINAPI SetKeyboardState(LPBYTE keys) {
    if (!keys)
        return FALSE;
    auto q = Current();
    Guard g(Lock());
    memcpy(q->keys, keys, 256);
    return TRUE;
}

// Type 2 maps digits, letters and space to their characters and other keys to 0. For other types
// the code comes back unchanged.
UINT WINAPI MapVirtualKeyW(UINT code, UINT type) {
    if (type == 2) {  // MAPVK_VK_TO_CHAR
        if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z'))
            return code;
        if (code == VK_SPACE)
            return ' ';
        return 0;
    }
    return code;
}

BOOL WINAPI GetCursorPos(LPPOINT p) {
    if (!p)
        return FALSE;
    Guard g(Lock());
    *p = g_cursor;
    return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
    // Rounds up because SendInput rounds down on the way back. For x = 100 on a width of 1920 this
    // gives 3414, which maps back to 100; rounding down would give 3413 and land on 99. Going
    // through SendInput also queues the move for the window there.
    in.mi.dx = static_cast<LONG>((static_cast<long long>(x) * 65536 + sx - 1) / sx);
    in.mi.dy = static_cast<LONG>((static_cast<long long>(y) * 65536 + sy - 1) / sy);
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &in, sizeof in);
    return TRUE;
}

HCURSOR WINAPI SetCursor(HCURSOR c) {
    Guard g(Lock());
    HCURSOR old = g_cursorShape;
    g_cursorShape = c;
    return old;
}

HCURSOR WINAPI GetCursor() {
    Guard g(Lock());
    return g_cursorShape;
}

// Returns the count after the change, so the first hide from the initial 0 gives -1.
int WINAPI ShowCursor(BOOL show) {
    Guard g(Lock());
    return show ? ++g_cursorShown : --g_cursorShown;
}

// Moves the focus within the calling thread, activating the window's root first if needed. Returns
// the previous focus window; null can mean failure, a hook's refusal or that nothing had the
// focus.
HWND WINAPI SetFocus(HWND hwnd) {
    auto q = Current();
    HWND old = q->focus;
    if (hwnd) {
        auto w = Get(hwnd);
        if (!w || w->threadId != q->threadId) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (hwnd == old)
            return old;
        if (HasHooks(WH_CBT) &&
            CallHooks(WH_CBT, HCBT_SETFOCUS, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(old)))
            return nullptr;
        HWND top = Root(hwnd);
        if (top != q->active) {
            SetActive(top, false);
            // Activation can be refused by a hook, and then the focus stays put.
            if (q->active != top)
                return nullptr;
            // Activation handlers may have moved the focus, perhaps to hwnd itself, so the old
            // value is read again.
            old = q->focus;
            if (old == hwnd)
                return old;
        }
    } else {
        if (!old)
            return nullptr;
        if (HasHooks(WH_CBT) && CallHooks(WH_CBT, HCBT_SETFOCUS, 0, reinterpret_cast<LPARAM>(old)))
            return nullptr;
    }
    // Recorded before the messages, so a WM_KILLFOCUS handler that calls GetFocus sees the new
    // owner.
    q->focus = hwnd;
    if (old && IsWindow(old))
        SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // That handler may have set another focus or destroyed hwnd; in either case WM_SETFOCUS would
    // be wrong by now.
    if (hwnd && q->focus == hwnd && IsWindow(hwnd))
        SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND WINAPI GetFocus() {
    return Current()->focus;
}

HWND WINAPI SetActiveWindow(HWND hwnd) {
    auto q = Current();
    HWND old = q->active;
    if (hwnd && !IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    SetActive(hwnd, false);
    return old;
}

HWND WINAPI GetActiveWindow() {
    return Current()->active;
}

BOOL WINAPI SetForegroundWindow(HWND hwnd) {
    auto w = Get(hwnd);
    if (!w)
        return FALSE;
    if (w->threadId == GetCurrentThreadId()) {
        SetActive(hwnd, false);
    } else {
        // For a window of another thread the foreground and that queue's active window are set
        // directly under the lock, without going through SetActive, which works on the calling
        // thread's queue.
        Guard g(Lock());
        g_foreground = Root(hwnd);
        if (w->queue)
            w->queue->active = g_foreground;
    }
    return TRUE;
}

HWND WINAPI GetForegroundWindow() {
    Guard g(Lock());
    return IsWindow(g_foreground) ? g_foreground : nullptr;
}

HWND WINAPI SetCapture(HWND hwnd) {
    HWND old;
    {
        Guard g(Lock());
        old = g_capture;
        if (hwnd && !Get(hwnd))
            return nullptr;
        // Both records change under one lock, so no reader that takes it sees them disagree. The
        // old owner is told after the guard is released.
        g_capture = hwnd;
        Current()->capture = hwnd;
    }
    if (old && old != hwnd && IsWindow(old))
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

HWND WINAPI GetCapture() {
    Guard g(Lock());
    auto w = Get(g_capture);
    // Capture is reported just to the thread that owns the window. CookInput relies on this when
    // it compares the result with its target.
    return w && w->threadId == GetCurrentThreadId() ? g_capture : nullptr;
}

BOOL WINAPI ReleaseCapture() {
    HWND old;
    {
        Guard g(Lock());
        // Capture is cleared before WM_CAPTURECHANGED is sent, so the handler finds none in force.
        old = g_capture;
        g_capture = nullptr;
        Current()->capture = nullptr;
    }
    if (old && IsWindow(old))
        SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

UINT WINAPI GetDoubleClickTime() {
    return 500;
}

BOOL WINAPI DragDetect(HWND, POINT) {
    return FALSE;
}

// Each queue tracks one window at a time. Requests for the same window add up, while one for
// another window replaces what was there.
BOOL WINAPI TrackMouseEvent(LPTRACKMOUSEEVENT t) {
    if (!t || t->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto q = Current();
    if (t->dwFlags & TME_QUERY) {
        Guard g(Lock());
        t->dwFlags = q->trackWnd ? q->trackFlags : 0;
        t->hwndTrack = q->trackWnd;
        t->dwHoverTime = q->hoverTime;
        return TRUE;
    }
    if (!IsWindow(t->hwndTrack)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    DWORD flags = t->dwFlags & (TME_HOVER | TME_LEAVE | TME_NONCLIENT);
    bool leaveNow = false;
    {
        Guard g(Lock());
        if (t->dwFlags & TME_CANCEL) {
            if (q->trackWnd == t->hwndTrack) {
                // Cancelling removes the named requests. Once neither hover nor leave remains, the
                // window is dropped too, so a lone TME_NONCLIENT flag does not keep it tracked.
                q->trackFlags &= ~flags;
                if (!(q->trackFlags & (TME_HOVER | TME_LEAVE)))
                    q->trackWnd = nullptr, q->trackFlags = 0;
            }
            return TRUE;
        }
        if (q->trackWnd != t->hwndTrack)
            q->trackFlags = 0;
        q->trackWnd = t->hwndTrack;
        q->trackFlags |= flags;
        if (flags & TME_HOVER) {
            q->hoverTime = t->dwHoverTime == HOVER_DEFAULT ? 400 : t->dwHoverTime;
            q->hoverDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(q->hoverTime);
            q->hoverPt = g_cursor;
        }
        // A window the cursor is not over is left at once.
        if ((flags & TME_LEAVE) && WindowAt(g_cursor, false) != t->hwndTrack) {
            // The request is used up here, so AfterInput will not report the same leave again.
            leaveNow = true;
            q->trackFlags &= ~TME_LEAVE;
        }
    }
    if (leaveNow)
        PostMessageW(t->hwndTrack, (flags & TME_NONCLIENT) ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0);
    q->Wake();
    return TRUE;
}

// ---- TranslateMessage: characters of the US layout
BOOL WINAPI TranslateMessage(const MSG* m) {
    if (!m || (m->message != WM_KEYDOWN && m->message != WM_SYSKEYDOWN))
        return FALSE;
    UINT vk = static_cast<UINT>(m->wParam & 0xFFFF);
    bool sys = m->message == WM_SYSKEYDOWN;
    wchar_t ch = 0;
    if (vk == VK_PACKET) {
        ch = static_cast<wchar_t>(HIWORD(m->lParam));
    } else {
        bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
        bool caps = GetKeyState(VK_CAPITAL) & 1;
        // Ctrl with a letter gives a control code, so Ctrl+C is 3, but not when Alt makes it a
        // system key. Otherwise Shift and Caps Lock cancel each other out: the letter is upper
        // case if exactly one of them is on.
        if (vk >= 'A' && vk <= 'Z') {
            if (ctrl && !sys)
                ch = static_cast<wchar_t>(vk - 'A' + 1);
            else
                ch = static_cast<wchar_t>((shift != caps) ? vk : vk + 32);
        } else if (vk >= '0' && vk <= '9') {
            // The string is indexed by the digit, so Shift+2 picks the character at index 2, which
            // is @.
            ch = shift ? L")!@#$%^&*("[vk - '0'] : static_cast<wchar_t>(vk);
        } else if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) {
            ch = static_cast<wchar_t>('0' + vk - VK_NUMPAD0);
        } else {
            switch (vk) {
                case VK_SPACE:
                    ch = L' ';
                    break;
                case VK_RETURN:
                    ch = ctrl ? L'\n' : L'\r';
                    break;
                case VK_TAB:
                    ch = L'\t';
                    break;
                case VK_BACK:
                    ch = 8;
                    break;
                case VK_ESCAPE:
                    ch = 27;
                    break;
                case 0xBD:
                    ch = shift ? L'_' : L'-';
                    break;
                case 0xBB:
                    ch = shift ? L'+' : L'=';
                    break;
                case 0xBE:
                    ch = shift ? L'>' : L'.';
                    break;
                case 0xBC:
                    ch = shift ? L'<' : L',';
                    break;
            }
        }
    }
    if (!ch)
        return FALSE;
    PostMessageW(m->hwnd, sys ? WM_SYSCHAR : WM_CHAR, ch, m->lParam);
    return TRUE;
}

// ---- accelerators
namespace {
// The map is allocated once and not deleted, so it stays usable while static objects are being
// destroyed. Callers hold Lock() around each use.
std::map<HACCEL, std::vector<ACCEL>>& Accels() {
    static auto* m = new std::map<HACCEL, std::vector<ACCEL>>;
    return *m;
}
// Handles are plain numbers rising by 4, not pointers, so a destroyed table's handle is not handed
// out again.
uintptr_t g_nextAccel = 0x30000;
}  // namespace

HACCEL WINAPI CreateAcceleratorTableW(LPACCEL a, int n) {
    if (!a || n <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Guard g(Lock());
    HACCEL h = reinterpret_cast<HACCEL>(g_nextAccel);
    g_nextAccel += 4;
    Accels()[h] = std::vector<ACCEL>(a, a + n);
    return h;
}

BOOL WINAPI DestroyAcceleratorTable(HACCEL h) {
    Guard g(Lock());
    return Accels().erase(h) ? TRUE : FALSE;
}

// With no destination it returns the number of entries, so a caller can size its buffer first.
// Otherwise it copies at most n entries.
int WINAPI CopyAcceleratorTableW(HACCEL h, LPACCEL dst, int n) {
    Guard g(Lock());
    auto it = Accels().find(h);
    if (it == Accels().end())
        return 0;
    if (!dst)
        return static_cast<int>(it->second.size());
    int c = std::min<int>(n, static_cast<int>(it->second.size()));
    std::copy_n(it->second.begin(), c, dst);
    return c;
}

HACCEL WINAPI LoadAcceleratorsW(HINSTANCE inst, LPCWSTR name) {
    HRSRC r = FindResourceW(inst, name, MAKEINTRESOURCEW(9));
    if (!r)
        return nullptr;
    auto* p = static_cast<const BYTE*>(LockResource(LoadResource(inst, r)));
    DWORD size = SizeofResource(inst, r);
    std::vector<ACCEL> v;
    // Entries of 8 bytes: flags, key, command, padding; 0x80 in the flags marks the last.
    for (DWORD off = 0; p && off + 8 <= size; off += 8) {
        // Fields are copied out with memcpy, so the data needs no particular alignment. The loop
        // condition keeps an incomplete last entry from being read.
        WORD flags, key, cmd;
        memcpy(&flags, p + off, 2);
        memcpy(&key, p + off + 2, 2);
        memcpy(&cmd, p + off + 4, 2);
        // The end mark is stripped, as it belongs to the resource format and not to the flags.
        v.push_back(ACCEL{static_cast<BYTE>(flags & 0x7F), key, cmd});
        if (flags & 0x80)
            break;
    }
    // An absent or empty resource gives null. The new table is a copy of its own, to be released
    // with DestroyAcceleratorTable.
    return v.empty() ? nullptr : CreateAcceleratorTableW(v.data(), static_cast<int>(v.size()));
}

int WINAPI TranslateAcceleratorW(HWND hwnd, HACCEL h, LPMSG m) {
    if (!m || !hwnd)
        return 0;
    std::vector<ACCEL> table;
    {
        Guard g(Lock());
        auto it = Accels().find(h);
        if (it == Accels().end())
            return 0;
        // Copied so that the lock is not held while WM_COMMAND is handled; the handler may even
        // destroy the table.
        table = it->second;
    }
    bool key = m->message == WM_KEYDOWN || m->message == WM_SYSKEYDOWN;
    bool chr = m->message == WM_CHAR || m->message == WM_SYSCHAR;
    if (!key && !chr)
        return 0;
    BYTE mods = (GetKeyState(VK_SHIFT) < 0 ? FSHIFT : 0) | (GetKeyState(VK_CONTROL) < 0 ? FCONTROL : 0) |
                (GetKeyState(VK_MENU) < 0 ? FALT : 0);
    for (auto& a : table) {
        bool match;
        // Virtual-key entries match presses and need exactly the listed modifiers, so a Ctrl+S
        // entry ignores Ctrl+Shift+S. Character entries match character messages and look at Alt
        // alone, since Shift is already part of the character.
        if (a.fVirt & FVIRTKEY)
            match = key && a.key == (m->wParam & 0xFFFF) && (a.fVirt & (FSHIFT | FCONTROL | FALT)) == mods;
        else
            match =
                chr && a.key == (m->wParam & 0xFFFF) && ((a.fVirt & FALT) != 0) == (m->message == WM_SYSCHAR);
        if (match) {
            // Sent, not posted, so the command has been handled when this returns. The 1 in the
            // high word marks an accelerator as the source, and the first matching entry wins.
            SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
            return 1;
        }
    }
    return 0;
}

BOOL WINAPI MessageBeep(UINT) {
    return TRUE;
}
