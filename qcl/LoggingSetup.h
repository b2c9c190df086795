// The core service's logging set-up: the "DebugLog" switch, the Logs folder, one file per logger group
// and the root level. Run once at the start of the entry, after the crash handler.
#pragma once

#include <string>

#include "qcl/Log.h"

namespace QCL {

// Loggers and their files in the Logs folder, in the order the set-up attaches them.
struct LogFile {
    const char* logger;
    const wchar_t* file;
};
inline constexpr LogFile kLogFiles[] = {
    {"main", L"wardhost.log"},       {"rpc", L"wardhost.rpc.log"},    {"filemon", L"filemon.log"},
    {"mailmon", L"mailmon.log"},     {"firewall", L"firewall.log"},   {"taskReport", L"report.log"},
    {"netfilter", L"netfilter.log"}, {"webfilter", L"webfilter.log"},
};

// Throws when the Logs folder cannot be found or created.
void SetUpLogging();
// One CWin32FileAppender with a local-time TTCC layout on the logger; a failure is logged on "main"
// as "Failed to open log [<path>]: <text>" and not passed on.
void AddFileAppender(log4cplus::Logger logger, const std::wstring& path);

}  // namespace QCL
