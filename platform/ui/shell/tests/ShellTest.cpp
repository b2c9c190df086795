// The shell pieces: the tray recorder with its callback messages and the taskbar's return, the dropped-file
// block, and a second process that finds this one's window and hands it a path.
#include <windows.h>
#include <shellapi.h>
#include <telvar/UiTray.h>

#include <Program.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Exercises the tray calls, DROPFILES blocks and a hand-over from a second process, checking each
// from the receiving side. Windows from MakeWindow share RecordProc, which appends to g_seen, and
// PumpFor dispatches messages until the wanted one is there. g_seen outlives a test, so the tests
// that read it clear it first. The tray tests add icons through Shell_NotifyIcon, read the result
// back through Platform, and remove their icons before they end because the next test counts on an
// empty tray.
std::vector<MSG> g_seen;  // what the test window received (the test thread only)

// Registered messages start at 0xC000 and so pass the WM_USER test, while WM_DROPFILES lies below
// WM_USER and has to be named. The time and point of the stored MSG are left at zero.
LRESULT CALLBACK RecordProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m >= WM_USER || m == WM_DROPFILES)
        g_seen.push_back(MSG{h, m, w, l, 0, {0, 0}});
    return DefWindowProcW(h, m, w, l);
}

HWND MakeWindow(const wchar_t* cls, const wchar_t* title) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = RecordProc;
    wc.lpszClassName = cls;
    // The result isn't checked; a class that could not be registered shows up as a null window
    // from the next call. Each test passes its own class name.
    RegisterClassW(&wc);
    return CreateWindowExW(0, cls, title, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// Pumps until a message `msg` has been seen or the bound passes.
bool PumpFor(UINT msg, int timeoutMs = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        // Looks before it waits, so a message recorded earlier, even before the call, returns at
        // once.
        for (auto& m : g_seen)
            if (m.message == msg)
                return true;
        // The wait is cut at 50 ms so that the deadline is looked at even when no message comes.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&m);
    }
    return false;
}

// The caller owns the icon and has to call DestroyIcon.
HICON SolidIcon(COLORREF colour) {
    HDC screen = GetDC(nullptr);
    HBITMAP colourBmp = CreateCompatibleBitmap(screen, 16, 16);
    HBITMAP mask = CreateBitmap(16, 16, 1, 1, nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, colourBmp);
    HBRUSH brush = CreateSolidBrush(colour);
    RECT r{0, 0, 16, 16};
    FillRect(dc, &r, brush);
    // Selecting the mask also takes the colour bitmap out of the DC. Restoring old afterwards
    // frees the mask too, as a bitmap should not be selected in a DC when an icon is made from it
    // or when it is deleted.
    SelectObject(dc, mask);
    // A black mask bit means opaque, so the whole 16 by 16 square shows the colour.
    FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SelectObject(dc, old);
    DeleteObject(brush);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    ICONINFO ii{TRUE, 0, 0, mask, colourBmp};
    HICON icon = CreateIconIndirect(&ii);
    // CreateIconIndirect copies both bitmaps, so they are still this function's to delete.
    DeleteObject(mask);
    DeleteObject(colourBmp);
    return icon;
}

// Fills every field whatever the flags say; the shell reads just those that flags names, which
// lets a test pass a field and leave it out of force.
NOTIFYICONDATAA IconData(HWND hwnd, UINT flags, HICON icon, const char* tip) {
    NOTIFYICONDATAA d{};
    d.cbSize = sizeof d;
    d.hWnd = hwnd;
    d.uID = 5148;
    d.uFlags = flags;
    d.uCallbackMessage = RegisterWindowMessageA("ryxShellNotify");
    d.hIcon = icon;
    // Copies at most size - 1 characters into a zeroed structure, so the tip stays terminated even
    // when it is cut.
    strncpy(d.szTip, tip, sizeof d.szTip - 1);
    return d;
}

