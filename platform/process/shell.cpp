// ShellExecute over CreateProcess: an executable file runs itself, anything else goes to xdg-open.
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "files/support.h"
#include "telvar/PathMap.h"
#include "telvar/Utf16.h"

namespace {

// An `error` of 0 leaves the last error alone, which keeps the one CreateProcessW has set. Codes
// above 32 mean success to the callers.
HINSTANCE ShellResult(INT_PTR code, DWORD error) {
    if (error)
        SetLastError(error);
    return reinterpret_cast<HINSTANCE>(code);
}

// The first program of that name on PATH, in Windows form; empty when there is none.
std::wstring FindOnPath(const char* name) {
    const char* path = getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The last folder has no colon after it, so `end` becomes the size and the next start lies
    // past it, which ends the loop. "/usr/bin:/bin" gives starts 0, 9 and 14, with 14 beyond the
    // size of 13.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string candidate = folders.substr(start, end - start) + "/" + name;
        std::wstring windows;
        // A program that no Windows path can name is passed over, since CreateProcessW is given
        // the Windows form.
        if (access(candidate.c_str(), X_OK) == 0 && Platform::ToWindowsPath(candidate, windows))
            return windows;
        start = end + 1;
    }
    return std::wstring();
}

}  // namespace

// The launch behind ShellExecute and ShellExecuteEx; the started process's handle goes to *process when
// asked for, else it is closed.
static HINSTANCE Launch(LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        HANDLE* process) {
    // Null, empty and "open" in any case are the verbs served; others such as "print" are refused
    // before the file is looked at.
    if (lpOperation && *lpOperation && lstrcmpiW(lpOperation, L"open") != 0)
        return ShellResult(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    if (!lpFile || !*lpFile)
        return ShellResult(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    std::string native;
    struct stat st {};
    // The target must exist on disk, whichever of the two ways it is opened.
    if (!Platform::ToNativePath(lpFile, native) || ::stat(native.c_str(), &st) != 0)
        return ShellResult(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);

    std::wstring program = lpFile;
    std::wstring commandLine;
    // The test for a regular file matters because folders usually carry the execute bit too;
    // without it a folder would be started as a program instead of going to the opener.
    if (S_ISREG(st.st_mode) && access(native.c_str(), X_OK) == 0) {
        commandLine = L"\"" + program + L"\"";
        // Parameters are appended as given, so the caller does any quoting inside them.
        if (lpParameters && *lpParameters)
            commandLine += L" " + std::wstring(lpParameters);
    } else {
        program = FindOnPath("xdg-open");
        if (program.empty())
            return ShellResult(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
        // The opener is a Linux program: it gets the native path, not the Windows form.
        commandLine = L"\"" + program + L"\" \"" + Platform::Utf8ToWide(native) + L"\"";
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // The command line is passed through data() because CreateProcessW takes a writable buffer.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, lpDirectory,
                        &startup, &info))
        return ShellResult(GetLastError() == ERROR_ACCESS_DENIED ? SE_ERR_ACCESSDENIED : SE_ERR_FNF, 0);
    // The thread handle is of no use to any caller and would leak if left open.
    CloseHandle(info.hThread);
    if (process)
        *process = info.hProcess;
    else
        CloseHandle(info.hProcess);
    // Any value above 32 would do; both ShellExecuteEx functions test for just that.
    return ShellResult(42, 0);
}

// The window and the show command are not used.
HINSTANCE WINAPI ShellExecuteW(HWND, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR lpDirectory, INT) {
    return Launch(lpOperation, lpFile, lpParameters, lpDirectory, nullptr);
}

BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* info) {
    if (!info || info->cbSize != sizeof(*info)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Cleared first, so the caller finds null after a failure or when it did not ask for the
    // handle.
    info->hProcess = nullptr;
    // With SEE_MASK_NOCLOSEPROCESS the caller receives the process handle and must close it;
    // otherwise Launch closes it.
    info->hInstApp = Launch(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory,
                            (info->fMask & SEE_MASK_NOCLOSEPROCESS) ? &info->hProcess : nullptr);
    return reinterpret_cast<INT_PTR>(info->hInstApp) > 32;
}

BOOL WINAPI ShellExecuteExA(SHELLEXECUTEINFOA* info) {
    if (!info || info->cbSize != sizeof(*info)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Null becomes an empty string here, so the call below tests the original pointers again to
    // pass an absent verb, parameters or directory on as null. The file needs no such test, as
    // Launch treats null and empty alike.
    auto widen = [](LPCSTR s) { return s ? Platform::WidenAnsi(s) : std::wstring(); };
    std::wstring verb = widen(info->lpVerb), file = widen(info->lpFile),
                 parameters = widen(info->lpParameters), directory = widen(info->lpDirectory);
    info->hProcess = nullptr;
    info->hInstApp = Launch(info->lpVerb ? verb.c_str() : nullptr, file.c_str(),
                            info->lpParameters ? parameters.c_str() : nullptr,
                            info->lpDirectory ? directory.c_str() : nullptr,
                            (info->fMask & SEE_MASK_NOCLOSEPROCESS) ? &info->hProcess : nullptr);
    return reinterpret_cast<INT_PTR>(info->hInstApp) > 32;
}

HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, INT nShowCmd) {
    // These strings own the text behind the pointers passed on, so they have to last until
    // ShellExecuteW returns.
    std::wstring operation = lpOperation ? Platform::WidenAnsi(lpOperation) : std::wstring();
    std::wstring file = lpFile ? Platform::WidenAnsi(lpFile) : std::wstring();
    std::wstring parameters = lpParameters ? Platform::WidenAnsi(lpParameters) : std::wstring();
    std::wstring directory = lpDirectory ? Platform::WidenAnsi(lpDirectory) : std::wstring();
    return ShellExecuteW(hwnd, lpOperation ? operation.c_str() : nullptr, file.c_str(),
                         lpParameters ? parameters.c_str() : nullptr,
                         lpDirectory ? directory.c_str() : nullptr, nShowCmd);
}
