// The display bridge on an X server of the test's own (Xvfb): what X shows is what the compositor renders,
// and clicks sent through X reach the window.
#include "UserTestSupport.h"

#include <telvar/UiCapture.h>
#include <telvar/UiDisplay.h>

#include "Program.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace UserTest;

namespace {

std::vector<std::pair<UINT, LPARAM>> g_clicks;

LRESULT CALLBACK Target(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_LBUTTONDOWN || m == WM_LBUTTONUP)
        g_clicks.emplace_back(m, l);
    if (m == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(h, &ps);
        RECT r{20, 20, 120, 60};
        HBRUSH b = CreateSolidBrush(RGB(10, 120, 200));
        FillRect(hdc, &r, b);
        DeleteObject(b);
        SetBkMode(hdc, TRANSPARENT);
        DrawTextW(hdc, L"Fullguard", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(h, &ps);
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

bool RegisterShown() {
    WNDCLASSEXW wc{sizeof(wc)};
    wc.lpfnWndProc = Target;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_3DFACE + 1);
    wc.lpszClassName = L"TelvarShown";
    return RegisterClassExW(&wc) || GetLastError() == 1410;  // ERROR_CLASS_ALREADY_EXISTS
}

void Reap(pid_t pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
    }
}

std::filesystem::path Find(const char* name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        std::filesystem::path p = std::filesystem::path(dir) / name;
        if (std::filesystem::exists(p))
            return p;
    }
    return {};
}

