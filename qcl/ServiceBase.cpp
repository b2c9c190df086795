/*
 * Connects one service object to the service control manager or, for debugging, to a console.
 * RunAsService publishes the object in s_current and blocks in the dispatcher, which calls
 * ServiceMain; that registers ControlHandler and then calls Run. Controls arrive while Run is
 * still working, so a derived class has to make its control operations tell Run to end.
 * RunInConsole calls the same Run without a status handle, which turns SetStatus into a no-op, and
 * ConsoleHandler takes the place of the stop control.
 */
#include "qcl/ServiceBase.h"

#include <cstdio>
#include <vector>

#include "qcl/Exception.h"
#include "qcl/Handles.h"
#include "qcl/Paths.h"
#include "qcl/ServiceControl.h"
#include "qcl/StringConv.h"

namespace QCL::Service {

// ServiceMain and ConsoleHandler get no context argument from the system, so they find the object
// here.
std::atomic<ServiceBase*> ServiceBase::s_current{nullptr};

namespace {

bool IsPending(DWORD state) {
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
           state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

}  // namespace

// ProcessCommandLine handles no verb while service is null, so the caller has to set it.
ServiceInstallInfo::ServiceInstallInfo() : startType(SERVICE_AUTO_START), service(nullptr) {}

ServiceBase::ServiceBase(const std::wstring& name) : m_name(name) {
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
}

ServiceBase::~ServiceBase() = default;

void ServiceBase::Stop() {
    OnStop();
}

DWORD ServiceBase::HandleControl(DWORD control, DWORD eventType, LPVOID eventData) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
            return OnStop();
        case SERVICE_CONTROL_PAUSE:
            return OnPause();
        case SERVICE_CONTROL_CONTINUE:
            return OnContinue();
        case SERVICE_CONTROL_SHUTDOWN:
            return OnShutdown();
        default:
            return OnOtherControl(control, eventType, eventData);
    }
}

// This and the other default operations answer 0 (NO_ERROR) and change no state; a control the
// service accepts needs an override to have any effect.
DWORD ServiceBase::OnStop() {
    return 0;
}
DWORD ServiceBase::OnPause() {
    return 0;
}
DWORD ServiceBase::OnContinue() {
    return 0;
}
DWORD ServiceBase::OnShutdown() {
    return 0;
}
DWORD ServiceBase::OnOtherControl(DWORD, DWORD, LPVOID) {
    return 0;
}

// Only pending reports advance the check point: two start-pending reports and a running one send
// 1, 2 and 0, and a later stop-pending report sends 3.
BOOL ServiceBase::SetStatus(DWORD state, DWORD serviceSpecificExitCode, DWORD waitHint) {
    if (!m_statusHandle)
        return 0;
    bool pending = IsPending(state);
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = state;
    // No controls are accepted while pending, so a stop request is refused until the start has
    // finished.
    m_status.dwControlsAccepted = pending ? 0 : m_controlsAccepted;
    m_status.dwCheckPoint = pending ? ++m_checkPoint : 0;
    m_status.dwWaitHint = pending ? waitHint : 0;
    // The manager reads the service-specific code only when the Win32 code is
    // ERROR_SERVICE_SPECIFIC_ERROR, so a non-zero code sets both fields.
    m_status.dwWin32ExitCode = serviceSpecificExitCode != 0 ? ERROR_SERVICE_SPECIFIC_ERROR : 0;
    m_status.dwServiceSpecificExitCode = serviceSpecificExitCode;
    return SetServiceStatus(m_statusHandle, &m_status);
}

// The second argument is the wait hint here, not an exit code as in the longer overload.
BOOL ServiceBase::SetStatus(DWORD state, DWORD waitHint) {
    return SetStatus(state, 0, waitHint);
}

