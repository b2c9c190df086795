// The notification area: Shell_NotifyIcon keeps the icons in a recorder that tests read and draw. No real
// taskbar is reached: the display bridge draws no system tray (that needs Qt's widget module).
#include <windows.h>
#include <shellapi.h>

#include <telvar/UiCapture.h>
#include <telvar/UiTray.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Both entry points check the caller's structure, turn it into one wide Request and pass it to
// Apply, which changes the icon list and appends an event under the same lock. Tests read copies
// of the two lists, post a click back to the owner's window, simulate a taskbar restart or paint
// the current icons to a PNG. An icon is identified by its window and id together. The list owns
// the icon handles it holds, so whatever replaces or removes an entry also destroys its handle.
struct Tray {
    std::mutex lock;  // guards both lists; never held while a window procedure runs
    std::vector<Platform::TrayIcon> icons;
    std::vector<Platform::TrayEvent> events;
};

// Allocated once and never deleted, so no destructor runs at exit and a late call still finds a
// usable lock and lists.
Tray& TheTray() {
    static auto* t = new Tray;
    return *t;
}

// The fields of either form of the data, wide.
struct Request {
    HWND hwnd;
    UINT id, flags, callback;
    HICON icon;
    std::wstring tip;
    DWORD state, stateMask;
};

// Returns what the API reports to the caller. The lookup, the change and the event share one lock,
// so the events stand in the order in which the changes were made.
BOOL Apply(DWORD message, const Request& r) {
    Tray& t = TheTray();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = std::find_if(t.icons.begin(), t.icons.end(),
                           [&](const Platform::TrayIcon& i) { return i.hwnd == r.hwnd && i.id == r.id; });
    BOOL ok = FALSE;
    // Carries only the requested window and id until a case succeeds, so the event of a failed
    // call still tells which icon was meant.
    Platform::TrayIcon after{r.hwnd, r.id, 0, nullptr, L"", false};
    auto update = [&](Platform::TrayIcon& icon) {
        if (r.flags & NIF_MESSAGE)
            icon.callbackMessage = r.callback;
        // A null handle sent with NIF_ICON removes the image; without the flag the present one
        // stays.
        if (r.flags & NIF_ICON) {
            // The shell keeps its own copy: the owner may destroy its icon afterwards.
            if (icon.icon)
                DestroyIcon(icon.icon);
            icon.icon = r.icon ? CopyIcon(r.icon) : nullptr;
        }
        if (r.flags & NIF_TIP)
            icon.tip = r.tip;
        // The mask selects which state bits count: state 0 with mask NIS_HIDDEN shows the icon,
        // while state NIS_HIDDEN with mask 0 changes nothing.
        if ((r.flags & NIF_STATE) && (r.stateMask & NIS_HIDDEN))
            icon.hidden = (r.state & NIS_HIDDEN) != 0;
    };
    switch (message) {
        case NIM_ADD:
            // A second add of the same window and id fails and leaves the first entry as it was.
            if (it == t.icons.end() && IsWindow(r.hwnd)) {
                // The new entry starts with a null icon, so update finds no old handle to destroy.
                t.icons.push_back(after);
                update(t.icons.back());
                after = t.icons.back();
                ok = TRUE;
            }
            break;
        case NIM_MODIFY:
            if (it != t.icons.end()) {
                update(*it);
                after = *it;
                ok = TRUE;
            }
            break;
        case NIM_DELETE:
            if (it != t.icons.end()) {
                after = *it;
                if (it->icon)
                    DestroyIcon(it->icon);
                // The handle has just been destroyed, so the event must not carry it.
                after.icon = nullptr;
                t.icons.erase(it);
                ok = TRUE;
            }
            break;
        case NIM_SETFOCUS:
        case NIM_SETVERSION:
            // These two alter nothing in the list; they succeed if the icon is known.
            ok = it != t.icons.end();
            if (ok)
                after = *it;
            break;
    }
    // Failed and unknown messages are recorded too, with ok FALSE.
    t.events.push_back(Platform::TrayEvent{message, r.flags, ok, after});
    return ok;
}

}  // namespace

