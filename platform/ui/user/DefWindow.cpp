// The default window procedure.
#include "User.h"

#include <algorithm>

using namespace User;

namespace {

// Alt went down with no other key since: its release opens the menu bar in keyboard mode.
thread_local bool t_altAlone = false;

// Draws a window into a foreign device context with the origin at the window's outer corner: frame
// first, then background, content and children. Each change to the context is saved and restored,
// so the caller gets it back as it was.
LRESULT Print(HWND hwnd, HDC hdc, LPARAM flags) {
    auto w = Get(hwnd);
    if (!w)
        return 0;
    if ((flags & PRF_CHECKVISIBLE) && !IsWindowVisible(hwnd))
        return 0;
    RECT win, client;
    {
        Guard g(Lock());
        win = w->window;
        client = w->client;
    }
    int cx = client.left - win.left, cy = client.top - win.top;
    if (flags & PRF_NONCLIENT) {
        int save = SaveDC(hdc);
        DefNcPaint(hwnd, hdc, w->ncActive);
        RestoreDC(hdc, save);
    }
    int save = SaveDC(hdc);
    // Client drawing expects its origin at the client corner, so the origin moves by the frame's
    // width and height. The clip keeps the content off the frame drawn before.
    OffsetViewportOrgEx(hdc, cx, cy, nullptr);
    IntersectClipRect(hdc, 0, 0, client.right - client.left, client.bottom - client.top);
    if (flags & PRF_ERASEBKGND)
        SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
    if (flags & PRF_CLIENT)
        SendMessageW(hwnd, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(hdc), flags);
    if (flags & PRF_CHILDREN) {
        auto kids = Snapshot(hwnd);
        // The list runs from the top of the z-order down, so it is walked backwards and upper
        // siblings paint over lower ones.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            auto c = Get(*it);
            if (!c || !(c->style & WS_VISIBLE))
                continue;
            // Offsets and clips add up, so without a save for each child the next one would be
            // drawn relative to its predecessor.
            int s2 = SaveDC(hdc);
            OffsetViewportOrgEx(hdc, c->window.left, c->window.top, nullptr);
            IntersectClipRect(hdc, 0, 0, c->window.right - c->window.left, c->window.bottom - c->window.top);
            // PRF_CHECKVISIBLE is removed because the child's own style has been tested already;
            // with it, the children of a hidden window would be left out. PRF_CHILDREN stays if it
            // was set, which carries the drawing down the tree.
            SendMessageW(*it, WM_PRINT, reinterpret_cast<WPARAM>(hdc),
                         (flags & ~PRF_CHECKVISIBLE) | PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
            RestoreDC(hdc, s2);
        }
    }
    RestoreDC(hdc, save);
    return 0;
}

}  // namespace

