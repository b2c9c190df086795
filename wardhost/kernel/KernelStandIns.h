// Components that the kernel builds and wires but that this build does not carry yet: the network
// filter. It keeps the interface the kernel and the service use and does nothing until its own code
// replaces it.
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
