/*
 * Checks the Win32 process calls against real Linux processes. Most tests start a short command
 * through CChild, look at it through handles with different rights, and rely on its destructor to
 * kill it and close the handles when the test ends or an ASSERT leaves early. Exit codes follow
 * the shell's rule of 128 plus the signal number, except where TerminateProcess supplied a code.
 * Expected paths go through WindowsForm, so they follow the drive map in force at that moment.
 * Tests that depend on the user's rights branch on geteuid or skip.
 */
#include <windows.h>

#include <psapi.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "testsupport/TempFolder.h"
#include "paths/pathmap.h"
#include "telvar/RunAs.h"
#include "telvar/Shutdown.h"

namespace {

std::wstring WindowsForm(const std::string& native) {
    std::wstring windows;
    // A failed conversion is recorded as a test failure, but the helper still returns, so the
    // caller goes on with whatever windows holds.
    EXPECT_TRUE(Platform::ToWindowsPath(native, windows)) << native;
    return windows;
}

std::string SelfExe() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    // readlink writes no terminator, so the length comes from its result. A failed read gives an
    // empty string.
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// A started process; killed and closed when the test ends.
struct CChild {
    PROCESS_INFORMATION pi{};
    BOOL ok = FALSE;
    DWORD error = 0;
    // The command line is taken by value because CreateProcessW wants a buffer it may write to; a
    // literal would not do.
    CChild(std::wstring commandLine, LPCWSTR application = nullptr, DWORD flags = 0,
           LPVOID environment = nullptr, LPCWSTR folder = nullptr, STARTUPINFOW* startup = nullptr) {
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        SetLastError(0);
        ok = CreateProcessW(application, commandLine.data(), nullptr, nullptr, FALSE, flags, environment,
                            folder, startup ? startup : &si, &pi);
        // Read straight after the call, before anything else can replace it. It was set to 0
        // first, so an old error is not mistaken for this one.
        error = GetLastError();
    }
    ~CChild() {
        // After a failed start there are no handles to close and no process to kill.
        if (!ok)
            return;
        // For a child that has already ended the call merely fails, and both handles still need
        // closing.
        TerminateProcess(pi.hProcess, 1);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
};

}  // namespace

TEST(ProcessLifecycle, ExitCodesOfStartedProcessesReachBothHandles) {
    struct Case {
        // With null the program is taken from the first word of the command line. When it is
        // given, that first word is only argv[0], as in the "anything" row.
        const wchar_t* application;
        const wchar_t* commandLine;
        DWORD code;
    } cases[] = {
        {nullptr, LR"(C:\bin\sh -c "exit 7")", 7},
        {nullptr, LR"(sh -c "exit 0")", 0},  // found on PATH
        {nullptr, LR"("sh.exe" -c "kill -TERM $$")",
         143},  // Windows spelling of an ELF program; 128 + signal
        {L"C:\\usr\\bin\\sh", LR"(anything -c "exit 3")", 3},  // the application name wins
    };
    // Each row gets its own child, which is gone before the next one starts.
    for (const auto& c : cases) {
        CChild child(c.commandLine, c.application);
        ASSERT_TRUE(child.ok) << child.error;
        EXPECT_NE(child.pi.dwProcessId, 0u);
        EXPECT_EQ(GetProcessId(child.pi.hProcess), child.pi.dwProcessId);
        ASSERT_EQ(WaitForSingleObject(child.pi.hProcess, 10000), WAIT_OBJECT_0);
        // The thread handle is asked without waiting: it must already be signalled once the
        // process handle is, because both stand for the same end.
        EXPECT_EQ(WaitForSingleObject(child.pi.hThread, 0), WAIT_OBJECT_0);
        DWORD code = 0, threadCode = 0;
        EXPECT_TRUE(GetExitCodeProcess(child.pi.hProcess, &code));
        EXPECT_EQ(code, c.code) << c.commandLine;
        EXPECT_TRUE(GetExitCodeThread(child.pi.hThread, &threadCode));
        EXPECT_EQ(threadCode, c.code);
    }
}

TEST(ProcessLifecycle, ExitProcessKeepsAFailureAFailure) {
    // A Linux exit status holds one byte: a code ending in 0x00 must still end as a failure.
    const std::pair<UINT, int> cases[] = {{0, 0}, {7, 7}, {0xC0000005, 5}, {0x100, 255}, {0xFFFFFF00, 255}};
    // EXPECT_EXIT runs the statement in a process of its own, since ExitProcess would end the
    // whole test program.
    for (const auto& [code, status] : cases)
        EXPECT_EXIT(ExitProcess(code), ::testing::ExitedWithCode(status), "") << std::hex << code;
}

TEST(ProcessLifecycle, TerminateProcessSetsTheExitCodeAndNeedsTheRight) {
    CChild child(L"sleep 30");
    ASSERT_TRUE(child.ok) << child.error;
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(child.pi.hProcess, &code));
    // A running process is no error here: the call succeeds and the code itself says that it is
    // still active.
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(child.pi.hProcess, 0), WAIT_TIMEOUT);

    // This handle may wait and nothing else, so reading the code and killing are both refused
    // although the child belongs to this process.
    HANDLE syncOnly = OpenProcess(SYNCHRONIZE, FALSE, child.pi.dwProcessId);
    ASSERT_NE(syncOnly, nullptr);
    EXPECT_FALSE(GetExitCodeProcess(syncOnly, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(TerminateProcess(syncOnly, 5));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Opened while the child runs, to see whether a handle that takes no part in the kill learns
    // the code as well.
    HANDLE query = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, child.pi.dwProcessId);
    ASSERT_NE(query, nullptr);

    EXPECT_TRUE(TerminateProcess(child.pi.hProcess, 42));
    EXPECT_EQ(WaitForSingleObject(syncOnly, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(child.pi.hProcess, &code));
    // Linux keeps no exit code for a killed process, only the signal. The 42 must therefore be
    // remembered on this side, and by process rather than by handle, as the query handle shows
    // next.
    EXPECT_EQ(code, 42u);
    EXPECT_TRUE(GetExitCodeProcess(query, &code));  // another handle on the same child
    EXPECT_EQ(code, 42u);
    EXPECT_FALSE(TerminateProcess(child.pi.hProcess, 1));  // already ended
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(syncOnly);
    CloseHandle(query);
}

TEST(ProcessLifecycle, SystemShutdownEndsAProcessAsTheInitSystemDoes) {
    CChild child(L"sleep 30");
    ASSERT_TRUE(child.ok) << child.error;
    // No exit code is supplied here, unlike with TerminateProcess, so the result is the plain one
    // of the signal.
    ASSERT_TRUE(Platform::SendSystemShutdown(child.pi.dwProcessId));
    ASSERT_EQ(WaitForSingleObject(child.pi.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(child.pi.hProcess, &code));
    EXPECT_EQ(code, 143u);  // 128 + SIGTERM
    // 0 and "negative" ids would name process groups.
    for (DWORD pid : {0u, 0x80000000u}) {
        // A kill with 0 would signal the caller's whole group, the test program included, and
        // 0x80000000 turns negative as a pid_t. Both must be stopped before the signal is sent.
        EXPECT_FALSE(Platform::SendSystemShutdown(pid));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

TEST(ProcessLifecycle, RunAsAccountRunsTheBodyInAChildOfThatAccount) {
    // Being an administrator is taken to mean an effective user id of 0.
    EXPECT_EQ(IsUserAnAdmin() != FALSE, geteuid() == 0);
    DWORD code = 0, pid = 0;
    // 65534 is the usual id of "nobody". The body returns 7 only if both the user and the group
    // were switched, so a half-done switch shows up as 1.
    ASSERT_TRUE(Platform::RunAsAccount(
        65534, 65534, [] { return geteuid() == 65534 && getegid() == 65534 ? 7 : 1; }, &code, &pid));
    EXPECT_NE(pid, 0u);
    EXPECT_NE(pid, GetCurrentProcessId());
    // Only root may switch; anyone else's child reports the refusal.
    EXPECT_EQ(code, geteuid() == 0 ? 7u : 99u);
    // A missing body is refused as a bad argument, not reported through the child's code.
    EXPECT_FALSE(Platform::RunAsAccount(65534, 65534, nullptr, &code, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ProcessLifecycle, HandlesFromOpenProcessSeeTheEndAndExitCode) {
    // One process this one started, and one it forked itself (its status comes from the zombie).
    CChild started(L"sleep 30");
    ASSERT_TRUE(started.ok);
    // Forked behind the back of the Win32 layer, so nothing there was told about this child.
    pid_t forked = fork();
    if (forked == 0) {
        pause();
        _exit(0);
    }
    struct Case {
        DWORD pid;
        DWORD code;
    } cases[] = {{started.pi.dwProcessId, 128u + SIGKILL}, {static_cast<DWORD>(forked), 128u + SIGKILL}};
    for (const auto& c : cases) {
        // Opened before the kill, so the handle has to follow the process from running to ended.
        HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, c.pid);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
        // A plain signal instead of TerminateProcess, so no code was handed over and 128 + 9 = 137
        // must be worked out from how the process ended.
        kill(static_cast<pid_t>(c.pid), SIGKILL);
        EXPECT_EQ(WaitForSingleObject(handle, 10000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(handle, &code));
        EXPECT_EQ(code, c.code) << c.pid;
        CloseHandle(handle);
    }
    // The zombie is collected only now. Reaping it before the loop had read the code would have
    // thrown the status away.
    waitpid(forked, nullptr, 0);
}

TEST(ProcessCreate, FailuresGiveTheWin32Errors) {
    TestSupport::TempFolder temp;
    // The two files differ in what is wrong. This one may be executed but holds no known format;
    // the other is a proper script without execute permission. That separates ERROR_BAD_EXE_FORMAT
    // from ERROR_ACCESS_DENIED.
    auto script = temp.WriteFile("garbage.exe", "\x01\x02 not a program");
    chmod(script.c_str(), 0755);
    auto plain = temp.WriteFile("plain", "#!/bin/sh\n");
    chmod(plain.c_str(), 0644);
    // Quoted, so that a space in the temp folder's path would not split the program name.
    std::wstring garbage = L"\"" + WindowsForm(script.string()) + L"\"";
    std::wstring notExecutable = L"\"" + WindowsForm(plain.string()) + L"\"";
    std::wstring missingFolder = WindowsForm((temp.Path() / "none").string());
    struct Case {
        std::wstring commandLine;
        DWORD flags;
        // Borrowed from missingFolder for one row, so that string must outlive the table.
        const wchar_t* folder;
        DWORD error;
    } cases[] = {
        {L"telvar-no-such-program.exe", 0, nullptr, ERROR_FILE_NOT_FOUND},
        {L"C:\\no\\such\\folder\\x.exe", 0, nullptr, ERROR_FILE_NOT_FOUND},
        {L"sleep 1", 0, missingFolder.c_str(), ERROR_DIRECTORY},
        {L"sleep 1", CREATE_SUSPENDED, nullptr, ERROR_NOT_SUPPORTED},
        {garbage, 0, nullptr, ERROR_BAD_EXE_FORMAT},
        {notExecutable, 0, nullptr, ERROR_ACCESS_DENIED},
        {L"", 0, nullptr, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        // CChild stores the error at once, so the checks below may stream text without disturbing
        // it.
        CChild child(c.commandLine, nullptr, c.flags, nullptr, c.folder);
        EXPECT_FALSE(child.ok) << std::string(c.commandLine.begin(), c.commandLine.end());
        EXPECT_EQ(child.error, c.error) << std::string(c.commandLine.begin(), c.commandLine.end());
    }
}

TEST(ProcessCreate, ArgumentsEnvironmentFolderAndStandardHandlesReachTheChild) {
    TestSupport::TempFolder temp;
    std::wstring folder = WindowsForm(temp.Path().string());
    // Splitting follows the C runtime: \" is a quote, 2n backslashes before a quote are n, "" is empty.
    std::wstring commandLine =
        LR"(sh -c "printf '[%s]' \"$@\" > args.txt; printf '%s|' \"$TELVAR_X\" \"$(pwd)\" > env.txt; echo out" x "a b" c\"d "e\\" f\g "")";
    // The accent checks the conversion: one wide character here, the two UTF-8 bytes C3 A9 in
    // env.txt.
    std::wstring environment = L"TELVAR_X=h\u00e9llo";
    // Zeros are added one by one because appending a literal stops at its first zero. The block is
    // a row of terminated strings, and the extra zero at the end closes it.
    environment += L'\0';
    environment += L"PATH=/usr/bin:/bin";
    environment += L'\0';
    environment += L'\0';
    std::wstring output = folder + L"\\stdout.txt";
    HANDLE file =
        CreateFileW(output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    // Only standard output is redirected; the other two handles stay null from the initialiser.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = file;
    // The flag says that the block holds wide characters; without it the call would read it as
    // bytes.
    CChild child(commandLine, nullptr, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                 folder.c_str(), &si);
    ASSERT_TRUE(child.ok) << child.error;
    ASSERT_EQ(WaitForSingleObject(child.pi.hProcess, 10000), WAIT_OBJECT_0);
    // Opened with no sharing, so it is closed before the file is read back.
    CloseHandle(file);
    EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "args.txt"), R"([a b][c"d][e\][f\g][])");
    char real[4096];
    // pwd may print the resolved folder when the temp path runs through a symbolic link, so the
    // expectation is resolved as well.
    ASSERT_NE(realpath(temp.Path().c_str(), real), nullptr);
    // printf repeats its format for each argument, so both the variable and the folder end in a
    // bar.
    EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "env.txt"), "h\xc3\xa9llo|" + std::string(real) + "|");
    EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "stdout.txt"), "out\n");
}

TEST(ProcessToolhelp, AStartedChildAppearsWithItsExecutableAsFirstModule) {
    CChild child(L"sleep 30");
    ASSERT_TRUE(child.ok);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    // The size must be set before the first call, which checks it to know which layout the caller
    // was built with.
    entry.dwSize = sizeof(entry);
    bool found = false, foundSelf = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == child.pi.dwProcessId) {
            found = true;
            EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
            // This relies on the program being in place once CreateProcessW returns; a child
            // between fork and exec would still carry the test program's name.
            EXPECT_STREQ(entry.szExeFile, L"sleep");
            EXPECT_GE(entry.cntThreads, 1u);
        }
        // Collected over the whole walk, as the order of the processes is not promised.
        foundSelf = foundSelf || entry.th32ProcessID == GetCurrentProcessId();
    }
    // Left by the call that ended the loop. It tells a finished list from a walk that broke off,
    // so it is read before another call can change it.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(found);
    EXPECT_TRUE(foundSelf);
    CloseHandle(snapshot);

    WCHAR image[MAX_PATH];
    // Goes in as the room in characters and comes back as the length.
    DWORD size = MAX_PATH;
    ASSERT_TRUE(QueryFullProcessImageNameW(child.pi.hProcess, 0, image, &size));
    // The dynamic loader maps the libraries right after the program starts: look until they are there.
    std::vector<std::wstring> modules;
    // At most 200 looks with 10 ms between them, so about two seconds before the checks below
    // fail.
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Each look starts afresh; otherwise entries of earlier snapshots would pile up and break
        // the check for duplicates.
        modules.clear();
        HANDLE moduleSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, child.pi.dwProcessId);
        ASSERT_NE(moduleSnapshot, INVALID_HANDLE_VALUE) << GetLastError();
        MODULEENTRY32W module{};
        module.dwSize = sizeof(module);
        for (BOOL more = Module32FirstW(moduleSnapshot, &module); more;
             more = Module32NextW(moduleSnapshot, &module)) {
            EXPECT_EQ(module.th32ProcessID, child.pi.dwProcessId);
            EXPECT_NE(module.modBaseAddr, nullptr);
            EXPECT_GT(module.modBaseSize, 0u);
            modules.push_back(module.szExePath);
        }
        CloseHandle(moduleSnapshot);
        bool libc = false;
        for (const auto& m : modules)
            libc = libc || m.find(L"\\libc") != std::wstring::npos;
        if (libc)
            break;
        Sleep(10);
    }
    // At least the program and the C library.
    ASSERT_GE(modules.size(), 2u);
    EXPECT_EQ(modules.front(), std::wstring(image));
    // A library is mapped in several pieces, one for each kind of access. Listing the pieces
    // instead of the files would repeat paths, and the set would then be smaller than the list.
    EXPECT_EQ(std::set<std::wstring>(modules.begin(), modules.end()).size(),
              modules.size());  // once per file
}

