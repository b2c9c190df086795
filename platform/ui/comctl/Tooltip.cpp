// Tool tips ("tooltips_class32"): tools by window or rectangle, relayed or subclassed mouse input, the show
// and pop delays, TTN_GETDISPINFO text, tracking tips, and the classic yellow look.
#include "ui/user/ControlKit.h"

#include <commctrl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace User;

// Mouse messages reach Relay, which tracks the hovered tool and starts kShowTimer. When that timer
// fires, Show fetches the text, sizes and places the window, and starts kPopTimer, whose tick
// hides the tip again through Pop. Both timers belong to the tip window, and Show and Pop each
// cancel the two before doing anything else, so a stale tick cannot act on a newer state.
constexpr UINT_PTR kShowTimer = 1, kPopTimer = 2;
// These two properties sit on the tool's window, not on the tip. They let RelayProc find the
// procedure to chain to and the tip to feed, without any global table.
constexpr wchar_t kOldProc[] = L"TelvarTipOldProc";
constexpr wchar_t kTipWnd[] = L"TelvarTipWindow";

// The pair of hwnd and id identifies a tool. With TTF_IDISHWND the id is itself the window handle
// of the tool, and hwnd is then only the owner that receives notifications.
struct Tool {
    UINT flags = 0;
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    RECT rect{};
    HINSTANCE hinst = nullptr;
    std::wstring text;
    // Set when the text must be requested from the owner with TTN_GETDISPINFOW; text is then empty
    // until an answer is cached.
    bool callback = false;
    UINT resId = 0;
    LPARAM lParam = 0;
};

struct TipState {
    std::vector<Tool> tools;
    bool active = true, shown = false, suppressed = false, tracking = false;
    // Both are indexes into tools, with -1 for none. hover is the tool under the mouse, current
    // the one whose tip is displayed. They must be adjusted whenever an element is erased.
    int hover = -1, current = -1;
    // Milliseconds. TooltipProc replaces these at WM_NCCREATE with values derived from the system
    // double-click time.
    int initial = 500, autopop = 5000, reshow = 100;
    // A negative value means one line of unlimited width; zero or more turns on word wrapping at
    // that width.
    int maxWidth = -1;
    COLORREF back = 0, ink = 0;
    RECT margin{};
    POINT trackPos{};
    // The text as last fetched for display. PaintTip draws this copy, so a repaint never has to
    // ask the owner again.
    std::wstring text;
};

TipState* Tip(HWND h) {
    return Kit::StateOf<TipState>(h);
}

HWND ToolWindow(const Tool& t) {
    return (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd;
}

int Find(const TipState& s, HWND hwnd, UINT_PTR id) {
    for (size_t i = 0; i < s.tools.size(); ++i)
        if (s.tools[i].hwnd == hwnd && s.tools[i].id == id)
            return static_cast<int>(i);
    return -1;
}

// The first match in insertion order wins when tools overlap. A tool that is a whole window
// matches on the handle alone; a rectangle tool also needs the point in client coordinates, with
// the right and bottom edges excluded by PtInRect. Tracking tools are skipped because only
// TTM_TRACKACTIVATE controls them.
int ToolAt(const TipState& s, HWND over, POINT client) {
    for (size_t i = 0; i < s.tools.size(); ++i) {
        const Tool& t = s.tools[i];
        if (t.flags & TTF_TRACK)
            continue;
        if ((t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) == over
                                     : (t.hwnd == over && PtInRect(&t.rect, client)))
            return static_cast<int>(i);
    }
    return -1;
}

LRESULT ToolNotify(HWND tip, const Tool& t, UINT code) {
    NMHDR hdr{tip, t.id, code};
    return SendMessageW(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&hdr));
}

