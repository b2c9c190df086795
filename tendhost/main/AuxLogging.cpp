#include "tendhost/main/AuxLogging.h"

#include <windows.h>

#include <string>

#include "qcl/Log.h"
#include "qcl/LoggingSetup.h"
#include "qcl/StringConv.h"
#include "tendhost/common/Folders.h"

namespace {

// "DebugLog" (REG_DWORD, not 0) turns on debug lines.
bool DebugLogging() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    return RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", L"DebugLog", RRF_RT_REG_DWORD,
                        nullptr, &value, &size) == ERROR_SUCCESS &&
           value != 0;
}

}  // namespace

void SetUpAuxLogging() {
    const std::string main = GetLogsFilePath("tendhost.log");
    const std::string rpc = GetLogsFilePath("tendhost.rpc.log");
    if (!main.empty()) {
        log4cplus::Logger mainLogger = QCL::Log::Get("main");
        QCL::AddFileAppender(mainLogger, QCL::ToWide(main));
        // The updater's lines share the one appender of tendhost.log: a second one on the same file would
        // write over the first's lines.
        log4cplus::Logger update = QCL::Log::Get("update");
        for (const log4cplus::SharedAppenderPtr& appender : mainLogger.getAllAppenders())
            update.addAppender(appender);
    }
    if (!rpc.empty())
        QCL::AddFileAppender(QCL::Log::Get("rpc"), QCL::ToWide(rpc));
    log4cplus::Logger::getRoot().setLogLevel(DebugLogging() ? log4cplus::DEBUG_LOG_LEVEL
                                                            : log4cplus::INFO_LOG_LEVEL);
}