// An Xvfb in a mount namespace of its own, so that its lock file, socket and keymap stay out of the real
// folders; clients reach it through its abstract socket.
class Xvfb {
public:
    bool Start(std::string& why, const std::string& size = "1024x768") {
        auto xvfb = Find("Xvfb");
        if (xvfb.empty()) {
            why = "Xvfb is not installed (scripts/setup-deps installs it)";
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            if (fds[1] != 3) {
                dup2(fds[1], 3);
                close(fds[1]);
            }
            // The compiled keymap goes to a private /var/lib/xkb as well.
            std::string script =
                "mount -t tmpfs tmpfs /tmp && { [ ! -d /var/lib/xkb ] || mount -t tmpfs tmpfs "
                "/var/lib/xkb; } && exec " +
                xvfb.string() + " -displayfd 3 -screen 0 " + size +
                "x24 -nolisten tcp -nolisten unix -nocursor";
            execl("/usr/bin/unshare", "unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                  script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        // -displayfd writes the display number and a newline once the server accepts clients.
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        close(fds[0]);
        if (number.empty()) {
            why = "Xvfb did not start here (it needs a mount namespace and root)";
            return false;
        }
        m_display = ":" + number;
        return true;
    }
    ~Xvfb() { Reap(m_pid); }
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Openbox on the test's own X server, an EWMH window manager; Start returns once it manages windows.
class Openbox {
public:
    bool Start(const std::string& display, std::string& why) {
        auto openbox = Find("openbox");
        if (openbox.empty()) {
            why = "openbox is not installed (scripts/setup-deps installs it)";
            return false;
        }
        std::filesystem::path ready = m_folder.Path() / "ready";
        if (mkfifo(ready.c_str(), 0600) != 0)
            return false;
        int fd = open(ready.c_str(), O_RDONLY | O_NONBLOCK);
        std::string startup = "sh -c 'echo > " + ready.string() + "'";
        // A margin at the bottom, as a panel would keep: the work area is smaller than the screen.
        std::string config =
            m_folder
                .WriteFile("rc.xml",
                           "<?xml version=\"1.0\"?>\n<openbox_config "
                           "xmlns=\"http://openbox.org/3.4/rc\"><margins><top>0</top><bottom>"
                           "40</bottom><left>0</left><right>0</right></margins></openbox_config>\n")
                .string();
        m_pid = fork();
        if (m_pid == 0) {
            ::setenv("DISPLAY", display.c_str(), 1);
            execl(openbox.c_str(), "openbox", "--config-file", config.c_str(), "--startup", startup.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        pollfd p{fd, POLLIN, 0};
        bool started = poll(&p, 1, 20000) == 1 && (p.revents & POLLIN);
        close(fd);
        if (!started)
            why = "openbox did not start on the test's X server";
        return started;
    }
    ~Openbox() { Reap(m_pid); }

private:
    TestSupport::TempFolder m_folder;
    pid_t m_pid = -1;
};

std::vector<LPARAM> g_editClicks;
WNDPROC g_editProc = nullptr;

LRESULT CALLBACK EditSpy(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_LBUTTONDOWN)
        g_editClicks.push_back(l);
    return CallWindowProcW(g_editProc, h, m, w, l);
}

struct XTool {
    std::filesystem::path path = Find("xdotool");
    void Run(const std::wstring& arguments) const {
        auto result = TestSupport::RunProgram(path, arguments);
        ASSERT_EQ(result.exitCode, 0u) << result.output;
    }
};

std::wstring At(LONG x, LONG y) {
    return L"mousemove " + std::to_wstring(x) + L" " + std::to_wstring(y);
}

// What X shows at the window's place is the window as the compositor renders it.
void ExpectShownWhereItIs(HWND h) {
    ASSERT_TRUE(Platform::WaitDisplayed(h, 20000));
    std::vector<uint32_t> rendered, shot;
    int w, hgt;
    ASSERT_TRUE(Platform::RenderWindow(h, rendered, w, hgt));
    RECT r;
    GetWindowRect(h, &r);
    // X moves the window a moment after the frame that shows it was painted; X sends no event the test
    // could wait on, so the screen is looked at again every 50 ms within the bound.
    size_t differ = 0;
    for (DWORD start = GetTickCount();; PumpUntil([] { return false; }, 50)) {
        ASSERT_TRUE(Platform::GrabDisplay(r, shot));
        ASSERT_EQ(shot.size(), rendered.size());
        differ = 0;
        for (size_t i = 0; i < shot.size(); ++i)
            differ += (shot[i] & 0xFFFFFF) != (rendered[i] & 0xFFFFFF);
        if (!differ || GetTickCount() - start >= 20000)
            break;
    }
    EXPECT_EQ(differ, 0u) << "pixels differ between X and the compositor";
}

}  // namespace

// A 1280x800 display with a window manager and without one: the layer's screen is the display's, and a
// person's clicks, typing, maximizing and dragging act where they happen.
class DisplayBridgeManaged : public testing::TestWithParam<bool> {};

TEST_P(DisplayBridgeManaged, ClicksTypingMaximizeAndDragActWhereThePersonDoesThem) {
    Xvfb x;
    std::string why;
    if (!x.Start(why, "1280x800"))
        GTEST_SKIP() << why;
    Openbox wm;
    if (GetParam() && !wm.Start(x.Display(), why))
        GTEST_SKIP() << why;
    XTool tool;
    if (tool.path.empty())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup-deps installs it)";
    // Qt starts once a process: ctest runs each display test in a process of its own.
    ASSERT_TRUE(Platform::StartDisplayBridge(x.Display()));
    struct Stop {
        ~Stop() { Platform::StopDisplayBridge(); }
    } stop;
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    ASSERT_TRUE(RegisterShown());

    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 800);
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(work.right - work.left, 1280);
    EXPECT_EQ(work.bottom - work.top, GetParam() ? 760 : 800) << "the window manager's work area";

    HWND h = CreateWindowExW(0, L"TelvarShown", L"Telvar Fullguard", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 800,
                             100, 400, 200, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(h);
    HWND edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 200,
                                20, 180, 24, h, nullptr, nullptr, nullptr);
    ASSERT_TRUE(edit);
    g_editClicks.clear();
    g_editProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(EditSpy)));
    UpdateWindow(h);
    ExpectShownWhereItIs(h);

    // Past 1024, where a fixed 1024x768 screen would have clipped the pointer.
    RECT e;
    GetWindowRect(edit, &e);
    ASSERT_LT(e.left, 1096);
    ASSERT_GT(e.right, 1096);
    LONG y = (e.top + e.bottom) / 2;
    tool.Run(At(1096, y) + L" click 1");
    ASSERT_TRUE(PumpUntil([] { return !g_editClicks.empty(); }, 20000));
    EXPECT_EQ(g_editClicks[0], MAKELPARAM(1096 - e.left - 2, y - e.top - 2));
    EXPECT_EQ(GetFocus(), edit);

    // The click activated the window, so X gives it the keyboard.
    ASSERT_TRUE(PumpUntil([&] { return Platform::WaitFocused(h, 0); }, 20000));
    tool.Run(L"type --delay 20 guard");
    wchar_t text[32] = {};
    ASSERT_TRUE(PumpUntil(
        [&] {
            GetWindowTextW(edit, text, 32);
            return std::wstring(text) == L"guard";
        },
        20000))
        << "the edit holds \"" << std::string(text, text + wcslen(text)) << "\"";

    ShowWindow(h, SW_MAXIMIZE);
    RECT r;
    GetWindowRect(h, &r);
    EXPECT_EQ(r.left, work.left);
    EXPECT_EQ(r.top, work.top);
    EXPECT_EQ(r.right, work.right);
    EXPECT_EQ(r.bottom, work.bottom);
    ExpectShownWhereItIs(h);
    ShowWindow(h, SW_RESTORE);
    ExpectShownWhereItIs(h);

    // Dragging the caption moves the window, on the layer and on X.
    GetWindowRect(h, &r);
    LONG cx = r.left + 60, cy = r.top + GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
    tool.Run(At(cx, cy) + L" mousedown 1 " + At(cx + 30, cy + 20) + L" " + At(cx - 100, cy + 150) +
             L" mouseup 1");
    ASSERT_TRUE(PumpUntil(
        [&] {
            RECT now;
            GetWindowRect(h, &now);
            return now.left == r.left - 100 && now.top == r.top + 150;
        },
        20000));
    ExpectShownWhereItIs(h);
    DestroyWindow(h);
}

