// Tendhost, the auxiliary service: "/install", "/uninstall", "/start", "/stop" and "/debug", or with no
// verb the service dispatcher.
#include <windows.h>

#include <telvar/StartCheck.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "qcl/CrashHandler.h"
#include "qcl/Log.h"
#include "qcl/ServiceBase.h"
#include "qcl/StringConv.h"
#include "rpc/PipeNames.h"
#include "tendhost/Rpc/AuxApp.h"
#include "tendhost/common/Folders.h"
#include "tendhost/main/AuxLogging.h"
#include "tendhost/main/AuxService.h"

int wmain(int, wchar_t**) {
    try {
        // Before the crash handler and the logs, which need these folders themselves.
        if (const std::string problem = Platform::CheckStartFolders(); !problem.empty()) {
            Platform::ReportStartFailure("tendhost", problem);
            return 1;
        }
        QCL::CrashHandlerConfig crashConfig(L"tlvaux");
        QCL::InstallCrashHandler(crashConfig);
        SetUpAuxLogging();
        // The process-wide objects are built here, not during static initialisation: they read the
        // platform's configuration (drives, folders, registry), which is set up on first use.
        CInstallDateKeeper installDate;
        CAuxApp app(QarvinAV::AuxPipeName);

        auto service = std::make_unique<QarvinAuxService>(app);
        QCL::Service::ServiceInstallInfo info;
        info.service = service.get();
        info.displayName = kAuxDisplayName;
        info.description = kAuxDisplayName;
        info.startType = SERVICE_AUTO_START;
        if (!QCL::Service::ServiceBase::ProcessCommandLine(info))
            QCL::Service::ServiceBase::RunAsService(*service);

        const int exitCode = service->RunFailed() ? static_cast<int>(kAuxRunFailedExitCode) : 0;
        service.reset();
        QCL::RemoveCrashHandler();
        return exitCode;
    } catch (const std::exception& e) {
        Platform::ReportStartFailure("tendhost", e.what());
    } catch (...) {
        Platform::ReportStartFailure("tendhost", "Unhandled exception occured");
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
