/*
 * Keeps one state per protection feature and reports its changes through the collection's serials,
 * so that a client polls for changed keys and then asks GetStatus. Create registers the keys,
 * connects to each component and only then reads its current state. From there the components'
 * signals drive SetState on whatever thread they fire. The states are interlocked values outside
 * the collection's lock.
 */
#include "wardhost/kernel/CollectionFeatures.h"

#include "wardhost/filemonitor/FMonitor.h"
#include "wardhost/firewall/FirewallManager.h"
#include "wardhost/mailmonitor/EmailMonitor.h"
#include "wardhost/webfilter/WebFilter.h"

namespace {

// Never 0, which SetInitialState relies on as the mark of a state not yet reported.
LONG StatusOf(bool on) {
    return on ? 1 : 2;
}

}  // namespace

std::shared_ptr<CFeaturesCollection> CFeaturesCollection::Create(
    const std::shared_ptr<CFMonitor>& fileMonitor, const std::shared_ptr<CEmailMonitor>& mailMonitor,
    const std::shared_ptr<Firewall::CFirewallManager>& firewall,
    const std::shared_ptr<WebFilter::CWebFilter>& webFilter) {
    std::shared_ptr<CFeaturesCollection> features(new CFeaturesCollection());
    std::weak_ptr<CFeaturesCollection> weak = features;
    // For signals without an argument: the state is fixed when connecting, while follower takes it
    // from the signal. Both hold the collection weakly, since a strong reference in a component's
    // slot would keep it alive as long as the component.
    auto setter = [weak](int32_t featureId, bool on) {
        return [weak, featureId, on] {
            if (auto live = weak.lock())
                live->SetState(featureId, on);
        };
    };
    auto follower = [weak](int32_t featureId) {
        return [weak, featureId](bool on) {
            if (auto live = weak.lock())
                live->SetState(featureId, on);
        };
    };
    std::vector<boost::signals2::scoped_connection>& connections = features->m_connections;

    // Keys first, so that a report arriving while the rest is set up is seen as a change.
    features->MarkChanged(FileMonitor);
    features->MarkChanged(MailMonitor);
    if (firewall)
        features->MarkChanged(Firewall);
    if (webFilter)
        features->MarkChanged(WebFilter);
    // Connected before the states are read: a change in between is then never lost.
    if (fileMonitor) {
        // The default 2 has to become 0 first, or SetInitialState would take it for a reported
        // state and keep it. Example: IsStarted gives false, then Started fires and stores 1; the
        // exchange of 2 against 0 fails and 1 stays.
        InterlockedExchange(&features->m_fileMonitor, 0);
        connections.emplace_back(fileMonitor->Started.connect(setter(FileMonitor, true)));
        connections.emplace_back(fileMonitor->Stopped.connect(setter(FileMonitor, false)));
        features->SetInitialState(FileMonitor, fileMonitor->IsStarted());
    }
    if (mailMonitor) {
        InterlockedExchange(&features->m_mailMonitor, 0);
        connections.emplace_back(mailMonitor->Started.connect(setter(MailMonitor, true)));
        connections.emplace_back(mailMonitor->Stopped.connect(setter(MailMonitor, false)));
        features->SetInitialState(MailMonitor, mailMonitor->IsRunning() != 0);
    }
    if (firewall) {
        InterlockedExchange(&features->m_firewall, 0);
        connections.emplace_back(firewall->FirewallEnabled.connect(follower(Firewall)));
        features->SetInitialState(Firewall, firewall->IsFirewallEnabled());
    }
    if (webFilter) {
        InterlockedExchange(&features->m_webFilter, 0);
        connections.emplace_back(webFilter->EnabledChanged.connect(follower(WebFilter)));
        features->SetInitialState(WebFilter, webFilter->IsEnabled());
    }
    return features;
}

CFeaturesCollection::~CFeaturesCollection() {
    m_connections.clear();
}

volatile LONG* CFeaturesCollection::StateOf(int32_t featureId) {
    switch (featureId) {
        case FileMonitor:
            return &m_fileMonitor;
        case MailMonitor:
            return &m_mailMonitor;
        case Firewall:
            return &m_firewall;
        case WebFilter:
            return &m_webFilter;
        default:
            return nullptr;
    }
}

void CFeaturesCollection::SetInitialState(int32_t featureId, bool on) {
    // Needs one of the four feature ids, as StateOf gives null for others. No Touch is needed:
    // Create has marked the key and not yet handed out the collection.
    InterlockedCompareExchange(StateOf(featureId), StatusOf(on), 0);
}

void CFeaturesCollection::SetState(int32_t featureId, bool on) {
    volatile LONG* state = StateOf(featureId);
    if (!state)
        return;
    // Stored before the key is touched: a client that sees the new serial then reads the new
    // state. The other way round it could read the old one and get no further notice.
    InterlockedExchange(state, StatusOf(on));
    // Does nothing for a feature without an item, such as an absent firewall; the state is stored
    // all the same.
    Touch(featureId);
}

int32_t CFeaturesCollection::GetStatus(int32_t featureId) {
    volatile LONG* state = StateOf(featureId);
    // Exchanging 0 for 0 changes nothing and serves as an atomic read.
    return state ? InterlockedCompareExchange(state, 0, 0) : 0;
}
