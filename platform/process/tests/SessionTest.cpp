// The logged-on user's session as the auxiliary service sees it: its user interface is listed as the
// shell "explorer.exe", and a command started with that process's token runs as its user, groups and
// environment.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>
#include <userenv.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "telvar/Utf16.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UserProcess.h"

namespace fs = std::filesystem;

namespace {

// Serves as both the uid and the primary gid of the user process. Its digits stand again as plain
// text in the expected probe output, so the two must change together.
constexpr uid_t kUser = 54322;  // no account of that number is needed
constexpr gid_t kExtraGroup = 777;
constexpr DWORD kTokenAccess = 0x201EB;

// First process that Toolhelp names "explorer.exe"; 0 when none.
DWORD FindShell() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    // Process32FirstW fails unless dwSize holds the structure's size beforehand.
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    DWORD found = 0;
    // The step expression still runs once after a match, so entry may then describe the next
    // process. The id is therefore copied into found before the condition ends the loop.
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry))
        if (lstrcmpiW(entry.szExeFile, L"explorer.exe") == 0)
            found = entry.th32ProcessID;
    CloseHandle(snapshot);
    return found;
}

// Polls every 10 ms for at most 10 seconds and returns the last id seen, so a failed comparison
// prints which process was listed instead. Passing 0 waits for the shell to disappear.
DWORD WaitForShell(DWORD expected) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    DWORD found = FindShell();
    while (found != expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        found = FindShell();
    }
    return found;
}

// The user's interface "telvar" of this installation, run as an unused uid.
class SessionUser : public ::testing::Test {
protected:
    // A skip here also skips the test body, and m_user then stays null.
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "running a process as another user needs root";
        if (fs::exists("/run/systemd/sessions") && !fs::is_empty("/run/systemd/sessions"))
            GTEST_SKIP() << "a login manager's sessions decide the shell on this machine";
        fs::path ui = m_folder.Make("ui");
        fs::create_directories(ui);
        fs::copy_file(SESSION_PROBE_PATH, ui / "telvar");
        // Root owns the copy, while uid 54322 has to run it, so the rights for others matter here.
        fs::permissions(ui / "telvar", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                           fs::perms::group_read | fs::perms::others_read);
        m_out = m_folder.Make("out");
        fs::create_directories(m_out);
        // The probe creates its result file here under the user's uid, so the folder must be
        // writable for others.
        fs::permissions(m_out, fs::perms::all);
        TestSupport::CUserProcess::OpenPathToOthers(m_out, fs::path("/"));
        // getenv gives null for an unset variable, and a std::string must not be built from null;
        // the child then gets an empty value.
        const char* runDir = getenv("TELVAR_RUN_DIR");
        m_user = std::make_unique<TestSupport::CUserProcess>(
            ui / "telvar", std::vector<std::string>{"wait"}, kUser, kUser,
            std::vector<gid_t>{kUser, kExtraGroup},
            std::vector<std::string>{"HOME=/home/probe", "DISPLAY=:42", "PROBE_MARK=session",
                                     std::string("TELVAR_RUN_DIR=") + (runDir ? runDir : "")});
        // Must come before the wait: with a pid of 0 the next check would compare 0 with 0 and
        // pass although nothing runs.
        ASSERT_NE(m_user->Pid(), 0);
        // Fails too when another process is listed first as the shell, since FindShell stops at
        // the first match.
        ASSERT_EQ(WaitForShell(static_cast<DWORD>(m_user->Pid())), static_cast<DWORD>(m_user->Pid()));
    }

    // The caller owns the returned token and closes it. The process handle is needed only to open
    // the token and is closed here. The expectations do not stop the test, so a failure can hand
    // back null.
    HANDLE OpenShellToken() {
        HANDLE process = OpenProcess(MAXIMUM_ALLOWED, FALSE, static_cast<DWORD>(m_user->Pid()));
        EXPECT_NE(process, nullptr) << GetLastError();
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(process, kTokenAccess, &token)) << GetLastError();
        CloseHandle(process);
        return token;
    }

    // Members are destroyed in reverse order, so the user process object goes before the folder
    // that its program was copied into.
    TestSupport::TempFolder m_folder;
    fs::path m_out;
    std::unique_ptr<TestSupport::CUserProcess> m_user;
};

