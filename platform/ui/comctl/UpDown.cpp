// The up-down control ("msctls_updown32"): two arrow buttons that step a position, ask the parent with
// UDN_DELTAPOS, report WM_VSCROLL/WM_HSCROLL, and keep a buddy window's text in step.
#include "Common.h"

#include <vector>

namespace {
namespace ud {

// Turns clicks, held buttons, arrow keys and wheel turns into changes of one clamped position,
// kept in a State per window. Handle and BuddyProc both route input to Step, which picks up what
// was typed in the buddy, lets the parent veto or alter the change, writes the new text and then
// sends a scroll message. EndScroll closes a run of steps. SetBuddy places the buddy and may hook
// its window procedure, which Unhook must undo before the buddy is replaced or the control
// destroyed.
constexpr UINT_PTR kRepeatTimer = 1;
// Both properties sit on the buddy window, because BuddyProc gets only that window's handle and
// must find the up-down and the replaced procedure from it.
constexpr wchar_t kBuddyProp[] = L"UpDownOfBuddy";
constexpr wchar_t kBuddyProcProp[] = L"UpDownBuddyProc";

struct State {
    int lower = 100, upper = 0, pos = 0, base = 10;  // the classic default range runs backwards
    std::vector<UDACCEL> accel{{0, 1}};
    HWND buddy = nullptr;
    // Stays set while the mouse is captured, even with the pointer outside the button; 0 means no
    // press is under way.
    int pressed = 0;  // 1 the up (or right) button, 2 the down (or left) one
    // True while the pointer is over the held button. It decides whether the button looks sunken
    // and whether timer ticks step.
    bool pressedIn = false;
    // Tick count at the press, from which Increment works out how long the button has been held.
    DWORD pressStart = 0;
};

State* Of(HWND h) {
    return Comctl::StateOf<State>(h);
}
bool Horizontal(HWND h) {
    return Comctl::Style(h) & UDS_HORZ;
}

// The increasing button: the upper half, or the right half when horizontal.
RECT Part(HWND h, int which) {
    RECT c;
    GetClientRect(h, &c);
    if (Horizontal(h)) {
        int mid = c.right / 2;
        return which == 1 ? RECT{mid, 0, c.right, c.bottom} : RECT{0, 0, mid, c.bottom};
    }
    int mid = c.bottom / 2;
    return which == 1 ? RECT{0, 0, c.right, mid} : RECT{0, mid, c.right, c.bottom};
}

std::wstring Format(HWND h, const State& s, int v) {
    wchar_t buf[32];
    if (s.base == 16) {
        // At least four digits, so 255 becomes 0x00FF; a negative value shows its 32-bit pattern,
        // so -1 becomes 0xFFFFFFFF.
        swprintf(buf, 32, L"0x%04X", static_cast<unsigned>(v) & 0xFFFFFFFFu);
        return buf;
    }
    // Widened before negating, since the smallest int has no positive counterpart in 32 bits. The
    // sign is put back last so that the grouping loop counts digits only: -1234567 becomes
    // 1234567, then 1,234,567, then -1,234,567.
    std::wstring digits = std::to_wstring(v < 0 ? -static_cast<long long>(v) : v);
    if (!(Comctl::Style(h) & UDS_NOTHOUSANDS))
        for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
            digits.insert(static_cast<size_t>(at), 1, L',');
    return (v < 0 ? L"-" : L"") + digits;
}

// The buddy's text as a number; false when it is not one.
bool ReadBuddy(const State& s, int& v) {
    if (!s.buddy)
        return false;
    // Commas and spaces are dropped first so that the grouped text written by Format reads back:
    // "1,234" parses as 1234.
    std::wstring t = Comctl::WindowText(s.buddy), digits;
    for (wchar_t c : t)
        if (c != L',' && c != L' ')
            digits += c;
    if (digits.empty())
        return false;
    wchar_t* end = nullptr;
    // In base 16 wcstol accepts the 0x prefix that Format writes. Any character left over after
    // the number makes the whole text invalid.
    long n = wcstol(digits.c_str(), &end, s.base == 16 ? 16 : 10);
    if (!end || *end)
        return false;
    v = static_cast<int>(n);
    return true;
}

// The range may run backwards, so clamping and bounds checks go through Low and High; std::clamp
// needs its bounds in ascending order.
int Low(const State& s) {
    return std::min(s.lower, s.upper);
}
int High(const State& s) {
    return std::max(s.lower, s.upper);
}

void SetBuddyText(HWND h, const State& s) {
    if (s.buddy && (Comctl::Style(h) & UDS_SETBUDDYINT))
        SetWindowTextW(s.buddy, Format(h, s, s.pos).c_str());
}

int Increment(const State& s) {
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps around. The
    // division leaves whole seconds.
    DWORD held = (GetTickCount() - s.pressStart) / 1000;
    UINT inc = 1;
    // The last entry whose time has passed wins, so the list is expected in rising nSec order.
    // With {0,1} and {2,5}, a hold of 2500 ms counts as 2 seconds and gives 5.
    for (auto& a : s.accel)
        if (a.nSec <= held)
            inc = a.nInc;
    return static_cast<int>(inc);
}

// One step of `dir` (+1 toward the upper end, -1 toward the lower).
void Step(HWND h, State& s, int dir) {
    // Text typed into the buddy becomes the starting point of the step; text that is no number
    // leaves the stored position in use.
    if (Comctl::Style(h) & UDS_SETBUDDYINT) {
        int v;
        if (ReadBuddy(s, v))
            s.pos = std::clamp(v, Low(s), High(s));
    }
    // The last factor flips the direction for a backwards range: with lower 100 and upper 0, dir
    // +1 gives a delta of -1, which still moves toward upper.
    int delta = dir * Increment(s) * (s.upper >= s.lower ? 1 : -1);
    int next = s.pos + delta;
    if (next > High(s) || next < Low(s)) {
        // Wrapping lands on the opposite end and drops the excess: in 0..10, a step of 5 from 9
        // reaches 14 and becomes 0, not 3. Without UDS_WRAP it stops at 10.
        if (Comctl::Style(h) & UDS_WRAP)
            next = next > High(s) ? Low(s) : High(s);
        else
            next = std::clamp(next, Low(s), High(s));
    }
    // Already at the end of the range, so the parent hears nothing.
    if (next == s.pos)
        return;
    NMUPDOWN nm{};
    nm.iPos = s.pos;
    nm.iDelta = next - s.pos;
    // A nonzero answer cancels the step before anything has changed.
    if (Comctl::Notify(h, UDN_DELTAPOS, &nm.hdr))
        return;
    // iDelta is read back because the parent may have changed it in the handler, and clamped again
    // because its value may leave the range.
    s.pos = std::clamp(s.pos + nm.iDelta, Low(s), High(s));
    // The text goes out before the scroll message, so a parent that reads the buddy while handling
    // it sees the new value.
    SetBuddyText(h, s);
    HWND parent = GetParent(h);
    // The message carries only the low 16 bits of the position; a parent using a wider range has
    // to ask with UDM_GETPOS32.
    if (parent)
        SendMessageW(parent, Horizontal(h) ? WM_HSCROLL : WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, s.pos),
                     reinterpret_cast<LPARAM>(h));
}

void EndScroll(HWND h) {
    HWND parent = GetParent(h);
    if (parent)
        SendMessageW(parent, Horizontal(h) ? WM_HSCROLL : WM_VSCROLL, MAKEWPARAM(SB_ENDSCROLL, Of(h)->pos),
                     reinterpret_cast<LPARAM>(h));
}

LRESULT CALLBACK BuddyProc(HWND b, UINT msg, WPARAM wp, LPARAM lp) {
    auto owner = static_cast<HWND>(GetPropW(b, kBuddyProp));
    // Fetched before the WM_NCDESTROY branch removes the properties, so that last message can
    // still be passed on to the original procedure.
    auto base = reinterpret_cast<WNDPROC>(GetPropW(b, kBuddyProcProp));
    if (owner && IsWindow(owner) && (msg == WM_KEYDOWN || msg == WM_KEYUP) &&
        (wp == VK_UP || wp == VK_DOWN)) {
        if (msg == WM_KEYDOWN)
            Step(owner, *Of(owner), wp == VK_UP ? 1 : -1);
        else
            EndScroll(owner);
        // Both the press and the release are swallowed, so the buddy does not also act on the
        // arrow key, for example by moving a caret.
        return 0;
    }
    if (msg == WM_NCDESTROY) {
        RemovePropW(b, kBuddyProp);
        RemovePropW(b, kBuddyProcProp);
        SetWindowLongPtrW(b, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
    }
    return base ? CallWindowProcW(base, b, msg, wp, lp) : DefWindowProcW(b, msg, wp, lp);
}

void Unhook(HWND h, State& s) {
    // The property must name this control; if another up-down has since hooked the same buddy, its
    // hook is left alone.
    if (s.buddy && IsWindow(s.buddy) && GetPropW(s.buddy, kBuddyProp) == h) {
        auto base = reinterpret_cast<WNDPROC>(GetPropW(s.buddy, kBuddyProcProp));
        // The procedure is put back only while BuddyProc is the outermost one; otherwise a later
        // subclass would be cut off.
        if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(s.buddy, GWLP_WNDPROC)) == BuddyProc)
            SetWindowLongPtrW(s.buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
        RemovePropW(s.buddy, kBuddyProp);
        RemovePropW(s.buddy, kBuddyProcProp);
    }
}

// Takes the buddy: aligns beside it (inside its edge) and, with UDS_ARROWKEYS, takes its arrow keys.
HWND SetBuddy(HWND h, State& s, HWND buddy) {
    HWND old = s.buddy;
    // Must run before s.buddy changes, as Unhook works on the buddy stored there.
    Unhook(h, s);
    s.buddy = buddy && IsWindow(buddy) ? buddy : nullptr;
    if (!s.buddy)
        return old;
    DWORD style = Comctl::Style(h);
    if (style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) {
        RECT br, mine;
        GetWindowRect(s.buddy, &br);
        GetWindowRect(h, &mine);
        HWND parent = GetParent(h);
        // Window rectangles are in screen coordinates, while SetWindowPos places a child in its
        // parent's; the count of 2 converts both corners.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&br), 2);
        int width = mine.right - mine.left;
        int height = br.bottom - br.top;
        // The buddy gives up the control's width less 2 pixels, so the two overlap by 2. With a
        // buddy at 100..200 and a width of 17, the buddy ends up at 100..185 and the control at
        // 183..200. Right alignment wins if both styles are set.
        if (style & UDS_ALIGNRIGHT) {
            SetWindowPos(s.buddy, nullptr, br.left, br.top, br.right - br.left - width + 2, height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            SetWindowPos(h, nullptr, br.right - width, br.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        } else {
            SetWindowPos(s.buddy, nullptr, br.left + width - 2, br.top, br.right - br.left - width + 2,
                         height, SWP_NOZORDER | SWP_NOACTIVATE);
            SetWindowPos(h, nullptr, br.left, br.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (style & UDS_ARROWKEYS) {
        SetPropW(s.buddy, kBuddyProp, h);
        // Saved before the procedure is swapped, so BuddyProc has something to forward to from its
        // first message.
        SetPropW(s.buddy, kBuddyProcProp, reinterpret_cast<HANDLE>(GetWindowLongPtrW(s.buddy, GWLP_WNDPROC)));
        SetWindowLongPtrW(s.buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(BuddyProc));
    }
    return old;
}

void Paint(HWND h, HDC hdc) {
    State* s = Of(h);
    if (!s)
        return;
    bool enabled = IsWindowEnabled(h);
    for (int which : {1, 2}) {
        RECT r = Part(h, which);
        bool pressed = s->pressed == which && s->pressedIn;
        Comctl::ButtonFace(hdc, r, pressed);
        if (pressed)
            OffsetRect(&r, 1, 1);
        int size = std::max(2, std::min(r.right - r.left, r.bottom - r.top) / 3);
        char dir = Horizontal(h) ? (which == 1 ? 'r' : 'l') : (which == 1 ? 'u' : 'd');
        bool grey = !enabled;
        // A highlight copy one pixel down and right, drawn before the shadow-coloured arrow, gives
        // the etched look of a disabled button.
        if (grey) {
            RECT e = r;
            OffsetRect(&e, 1, 1);
            Comctl::Triangle(hdc, e, dir, size, GetSysColor(COLOR_3DHILIGHT));
        }
        Comctl::Triangle(hdc, r, dir, size, GetSysColor(grey ? COLOR_3DSHADOW : COLOR_BTNTEXT));
    }
}

LRESULT Handle(HWND h, State* s, UINT msg, WPARAM wp, LPARAM lp) {
    // The casts keep the sign: during capture the pointer may be left of or above the control,
    // giving negative coordinates. Only the mouse button and move cases use pt.
    POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    switch (msg) {
        case WM_CREATE:
            // The automatic buddy is the window just before this one in Z order, so it has to
            // exist before the control is created.
            if (Comctl::Style(h) & UDS_AUTOBUDDY)
                SetBuddy(h, *s, GetWindow(h, GW_HWNDPREV));
            SetBuddyText(h, *s);
            return 0;
        case WM_DESTROY:
            Unhook(h, *s);
            break;
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_LBUTTONDOWN:
        // The class has CS_DBLCLKS, so the second of two quick clicks arrives as a double-click;
        // treating it as a press keeps fast clicking from losing steps.
        case WM_LBUTTONDBLCLK: {
            RECT up = Part(h, 1);
            s->pressed = PtInRect(&up, pt) ? 1 : 2;
            s->pressedIn = true;
            // Set before the first Step, which reads it through Increment.
            s->pressStart = GetTickCount();
            SetCapture(h);
            if (s->buddy && IsWindow(s->buddy) && GetFocus() != s->buddy)
                SetFocus(s->buddy);
            Step(h, *s, s->pressed == 1 ? 1 : -1);
            InvalidateRect(h, nullptr, TRUE);
            SetTimer(h, kRepeatTimer, 500, nullptr);  // held down, it repeats
            return 0;
        }
        case WM_TIMER:
            if (wp == kRepeatTimer && s->pressed) {
                // Setting the same timer id again replaces the 500 ms first delay with a 100 ms
                // repeat. The timer keeps running while the pointer is off the button, so stepping
                // resumes when it returns.
                SetTimer(h, kRepeatTimer, 100, nullptr);
                if (s->pressedIn) {
                    Step(h, *s, s->pressed == 1 ? 1 : -1);
                    InvalidateRect(h, nullptr, TRUE);
                }
            }
            return 0;
        case WM_MOUSEMOVE:
            if (s->pressed) {
                RECT r = Part(h, s->pressed);
                bool in = PtInRect(&r, pt);
                if (in != s->pressedIn) {
                    s->pressedIn = in;
                    InvalidateRect(h, nullptr, TRUE);
                }
            }
            return 0;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED:
            if (s->pressed) {
                // Cleared first because ReleaseCapture sends WM_CAPTURECHANGED straight back into
                // this case; the nested call then finds 0 and EndScroll runs once per press.
                s->pressed = 0;
                KillTimer(h, kRepeatTimer);
                if (GetCapture() == h)
                    ReleaseCapture();
                InvalidateRect(h, nullptr, TRUE);
                EndScroll(h);
            }
            return 0;
        case WM_MOUSEWHEEL: {
            // Whole notches only: a delta of 240 makes two steps, while one below 120 makes none
            // and sends no end of scroll.
            int steps = static_cast<short>(HIWORD(wp)) / WHEEL_DELTA;
            for (int k = 0; k < std::abs(steps); ++k)
                Step(h, *s, steps > 0 ? 1 : -1);
            if (steps)
                EndScroll(h);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        }
        case WM_KEYDOWN:
            if ((Comctl::Style(h) & UDS_ARROWKEYS) && (wp == VK_UP || wp == VK_DOWN)) {
                Step(h, *s, wp == VK_UP ? 1 : -1);
                InvalidateRect(h, nullptr, TRUE);
                return 0;
            }
            break;
        case UDM_SETRANGE:
            // The low word is upper and the high word lower, both signed 16-bit; UDM_GETRANGE
            // packs them the same way.
            s->upper = static_cast<short>(LOWORD(lp));
            s->lower = static_cast<short>(HIWORD(lp));
            s->pos = std::clamp(s->pos, Low(*s), High(*s));
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case UDM_GETRANGE:
            return MAKELONG(static_cast<WORD>(s->upper), static_cast<WORD>(s->lower));
        case UDM_SETRANGE32:
            s->lower = static_cast<int>(wp);
            s->upper = static_cast<int>(lp);
            s->pos = std::clamp(s->pos, Low(*s), High(*s));
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case UDM_GETRANGE32:
            if (auto* l = reinterpret_cast<int*>(wp))
                *l = s->lower;
            if (auto* u = reinterpret_cast<int*>(lp))
                *u = s->upper;
            return 0;
        case UDM_SETPOS:
        case UDM_SETPOS32: {
            int old = s->pos;
            // The short form takes a signed 16-bit value from the low word. Setting a position
            // this way updates the buddy's text but sends the parent neither UDN_DELTAPOS nor a
            // scroll message.
            int v = msg == UDM_SETPOS ? static_cast<short>(LOWORD(lp)) : static_cast<int>(lp);
            s->pos = std::clamp(v, Low(*s), High(*s));
            SetBuddyText(h, *s);
            InvalidateRect(h, nullptr, TRUE);
            return msg == UDM_SETPOS ? static_cast<LRESULT>(static_cast<short>(old)) : old;
        }
        case UDM_GETPOS:
        case UDM_GETPOS32: {
            // With a number buddy the buddy's text is the position; text that is no number is an error.
            bool error = false;
            if (s->buddy && (Comctl::Style(h) & UDS_SETBUDDYINT)) {
                int v;
                // A number outside the range counts as an error too, and the stored position is
                // then returned unchanged.
                if (ReadBuddy(*s, v) && v >= Low(*s) && v <= High(*s))
                    s->pos = v;
                else
                    error = true;
            }
            if (msg == UDM_GETPOS32) {
                if (auto* e = reinterpret_cast<BOOL*>(lp))
                    *e = error;
                return s->pos;
            }
            // The high word is the error flag, the low word the position cut to 16 bits.
            return MAKELONG(static_cast<WORD>(s->pos), error ? 1 : 0);
        }
        case UDM_SETBUDDY:
            return reinterpret_cast<LRESULT>(SetBuddy(h, *s, reinterpret_cast<HWND>(wp)));
        case UDM_GETBUDDY:
            return reinterpret_cast<LRESULT>(s->buddy);
        case UDM_SETACCEL: {
            auto* a = reinterpret_cast<const UDACCEL*>(lp);
            // An empty list is refused, so the previous acceleration stays in force.
            if (!a || !wp)
                return FALSE;
            s->accel.assign(a, a + wp);
            return TRUE;
        }
        case UDM_GETACCEL: {
            auto* a = reinterpret_cast<UDACCEL*>(lp);
            size_t n = std::min<size_t>(wp, s->accel.size());
            for (size_t k = 0; a && k < n; ++k)
                a[k] = s->accel[k];
            // Returns the full count however many entries were copied, so a caller can pass no
            // buffer to learn the size it needs.
            return static_cast<LRESULT>(s->accel.size());
        }
        case UDM_SETBASE: {
            // 0 signals an unsupported base; otherwise the previous base is returned and the
            // buddy's text is rewritten in the new one.
            if (wp != 10 && wp != 16)
                return 0;
            int old = s->base;
            s->base = static_cast<int>(wp);
            SetBuddyText(h, *s);
            return old;
        }
        case UDM_GETBASE:
            return s->base;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK UpDownProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return Comctl::StateProc<State>(h, msg, wp, lp, Paint, Handle);
}

}  // namespace ud
}  // namespace

void Comctl::RegisterUpDown() {
    // The redraw styles repaint the whole control on a resize, since both button halves and their
    // arrows depend on its size.
    Register(UPDOWN_CLASSW, ud::UpDownProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW);
}