TEST(ProcessToolhelp, OwnModulesStartWithTheTestProgramAndCursorsEndAsWin32) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    MODULEENTRY32W module{};
    // One byte short is already refused. The same snapshot works once the size is right, so the
    // failed call has not spoiled it.
    module.dwSize = sizeof(module) - 1;
    EXPECT_FALSE(Module32FirstW(snapshot, &module));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    module.dwSize = sizeof(module);
    ASSERT_TRUE(Module32FirstW(snapshot, &module));
    // Callers take the first entry as the program itself, so the order matters and not just the
    // presence.
    EXPECT_EQ(std::wstring(module.szExePath), WindowsForm(SelfExe()));
    EXPECT_STREQ(module.szModule, L"platform_process_ProcessTest");
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    // The handle is a valid snapshot whose process list is empty, hence "no more files" and not
    // "invalid handle".
    EXPECT_FALSE(Process32FirstW(snapshot, &entry));  // no processes were asked for
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    CloseHandle(snapshot);

    SetLastError(0);
    // The id lies far above the highest one Linux hands out, so it can never belong to a running
    // process.
    EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0x7FFFFFF0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A number that is no handle at all gives a different error from the empty list above.
    EXPECT_FALSE(Process32FirstW(reinterpret_cast<HANDLE>(0x7FF0), &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ProcessQuery, OpenProcessRefusesPidsThatAreNoProcess) {
    // Process 0 does not exist for user programs, and the other id is beyond the kernel's limit.
    for (DWORD pid : {0u, 0x7FFFFFF0u}) {
        SetLastError(0);
        EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid), nullptr) << pid;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << pid;
    }
    HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(GetProcessId(self), GetCurrentProcessId());
    // GetCurrentProcess returns a constant pseudo handle and not an opened one, so it has to be
    // translated separately.
    EXPECT_EQ(GetProcessId(GetCurrentProcess()), GetCurrentProcessId());
    CloseHandle(self);
}

