/*
 * Gathers at start what a crash will need (static path buffers and an open log handle), so that
 * the unhandled-exception filter can append a text report, write a minidump and start the reporter
 * before it ends the process. PrepareCrashPaths has to run before a crash: until then the paths
 * are empty and the log handle is invalid, and each later step takes that as a reason to do
 * nothing. CrashFilter drives the rest in a fixed order: dump, report text, log, reporter. The
 * application log at the end is separate and shares no state with the crash path.
 */
#include "gui/Crash/CrashReport.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "gui/Shell/FileHelpers.h"
#include "qcl/Log.h"
#include "qcl/StringConv.h"
#include "telvar/PathMap.h"

#pragma push_macro("UNICODE")
#undef UNICODE
#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#pragma pop_macro("UNICODE")

namespace {

// Finished dumps take odd numbers and partial ones the even number after: n = 1 stands for
// "_1.dmp" and "_2.~dmp", n = 3 for "_3.dmp" and "_4.~dmp".
const char kDumpNameFormat[] = "telvar_1,1,3368,0_%d.dmp";
const char kPartialDumpNameFormat[] = "telvar_1,1,3368,0_%d.~dmp";

// Filled at start: the crash path only reads them.
char g_crashLogPath[2048];
char g_dumpPath[2048];
char g_dumpName[MAX_PATH];
// Static, so the report needs neither the heap nor 32000 bytes of a stack that may be nearly used
// up. g_crashing lets one thread fill it.
char g_report[32000];
char g_reporterPath[2048];
HANDLE g_crashLog = INVALID_HANDLE_VALUE;
std::atomic<LONG> g_crashing{0};

// An empty or too long text leaves the buffer empty, never cut, and readers take an empty path as
// "none". The size must exceed the length because of the NUL: a buffer of 260 takes at most 259
// characters.
bool CopyIfFits(char* buffer, size_t size, const std::string& text) {
    buffer[0] = '\0';
    if (text.empty() || text.size() >= size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Appends to `report` within its bounds; a cut text stays terminated.
void Append(size_t& used, const char* format, ...) {
    if (used >= sizeof g_report - 1)
        return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(g_report + used, sizeof g_report - used, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so the sum is capped: with 31990
    // used and a text of 50, `used` becomes 31999 and later calls add nothing.
    if (n > 0)
        used = std::min(sizeof g_report - 1, used + static_cast<size_t>(n));
}

}  // namespace

void PrepareCrashPaths() {
    CopyIfFits(g_crashLogPath, sizeof g_crashLogPath, GetLogsFilePath("crash.log"));
    std::string folder = GetCrashDumpsFilePath("");
    g_dumpPath[0] = g_dumpName[0] = '\0';
    if (!folder.empty()) {
        // The first number with neither a dump nor a partial dump wins, so earlier dumps are kept.
        // If every number up to 99999 is taken, both names stay empty and a crash writes no dump.
        for (int n = 1; n < 100000; n += 2) {
            char name[MAX_PATH], partial[MAX_PATH];
            std::snprintf(name, sizeof name, kDumpNameFormat, n);
            std::snprintf(partial, sizeof partial, kPartialDumpNameFormat, n + 1);
            if (Exists(folder + name) || Exists(folder + partial))
                continue;
            // The name is set only along with the full path. A path that does not fit ends the
            // search too, as higher numbers never make it shorter.
            if (CopyIfFits(g_dumpPath, sizeof g_dumpPath, folder + name))
                CopyIfFits(g_dumpName, sizeof g_dumpName, name);
            break;
        }
    }
    CopyIfFits(g_reporterPath, sizeof g_reporterPath, GetModuleFolderFilePath(nullptr, "reporter.exe"));
    // Opened now: a read-only log becomes writable, and the crash path only appends.
    if (g_crashLog != INVALID_HANDLE_VALUE || !g_crashLogPath[0])
        return;
    DWORD attributes = GetFileAttributesA(g_crashLogPath);
    SetFileAttributesA(g_crashLogPath, attributes == INVALID_FILE_ATTRIBUTES
                                           ? FILE_ATTRIBUTE_NORMAL
                                           : (attributes & ~FILE_ATTRIBUTE_READONLY));
    // OPEN_ALWAYS keeps the reports already in the log, and the sharing flags let other programs
    // read it while this one runs.
    g_crashLog = CreateFileA(g_crashLogPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void InstallCrashFilter() {
    PrepareCrashPaths();
    SetUnhandledExceptionFilter(CrashFilter);
}

const char* CrashDumpFileName() {
    return g_dumpName;
}
const char* CrashDumpPath() {
    return g_dumpPath;
}

bool AppendToCrashLog(const char* text) {
    if (g_crashLog == INVALID_HANDLE_VALUE)
        return false;
    // The handle starts at offset 0 of a kept file, so without this move the first report would
    // overwrite the oldest ones.
    SetFilePointer(g_crashLog, 0, nullptr, FILE_END);
    DWORD size = static_cast<DWORD>(std::strlen(text)), written = 0;
    return WriteFile(g_crashLog, text, size, &written, nullptr) && written == size;
}

bool WriteMiniDump(EXCEPTION_POINTERS* pointers, const char* path) {
    if (!path || !path[0])
        return false;
    HMODULE dbghelp = LoadLibraryW(L"DBGHELP.DLL");
    if (!dbghelp)
        return false;
    // Looked up before the file is created, so a library without the function leaves no empty dump
    // behind.
    auto write = reinterpret_cast<MINIDUMPWRITEDUMP>(GetProcAddress(dbghelp, "MiniDumpWriteDump"));
    if (!write) {
        FreeLibrary(dbghelp);
        return false;
    }
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        FreeLibrary(dbghelp);
        return false;
    }
    // The current thread's id belongs with `pointers` because the filter runs on the thread that
    // faulted. FALSE says that the pointers are addresses in this same process.
    MINIDUMP_EXCEPTION_INFORMATION info{GetCurrentThreadId(), pointers, FALSE};
    BOOL written = write(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                         pointers ? &info : nullptr, nullptr, nullptr);
    CloseHandle(file);
    // A report names only a dump that is there.
    if (!written)
        DeleteFileA(path);
    FreeLibrary(dbghelp);
    return written != FALSE;
}

void WriteExceptionReport(EXCEPTION_POINTERS* pointers, const char* dumpPath) {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    EXCEPTION_RECORD empty{};
    // Null pointers still give a report, with address, code and parameters all 0.
    const EXCEPTION_RECORD* record =
        pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord : &empty;
    HMODULE module = nullptr;
    // Finds the module that contains the faulting address without adding a reference, so nothing
    // has to be freed. When no module contains it, the null handle makes the Module line repeat
    // the program's own path.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(record->ExceptionAddress), &module))
        module = nullptr;
    char exe[MAX_PATH] = {}, modulePath[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, sizeof exe);
    GetModuleFileNameA(module, modulePath, sizeof modulePath);

    size_t used = 0;
    g_report[0] = '\0';
    Append(used,
           "*** BEGIN EXCEPTION REPORT ***\r\nEXE\t%s\r\nModule\t%s\r\nAddress\t0x%016llX\r\nCode\t0x%08X "
           "(%d)\r\n"
           "Flags\t0X%08u (%d)\r\nParams\t%d\r\n",
           exe, modulePath,
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(record->ExceptionAddress)),
           record->ExceptionCode, static_cast<int>(record->ExceptionCode), record->ExceptionFlags,
           static_cast<int>(record->ExceptionFlags), static_cast<int>(record->NumberParameters));
    // The count comes from the record, so it is capped at the size of ExceptionInformation before
    // the loop indexes it. A write to address 0 gives Param1 = 1 and Param2 = 0.
    DWORD count = std::min<DWORD>(record->NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS);
    for (DWORD i = 0; i < count; ++i) {
        auto word = static_cast<unsigned>(record->ExceptionInformation[i]);
        Append(used, "Param%d\t0x%08X (%u)\r\n", static_cast<int>(i + 1), word, word);
    }
    // The dump comes before its line in the text, so the line appears only when the dump
    // succeeded.
    if (WriteMiniDump(pointers, dumpPath)) {
        const char* name = std::strrchr(dumpPath, '\\');
        Append(used, "Minidump created [%s]\r\n", name ? name + 1 : dumpPath);
    }
    // The time is UTC, taken before the dump was written, with the day ahead of the month.
    Append(used, "Time\t%02d:%02d:%02d %02d/%02d/%d\r\n*** END ***\r\n\r\n", now.wHour, now.wMinute,
           now.wSecond, now.wDay, now.wMonth, now.wYear);
    if (g_report[0])
        AppendToCrashLog(g_report);
}

namespace {

void StartReporter(const char* parameters) {
    if (!g_reporterPath[0])
        return;
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof info;
    // A reporter that cannot be started shows no error box over the crashed program.
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = "open";
    info.lpFile = g_reporterPath;
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExA(&info);
}

}  // namespace

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers) {
    // One report: a second fault while it is written ends the process at once.
    LONG expected = 0;
    if (g_crashing.compare_exchange_strong(expected, 1)) {
        // The report is complete in the log before the reporter starts, so the reporter can find
        // it there.
        WriteExceptionReport(pointers, g_dumpPath);
        StartReporter("--crash=gui");
    }
    TerminateProcess(GetCurrentProcess(), 0);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Works without PrepareCrashPaths too: it fills the reporter's path itself when that is still
// empty.
void StartReportSender() {
    if (!g_reporterPath[0])
        CopyIfFits(g_reporterPath, sizeof g_reporterPath, GetModuleFolderFilePath(nullptr, "reporter.exe"));
    StartReporter("--send");
}

void SetUpApplicationLog() {
    std::string path = GetLogsFilePath("application.log");
    std::string native;
    if (path.empty() || !Platform::ToNativePath(AnsiToWide(path), native))
        return;
    log4cplus::SharedAppenderPtr appender(new log4cplus::RollingFileAppender(native, 1048576, 5, true, true));
    appender->setLayout(std::make_unique<log4cplus::TTCCLayout>(false));
    log4cplus::Logger common = QCL::Log::Get("common");
    // Each call adds one more appender to the same logger, so a second call without removing the
    // first would write every line twice.
    common.addAppender(appender);
    DWORD full = 0, type = 0, size = sizeof full;
    HKEY key = nullptr;
    bool debug = false;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        // Only a nonzero REG_DWORD turns on debug output. A string value "1" fits the four bytes
        // and is read, but its type keeps the level at INFO.
        debug = RegQueryValueExW(key, L"EnableFullLog", nullptr, &type, reinterpret_cast<BYTE*>(&full),
                                 &size) == ERROR_SUCCESS &&
                type == REG_DWORD && full != 0;
        RegCloseKey(key);
    }
    common.setLogLevel(debug ? log4cplus::DEBUG_LOG_LEVEL : log4cplus::INFO_LOG_LEVEL);
}
