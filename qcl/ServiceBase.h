// The Windows-service host of the class library: a program derives its service class from ServiceBase,
// supplies Run and the control handlers it needs, and gets the command-line verbs, the dispatcher,
// service main, the control dispatch and status reporting with its check-point rule.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

namespace QCL::Service {

class ServiceBase;

// What the program entry fills for "/install".
struct ServiceInstallInfo {
    ServiceInstallInfo();
    std::wstring description;
    std::wstring displayName;
    DWORD startType;
    ServiceBase* service;  // not owned
};

class ServiceBase {
public:
    virtual ~ServiceBase();

    // The service's work; returns when the service is to end.
    virtual void Run(DWORD argc, LPWSTR* argv) = 0;
    // Calls OnStop; the console control handler's way in.
    virtual void Stop();
    // Dispatches a control to the operations below and answers their result.
    virtual DWORD HandleControl(DWORD control, DWORD eventType, LPVOID eventData);
    virtual DWORD OnStop();
    virtual DWORD OnPause();
    virtual DWORD OnContinue();
    virtual DWORD OnShutdown();
    // Interrogate, device, power and session events, and every other control.
    virtual DWORD OnOtherControl(DWORD control, DWORD eventType, LPVOID eventData);

    // Reports a status; 0 without calling SetServiceStatus when there is no status handle (console run).
    BOOL SetStatus(DWORD state, DWORD serviceSpecificExitCode, DWORD waitHint);
    BOOL SetStatus(DWORD state, DWORD waitHint);

    const std::wstring& GetName() const { return m_name; }
    // Null until service main has registered the control handler; always null in a console run.
    SERVICE_STATUS_HANDLE GetStatusHandle() const { return m_statusHandle; }
    const SERVICE_STATUS& GetStatus() const { return m_status; }

    // Handles "/start", "/stop", "/uninstall", "/install" or "/debug" (any case); false without a verb.
    static bool ProcessCommandLine(const ServiceInstallInfo& info);
    // Enters the service dispatcher; throws Win32Exception "StartServiceCtrlDispatcherW failed".
    static void RunAsService(ServiceBase& service);
    // The "/debug" run: Run on the calling thread, Ctrl+C stops it.
    static void RunInConsole(ServiceBase& service);

protected:
    explicit ServiceBase(const std::wstring& name);

    // Controls accepted while not pending; the derived class sets them in its constructor.
    DWORD m_controlsAccepted = 0;

private:
    static void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
    static DWORD WINAPI ControlHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
    static BOOL WINAPI ConsoleHandler(DWORD event);

    SERVICE_STATUS_HANDLE m_statusHandle = nullptr;
    SERVICE_STATUS m_status{};
    // Never reset: pending reports carry rising check points over the whole life of the process.
    DWORD m_checkPoint = 0;
    std::wstring m_name;

    // The service the dispatcher or console run serves; written only before and after those runs.
    static std::atomic<ServiceBase*> s_current;
};

}  // namespace QCL::Service
