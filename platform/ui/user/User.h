// The window layer's USER objects behind their handles: classes, windows, thread queues, hooks and menus.
// Private to platform/ui.
#pragma once

#include "ui/gdi/GdiObjects.h"

#include <windows.h>
#include <winuser.h>

#include <QRegion>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace User {

// One lock guards the window tree and every queue; it is never held while a window procedure runs.
std::recursive_mutex& Lock();
using Guard = std::lock_guard<std::recursive_mutex>;

struct WndClass {
    std::wstring name;  // as registered; compared without case
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int clsExtra = 0, wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr, iconSm = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    std::wstring menuName;
    std::vector<BYTE> extra;
    bool system = false;
};

struct Queue;

struct Wnd {
    HWND handle = nullptr;
    std::shared_ptr<WndClass> cls;
    DWORD style = 0, exStyle = 0;
    HWND parent = nullptr;  // the desktop for top-level windows
    HWND owner = nullptr;
    std::vector<HWND> children;  // z-order, topmost first
    RECT window{};               // in the parent's client coordinates
    RECT client{};               // in the parent's client coordinates
    std::wstring text;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    LONG_PTR id = 0, userData = 0;
    std::vector<BYTE> extra;
    std::vector<std::pair<std::wstring, HANDLE>> props;
    std::shared_ptr<Queue> queue;
    DWORD threadId = 0;
    // painting
    QRegion update;  // client coordinates
    bool erase = false, ncPaint = false, internalPaint = false, redraw = true;
    std::shared_ptr<Gdi::Bitmap> surface;  // client pixels
    std::shared_ptr<Gdi::Bitmap> frame;    // whole-window pixels (non-client drawing)
    QRegion filled;                        // filled from below by an erase since the last BeginPaint
    std::optional<QRegion> region;         // window coordinates
    COLORREF layeredKey = 0;
    BYTE layeredAlpha = 255;
    DWORD layeredFlags = 0;
    HMENU menu = nullptr, sysMenu = nullptr;
    HFONT font = nullptr;
    bool destroying = false, created = false, ncActive = false;
    int ncPressed = 0;          // the caption button held down (HTCLOSE, HTMINBUTTON, HTMAXBUTTON)
    HWND savedFocus = nullptr;  // dialogs: focus restored on activation
};

// A sent message waiting for its answer (cross-thread).
struct Sent {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false, replied = false, notify = false;
    std::shared_ptr<Queue> sender;
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    std::chrono::steady_clock::time_point due;
};

struct RawInput {
    INPUT input;
    HWND target;  // mouse: the window under the point or the capture; keys: null (the focus then)
    POINT pt;
    DWORD time;
};

struct Hook {
    HHOOK handle;
    int type;
    HOOKPROC proc;
    DWORD threadId;  // 0: every thread
};

struct Queue {
    DWORD threadId = 0;
    HANDLE wake = nullptr;  // auto-reset event set whenever something arrives
    bool alive = true;
    std::deque<MSG> posted;
    std::deque<RawInput> input;
    std::deque<std::shared_ptr<Sent>> sent;
    std::vector<Sent*> receiving;  // sends being dispatched on this thread, innermost last
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    HWND focus = nullptr, active = nullptr, capture = nullptr;
    BYTE keys[256] = {};
    MSG last{};
    // TrackMouseEvent
    HWND trackWnd = nullptr;
    DWORD trackFlags = 0;
    DWORD hoverTime = 400;
    std::chrono::steady_clock::time_point hoverDue;
    HWND mouseWnd = nullptr;  // the window the last mouse message went to
    POINT hoverPt{};
    int menuDepth = 0;
    void Wake();
};

// The calling thread's queue, made on first use.
std::shared_ptr<Queue> Current();
std::shared_ptr<Queue> QueueOf(DWORD threadId);