std::wstring TextOf(HWND tip, TipState& s, int i) {
    Tool& t = s.tools[static_cast<size_t>(i)];
    // A string resource takes priority over stored text. The buffer is zeroed, so a failed load
    // yields an empty string, which Show treats as nothing to display.
    if (t.resId && t.hinst) {
        wchar_t buf[512] = {};
        LoadStringW(t.hinst, t.resId, buf, 512);
        return buf;
    }
    if (!t.callback)
        return t.text;
    NMTTDISPINFOW di{};
    di.hdr = NMHDR{tip, t.id, TTN_GETDISPINFOW};
    // The owner may write into szText or point lpszText at its own storage. The result is copied
    // into a std::wstring before di goes out of scope.
    di.lpszText = di.szText;
    di.uFlags = t.flags;
    di.lParam = t.lParam;
    SendMessageW(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&di));
    std::wstring text;
    // A module handle plus a small integer in lpszText means the owner answered with a resource id
    // instead of a pointer, so it must be loaded and not dereferenced.
    if (di.hinst && IS_INTRESOURCE(di.lpszText)) {
        wchar_t buf[512] = {};
        LoadStringW(di.hinst, static_cast<UINT>(reinterpret_cast<UINT_PTR>(di.lpszText)), buf, 512);
        text = buf;
    } else if (di.lpszText && di.lpszText != LPSTR_TEXTCALLBACKW && !IS_INTRESOURCE(di.lpszText)) {
        text = di.lpszText;
    }
    // The owner asked for its answer to be kept. Clearing callback makes later calls return the
    // stored text without another notification.
    if (di.uFlags & TTF_DI_SETITEM) {
        t.text = text;
        t.callback = false;
    }
    return text;
}

SIZE Measure(HWND tip, const TipState& s, const std::wstring& text) {
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(tip, WM_GETFONT, 0, 0));
    Kit::Measure m(font);
    // Without a width limit the rectangle starts 32767 wide, and DT_CALCRECT then shrinks it to
    // the text.
    RECT r{0, 0, s.maxWidth >= 0 ? s.maxWidth : 0x7FFF, 0};
    UINT fmt = DT_CALCRECT | DT_NOPREFIX | (s.maxWidth >= 0 ? DT_WORDBREAK : DT_SINGLELINE);
    if (text.find(L'\n') != std::wstring::npos && s.maxWidth >= 0)
        fmt &= ~DT_SINGLELINE;
    DrawTextW(m.dc(), text.c_str(), -1, &r, fmt);
    // The extra 6 and 4 pixels are the 3 and 2 per side that PaintTip leaves around the text, so
    // the two must change together. Text of 100 by 16 with no margins gives a window of 106 by 20.
    return SIZE{r.right - r.left + 6 + s.margin.left + s.margin.right,
                r.bottom - r.top + 4 + s.margin.top + s.margin.bottom};
}

void KillTimers(HWND h) {
    KillTimer(h, kShowTimer);
    KillTimer(h, kPopTimer);
}

// Timers are cancelled even when nothing is visible, which is how a pending show is called off.
void Pop(HWND h, TipState& s) {
    KillTimers(h);
    if (!s.shown)
        return;
    s.shown = false;
    ShowWindow(h, SW_HIDE);
    // The state is cleared before TTN_POP goes out, so a handler that sends TTM_POP in response
    // finds nothing shown and does not trigger a second notification.
    int cur = s.current;
    s.current = -1;
    if (cur >= 0 && cur < static_cast<int>(s.tools.size()))
        ToolNotify(h, s.tools[static_cast<size_t>(cur)], TTN_POP);
}

