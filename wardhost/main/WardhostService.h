// QarvinWardhost: the core service. Run is its whole life: the kernel, the RPC servers on the Core and FW
// pipes and the firewall events sender are built, the service waits for a stop, and all of it is taken
// down in a fixed order.
#pragma once

#include <windows.h>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qcl/ServiceBase.h"
#include "wardhost/Rpc/FwCallbackSender.h"
#include "wardhost/Rpc/FwRpcServer.h"
#include "wardhost/Rpc/RpcServer.h"
#include "wardhost/main/RpcStandIns.h"

class CKernel;

// The core service's identity.
inline constexpr const wchar_t* kWardhostServiceName = L"TelvarAVCoreSvc";
inline constexpr const wchar_t* kWardhostDisplayName = L"TelvarAV Core";

// Service-specific exit code of a start that failed in Run; 0 would read as a clean stop.
inline constexpr DWORD kRunFailedExitCode = 1;
// Held by the running core service; a second one finds it taken and exits.
inline constexpr const wchar_t* kWardhostInstanceMutex = L"Global\\Telvar Fullguard core service";

// The files of the running service, in the order Run builds them; native paths with backslashes.
struct WardhostPaths {
    std::wstring basesFolder;
    std::wstring activeThreatsDb;
    std::wstring optionsDb;
    std::wstring historyDb;
    std::wstring statisticsDb;
    std::wstring skipListDb;
    std::wstring versionFile;
    std::wstring firewallDb;
    std::wstring firewallSystemRules;
    std::wstring webFilterDb;

    static WardhostPaths Build();
};

class QarvinWardhost : public QCL::Service::ServiceBase {
public:
    QarvinWardhost();
    ~QarvinWardhost() override;

    void Run(DWORD argc, LPWSTR* argv) override;
    DWORD OnStop() override;
    DWORD OnShutdown() override;
    // Device events and every other control go to the kernel's device notifier.
    DWORD OnOtherControl(DWORD control, DWORD eventType, LPVOID eventData) override;

    // True once a Run has failed; the entry then ends the process with a failure too.
    bool RunFailed() const { return m_runFailed; }

private:
    void RunOnce();
    void Start();
    void WaitForStop();
    void StopAll();
    void WakeStop();
    std::shared_ptr<CKernel> Kernel();

    std::shared_ptr<CRpcServer> m_rpcServer;
    std::unique_ptr<CFwRpcServer> m_fwRpcServer;
    std::unique_ptr<CFwCallbackSender> m_fwCallbackSender;
    std::shared_ptr<CKernel> m_kernel;  // written by Run under m_stopLock, read by the control thread
    std::mutex m_stopLock;              // guards m_stopRequested and m_kernel
    std::condition_variable m_stopCondition;
    // A stop that arrives before Run waits (or while it starts) is kept here, not lost.
    bool m_stopRequested = false;
    std::atomic<bool> m_runFailed{false};  // set on the service-main thread, read by the entry
    // The sender's slots in the firewall and the web filter; cut before the sender goes.
    std::vector<boost::signals2::scoped_connection> m_senderConnections;
};