TEST(ProcessQuery, ImageNamesComeInWin32AndDeviceForm) {
    std::wstring expected = WindowsForm(SelfExe());
    WCHAR buffer[MAX_PATH];
    DWORD size = MAX_PATH;
    ASSERT_TRUE(QueryFullProcessImageNameW(GetCurrentProcess(), 0, buffer, &size));
    EXPECT_EQ(std::wstring(buffer), expected);
    // The returned size leaves out the terminator.
    EXPECT_EQ(size, expected.size());
    // Exactly as long as the name, so the text would fit but its closing zero would not: the
    // smallest buffer that works is one character larger.
    size = static_cast<DWORD>(expected.size());  // no room for the terminator
    EXPECT_FALSE(QueryFullProcessImageNameW(GetCurrentProcess(), 0, buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // The drive holding the program is the second of the map: \Device\HarddiskVolume2.
    TestSupport::TempFolder temp;
    TestSupport::SetDriveMap("C=" + temp.Path().string() + ":fixed;D=/:fixed");
    // Built after the map was changed, because the program now lies on D:. substr(2) cuts off the
    // "D:" and the device name takes its place.
    std::wstring device = L"\\Device\\HarddiskVolume2" + WindowsForm(SelfExe()).substr(2);
    HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    size = MAX_PATH;
    // The drive map is consulted at the time of the call, so the same program gets a new name
    // without being restarted.
    ASSERT_TRUE(QueryFullProcessImageNameW(self, PROCESS_NAME_NATIVE, buffer, &size));
    EXPECT_EQ(std::wstring(buffer), device);
    EXPECT_EQ(GetProcessImageFileNameW(self, buffer, MAX_PATH), device.size());
    EXPECT_EQ(std::wstring(buffer), device);
    // This function reports failure by returning 0, and five characters cannot hold even the
    // device prefix.
    EXPECT_EQ(GetProcessImageFileNameW(self, buffer, 5), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Starts as TRUE, so a call that succeeded without writing would be noticed.
    BOOL wow = TRUE;
    EXPECT_TRUE(IsWow64Process(self, &wow));
    EXPECT_FALSE(wow);
    CloseHandle(self);
    TestSupport::SetDriveMap("");

    // Even for the own process the rights of the handle count.
    HANDLE syncOnly = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    size = MAX_PATH;
    EXPECT_FALSE(QueryFullProcessImageNameW(syncOnly, 0, buffer, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(syncOnly);
    EXPECT_NE(std::wstring(GetCommandLineW()).find(L"platform_process_ProcessTest"), std::wstring::npos);

    // Looked up by name, as callers that cope with older systems do.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"Kernel32.dll"), "IsWow64Process")),
              reinterpret_cast<void*>(&IsWow64Process));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"Psapi.dll"), "GetProcessImageFileNameW")),
              reinterpret_cast<void*>(&GetProcessImageFileNameW));
}