INSTANTIATE_TEST_SUITE_P(DisplayBridge, DisplayBridgeManaged, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& i) {
                             return i.param ? "UnderOpenbox" : "OnBareX";
                         });

TEST(DisplayBridge, XShowsWhatTheCompositorRendersAndXClicksReachTheWindow) {
    Xvfb x;
    std::string why;
    if (!x.Start(why))
        GTEST_SKIP() << why;
    // No command-line switch and no machine setting: nothing starts.
    EXPECT_FALSE(Platform::StartDisplayBridgeIfAsked(L"telvar.exe /min"));
    std::wstring flag = L"telvar.exe /display:" + std::wstring(x.Display().begin(), x.Display().end());
    ASSERT_TRUE(Platform::StartDisplayBridgeIfAsked(flag.c_str()));
    // The bridge closes its X connection before the server goes, whatever the test's outcome.
    struct Stop {
        ~Stop() { Platform::StopDisplayBridge(); }
    } stop;

    ASSERT_TRUE(RegisterShown());
    HWND h = CreateWindowExW(0, L"TelvarShown", L"Telvar Fullguard", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100,
                             80, 260, 160, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(h);
    UpdateWindow(h);
    ExpectShownWhereItIs(h);

    // A click sent through X (XTest) comes back as the window's own mouse messages.
    auto xdotool = Find("xdotool");
    if (xdotool.empty())
        GTEST_SKIP() << "xdotool is not installed (scripts/setup-deps installs it)";
    POINT c{30, 40};
    ClientToScreen(h, &c);
    ::setenv("DISPLAY", x.Display().c_str(), 1);
    auto result = TestSupport::RunProgram(
        xdotool, L"mousemove " + std::to_wstring(c.x) + L" " + std::to_wstring(c.y) + L" click 1");
    ASSERT_EQ(result.exitCode, 0u) << result.output;
    ASSERT_TRUE(PumpUntil([] { return g_clicks.size() >= 2; }, 20000));
    EXPECT_EQ(g_clicks[0], (std::pair<UINT, LPARAM>{WM_LBUTTONDOWN, MAKELPARAM(30, 40)}));
    EXPECT_EQ(g_clicks[1].first, static_cast<UINT>(WM_LBUTTONUP));
    DestroyWindow(h);
}
