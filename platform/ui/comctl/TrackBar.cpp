// The track bar ("msctls_trackbar32"): a thumb on a sunken channel with tick marks, moved by mouse, keys
// and wheel, reporting through WM_HSCROLL/WM_VSCROLL, in the classic look.
#include "Common.h"

#include <vector>

namespace {
namespace tb {

// Keeps the value, range, ticks and selection of a slider in one State per window and turns input
// into position changes that the parent hears of as scroll messages. Handle receives the messages,
// changes State, for user input through Move, and then calls Notify, so a parent that asks for the
// position while handling the message reads the new one. No layout is stored: ThumbLength feeds
// Channel, Channel feeds PosToPixel and PixelToPos, and Thumb builds on these, so painting, hit
// tests and rectangle queries share one geometry, computed afresh from the client area and the
// styles.
struct State {
    int min = 0, max = 100, pos = 0, line = 1, page = 20, freq = 1, selStart = 0, selEnd = 0, length = 0;
    // Ticks added with TBM_SETTIC. The two at the ends and those of TBS_AUTOTICKS are derived from
    // min, max and freq when painted or counted, so a new range needs no update here.
    std::vector<int> tics;
    HWND buddies[2] = {};
    // dragging is set by a press on the thumb and cleared by the release or the loss of the
    // capture. A press beside the thumb captures the mouse too but leaves it false.
    bool dragging = false, focused = false;
    int grab = 0;  // the pointer's offset from the thumb's centre while dragging
};

State* Of(HWND h) {
    return Comctl::StateOf<State>(h);
}
bool Vertical(HWND h) {
    return Comctl::Style(h) & TBS_VERT;
}

// The thumb's size across the channel. A length that was set counts only with TBS_FIXEDLENGTH and
// when it is not 0. Otherwise it is the room less 8, held between 4 and 21: room 30 gives 21, room
// 20 gives 12, room 10 gives 4.
int ThumbLength(HWND h, const State& s) {
    RECT c;
    GetClientRect(h, &c);
    int room = Vertical(h) ? c.right : c.bottom;
    if ((Comctl::Style(h) & TBS_FIXEDLENGTH) && s.length)
        return s.length;
    return std::max(4, std::min(21, room - 8));
}
constexpr int kThumbWidth = 11;

// The channel leaves 11 / 2 + 3 = 8 pixels free at each end, because the thumb reaches about half
// its width beyond its centre and must stay inside the client area at both ends of the range.
RECT Channel(HWND h, const State& s) {
    RECT c;
    GetClientRect(h, &c);
    int len = ThumbLength(h, s), margin = kThumbWidth / 2 + 3;
    DWORD style = Comctl::Style(h);
    // TBS_BOTH is tested first, so it wins when TBS_TOP is set as well. It centres the thumb,
    // while the other two cases keep it 4 pixels from one edge and leave the rest of the room for
    // the ticks.
    int across = (style & TBS_BOTH)  ? ((Vertical(h) ? c.right : c.bottom) - len) / 2
                 : (style & TBS_TOP) ? (Vertical(h) ? c.right : c.bottom) - len - 4
                                     : 4;
    int mid = across + len / 2;
    // The sunken edge takes 2 pixels on each side, so 2 gives a groove that is all edge, and 5
    // gives a channel 10 pixels thick with 6 left inside.
    int half = (style & TBS_ENABLESELRANGE) ? 5 : 2;  // room inside the edge for the selection
    if (Vertical(h))
        return RECT{mid - half, margin, mid + half, c.bottom - margin};
    return RECT{margin, mid - half, c.right - margin, mid + half};
}

// Maps a position to the pixel at the centre of a thumb or tick. In a horizontal bar 117 pixels
// wide the channel runs from pixel 8 to 108, so with a range of 0 to 100 position 25 lands on 33,
// or on 83 with TBS_REVERSED.
int PosToPixel(HWND h, const State& s, int pos) {
    RECT ch = Channel(h, s);
    // MulDiv cannot divide by zero, so an empty range counts as a span of 1; with pos equal to min
    // the offset is then 0.
    int span = std::max(1, s.max - s.min);
    int a = Vertical(h) ? ch.top : ch.left, b = Vertical(h) ? ch.bottom - 1 : ch.right - 1;
    int off = MulDiv(pos - s.min, b - a, span);
    return (Comctl::Style(h) & TBS_REVERSED) ? b - off : a + off;
}
// The inverse of PosToPixel: on that same bar pixel 33 gives 25 again. A captured mouse can be far
// outside the channel, and the clamp brings such points to the nearest end.
int PixelToPos(HWND h, const State& s, int px) {
    RECT ch = Channel(h, s);
    int a = Vertical(h) ? ch.top : ch.left, b = Vertical(h) ? ch.bottom - 1 : ch.right - 1;
    int off = (Comctl::Style(h) & TBS_REVERSED) ? b - px : px - a;
    int pos = s.min + MulDiv(off, s.max - s.min, std::max(1, b - a));
    // std::clamp requires an upper bound that is not below the lower one. When max is less than
    // min the bound is raised to min, which pins the position there; Move and the range messages
    // do the same.
    return std::clamp(pos, s.min, std::max(s.min, s.max));
}

// With a width of 11 the thumb covers at - 5 up to, but not including, at + 6. The far side is the
// near side plus the full size, so halving an odd size loses no pixel.
RECT Thumb(HWND h, const State& s) {
    RECT ch = Channel(h, s);
    int len = ThumbLength(h, s), at = PosToPixel(h, s, s.pos);
    if (Vertical(h)) {
        int mid = (ch.left + ch.right) / 2;
        return RECT{mid - len / 2, at - kThumbWidth / 2, mid - len / 2 + len,
                    at - kThumbWidth / 2 + kThumbWidth};
    }
    int mid = (ch.top + ch.bottom) / 2;
    return RECT{at - kThumbWidth / 2, mid - len / 2, at - kThumbWidth / 2 + kThumbWidth, mid - len / 2 + len};
}

// The two thumb codes carry the position, cut to 16 bits by MAKEWPARAM. For the other codes the
// high word is 0 and the parent has to ask with TBM_GETPOS, so the new position must be stored
// before this call.
void Notify(HWND h, const State& s, WORD code) {
    HWND parent = GetParent(h);
    if (parent)
        SendMessageW(parent, Vertical(h) ? WM_VSCROLL : WM_HSCROLL,
                     MAKEWPARAM(code, (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? s.pos : 0),
                     reinterpret_cast<LPARAM>(h));
}

// Tells whether the position changed and leaves the notification to the caller. Dragging reports
// real changes only, while keys, wheel and paging report even when the thumb is already at the
// end.
bool Move(HWND h, State& s, int pos) {
    pos = std::clamp(pos, s.min, std::max(s.min, s.max));
    if (pos == s.pos)
        return false;
    s.pos = pos;
    InvalidateRect(h, nullptr, TRUE);
    return true;
}

void Tick(HDC hdc, HWND h, const State& s, int pos, int across, int len) {
    int at = PosToPixel(h, s, pos);
    RECT r = Vertical(h) ? RECT{across, at, across + len, at + 1} : RECT{at, across, at + 1, across + len};
    FillRect(hdc, &r, GetSysColorBrush(COLOR_BTNTEXT));
}

void Paint(HWND h, HDC hdc) {
    State* s = Of(h);
    if (!s)
        return;
    RECT c;
    GetClientRect(h, &c);
    Comctl::FillFromParent(h, hdc, c, WM_CTLCOLORSTATIC, COLOR_3DFACE);
    DWORD style = Comctl::Style(h);
    RECT ch = Channel(h, *s);
    RECT edge = ch;
    // BF_ADJUST shrinks edge to the inside of the border, and that inner rectangle then bounds
    // both the fill and the selection bar.
    DrawEdge(hdc, &edge, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillRect(hdc, &edge, GetSysColorBrush(COLOR_WINDOW));
    if ((style & TBS_ENABLESELRANGE) && s->selEnd > s->selStart) {
        // With TBS_REVERSED the start lies at the larger pixel, so the two are put in order below,
        // and the + 1 includes the last pixel.
        int a = PosToPixel(h, *s, s->selStart), b = PosToPixel(h, *s, s->selEnd);
        RECT sel = Vertical(h) ? RECT{edge.left, std::min(a, b), edge.right, std::max(a, b) + 1}
                               : RECT{std::min(a, b), edge.top, std::max(a, b) + 1, edge.bottom};
        FillRect(hdc, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
    }
    RECT th = Thumb(h, *s);
    if (!(style & TBS_NOTICKS)) {
        // Ticks sit beside the thumb: below/right by default, above/left with TBS_TOP, both with TBS_BOTH.
        std::vector<int> at = {s->min, s->max};
        // Automatic ticks lie strictly between the ends, which are in the list already. The test
        // of freq keeps a step of 0 from looping for ever.
        if (style & TBS_AUTOTICKS)
            for (int p = s->min + s->freq; s->freq > 0 && p < s->max; p += s->freq)
                at.push_back(p);
        for (int p : s->tics)
            at.push_back(p);
        bool after = !(style & TBS_TOP) || (style & TBS_BOTH), before = (style & (TBS_TOP | TBS_BOTH)) != 0;
        for (int p : at) {
            int len = (p == s->min || p == s->max) ? 4 : 3;
            if (after)
                Tick(hdc, h, *s, p, Vertical(h) ? th.right + 2 : th.bottom + 2, len);
            if (before)
                Tick(hdc, h, *s, p, Vertical(h) ? th.left - 2 - len : th.top - 2 - len, len);
        }
    }
    if (!(style & TBS_NOTHUMB)) {
        RECT t = th;
        FillRect(hdc, &t, GetSysColorBrush(COLOR_3DFACE));
        DrawEdge(hdc, &t, EDGE_RAISED, BF_RECT | BF_ADJUST);
        // The start of each row shifts with its parity, so the pixels lit are those where x + y is
        // even, a checkerboard tied to the client grid.
        if (s->dragging || !IsWindowEnabled(h)) {
            // Held or disabled: the face in the classic half-tone of face and highlight.
            for (int y = t.top; y < t.bottom; ++y)
                for (int x = t.left + ((y + t.left) & 1); x < t.right; x += 2)
                    SetPixelV(hdc, x, y, GetSysColor(COLOR_3DHILIGHT));
        }
    }
    if (s->focused) {
        RECT f = c;
        DrawFocusRect(hdc, &f);
    }
}

// Keys not listed return without a message. For the others the code goes out even if the position
// could not move, and WM_KEYUP later closes the run with TB_ENDTRACK.
void Key(HWND h, State& s, WPARAM vk) {
    bool reversed = Comctl::Style(h) & TBS_REVERSED;
    int pos = s.pos;
    WORD code;
    switch (vk) {
        case VK_LEFT:
        case VK_UP:
            code = TB_LINEUP;
            pos -= reversed ? -s.line : s.line;
            break;
        case VK_RIGHT:
        case VK_DOWN:
            code = TB_LINEDOWN;
            pos += reversed ? -s.line : s.line;
            break;
        case VK_PRIOR:
            code = TB_PAGEUP;
            pos -= s.page;
            break;
        case VK_NEXT:
            code = TB_PAGEDOWN;
            pos += s.page;
            break;
        case VK_HOME:
            code = TB_TOP;
            pos = s.min;
            break;
        case VK_END:
            code = TB_BOTTOM;
            pos = s.max;
            break;
        default:
            return;
    }
    Move(h, s, pos);
    Notify(h, s, code);
}

LRESULT Handle(HWND h, State* s, UINT msg, WPARAM wp, LPARAM lp) {
    // The casts keep the sign, since a captured mouse reports negative coordinates left of or
    // above the window. The value has a meaning for the mouse messages only.
    POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    auto redraw = [h](WPARAM really) {
        if (really)
            InvalidateRect(h, nullptr, TRUE);
    };
    switch (msg) {
        case WM_GETDLGCODE:
            // Without this a dialog would use the arrow keys to move between its controls.
            return DLGC_WANTARROWS;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            s->focused = msg == WM_SETFOCUS;
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_ENABLE:
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case WM_KEYDOWN:
            Key(h, *s, wp);
            return 0;
        case WM_KEYUP:
            if (wp == VK_LEFT || wp == VK_RIGHT || wp == VK_UP || wp == VK_DOWN || wp == VK_PRIOR ||
                wp == VK_NEXT || wp == VK_HOME || wp == VK_END)
                Notify(h, *s, TB_ENDTRACK);
            return 0;
        case WM_MOUSEWHEEL: {
            // Turning the wheel forward by one notch gives -120 / 120 = -1, one line toward min.
            // Less than a notch divides to 0 and sends nothing.
            int lines = -static_cast<short>(HIWORD(wp)) / WHEEL_DELTA;
            if (lines) {
                Move(h, *s, s->pos + lines * s->line);
                Notify(h, *s, lines < 0 ? TB_LINEUP : TB_LINEDOWN);
                Notify(h, *s, TB_ENDTRACK);
            }
            return 0;
        }
        case WM_LBUTTONDOWN: {
            SetFocus(h);
            RECT th = Thumb(h, *s);
            if (PtInRect(&th, pt)) {
                s->dragging = true;
                // Remembering where the thumb was gripped keeps it from jumping to the pointer:
                // with the centre at 58 and a press at 61, grab is 3, and a pointer at 71 later
                // puts the centre near 68.
                s->grab = (Vertical(h) ? pt.y : pt.x) - PosToPixel(h, *s, s->pos);
                InvalidateRect(h, nullptr, TRUE);
            } else {
                // A click beside the thumb pages toward the point.
                bool before = Vertical(h) ? pt.y < th.top : pt.x < th.left;
                if (Comctl::Style(h) & TBS_REVERSED)
                    before = !before;
                Move(h, *s, s->pos + (before ? -s->page : s->page));
                Notify(h, *s, before ? TB_PAGEUP : TB_PAGEDOWN);
            }
            // The capture is taken in both cases so that the release arrives here wherever the
            // pointer is, and TB_ENDTRACK can follow.
            SetCapture(h);
            return 0;
        }
        case WM_MOUSEMOVE:
            if (s->dragging) {
                int pos = PixelToPos(h, *s, (Vertical(h) ? pt.y : pt.x) - s->grab);
                if (Move(h, *s, pos))
                    Notify(h, *s, TB_THUMBTRACK);
            }
            return 0;
        case WM_LBUTTONUP:
            if (GetCapture() == h) {
                // ReleaseCapture sends WM_CAPTURECHANGED before it returns, and that clears
                // dragging, so the flag is copied first to decide on TB_THUMBPOSITION.
                bool dragged = s->dragging;
                s->dragging = false;
                ReleaseCapture();
                InvalidateRect(h, nullptr, TRUE);
                if (dragged)
                    Notify(h, *s, TB_THUMBPOSITION);
                Notify(h, *s, TB_ENDTRACK);
            }
            return 0;
        case WM_CAPTURECHANGED:
            s->dragging = false;
            return 0;
        case TBM_GETPOS:
            return s->pos;
        case TBM_SETPOS:
            // A position set by the program is clamped like the user's but not reported to the
            // parent.
            s->pos = std::clamp(static_cast<int>(lp), s->min, std::max(s->min, s->max));
            redraw(wp);
            return 0;
        case TBM_GETRANGEMIN:
            return s->min;
        case TBM_GETRANGEMAX:
            return s->max;
        case TBM_SETRANGE:
            // Both limits are packed as signed 16-bit values here; TBM_SETRANGEMIN and
            // TBM_SETRANGEMAX take a full int. Each of them pulls the position into the new range.
            s->min = static_cast<short>(LOWORD(lp));
            s->max = static_cast<short>(HIWORD(lp));
            s->pos = std::clamp(s->pos, s->min, std::max(s->min, s->max));
            redraw(wp);
            return 0;
        case TBM_SETRANGEMIN:
        case TBM_SETRANGEMAX:
            (msg == TBM_SETRANGEMIN ? s->min : s->max) = static_cast<int>(lp);
            s->pos = std::clamp(s->pos, s->min, std::max(s->min, s->max));
            redraw(wp);
            return 0;
        case TBM_SETTIC:
            if (static_cast<int>(lp) < s->min || static_cast<int>(lp) > s->max)
                return FALSE;
            s->tics.push_back(static_cast<int>(lp));
            InvalidateRect(h, nullptr, TRUE);
            return TRUE;
        case TBM_CLEARTICS:
            s->tics.clear();
            redraw(wp);
            return 0;
        case TBM_GETNUMTICS: {
            if (Comctl::Style(h) & TBS_NOTICKS)
                return 0;
            int n = 2 + static_cast<int>(s->tics.size());
            // Counts the ticks Paint adds between the ends: for 0 to 100 and a freq of 10 it is 99
            // / 10 = 9, at 10 to 90, or 11 with the two ends. The - 1 leaves out a tick that would
            // fall on max.
            if ((Comctl::Style(h) & TBS_AUTOTICKS) && s->freq > 0)
                n += std::max(0, (s->max - s->min - 1) / s->freq);
            return n;
        }
        case TBM_SETTICFREQ:
            s->freq = static_cast<int>(wp);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case TBM_SETPAGESIZE: {
            int old = s->page;
            s->page = static_cast<int>(lp);
            return old;
        }
        case TBM_GETPAGESIZE:
            return s->page;
        case TBM_SETLINESIZE: {
            int old = s->line;
            s->line = static_cast<int>(lp);
            return old;
        }
        case TBM_GETLINESIZE:
            return s->line;
        case TBM_GETTHUMBRECT:
        case TBM_GETCHANNELRECT:
            if (auto* r = reinterpret_cast<RECT*>(lp))
                *r = msg == TBM_GETTHUMBRECT ? Thumb(h, *s) : Channel(h, *s);
            return 0;
        case TBM_SETTHUMBLENGTH:
            s->length = static_cast<int>(wp);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case TBM_GETTHUMBLENGTH:
            return ThumbLength(h, *s);
        case TBM_SETSEL:
            s->selStart = static_cast<short>(LOWORD(lp));
            s->selEnd = static_cast<short>(HIWORD(lp));
            redraw(wp);
            return 0;
        case TBM_SETSELSTART:
        case TBM_SETSELEND:
            (msg == TBM_SETSELSTART ? s->selStart : s->selEnd) = static_cast<int>(lp);
            redraw(wp);
            return 0;
        case TBM_GETSELSTART:
            return s->selStart;
        case TBM_GETSELEND:
            return s->selEnd;
        case TBM_CLEARSEL:
            s->selStart = s->selEnd = 0;
            redraw(wp);
            return 0;
        case TBM_SETBUDDY: {
            // A nonzero wParam picks the first slot, zero the second; the window held before is
            // returned.
            HWND old = s->buddies[wp ? 0 : 1];
            s->buddies[wp ? 0 : 1] = reinterpret_cast<HWND>(lp);
            return reinterpret_cast<LRESULT>(old);
        }
        case TBM_GETBUDDY:
            return reinterpret_cast<LRESULT>(s->buddies[wp ? 0 : 1]);
    }
    return DefWindowProcW(h, msg, wp, lp);
}

LRESULT CALLBACK TrackBarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    return Comctl::StateProc<State>(h, msg, wp, lp, Paint, Handle);
}

}  // namespace tb
}  // namespace

void Comctl::RegisterTrackBar() {
    Register(TRACKBAR_CLASSW, tb::TrackBarProc, CS_DBLCLKS);
}