// A given position is used as it is, for tracking tips. Otherwise the tip is centred under the
// tool or placed below the cursor. An index out of range shows nothing, so callers may pass the -1
// of a failed lookup.
void Show(HWND h, TipState& s, int i, std::optional<POINT> at) {
    KillTimers(h);
    if (i < 0 || i >= static_cast<int>(s.tools.size()))
        return;
    std::wstring text = TextOf(h, s, i);
    if (text.empty())
        return;
    // Only a change of tool sends TTN_POP for the old one. Showing the current tool again updates
    // the visible window in place.
    if (s.shown && s.current != i)
        Pop(h, s);
    s.text = text;
    s.current = i;
    const Tool& t = s.tools[static_cast<size_t>(i)];
    SIZE sz = Measure(h, s, text);
    POINT p;
    if (at) {
        p = *at;
    } else if (t.flags & TTF_CENTERTIP) {
        RECT r = t.rect;
        if (t.flags & TTF_IDISHWND)
            GetClientRect(ToolWindow(t), &r);
        // Converts both corners from client to screen coordinates, since a pop-up is positioned on
        // the screen. A tool from x 100 to 200 with a tip 60 wide then gives x = (300 - 60) / 2 =
        // 120.
        MapWindowPoints(ToolWindow(t), nullptr, reinterpret_cast<POINT*>(&r), 2);
        p = POINT{(r.left + r.right - sz.cx) / 2, r.bottom + 2};
    } else {
        GetCursorPos(&p);
        // Keeps the tip below the hot spot so that it does not cover what is being pointed at.
        p.y += 20;
    }
    // TTN_SHOW: a nonzero answer means the owner placed the window itself.
    SetWindowPos(h, HWND_TOPMOST, p.x, p.y, sz.cx, sz.cy, SWP_NOACTIVATE);
    bool placed = ToolNotify(h, t, TTN_SHOW) != 0;
    if (!placed)
        SetWindowPos(h, HWND_TOPMOST, p.x, p.y, sz.cx, sz.cy, SWP_NOACTIVATE);
    s.shown = true;
    SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | SWP_NOACTIVATE);
    InvalidateRect(h, nullptr, TRUE);
    // A tracking tip has no time limit; it stays until TTM_TRACKACTIVATE turns it off or something
    // else pops it.
    if (!(t.flags & TTF_TRACK))
        SetTimer(h, kPopTimer, static_cast<UINT>(s.autopop), nullptr);
}

// Mouse input is ignored while a tracking tip is up, so hovering cannot replace or hide it.
void Relay(HWND h, TipState& s, const MSG& m) {
    if (!s.active || s.tracking)
        return;
    switch (m.message) {
        case WM_MOUSEMOVE: {
            POINT p{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
            int i = ToolAt(s, m.hwnd, p);
            // Moves inside the same tool, or outside all tools, change nothing. The show delay
            // therefore counts from entering the tool, and a tip that timed out does not return
            // until hover changes.
            if (i == s.hover)
                return;
            s.hover = i;
            s.suppressed = false;
            if (i < 0) {
                Pop(h, s);
                return;
            }
            // Must be read before Pop clears it. Going straight from a displayed tip to another
            // tool uses the short reshow delay, for example 100 instead of 500 ms. Crossing a gap
            // between tools pops the tip first, so the full initial delay applies again.
            bool wasShown = s.shown;
            if (wasShown)
                Pop(h, s);
            SetTimer(h, kShowTimer, static_cast<UINT>(std::max(1, wasShown ? s.reshow : s.initial)), nullptr);
            return;
        }
        case WM_MOUSELEAVE:
            // Resetting hover makes the next move into the same tool count as a new entry.
            s.hover = -1;
            Pop(h, s);
            return;
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
        case WM_NCLBUTTONDOWN:
            // A click hides the tip until the mouse leaves the tool.
            s.suppressed = true;
            Pop(h, s);
            return;
    }
}

// Stands in for the procedure of a subclassed tool window. It feeds mouse messages to the tip and
// then passes every message on, so the window behaves as before.
LRESULT CALLBACK RelayProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    // Read before anything else because the WM_NCDESTROY branch removes the property, yet the old
    // procedure must still receive that last message.
    auto old = reinterpret_cast<WNDPROC>(GetPropW(w, kOldProc));
    auto tip = static_cast<HWND>(GetPropW(w, kTipWnd));
    if (tip && IsWindow(tip) &&
        (msg == WM_MOUSEMOVE || msg == WM_MOUSELEAVE || (msg >= WM_LBUTTONDOWN && msg <= WM_MBUTTONDBLCLK))) {
        MSG m{w, msg, wp, lp, static_cast<DWORD>(GetMessageTime()), {}};
        SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
        if (msg == WM_MOUSEMOVE) {
            // A leave request is used up once WM_MOUSELEAVE is delivered, so it is renewed on each
            // move.
            TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, w, 0};
            TrackMouseEvent(&tme);
        }
    }
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
        RemovePropW(w, kOldProc);
        RemovePropW(w, kTipWnd);
    }
    return old ? CallWindowProcW(old, w, msg, wp, lp) : DefWindowProcW(w, msg, wp, lp);
}

