// Creating and destroying windows, showing, moving and sizing them, and finding them by point.
#include "User.h"
#include "ui/user/Session.h"

#include <algorithm>

namespace User {
namespace {

// Sends WM_PARENTNOTIFY for a child that was created or is about to be destroyed, with the event
// in the low word of wParam and the child's id, cut to 16 bits, in the high word. Both callers run
// it while the child's handle is still valid.
void Notify(HWND child, UINT event) {
    auto w = Get(child);
    if (!w || !(w->style & WS_CHILD) || (w->exStyle & WS_EX_NOPARENTNOTIFY))
        return;
    // The notice goes up the chain of parents, as long as they are children themselves.
    HWND p = w->parent;
    WORD id = static_cast<WORD>(w->id);
    // A parent is told before its own style is tested, so the first top-level ancestor is still
    // notified. For a button in a child panel of a frame, the panel and the frame both get the
    // message, and then the loop ends.
    while (auto pw = Get(p)) {
        SendMessageW(p, WM_PARENTNOTIFY, MAKEWPARAM(event, id), reinterpret_cast<LPARAM>(child));
        if (!(pw->style & WS_CHILD) || (pw->exStyle & WS_EX_NOPARENTNOTIFY))
            break;
        p = pw->parent;
    }
}

// Clamps a size in place to the window's tracking limits. MinMaxInfo sends a message to the
// window, so the caller runs this before it takes the lock.
void MinMax(HWND hwnd, POINT& size) {
    MINMAXINFO mmi = MinMaxInfo(hwnd);
    // std::clamp needs a low bound that is not above the high one, but a window may answer with
    // such limits. The inner max repairs that: a minimum of 200 and a maximum of 100 become 200
    // and 200.
    size.x =
        std::clamp<LONG>(size.x, mmi.ptMinTrackSize.x, std::max(mmi.ptMinTrackSize.x, mmi.ptMaxTrackSize.x));
    size.y =
        std::clamp<LONG>(size.y, mmi.ptMinTrackSize.y, std::max(mmi.ptMinTrackSize.y, mmi.ptMaxTrackSize.y));
}

// First pass of the teardown, parent before children, so that a handler for WM_DESTROY can still
// use its child windows. Each child is checked again because an earlier handler may have destroyed
// it.
void SendDestroy(HWND h) {
    CallProc(h, WM_DESTROY, 0, 0);
    for (HWND c : Snapshot(h))
        if (IsWindow(c))
            SendDestroy(c);
}

// Second pass of the teardown, children before parent, which releases the windows themselves.
// CreateWindowExW also uses it alone when WM_NCCREATE is refused, and then no WM_DESTROY is sent.
void FreeWindow(HWND h) {
    for (HWND c : Snapshot(h))
        FreeWindow(c);
    if (!IsWindow(h))
        return;
    // The handle must still resolve while the procedure handles this message, so the state is
    // dropped and the handle forgotten only afterwards.
    CallProc(h, WM_NCDESTROY, 0, 0);
    DropWindowState(h);
    Forget(h);
}

}  // namespace

}  // namespace User

using namespace User;

