/*
 * Installs, removes, starts and stops services through the service control manager. Each operation
 * opens the manager, then the service, and works on that handle; the handle objects close both on
 * return and on a throw. Starting and stopping send the request first and then wait through Poll,
 * which sleeps between status queries for a time taken from the service's own wait hint.
 */
#include "qcl/ServiceControl.h"

#include "qcl/Exception.h"
#include "qcl/Handles.h"

namespace QCL::Service {
namespace {

// Applies to each wait separately: StopService can use it twice, once for a stop under way and
// once for its own.
constexpr DWORD kControlTimeoutMs = 30000;

ServiceHandle OpenManager() {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        throw Win32Exception("OpenSCManager failed", GetLastError());
    return manager;
}

ServiceHandle OpenForControl(SC_HANDLE manager, const std::wstring& name) {
    ServiceHandle service(OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS));
    if (!service)
        throw Win32Exception("OpenServiceW failed", GetLastError());
    return service;
}

SERVICE_STATUS_PROCESS Query(SC_HANDLE service) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof(status), &needed))
        throw Win32Exception("QueryServiceStatusEx failed", GetLastError());
    return status;
}

// Polls until `done` holds for the state; false on the time-out.
template <class Done>
bool Poll(SC_HANDLE service, DWORD timeoutMs, DWORD& current, Done done) {
    // Queried before the first sleep, so a state already reached returns at once.
    SERVICE_STATUS_PROCESS status = Query(service);
    DWORD start = GetTickCount();
    for (;;) {
        current = status.dwCurrentState;
        if (done(current))
            return true;
        // The time is checked only after a sleep, so a wait can overrun its limit by about one
        // interval.
        Sleep(PollInterval(status.dwWaitHint));
        status = Query(service);
        // Unsigned difference: the wrap of the tick counter does no harm.
        if (GetTickCount() - start > timeoutMs) {
            // The state read after the last sleep still counts, so a change just at the limit is
            // not reported as a time-out.
            current = status.dwCurrentState;
            return done(current);
        }
    }
}

}  // namespace

// A hint of 0 gives 1000 ms, 25000 gives 2500, and 200000 is capped at 10000.
DWORD PollInterval(DWORD waitHint) {
    DWORD interval = waitHint / 10;
    if (interval < 1000)
        interval = 1000;
    if (interval > 10000)
        interval = 10000;
    return interval;
}

// True means only that the state was left, not where the service went; callers have to check
// current.
bool WaitWhileState(SC_HANDLE service, DWORD state, DWORD timeoutMs, DWORD& current) {
    return Poll(service, timeoutMs, current, [state](DWORD s) { return s != state; });
}

bool WaitForState(SC_HANDLE service, DWORD state, DWORD timeoutMs, DWORD& current) {
    return Poll(service, timeoutMs, current, [state](DWORD s) { return s == state; });
}

void InstallService(const std::wstring& name, const std::wstring& binaryPath, const std::wstring& displayName,
                    const std::wstring& description, DWORD startType) {
    ServiceHandle manager = OpenManager();
    ServiceHandle service(CreateServiceW(manager.Get(), name.c_str(), displayName.c_str(), SERVICE_ALL_ACCESS,
                                         SERVICE_WIN32_OWN_PROCESS, startType, SERVICE_ERROR_NORMAL,
                                         binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service)
        throw Win32Exception("CreateServiceW failed", GetLastError());
    // An empty description skips the call and leaves the service without one.
    if (!description.empty()) {
        SERVICE_DESCRIPTIONW info{const_cast<LPWSTR>(description.c_str())};
        if (!ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &info))
            throw Win32Exception("ChangeServiceConfig2W failed", GetLastError());
    }
    // A crashed or killed service is started again after a second: protection must not stay off.
    SC_ACTION restart{SC_ACTION_RESTART, 1000};
    // One action is enough, as the manager repeats the last one for further failures. By default
    // it acts only when the process ends without having reported SERVICE_STOPPED.
    SERVICE_FAILURE_ACTIONSW recovery{0, nullptr, nullptr, 1, &restart};
    if (!ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS, &recovery))
        throw Win32Exception("ChangeServiceConfig2W failed", GetLastError());
}

void UninstallService(const std::wstring& name) {
    ServiceHandle manager = OpenManager();
    // Asks for the DELETE right alone, as nothing else is done with the handle.
    ServiceHandle service(OpenServiceW(manager.Get(), name.c_str(), DELETE));
    if (!service) {
        DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST)
            return;
        throw Win32Exception("OpenService failed", error);
    }
    if (!DeleteService(service.Get())) {
        DWORD error = GetLastError();
        // The manager removes a marked service once its last handle is closed, so there is nothing
        // left to do.
        if (error != ERROR_SERVICE_MARKED_FOR_DELETE)
            throw Win32Exception("DeleteService failed", error);
    }
}

void StartService(const std::wstring& name) {
    ServiceHandle manager = OpenManager();
    ServiceHandle service = OpenForControl(manager.Get(), name);
    // The leading :: reaches the system function past this namespace's own StartService. A service
    // that is already running makes the call fail and so throws.
    if (!::StartServiceW(service.Get(), 0, nullptr))
        throw Win32Exception("StartService failed", GetLastError());
    DWORD state = 0;
    // A service that stops during its start ends the wait early with another state; the second
    // test turns that into the same exception as a time-out.
    if (!WaitWhileState(service.Get(), SERVICE_START_PENDING, kControlTimeoutMs, state) ||
        state != SERVICE_RUNNING)
        throw ServiceException("SvcStart timed out");
}

void StopService(const std::wstring& name) {
    ServiceHandle manager = OpenManager();
    ServiceHandle service = OpenForControl(manager.Get(), name);
    DWORD state = 0;
    // A service that is already stopping would refuse another stop control, so that stop is waited
    // out first.
    if (!WaitWhileState(service.Get(), SERVICE_STOP_PENDING, kControlTimeoutMs, state))
        throw ServiceException("SvcStop timed out");
    if (state == SERVICE_STOPPED)
        return;
    SERVICE_STATUS status{};
    if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status))
        throw Win32Exception("ControlService failed", GetLastError());
    if (!WaitForState(service.Get(), SERVICE_STOPPED, kControlTimeoutMs, state))
        throw ServiceException("SvcStop timed out");
}

}  // namespace QCL::Service
