/*
 * Each by-name function opens the service control manager, then the named service, for the length
 * of one call; nothing is kept between calls. Starting and stopping share one pattern: read the
 * status, send the request, then sleep and read again until the state changes, a time limit passes
 * or a read fails. The start side judges progress by the checkpoint, the stop side by elapsed time
 * against one budget. The two configuration functions both rest on QueryConfig.
 */
#include "tendhost/common/ServiceControl.h"

#include <cstdio>
#include <vector>

#include "qcl/Handles.h"
#include "qcl/StringConv.h"

namespace {

// Upper limits for ServicePollInterval, so that a long wait hint does not delay noticing a state
// change. A hint of 120000 ms asks for 12000, cut to 5000 in WaitWhilePending and to 10000 in the
// stop loops.
constexpr DWORD kStartPollUpperMs = 5000;
constexpr DWORD kStopPollUpperMs = 10000;
constexpr DWORD kStopBudgetMs = 200;

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                sizeof(status), &needed) != FALSE;
}

// The configuration of a service in a buffer of the size it asks for; empty on failure.
std::vector<BYTE> QueryConfig(SC_HANDLE service) {
    // The first call passes no buffer to learn the size, so it is expected to fail with
    // ERROR_INSUFFICIENT_BUFFER. The strings of the structure lie in this same buffer, so a caller
    // must keep the vector alive while it uses them.
    DWORD needed = 0;
    if (QueryServiceConfigW(service, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return {};
    std::vector<BYTE> buffer(needed);
    if (!QueryServiceConfigW(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data()), needed,
                             &needed))
        return {};
    return buffer;
}

// Waits while the service is in `pending`, as long as its checkpoint keeps moving within its wait hint.
// False when the status cannot be read (`readFailed`) or the checkpoint stalled (`timedOut`).
bool WaitWhilePending(SC_HANDLE service, DWORD pending, SERVICE_STATUS_PROCESS& status, bool& timedOut) {
    timedOut = false;
    // `since` marks the last progress, not the start of the wait, so a slow service may take many
    // times its hint while its checkpoint grows. With a hint of 30000 the loop polls every 3000 ms
    // and gives up once more than 30000 ms pass without a higher checkpoint. Any state other than
    // `pending` at entry returns true at once.
    DWORD since = GetTickCount();
    DWORD checkPoint = status.dwCheckPoint;
    while (status.dwCurrentState == pending) {
        Sleep(ServicePollInterval(status.dwWaitHint, kStartPollUpperMs));
        if (!QueryStatus(service, status)) {
            std::printf("QueryServiceStatusEx failed (%d)\n", static_cast<int>(GetLastError()));
            return false;
        }
        if (status.dwCheckPoint > checkPoint) {
            since = GetTickCount();
            checkPoint = status.dwCheckPoint;
        } else if (GetTickCount() - since > status.dwWaitHint) {
            timedOut = true;
            return false;
        }
    }
    return true;
}

// Polls until the service has stopped; the budget counts from `start`.
DWORD PollUntilStopped(SC_HANDLE service, DWORD start, DWORD budgetMs) {
    SERVICE_STATUS_PROCESS status{};
    if (!QueryStatus(service, status))
        return GetLastError();
    while (status.dwCurrentState != SERVICE_STOPPED) {
        Sleep(ServicePollInterval(status.dwWaitHint, kStopPollUpperMs));
        if (!QueryStatus(service, status))
            return GetLastError();
        // The state is tested before the time, so a stop counts even when this sleep overran the
        // budget. The sleep lasts 1000 ms or more, so a smaller budget still gets one full poll.
        if (status.dwCurrentState == SERVICE_STOPPED)
            break;
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 it
        // gives 512 ms.
        if (GetTickCount() - start > budgetMs)
            return ERROR_TIMEOUT;
    }
    return 0;
}

}  // namespace

