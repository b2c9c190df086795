// Window classes, windows and their tree, positions, texts, properties and the window longs.
#include "User.h"
#include "ui/user/Session.h"

#include <telvar/Utf16.h>

#include <algorithm>
#include <cwctype>

namespace User {

// Holds the process's windows and window classes in two tables behind one recursive lock, and
// implements the Win32 calls that look them up, link them and change them. A window is a shared
// record found by its handle; parents and children name each other by handle, so walking the tree
// means going back to the table at each step. Two root windows, the desktop and the parent of
// message-only windows, are made on first use. Calls that run callbacks work on copies of the
// lists, and some queries turn to the session for windows of other processes.
std::recursive_mutex& Lock() {
    // Allocated once and not freed, so the lock still works while other static objects are
    // destroyed at exit.
    static auto* m = new std::recursive_mutex;
    return *m;
}

namespace {

// The table keeps each window's record alive. A shared_ptr taken from it stays valid after the
// entry is erased.
std::map<HWND, std::shared_ptr<Wnd>>& Windows() {
    static auto* m = new std::map<HWND, std::shared_ptr<Wnd>>;
    return *m;
}
// Order matters: application classes stand in front and system classes behind, and FindClass takes
// the first match.
std::vector<std::shared_ptr<WndClass>>& Classes() {
    static auto* v = new std::vector<std::shared_ptr<WndClass>>;
    return *v;
}
uintptr_t g_nextHandle = 0;  // within this process's range
// String atoms start at 0xC000; smaller values are left for classes registered by number.
ATOM g_nextAtom = 0xC000;
// Both stay null until EnsureRoots has run, so code that reads them directly must have gone
// through Desktop() or Get() before.
HWND g_desktop = nullptr, g_messageRoot = nullptr;

bool SameName(const std::wstring& a, LPCWSTR b) {
    if (!b)
        return false;
    // Comparing the lengths first keeps the loop inside both strings.
    size_t n = wcslen(b);
    if (n != a.size())
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

// Each process numbers its windows in a range of its own, so that a handle names the same window in every
// process of the session; the numbers wrap within the range, skipping live windows.
HWND NewHandle() {
    uintptr_t base = Session::HandleBase(GetCurrentProcessId());
    for (;;) {
        HWND h = reinterpret_cast<HWND>(base + g_nextHandle);
        // The offset moves on before the handle is tested, so a handle in use is passed over on
        // the next round. Callers hold the lock, which keeps two windows from getting the same
        // number.
        g_nextHandle = (g_nextHandle + 4) % Session::kHandleRange;
        if (!Windows().count(h))
            return h;
    }
}

// A root has no parent and no procedure, and its class record is not entered in Classes(). The
// caller must hold the lock.
std::shared_ptr<Wnd> MakeRoot(const wchar_t* className) {
    auto w = std::make_shared<Wnd>();
    w->handle = NewHandle();
    w->cls = std::make_shared<WndClass>();
    w->cls->name = className;
    w->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
    // A root has no frame, so window and client rectangle are the same and its client coordinates
    // are screen coordinates.
    w->window = w->client = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    w->created = true;
    Windows()[w->handle] = w;
    return w;
}

void EnsureRoots() {
    if (!g_desktop) {
        g_desktop = MakeRoot(L"#32769")->handle;
        g_messageRoot = MakeRoot(L"Message")->handle;
        // Get() calls EnsureRoots() again. That inner call returns at once because g_desktop is
        // already set, so this line must stay behind the first assignment. Clearing WS_VISIBLE
        // makes everything below the message root count as hidden in Visible().
        Get(g_messageRoot)->style &= ~WS_VISIBLE;
    }
}

}  // namespace

HWND Desktop() {
    Guard g(Lock());
    EnsureRoots();
    return g_desktop;
}

std::shared_ptr<Wnd> DesktopWnd() {
    return Get(Desktop());
}

void SetScreen(SIZE size, RECT workArea) {
    // Done before the lock is taken, so the drawing layer is not entered with the window lock held
    // from here.
    Gdi::SetScreen(size, workArea);
    Guard g(Lock());
    EnsureRoots();
    // Both roots are resized, because windows under either of them measure their screen position
    // from it.
    for (HWND root : {g_desktop, g_messageRoot}) {
        auto& w = *Windows()[root];
        w.window = w.client = RECT{0, 0, size.cx, size.cy};
    }
}

// Null for a handle that is not in the table, the null handle included. The returned pointer keeps
// the record alive, but its fields are still shared and need the lock.
std::shared_ptr<Wnd> Get(HWND h) {
    Guard g(Lock());
    EnsureRoots();
    auto it = Windows().find(h);
    if (it == Windows().end())
        return nullptr;
    return it->second;
}

std::shared_ptr<WndClass> FindClass(LPCWSTR name) {
    Guard g(Lock());
    // Runs before the search so that the built-in classes can be found even if nothing else has
    // been registered.
    RegisterSystemClasses();
    for (auto& c : Classes()) {
        // A name whose value fits in 16 bits is an atom and must not be read as a string pointer.
        if (IS_INTRESOURCE(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                                 : SameName(c->name, name))
            return c;
    }
    return nullptr;
}

ATOM AddClass(const WNDCLASSEXW& wc, bool system) {
    Guard g(Lock());
    // The extra sizes are checked because they become vector lengths, where a negative number
    // would turn into a huge one.
    if (!wc.lpszClassName || !wc.lpfnWndProc || wc.cbClsExtra < 0 || wc.cbWndExtra < 0 ||
        wc.cbClsExtra > 40000 || wc.cbWndExtra > 40000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Just application classes count as duplicates. A system class of that name does not, so a
    // program may register its own "Button".
    for (auto& c : Classes())
        if (!IS_INTRESOURCE(wc.lpszClassName) && SameName(c->name, wc.lpszClassName) && !c->system) {
            SetLastError(1410);  // ERROR_CLASS_ALREADY_EXISTS
            return 0;
        }
    auto c = std::make_shared<WndClass>();
    // A class registered by number gets a printable name: atom 32770 becomes "#32770". Its atom is
    // the number itself and uses up nothing from g_nextAtom.
    c->name = IS_INTRESOURCE(wc.lpszClassName)
                  ? L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(wc.lpszClassName))
                  : std::wstring(wc.lpszClassName);
    c->atom = IS_INTRESOURCE(wc.lpszClassName)
                  ? static_cast<ATOM>(reinterpret_cast<uintptr_t>(wc.lpszClassName))
                  : g_nextAtom++;
    c->style = wc.style;
    c->proc = wc.lpfnWndProc;
    c->clsExtra = wc.cbClsExtra;
    c->wndExtra = wc.cbWndExtra;
    c->instance = wc.hInstance;
    c->icon = wc.hIcon;
    c->iconSm = wc.hIconSm;
    c->cursor = wc.hCursor;
    c->background = wc.hbrBackground;
    if (wc.lpszMenuName && !IS_INTRESOURCE(wc.lpszMenuName))
        c->menuName = wc.lpszMenuName;
    c->extra.assign(wc.cbClsExtra, 0);
    c->system = system;
    // An application's class of the same name hides the system one.
    Classes().insert(system ? Classes().end() : Classes().begin(), c);
    return c->atom;
}

RECT ScreenClient(const Wnd& w);

// Works together with ScreenClient, which asks for the parent's origin in turn; the two climb the
// tree until a root without a parent ends the recursion.
POINT ClientOrigin(const Wnd& w) {
    Guard g(Lock());
    RECT c = ScreenClient(w);
    return POINT{c.left, c.top};
}

RECT ScreenRect(const Wnd& w) {
    Guard g(Lock());
    RECT r = w.window;
    // The rectangle is relative to the parent's client area, so the parent's client origin is
    // added, not its window origin.
    if (auto p = w.parent ? Get(w.parent) : nullptr) {
        POINT o = ClientOrigin(*p);
        OffsetRect(&r, o.x, o.y);
    }
    return r;
}

// With a top-level client area at (104, 130) on the desktop and a child's client area at (10, 20)
// inside it, the child's result starts at (114, 150).
RECT ScreenClient(const Wnd& w) {
    Guard g(Lock());
    RECT r = w.client;
    if (auto p = w.parent ? Get(w.parent) : nullptr) {
        POINT o = ClientOrigin(*p);
        OffsetRect(&r, o.x, o.y);
    }
    return r;
}

bool IsTop(const Wnd& w) {
    // Desktop() comes first because it makes sure that g_messageRoot is set before it is compared.
    // The roots themselves are not top-level, as their parent is null.
    return w.parent == Desktop() || w.parent == g_messageRoot;
}

bool Visible(const Wnd& w) {
    Guard g(Lock());
    const Wnd* p = &w;
    // The desktop ends the walk without its own style being tested. The message root is tested and
    // is hidden, so message-only windows are never visible.
    while (p && p->handle != g_desktop) {
        if (!(p->style & WS_VISIBLE))
            return false;
        auto next = Get(p->parent);
        // The raw pointer outlives `next`, which ends with this pass. It stays valid because the
        // table holds the record and the lock keeps it there.
        p = next.get();
    }
    return true;
}

// The desktop is its own root. The message root and unknown handles give null.
HWND Root(HWND h) {
    Guard g(Lock());
    auto w = Get(h);
    while (w && !IsTop(*w) && w->handle != g_desktop)
        w = Get(w->parent);
    return w ? w->handle : nullptr;
}

void SizeSurfaces(Wnd& w) {
    auto resize = [](std::shared_ptr<Gdi::Bitmap>& bm, int cx, int cy) {
        // A window can have an empty client area, but its surface is at least 1 by 1, so there is
        // a bitmap to draw on.
        cx = std::max(cx, 1);
        cy = std::max(cy, 1);
        if (bm && bm->Width() == cx && bm->Height() == cy)
            return;
        // If no bitmap can be made, the old one stays in place with its old size.
        auto next = Gdi::NewBitmap(cx, cy, 32);
        if (!next)
            return;
        if (bm) {
            // The part common to both sizes is carried over from the top left corner. Going from
            // 100x50 to 120x40 copies 40 rows of 100 pixels, 400 bytes each at 32 bits per pixel.
            int rows = std::min(cy, bm->Height()), cols = std::min(cx, bm->Width());
            for (int y = 0; y < rows; ++y)
                memcpy(next->image.scanLine(y), bm->image.constScanLine(y), cols * 4);
        }
        bm = next;
    };
    resize(w.surface, w.client.right - w.client.left, w.client.bottom - w.client.top);
    resize(w.frame, w.window.right - w.window.left, w.window.bottom - w.window.top);
}

HBRUSH ClassBrush(const Wnd& w) {
    return w.cls ? w.cls->background : nullptr;
}

namespace {

// Takes the window out of its parent's list and leaves w.parent as it is.
void Unlink(Wnd& w) {
    if (auto p = Get(w.parent)) {
        auto& v = p->children;
        v.erase(std::remove(v.begin(), v.end(), w.handle), v.end());
    }
}

// Inserts below `after` (HWND_TOP / HWND_BOTTOM / HWND_TOPMOST / HWND_NOTOPMOST or a sibling).
void Link(Wnd& w, HWND after) {
    auto p = Get(w.parent);
    if (!p)
        return;
    auto& v = p->children;
    // Removed before the position is worked out, so linking again moves the window instead of
    // listing it twice, and the index is right for the shortened list.
    v.erase(std::remove(v.begin(), v.end(), w.handle), v.end());
    // The two topmost values change the style bit first and then act like HWND_TOP, which reads
    // the new bit.
    if (after == HWND_TOPMOST) {
        w.exStyle |= WS_EX_TOPMOST;
        after = HWND_TOP;
    } else if (after == HWND_NOTOPMOST) {
        w.exStyle &= ~WS_EX_TOPMOST;
        after = HWND_TOP;
    }
    auto topmost = [](HWND h) {
        auto s = Get(h);
        return s && (s->exStyle & WS_EX_TOPMOST);
    };
    size_t pos;
    if (after == HWND_TOP) {
        pos = 0;
        // An ordinary window goes below the topmost ones: if the first two of three siblings are
        // topmost, it lands at position 2, between them and the third. A topmost window goes to
        // position 0.
        if (!(w.exStyle & WS_EX_TOPMOST))
            while (pos < v.size() && topmost(v[pos]))
                ++pos;
    } else if (after == HWND_BOTTOM) {
        pos = v.size();
    } else {
        auto it = std::find(v.begin(), v.end(), after);
        // Directly below the given sibling, or in front of everything if that window is not in the
        // list.
        pos = it == v.end() ? 0 : static_cast<size_t>(it - v.begin()) + 1;
    }
    v.insert(v.begin() + static_cast<long>(pos), w.handle);
}

}  // namespace

void Relink(Wnd& w, HWND after) {
    Guard g(Lock());
    Link(w, after);
}

// Drops the window from its parent's list and from the table. Its own children are not touched,
// and the record lives on while someone holds a pointer to it.
void Forget(HWND h) {
    Guard g(Lock());
    auto w = Get(h);
    if (!w)
        return;
    Unlink(*w);
    Windows().erase(h);
}

// A copy, so that callers can run callbacks that create, destroy or reorder windows while they
// loop over it.
std::vector<HWND> Snapshot(HWND parent) {
    Guard g(Lock());
    auto p = Get(parent);
    return p ? p->children : std::vector<HWND>{};
}

HWND MessageRoot() {
    // Called for its side effect of creating both roots.
    Desktop();
    return g_messageRoot;
}

// Sets up what comes from the class and links the window in. Styles, rectangles, queue and thread
// keep their defaults for the caller to fill in, although the window can already be found by its
// handle.
std::shared_ptr<Wnd> NewWindow(const std::shared_ptr<WndClass>& cls, HWND parent, HWND after) {
    Guard g(Lock());
    auto w = std::make_shared<Wnd>();
    w->handle = NewHandle();
    w->cls = cls;
    w->parent = parent;
    // The procedure is copied, so a later change of the class's procedure reaches only windows
    // made after it.
    w->proc = cls->proc;
    w->extra.assign(cls->wndExtra, 0);
    Windows()[w->handle] = w;
    // exStyle is still 0 here, so unless `after` is HWND_TOPMOST or names a sibling, the window
    // does not get above topmost siblings.
    Link(*w, after);
    return w;
}

// Includes both roots and windows being destroyed. The order is that of the handles, not the
// z-order.
std::vector<HWND> AllWindows() {
    Guard g(Lock());
    std::vector<HWND> v;
    for (auto& [h, w] : Windows())
        v.push_back(h);
    return v;
}

}  // namespace User

using namespace User;

// ---- classes
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* wc) {
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return AddClass(*wc, false);
}

ATOM WINAPI RegisterClassW(const WNDCLASSW* wc) {
    if (!wc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // WNDCLASSW has neither a size nor a small icon, so the size is supplied in front and the last
    // field stays null.
    WNDCLASSEXW ex{sizeof(ex),        wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                   wc->cbWndExtra,    wc->hInstance,    wc->hIcon,         wc->hCursor,
                   wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName, nullptr};
    return AddClass(ex, false);
}

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
    // Held over the search for windows and the removal, so no window of the class can be created
    // in between.
    Guard g(Lock());
    auto c = FindClass(lpClassName);
    // A system class is reported as missing, so a program cannot remove it.
    if (!c || c->system) {
        SetLastError(1411);  // ERROR_CLASS_DOES_NOT_EXIST
        return FALSE;
    }
    for (HWND h : AllWindows())
        if (auto w = Get(h); w && w->cls == c) {
            SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
            return FALSE;
        }
    RemoveClassEntry(c);
    return TRUE;
}

BOOL WINAPI GetClassInfoExW(HINSTANCE, LPCWSTR lpszClass, LPWNDCLASSEXW wc) {
    auto c = FindClass(lpszClass);
    if (!c || !wc) {
        SetLastError(1411);
        return FALSE;
    }
    wc->style = c->style;
    wc->lpfnWndProc = c->proc;
    wc->cbClsExtra = c->clsExtra;
    wc->cbWndExtra = c->wndExtra;
    wc->hInstance = c->instance;
    wc->hIcon = c->icon;
    wc->hIconSm = c->iconSm;
    wc->hCursor = c->cursor;
    wc->hbrBackground = c->background;
    // The two strings point into the class record, so they are good only as long as the class is.
    // The caller must copy them to keep them longer.
    wc->lpszMenuName = c->menuName.empty() ? nullptr : c->menuName.c_str();
    wc->lpszClassName = c->name.c_str();
    // The atom doubles as the success value.
    return c->atom;
}

BOOL WINAPI GetClassInfoW(HINSTANCE inst, LPCWSTR name, LPWNDCLASSW wc) {
    WNDCLASSEXW ex{};
    ex.cbSize = sizeof(ex);
    if (!wc || !GetClassInfoExW(inst, name, &ex))
        return FALSE;
    *wc = WNDCLASSW{ex.style, ex.lpfnWndProc, ex.cbClsExtra,    ex.cbWndExtra,   ex.hInstance,
                    ex.hIcon, ex.hCursor,     ex.hbrBackground, ex.lpszMenuName, ex.lpszClassName};
    return TRUE;
}

int WINAPI GetClassNameW(HWND hWnd, LPWSTR buf, int n) {
    // A window of another process is looked up in the session first. If that gives no name, the
    // local lookup below reports the error.
    if (std::wstring other; Session::IsForeign(hWnd) && buf && n > 0 && Session::ClassName(hWnd, other)) {
        lstrcpynW(buf, other.c_str(), n);
        return static_cast<int>(wcslen(buf));
    }
    auto w = Get(hWnd);
    if (!w || !buf || n <= 0) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    lstrcpynW(buf, w->cls->name.c_str(), n);
    // Counted after the copy because the name may be cut: "Button" with n = 4 gives "But" and
    // returns 3.
    return static_cast<int>(wcslen(buf));
}

ULONG_PTR WINAPI GetClassLongPtrW(HWND hWnd, int i) {
    Guard g(Lock());
    auto w = Get(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    auto& c = *w->cls;
    // The named indexes are negative. Zero and above are byte offsets into the class's extra
    // memory, handled after the switch.
    switch (i) {
        case GCLP_HBRBACKGROUND:
            return reinterpret_cast<ULONG_PTR>(c.background);
        case GCLP_HCURSOR:
            return reinterpret_cast<ULONG_PTR>(c.cursor);
        case GCLP_HICON:
            return reinterpret_cast<ULONG_PTR>(c.icon);
        case GCLP_HICONSM:
            return reinterpret_cast<ULONG_PTR>(c.iconSm);
        case GCLP_HMODULE:
            return reinterpret_cast<ULONG_PTR>(c.instance);
        case GCLP_WNDPROC:
            return reinterpret_cast<ULONG_PTR>(c.proc);
        case GCL_STYLE:
            return c.style;
        case GCL_CBWNDEXTRA:
            return c.wndExtra;
        case GCL_CBCLSEXTRA:
            return c.clsExtra;
        case GCW_ATOM:
            return c.atom;
    }
    // The whole value must fit: with 8-byte values and 12 extra bytes, offsets 0 to 4 are
    // accepted. It is copied bytewise because such an offset need not be aligned.
    if (i >= 0 && i + sizeof(ULONG_PTR) <= c.extra.size()) {
        ULONG_PTR v;
        memcpy(&v, c.extra.data() + i, sizeof v);
        return v;
    }
    SetLastError(1413);  // ERROR_INVALID_INDEX
    return 0;
}

// Changes the record that all windows of the class share. The module, the atom and the extra sizes
// can be read but not set; they end in the default case and give 0.
ULONG_PTR WINAPI SetClassLongPtrW(HWND hWnd, int i, LONG_PTR v) {
    Guard g(Lock());
    auto w = Get(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Read before the switch overwrites it. The getter takes the lock again, which the recursive
    // mutex allows.
    ULONG_PTR old = GetClassLongPtrW(hWnd, i);
    auto& c = *w->cls;
    switch (i) {
        case GCLP_HBRBACKGROUND:
            c.background = reinterpret_cast<HBRUSH>(v);
            break;
        case GCLP_HCURSOR:
            c.cursor = reinterpret_cast<HCURSOR>(v);
            break;
        case GCLP_HICON:
            c.icon = reinterpret_cast<HICON>(v);
            break;
        case GCLP_HICONSM:
            c.iconSm = reinterpret_cast<HICON>(v);
            break;
        case GCLP_WNDPROC:
            c.proc = reinterpret_cast<WNDPROC>(v);
            break;
        case GCL_STYLE:
            c.style = static_cast<UINT>(v);
            break;
        default:
            if (i >= 0 && i + sizeof(ULONG_PTR) <= c.extra.size())
                memcpy(c.extra.data() + i, &v, sizeof v);
            else
                return 0;
    }
    return old;
}

DWORD WINAPI GetClassLongW(HWND hWnd, int i) {
    return static_cast<DWORD>(GetClassLongPtrW(hWnd, i));
}
DWORD WINAPI SetClassLongW(HWND hWnd, int i, LONG v) {
    return static_cast<DWORD>(SetClassLongPtrW(hWnd, i, v));
}
WORD WINAPI GetClassWord(HWND hWnd, int i) {
    return static_cast<WORD>(GetClassLongPtrW(hWnd, i));
}

// ---- relations
BOOL WINAPI IsWindow(HWND hWnd) {
    if (Session::IsForeign(hWnd))
        return Session::Alive(hWnd);
    auto w = Get(hWnd);
    return w && !w->destroying ? TRUE : (w ? TRUE : FALSE);
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
    auto w = Get(hWnd);
    return w && Visible(*w);
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
    auto w = Get(hWnd);
    return w && !(w->style & WS_DISABLED);
}

// Returns whether the window was disabled before, and sends messages only when the state really
// changes.
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    auto w = Get(hWnd);
    if (!w)
        return FALSE;
    BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
    if (bEnable && wasDisabled) {
        w->style &= ~WS_DISABLED;
        SendMessageW(hWnd, WM_ENABLE, TRUE, 0);
    } else if (!bEnable && !wasDisabled) {
        // Sent while the window is still enabled, so it can end a capture or a menu before input
        // stops.
        SendMessageW(hWnd, WM_CANCELMODE, 0, 0);
        w->style |= WS_DISABLED;
        // A disabled window must not keep the keyboard, and neither may a control inside it. The
        // focus is dropped before WM_ENABLE tells the window.
        if (GetFocus() == hWnd || IsChild(hWnd, GetFocus()))
            SetFocus(nullptr);
        SendMessageW(hWnd, WM_ENABLE, FALSE, 0);
    }
    return wasDisabled;
}

BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
    Guard g(Lock());
    auto w = Get(hWnd);
    // Stops at the top-level window, so a window is not its own child, ownership does not count,
    // and the desktop has no children in this sense.
    while (w && !IsTop(*w)) {
        if (w->parent == hWndParent)
            return TRUE;
        w = Get(w->parent);
    }
    return FALSE;
}

BOOL WINAPI IsIconic(HWND hWnd) {
    auto w = Get(hWnd);
    return w && (w->style & WS_MINIMIZE);
}
BOOL WINAPI IsZoomed(HWND hWnd) {
    auto w = Get(hWnd);
    return w && (w->style & WS_MAXIMIZE);
}
BOOL WINAPI IsWindowUnicode(HWND hWnd) {
    return IsWindow(hWnd);
}

HWND WINAPI GetParent(HWND hWnd) {
    auto w = Get(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // WS_CHILD is tested first, so a window with both bits reports its parent. A window with
    // neither reports null even if it has an owner.
    if (w->style & WS_CHILD)
        return w->parent;
    if (w->style & WS_POPUP)
        return w->owner;
    return nullptr;
}

HWND WINAPI SetParent(HWND hWndChild, HWND hWndNewParent) {
    Guard g(Lock());
    auto w = Get(hWndChild);
    HWND np = hWndNewParent ? hWndNewParent : Desktop();
    if (hWndNewParent == HWND_MESSAGE)
        np = MessageRoot();
    // A window may not go below itself or one of its descendants: the loop would leave the walks
    // up the tree without an end.
    if (!w || !Get(np) || np == hWndChild || IsChild(hWndChild, np)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HWND old = w->parent;
    bool wasVisible = w->style & WS_VISIBLE;
    if (wasVisible)
        ShowWindow(hWndChild, SW_HIDE);
    // Must come before the parent changes, as Forget uses w->parent to find the list to leave. The
    // local pointer keeps the record alive until Reinsert puts it back under the same handle. The
    // children name that handle as their parent, so the whole subtree moves along.
    Forget(hWndChild);
    w->parent = np;
    Reinsert(w);
    Relink(*w, HWND_TOP);
    if (wasVisible)
        ShowWindow(hWndChild, SW_SHOWNA);
    return old == Desktop() ? Desktop() : old;
}

HWND WINAPI GetAncestor(HWND hwnd, UINT flags) {
    Guard g(Lock());
    auto w = Get(hwnd);
    if (!w || hwnd == Desktop())
        return nullptr;
    switch (flags) {
        case GA_PARENT:
            // For a top-level window this is the desktop, while GetParent gives the owner or null.
            return w->parent;
        case GA_ROOT:
            return Root(hwnd);
        case GA_ROOTOWNER: {
            HWND r = Root(hwnd);
            // Climbs from owner to owner: for a message box owned by a dialog that the main window
            // owns, the result is the main window.
            for (auto o = Get(r); o && o->owner; o = Get(o->owner))
                r = o->owner;
            return r;
        }
    }
    return nullptr;
}

HWND WINAPI GetWindow(HWND hWnd, UINT cmd) {
    Guard g(Lock());
    auto w = Get(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Owner, first child and enabled popup need no sibling list, so they are answered before the
    // parent is looked up, which a root does not have.
    if (cmd == GW_OWNER)
        return w->owner;
    if (cmd == GW_CHILD)
        return w->children.empty() ? nullptr : w->children.front();
    if (cmd == GW_ENABLEDPOPUP) {
        // The first match in z-order wins, and the popup must be owned directly. Without one the
        // result is null.
        for (HWND h : Snapshot(Desktop()))
            if (auto o = Get(h);
                o && o->owner == hWnd && (o->style & WS_VISIBLE) && !(o->style & WS_DISABLED))
                return h;
        return nullptr;
    }
    auto p = Get(w->parent);
    if (!p)
        return nullptr;
    auto& v = p->children;
    // Lists run from the topmost window down, so GW_HWNDNEXT is the sibling below and GW_HWNDPREV
    // the one above.
    auto it = std::find(v.begin(), v.end(), hWnd);
    switch (cmd) {
        case GW_HWNDFIRST:
            return v.empty() ? nullptr : v.front();
        case GW_HWNDLAST:
            return v.empty() ? nullptr : v.back();
        case GW_HWNDNEXT:
            return it == v.end() || it + 1 == v.end() ? nullptr : *(it + 1);
        case GW_HWNDPREV:
            return it == v.end() || it == v.begin() ? nullptr : *(it - 1);
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HWND WINAPI GetTopWindow(HWND hWnd) {
    return GetWindow(hWnd ? hWnd : Desktop(), GW_CHILD);
}
HWND WINAPI GetNextWindow(HWND hWnd, UINT cmd) {
    return GetWindow(hWnd, cmd);
}
HWND WINAPI GetDesktopWindow() {
    return Desktop();
}

HWND WINAPI GetLastActivePopup(HWND hWnd) {
    HWND active = GetActiveWindow();
    auto a = Get(active);
    // Considers only the active window: it is returned if hWnd owns it directly, otherwise hWnd
    // itself comes back.
    return a && a->owner == hWnd ? active : hWnd;
}

BOOL WINAPI EnumWindows(WNDENUMPROC fn, LPARAM lParam) {
    // The list is a copy and a callback may destroy windows still on it, so each one is tested
    // again just before its turn.
    for (HWND h : Snapshot(Desktop()))
        if (IsWindow(h) && !fn(h, lParam))
            return FALSE;
    // Then the top-level windows of the session's other processes.
    return Session::Enum(fn, lParam) ? TRUE : FALSE;
}

// Visits each window and then everything below it before the next sibling. FALSE from the callback
// passes up through all levels and ends the whole walk.
static BOOL EnumBelow(HWND parent, WNDENUMPROC fn, LPARAM lParam) {
    for (HWND h : Snapshot(parent)) {
        if (!IsWindow(h))
            continue;
        if (!fn(h, lParam))
            return FALSE;
        if (!EnumBelow(h, fn, lParam))
            return FALSE;
    }
    return TRUE;
}

BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC fn, LPARAM lParam) {
    EnumBelow(hWndParent ? hWndParent : Desktop(), fn, lParam);
    // TRUE even if the callback stopped the walk; the result does not tell the two apart.
    return TRUE;
}

// Looks at top-level windows only. FALSE means that the callback stopped, TRUE that the list was
// finished or held no window of the thread.
BOOL WINAPI EnumThreadWindows(DWORD tid, WNDENUMPROC fn, LPARAM lParam) {
    for (HWND h : Snapshot(Desktop()))
        if (auto w = Get(h); w && w->threadId == tid && !fn(h, lParam))
            return FALSE;
    return TRUE;
}

// A null class or name matches anything. The class compares without case, the text exactly and
// from the stored string, without sending a message.
static bool Matches(HWND h, LPCWSTR cls, LPCWSTR name) {
    auto w = Get(h);
    if (!w)
        return false;
    if (cls) {
        if (IS_INTRESOURCE(cls)) {
            if (w->cls->atom != static_cast<ATOM>(reinterpret_cast<uintptr_t>(cls)))
                return false;
        } else if (_wcsicmp(w->cls->name.c_str(), cls) != 0) {
            return false;
        }
    }
    return !name || w->text == name;
}

HWND WINAPI FindWindowExW(HWND parent, HWND after, LPCWSTR cls, LPCWSTR name) {
    // Message-only windows are found only if the caller passes HWND_MESSAGE or their parent, since
    // a null parent means the desktop's children.
    auto v = Snapshot(parent ? (parent == HWND_MESSAGE ? MessageRoot() : parent) : Desktop());
    // The search starts behind `after`. If that window is not among the children, the iterator is
    // already at the end and nothing is found.
    auto it = after ? std::find(v.begin(), v.end(), after) : v.begin();
    if (after && it != v.end())
        ++it;
    for (; it != v.end(); ++it)
        if (Matches(*it, cls, name))
            return *it;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

HWND WINAPI FindWindowW(LPCWSTR cls, LPCWSTR name) {
    // This process's windows win over those of the session's other processes.
    if (HWND own = FindWindowExW(nullptr, nullptr, cls, name))
        return own;
    HWND other = Session::Find(cls, name);
    if (!other)
        SetLastError(ERROR_FILE_NOT_FOUND);
    return other;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD pid) {
    if (DWORD other = Session::IsForeign(hWnd) ? Session::ProcessOf(hWnd) : 0) {
        // Another process's thread ids mean nothing here: the process is what callers compare.
        if (pid)
            *pid = other;
        // Stands for success, as 0 would mean an invalid window.
        return 1;
    }
    auto w = Get(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (pid)
        *pid = GetCurrentProcessId();
    return w->threadId;
}

// ---- geometry
BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT r) {
    auto w = Get(hWnd);
    if (!w || !r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *r = ScreenRect(*w);
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT r) {
    auto w = Get(hWnd);
    if (!w || !r) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Locked so that all four edges come from the same moment.
    Guard g(Lock());
    *r = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT p) {
    auto w = Get(hWnd);
    if (!w || !p)
        return FALSE;
    POINT o = ClientOrigin(*w);
    p->x += o.x;
    p->y += o.y;
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT p) {
    auto w = Get(hWnd);
    if (!w || !p)
        return FALSE;
    POINT o = ClientOrigin(*w);
    p->x -= o.x;
    p->y -= o.y;
    return TRUE;
}

int WINAPI MapWindowPoints(HWND from, HWND to, LPPOINT pts, UINT n) {
    // A null window or the desktop keeps the origin (0, 0), which makes its points screen
    // coordinates.
    POINT a{0, 0}, b{0, 0};
    if (from && from != Desktop() && !ClientToScreen(from, &a))
        return 0;
    if (to && to != Desktop() && !ClientToScreen(to, &b))
        return 0;
    // From an origin of (100, 50) to one of (30, 20) the shift is (70, 30), so the point (5, 5)
    // becomes (75, 35).
    int dx = a.x - b.x, dy = a.y - b.y;
    for (UINT i = 0; i < n; ++i) {
        pts[i].x += dx;
        pts[i].y += dy;
    }
    // The horizontal shift is in the low word, the vertical one in the high word, each as a signed
    // 16-bit value. A shift of nothing gives 0, the same as a failure.
    return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

// ---- text
int WINAPI GetWindowTextW(HWND hWnd, LPWSTR s, int n) {
    if (!s || n <= 0)
        return 0;
    // The buffer is an empty string on every failure below.
    s[0] = 0;
    if (std::wstring other; Session::IsForeign(hWnd) && Session::Text(hWnd, other)) {
        lstrcpynW(s, other.c_str(), n);
        return static_cast<int>(wcslen(s));
    }
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // The text is asked for by message, so a window procedure can answer with something other than
    // the stored text.
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, n, reinterpret_cast<LPARAM>(s)));
}

int WINAPI GetWindowTextA(HWND hWnd, LPSTR s, int n) {
    if (!s || n <= 0)
        return 0;
    int len = GetWindowTextLengthW(hWnd);
    std::wstring w(len + 1, L'\0');
    GetWindowTextW(hWnd, w.data(), len + 1);
    // Cut at the terminator, as the text may have become shorter since its length was asked for.
    w.resize(wcslen(w.c_str()));
    int r = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, s, n, nullptr, nullptr);
    // The conversion returns 0 when the buffer is too small. The part that was written is then
    // closed at the last byte and measured. Otherwise the result counts the terminator, which the
    // last line takes off.
    if (r == 0) {
        s[n - 1] = 0;
        return static_cast<int>(strlen(s));
    }
    return r - 1;
}

int WINAPI GetWindowTextLengthW(HWND hWnd) {
    return IsWindow(hWnd) ? static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0)) : 0;
}

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR s) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    BOOL ok = static_cast<BOOL>(SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(s)));
    // After the message, so that the session gets the title as the window procedure left it.
    Session::Publish();
    return ok;
}

BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR s) {
    std::wstring w;
    if (s) {
        int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
        w.resize(n);
        MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
        // The converted length includes the terminator, which must not become part of the string.
        w.resize(wcslen(w.c_str()));
    }
    return SetWindowTextW(hWnd, s ? w.c_str() : nullptr);
}

// Copies the stored text directly. No message is sent, so the window's own answer to WM_GETTEXT
// plays no part.
int WINAPI InternalGetWindowText(HWND hWnd, LPWSTR s, int n) {
    auto w = Get(hWnd);
    if (!w || !s || n <= 0)
        return 0;
    Guard g(Lock());
    lstrcpynW(s, w->text.c_str(), n);
    return static_cast<int>(wcslen(s));
}

// ---- properties (names compare without case; an atom is kept as "#n")
static std::wstring PropKey(LPCWSTR s) {
    if (IS_INTRESOURCE(s))
        return L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(s));
    std::wstring k(s);
    for (auto& c : k)
        c = std::towlower(c);
    return k;
}

BOOL WINAPI SetPropW(HWND hWnd, LPCWSTR name, HANDLE data) {
    auto w = Get(hWnd);
    if (!w || !name) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        Guard g(Lock());
        std::wstring k = PropKey(name);
        bool found = false;
        // Names are stored as they were given and folded for each comparison, so "Tip" and "TIP"
        // are one property and the second call replaces the value.
        for (auto& p : w->props)
            if (PropKey(p.first.c_str()) == k) {
                p.second = data;
                found = true;
            }
        // A new name keeps its spelling, which EnumPropsW then shows; an atom is stored in its
        // "#n" form.
        if (!found)
            w->props.emplace_back(IS_INTRESOURCE(name) ? k : std::wstring(name), data);
    }
    // Called after the block has released its lock.
    Session::Publish();
    return TRUE;
}