TEST(ShellTray, IconAddedChangedAndRemovedWithTipAndClicks) {
    g_seen.clear();
    HWND hwnd = MakeWindow(L"TrayOwner", L"ryxTrayIcon");
    ASSERT_NE(hwnd, nullptr);
    // Drops events left by earlier tests, so that the count of three below covers this one alone.
    Platform::ClearTrayEvents();
    HICON green = SolidIcon(RGB(0, 160, 0)), red = SolidIcon(RGB(200, 0, 0));

    auto add = IconData(hwnd, NIF_MESSAGE | NIF_ICON | NIF_TIP, green, "Telvar Fullguard: protected");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &add));
    DestroyIcon(green);  // the tray keeps its own copy
    auto icons = Platform::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, L"Telvar Fullguard: protected");
    EXPECT_EQ(icons[0].callbackMessage, add.uCallbackMessage);
    EXPECT_TRUE(Platform::SaveTrayPng(std::filesystem::path(TELVAR_UI_PNG_DIR) / "tray-added.png"));

    auto change = IconData(hwnd, NIF_ICON | NIF_TIP, red, "Updating the bases");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &change));
    icons = Platform::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, L"Updating the bases");
    EXPECT_EQ(icons[0].callbackMessage, add.uCallbackMessage);  // kept: not in the change's flags
    EXPECT_TRUE(Platform::SaveTrayPng(std::filesystem::path(TELVAR_UI_PNG_DIR) / "tray-changed.png"));

    // Clicks on the icon come back as the callback message with the id and the mouse message.
    for (UINT mouse : {static_cast<UINT>(WM_LBUTTONDBLCLK), static_cast<UINT>(WM_RBUTTONUP),
                       static_cast<UINT>(NIN_BALLOONUSERCLICK)})
        EXPECT_TRUE(Platform::TrayClick(hwnd, 5148, mouse));
    // No icon with id 1 belongs to this window, so the click has nowhere to go and must add no
    // message.
    EXPECT_FALSE(Platform::TrayClick(hwnd, 1, WM_RBUTTONUP));
    ASSERT_TRUE(PumpFor(add.uCallbackMessage));
    // PumpFor stops once it has seen one callback message; this empties the queue so that any
    // other clicks are recorded before they are counted.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&m);
    std::vector<LPARAM> clicks;
    for (auto& s : g_seen)
        if (s.message == add.uCallbackMessage) {
            EXPECT_EQ(s.wParam, 5148u);
            clicks.push_back(s.lParam);
        }
    EXPECT_EQ(clicks, (std::vector<LPARAM>{WM_LBUTTONDBLCLK, WM_RBUTTONUP, NIN_BALLOONUSERCLICK}));

    // Window and id pick the icon to delete, so the structure of the change serves again.
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &change));
    EXPECT_TRUE(Platform::TrayIcons().empty());
    auto events = Platform::TrayEvents();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(events[1].message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(events[2].message, static_cast<DWORD>(NIM_DELETE));
    // The delete event still carries the icon as it last was, with the changed tip.
    EXPECT_EQ(events[2].icon.tip, L"Updating the bases");
    DestroyIcon(red);
    DestroyWindow(hwnd);
}

TEST(ShellTray, RefusesWhatTheShellRefuses) {
    HWND hwnd = MakeWindow(L"TrayOwner2", L"tray");
    auto d = IconData(hwnd, NIF_TIP, nullptr, "tip");
    struct Case {
        DWORD message;
        BOOL expected;
    } cases[] = {
        {NIM_MODIFY, FALSE},                                        // not there yet
        {NIM_DELETE, FALSE}, {NIM_ADD, TRUE},    {NIM_ADD, FALSE},  // twice
        {NIM_MODIFY, TRUE},  {NIM_DELETE, TRUE}, {NIM_DELETE, FALSE},
    };
    // The rows run in order on one icon and each depends on the state the row before left: the
    // second NIM_ADD fails because the first worked, and the last NIM_DELETE fails because the one
    // before it removed the icon.
    for (auto& c : cases)
        EXPECT_EQ(Shell_NotifyIconA(c.message, &d), c.expected) << c.message;
    NOTIFYICONDATAA bad = d;
    // The icon is gone by now, so a plain add would succeed and the changed size is the one reason
    // for a refusal.
    bad.cbSize = 100;
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &bad));
    // The first form's size is accepted, with its 64-character tip.
    NOTIFYICONDATAW v1{};
    v1.cbSize = NOTIFYICONDATAW_V1_SIZE;
    v1.hWnd = hwnd;
    v1.uID = 9;
    v1.uFlags = NIF_TIP;
    wcscpy(v1.szTip, L"first form");
    EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &v1));
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &v1));
    DestroyWindow(hwnd);
}

TEST(ShellTray, TaskbarCreatedReachesTheWindowsAndIconsGo) {
    g_seen.clear();
    HWND hwnd = MakeWindow(L"TrayOwner3", L"tray3");
    auto d = IconData(hwnd, NIF_TIP, nullptr, "again");
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));
    UINT created = RegisterWindowMessageW(L"TaskbarCreated");
    // Registered message names ignore case, so both spellings must give the same number, from the
    // range that starts at 0xC000.
    EXPECT_EQ(RegisterWindowMessageW(L"taskbarcreated"), created);
    EXPECT_GE(created, 0xC000u);
    Platform::RestartTaskbar();
    EXPECT_TRUE(Platform::TrayIcons().empty());
    bool got = false;
    // There is no pumping between the restart and this loop, so the broadcast must have reached
    // the window procedure before RestartTaskbar returned.
    for (auto& m : g_seen)
        got |= m.hwnd == hwnd && m.message == created;
    EXPECT_TRUE(got);
    EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &d));  // the owner adds it anew
    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &d));
    DestroyWindow(hwnd);
}