// Resolves the class and the container, links the window, then sends WM_NCCREATE, WM_NCCALCSIZE,
// WM_CREATE, WM_SIZE and WM_MOVE in that order and shows it last. The procedure may destroy the
// window during these calls, hence the repeated IsWindow checks before the handle is used or
// returned.
HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR name, DWORD style, int x, int y, int cx,
                            int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    auto cls = FindClass(className);
    if (!cls) {
        SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
        return nullptr;
    }
    HWND owner = nullptr, container;
    // This has to be tested first, because HWND_MESSAGE is a marker and not the handle of a window
    // that IsWindow would accept.
    if (parent == HWND_MESSAGE) {
        container = MessageRoot();
    } else if (style & WS_CHILD) {
        if (!parent || !IsWindow(parent)) {
            SetLastError(parent ? ERROR_INVALID_WINDOW_HANDLE : 1406);  // ERROR_TLW_WITH_WSCHILD
            return nullptr;
        }
        container = parent;
    } else {
        if (parent && !IsWindow(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        container = Desktop();
        // For a window without WS_CHILD the parent argument names an owner, and owners are
        // top-level. Passing a button here makes the window that contains the button the owner.
        owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    }
    // This says only that WS_CHILD is absent, so a message-only window without that style takes
    // the same defaults as a top-level one.
    bool top = !(style & WS_CHILD);
    // Overlapped windows always have a caption; default places and sizes cascade on the screen.
    if (top && !(style & WS_POPUP))
        style |= WS_CAPTION | WS_CLIPSIBLINGS;
    // WS_DLGFRAME is one of the two bits of WS_CAPTION, so each window that was just given a
    // caption passes this test too, unless it asks for a static edge.
    if (top && (style & (WS_DLGFRAME | WS_THICKFRAME)) && !(exStyle & WS_EX_STATICEDGE))
        exStyle |= WS_EX_WINDOWEDGE;
    if (top && (exStyle & WS_EX_DLGMODALFRAME))
        exStyle |= WS_EX_WINDOWEDGE;
    int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
    // A default x decides y as well, whatever the caller passed for y: 26 and 26 for an overlapped
    // window, 0 and 0 for a popup or a child.
    if (x == CW_USEDEFAULT) {
        x = top && !(style & WS_POPUP) ? 26 : 0;
        y = x;
    }
    // A default width likewise overrides the height. On a 1920 by 1080 screen an overlapped window
    // gets 1440 by 810, while popups and children get an empty size.
    if (cx == CW_USEDEFAULT) {
        cx = top && !(style & WS_POPUP) ? sx * 3 / 4 : 0;
        cy = top && !(style & WS_POPUP) ? sy * 3 / 4 : 0;
    }
    // Negative sizes become zero, so the right and bottom edges built from them never lie before
    // the left and top ones.
    cx = std::max(cx, 0);
    cy = std::max(cy, 0);

    auto q = Current();
    // Children are linked at the bottom, so that their z-order is their creation order.
    HWND after = top ? HWND_TOP : HWND_BOTTOM;
    if (exStyle & WS_EX_TOPMOST)
        after = HWND_TOPMOST;
    auto w = NewWindow(cls, container, after);
    {
        Guard g(Lock());
        // WS_VISIBLE is held back until the end. The messages sent during creation find a hidden
        // window, and ShowWindow then sees a real change from hidden to visible; the local style
        // keeps the request.
        w->style = style & ~WS_VISIBLE;
        w->exStyle = exStyle;
        w->owner = owner;
        w->instance = instance;
        w->queue = q;
        w->threadId = q->threadId;
        w->window = RECT{x, y, x + cx, y + cy};
        // The client area equals the whole window until WM_NCCALCSIZE below takes the frame off
        // it.
        w->client = w->window;
        // The menu argument has two meanings: for a child it carries the numeric control id, for
        // other windows a real menu handle.
        if (style & WS_CHILD)
            w->id = reinterpret_cast<LONG_PTR>(menu);
        else
            w->menu = menu;
    }
    HWND hwnd = w->handle;

    // CREATESTRUCTW lists height before width and y before x, so the order here is deliberate. The
    // style it reports includes the bits added above and the requested WS_VISIBLE.
    CREATESTRUCTW cs{param, instance,  menu,   parent, cy, cx, y, x, static_cast<LONG>(style),
                     name,  className, exStyle};
    CBT_CREATEWNDW cbt{&cs, top ? HWND_TOP : HWND_BOTTOM};
    // A nonzero answer from a hook vetoes the creation. None of the creation messages has been
    // sent yet, so forgetting the handle is enough and the teardown passes are not needed.
    if (HasHooks(WH_CBT) &&
        CallHooks(WH_CBT, HCBT_CREATEWND, reinterpret_cast<WPARAM>(hwnd), reinterpret_cast<LPARAM>(&cbt))) {
        Forget(hwnd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Tracking limits apply to windows with a sizing frame and to overlapped ones; other popups
    // and children keep the exact size asked for. The corrected size is copied to cs as well, so
    // WM_NCCREATE and WM_CREATE report what the window really has.
    if ((style & WS_THICKFRAME) || !(style & (WS_POPUP | WS_CHILD))) {
        POINT size{cx, cy};
        MinMax(hwnd, size);
        Guard g(Lock());
        w->window.right = w->window.left + size.x;
        w->window.bottom = w->window.top + size.y;
        cs.cx = size.x;
        cs.cy = size.y;
    }
    // Zero means refusal. FreeWindow is used instead of DestroyWindow, so the window gets
    // WM_NCDESTROY but no WM_DESTROY for a creation that never got that far.
    if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        FreeWindow(hwnd);
        SetLastError(1400);
        return nullptr;
    }
    RECT rc;
    {
        // The rectangle is copied out so that the lock is not held while the procedure runs.
        Guard g(Lock());
        rc = w->window;
    }
    // With wParam FALSE, lParam points to a single RECT, which goes in as the window rectangle and
    // comes back as the client rectangle.
    CallProc(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&rc));
    {
        Guard g(Lock());
        w->client = rc;
        SizeSurfaces(*w);
    }
    // Only -1 means failure here, unlike the zero of WM_NCCREATE. The window counts as set up by
    // now, so it takes the full path through DestroyWindow with both teardown messages.
    if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        SetLastError(1400);
        return nullptr;
    }
    if (!IsWindow(hwnd))
        return nullptr;
    w->created = true;
    RECT c;
    GetClientRect(hwnd, &c);
    // No SetWindowPos has run for this window, so its first WM_SIZE and WM_MOVE are sent by hand.
    // GetClientRect starts at 0,0, which makes right and bottom the width and height.
    CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(c.right, c.bottom));
    {
        Guard g(Lock());
        c = w->client;
    }
    CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(c.left, c.top));
    Notify(hwnd, WM_CREATE);
    if (!IsWindow(hwnd))
        return nullptr;
    if (style & WS_VISIBLE) {
        if (style & WS_MAXIMIZE)
            ShowWindow(hwnd, SW_SHOWMAXIMIZED);
        else
            ShowWindow(hwnd, SW_SHOW);
    }
    if (top)
        Session::Publish();
    return IsWindow(hwnd) ? hwnd : nullptr;
}

