// The display bridge: one X window (through Qt's xcb platform) per visible top-level window, painted from the
// compositor, with the X input turned back into injected input. The windows are ordinary managed X windows
// (title, focus hints, window types for menus and tool tips) drawn without the window manager's frame, since
// the layer draws its own; activation goes both ways, so that keyboard focus follows it.
#include "User.h"

#include <telvar/UiDisplay.h>

#include "win/registry.h"

#include <QBitmap>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>

#include <condition_variable>
#include <thread>

namespace User {
// Shows the layer's windows on an X display from a thread of its own and sends X input back
// through SendInput. StartDisplayBridge starts Run, whose 30 ms timer calls Sync to create,
// refresh, raise and delete one Shown per visible top-level window. Painting notes a generation in
// g_shown and focus changes set g_focused; the Wait functions sleep on g_changed until these hold
// what they want. g_mutex guards the running, failed, shown and focused state. Other threads reach
// the Qt objects by posting to g_context, and StopDisplayBridge posts a quit that way and joins.
QImage Compose(HWND hwnd);
}

namespace {

std::mutex g_mutex;
// Waiters for the start, for a paint and for the focus share this one, so it is signalled with
// notify_all and each rechecks its own condition.
std::condition_variable g_changed;
// Two flags, because a starter has to tell a failed start from one that is still under way.
bool g_running = false, g_failed = false;
std::map<HWND, unsigned long> g_shown;  // the generation each window was last painted at
HWND g_focused = nullptr;               // the window whose X window has the keyboard focus
// Points to a local of Run and is set back to null before that local goes.
QObject* g_context = nullptr;
std::thread g_thread;

// Letters and digits have their ASCII codes as virtual keys, so Key_C gives 'A' + 2 = 'C', and
// Key_F5 gives VK_F1 + 4. Zero means no match and makes Key fall back to the character itself.
WORD VirtualKey(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<WORD>('A' + key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<WORD>('0' + key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return static_cast<WORD>(VK_F1 + key - Qt::Key_F1);
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        // Qt reports Shift+Tab as Backtab, while Windows has one Tab key and reads Shift
        // separately.
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return VK_TAB;
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Home:
            return VK_HOME;
        case Qt::Key_End:
            return VK_END;
        case Qt::Key_PageUp:
            return VK_PRIOR;
        case Qt::Key_PageDown:
            return VK_NEXT;
        case Qt::Key_Delete:
            return VK_DELETE;
        case Qt::Key_Insert:
            return VK_INSERT;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Alt:
            return VK_MENU;
    }
    return 0;
}

void InjectMouse(QPointF global, DWORD flags, DWORD data = 0) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
    // Absolute coordinates run over 65536 steps, and the division rounds up so that scaling back
    // down lands on the same pixel. On a screen 1000 wide, x = 1 gives 66, and 66 * 1000 / 65536
    // is 1 again; rounding down would give 65 and pixel 0. The product is 64 bits wide because x =
    // 32768 would already overflow 32.
    in.mi.dx = static_cast<LONG>((static_cast<long long>(global.x()) * 65536 + sx - 1) / sx);
    in.mi.dy = static_cast<LONG>((static_cast<long long>(global.y()) * 65536 + sy - 1) / sy);
    // Each event also moves the pointer, so a button or wheel event acts at its own position even
    // if no move came before it.
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
    in.mi.mouseData = data;
    SendInput(1, &in, sizeof in);
}

// Other buttons give 0, which turns the event into a plain move in InjectMouse.
DWORD ButtonFlag(Qt::MouseButton b, bool down) {
    switch (b) {
        case Qt::LeftButton:
            return down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
        case Qt::RightButton:
            return down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
        case Qt::MiddleButton:
            return down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
        default:
            return 0;
    }
}

// What the window manager is told a window is: menus, drop-down lists and tool windows without a caption are
// pop-ups it leaves alone (and which never take the focus); owned windows with a caption are dialogs.
Qt::WindowFlags KindOf(HWND h) {
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    std::wstring name = cls;
    LONG style = GetWindowLongW(h, GWL_STYLE), ex = GetWindowLongW(h, GWL_EXSTYLE);
    Qt::WindowFlags flags = Qt::FramelessWindowHint;
    if (ex & WS_EX_TOPMOST)
        flags |= Qt::WindowStaysOnTopHint;
    if (name == L"tooltips_class32")
        return flags | Qt::ToolTip | Qt::WindowDoesNotAcceptFocus;
    // WS_CAPTION is made of two bits, one of which is WS_BORDER, so testing for any bit would take
    // a merely bordered window for a captioned one.
    bool caption = (style & WS_CAPTION) == WS_CAPTION;
    // #32768 is the window class of menus and ComboLBox that of a combo box's drop-down list.
    if (name == L"#32768" || name == L"ComboLBox" ||
        ((style & WS_POPUP) && !caption && (ex & WS_EX_TOOLWINDOW)))
        return flags | Qt::Popup | Qt::WindowDoesNotAcceptFocus;
    if (ex & WS_EX_NOACTIVATE)
        flags |= Qt::WindowDoesNotAcceptFocus;
    // An owned window without a caption that got this far stays an ordinary window.
    return flags | (GetWindow(h, GW_OWNER) && caption ? Qt::Dialog : Qt::Window);
}

// The X side of one layer window. Sync creates, refreshes and deletes it on the bridge thread. The
// last composed image is kept, so a repaint asked for by X needs no new composition, and
// m_generation says which state that image shows.
class Shown : public QRasterWindow {
public:
    // The kind is settled here, before the window is first shown; Refresh does not look at the
    // styles again.
    explicit Shown(HWND h) : m_hwnd(h) { setFlags(KindOf(h)); }
    HWND Handle() const { return m_hwnd; }
    bool TakesFocus() const { return !(flags() & Qt::WindowDoesNotAcceptFocus); }
    void Refresh(unsigned long generation) {
        m_image = User::Compose(m_hwnd);
        m_generation = generation;
        wchar_t text[256] = {};
        InternalGetWindowText(m_hwnd, text, 256);  // no WM_GETTEXT sent across threads
        QString title = QString::fromWCharArray(text);
        // Title and geometry are set on a difference alone, which spares the window manager
        // requests that change nothing.
        if (title != this->title())
            setTitle(title);
        RECT r;
        GetWindowRect(m_hwnd, &r);
        // X does not accept a window of zero width or height, so an empty rectangle becomes 1 by
        // 1.
        QRect g(r.left, r.top, std::max<int>(1, r.right - r.left), std::max<int>(1, r.bottom - r.top));
        if (geometry() != g)
            setGeometry(g);
        // Pixels the compositor leaves transparent (region, colour key) are cut out of the X window.
        QImage alpha = m_image.createAlphaMask();
        QRegion mask(QBitmap::fromImage(alpha));
        // Qt takes an empty region to mean no mask at all, so a fully transparent image must not
        // be passed on as one.
        if (mask != QRegion(0, 0, m_image.width(), m_image.height()) && !mask.isEmpty())
            setMask(mask);
        // Comes after image and geometry are in place, so the first paint already has the right
        // content.
        if (!isVisible())
            show();
        // Only asks for a paint; g_shown moves on in paintEvent, when the image has really been
        // drawn.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Source mode overwrites whatever the buffer held, alpha included; the image is then
        // blended over that black.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(QRect(QPoint(0, 0), size()), Qt::black);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.drawImage(0, 0, m_image);
        p.end();
        // A paint counts as displayed only while the window is exposed. The number stored is that
        // of the image drawn, not the current one, so a waiter for a newer state sleeps on.
        if (isExposed()) {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_shown[m_hwnd] = m_generation;
            g_changed.notify_all();
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        InjectMouse(e->globalPosition(), ButtonFlag(e->button(), true));
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        InjectMouse(e->globalPosition(), ButtonFlag(e->button(), false));
    }
    void mouseMoveEvent(QMouseEvent* e) override { InjectMouse(e->globalPosition(), 0); }
    void wheelEvent(QWheelEvent* e) override {
        // Qt gives 120 for one wheel notch, the same as WHEEL_DELTA, so no scaling is needed. A
        // turn towards the user stays negative through the cast: -120 becomes 0xFFFFFF88.
        InjectMouse(e->globalPosition(), MOUSEEVENTF_WHEEL, static_cast<DWORD>(e->angleDelta().y()));
    }
    void keyPressEvent(QKeyEvent* e) override { Key(e, false); }
    void keyReleaseEvent(QKeyEvent* e) override { Key(e, true); }

private:
    // A known key goes as a virtual key, so a and A both send 0x41 and Shift travels as a key of
    // its own. Others, such as a full stop, go as their first UTF-16 unit (0x2E), and a key with
    // neither is dropped.
    void Key(QKeyEvent* e, bool up) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        WORD vk = VirtualKey(e->key());
        if (vk) {
            in.ki.wVk = vk;
            in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        } else if (!e->text().isEmpty()) {
            in.ki.wScan = e->text().at(0).unicode();
            in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
        } else {
            return;
        }
        SendInput(1, &in, sizeof in);
    }
    HWND m_hwnd;
    QImage m_image;
    unsigned long m_generation = 0;
};

// Brings the X windows in line with the layer. The three references are locals of Run that carry
// the state from one timer tick to the next.
void Sync(std::map<HWND, Shown*>& windows, unsigned long& seen, HWND& foreground) {
    // Read before the snapshot, so a change made during this pass leaves a higher number behind
    // and the next pass picks it up.
    unsigned long now = User::Generation();
    std::vector<HWND> tops;
    for (HWND h : User::Snapshot(User::Desktop()))
        if (IsWindowVisible(h))
            tops.push_back(h);
    for (auto it = windows.begin(); it != windows.end();) {
        if (std::find(tops.begin(), tops.end(), it->first) == tops.end()) {
            // Qt calls are made outside the lock, since a focus change they bring about runs the
            // handler in Run, which takes the same non-recursive mutex.
            delete it->second;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                // Windows may use a handle value again; a leftover entry could make WaitDisplayed
                // succeed for a window that was never painted.
                g_shown.erase(it->first);
                if (g_focused == it->first)
                    g_focused = nullptr;
            }
            it = windows.erase(it);
        } else {
            ++it;
        }
    }
    bool changed = now != seen;
    seen = now;
    // Bottom first, so that raising keeps the z-order of the layer.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        // The map inserts a null pointer for a handle it doesn't know, which is how a new window
        // is recognised.
        auto& w = windows[*it];
        bool fresh = !w;
        if (fresh) {
            w = new Shown(*it);
            // Going bottom first, an owner that lies below its window already has its X window
            // here. Without an owner the lookup is for null and finds nothing.
            auto owner = windows.find(GetWindow(*it, GW_OWNER));
            if (owner != windows.end() && owner->second)
                w->setTransientParent(owner->second);
        }
        // One counter covers the whole layer, so a change anywhere refreshes every window.
        // WaitDisplayed relies on this: it wants a window painted at the layer's generation, even
        // when the change was in another one.
        if (fresh || changed) {
            w->Refresh(now);
            w->raise();
        }
    }
    // The layer activated a window: the X focus follows (_NET_ACTIVE_WINDOW under a window manager, the
    // input focus on bare X).
    HWND active = GetForegroundWindow();
    // Acts once per change, so a focus the user has moved is not pulled back at each tick. When
    // the change came from X, focusWindow is already the right one and no request goes out, which
    // keeps the two sides from answering each other.
    if (active != foreground) {
        foreground = active;
        auto it = windows.find(active);
        if (it != windows.end() && it->second->TakesFocus() && QGuiApplication::focusWindow() != it->second)
            it->second->requestActivate();
    }
}

