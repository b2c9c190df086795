// Shared by the control tests: a host window that logs what its controls tell it, golden-image checks and
// WM_PRINTCLIENT checks of a control's classic look, and mouse input helpers.
#pragma once

#include "ControlPictures.h"

#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

namespace ControlTest {

// What the host window received from its controls.
struct Note {
    UINT msg;
    // Null for WM_MEASUREITEM, whose structure names no window; for WM_COMMAND it is the lParam,
    // the control's handle.
    HWND from;
    UINT code;   // WM_COMMAND: the notification; WM_NOTIFY: NMHDR code; WM_DRAWITEM/WM_MEASUREITEM: item id
    UINT state;  // WM_DRAWITEM: itemState
};

// Ties a visible top-level window to the object's lifetime and logs four kinds of message in
// notes. The window keeps a raw pointer to the object, so the object must stay at one address;
// copying is deleted for that reason.
class Host {
public:
    Host(int cx, int cy) {
        // A window class name can be registered once per process, so later hosts reuse the first
        // registration.
        static bool registered = false;
        if (!registered) {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = L"TelvarControlHost";
            wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_3DFACE + 1);
            wc.style = CS_DBLCLKS;
            RegisterClassExW(&wc);
            registered = true;
        }
        // A bare popup has no frame, so the client area is exactly cx by cy and client point (5,
        // 7) lies at screen point (15, 17).
        hwnd = CreateWindowExW(0, L"TelvarControlHost", L"", WS_POPUP | WS_VISIBLE, 10, 10, cx, cy, nullptr,
                               nullptr, nullptr, nullptr);
        // Set after creation has returned: messages sent while the window is being created find no
        // object in Proc and go to the default unlogged and unhooked.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetForegroundWindow(hwnd);
    }
    // Messages sent during destruction still reach Proc; notes and hook are alive until this body
    // ends. Child controls go with the window.
    ~Host() { DestroyWindow(hwnd); }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Returns null when creation fails. A control may already notify the host while it is created
    // or given its font, so call Take() first when a test wants only later notes.
    HWND Add(LPCWSTR cls, LPCWSTR text, DWORD style, int x, int y, int cx, int cy, int id, DWORD ex = 0) {
        HWND c = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        if (c)
            SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        return c;
    }
    // Notifications since the last call.
    std::vector<Note> Take() {
        auto n = std::move(notes);
        // A moved-from vector has unspecified contents, so it is emptied explicitly.
        notes.clear();
        return n;
    }
    // Drains the whole log through Take(), so notes of other messages are lost: after
    // Codes(WM_COMMAND), Codes(WM_NOTIFY) sees only what arrived in between.
    std::vector<UINT> Codes(UINT msg = WM_COMMAND) {
        std::vector<UINT> out;
        for (auto& n : Take())
            if (n.msg == msg)
                out.push_back(n.code);
        return out;
    }

    HWND hwnd = nullptr;
    std::vector<Note> notes;
    // Sees each message that reaches Proc once the object is attached, not just the logged ones,
    // and runs after logging, so answering a message does not hide its note.
    std::function<LRESULT(UINT, WPARAM, LPARAM, bool&)>
        hook;  // answers instead of the default when it sets the flag

private:
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        auto* self = reinterpret_cast<Host*>(GetWindowLongPtrW(h, GWLP_USERDATA));
        if (self) {
            switch (m) {
                case WM_COMMAND:
                    self->notes.push_back(Note{m, reinterpret_cast<HWND>(l), HIWORD(w), 0});
                    break;
                case WM_NOTIFY: {
                    auto* hdr = reinterpret_cast<NMHDR*>(l);
                    // The fields are copied because the sender's structure is good only while the
                    // message is handled.
                    self->notes.push_back(Note{m, hdr->hwndFrom, hdr->code, 0});
                    break;
                }
                case WM_DRAWITEM: {
                    auto* d = reinterpret_cast<DRAWITEMSTRUCT*>(l);
                    self->notes.push_back(Note{m, d->hwndItem, d->itemID, d->itemState});
                    break;
                }
                case WM_MEASUREITEM: {
                    auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
                    self->notes.push_back(Note{m, nullptr, mi->itemID, 0});
                    break;
                }
            }
            if (self->hook) {
                bool done = false;
                LRESULT r = self->hook(m, w, l, done);
                if (done)
                    return r;
            }
        }
        return DefWindowProcW(h, m, w, l);
    }
};

using UserTest::ClickAt;
using UserTest::Pump;
using UserTest::Screen;

// Acts where the pointer already is and does not run the queue, so callers can inject several
// transitions together and pump afterwards.
inline void Button(bool down, bool right = false) {
    UserTest::MouseInput(right ? (down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP)
                               : (down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP));
}

inline void DoubleClickAt(HWND h, int x, int y) {
    POINT p = Screen(h, x, y);
    SetCursorPos(p.x, p.y);
    // All four transitions are injected before the queue runs, so no handler delays the second
    // press past the double-click time.
    Button(true), Button(false), Button(true), Button(false);
    Pump();
}

// Positive notches turn the wheel away from the user; -2 sends a delta of -240.
inline void Wheel(HWND h, int x, int y, int notches) {
    UserTest::WheelAt(h, x, y, notches * WHEEL_DELTA);
}

inline void Keys(std::initializer_list<WORD> vks) {
    for (WORD vk : vks)
        UserTest::Press(vk);
    Pump();
}

// Sends each UTF-16 unit as a down and up pair without a virtual key, so the text doesn't depend
// on the keyboard layout. TranslateMessage in Pump turns the pairs into characters for the focused
// window.
inline void Type(const wchar_t* text) {
    for (const wchar_t* p = text; *p; ++p) {
        INPUT in[2]{};
        in[0].type = in[1].type = INPUT_KEYBOARD;
        in[0].ki.wScan = *p;
        in[0].ki.dwFlags = KEYEVENTF_UNICODE;
        in[1].ki.wScan = *p;
        in[1].ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
        SendInput(2, in, sizeof(INPUT));
    }
    Pump();
}

// Holds at most 1023 characters; longer text comes back cut.
inline std::wstring TextOf(HWND h) {
    wchar_t buf[1024] = {};
    GetWindowTextW(h, buf, 1024);
    return buf;
}

// The window's picture against data/<name>; the picture itself goes to the build folder for a look.
inline void ExpectGolden(HWND top, const std::string& name) {
    // Repaints frame, background and children at once, so the picture doesn't depend on what was
    // still waiting to be painted.
    RedrawWindow(top, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Pump();
    UserTest::ExpectRenderedGolden(top, name);
}

inline void ExpectPrintClientMatches(HWND top, HWND ctl) {
    UserTest::ExpectPrintClientMatchesScreen(top, ctl);
}

}  // namespace ControlTest
