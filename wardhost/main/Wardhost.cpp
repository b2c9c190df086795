// Wardhost, the core service: "/install", "/uninstall", "/start", "/stop" and "/debug", or with no verb the
// service dispatcher.
#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "qcl/CrashHandler.h"
#include "telvar/StartCheck.h"
#include "qcl/Log.h"
#include "qcl/LoggingSetup.h"
#include "qcl/ServiceBase.h"
#include "qcl/StringConv.h"
#include "wardhost/main/WardhostService.h"

int wmain(int, wchar_t**) {
    try {
        // Before the crash handler and the logs, which need these folders themselves.
        if (const std::string problem = Platform::CheckStartFolders(); !problem.empty()) {
            Platform::ReportStartFailure("wardhost", problem);
            return static_cast<int>(kRunFailedExitCode);
        }
        QCL::CrashHandlerConfig crashConfig(L"tlvcore");
        QCL::InstallCrashHandler(crashConfig);
        QCL::SetUpLogging();

        auto service = std::make_unique<QarvinWardhost>();
        QCL::Service::ServiceInstallInfo info;
        info.service = service.get();
        info.displayName = kWardhostDisplayName;
        info.description = kWardhostDisplayName;
        info.startType = SERVICE_AUTO_START;
        if (!QCL::Service::ServiceBase::ProcessCommandLine(info))
            QCL::Service::ServiceBase::RunAsService(*service);

        // A start that failed in Run fails the process too, in a console run as under the service manager.
        int exitCode = service->RunFailed() ? static_cast<int>(kRunFailedExitCode) : 0;
        service.reset();
        QCL::RemoveCrashHandler();
        return exitCode;
    } catch (const std::exception& e) {
        // The logs may not be set up yet: the console and the system log hear it too.
        QCL_LOG_FATAL(QCL::Log::Get("main"), e.what());
        Platform::ReportStartFailure("wardhost", e.what());
    } catch (...) {
        QCL_LOG_FATAL(QCL::Log::Get("main"), "Unhandled exception occured");
        Platform::ReportStartFailure("wardhost", "Unhandled exception occured");
    }
    return -1;
}

// The C runtime's wide entry: the arguments arrive in the system code page.
int main(int argc, char** argv) {
    std::vector<std::wstring> arguments(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i)
        arguments[i] = QCL::ToWide(argv[i]);
    std::vector<wchar_t*> pointers;
    for (auto& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return wmain(argc, pointers.data());
}
