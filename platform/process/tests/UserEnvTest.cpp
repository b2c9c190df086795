/*
 * Checks how environment variables in a text are expanded for the account behind a token. One test
 * forks a process, drops it to another uid and opens its token, then compares the expansion with
 * that account's home and name. The other uses the process's own token, or none, and expects the
 * same text as the plain expansion. Both also try a call that must fail and read its error at
 * once.
 */
#include <windows.h>
#include <userenv.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "telvar/PathMap.h"

namespace {

std::wstring Expand(HANDLE token, const std::wstring& text) {
    wchar_t out[2048];
    EXPECT_TRUE(ExpandEnvironmentStringsForUserW(token, text.c_str(), out, 2048)) << GetLastError();
    return out;
}

std::wstring WindowsForm(const std::string& native) {
    std::wstring windows;
    EXPECT_TRUE(Platform::ToWindowsPath(native, windows)) << native;
    return windows;
}

// A process of the account "nobody" (uid 65534), ready once it has dropped to that user.
class NobodyProcess {
public:
    // The child reports through a pipe, so the constructor returns only once the drop has
    // succeeded or failed.
    NobodyProcess() {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            // The group goes first: once the uid is no longer root, the process may not change its
            // gid.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(1);
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char c = 0;
        m_ready = m_pid > 0 && ::read(ready[0], &c, 1) == 1;  // EOF when the child could not drop
        ::close(ready[0]);
    }
    // The child pauses without end, so it is killed here and then reaped, lest it remain as a
    // zombie.
    ~NobodyProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Ready() const { return m_ready; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

TEST(UserEnvironment, UserVariablesComeFromTheTokensAccount) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a process of another user can be started only by root";
    NobodyProcess nobody;
    ASSERT_TRUE(nobody.Ready());
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(nobody.Pid()));
    ASSERT_NE(process, nullptr);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(process, TOKEN_QUERY, &token));
    EXPECT_EQ(Expand(token, L"%APPDATA%\\Vendor\\app.exe"),
              WindowsForm("/nonexistent/.config") + L"\\Vendor\\app.exe");
    // The lower-case name checks that variable names are matched without regard to case.
    EXPECT_EQ(Expand(token, L"%userprofile%|%USERNAME%"), WindowsForm("/nonexistent") + L"|nobody");
    // Machine-wide variables and unknown names read as the process's own expansion reads them.
    wchar_t own[2048];
    ASSERT_NE(ExpandEnvironmentStringsW(L"%SystemRoot%|%NoSuchVariable%|50%", own, 2048), 0u);
    EXPECT_EQ(Expand(token, L"%SystemRoot%|%NoSuchVariable%|50%"), own);

    // "nobody" needs seven characters with its terminator, and only four fit.
    wchar_t small[4];
    EXPECT_FALSE(ExpandEnvironmentStringsForUserW(token, L"%USERNAME%", small, 4));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    CloseHandle(token);
    CloseHandle(process);
}

TEST(UserEnvironment, OwnTokenExpandsLikeTheProcess) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    wchar_t own[2048];
    ASSERT_NE(ExpandEnvironmentStringsW(L"%APPDATA%\\x;%TEMP%", own, 2048), 0u);
    EXPECT_EQ(Expand(token, L"%APPDATA%\\x;%TEMP%"), own);
    EXPECT_EQ(Expand(nullptr, L"%APPDATA%\\x;%TEMP%"), own);
    CloseHandle(token);
    wchar_t out[16];
    // A process handle is a real handle but no token, so it must be refused even though the text
    // has nothing to expand.
    EXPECT_FALSE(ExpandEnvironmentStringsForUserW(GetCurrentProcess(), L"x", out, 16));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