// Looks at the first argument alone and ignores later ones. An unknown verb also gives false, and
// exceptions from the operations reach the caller.
bool ServiceBase::ProcessCommandLine(const ServiceInstallInfo& info) {
    int argc = 0;
    LocalMemory argvBlock(CommandLineToArgvW(GetCommandLineW(), &argc));
    auto** argv = static_cast<LPWSTR*>(argvBlock.Get());
    if (!argv || argc < 2 || !info.service)
        return false;
    ServiceBase& service = *info.service;
    const wchar_t* verb = argv[1];
    if (lstrcmpiW(verb, L"/start") == 0) {
        StartService(service.m_name);
    } else if (lstrcmpiW(verb, L"/stop") == 0) {
        StopService(service.m_name);
    } else if (lstrcmpiW(verb, L"/uninstall") == 0) {
        UninstallService(service.m_name);
    } else if (lstrcmpiW(verb, L"/install") == 0) {
        // Quoted, so a folder with spaces stays one program path.
        std::wstring binaryPath = L"\"" + NativePath(GetModulePath()) + L"\"";
        InstallService(service.m_name, binaryPath, info.displayName, info.description, info.startType);
    } else if (lstrcmpiW(verb, L"/debug") == 0) {
        // The debug run can last as long as the service, so the block is released first; verb
        // points into it and must not be read afterwards.
        argvBlock.Free();
        RunInConsole(service);
    } else {
        return false;
    }
    return true;
}

void ServiceBase::RunAsService(ServiceBase& service) {
    // The table wants a writable name, hence the copy, cut to 259 characters. For an own-process
    // service the system ignores this name.
    wchar_t name[260] = {};
    lstrcpynW(name, service.m_name.c_str(), 260);
    s_current = &service;
    SERVICE_TABLE_ENTRYW table[] = {{name, &ServiceBase::ServiceMain}, {nullptr, nullptr}};
    BOOL started = StartServiceCtrlDispatcherW(table);
    DWORD error = GetLastError();
    s_current = nullptr;
    if (!started)
        throw Win32Exception("StartServiceCtrlDispatcherW failed", error);
}

void WINAPI ServiceBase::ServiceMain(DWORD argc, LPWSTR* argv) {
    ServiceBase* service = s_current;
    if (!service)
        return;
    // The object travels as the handler's context, so ControlHandler does not depend on s_current.
    service->m_statusHandle =
        RegisterServiceCtrlHandlerExW(service->m_name.c_str(), &ServiceBase::ControlHandler, service);
    if (!service->m_statusHandle)
        return;
    try {
        // A normal return reports nothing here: Run itself has to report its states, ending with
        // SERVICE_STOPPED.
        service->Run(argc, argv);
    } catch (...) {
        // Whatever escapes Run stops the service with a service-specific failure.
        service->m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        service->m_status.dwCurrentState = SERVICE_STOPPED;
        service->m_status.dwControlsAccepted = service->m_controlsAccepted;
        service->m_status.dwCheckPoint = 0;
        service->m_status.dwWaitHint = 0;
        service->m_status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
        service->m_status.dwServiceSpecificExitCode = 0xFFFFFFFF;
        SetServiceStatus(service->m_statusHandle, &service->m_status);
    }
}

DWORD WINAPI ServiceBase::ControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context) {
    return static_cast<ServiceBase*>(context)->HandleControl(control, eventType, eventData);
}

void ServiceBase::RunInConsole(ServiceBase& service) {
    s_current = &service;
    int argc = 0;
    LocalMemory argvBlock(CommandLineToArgvW(GetCommandLineW(), &argc));
    SetConsoleCtrlHandler(&ServiceBase::ConsoleHandler, TRUE);
    try {
        // Run sees the whole command line here, with "/debug" as argument 1.
        service.Run(static_cast<DWORD>(argc), static_cast<LPWSTR*>(argvBlock.Get()));
    } catch (...) {
        s_current = nullptr;
        SetConsoleCtrlHandler(&ServiceBase::ConsoleHandler, FALSE);
        throw;
    }
    s_current = nullptr;
    // The handler names the service object, which may not outlive this run.
    SetConsoleCtrlHandler(&ServiceBase::ConsoleHandler, FALSE);
}

BOOL WINAPI ServiceBase::ConsoleHandler(DWORD event) {
    ServiceBase* service = s_current;
    if (!service || (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT))
        return FALSE;
    std::printf("Stopping %s\n", ToNarrow(service->m_name).c_str());
    std::fflush(stdout);
    // Only asks for the stop; RunInConsole goes on when Run returns.
    service->Stop();
    return TRUE;
}

}  // namespace QCL::Service