void Subclass(HWND tip, const Tool& t) {
    HWND w = ToolWindow(t);
    // A window that already has a stored procedure is not hooked again. A second pass would save
    // RelayProc as its own predecessor, and it would then call itself without end.
    if (!(t.flags & TTF_SUBCLASS) || !IsWindow(w) || GetPropW(w, kOldProc))
        return;
    SetPropW(w, kTipWnd, tip);
    SetPropW(
        w, kOldProc,
        reinterpret_cast<HANDLE>(SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(RelayProc))));
}

// The tool must be a reference to an element of s.tools, not a copy, because the loop recognises
// it by address.
void Unsubclass(HWND tip, const TipState& s, const Tool& t) {
    HWND w = ToolWindow(t);
    if (!(t.flags & TTF_SUBCLASS) || !IsWindow(w) || GetPropW(w, kTipWnd) != tip)
        return;
    // Several rectangle tools can share one window, so the hook stays while another subclassing
    // tool still needs it.
    for (const Tool& o : s.tools)
        if (&o != &t && ToolWindow(o) == w && (o.flags & TTF_SUBCLASS))
            return;
    // Only when nobody subclassed after us can the old procedure go back in.
    if (GetWindowLongPtrW(w, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(RelayProc)) {
        SetWindowLongPtrW(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GetPropW(w, kOldProc)));
        RemovePropW(w, kOldProc);
    }
    // If a later subclass sits on top, RelayProc remains in the chain and keeps its old procedure.
    // Removing only the tip handle makes it a plain pass-through.
    RemovePropW(w, kTipWnd);
}

Tool FromInfo(const TOOLINFOW& ti) {
    Tool t;
    t.flags = ti.uFlags;
    t.hwnd = ti.hwnd;
    t.id = ti.uId;
    t.rect = ti.rect;
    t.hinst = ti.hinst;
    // Callers with a shorter structure have no lParam field, so it is read only when cbSize covers
    // it.
    t.lParam = ti.cbSize >= offsetof(TOOLINFOW, lpReserved) ? ti.lParam : 0;
    // lpszText carries three kinds of value: the callback marker, a resource id or a real string.
    // The marker is tested first, and a real string is copied, so the caller's buffer is not
    // needed afterwards.
    if (ti.lpszText == LPSTR_TEXTCALLBACKW)
        t.callback = true;
    else if (IS_INTRESOURCE(ti.lpszText) && ti.lpszText)
        t.resId = static_cast<UINT>(reinterpret_cast<UINT_PTR>(ti.lpszText));
    else if (ti.lpszText)
        t.text = ti.lpszText;
    return t;
}

// The narrow form of a tool, as the A messages pass it.
TOOLINFOW Widen(const TOOLINFOA& a, std::wstring& store) {
    TOOLINFOW w{};
    w.cbSize = sizeof w;
    w.uFlags = a.uFlags;
    w.hwnd = a.hwnd;
    w.uId = a.uId;
    w.rect = a.rect;
    w.hinst = a.hinst;
    w.lParam = a.lParam;
    if (a.lpszText == LPSTR_TEXTCALLBACKA || IS_INTRESOURCE(a.lpszText)) {
        // The callback marker and resource ids are values, not addresses, and mean the same in
        // both forms, so they pass through unconverted.
        w.lpszText = reinterpret_cast<LPWSTR>(a.lpszText);
    } else {
        int n = MultiByteToWideChar(CP_ACP, 0, a.lpszText, -1, nullptr, 0);
        // The count includes the terminator. A failed conversion returns 0, and the minimum of 1
        // then leaves a lone terminator, which reads as an empty string.
        store.assign(static_cast<size_t>(std::max(n, 1)), L'\0');
        MultiByteToWideChar(CP_ACP, 0, a.lpszText, -1, store.data(), n);
        w.lpszText = store.data();
    }
    return w;
}

