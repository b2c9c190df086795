// Components that the kernel builds and wires but that this build does not carry yet: the file
// monitor and the network filter. Each keeps the interface the kernel and the service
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

#include "wardhost/processanalyser/ProcessAnalyser.h"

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
