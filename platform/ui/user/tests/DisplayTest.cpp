// The display bridge on an X server of the test's own (Xvfb): what X shows is what the compositor renders,
// and clicks sent through X reach the window.
#include "UserTestSupport.h"

#include <telvar/UiCapture.h>
#include <telvar/UiDisplay.h>

#include "Program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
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
    bool Start(std::string& why) {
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
                xvfb.string() + " -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -nolisten unix -nocursor";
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
    ~Xvfb() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status;
            waitpid(m_pid, &status, 0);
        }
    }
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace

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

    WNDCLASSEXW wc{sizeof(wc)};
    wc.lpfnWndProc = Target;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_3DFACE + 1);
    wc.lpszClassName = L"TelvarShown";
    ASSERT_TRUE(RegisterClassExW(&wc));
    HWND h = CreateWindowExW(0, L"TelvarShown", L"Telvar Fullguard", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100,
                             80, 260, 160, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(h);
    UpdateWindow(h);
    ASSERT_TRUE(Platform::WaitDisplayed(h, 20000));

    std::vector<uint32_t> rendered, shot;
    int w, hgt;
    ASSERT_TRUE(Platform::RenderWindow(h, rendered, w, hgt));
    RECT r;
    GetWindowRect(h, &r);
    ASSERT_TRUE(Platform::GrabDisplay(r, shot));
    ASSERT_EQ(shot.size(), rendered.size());
    size_t differ = 0;
    for (size_t i = 0; i < shot.size(); ++i)
        differ += (shot[i] & 0xFFFFFF) != (rendered[i] & 0xFFFFFF);
    EXPECT_EQ(differ, 0u);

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
