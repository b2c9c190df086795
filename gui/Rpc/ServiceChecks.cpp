/*
 * Judges by a connection's state whether a service has to be started, and answers with that state
 * after a fresh Connect, not with what the start reported. The core and firewall checks share one
 * template: it first gets the auxiliary service up and has that start the target, and turns to the
 * service manager itself only when the auxiliary service cannot be reached. The auxiliary
 * service's own check has just the service manager. Repair goes straight to the auxiliary
 * connection and does not try to start that service.
 */
#include "gui/Rpc/ServiceChecks.h"

#include <algorithm>
#include <cstdio>

#include "qcl/Handles.h"

namespace {

// Reconnection off for the scope; on again on every way out.
template <class Connection>
class CReconnectPause {
public:
    explicit CReconnectPause(Connection& connection) : m_connection(connection) {
        m_connection.SetReconnectEnabled(false);
    }
    // Turns reconnecting on whatever it was before, so a connection meant to stay without it must
    // not go through these checks.
    ~CReconnectPause() { m_connection.SetReconnectEnabled(true); }
    CReconnectPause(const CReconnectPause&) = delete;
    CReconnectPause& operator=(const CReconnectPause&) = delete;

private:
    Connection& m_connection;
};

bool Query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                sizeof(status), &needed) != FALSE;
}

// A hint of 30000 gives 3000 ms; 0 is raised to 1000 and 120000 is cut to 5000.
DWORD PollMs(DWORD waitHint) {
    return std::clamp<DWORD>(waitHint / 10, 1000, 5000);
}

// Polls while the service stays in `pending`; gives up when its check point stops moving for a wait hint.
bool WaitWhilePending(SC_HANDLE service, DWORD pending, SERVICE_STATUS_PROCESS& status) {
    DWORD start = GetTickCount();
    DWORD checkPoint = status.dwCheckPoint;
    while (status.dwCurrentState == pending) {
        Sleep(PollMs(status.dwWaitHint));
        if (!Query(service, status))
            return false;
        // Progress restarts the clock, so a slow service may take many hints in all while its
        // check point keeps rising. With a hint of 20000 it is polled every 2000 ms and given up
        // once more than 20000 ms pass without a rise.
        if (status.dwCheckPoint > checkPoint) {
            start = GetTickCount();
            checkPoint = status.dwCheckPoint;
        } else if (GetTickCount() - start > status.dwWaitHint) {
            // The last query may have seen the service leave the state just as time ran out; that
            // still counts as success.
            return status.dwCurrentState != pending;
        }
    }
    return true;
}

template <class Connection, class Start>
bool EnsureRunning(Connection& connection, CAuxConnection& aux, const wchar_t* serviceName,
                   Start startThroughAux) {
    if (connection.IsConnected())
        return true;
    CReconnectPause<Connection> pause(connection);
    if (EnsureAuxServiceRunning(aux)) {
        // The outcome is not looked at; the Connect that follows shows whether the service is
        // there.
        aux.InvokeOn([&](QarvinAV::AuxServiceRpcClient& client) { startThroughAux(client); });
        connection.Connect();
        return connection.IsConnected();
    }
    if (!StartServiceAndWait(serviceName))
        return false;
    connection.Connect();
    return connection.IsConnected();
}

}  // namespace

BOOL StartServiceAndWait(const wchar_t* serviceName) {
    QCL::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.Get()) {
        std::printf("OpenSCManager failed (%lu)\n", static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    QCL::ServiceHandle service(
        OpenServiceW(manager.Get(), serviceName, SERVICE_START | SERVICE_QUERY_STATUS));
    if (!service.Get()) {
        std::printf("OpenService failed (%lu)\n", static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    SERVICE_STATUS_PROCESS status{};
    if (!Query(service.Get(), status)) {
        std::printf("QueryServiceStatusEx failed (%lu)\n", static_cast<unsigned long>(GetLastError()));
        return FALSE;
    }
    if (status.dwCurrentState == SERVICE_RUNNING)
        return TRUE;
    if (!WaitWhilePending(service.Get(), SERVICE_STOP_PENDING, status) ||
        status.dwCurrentState == SERVICE_STOP_PENDING) {
        std::printf("Timeout waiting for service to stop\n");
        return FALSE;
    }
    // After the wait the service can already be running or starting at someone else's request;
    // starting it again would fail.
    if (status.dwCurrentState != SERVICE_RUNNING && status.dwCurrentState != SERVICE_START_PENDING) {
        if (!StartServiceW(service.Get(), 0, nullptr)) {
            std::printf("StartService failed (%lu)\n", static_cast<unsigned long>(GetLastError()));
            return FALSE;
        }
        // StartServiceW does not update status. Without this query it would still hold the state
        // from before the start, the wait below would return at once and a starting service would
        // be reported as not started.
        if (!Query(service.Get(), status)) {
            std::printf("QueryServiceStatusEx failed (%lu)\n", static_cast<unsigned long>(GetLastError()));
            return FALSE;
        }
    }
    // The result is not needed: a timeout or failed query shows in the state checked next.
    WaitWhilePending(service.Get(), SERVICE_START_PENDING, status);
    if (status.dwCurrentState != SERVICE_RUNNING) {
        std::printf("Service not started (state %lu)\n", static_cast<unsigned long>(status.dwCurrentState));
        return FALSE;
    }
    return TRUE;
}

bool EnsureAuxServiceRunning(CAuxConnection& aux) {
    if (aux.IsConnected())
        return true;
    CReconnectPause<CAuxConnection> pause(aux);
    if (!StartServiceAndWait(L"TelvarTendhostSvc"))
        return false;
    aux.Connect();
    return aux.IsConnected();
}

bool EnsureCoreServiceRunning(CRpcProxy& core, CAuxConnection& aux) {
    return EnsureRunning(core, aux, L"TelvarAVCoreSvc",
                         [](QarvinAV::AuxServiceRpcClient& client) { client.StartAvKernelService(); });
}

bool EnsureFirewallServiceRunning(CFirewallConnection& firewall, CAuxConnection& aux) {
    return EnsureRunning(firewall, aux, L"TelvarAVFWSvc",
                         [](QarvinAV::AuxServiceRpcClient& client) { client.StartAvFirewallService(); });
}

bool RepairCoreService(CRpcProxy& core, CAuxConnection& aux) {
    if (core.IsConnected())
        return true;
    CReconnectPause<CRpcProxy> pause(core);
    return aux.InvokeOn([](QarvinAV::AuxServiceRpcClient& client) { return client.StartRepair(0); }, false);
}