// Many cases only translate a message and send the result back to the window. A click on the close
// button becomes WM_SYSCOMMAND, then WM_CLOSE, then DestroyWindow, and a window procedure can step
// in at each stage.
LRESULT WINAPI DefWindowProcW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto w = Get(hwnd);
    if (!w)
        return 0;
    switch (msg) {
        case WM_NCCREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
            // The name may be a resource number in place of a pointer, and reading that as a
            // string would crash.
            if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) {
                Guard g(Lock());
                w->text = cs->lpszName;
            }
            // CreateWindowExW gives up the window when this message returns zero.
            return TRUE;
        }
        case WM_NCCALCSIZE: {
            // SetWindowPos sends this with wParam TRUE and a parameter block, CreateWindowExW with
            // FALSE and a bare RECT. In both forms the first rectangle is reduced in place.
            RECT* r = wp ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lp)->rgrc[0] : reinterpret_cast<RECT*>(lp);
            Guard g(Lock());
            NcCalc(*w, *r);
            return 0;
        }
        case WM_NCHITTEST:
            return DefHitTest(hwnd, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        case WM_NCPAINT: {
            HDC hdc = GetWindowDC(hwnd);
            DefNcPaint(hwnd, hdc, w->ncActive);
            ReleaseDC(hwnd, hdc);
            return 0;
        }
        case WM_NCACTIVATE: {
            // The state is kept even when nothing is painted now, because a later WM_NCPAINT draws
            // the caption from it.
            w->ncActive = wp != 0;
            if (wp != static_cast<WPARAM>(-1) && IsWindowVisible(hwnd)) {
                HDC hdc = GetWindowDC(hwnd);
                DefNcPaint(hwnd, hdc, wp != 0);
                ReleaseDC(hwnd, hdc);
            }
            return TRUE;
        }
        case WM_ERASEBKGND: {
            // Without a class brush the result is zero, which tells the sender that the background
            // has not been erased.
            HBRUSH b = ClassBrush(*w);
            if (!b)
                return 0;
            RECT r;
            GetClientRect(hwnd, &r);
            FillRect(reinterpret_cast<HDC>(wp), &r, b);
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // The empty pair validates the update region; without it the window would be asked to
            // paint again and again.
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_PRINT:
            return Print(hwnd, reinterpret_cast<HDC>(wp), lp);
        case WM_SETREDRAW: {
            Guard g(Lock());
            // Switching redraw off also discards what was waiting to be painted. Switching it on
            // invalidates nothing, so the caller has to do that.
            w->redraw = wp != 0;
            if (!wp)
                w->update = QRegion();
            return 0;
        }
        case WM_SETTEXT: {
            {
                Guard g(Lock());
                // A null pointer sets an empty text. The inner block releases the lock before the
                // caption is redrawn.
                w->text = lp ? reinterpret_cast<LPCWSTR>(lp) : L"";
            }
            // WS_CAPTION consists of two bits, and a border alone sets one of them, so the whole
            // mask is compared.
            if ((w->style & WS_CAPTION) == WS_CAPTION && IsWindowVisible(hwnd))
                RedrawWindow(hwnd, nullptr, nullptr,
                             RDW_FRAME | RDW_INVALIDATE | RDW_ERASENOW | RDW_NOCHILDREN);
            return TRUE;
        }
        case WM_GETTEXT: {
            if (!wp || !lp)
                return 0;
            Guard g(Lock());
            // The size in wParam includes the terminator. Copying "Hello" into a buffer of 4
            // stores "Hel" and returns 3.
            lstrcpynW(reinterpret_cast<LPWSTR>(lp), w->text.c_str(), static_cast<int>(wp));
            return static_cast<LRESULT>(wcslen(reinterpret_cast<LPWSTR>(lp)));
        }
        case WM_GETTEXTLENGTH: {
            Guard g(Lock());
            return static_cast<LRESULT>(w->text.size());
        }
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits can carry a hit code or a sizing direction and are masked off for
            // the comparison: SC_MOVE + HTCAPTION is 0xF012 and is recognised as 0xF010.
            // SizeMoveLoop still gets the full value.
            switch (wp & 0xFFF0) {
                case SC_CLOSE:
                    SendMessageW(hwnd, WM_CLOSE, 0, 0);
                    return 0;
                case SC_MINIMIZE:
                    ShowWindow(hwnd, SW_MINIMIZE);
                    return 0;
                case SC_MAXIMIZE:
                    ShowWindow(hwnd, SW_MAXIMIZE);
                    return 0;
                case SC_RESTORE:
                    ShowWindow(hwnd, SW_RESTORE);
                    return 0;
                case SC_MOVE:
                case SC_SIZE:
                    SizeMoveLoop(hwnd, wp, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
                    return 0;
                case SC_KEYMENU:
                    if (!(w->style & WS_CHILD))
                        KeyMenu(hwnd, static_cast<wchar_t>(lp));
                    return 0;
                case SC_MOUSEMENU:
                    if (w->menu && !(w->style & WS_CHILD)) {
                        POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
                        TrackMenuBar(hwnd, pt, false);
                    }
                    return 0;
            }
            return 0;
        case WM_NCLBUTTONDOWN:
            switch (wp) {
                case HTCAPTION:
                    // The root window is activated before the move starts. A maximised window is
                    // only activated and cannot be dragged.
                    SetActive(Root(hwnd), true);
                    if (!(w->style & WS_MAXIMIZE))
                        SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE + HTCAPTION, lp);
                    return 0;
                case HTLEFT:
                case HTRIGHT:
                case HTTOP:
                case HTTOPLEFT:
                case HTTOPRIGHT:
                case HTBOTTOM:
                case HTBOTTOMLEFT:
                case HTBOTTOMRIGHT:
                    SetActive(Root(hwnd), true);
                    // The hit codes and the WMSZ directions run in the same order, so a shift
                    // converts them: HTLEFT, 10, gives 1, and HTBOTTOMRIGHT, 17, gives 8.
                    SendMessageW(hwnd, WM_SYSCOMMAND, SC_SIZE + (wp - HTLEFT + WMSZ_LEFT), lp);
                    return 0;
                case HTCLOSE:
                case HTMINBUTTON:
                case HTMAXBUTTON:
                    // A hit on a button that the style does not provide is swallowed without
                    // tracking.
                    if ((wp == HTMINBUTTON && !(w->style & WS_MINIMIZEBOX)) ||
                        (wp == HTMAXBUTTON && !(w->style & WS_MAXIMIZEBOX)))
                        return 0;
                    TrackCaptionButton(hwnd, static_cast<int>(wp));
                    return 0;
                case HTSYSMENU:
                    if (w->style & WS_SYSMENU)
                        TrackMenuBar(hwnd, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}, true);
                    return 0;
                case HTMENU:
                    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU + HTMENU, lp);
                    return 0;
                case HTVSCROLL:
                case HTHSCROLL:
                    TrackScrollBar(hwnd, wp == HTVSCROLL ? SB_VERT : SB_HORZ,
                                   POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
                    return 0;
            }
            return 0;
        case WM_NCLBUTTONUP:
            switch (wp) {
                case HTCLOSE:
                    SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, lp);
                    return 0;
                case HTMINBUTTON:
                    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, lp);
                    return 0;
                case HTMAXBUTTON:
                    SendMessageW(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lp);
                    return 0;
            }
            return 0;
        case WM_NCLBUTTONDBLCLK:
            if (wp == HTCAPTION && (w->style & WS_MAXIMIZEBOX))
                SendMessageW(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lp);
            else if (wp == HTSYSMENU)
                SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, lp);
            return 0;
        case WM_MOUSEACTIVATE:
            if (w->style & WS_CHILD) {
                // The parent is asked first, and through the same default up to the top-level
                // window. Any nonzero answer from above overrides the child's own.
                LRESULT r = SendMessageW(w->parent, WM_MOUSEACTIVATE, wp, lp);
                if (r)
                    return r;
            }
            return MA_ACTIVATE;
        case WM_SETCURSOR:
            // The parent may set the cursor first; TRUE from it means the work is done, and the
            // class cursor is not applied.
            if (w->style & WS_CHILD)
                if (SendMessageW(w->parent, WM_SETCURSOR, wp, lp))
                    return TRUE;
            if (LOWORD(lp) == HTCLIENT && w->cls->cursor) {
                SetCursor(w->cls->cursor);
                return TRUE;
            }
            return FALSE;
        case WM_ACTIVATE:
            // A window that is being deactivated or is minimised does not take the focus.
            if (LOWORD(wp) != WA_INACTIVE && !(w->style & WS_MINIMIZE))
                SetFocus(hwnd);
            return 0;
        case WM_WINDOWPOSCHANGED: {
            auto* p = reinterpret_cast<WINDOWPOS*>(lp);
            RECT c;
            {
                // WM_MOVE and WM_SIZE describe the client area, while the WINDOWPOS describes the
                // outer window, so the stored rectangle is used.
                Guard g(Lock());
                c = w->client;
            }
            // WM_MOVE and WM_SIZE after a SetWindowPos come from here. A procedure that handles
            // WM_WINDOWPOSCHANGED without passing it on does not get them.
            if (!(p->flags & SWP_NOMOVE))
                SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(c.left, c.top));
            if (!(p->flags & SWP_NOSIZE)) {
                WPARAM kind = (w->style & WS_MAXIMIZE)   ? SIZE_MAXIMIZED
                              : (w->style & WS_MINIMIZE) ? SIZE_MINIMIZED
                                                         : SIZE_RESTORED;
                // A minimised window reports an empty client size, whatever its stored rectangle
                // says.
                LPARAM size = kind == SIZE_MINIMIZED ? 0 : MAKELPARAM(c.right - c.left, c.bottom - c.top);
                SendMessageW(hwnd, WM_SIZE, kind, size);
            }
            return 0;
        }
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORSCROLLBAR: {
            HDC hdc = reinterpret_cast<HDC>(wp);
            // Edit and list controls get the window background; the other kinds, except scroll
            // bars, get the face colour. The brushes returned belong to the system and must not be
            // deleted by the caller.
            bool window = msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX;
            if (msg == WM_CTLCOLORSCROLLBAR) {
                SetTextColor(hdc, GetSysColor(COLOR_3DFACE));
                SetBkColor(hdc, GetSysColor(COLOR_3DHILIGHT));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_SCROLLBAR));
            }
            SetTextColor(hdc, GetSysColor(window ? COLOR_WINDOWTEXT : COLOR_WINDOWTEXT));
            SetBkColor(hdc, GetSysColor(window ? COLOR_WINDOW : COLOR_3DFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(window ? COLOR_WINDOW : COLOR_3DFACE));
        }
        case WM_SYSKEYDOWN:
            // Any other system key clears the flag, so letting go of Alt after Alt+F4 does not
            // open the menu bar.
            t_altAlone = wp == VK_MENU;
            // This bit of lParam says that Alt is held. The command is posted, not sent, so the
            // window is closed only after this key message has been handled.
            if (wp == VK_F4 && (HIWORD(lp) & 0x2000))
                PostMessageW(Root(hwnd), WM_SYSCOMMAND, SC_CLOSE, 0);
            // A position of -1 marks a context menu asked for from the keyboard, with no mouse
            // point.
            if (wp == VK_F10 && GetKeyState(VK_SHIFT) < 0)
                SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), -1);
            return 0;
        case WM_KEYDOWN:
            t_altAlone = false;
            return 0;
        case WM_SYSKEYUP:
        case WM_KEYUP:
            // Alt pressed and let go alone, or F10, puts the menu bar in keyboard mode; the Applications key
            // asks for the context menu.
            if ((wp == VK_MENU && t_altAlone) || (wp == VK_F10 && GetKeyState(VK_SHIFT) >= 0)) {
                // The flag is cleared before the menu opens, so one press of Alt opens it once.
                t_altAlone = false;
                SendMessageW(Root(hwnd), WM_SYSCOMMAND, SC_KEYMENU, 0);
            } else if (wp == VK_APPS) {
                SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), -1);
            }
            return 0;
        case WM_SYSCHAR:
            // Alt with a character passes that character on, so the menu can open at the matching
            // entry. Enter and Escape are left out.
            if (wp != VK_RETURN && wp != VK_ESCAPE && (HIWORD(lp) & 0x2000))
                SendMessageW(Root(hwnd), WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(wp));
            return 0;
        case WM_RBUTTONUP: {
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            // Mouse messages carry client coordinates, but WM_CONTEXTMENU expects screen
            // coordinates.
            ClientToScreen(hwnd, &p);
            SendMessageW(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(p.x, p.y));
            return 0;
        }
        case WM_CONTEXTMENU:
        case WM_MOUSEWHEEL:
            // An unhandled message climbs from child to parent until a procedure deals with it or
            // the top-level window is reached, so a frame can serve the wheel and context menus of
            // its controls.
            if (w->style & WS_CHILD)
                return SendMessageW(w->parent, msg, wp, lp);
            return 0;
        case WM_CANCELMODE:
            if (GetCapture() == hwnd)
                ReleaseCapture();
            return 0;
        case WM_VKEYTOITEM:
        case WM_CHARTOITEM:
            // For a list box -1 means that the owner did nothing and the default key action should
            // follow; zero would name the first item.
            return -1;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_GETICON:
            return reinterpret_cast<LRESULT>(wp ? w->cls->icon : w->cls->iconSm);
        case WM_SHOWWINDOW:
        case WM_PRINTCLIENT:
        default:
            return 0;
    }
}
