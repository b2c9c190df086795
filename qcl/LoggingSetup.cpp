/*
 * Connects the named loggers to their outputs at start-up. SetUpLogging reads the debug switch,
 * makes the log folder, attaches the file and null appenders, hands three components their
 * loggers, and finally sets the level on the root, from which loggers without a level of their own
 * inherit it.
 */
#include "qcl/LoggingSetup.h"

#include <windows.h>

#pragma push_macro("UNICODE")
#undef UNICODE
#include <log4cplus/layout.h>
#include <log4cplus/nullappender.h>
#pragma pop_macro("UNICODE")

#include <exception>
#include <memory>

#include "qcl/ComponentLoggers.h"
#include "qcl/DebugOutputAppender.h"
#include "qcl/Handles.h"
#include "qcl/Paths.h"
#include "qcl/Win32FileAppender.h"

namespace QCL {
namespace {

struct RegistryKeyTraits {
    static void Release(HKEY key) { RegCloseKey(key); }
};
using RegistryKey = CHandleHolder<HKEY, RegistryKeyTraits>;

// Debug logging is on only for a readable REG_DWORD "DebugLog" that is not 0.
bool ReadDebugSwitch(RegistryKey& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, KEY_READ | KEY_WRITE, &opened) !=
        ERROR_SUCCESS)
        return false;
    // The caller's holder takes ownership and closes the key when SetUpLogging returns.
    key.Reset(opened);
    DWORD type = 0, value = 0, size = sizeof(value);
    // A value longer than the four bytes offered makes the query fail, which counts as off.
    return RegQueryValueExW(opened, L"DebugLog", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
               ERROR_SUCCESS &&
           type == REG_DWORD && value != 0;
}

}  // namespace

// A log that cannot be opened is reported through "main" and skipped, so the remaining loggers are
// still set up.
void AddFileAppender(log4cplus::Logger logger, const std::wstring& path) {
    try {
        log4cplus::SharedAppenderPtr appender(new CWin32FileAppender(path));
        appender->setLayout(std::make_unique<log4cplus::TTCCLayout>(false));
        logger.addAppender(appender);
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(Log::Get("main"), "Failed to open log [" << path << "]: " << e.what());
    }
}

void SetUpLogging() {
    RegistryKey key;
    bool debug = ReadDebugSwitch(key);

    Path logs = GetCommonDataFolder() / L"Logs";
    // Must come before the appenders, which open their files in this folder.
    CreateFolders(logs);

    for (const auto& entry : kLogFiles)
        AddFileAppender(Log::Get(entry.logger), NativePath(logs / entry.file));

    // These loggers write nowhere; a null appender says so, where log4cplus would warn on the console.
    for (const char* silent : {"activeThreats", "history"})
        Log::Get(silent).addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));

    Firewall::SetLogger(Log::Get("firewall"));
    WebFilter::SetLogger(Log::Get("webfilter"));
    Filemon::SetLogger(Log::Get("filemon"));

    if (debug) {
        // One appender serves both loggers.
        log4cplus::SharedAppenderPtr debugger(new CDebugOutputAppender);
        debugger->setLayout(std::make_unique<log4cplus::TTCCLayout>(false));
        Log::Get("filemon").addAppender(debugger);
        Log::Get("mailmon").addAppender(debugger);
    }

    // Debug events pass only with the switch on; otherwise the threshold is INFO.
    log4cplus::Logger::getRoot().setLogLevel(debug ? log4cplus::DEBUG_LOG_LEVEL : log4cplus::INFO_LOG_LEVEL);
}

}  // namespace QCL