TEST(ProcessTokens, RootEnablesPrivilegesAndLookupsFollowWin32) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root; the other side is covered by the unprivileged test";
    LUID luid{};
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &luid));
    // The fixed Windows numbers: 20 for the debug privilege, 19 for shutdown. The calls below use
    // 19 directly.
    EXPECT_EQ(luid.LowPart, 20u);
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, L"seshutdownprivilege", &luid));  // names ignore case
    EXPECT_EQ(luid.LowPart, 19u);
    EXPECT_FALSE(LookupPrivilegeValueW(nullptr, L"SeNoSuchPrivilege", &luid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
    // Only the local machine can be asked; naming another one fails.
    EXPECT_FALSE(LookupPrivilegeValueW(L"\\\\elsewhere", SE_DEBUG_NAME, &luid));

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    // One entry: the number 19 with a high part of 0, to be switched on.
    TOKEN_PRIVILEGES enable{1, {{{19, 0}, SE_PRIVILEGE_ENABLED}}};
    TOKEN_PRIVILEGES previous{};
    DWORD returned = 0;
    // AdjustTokenPrivileges returns TRUE even when it could not assign everything, so only the
    // last error tells. Starting from another error proves that the call sets ERROR_SUCCESS
    // itself.
    SetLastError(ERROR_INVALID_HANDLE);
    EXPECT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, sizeof(previous), &previous, &returned));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(previous.PrivilegeCount, 1u);
    EXPECT_EQ(previous.Privileges[0].Attributes, 0u);  // it was off

    // The process has one token: a second handle sees the change.
    HANDLE again = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &again));
    // The answer is a count followed by that many entries, more than the struct declares, so it
    // needs a larger buffer.
    std::vector<BYTE> buffer(4096);
    ASSERT_TRUE(GetTokenInformation(again, TokenPrivileges, buffer.data(), buffer.size(), &returned));
    auto* held = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
    bool shutdownOn = false;
    for (DWORD i = 0; i < held->PrivilegeCount; ++i)
        if (held->Privileges[i].Luid.LowPart == 19)
            shutdownOn = held->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED;
    EXPECT_TRUE(shutdownOn);
    TOKEN_ELEVATION elevation{};
    ASSERT_TRUE(GetTokenInformation(again, TokenElevation, &elevation, sizeof(elevation), &returned));
    EXPECT_EQ(elevation.TokenIsElevated, 1u);
    // The right belongs to the handle, not to the user: root is refused too when the token was
    // opened for query only.
    EXPECT_FALSE(AdjustTokenPrivileges(again, FALSE, &enable, 0, nullptr, nullptr));  // no adjust right
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(again);
    CloseHandle(token);
}

