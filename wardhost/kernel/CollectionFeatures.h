// The states of the protection features (1 file monitor, 2 mail monitor, 4 firewall, 5 web filter),
// keyed by feature id. It follows the components itself: the monitors' started and stopped signals and
// the firewall's and web filter's enabled-changed signals store the state and report the key.
#pragma once

#include <windows.h>

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "wardhost/kernel/Collection.h"

class CFMonitor;
class CEmailMonitor;
namespace Firewall {
class CFirewallManager;
}
namespace WebFilter {
class CWebFilter;
}

class CFeaturesCollection : public CCollection {
public:
    enum FeatureId : int32_t { FileMonitor = 1, MailMonitor = 2, Firewall = 4, WebFilter = 5 };

    // Starts from each present component's state and follows it from then on. An absent (empty) component's
    // feature stays off; the two monitors always have an item, the firewall and the web filter only when
    // present. The collection holds none of them.
    static std::shared_ptr<CFeaturesCollection> Create(
        const std::shared_ptr<CFMonitor>& fileMonitor, const std::shared_ptr<CEmailMonitor>& mailMonitor,
        const std::shared_ptr<Firewall::CFirewallManager>& firewall,
        const std::shared_ptr<WebFilter::CWebFilter>& webFilter);
    ~CFeaturesCollection();

    // Stores 1 (on) or 2 (off), then touches the key; any thread.
    void SetState(int32_t featureId, bool on);
    // The stored state of feature 1, 2, 4 or 5; 0 for any other id. Takes no lock.
    int32_t GetStatus(int32_t featureId);

private:
    CFeaturesCollection() = default;
    volatile LONG* StateOf(int32_t featureId);
    // The first state a component reports wins over the one read when following began, which may be older.
    void SetInitialState(int32_t featureId, bool on);

    // QarvinAV::FeatureStatus values, interlocked only; 0 while a followed component's state is unknown.
    volatile LONG m_fileMonitor = 2;
    volatile LONG m_mailMonitor = 2;
    volatile LONG m_firewall = 2;
    volatile LONG m_webFilter = 2;
    // Cut before the states go; a slot that runs meanwhile holds the collection alive.
    std::vector<boost::signals2::scoped_connection> m_connections;
};