// Walks the NUL-terminated "NAME=value" strings up to the empty one that closes the block. The "="
// in the compared prefix keeps HOME from matching HOMEDRIVE. For "DISPLAY=:42" the name has 7
// characters, so the value starts at p + 8. A missing name yields a marker, which tells it apart
// from an empty value.
std::wstring Variable(const wchar_t* block, const std::wstring& name) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1)
        if (std::wstring(p).rfind(name + L"=", 0) == 0)
            return p + name.size() + 1;
    return L"<unset>";
}

TEST_F(SessionUser, ToolhelpListsTheInterfaceAsTheShellAndNothingOnceItEnds) {
    // SetUp has already seen this process listed as the shell, so reading 0 afterwards shows a
    // change and not a shell that was never found.
    m_user.reset();
    EXPECT_EQ(WaitForShell(0), 0u);
}

TEST_F(SessionUser, EnvironmentBlockIsTheUsersOverTheInheritedOneWithoutTheServiceMark) {
    // This process plays the service: its own variables are inherited, its service mark is not.
    setenv("TELVAR_SERVICE", "TelvarTendhostSvc", 1);
    // The user process was not given this name, so it can reach the block only by inheritance.
    // DISPLAY is set on both sides, :0 here and :42 there, to show which one prevails.
    setenv("PROBE_INHERITED", "yes", 1);
    setenv("DISPLAY", ":0", 1);
    HANDLE token = OpenShellToken();
    LPVOID block = nullptr;
    ASSERT_TRUE(CreateEnvironmentBlock(&block, token, TRUE)) << GetLastError();
    auto* text = static_cast<const wchar_t*>(block);
    EXPECT_EQ(Variable(text, L"PROBE_MARK"), L"session");
    EXPECT_EQ(Variable(text, L"DISPLAY"), L":42") << "the user's value wins";
    EXPECT_EQ(Variable(text, L"HOME"), L"/home/probe");
    EXPECT_EQ(Variable(text, L"PROBE_INHERITED"), L"yes");
    EXPECT_EQ(Variable(text, L"TELVAR_SERVICE"), L"<unset>");
    // text points into the block, so the block is released only after the last lookup.
    DestroyEnvironmentBlock(block);
    CloseHandle(token);
}

TEST_F(SessionUser, ProcessStartedWithTheTokenRunsAsTheUserWithItsGroupsAndEnvironment) {
    HANDLE token = OpenShellToken();
    LPVOID block = nullptr;
    ASSERT_TRUE(CreateEnvironmentBlock(&block, token, TRUE));
    fs::path result = m_out / "probe.txt";
    // The probe is a native program: its argument is the native path.
    std::wstring command = L"\"" + TestSupport::WinPath(SESSION_PROBE_PATH) + L"\" write \"" +
                           Platform::Utf8ToWide(result.string()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // The wide call may write to its command line, hence the mutable buffer from data(). The flag
    // declares the block to be wide text; without it the block would be taken for ANSI strings.
    ASSERT_TRUE(CreateProcessAsUserW(token, nullptr, command.data(), nullptr, nullptr, FALSE,
                                     CREATE_UNICODE_ENVIRONMENT, block, nullptr, &startup, &info))
        << GetLastError();
    DestroyEnvironmentBlock(block);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 30000), WAIT_OBJECT_0);
    // The probe ends with 0, 2, 3 or 4, so a remaining 99 means that the exit code was never
    // fetched.
    DWORD code = 99;
    GetExitCodeProcess(info.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(token);
    // Read only after the wait, because the probe's buffered output is sure to be in the file only
    // once it has closed it.
    std::string text = TestSupport::ReadFile(result);
    // The groups are expected in ascending order, as the system reports them, although SetUp
    // passes 54322 before 777.
    EXPECT_NE(text.find("uid=54322\ngid=54322\ngroups=777,54322\n"), std::string::npos) << text;
    EXPECT_NE(text.find("env:PROBE_MARK=session\n"), std::string::npos) << text;
    EXPECT_NE(text.find("env:DISPLAY=:42\n"), std::string::npos) << text;
}