namespace {

// Checks of what a user who is not root may do; each failed check sets one bit of the result.
int UnprivilegedChecks() {
    // The bits are 1, 2, 4, 8 and 16, so a result of 10 would mean that the second and fourth
    // checks failed.
    int failed = 0;
    SetLastError(0);
    // Process 1 belongs to root, so it exists but is closed to this user. The error must therefore
    // be access denied and not the one for an unknown id.
    if (OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 1) != nullptr || GetLastError() != ERROR_ACCESS_DENIED)
        failed |= 1;
    if (CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 1) != INVALID_HANDLE_VALUE ||
        GetLastError() != ERROR_ACCESS_DENIED)
        failed |= 2;
    HANDLE token = nullptr;
    LUID luid{};
    // The remaining checks need the token and the number, so this failure ends the function at
    // once.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token) ||
        !LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &luid))
        return failed | 4;
    TOKEN_PRIVILEGES enable{1, {{luid, SE_PRIVILEGE_ENABLED}}};
    SetLastError(0);
    // The call succeeds although the privilege is not held; the refusal shows only in the last
    // error.
    if (!AdjustTokenPrivileges(token, FALSE, &enable, 0, nullptr, nullptr) ||
        GetLastError() != ERROR_NOT_ALL_ASSIGNED)
        failed |= 8;
    // Starts as elevated, so a call that wrote nothing would count as a failure.
    TOKEN_ELEVATION elevation{1};
    DWORD returned = 0;
    if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &returned) ||
        elevation.TokenIsElevated)
        failed |= 16;
    CloseHandle(token);
    return failed;
}

}  // namespace