// Hints below 10000, 0 included, give 1000 ms, and 30000 gives 3000. The upper limit is applied
// last, so it wins even when it is below 1000.
DWORD ServicePollInterval(DWORD waitHint, DWORD upperMs) {
    DWORD interval = waitHint / 10;
    if (interval < 1000)
        interval = 1000;
    if (interval > upperMs)
        interval = upperMs;
    return interval;
}

bool StartServiceByName(const std::string& name) {
    QCL::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        std::printf("OpenSCManager failed (%d)\n", static_cast<int>(GetLastError()));
        return false;
    }
    QCL::ServiceHandle service(OpenServiceW(manager.Get(), QCL::ToWide(name).c_str(), SERVICE_ALL_ACCESS));
    if (!service) {
        std::printf("OpenService failed (%d)\n", static_cast<int>(GetLastError()));
        return false;
    }
    SERVICE_STATUS_PROCESS status{};
    if (!QueryStatus(service.Get(), status)) {
        std::printf("QueryServiceStatusEx failed (%d)\n", static_cast<int>(GetLastError()));
        return false;
    }
    // Start pending, running and paused all count as success here, without waiting for the service
    // to run.
    if (status.dwCurrentState != SERVICE_STOPPED && status.dwCurrentState != SERVICE_STOP_PENDING) {
        std::printf("Cannot start the service because it is already running\n");
        return true;
    }
    // A start request would fail while the service is still stopping, so a stop in progress is
    // waited out first. A stopped service passes straight through.
    bool timedOut = false;
    if (!WaitWhilePending(service.Get(), SERVICE_STOP_PENDING, status, timedOut)) {
        if (timedOut)
            std::printf("Timeout waiting for service to stop\n");
        return false;
    }
    if (!StartServiceW(service.Get(), 0, nullptr)) {
        std::printf("StartService failed (%d)\n", static_cast<int>(GetLastError()));
        return false;
    }
    std::printf("Service start pending...\n");
    // `status` still says stopped from before the start. Without this fresh read the wait below
    // would end at once and the start would be reported as failed.
    if (!QueryStatus(service.Get(), status)) {
        std::printf("QueryServiceStatusEx failed (%d)\n", static_cast<int>(GetLastError()));
        return false;
    }
    // A stalled or unreadable start ends the wait; the state read last decides.
    WaitWhilePending(service.Get(), SERVICE_START_PENDING, status, timedOut);
    if (status.dwCurrentState == SERVICE_RUNNING) {
        std::printf("Service started successfully.\n");
        return true;
    }
    std::printf("Service not started. \n");
    std::printf("  Current State: %d\n", static_cast<int>(status.dwCurrentState));
    std::printf("  Exit Code: %d\n", static_cast<int>(status.dwWin32ExitCode));
    std::printf("  Check Point: %d\n", static_cast<int>(status.dwCheckPoint));
    std::printf("  Wait Hint: %d\n", static_cast<int>(status.dwWaitHint));
    return false;
}

void StopServiceByName(const std::string& name) {
    QCL::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    // The caller gets no result, so a missing service, a refused stop and a timeout all look the
    // same to it.
    if (!manager)
        return;
    QCL::ServiceHandle service(OpenServiceW(manager.Get(), QCL::ToWide(name).c_str(), SERVICE_ALL_ACCESS));
    if (!service)
        return;
    // The stops go on by themselves; the short budget only keeps the caller from waiting for them.
    StopServiceAndDependents(manager.Get(), service.Get(), true, kStopBudgetMs);
}

