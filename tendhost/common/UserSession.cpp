/*
 * Starts a command as the owner of a running Explorer process. FindExplorerProcessId finds the
 * shell; RunInUserSession takes its token, builds an environment from it and creates the process
 * on the interactive desktop. The session comes with the token, so the command lands where that
 * shell runs.
 */
#include "tendhost/common/UserSession.h"

#include <tlhelp32.h>
#include <userenv.h>

#include <stdexcept>
#include <vector>

#include "qcl/Handles.h"
#include "qcl/StringConv.h"

namespace {

// READ_CONTROL | TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES |
// TOKEN_ADJUST_GROUPS | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID.
constexpr DWORD kTokenAccess = 0x201EB;

}  // namespace

unsigned long FindExplorerProcessId() {
    QCL::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        throw std::runtime_error("CreateToolhelp32Snapshot failed");
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry))
        if (lstrcmpiW(entry.szExeFile, L"explorer.exe") == 0)
            return entry.th32ProcessID;
    return 0;
}

bool RunInUserSession(const std::string& commandLine, DWORD* processId) {
    DWORD pid = FindExplorerProcessId();
    if (pid == 0)
        return false;
    QCL::Handle process(OpenProcess(MAXIMUM_ALLOWED, FALSE, pid));
    if (!process)
        throw std::runtime_error("OpenProcess failed");
    HANDLE tokenHandle = nullptr;
    if (!OpenProcessToken(process.Get(), kTokenAccess, &tokenHandle))
        throw std::runtime_error("OpenProcessToken failed");
    QCL::Handle token(tokenHandle);
    // A command that would not fit the creation buffer is refused, not cut.
    std::wstring wide = QCL::ToWide(commandLine);
    // Both lengths are tested, as multibyte text can have more bytes than wide characters. At the
    // limit, 2047 characters and the terminator fill the buffer exactly.
    if (commandLine.size() > kMaxSessionCommandLine || wide.size() > kMaxSessionCommandLine)
        throw std::runtime_error("command line too long");

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    wchar_t desktop[] = L"winsta0\\default";
    startup.lpDesktop = desktop;
    LPVOID environment = nullptr;
    // Without a block of its own the command gets the service's environment.
    if (!CreateEnvironmentBlock(&environment, token.Get(), TRUE))
        environment = nullptr;
    // CreateProcessAsUserW may write into the command line, so it gets a writable copy. The zero
    // fill supplies the terminator that `copy` does not add.
    std::vector<wchar_t> buffer(kMaxSessionCommandLine + 1, L'\0');
    wide.copy(buffer.data(), wide.size());
    PROCESS_INFORMATION info{};
    BOOL started = CreateProcessAsUserW(token.Get(), nullptr, buffer.data(), nullptr, nullptr, FALSE,
                                        environment ? CREATE_UNICODE_ENVIRONMENT : 0, environment, nullptr,
                                        &startup, &info);
    // Saved before DestroyEnvironmentBlock can overwrite it.
    DWORD error = GetLastError();
    if (environment)
        DestroyEnvironmentBlock(environment);
    if (!started) {
        SetLastError(error);
        throw std::runtime_error("CreateProcessAsUser failed");
    }
    // Closing the handles does not end the process; the id is all the caller gets.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    if (processId)
        *processId = info.dwProcessId;
    return true;
}