// room counts characters including the terminator and must be at least 1; 80 allows 79 characters
// of text. The caller supplies the buffer in lpszText, and a null pointer skips the text.
void FillInfo(const Tool& t, TOOLINFOW& ti, size_t room) {
    ti.uFlags = t.flags;
    ti.hwnd = t.hwnd;
    ti.uId = t.id;
    ti.rect = t.rect;
    ti.hinst = t.hinst;
    if (ti.cbSize >= offsetof(TOOLINFOW, lpReserved))
        ti.lParam = t.lParam;
    if (t.callback) {
        ti.lpszText = LPSTR_TEXTCALLBACKW;
    } else if (ti.lpszText && !IS_INTRESOURCE(ti.lpszText) && ti.lpszText != LPSTR_TEXTCALLBACKW) {
        size_t k = std::min(room - 1, t.text.size());
        std::copy_n(t.text.begin(), k, ti.lpszText);
        ti.lpszText[k] = 0;
    }
}

void PaintTip(HWND h, HDC hdc) {
    TipState* s = Tip(h);
    if (!s)
        return;
    RECT rc;
    GetClientRect(h, &rc);
    HBRUSH back = CreateSolidBrush(s->back);
    FillRect(hdc, &rc, back);
    DeleteObject(back);
    HBRUSH frame = CreateSolidBrush(s->ink);
    FrameRect(hdc, &rc, frame);
    DeleteObject(frame);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(h, WM_GETFONT, 0, 0));
    HGDIOBJ old = SelectObject(hdc, Kit::FontOr(font));
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, s->ink);
    // Insets the text by the same padding and margins that Measure added to the window size.
    RECT t{rc.left + 3 + s->margin.left, rc.top + 2 + s->margin.top, rc.right - 3 - s->margin.right,
           rc.bottom - 2 - s->margin.bottom};
    DrawTextW(hdc, s->text.c_str(), -1, &t,
              DT_NOPREFIX | (s->maxWidth >= 0 ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER));
    SelectObject(hdc, old);
}

}  // namespace