HANDLE WINAPI GetPropW(HWND hWnd, LPCWSTR name) {
    // Another process's window has no record here, so its properties come from the session.
    if (Session::IsForeign(hWnd))
        return Session::Prop(hWnd, name);
    auto w = Get(hWnd);
    if (!w || !name)
        return nullptr;
    Guard g(Lock());
    std::wstring k = PropKey(name);
    for (auto& p : w->props)
        if (PropKey(p.first.c_str()) == k)
            return p.second;
    return nullptr;
}

HANDLE WINAPI RemovePropW(HWND hWnd, LPCWSTR name) {
    auto w = Get(hWnd);
    if (!w || !name)
        return nullptr;
    HANDLE h = nullptr;
    {
        Guard g(Lock());
        std::wstring k = PropKey(name);
        for (auto it = w->props.begin(); it != w->props.end(); ++it)
            if (PropKey(it->first.c_str()) == k) {
                h = it->second;
                w->props.erase(it);
                // The erase has made the iterator invalid, and names are unique, so the search
                // ends here.
                break;
            }
    }
    if (h)
        Session::Publish();
    return h;
}

int WINAPI EnumPropsW(HWND hWnd, PROPENUMPROCW fn) {
    auto w = Get(hWnd);
    if (!w)
        return -1;
    std::vector<std::pair<std::wstring, HANDLE>> copy;
    {
        Guard g(Lock());
        // The callback runs on a copy and without this lock, so it may set or remove properties.
        copy = w->props;
    }
    // Stays -1 for a window without properties. Otherwise the last callback's answer is returned,
    // where 0 means that it stopped the list.
    int r = -1;
    for (auto& [name, data] : copy)
        if (!(r = fn(hWnd, name.c_str(), data)))
            break;
    return r;
}

