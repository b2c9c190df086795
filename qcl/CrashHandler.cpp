/*
 * Turns a fatal failure into a log entry and a minidump, then ends the process. Installation
 * copies the paths into static buffers and hooks the process-wide handlers; from then on a crash
 * enters through ExceptionFilter or TerminateHandler. Both call WriteCrashReport, which formats
 * into one static buffer, tries the dump, and appends the text to the log last, so that the text
 * can tell whether the dump exists. An empty path in a static buffer means that the output is
 * switched off.
 */
#include "qcl/CrashHandler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>

#include "qcl/Paths.h"
#include "qcl/StringConv.h"
#include "telvar/FileOwner.h"

namespace QCL {
namespace {

// Counts the terminator, so the longest path kept has 2047 characters.
constexpr size_t kPathChars = 2048;
constexpr size_t kReportChars = 32000;

// Static state, in place before any crash; written only by installation and removal.
char g_crashLogPath[kPathChars];
char g_dumpPath[kPathChars];
char g_command[kPathChars];  // started after a report; empty for the services
// Goes from 0 to 1 at the first exception and is not set back, as the process ends afterwards.
volatile LONG g_crashInProgress = 0;
// Static rather than local, since a crashing thread may have little stack left, for example after
// a stack overflow.
char g_report[kReportChars];
LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;
std::terminate_handler g_previousTerminate = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::unexpected_handler g_previousUnexpected = nullptr;
#pragma GCC diagnostic pop
bool g_installed = false;

// A text that is too long is dropped, not cut: a shortened path would name a different file. The
// empty result is what the writers test for.
void CopyBounded(char* target, const std::string& text) {
    if (text.size() < kPathChars) {
        std::memcpy(target, text.c_str(), text.size() + 1);
    } else {
        target[0] = '\0';
    }
}

// Appends to the report buffer, cutting at its end.
void Append(size_t& used, const char* format, ...) {
    if (used >= kReportChars - 1)
        return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(g_report + used, kReportChars - used, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so the sum is clamped to the
    // terminator's position. With used at 31990 and a text of 50 characters, used becomes 31999
    // and later calls return at once.
    if (n > 0)
        used = std::min(kReportChars - 1, used + static_cast<size_t>(n));
}

void StartCommand() {
    if (!g_command[0])
        return;
    // The command runs with default attributes and environment, inheriting no handles.
    std::wstring command = ToWide(g_command);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW may modify the command line in place, hence the writable local copy.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
        // Nobody waits for the new process; closing both handles does not stop it.
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}

// Has a thread procedure's signature, but ExceptionFilter calls it directly on the crashing
// thread. WriteMiniDump relies on that when it names the current thread as the faulting one.
DWORD WINAPI ReportThread(LPVOID parameter) {
    WriteCrashReport(static_cast<PEXCEPTION_POINTERS>(parameter), g_dumpPath);
    StartCommand();
    return 0;
}

LONG WINAPI ExceptionFilter(PEXCEPTION_POINTERS pointers) {
    // Only the first crashing thread reports; a second one ends the process at once.
    if (InterlockedCompareExchange(&g_crashInProgress, 1, 0) == 0) {
        // No thread is made here: a fault can come while the loader or the allocator holds the lock a
        // new thread needs. The system's crash path gives the filter a stack of its own.
        ReportThread(pointers);
    }
    // An access violation, for example, ends the process with 0xC0000005; without an exception
    // record the code falls back to kTerminateExitCode.
    DWORD code = pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionCode : 0;
    ExitProcess(code ? code : kTerminateExitCode);
}

[[noreturn]] void TerminateHandler() {
    // There are no exception pointers here, so the report shows zeros for address, code and flags,
    // and the dump carries no exception details.
    WriteCrashReport(nullptr, g_dumpPath);
    StartCommand();
    ExitProcess(kTerminateExitCode);
}

}  // namespace

CrashHandlerConfig::CrashHandlerConfig(const std::wstring& dumpPrefix, const std::string& version) {
    Path data = GetCommonDataFolder();
    crashLogPath = ToNarrow(NativePath(data / L"Logs" / L"crash.log"));
    Path dumps = data / L"CrashDumps";
    try {
        CreateFolders(dumps);
    } catch (const std::exception&) {
        // A dump folder that cannot be made only leaves the dump out.
    }
    std::wstring wideVersion = ToWide(version);
    // Each number pair belongs to one crash. If "_1.dmp" and "_4.~dmp" exist, n = 1 and n = 3 are
    // passed over and "_5.dmp" is taken. The name is only chosen here; WriteMiniDump creates the
    // file.
    for (int n = 1;; n += 2) {
        wchar_t dumpName[MAX_PATH], companion[MAX_PATH];
        std::swprintf(dumpName, MAX_PATH, L"%ls_%ls_%d.dmp", dumpPrefix.c_str(), wideVersion.c_str(), n);
        std::swprintf(companion, MAX_PATH, L"%ls_%ls_%d.~dmp", dumpPrefix.c_str(), wideVersion.c_str(),
                      n + 1);
        std::wstring dumpNative = NativePath(dumps / dumpName);
        std::wstring companionNative = NativePath(dumps / companion);
        // Any failed attribute query counts as "does not exist", so the search also ends at n = 1
        // when the folder could not be made.
        if (GetFileAttributesW(dumpNative.c_str()) == INVALID_FILE_ATTRIBUTES &&
            GetFileAttributesW(companionNative.c_str()) == INVALID_FILE_ATTRIBUTES) {
            dumpPath = ToNarrow(dumpNative);
            break;
        }
    }
}

void InstallCrashHandler(const CrashHandlerConfig& config) {
    CopyBounded(g_crashLogPath, config.crashLogPath);
    CopyBounded(g_dumpPath, config.dumpPath);
    g_command[0] = '\0';
    // Keeps the system's error boxes from holding up a failing process until someone answers them.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    g_previousFilter = SetUnhandledExceptionFilter(ExceptionFilter);
    g_previousTerminate = std::set_terminate(TerminateHandler);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    g_previousUnexpected = std::set_unexpected(TerminateHandler);
#pragma GCC diagnostic pop
    g_installed = true;
}

void RemoveCrashHandler() {
    // Without an installation the saved handlers are null, and restoring them would overwrite
    // handlers set elsewhere.
    if (!g_installed)
        return;
    SetUnhandledExceptionFilter(g_previousFilter);
    SetErrorMode(0);
    std::set_terminate(g_previousTerminate);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    std::set_unexpected(g_previousUnexpected);
#pragma GCC diagnostic pop
    g_previousFilter = nullptr;
    g_previousTerminate = nullptr;
    g_previousUnexpected = nullptr;
    g_installed = false;
}

void WriteCrashReport(PEXCEPTION_POINTERS pointers, const char* dumpPath) {
    SYSTEMTIME time{};
    // Taken first, in UTC, so that the report gives the time of the crash and not of the finished
    // dump.
    GetSystemTime(&time);

    char exePath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exePath, MAX_PATH);
    char modulePath[MAX_PATH] = {};
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    if (record) {
        // Looked up at run time, as older systems lack it.
        using GetModuleHandleExAFn = BOOL(WINAPI*)(DWORD, LPCSTR, HMODULE*);
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        auto getModuleHandleEx =
            kernel ? reinterpret_cast<GetModuleHandleExAFn>(GetProcAddress(kernel, "GetModuleHandleExA"))
                   : nullptr;
        HMODULE faulting = nullptr;
        // Finds the module whose code contains the faulting address. The reference count is left
        // unchanged, so there is nothing to free.
        if (getModuleHandleEx &&
            getModuleHandleEx(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                static_cast<LPCSTR>(record->ExceptionAddress), &faulting) &&
            faulting) {
            GetModuleFileNameA(faulting, modulePath, MAX_PATH);
        }
    }
    // With no exception, or an address outside every module, the program itself is named.
    if (!modulePath[0])
        std::memcpy(modulePath, exePath, sizeof(exePath));