DWORD StopServiceAndDependents(SC_HANDLE manager, SC_HANDLE service, bool stopDependants, DWORD budgetMs) {
    // One start time serves the whole call: an earlier stop, each dependant and the service itself
    // draw on the same budget. With 15000 ms, a dependant that takes 3000 leaves about 12000 for
    // the rest.
    const DWORD start = GetTickCount();
    SERVICE_STATUS_PROCESS status{};
    if (!QueryStatus(service, status))
        return GetLastError();
    if (status.dwCurrentState == SERVICE_STOPPED)
        return 0;
    // A stop already under way is awaited, not requested again. If the service leaves this state
    // without stopping, the normal stop below follows.
    while (status.dwCurrentState == SERVICE_STOP_PENDING) {
        Sleep(ServicePollInterval(status.dwWaitHint, kStopPollUpperMs));
        if (!QueryStatus(service, status))
            return GetLastError();
        if (status.dwCurrentState == SERVICE_STOPPED)
            return 0;
        if (GetTickCount() - start > budgetMs)
            return ERROR_TIMEOUT;
    }
    if (stopDependants) {
        DWORD needed = 0;
        DWORD count = 0;
        // Without a buffer the call succeeds only when there are no active dependants, and then
        // there is nothing to stop first. Otherwise ERROR_MORE_DATA comes with the byte count in
        // `needed`.
        if (!EnumDependentServicesW(service, SERVICE_ACTIVE, nullptr, 0, &needed, &count)) {
            if (GetLastError() != ERROR_MORE_DATA)
                return GetLastError();
            std::vector<BYTE> buffer(needed, 0);
            auto* dependants = reinterpret_cast<LPENUM_SERVICE_STATUSW>(buffer.data());
            if (!EnumDependentServicesW(service, SERVICE_ACTIVE, dependants, needed, &needed, &count))
                return GetLastError();
            // A service cannot be stopped while others that depend on it run, so these go first,
            // each awaited before the next. The first failure or timeout returns from here, before
            // the service itself gets its stop request.
            for (DWORD i = 0; i < count; ++i) {
                QCL::ServiceHandle dependant(
                    OpenServiceW(manager, dependants[i].lpServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS));
                if (!dependant)
                    return GetLastError();
                SERVICE_STATUS stopped{};
                if (!ControlService(dependant.Get(), SERVICE_CONTROL_STOP, &stopped))
                    return GetLastError();
                if (DWORD code = PollUntilStopped(dependant.Get(), start, budgetMs))
                    return code;
            }
        }
    }
    SERVICE_STATUS stopped{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &stopped))
        return GetLastError();
    return PollUntilStopped(service, start, budgetMs);
}

bool SetServiceStartType(const std::string& name, DWORD startType) {
    QCL::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return false;
    QCL::ServiceHandle service(
        OpenServiceW(manager.Get(), QCL::ToWide(name).c_str(), SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG));
    if (!service)
        return false;
    // The change call below is given the old values read here, so that only the start type
    // differs; its null password means no change.
    std::vector<BYTE> buffer = QueryConfig(service.Get());
    if (buffer.empty())
        return false;
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    // The tag is only ever an output of the call; the one read stays.
    return ChangeServiceConfigW(service.Get(), config->dwServiceType, startType, config->dwErrorControl,
                                config->lpBinaryPathName, config->lpLoadOrderGroup, nullptr,
                                config->lpDependencies, config->lpServiceStartName, nullptr,
                                config->lpDisplayName) != FALSE;
}

std::string GetServiceBinaryPath(const std::string& name) {
    QCL::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, GENERIC_READ));
    if (!manager)
        return {};
    QCL::ServiceHandle service(OpenServiceW(manager.Get(), QCL::ToWide(name).c_str(), SERVICE_QUERY_CONFIG));
    if (!service)
        return {};
    std::vector<BYTE> buffer = QueryConfig(service.Get());
    if (buffer.empty())
        return {};
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!config->lpBinaryPathName)
        return {};
    std::wstring path = config->lpBinaryPathName;
    // A leading quote moves the start by one and the next quote ends the path, so "C:\A B\x.exe"
    // -s gives C:\A B\x.exe. Without any quote `end` is npos and the whole string is returned,
    // arguments included.
    size_t begin = !path.empty() && path[0] == L'"' ? 1 : 0;
    size_t end = path.find(L'"', begin);
    return QCL::ToNarrow(path.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin));
}