TEST_F(SessionUser, TokenOfAnEndedProcessStartsNothing) {
    HANDLE token = OpenShellToken();
    // The token is opened while the process lives and used after it has ended. Holding the handle
    // must not be enough to start a program or to build an environment.
    m_user.reset();
    std::wstring command = L"\"" + TestSupport::WinPath(SESSION_PROBE_PATH) + L"\" wait";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    EXPECT_FALSE(CreateProcessAsUserW(token, nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    LPVOID block = nullptr;
    EXPECT_FALSE(CreateEnvironmentBlock(&block, token, TRUE));
    CloseHandle(token);
}

// The test's own machine: a shutdown is only recorded. Written before any call that could end the machine.
void RecordShutdownsOnly() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD dry = 1;
    ASSERT_EQ(
        RegSetValueExW(key, L"DryShutdown", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dry), sizeof(dry)),
        ERROR_SUCCESS);
    // The value outlives the key handle, so closing it here does not undo the setting.
    RegCloseKey(key);
}

bool EnableShutdownPrivilege(bool enable) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
    // AdjustTokenPrivileges can return success without having assigned the privilege and tells so
    // only through the last error. That is why the error is cleared before the call, judged
    // instead of the return value, and read before CloseHandle can change it.
    SetLastError(ERROR_SUCCESS);
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    bool done = GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return done;
}

TEST(SessionEnd, ExitWindowsNeedsTheEnabledPrivilegeAndIsRecordedOnATestMachine) {
    // A failed ASSERT inside the helper returns only from the helper. Without this wrapper the
    // test would go on to the shutdown calls with no dry run set.
    ASSERT_NO_FATAL_FAILURE(RecordShutdownsOnly());
    const fs::path requests = TestSupport::ProcessTempDir() / "run/shutdown.requests";
    EXPECT_FALSE(ExitWindowsEx(EWX_POWEROFF, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD)) << "held but not enabled";
    // Logging off is refused as unsupported, not for the missing privilege, so the two errors must
    // stay distinct.
    EXPECT_FALSE(ExitWindowsEx(EWX_LOGOFF, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    if (geteuid() != 0)
        GTEST_SKIP() << "only root holds the shutdown privilege";
    ASSERT_TRUE(EnableShutdownPrivilege(true));
    EXPECT_TRUE(ExitWindowsEx(EWX_POWEROFF | EWX_FORCEIFHUNG, 0x80040001)) << GetLastError();
    EXPECT_TRUE(ExitWindowsEx(EWX_REBOOT | EWX_FORCE, 0x80020003));
    // Power off (0x08) with force-if-hung (0x10) gives 0x18, and reboot (0x02) with force (0x04)
    // gives 0x06. The whole file is compared, so the two refused calls above must have left no
    // line.
    EXPECT_EQ(TestSupport::ReadFile(requests),
              "flags=0x18 reason=0x80040001\nflags=0x06 reason=0x80020003\n");
    // Taking the privilege away again shows that the successes depended on it, and leaves the
    // process as it was.
    ASSERT_TRUE(EnableShutdownPrivilege(false));
    EXPECT_FALSE(ExitWindowsEx(EWX_REBOOT, 0));
}

TEST(SessionToken, OwnTokensEnvironmentIsTheCurrentOne) {
    // Set while the process is already running, so a block built from the environment at process
    // start would lack it.
    setenv("PROBE_SET_LATER", "now", 1);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    LPVOID block = nullptr;
    ASSERT_TRUE(CreateEnvironmentBlock(&block, token, FALSE)) << GetLastError();
    EXPECT_EQ(Variable(static_cast<const wchar_t*>(block), L"PROBE_SET_LATER"), L"now");
    DestroyEnvironmentBlock(block);
    CloseHandle(token);
}

TEST(SessionToken, StartWithAnInvalidTokenFails) {
    std::wstring command = L"probe";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    EXPECT_FALSE(CreateProcessAsUserW(nullptr, nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
