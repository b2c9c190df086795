// Components that the kernel builds and wires but that this build does not carry yet: the real-time
// protection and the network filter. Each keeps the interface the kernel and the service
// use and does nothing until its own code replaces it.
#pragma once

#include <windows.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "RpcInterfaces_types.h"
#include "wardhost/activethreats/MemRescanner.h"
#include "wardhost/avcore/Threat.h"
#include "wardhost/mailmonitor/EmailMonitor.h"

namespace AvCore {
class CAvCore;
}
namespace Quarantine {
class CQuarantine;
}
class CSettings;
class CSkipList;

// Process analyser: no application lists, so every process passes.
class CProcessAnalyser : public IProcessAnalyser {
public:
    CProcessAnalyser() = default;
    // Does nothing: the lists come with the process analyser's own code.
    void LoadDatabase(const std::wstring& path);
    bool CheckProcess(DWORD processId, const std::wstring& imagePath, std::wstring& threatName) override;
};

// Real-time file monitor: built, never running; it raises none of its signals.
class CFMonitor {
public:
    boost::signals2::signal<void(const AvCore::Threat&)> ThreatPending;
    boost::signals2::signal<void(const AvCore::Threat&, QarvinAV::Action, bool)> ActionPerformed;
    boost::signals2::signal<void()> Started;
    boost::signals2::signal<void()> Stopped;

    CFMonitor(std::shared_ptr<AvCore::CAvCore> core, std::shared_ptr<Quarantine::CQuarantine> quarantine,
              std::shared_ptr<CSettings> options, CSkipList* skipList,
              std::shared_ptr<CProcessAnalyser> analyser);
    // Does nothing: there is no file-system filter in this build.
    void Start();
    void Stop();
    // Does nothing: no action, question or notification without the monitor.
    void HandleThreatFound(const AvCore::Threat& threat, const std::wstring& text);
    LONG IsRunning() const { return 0; }
};

// Device notifier: reports no devices.
class DevNotifyWrapper {
public:
    // A scan of a new device's path; the slot answers the task id.
    boost::signals2::signal<int64_t(const std::wstring&)> ScanRequest;

    DevNotifyWrapper(std::shared_ptr<AvCore::CAvCore> core, std::shared_ptr<CSettings> options);
    // Does nothing: no device notifications are registered in this build.
    void SetServiceHandle(SERVICE_STATUS_HANDLE handle);
    DWORD HandleDeviceEvent(DWORD control, DWORD eventType, LPVOID eventData);
    // Asks the kernel for a scan of the path, as a device's scan rule does; -1 when nobody answers.
    int64_t RequestScan(const std::wstring& path);
};

namespace Firewall {
class CFirewallManager;
}  // namespace Firewall

namespace WebFilter {
class CWebFilter;
}  // namespace WebFilter

// Network filter: holds its three filters and intercepts nothing.
class CNetworkFilter {
public:
    CNetworkFilter(Firewall::CFirewallManager* firewall, CEmailMonitor* mailMonitor,
                   WebFilter::CWebFilter* webFilter);

private:
    Firewall::CFirewallManager* m_firewall;  // the kernel keeps these alive longer than the filter
    CEmailMonitor* m_mailMonitor;
    WebFilter::CWebFilter* m_webFilter;
};