BOOL WINAPI Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW d) {
    // Only the full and the first-version sizes pass; any other call is refused before it reaches
    // the recorder and leaves no event.
    if (!d || (d->cbSize != sizeof(NOTIFYICONDATAW) && d->cbSize != NOTIFYICONDATAW_V1_SIZE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The older structure has a tip of 64 characters, the newer one 128. Reading stops at 63 or
    // 127, so a tip without a terminator cannot run past its array.
    size_t tipMax = d->cbSize == NOTIFYICONDATAW_V1_SIZE ? 64 : 128;
    // The older structure ends before the state fields, so they are not read from it; a zero mask
    // then makes NIF_STATE change nothing.
    bool full = d->cbSize == sizeof(NOTIFYICONDATAW);
    Request r{d->hWnd,
              d->uID,
              d->uFlags,
              d->uCallbackMessage,
              d->hIcon,
              std::wstring(d->szTip, wcsnlen(d->szTip, tipMax - 1)),
              full ? d->dwState : 0,
              full ? d->dwStateMask : 0};
    return Apply(dwMessage, r);
}

BOOL WINAPI Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA d) {
    if (!d || (d->cbSize != sizeof(NOTIFYICONDATAA) && d->cbSize != NOTIFYICONDATAA_V1_SIZE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t tipMax = d->cbSize == NOTIFYICONDATAA_V1_SIZE ? 64 : 128;
    bool full = d->cbSize == sizeof(NOTIFYICONDATAA);
    // Counted in bytes of the ANSI code page. The first conversion call returns the number of wide
    // characters needed, the second fills them in; with an explicit length no terminator is
    // written.
    int len = static_cast<int>(strnlen(d->szTip, tipMax - 1));
    std::wstring tip(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, d->szTip, len, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_ACP, 0, d->szTip, len, tip.data(), static_cast<int>(tip.size()));
    Request r{d->hWnd,
              d->uID,
              d->uFlags,
              d->uCallbackMessage,
              d->hIcon,
              tip,
              full ? d->dwState : 0,
              full ? d->dwStateMask : 0};
    return Apply(dwMessage, r);
}

namespace Platform {

// The vector is a copy, but the icon handles in it still belong to the recorder, so callers must
// not destroy them.
std::vector<TrayIcon> TrayIcons() {
    Tray& t = TheTray();
    std::lock_guard<std::mutex> g(t.lock);
    return t.icons;
}

std::vector<TrayEvent> TrayEvents() {
    Tray& t = TheTray();
    std::lock_guard<std::mutex> g(t.lock);
    return t.events;
}

void ClearTrayEvents() {
    Tray& t = TheTray();
    std::lock_guard<std::mutex> g(t.lock);
    t.events.clear();
}

// Sends the owner its callback message with the icon id in wParam and the mouse message in lParam.
// Returns false if the icon is unknown or has no callback message. Posting means the owner handles
// it later from its message queue.
bool TrayClick(HWND hwnd, UINT id, UINT mouseMessage) {
    UINT callback = 0;
    {
        Tray& t = TheTray();
        std::lock_guard<std::mutex> g(t.lock);
        for (auto& i : t.icons)
            if (i.hwnd == hwnd && i.id == id)
                callback = i.callbackMessage;
    }
    return callback && PostMessageW(hwnd, callback, id, static_cast<LPARAM>(mouseMessage));
}

// Empties the icon list without recording deletions, then tells top-level windows that the taskbar
// is new. The lock is released first because a handler that adds its icon again enters Apply,
// which takes the same non-recursive lock.
void RestartTaskbar() {
    {
        Tray& t = TheTray();
        std::lock_guard<std::mutex> g(t.lock);
        for (auto& i : t.icons)
            if (i.icon)
                DestroyIcon(i.icon);
        t.icons.clear();
    }
    UINT created = RegisterWindowMessageW(L"TaskbarCreated");
    // Collected first, so no window procedure runs in the middle of the enumeration.
    std::vector<HWND> tops;
    EnumWindows(
        [](HWND h, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&tops));
    for (HWND h : tops)
        SendMessageTimeoutW(h, created, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
}

// Draws one 120-pixel cell per icon: three icons give a width of 360, none gives a single blank
// cell. A hidden icon keeps its cell and tip but loses its image.
bool SaveTrayPng(const std::filesystem::path& path) {
    std::vector<TrayIcon> icons = TrayIcons();
    const int cell = 120, height = 56;
    int width = std::max<int>(1, static_cast<int>(icons.size())) * cell;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen DC because a new memory DC holds a monochrome bitmap, and a bitmap
    // compatible with that would have no colours.
    HBITMAP bmp = CreateCompatibleBitmap(screen, width, height);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, GetSysColorBrush(COLOR_3DFACE));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    int x = 0;
    for (auto& i : icons) {
        if (!i.hidden && i.icon)
            DrawIconEx(dc, x + (cell - 16) / 2, 4, i.icon, 16, 16, 0, nullptr, DI_NORMAL);
        RECT text{x + 2, 24, x + cell - 2, height - 2};
        DrawTextW(dc, i.tip.c_str(), -1, &text, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
        x += cell;
    }
    SelectObject(dc, oldFont);
    // The bitmap must leave the DC before it is saved and deleted.
    SelectObject(dc, old);
    bool ok = SaveBitmapPng(bmp, path);
    DeleteObject(bmp);
    DeleteDC(dc);
    return ok;
}

}  // namespace Platform