// The screen as the layer sees it: the display's size and the window manager's work area (_NET_WORKAREA).
void ReportScreen(QScreen* screen) {
    // RECT's right and bottom are exclusive while QRect's are the last pixel inside, so they are
    // built from the width and height: 1920 pixels from 0 end at 1920, where QRect::right would
    // say 1919.
    QRect all = screen->geometry(), work = screen->availableGeometry();
    User::SetScreen(SIZE{all.width(), all.height()},
                    RECT{work.left(), work.top(), work.left() + work.width(), work.top() + work.height()});
}

// The bridge thread from start to end. The two variables have to be set before EnsureQt, as Qt
// reads them when the application is created.
void Run(std::string display) {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DISPLAY", display.c_str(), 1);
    Gdi::EnsureQt();
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    bool ok =
        app && QGuiApplication::platformName() == QLatin1String("xcb") && QGuiApplication::primaryScreen();
    // The layer sees the display's screen before the bridge counts as started.
    if (ok)
        ReportScreen(QGuiApplication::primaryScreen());
    {
        // Both flags change under one lock, so the starter wakes to a settled answer.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_running = ok;
        g_failed = !ok;
        g_changed.notify_all();
    }
    if (!ok)
        return;
    // Lives on this thread, so calls posted to it run here, and connections made with it end when
    // it goes.
    QObject context;
    g_context = &context;
    QScreen* screen = QGuiApplication::primaryScreen();
    QObject::connect(screen, &QScreen::availableGeometryChanged, &context,
                     [screen] { ReportScreen(screen); });
    QObject::connect(screen, &QScreen::geometryChanged, &context, [screen] { ReportScreen(screen); });
    std::map<HWND, Shown*> windows;
    // The highest value, which no ordinary generation equals, so the first pass counts as a
    // change.
    unsigned long seen = ~0ul;
    HWND foreground = nullptr;
    // The window manager (or a click on bare X) activated a window: so does the layer.
    QObject::connect(app, &QGuiApplication::focusWindowChanged, &context, [&](QWindow* focus) {
        // Stays null when the focus went to no window of the bridge, and g_focused is then
        // cleared.
        HWND h = nullptr;
        for (auto& [hwnd, w] : windows)
            if (w == focus)
                h = hwnd;
        // Called before the lock is taken, and only on a difference, so an activation that began
        // in the layer isn't sent back to it.
        if (h && GetForegroundWindow() != h)
            SetForegroundWindow(h);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_focused = h;
        g_changed.notify_all();
    });
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { Sync(windows, seen, foreground); });
    timer.start(30);
    // Returns once StopDisplayBridge has posted its quit.
    app->exec();
    timer.stop();
    // The windows have to go before the application, which they need for their X resources.
    for (auto& [h, w] : windows)
        delete w;
    g_context = nullptr;
    delete app;  // closes the X connection
    // With no display behind it, the layer gets a plain screen of 1024 by 768 with no space taken
    // from the work area.
    User::SetScreen(SIZE{1024, 768}, RECT{0, 0, 1024, 768});
    std::lock_guard<std::mutex> lock(g_mutex);
    g_running = false;
    g_shown.clear();
    g_focused = nullptr;
    g_changed.notify_all();
}

}  // namespace