std::shared_ptr<Wnd> Get(HWND h);
std::shared_ptr<WndClass> FindClass(LPCWSTR name);
ATOM AddClass(const WNDCLASSEXW& wc, bool system);
void RemoveClassEntry(const std::shared_ptr<WndClass>& c);
// The tree: linking below a z-order position, removal, copies of child lists.
void Relink(Wnd& w, HWND after);
void Forget(HWND h);
void Reinsert(const std::shared_ptr<Wnd>& w);
std::vector<HWND> Snapshot(HWND parent);
std::vector<HWND> AllWindows();
std::shared_ptr<Wnd> NewWindow(const std::shared_ptr<WndClass>& cls, HWND parent, HWND after);
HWND MessageRoot();
// Timers, hooks into it, menus and DCs of a window that goes away.
void DropWindowState(HWND h);
HWND WindowAt(POINT screen, bool skipDisabledTop);
// Where a point goes past a child that answers HTTRANSPARENT: the window under it below that child in the
// z-order, else the parent.
HWND BelowAt(HWND child, POINT screen);
// WM_GETMINMAXINFO's answer over the screen's defaults.
MINMAXINFO MinMaxInfo(HWND hwnd);
// DefWindowProc's loops: moving or sizing by the mouse (SC_MOVE, SC_SIZE + WMSZ_*; `start` in screen
// coordinates) and a caption button (HTCLOSE, HTMINBUTTON, HTMAXBUTTON) held down.
void SizeMoveLoop(HWND hwnd, WPARAM command, POINT start);
void TrackCaptionButton(HWND hwnd, int hit);
HWND Desktop();
std::shared_ptr<Wnd> DesktopWnd();
// The display's size and work area (the bridge's); the desktop window covers the screen.
void SetScreen(SIZE size, RECT workArea);
// Window rectangle and client rectangle in screen coordinates.
RECT ScreenRect(const Wnd& w);
RECT ScreenClient(const Wnd& w);
POINT ClientOrigin(const Wnd& w);  // screen
bool IsTop(const Wnd& w);
bool Visible(const Wnd& w);  // itself and every ancestor
HWND Root(HWND h);           // the top-level ancestor

// Calls the window's procedure (the send-path hooks included); `sameThread` for WH_CALLWNDPROC.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallHooks(int type, int code, WPARAM wParam, LPARAM lParam);
bool HasHooks(int type);

// Client surfaces follow the window's size.
void SizeSurfaces(Wnd& w);
// The class's background brush, as WM_ERASEBKGND uses it.
HBRUSH ClassBrush(const Wnd& w);
// Drawing changed something the compositor shows.
void Changed();
unsigned long Generation();

// Painting helpers shared by DefWindowProc and the menus.
void DefNcPaint(HWND hwnd, HDC hdc, bool active);
int DefHitTest(HWND hwnd, POINT screen);
void NcCalc(const Wnd& w, RECT& rect);  // window rect in -> client rect out
// The pieces of the non-client area, in window coordinates.
// The pieces of the non-client area, in window coordinates.
struct NcLayout {
    RECT window{}, inner{}, caption{}, close{}, max{}, min{}, icon{}, menu{}, vscroll{}, hscroll{}, client{};
    int frame = 0;
    bool thick = false, hasCaption = false, hasMenu = false;
};
NcLayout Layout(const Wnd& w);
// Scroll bars: the standard ones drawn into the frame, the mouse tracking on them, their state's end.
void DrawScrollBars(HWND hwnd, HDC hdc, const RECT& vscroll, const RECT& hscroll);
void TrackScrollBar(HWND h, int which, POINT screen);
void DropScrollBars(HWND h);
LRESULT CALLBACK ScrollBarProc(HWND, UINT, WPARAM, LPARAM);
// A scroll-bar arrow box with a Marlett glyph ("5" up, "6" down, "3" left, "4" right).
void DrawArrowBox(HDC hdc, RECT r, const wchar_t* glyph, bool pushed, bool disabled);
// Sends WM_NCPAINT / WM_ERASEBKGND for pending flags now.
void EraseNow(HWND hwnd);
void PaintNow(HWND hwnd, bool children);
// Children share their parent's picture: before a child paints a region of its own, the region shows what is
// below it there (the parent and the siblings painted before it), so what the child leaves unpainted is seen
// through. Kept per window, so a parent repainted under WS_CLIPCHILDREN shows in a child only when it
// repaints.
void FillFromBelow(HWND child, const QRegion& rgn);
// The order in which painting reaches the visible ones of a parent's children and their pictures are laid on
// it: from the top of the z-order down, so a sibling below paints over one above it unless it clips siblings;
// WS_EX_TRANSPARENT windows come last, over the siblings below them.
std::vector<HWND> PaintOrder(const std::vector<HWND>& kids);