namespace User {

LRESULT CALLBACK TooltipProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        // State exists from WM_NCCREATE to WM_NCDESTROY. Messages outside that span find none and
        // go to DefWindowProcW.
        auto* s = Kit::Attach<TipState>(h);
        s->back = GetSysColor(COLOR_INFOBK);
        s->ink = GetSysColor(COLOR_INFOTEXT);
        s->initial = static_cast<int>(GetDoubleClickTime());
        // With a double-click time of 500 ms this gives 500 to appear, 5000 to stay and 100 to
        // reappear.
        s->autopop = s->initial * 10;
        s->reshow = s->initial / 5;
        // A tip is a borderless top-most pop-up whatever it was created with.
        DWORD st = static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
        // The low 16 bits hold the control's own styles and are kept. Everything above is
        // replaced, including WS_VISIBLE, so the window starts hidden.
        SetWindowLongW(h, GWL_STYLE, static_cast<LONG>((st & 0xFFFF) | WS_POPUP));
        SetWindowLongW(h, GWL_EXSTYLE,
                       static_cast<LONG>((static_cast<DWORD>(GetWindowLongW(h, GWL_EXSTYLE)) &
                                          ~(WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE | WS_EX_DLGMODALFRAME)) |
                                         WS_EX_TOOLWINDOW | WS_EX_TOPMOST));
        return DefWindowProcW(h, msg, wp, lp);
    }
    TipState* sp = Tip(h);
    if (!sp)
        return DefWindowProcW(h, msg, wp, lp);
    TipState& s = *sp;
    switch (msg) {
        case WM_DESTROY:
            KillTimers(h);
            for (const Tool& t : s.tools)
                Unsubclass(h, s, t);
            return 0;
        case WM_NCDESTROY:
            Kit::Detach<TipState>(h);
            return DefWindowProcW(h, msg, wp, lp);
        case WM_NCHITTEST:
            // Lets the mouse fall through to the window of the same thread beneath, so a tip under
            // the cursor does not itself take the hover away from its tool.
            return HTTRANSPARENT;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_ERASEBKGND:
            // PaintTip fills the whole client area, so erasing first would only add flicker.
            return 1;
        case WM_PAINT:
        case WM_PRINTCLIENT:
            Kit::PaintOrPrint(h, msg, wp, PaintTip);
            return 0;
        case WM_TIMER:
            if (wp == kShowTimer) {
                // Windows timers repeat until killed, and the show delay must fire once.
                KillTimer(h, kShowTimer);
                if (s.hover >= 0 && !s.suppressed && s.active)
                    Show(h, s, s.hover, std::nullopt);
            } else if (wp == kPopTimer) {
                Pop(h, s);
                s.suppressed = true;
            }
            return 0;
        case WM_SETFONT:
            // Only the handle is kept; the font stays the caller's. Measure and PaintTip both read
            // it back through WM_GETFONT, so the size fits what is drawn.
            SetPropW(h, L"TelvarTipFont", reinterpret_cast<HANDLE>(wp));
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(GetPropW(h, L"TelvarTipFont"));
        case WM_SETTEXT:
            return TRUE;
        case TTM_ACTIVATE:
            s.active = wp != 0;
            if (!s.active)
                Pop(h, s);
            return 0;
        case TTM_ADDTOOLA:
        case TTM_ADDTOOLW: {
            if (!lp)
                return FALSE;
            std::wstring store;
            TOOLINFOW ti = msg == TTM_ADDTOOLA ? Widen(*reinterpret_cast<TOOLINFOA*>(lp), store)
                                               : *reinterpret_cast<TOOLINFOW*>(lp);
            Tool t = FromInfo(ti);
            // Adding an existing hwnd and id pair replaces that entry in place, which keeps pairs
            // unique and the other indexes valid.
            int at = Find(s, t.hwnd, t.id);
            if (at >= 0)
                s.tools[static_cast<size_t>(at)] = t;
            else
                s.tools.push_back(t);
            Subclass(h, t);
            return TRUE;
        }
        case TTM_DELTOOLA:
        case TTM_DELTOOLW: {
            // The narrow and wide structures differ only in the type of their string pointers, so
            // hwnd and uId can be read through the wide one for both messages.
            auto* ti = reinterpret_cast<TOOLINFOW*>(lp);
            if (!ti)
                return 0;
            int at = Find(s, ti->hwnd, ti->uId);
            if (at < 0)
                return 0;
            // Done while the entry still exists, because Pop needs it to send TTN_POP, and
            // Unsubclass below needs it to find the window.
            if (s.current == at)
                Pop(h, s);
            Unsubclass(h, s, s.tools[static_cast<size_t>(at)]);
            s.tools.erase(s.tools.begin() + at);
            // Erasing shifts later entries down by one. Deleting index 1 while hover is 3 moves
            // hover to 2, the same tool as before.
            if (s.hover == at)
                s.hover = -1;
            else if (s.hover > at)
                --s.hover;
            if (s.current > at)
                --s.current;
            return 0;
        }
        case TTM_NEWTOOLRECTA:
        case TTM_NEWTOOLRECTW: {
            auto* ti = reinterpret_cast<TOOLINFOW*>(lp);
            int at = ti ? Find(s, ti->hwnd, ti->uId) : -1;
            if (at >= 0)
                s.tools[static_cast<size_t>(at)].rect = ti->rect;
            return 0;
        }
        case TTM_GETTOOLCOUNT:
            return static_cast<LRESULT>(s.tools.size());
        case TTM_GETTOOLINFOW:
        case TTM_SETTOOLINFOW: {
            auto* ti = reinterpret_cast<TOOLINFOW*>(lp);
            int at = ti ? Find(s, ti->hwnd, ti->uId) : -1;
            if (at < 0)
                return FALSE;
            if (msg == TTM_SETTOOLINFOW) {
                // The old hook goes first because the new flags may no longer ask for subclassing.
                Unsubclass(h, s, s.tools[static_cast<size_t>(at)]);
                s.tools[static_cast<size_t>(at)] = FromInfo(*ti);
                Subclass(h, s.tools[static_cast<size_t>(at)]);
                return 0;
            }
            FillInfo(s.tools[static_cast<size_t>(at)], *ti, 80);
            return TRUE;
        }
        case TTM_GETTEXTW: {
            auto* ti = reinterpret_cast<TOOLINFOW*>(lp);
            int at = ti ? Find(s, ti->hwnd, ti->uId) : -1;
            if (at < 0 || !ti->lpszText)
                return 0;
            std::wstring t = TextOf(h, s, at);
            // wParam is the buffer size in characters, and 0 falls back to 80. The text is cut to
            // fit with its terminator, and the result excludes the terminator.
            size_t room = wp ? wp : 80;
            size_t k = std::min(room - 1, t.size());
            std::copy_n(t.begin(), k, ti->lpszText);
            ti->lpszText[k] = 0;
            return static_cast<LRESULT>(k);
        }
        case TTM_UPDATETIPTEXTA:
        case TTM_UPDATETIPTEXTW: {
            std::wstring store;
            TOOLINFOW ti{};
            if (!lp)
                return 0;
            ti = msg == TTM_UPDATETIPTEXTA ? Widen(*reinterpret_cast<TOOLINFOA*>(lp), store)
                                           : *reinterpret_cast<TOOLINFOW*>(lp);
            int at = Find(s, ti.hwnd, ti.uId);
            if (at < 0)
                return 0;
            Tool& t = s.tools[static_cast<size_t>(at)];
            Tool fresh = FromInfo(ti);
            // Only the source of the text changes; flags, rectangle and lParam keep their values.
            // If this tool's tip is on screen, it is refetched and resized without moving.
            t.text = fresh.text;
            t.callback = fresh.callback;
            t.resId = fresh.resId;
            t.hinst = fresh.hinst;
            if (s.shown && s.current == at) {
                s.text = TextOf(h, s, at);
                SIZE sz = Measure(h, s, s.text);
                SetWindowPos(h, nullptr, 0, 0, sz.cx, sz.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        }
        case TTM_HITTESTW: {
            auto* ht = reinterpret_cast<TTHITTESTINFOW*>(lp);
            if (!ht)
                return FALSE;
            int at = ToolAt(s, ht->hwnd, ht->pt);
            if (at < 0)
                return FALSE;
            // The caller need not set the size. Filling it in lets FillInfo write lParam as well.
            ht->ti.cbSize = sizeof(TOOLINFOW);
            FillInfo(s.tools[static_cast<size_t>(at)], ht->ti, 80);
            return TRUE;
        }
        case TTM_GETCURRENTTOOLW: {
            if (!s.shown || s.current < 0)
                return FALSE;
            // A null pointer is allowed and merely asks whether a tip is showing.
            if (auto* ti = reinterpret_cast<TOOLINFOW*>(lp))
                FillInfo(s.tools[static_cast<size_t>(s.current)], *ti, 80);
            return TRUE;
        }
        case TTM_RELAYEVENT:
            if (lp)
                Relay(h, s, *reinterpret_cast<MSG*>(lp));
            return 0;
        case TTM_SETDELAYTIME: {
            // The delay is a signed 16-bit value, so a low word of 0xFFFF becomes -1 and restores
            // the default. The longest delay that can be set is 32767 ms.
            int v = static_cast<short>(LOWORD(lp));
            int dbl = static_cast<int>(GetDoubleClickTime());
            switch (wp) {
                case TTDT_AUTOMATIC:
                    // One value sets all three delays: 400 gives 400 initial, 4000 autopop and 80
                    // reshow.
                    s.initial = v < 0 ? dbl : v;
                    s.autopop = s.initial * 10;
                    s.reshow = s.initial / 5;
                    break;
                case TTDT_INITIAL:
                    s.initial = v < 0 ? dbl : v;
                    break;
                case TTDT_AUTOPOP:
                    s.autopop = v < 0 ? dbl * 10 : v;
                    break;
                case TTDT_RESHOW:
                    s.reshow = v < 0 ? dbl / 5 : v;
                    break;
            }
            return 0;
        }
        case TTM_GETDELAYTIME:
            return wp == TTDT_INITIAL   ? s.initial
                   : wp == TTDT_AUTOPOP ? s.autopop
                   : wp == TTDT_RESHOW  ? s.reshow
                                        : 0;
        case TTM_SETMAXTIPWIDTH: {
            int old = s.maxWidth;
            // Takes effect at the next measurement; a visible tip is not resized here.
            s.maxWidth = static_cast<int>(lp);
            return old;
        }
        case TTM_GETMAXTIPWIDTH:
            return s.maxWidth;
        case TTM_SETTIPBKCOLOR:
            s.back = static_cast<COLORREF>(wp);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case TTM_SETTIPTEXTCOLOR:
            s.ink = static_cast<COLORREF>(wp);
            InvalidateRect(h, nullptr, TRUE);
            return 0;
        case TTM_GETTIPBKCOLOR:
            return s.back;
        case TTM_GETTIPTEXTCOLOR:
            return s.ink;
        case TTM_SETMARGIN:
            if (lp)
                s.margin = *reinterpret_cast<RECT*>(lp);
            return 0;
        case TTM_GETMARGIN:
            if (lp)
                *reinterpret_cast<RECT*>(lp) = s.margin;
            return 0;
        case TTM_POP:
            Pop(h, s);
            return 0;
        case TTM_POPUP: {
            POINT p;
            GetCursorPos(&p);
            HWND over = WindowFromPoint(p);
            POINT c = p;
            ScreenToClient(over, &c);
            int at = ToolAt(s, over, c);
            // If no tool lies under the cursor, the last hovered one is used. With neither, Show
            // gets -1 and only cancels the timers.
            if (at < 0 && !s.tools.empty() && s.hover >= 0)
                at = s.hover;
            Show(h, s, at, std::nullopt);
            return 0;
        }
        case TTM_UPDATE:
            if (s.shown && s.current >= 0) {
                s.text = TextOf(h, s, s.current);
                InvalidateRect(h, nullptr, TRUE);
            }
            return 0;
        case TTM_TRACKACTIVATE: {
            auto* ti = reinterpret_cast<TOOLINFOW*>(lp);
            int at = ti ? Find(s, ti->hwnd, ti->uId) : -1;
            // Turning tracking off needs no valid tool, so this comes before the check of the
            // lookup.
            if (!wp) {
                s.tracking = false;
                Pop(h, s);
                return 0;
            }
            if (at < 0)
                return 0;
            s.tracking = true;
            Show(h, s, at, s.trackPos);
            return 0;
        }
        case TTM_TRACKPOSITION:
            // Stored even when nothing is tracked, so the position can be set before activation.
            // The signed macros keep negative coordinates intact, as found on monitors left of or
            // above the primary one.
            s.trackPos = POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            if (s.tracking && s.shown)
                SetWindowPos(h, HWND_TOPMOST, s.trackPos.x, s.trackPos.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
            return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace User