    size_t used = 0;
    g_report[0] = '\0';
    DWORD code = record ? record->ExceptionCode : 0;
    DWORD flags = record ? record->ExceptionFlags : 0;
    DWORD count = record ? record->NumberParameters : 0;
    // The count bounds the reads from ExceptionInformation, a fixed array of that many entries.
    if (count > EXCEPTION_MAXIMUM_PARAMETERS)
        count = EXCEPTION_MAXIMUM_PARAMETERS;
    // The code is printed in hex and as a signed number: 0xC0000005 also appears as -1073741819.
    Append(used,
           "*** BEGIN EXCEPTION REPORT ***\r\nEXE\t%s\r\nModule\t%s\r\nAddress\t0x%016llX\r\nCode\t0x%08X "
           "(%d)\r\n"
           "Flags\t0x%08X (%d)\r\nParams\t%d\r\n",
           exePath, modulePath,
           static_cast<unsigned long long>(
               reinterpret_cast<uintptr_t>(record ? record->ExceptionAddress : nullptr)),
           code, static_cast<int>(code), flags, static_cast<int>(flags), static_cast<int>(count));
    // An access violation has two parameters: the kind of access (0 for a read, 1 for a write) and
    // the address that was touched.
    for (DWORD i = 1; i <= count; ++i) {
        unsigned long long parameter = record->ExceptionInformation[i - 1];
        Append(used, "Param%d\t0x%08llX (%llu)\r\n", static_cast<int>(i), parameter, parameter);
    }
    if (WriteMiniDump(pointers, dumpPath))
        Append(used, "Minidump created [%s]\r\n", dumpPath);
    Append(used, "Time\t%02d:%02d:%02d %02d/%02d/%d\r\n*** END ***\r\n\r\n", time.wHour, time.wMinute,
           time.wSecond, time.wDay, time.wMonth, time.wYear);
    AppendCrashLog(g_report);
}

bool WriteMiniDump(PEXCEPTION_POINTERS pointers, const char* dumpPath) {
    if (!dumpPath || !dumpPath[0])
        return false;
    HMODULE dbghelp = LoadLibraryA("DBGHELP.DLL");
    auto writeDump =
        dbghelp ? reinterpret_cast<MINIDUMPWRITEDUMP>(GetProcAddress(dbghelp, "MiniDumpWriteDump")) : nullptr;
    if (!writeDump) {
        if (dbghelp)
            FreeLibrary(dbghelp);
        return false;
    }
    bool written = false;
    HANDLE file =
        CreateFileA(dumpPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        // A dump holds the process's memory: its owner's alone.
        Platform::SetFilePrivateByHandle(file, nullptr);
        // FALSE says that the pointers are addresses in this process, which is writing its own
        // dump.
        MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), pointers, FALSE};
        written = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                            pointers ? &info : nullptr, nullptr, nullptr) != FALSE;
        CloseHandle(file);
    }
    FreeLibrary(dbghelp);
    return written;
}

bool AppendCrashLog(const char* text) {
    if (!g_crashLogPath[0])
        return false;
    DWORD attributes = GetFileAttributesA(g_crashLogPath);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // Clears only the read-only bit, which would make the open for writing fail, and keeps the
        // other attributes.
        SetFileAttributesA(g_crashLogPath, attributes & ~FILE_ATTRIBUTE_READONLY);
    } else {
        SetFileAttributesA(g_crashLogPath, FILE_ATTRIBUTE_NORMAL);
    }
    // OPEN_ALWAYS creates a missing log but keeps the reports already in an existing one.
    HANDLE file = CreateFileA(g_crashLogPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    Platform::SetFilePrivateByHandle(file, nullptr);
    // A newly opened file starts at position 0, where the write would overwrite the oldest report.
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD length = static_cast<DWORD>(std::strlen(text));
    DWORD written = 0;
    BOOL ok = WriteFile(file, text, length, &written, nullptr);
    CloseHandle(file);
    return ok && written == length;
}

}  // namespace QCL