// Input state.
void SetActive(HWND hwnd, bool mouse);
void ProcessKeyState(Queue& q, const MSG& m);
// Turns one raw input into the message it is for; false when it is dropped.
bool CookInput(Queue& q, RawInput& raw, MSG& out);
// After a removed input message: mouse-leave tracking and click state.
void AfterInput(Queue& q, const MSG& m);
// The queue walk of GetMessage/PeekMessage; with `wait` it blocks until a message is there.
bool Fetch(MSG& m, HWND filter, UINT lo, UINT hi, UINT flags, bool wait);
bool Pending(Queue& q, DWORD mask);
void PostTo(Queue& q, const MSG& m);
void ForEachQueue(const std::function<void(Queue&)>& fn);
void CheckHover(Queue& q, std::chrono::steady_clock::time_point now, std::optional<MSG>& out);

// Dialogs
bool IsDialog(HWND hwnd);
void RegisterSystemClasses();
void RegisterCommonClasses();

// Menus
struct MenuItem {
    UINT type = 0, state = 0, id = 0;
    HMENU sub = nullptr;
    HBITMAP checked = nullptr, unchecked = nullptr, bitmap = nullptr;
    ULONG_PTR data = 0;
    std::wstring text;
    RECT rect{};  // inside the menu window's client area / the menu bar
};
struct Menu {
    bool popup = false;
    std::vector<MenuItem> items;
    HWND window = nullptr;  // the "#32768" window while shown
    int selected = -1;
    HWND owner = nullptr;
    bool sysMenu = false;
};
std::shared_ptr<Menu> GetMenuObj(HMENU h);
// Draws a window's menu bar into its window DC at the given rect (window coordinates).
void DrawMenuBarInto(HWND hwnd, HDC hdc, const RECT& bar);
int MenuBarHeight(HWND hwnd, int width);
// Menu loop from a click on the menu bar or the system menu icon.
void TrackMenuBar(HWND hwnd, POINT screen, bool sysMenu);
// The menu bar from the keyboard (SC_KEYMENU): 0 selects the first item, a letter opens its menu, a space the
// system menu.
void KeyMenu(HWND hwnd, wchar_t letter);

// Built-in controls needed by the dialogs.
LRESULT CALLBACK ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK MenuWindowProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ListBoxProc(HWND, UINT, WPARAM, LPARAM);
LRESULT CALLBACK ComboBoxProc(HWND, UINT, WPARAM, LPARAM);
// A combo box's dropped list reports its end: 1 an item was picked, 0 cancelled, 2 the button was let go.
void ComboListDone(HWND combo, int how);
bool ComboDropped(HWND combo);
// The edit, list and combo classes, and the rich edit and tool tip classes of the common controls.
void RegisterTextControls();
void RegisterRichControls();
// Disabled text embossed in the classic way (DrawText's format).
void DrawDisabledText(HDC hdc, const std::wstring& text, RECT r, UINT format);
// Dialog focus moves: the default push button follows the focus.
void DlgSetFocus(HWND dlg, HWND ctl);

inline QRect ToQ(const RECT& r) {
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}
inline RECT FromQ(const QRect& r) {
    return RECT{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()};
}

}  // namespace User