// Takes a window down in a fixed order: hook, owned windows, notice to the parents, hiding,
// capture, focus and activation, and only then the two teardown passes. Only the thread that
// created the window may do this.
BOOL WINAPI DestroyWindow(HWND hwnd) {
    auto w = Get(hwnd);
    if (!w || hwnd == Desktop()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Guards against re-entry: a handler that calls DestroyWindow again while the window is going
    // down gets TRUE and nothing runs twice.
    if (w->destroying)
        return TRUE;
    // The hook is asked before the flag is set. After a veto the window is therefore unchanged and
    // can be destroyed later.
    if (HasHooks(WH_CBT) && CallHooks(WH_CBT, HCBT_DESTROYWND, reinterpret_cast<WPARAM>(hwnd), 0))
        return FALSE;
    w->destroying = true;
    // Owned windows go first.
    if (IsTop(*w))
        for (HWND h : Snapshot(Desktop()))
            if (auto o = Get(h); o && o->owner == hwnd && o->threadId == GetCurrentThreadId())
                DestroyWindow(h);
    Notify(hwnd, WM_DESTROY);
    // Hiding through SetWindowPos gives the window its usual position messages and already hands
    // on activation and focus. A child is hidden without activation.
    if (w->style & WS_VISIBLE)
        SetWindowPos(
            hwnd, nullptr, 0, 0, 0, 0,
            SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | (IsTop(*w) ? 0 : SWP_NOACTIVATE));
    if (!IsWindow(hwnd))
        return TRUE;
    auto q = Current();
    // The capture may be held by a descendant, which is going away as well, so the whole subtree
    // counts. The focus test below works the same way.
    if (GetCapture() == hwnd || IsChild(hwnd, GetCapture()))
        ReleaseCapture();
    // Covers what hiding did not, such as a window that was already invisible. The field is set
    // directly instead of through SetFocus; a child leaves the focus to its parent, any other
    // window leaves none.
    if (q->focus == hwnd || IsChild(hwnd, q->focus)) {
        HWND p = (w->style & WS_CHILD) ? w->parent : nullptr;
        q->focus = nullptr;
        if (p && IsWindow(p))
            q->focus = p;
    }
    // A visible owner inherits the activation. If SetActive leaves the window active all the same,
    // the field is cleared, so that the queue does not keep a handle that is about to be freed.
    if (q->active == hwnd) {
        HWND next = w->owner && IsWindowVisible(w->owner) ? w->owner : nullptr;
        SetActive(next, false);
        if (q->active == hwnd)
            q->active = nullptr;
    }
    // The whole tree gets WM_DESTROY before any part of it is freed by the next call.
    SendDestroy(hwnd);
    FreeWindow(hwnd);
    Changed();
    Session::Publish();
    return TRUE;
}

// Shared path for moving, sizing, reordering, showing and hiding; ShowWindow, MoveWindow and the
// deferred calls end up here. It lets the window edit the request, works out the client area,
// stores everything under the lock, then repaints and reports the result.
BOOL WINAPI SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    auto w = Get(hwnd);
    if (!w || hwnd == Desktop()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT oldWin, oldClient;
    bool wasVisible;
    {
        Guard g(Lock());
        oldWin = w->window;
        oldClient = w->client;
        wasVisible = w->style & WS_VISIBLE;
    }
    // Parts the caller does not want changed are filled with the current values, so the code below
    // can work with one complete rectangle.
    if (flags & SWP_NOMOVE) {
        x = oldWin.left;
        y = oldWin.top;
    }
    if (flags & SWP_NOSIZE) {
        cx = oldWin.right - oldWin.left;
        cy = oldWin.bottom - oldWin.top;
    }
    // Requests that change nothing are dropped. From here on, SWP_SHOWWINDOW and SWP_HIDEWINDOW
    // stand for a real change, unless the window's handler adds them again.
    if ((flags & SWP_SHOWWINDOW) && wasVisible)
        flags &= ~SWP_SHOWWINDOW;
    if ((flags & SWP_HIDEWINDOW) && !wasVisible)
        flags &= ~SWP_HIDEWINDOW;
    if (!(flags & SWP_NOZORDER) && after == hwnd)
        flags |= SWP_NOZORDER;
    // The handler of WM_WINDOWPOSCHANGING may change this structure, so the position, size, order
    // and flags are read back from it afterwards and not from the arguments.
    WINDOWPOS wp{hwnd, after, x, y, std::max(cx, 0), std::max(cy, 0), flags};
    if (!(flags & SWP_NOSENDCHANGING))
        CallProc(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    if (!IsWindow(hwnd))
        return FALSE;
    flags = wp.flags;
    RECT newWin{wp.x, wp.y, wp.x + wp.cx, wp.y + wp.cy};
    bool moved = newWin.left != oldWin.left || newWin.top != oldWin.top;
    bool sized = (newWin.right - newWin.left) != (oldWin.right - oldWin.left) ||
                 (newWin.bottom - newWin.top) != (oldWin.bottom - oldWin.top);
    // The flags are brought in line with what really changed. DefWindowProcW reads them in
    // WM_WINDOWPOSCHANGED to decide whether WM_MOVE and WM_SIZE are due, so a call that repeats
    // the old rectangle sends neither.
    if (!moved)
        flags |= SWP_NOMOVE;
    if (!sized)
        flags |= SWP_NOSIZE;
    RECT newClient = oldClient;
    // SWP_FRAMECHANGED forces the calculation at an unchanged size, because a new style can change
    // the borders.
    if (sized || (flags & SWP_FRAMECHANGED)) {
        NCCALCSIZE_PARAMS p{};
        // On entry the three rectangles are the new window, the old window and the old client
        // area; on return the first one holds the new client area.
        p.rgrc[0] = newWin;
        p.rgrc[1] = oldWin;
        p.rgrc[2] = oldClient;
        p.lppos = &wp;
        CallProc(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p));
        newClient = p.rgrc[0];
    } else {
        // In a pure move the client area keeps its place in the window: going from 10,10 to 30,15
        // shifts it by 20 and 5.
        OffsetRect(&newClient, newWin.left - oldWin.left, newWin.top - oldWin.top);
    }
    {
        // Rectangles, surfaces, z-order and visibility change under one lock, so another thread
        // that takes it never sees them half updated.
        Guard g(Lock());
        w->window = newWin;
        w->client = newClient;
        SizeSurfaces(*w);
        if (!(flags & SWP_NOZORDER))
            Relink(*w, wp.hwndInsertAfter);
        if (flags & SWP_SHOWWINDOW)
            w->style |= WS_VISIBLE;
        if (flags & SWP_HIDEWINDOW)
            w->style &= ~WS_VISIBLE;
    }
    // The client size can change while the window size does not, for instance when a caption style
    // is removed together with SWP_FRAMECHANGED. SWP_NOSIZE is then cleared below, so that WM_SIZE
    // is still sent.
    bool clientSized = (newClient.right - newClient.left) != (oldClient.right - oldClient.left) ||
                       (newClient.bottom - newClient.top) != (oldClient.bottom - oldClient.top);
    bool top = IsTop(*w);
    // Activation belongs to showing a top-level window; a plain move or reordering does not
    // activate it here.
    if ((flags & SWP_SHOWWINDOW) && top && !(flags & SWP_NOACTIVATE) && !(w->exStyle & WS_EX_NOACTIVATE))
        SetActive(hwnd, false);
    // A window that only moved is not repainted. One that was shown, resized or given a new frame
    // is invalidated together with its children.
    if (!(flags & SWP_NOREDRAW) && ((flags & (SWP_SHOWWINDOW | SWP_FRAMECHANGED)) || clientSized || sized)) {
        UINT rdw = RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN;
        // Showing a top-level window paints its frame and background at once, as the screen would need it.
        if ((flags & SWP_SHOWWINDOW) && top)
            rdw |= RDW_ERASENOW;
        RedrawWindow(hwnd, nullptr, nullptr, rdw);
    }
    if (!IsWindow(hwnd))
        return FALSE;
    wp.x = newWin.left;
    wp.y = newWin.top;
    wp.cx = newWin.right - newWin.left;
    wp.cy = newWin.bottom - newWin.top;
    wp.flags = flags;
    if (clientSized)
        wp.flags &= ~SWP_NOSIZE;
    if (!(flags & SWP_NOSENDCHANGING) || moved || sized || (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)))
        CallProc(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
    // A hidden window gives up activation and focus after it has moved, as on Windows.
    if ((flags & SWP_HIDEWINDOW) && IsWindow(hwnd)) {
        auto q = Current();
        if (q->active == hwnd) {
            HWND next = w->owner && IsWindowVisible(w->owner) ? w->owner : nullptr;
            SetActive(next, false);
        }
        if (q->focus == hwnd || IsChild(hwnd, q->focus))
            SetFocus((w->style & WS_CHILD) ? w->parent : nullptr);
    }
    Changed();
    return TRUE;
}

// Turns the command into a rectangle and SWP flags and leaves the change itself to SetWindowPos.
// The result tells whether the window was visible before, not whether the call succeeded.
BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
    auto w = Get(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool wasVisible = w->style & WS_VISIBLE;
    bool child = w->style & WS_CHILD;
    UINT swp = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER;
    RECT r;
    {
        Guard g(Lock());
        r = w->window;
    }
    int x = r.left, y = r.top, cx = r.right - r.left, cy = r.bottom - r.top;
    bool show = true;
    // Both maps outlive the call. A window maximised from 100,100 and then minimised has its
    // normal place in restore and the maximised one, with true, in iconic. The first SW_RESTORE
    // brings it back maximised, the second returns it to 100,100.
    static std::map<HWND, RECT> restore;                  // normal places of maximised windows
    static std::map<HWND, std::pair<RECT, bool>> iconic;  // minimised windows: the place and maximised state
    switch (cmd) {
        case SW_HIDE:
            if (!wasVisible)
                return FALSE;
            show = false;
            swp |= SWP_HIDEWINDOW | SWP_NOACTIVATE;
            break;
        case SW_SHOWNOACTIVATE:
        case SW_SHOWNA:
        case SW_SHOWMINNOACTIVE:
            swp |= SWP_SHOWWINDOW | SWP_NOACTIVATE;
            break;
        case SW_SHOWMAXIMIZED:
            // The place is saved only when the window is not maximised yet; otherwise a second
            // call would overwrite the normal place with the maximised one.
            if (!(w->style & WS_MAXIMIZE)) {
                {
                    Guard g(Lock());
                    restore[hwnd] = r;
                    w->style = (w->style | WS_MAXIMIZE) & ~WS_MINIMIZE;
                }
                MINMAXINFO mmi = User::MinMaxInfo(hwnd);
                x = mmi.ptMaxPosition.x;
                y = mmi.ptMaxPosition.y;
                cx = mmi.ptMaxSize.x;
                cy = mmi.ptMaxSize.y;
                // The plain assignment drops SWP_NOSIZE and SWP_NOMOVE, without which the new
                // rectangle would be ignored. The frame is recalculated because the style has
                // changed.
                swp = SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOZORDER;
            } else {
                swp |= SWP_SHOWWINDOW;
            }
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
            if (!(w->style & WS_MINIMIZE)) {
                Guard g(Lock());
                iconic[hwnd] = std::pair{r, (w->style & WS_MAXIMIZE) != 0};
                w->style = (w->style | WS_MINIMIZE) & ~WS_MAXIMIZE;
                if (!child) {
                    // Off the screen, as a minimised window's caption; the task list brings it back.
                    x = y = -32000;
                    cx = 160;
                    cy = GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFRAME);
                    swp = SWP_FRAMECHANGED | SWP_NOZORDER;
                }
            }
            swp |= SWP_SHOWWINDOW | (cmd == SW_MINIMIZE ? SWP_NOACTIVATE : 0);
            break;
        case SW_RESTORE:
        case SW_SHOWNORMAL:
        case SW_SHOWDEFAULT:
            // A saved place counts only while the window is still minimised; an entry left from an
            // earlier state is passed over.
            if (auto it = iconic.find(hwnd); it != iconic.end() && (w->style & WS_MINIMIZE)) {
                auto [place, maximized] = it->second;
                iconic.erase(it);
                Guard g(Lock());
                w->style &= ~WS_MINIMIZE;
                if (maximized)
                    w->style |= WS_MAXIMIZE;
                x = place.left;
                y = place.top;
                cx = place.right - place.left;
                cy = place.bottom - place.top;
                swp = SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOZORDER;
                break;
            }
            if (w->style & (WS_MAXIMIZE | WS_MINIMIZE)) {
                Guard g(Lock());
                w->style &= ~(WS_MAXIMIZE | WS_MINIMIZE);
                if (auto it = restore.find(hwnd); it != restore.end()) {
                    x = it->second.left;
                    y = it->second.top;
                    cx = it->second.right - it->second.left;
                    cy = it->second.bottom - it->second.top;
                    restore.erase(it);
                    swp = SWP_SHOWWINDOW | SWP_FRAMECHANGED | SWP_NOZORDER;
                    break;
                }
            }
            swp |= SWP_SHOWWINDOW;
            break;
        default:
            swp |= SWP_SHOWWINDOW;
            break;
    }
    if (child)
        swp |= SWP_NOACTIVATE | SWP_NOZORDER;
    // Sent only when visibility changes, and before SetWindowPos changes it, so the handler still
    // sees the old state.
    if (show != wasVisible)
        SendMessageW(hwnd, WM_SHOWWINDOW, show, 0);
    if (!IsWindow(hwnd))
        return wasVisible;
    // A visible window that keeps its place, size and frame needs no SetWindowPos, at most
    // activation. The mask is compared as a whole because both bits must be set.
    if (show && wasVisible && (swp & (SWP_NOSIZE | SWP_NOMOVE)) == (SWP_NOSIZE | SWP_NOMOVE) &&
        !(swp & SWP_FRAMECHANGED)) {
        if (!child && !(swp & SWP_NOACTIVATE))
            SetActive(hwnd, false);
        return TRUE;
    }
    // HWND_TOP has no effect by itself, because each path above keeps SWP_NOZORDER.
    SetWindowPos(hwnd, HWND_TOP, x, y, cx, cy, swp);
    // A minimised top-level window hands activation to the next one shown.
    if (!child && (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED) && IsWindow(hwnd) &&
        GetActiveWindow() == hwnd) {
        // The candidate must be visible, not minimised, of the same thread and not a tool window.
        // If there is none, SetActive gets null.
        HWND next = nullptr;
        for (HWND h : Snapshot(Desktop()))
            if (auto o = Get(h); h != hwnd && o && (o->style & WS_VISIBLE) && !(o->style & WS_MINIMIZE) &&
                                 o->threadId == w->threadId && !(o->exStyle & WS_EX_TOOLWINDOW)) {
                next = h;
                break;
            }
        SetActive(next, false);
    }
    return wasVisible;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint) {
    return SetWindowPos(hwnd, nullptr, x, y, cx, cy,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL WINAPI BringWindowToTop(HWND hwnd) {
    return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

namespace {
// The HDWP given to callers is a pointer to this heap object. BeginDeferWindowPos creates it and
// EndDeferWindowPos deletes it, so each batch has to be ended exactly once.
struct Deferred {
    std::vector<WINDOWPOS> list;
};
}  // namespace

HDWP WINAPI BeginDeferWindowPos(int) {
    return new Deferred;
}

// Only records the request. The window handle is not examined until the batch is ended.
HDWP WINAPI DeferWindowPos(HDWP h, HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
    if (!h)
        return nullptr;
    static_cast<Deferred*>(h)->list.push_back(WINDOWPOS{hwnd, after, x, y, cx, cy, flags});
    return h;
}

// Applies the requests one after another in the order they were added. A request that fails does
// not stop the others or change the result, and the handle is invalid afterwards.
BOOL WINAPI EndDeferWindowPos(HDWP h) {
    if (!h)
        return FALSE;
    auto* d = static_cast<Deferred*>(h);
    for (auto& p : d->list)
        SetWindowPos(p.hwnd, p.hwndInsertAfter, p.x, p.y, p.cx, p.cy, p.flags);
    delete d;
    return TRUE;
}

// Measures the frame by running NcCalc on a temporary window, the same calculation that the
// default WM_NCCALCSIZE uses, and widens the rectangle by the borders found.
BOOL WINAPI AdjustWindowRectEx(LPRECT r, DWORD style, BOOL menu, DWORD exStyle) {
    if (!r)
        return FALSE;
    Wnd probe;
    probe.style = style;
    probe.exStyle = exStyle;
    if (!(style & (WS_POPUP | WS_CHILD)))
        probe.style |= WS_CAPTION;
    // Only the differences from this trial rectangle matter. If NcCalc leaves 4,27,996,996, a
    // client rectangle of 0,0,300,200 becomes -4,-27,304,204.
    RECT win{0, 0, 1000, 1000};
    RECT client = win;
    NcCalc(probe, client);
    int top = client.top + (menu ? GetSystemMetrics(SM_CYMENU) : 0);
    // Scroll bars do not count here, as on Windows.
    if (style & WS_VSCROLL)
        client.right += GetSystemMetrics(SM_CXVSCROLL);
    if (style & WS_HSCROLL)
        client.bottom += GetSystemMetrics(SM_CYHSCROLL);
    r->left -= client.left;
    r->top -= top;
    r->right += win.right - client.right;
    r->bottom += win.bottom - client.bottom;
    return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT r, DWORD style, BOOL menu) {
    return AdjustWindowRectEx(r, style, menu, 0);
}

namespace {

// The region is relative to the window's own corner: for a window at 100,50 the screen point
// 110,60 is looked up as 10,10. A point outside the region misses even when it is inside the
// rectangle.
bool Hit(const Wnd& w, POINT screen) {
    RECT r = ScreenRect(w);
    if (!PtInRect(&r, screen))
        return false;
    if (w.region && !w.region->contains(QPoint(screen.x - r.left, screen.y - r.top)))
        return false;
    return true;
}

// The deepest enabled window under the point among the parent's children, from `from` down the z-order.
HWND Deepest(HWND parent, POINT screen, HWND from = nullptr) {
    auto kids = Snapshot(parent);
    auto start = from ? std::find(kids.begin(), kids.end(), from) : kids.begin();
    for (auto it = start; it != kids.end(); ++it) {
        HWND h = *it;
        auto c = Get(h);
        if (!c || !(c->style & WS_VISIBLE) || !Hit(*c, screen))
            continue;
        // A disabled child hides what lies behind it, but the hit goes to its parent, not to a
        // sibling further down.
        if (c->style & WS_DISABLED)
            return parent;
        // A point on the child's border or scroll bar belongs to the child itself, so its own
        // children are searched only within the client area.
        RECT cl = ScreenClient(*c);
        if (!PtInRect(&cl, screen))
            return h;
        return Deepest(h, screen);
    }
    return parent;
}

}  // namespace

namespace User {
// Fills in the defaults and then lets the window change them through WM_GETMINMAXINFO. The answer
// is returned as it is, so callers must allow for a maximum below the minimum.
MINMAXINFO MinMaxInfo(HWND hwnd) {
    MINMAXINFO mmi{};
    int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    // Maximized windows leave the work area's edges (a panel's struts) free.
    RECT work = Gdi::WorkArea();
    mmi.ptMaxSize = POINT{work.right - work.left, work.bottom - work.top};
    mmi.ptMaxPosition = POINT{work.left, work.top};
    mmi.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    mmi.ptMaxTrackSize = POINT{cx + 12, cy + 12};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
    return mmi;
}

// The window a mouse event at this point goes to: the top-level window under it and its deepest enabled
// child.
HWND WindowAt(POINT screen, bool skipDisabledTop) {
    for (HWND h : Snapshot(Desktop())) {
        auto w = Get(h);
        if (!w || !(w->style & WS_VISIBLE) || !Hit(*w, screen))
            continue;
        // A disabled top-level window ends the search: it is returned itself or gives null, and
        // neither its children nor the windows behind it are tried.
        if (w->style & WS_DISABLED)
            return skipDisabledTop ? nullptr : h;
        RECT cl = ScreenClient(*w);
        if (!PtInRect(&cl, screen))
            return h;
        return Deepest(h, screen);
    }
    return nullptr;
}

// Repeats the search among the siblings below the given window, leaving out the window itself and
// those above it. If none of them is hit, the parent is the answer.
HWND BelowAt(HWND hwnd, POINT screen) {
    auto w = Get(hwnd);
    if (!w)
        return nullptr;
    auto kids = Snapshot(w->parent);
    auto it = std::find(kids.begin(), kids.end(), hwnd);
    // The increment inside the test steps to the next sibling, so the lowest child also ends here
    // and gives its parent.
    if (it == kids.end() || ++it == kids.end())
        return w->parent;
    return Deepest(w->parent, screen, *it);
}

}  // namespace User

HWND WINAPI WindowFromPoint(POINT pt) {
    HWND h = WindowAt(pt, false);
    return h ? h : Desktop();
}

// Looks at direct children only and does not descend. The point is in the parent's client
// coordinates; outside the client area the result is null, inside it but on no child it is the
// parent.
HWND WINAPI ChildWindowFromPointEx(HWND parent, POINT pt, UINT flags) {
    auto p = Get(parent);
    if (!p)
        return nullptr;
    POINT s = pt;
    ClientToScreen(parent, &s);
    RECT r{0, 0, p->client.right - p->client.left, p->client.bottom - p->client.top};
    if (!PtInRect(&r, pt))
        return nullptr;
    for (HWND h : Snapshot(parent)) {
        auto c = Get(h);
        if (!c)
            continue;
        if ((flags & CWP_SKIPINVISIBLE) && !(c->style & WS_VISIBLE))
            continue;
        if ((flags & CWP_SKIPDISABLED) && (c->style & WS_DISABLED))
            continue;
        if ((flags & CWP_SKIPTRANSPARENT) && (c->exStyle & WS_EX_TRANSPARENT))
            continue;
        if (Hit(*c, s))
            return h;
    }
    return parent;
}

// CWP_ALL sets no filter, so hidden and disabled children are found as well.
HWND WINAPI ChildWindowFromPoint(HWND parent, POINT pt) {
    return ChildWindowFromPointEx(parent, pt, CWP_ALL);
}

HWND WINAPI RealChildWindowFromPoint(HWND parent, POINT pt) {
    return ChildWindowFromPointEx(parent, pt, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
}