namespace Platform {

bool StartDisplayBridge(const std::string& display) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_running)
            return true;
    }
    // Qt allows one application object per process and the bridge needs it on its own thread, so
    // an existing one rules the start out.
    if (QCoreApplication::instance() || display.empty())
        return false;
    g_thread = std::thread(Run, display);
    std::unique_lock<std::mutex> lock(g_mutex);
    g_changed.wait_for(lock, std::chrono::seconds(20), [] { return g_running || g_failed; });
    if (g_failed) {
        lock.unlock();
        // A std::thread must be joined before it is assigned again; assigning over a joinable one
        // ends the program.
        g_thread.join();
        return false;
    }
    return g_running;
}

bool StartDisplayBridgeIfAsked(LPCWSTR commandLine) {
    std::wstring cl = commandLine ? commandLine : L"";
    std::wstring display;
    size_t at = cl.find(L"/display:");
    if (at != std::wstring::npos) {
        // The switch is 9 characters long and its value runs to the next space or the end:
        // "/display::1 /x" gives start 9, end 11 and the value ":1".
        size_t start = at + 9, end = cl.find(L' ', start);
        display = cl.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    } else {
        wchar_t buf[128];
        DWORD size = sizeof buf;
        // Asked only when the switch is absent, so a switch with no value means no bridge whatever
        // the registry holds. The size is in bytes, and a value too long for buf fails and leaves
        // display empty.
        if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", L"DisplayBridge", RRF_RT_REG_SZ,
                         nullptr, buf, &size) == ERROR_SUCCESS)
            display = buf;
    }
    if (display.empty())
        return false;
    // Narrowing unit by unit keeps ASCII display names as they are.
    return StartDisplayBridge(std::string(display.begin(), display.end()));
}