static std::wstring Widen(LPCSTR s) {
    return IS_INTRESOURCE(s) ? std::wstring() : Platform::Utf8ToWide(s);
}
BOOL WINAPI SetPropA(HWND h, LPCSTR s, HANDLE d) {
    // An atom is a number in pointer form: it is passed on unchanged, while a real string is
    // widened first.
    return IS_INTRESOURCE(s) ? SetPropW(h, reinterpret_cast<LPCWSTR>(s), d)
                             : SetPropW(h, Widen(s).c_str(), d);
}
HANDLE WINAPI GetPropA(HWND h, LPCSTR s) {
    return IS_INTRESOURCE(s) ? GetPropW(h, reinterpret_cast<LPCWSTR>(s)) : GetPropW(h, Widen(s).c_str());
}
HANDLE WINAPI RemovePropA(HWND h, LPCSTR s) {
    return IS_INTRESOURCE(s) ? RemovePropW(h, reinterpret_cast<LPCWSTR>(s))
                             : RemovePropW(h, Widen(s).c_str());
}

// ---- window longs
LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int i) {
    auto w = Get(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    Guard g(Lock());
    switch (i) {
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(w->instance);
        case GWLP_HWNDPARENT:
            return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
        case GWL_STYLE:
            // Goes through a signed LONG, so a style with the top bit set, such as WS_POPUP
            // (0x80000000), comes back as a negative number on 64-bit.
            return static_cast<LONG>(w->style);
        case GWL_EXSTYLE:
            return static_cast<LONG>(w->exStyle);
        case GWLP_USERDATA:
            return w->userData;
        case GWLP_ID:
            return w->id;
    }
    if (i >= 0 && static_cast<size_t>(i) + sizeof(LONG_PTR) <= w->extra.size()) {
        LONG_PTR v;
        memcpy(&v, w->extra.data() + i, sizeof v);
        return v;
    }
    SetLastError(1413);
    return 0;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int i, LONG_PTR v) {
    auto w = Get(hWnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Every path below returns this earlier value, except for an index that is out of range.
    LONG_PTR old = GetWindowLongPtrW(hWnd, i);
    if (i == GWL_STYLE || i == GWL_EXSTYLE) {
        STYLESTRUCT ss{static_cast<DWORD>(old), static_cast<DWORD>(v)};
        // The handler gets the structure by pointer and may change styleNew. What it leaves there
        // is stored, not the caller's v.
        SendMessageW(hWnd, WM_STYLECHANGING, i, reinterpret_cast<LPARAM>(&ss));
        {
            // Held just for the store: the messages before and after it run a window procedure.
            Guard g(Lock());
            if (i == GWL_STYLE)
                w->style = ss.styleNew;
            else
                w->exStyle = ss.styleNew;
        }
        SendMessageW(hWnd, WM_STYLECHANGED, i, reinterpret_cast<LPARAM>(&ss));
        Changed();
        return old;
    }
    Guard g(Lock());
    switch (i) {
        case GWLP_WNDPROC:
            w->proc = reinterpret_cast<WNDPROC>(v);
            return old;
        case GWLP_HINSTANCE:
            w->instance = reinterpret_cast<HINSTANCE>(v);
            return old;
        case GWLP_HWNDPARENT:
            // A child has to change its place in the tree, which SetParent does. For other windows
            // the slot means the owner, and that is a plain field.
            if (w->style & WS_CHILD)
                SetParent(hWnd, reinterpret_cast<HWND>(v));
            else
                w->owner = reinterpret_cast<HWND>(v);
            return old;
        case GWLP_USERDATA:
            w->userData = v;
            return old;
        case GWLP_ID:
            w->id = v;
            return old;
    }
    if (i >= 0 && static_cast<size_t>(i) + sizeof(LONG_PTR) <= w->extra.size()) {
        memcpy(w->extra.data() + i, &v, sizeof v);
        return old;
    }
    SetLastError(1413);
    return 0;
}

LONG WINAPI GetWindowLongW(HWND hWnd, int i) {
    if (i >= 0) {
        auto w = Get(hWnd);
        // Offsets into the extra memory are read as 4 bytes here. With 4 extra bytes, offset 0
        // works, while the pointer-sized getter would refuse it because 8 bytes do not fit.
        if (w && static_cast<size_t>(i) + sizeof(LONG) <= w->extra.size()) {
            LONG v;
            memcpy(&v, w->extra.data() + i, sizeof v);
            return v;
        }
    }
    return static_cast<LONG>(GetWindowLongPtrW(hWnd, i));
}

LONG WINAPI SetWindowLongW(HWND hWnd, int i, LONG v) {
    if (i >= 0) {
        auto w = Get(hWnd);
        Guard g(Lock());
        if (w && static_cast<size_t>(i) + sizeof(LONG) <= w->extra.size()) {
            LONG old;
            memcpy(&old, w->extra.data() + i, sizeof old);
            // Writes 4 bytes, so with 8 extra bytes the values at offsets 0 and 4 can be set
            // without disturbing each other.
            memcpy(w->extra.data() + i, &v, sizeof v);
            return old;
        }
    }
    return static_cast<LONG>(SetWindowLongPtrW(hWnd, i, v));
}

WORD WINAPI GetWindowWord(HWND hWnd, int i) {
    auto w = Get(hWnd);
    // Only the extra memory can be reached by words; negative indexes give 0 and set no error.
    if (!w || i < 0 || static_cast<size_t>(i) + 2 > w->extra.size())
        return 0;
    WORD v;
    memcpy(&v, w->extra.data() + i, 2);
    return v;
}

WORD WINAPI SetWindowWord(HWND hWnd, int i, WORD v) {
    auto w = Get(hWnd);
    if (!w || i < 0 || static_cast<size_t>(i) + 2 > w->extra.size())
        return 0;
    WORD old;
    memcpy(&old, w->extra.data() + i, 2);
    memcpy(w->extra.data() + i, &v, 2);
    return old;
}

LRESULT WINAPI CallWindowProcW(WNDPROC proc, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Calls the given procedure directly, whatever the window's current one is, which lets a
    // subclass pass messages to the procedure it replaced. A null procedure answers 0.
    return proc ? proc(hWnd, msg, wParam, lParam) : 0;
}

namespace User {
void RemoveClassEntry(const std::shared_ptr<WndClass>& c) {
    Guard g(Lock());
    auto& v = Classes();
    // Removes this very record, not others of the same name, so a system class it was hiding can
    // be found again.
    v.erase(std::remove(v.begin(), v.end(), c), v.end());
}
// Undoes only the table half of Forget. The window is in no parent's list until Relink is called.
void Reinsert(const std::shared_ptr<Wnd>& w) {
    Guard g(Lock());
    Windows()[w->handle] = w;
}
}  // namespace User