TEST(ProcessTokens, AnUnprivilegedUserIsRefusedOtherUsersProcessesAndPrivileges) {
    if (geteuid() != 0) {
        EXPECT_EQ(UnprivilegedChecks(), 0);
        return;
    }
    // As root, a forked child drops to "nobody" to be the unprivileged user.
    pid_t pid = fork();
    // The group goes first, since the process may no longer change it after giving up root. 64
    // stands apart from the check bits and means that the switch failed. _exit keeps the child
    // from running the rest of the test program.
    if (pid == 0)
        _exit(setgid(65534) == 0 && setuid(65534) == 0 ? UnprivilegedChecks() : 64);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status to compare, so that is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessQuery, CreationTimeTellsApartProcessesAndNeedsTheQueryRight) {
    FILETIME before{}, after{};
    // Taken on both sides of the start, so the creation time must fall between the two.
    GetSystemTimeAsFileTime(&before);
    CChild child(L"sleep 30");
    ASSERT_TRUE(child.ok);
    FILETIME created{}, exited{}, kernel{}, user{};
    ASSERT_TRUE(GetProcessTimes(child.pi.hProcess, &created, &exited, &kernel, &user)) << GetLastError();
    GetSystemTimeAsFileTime(&after);
    // Joins the two 32-bit halves into one count of 100 ns units, which can be compared and added
    // to.
    auto ticks = [](const FILETIME& t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    // Start times are counted in clock ticks since boot: allow one tick, and a little for the clocks' reads.
    const uint64_t tick = 10000000ull / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)) + 20000ull;
    // With 100 clock ticks per second the allowance is 100,000 + 20,000 units, or 12 ms. The start
    // time is rounded to a tick, so it may lie slightly before the moment it was asked for.
    EXPECT_GE(ticks(created) + tick, ticks(before));
    EXPECT_LE(ticks(created), ticks(after) + tick);
    // The exit time stays zero while the process runs.
    EXPECT_EQ(ticks(exited), 0u);

    // The same process read through another handle gives the same time; an older one an earlier time.
    HANDLE again = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, child.pi.dwProcessId);
    ASSERT_NE(again, nullptr);
    FILETIME createdAgain{};
    ASSERT_TRUE(GetProcessTimes(again, &createdAgain, &exited, &kernel, &user));
    // Exactly equal, not just close: callers use the time together with the id to recognise a
    // process, as ids are used again.
    EXPECT_EQ(ticks(createdAgain), ticks(created));
    CloseHandle(again);
    FILETIME self{};
    ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &self, &exited, &kernel, &user));
    // Equal is allowed, because two starts within one tick cannot be told apart.
    EXPECT_LE(ticks(self), ticks(created));

    // Being able to wait on the process is not enough to read its times.
    HANDLE noQuery = OpenProcess(SYNCHRONIZE, FALSE, child.pi.dwProcessId);
    ASSERT_NE(noQuery, nullptr);
    EXPECT_FALSE(GetProcessTimes(noQuery, &created, &exited, &kernel, &user));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(noQuery);
}

TEST(ProcessQuery, MemoryInfoFollowsTheResidentSetAndNeedsARoomyStructure) {
    PROCESS_MEMORY_COUNTERS before{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before));
    EXPECT_GT(before.WorkingSetSize, 0u);
    // The peak is the highest value the resident set has had, so it can never be below the current
    // one.
    EXPECT_GE(before.PeakWorkingSetSize, before.WorkingSetSize);
    {
        // Touched, so that it is resident.
        std::vector<char> block(64u << 20, 1);
        PROCESS_MEMORY_COUNTERS during{};
        ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &during, sizeof during));
        // The block is 64 MiB, but only 60 are required, leaving room for other pages that leave
        // memory meanwhile. Printing one element keeps the block in use, so that it is not
        // optimised away.
        EXPECT_GE(during.WorkingSetSize, before.WorkingSetSize + (60u << 20)) << block[12345];
        EXPECT_GE(during.PeakWorkingSetSize, during.WorkingSetSize);
    }
    PROCESS_MEMORY_COUNTERS small{};
    // One byte less than the structure needs is refused rather than filled in part.
    EXPECT_FALSE(GetProcessMemoryInfo(GetCurrentProcess(), &small, sizeof small - 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}