bool DisplayBridgeRunning() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_running;
}

void StopDisplayBridge() {
    // Nothing to join means the bridge was never started or has been stopped already, so a second
    // call does nothing.
    if (!g_thread.joinable())
        return;
    if (g_context)
        QMetaObject::invokeMethod(
            g_context, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    // When this returns, Run has deleted its windows and the application.
    g_thread.join();
}

bool WaitDisplayed(HWND hwnd, DWORD timeoutMs) {
    // Taken once at the call, so later changes don't move the goal, and a paint of any newer state
    // satisfies it too.
    unsigned long want = User::Generation();
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        auto it = g_shown.find(hwnd);
        return it != g_shown.end() && it->second >= want;
    });
}

bool WaitFocused(HWND hwnd, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(g_mutex);
    // A null hwnd waits until none of the bridge's windows has the focus.
    return g_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return g_focused == hwnd; });
}

bool GrabDisplay(const RECT& area, std::vector<uint32_t>& argb) {
    if (!DisplayBridgeRunning() || !g_context)
        return false;
    QImage shot;
    // The caller blocks until the bridge thread has run this, which keeps the captured references
    // valid. Calling it from the bridge thread itself would deadlock.
    QMetaObject::invokeMethod(
        g_context,
        [&] {
            if (QScreen* s = QGuiApplication::primaryScreen())
                shot = s->grabWindow(0, area.left, area.top, area.right - area.left, area.bottom - area.top)
                           .toImage();
        },
        Qt::BlockingQueuedConnection);
    if (shot.isNull())
        return false;
    // Fixes the layout at four bytes per pixel, 0xAARRGGBB, which the row copies below count on.
    shot = shot.convertToFormat(QImage::Format_ARGB32);
    // Sized by the image that came back, not by area.
    argb.resize(static_cast<size_t>(shot.width()) * shot.height());
    for (int y = 0; y < shot.height(); ++y)
        memcpy(argb.data() + static_cast<size_t>(y) * shot.width(), shot.constScanLine(y), shot.width() * 4);
    return true;
}

}  // namespace Platform