// ---- the dropped-file block
HDROP Block(const std::vector<std::string>& names, bool wide) {
    // Room for the header, each name with its terminator, and one more terminator that ends the
    // list. For the names of 13 and 4 characters used below that is 14 + 5 + 1 = 20 characters
    // after the header.
    size_t bytes = sizeof(DROPFILES);
    for (auto& n : names)
        bytes += (n.size() + 1) * (wide ? sizeof(wchar_t) : 1);
    bytes += wide ? sizeof(wchar_t) : 1;
    // GHND zeroes the memory, so the terminators are already there and the loop just steps over
    // them.
    HGLOBAL g = GlobalAlloc(GHND, bytes);
    auto* head = static_cast<DROPFILES*>(GlobalLock(g));
    head->pFiles = sizeof(DROPFILES);
    head->pt = POINT{3, 4};
    head->fWide = wide;
    char* p = reinterpret_cast<char*>(head + 1);
    for (auto& n : names) {
        if (wide) {
            auto* w = reinterpret_cast<wchar_t*>(p);
            // Widening character by character is right for ASCII names, which is what the tests
            // pass.
            for (char c : n)
                *w++ = static_cast<wchar_t>(c);
            p = reinterpret_cast<char*>(w + 1);
        } else {
            memcpy(p, n.data(), n.size());
            p += n.size() + 1;
        }
    }
    GlobalUnlock(g);
    // The block now belongs to the caller, who releases it with DragFinish.
    return static_cast<HDROP>(g);
}

TEST(ShellDrop, DragQueryFileReadsBothForms) {
    for (bool wide : {false, true}) {
        HDROP drop = Block({"C:\\Temp\\a.exe", "D:\\x"}, wide);
        // Index 0xFFFFFFFF asks for the number of names instead of a name.
        EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
        // With a null buffer the call returns the length needed, without the terminator.
        EXPECT_EQ(DragQueryFileW(drop, 0, nullptr, 0), 13u);
        wchar_t buf[64];
        EXPECT_EQ(DragQueryFileW(drop, 0, buf, 64), 13u);
        EXPECT_STREQ(buf, L"C:\\Temp\\a.exe");
        // Four characters of room hold three of the name and the terminator, and the return value
        // counts the three.
        EXPECT_EQ(DragQueryFileW(drop, 0, buf, 4), 3u);  // cut, terminated
        EXPECT_STREQ(buf, L"C:\\");
        char narrow[64];
        EXPECT_EQ(DragQueryFileA(drop, 1, narrow, 64), 4u);
        EXPECT_STREQ(narrow, "D:\\x");
        // Two names have indexes 0 and 1, so index 2 is the first one past the end.
        EXPECT_EQ(DragQueryFileW(drop, 2, buf, 64), 0u);
        POINT pt{};
        EXPECT_TRUE(DragQueryPoint(drop, &pt));
        EXPECT_EQ(pt.x, 3);
        DragFinish(drop);
    }
    EXPECT_EQ(DragQueryFileW(nullptr, 0xFFFFFFFF, nullptr, 0), 0u);
}

// ---- two processes of one session
TEST(ShellSession, SecondProcessFindsTheWindowAndHandsOverAPath) {
    g_seen.clear();
    HWND hwnd = MakeWindow(L"TelvarMainWndTest", L"Telvar Fullguard");
    ASSERT_NE(hwnd, nullptr);
    ASSERT_TRUE(SetPropW(hwnd, L"TelvarHWND", hwnd));
    // The same string gives the same number in every process of the session, so both sides can
    // agree on this message by name.
    UINT done = RegisterWindowMessageW(L"TelvarHandOverDone");
    const std::string path = "C:\\Users\\Test\\Scan here";
    // The quotes keep the path, which has a space in it, together as one argument.
    auto result = TestSupport::RunProgram(
        TELVAR_DROP_SENDER, L"TelvarMainWndTest \"" + std::wstring(path.begin(), path.end()) + L"\"");
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    ASSERT_TRUE(PumpFor(done));
    HDROP drop = nullptr;
    // Looked up after the closing message has been seen, so the drop is expected to have come
    // before it.
    for (auto& m : g_seen)
        if (m.message == WM_DROPFILES)
            drop = reinterpret_cast<HDROP>(m.wParam);
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 1u);
    char buf[MAX_PATH];
    EXPECT_EQ(DragQueryFileA(drop, 0, buf, MAX_PATH), path.size());
    EXPECT_EQ(std::string(buf), path);
    // The block is the sender's, byte for byte: the path's length + 26 bytes.
    EXPECT_EQ(GlobalSize(drop), path.size() + 26);
    // The receiver releases the block; drop is invalid from here on, which is why the size is read
    // first.
    DragFinish(drop);
    for (auto& m : g_seen) {
        if (m.message == done) {
            EXPECT_EQ(m.wParam, 7u);
        }
    }
    DestroyWindow(hwnd);
}

TEST(ShellSession, WithoutTheWindowTheSenderGivesUp) {
    // No window has this class, so the sender must end with 2, which the test tells apart from the
    // 0 of a completed hand-over.
    auto result = TestSupport::RunProgram(TELVAR_DROP_SENDER, L"NoSuchWindowClass C:\\x");
    EXPECT_EQ(result.exitCode, 2u) << result.output;
}

}  // namespace
