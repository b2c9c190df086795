#include "wardhost/kernel/CollectionFeatures.h"

namespace {

LONG StatusOf(bool on) {
    return on ? 1 : 2;
}

}  // namespace

CFeaturesCollection::CFeaturesCollection(bool fileMonitorRunning, bool mailMonitorRunning,
                                         std::optional<bool> firewallEnabled,
                                         std::optional<bool> webFilterEnabled) {
    InterlockedExchange(&m_fileMonitor, StatusOf(fileMonitorRunning));
    MarkChanged(FileMonitor);
    InterlockedExchange(&m_mailMonitor, StatusOf(mailMonitorRunning));
    MarkChanged(MailMonitor);
    if (firewallEnabled) {
        InterlockedExchange(&m_firewall, StatusOf(*firewallEnabled));
        MarkChanged(Firewall);
    }
    if (webFilterEnabled) {
        InterlockedExchange(&m_webFilter, StatusOf(*webFilterEnabled));
        MarkChanged(WebFilter);
    }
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

void CFeaturesCollection::SetState(int32_t featureId, bool on) {
    volatile LONG* state = StateOf(featureId);
    if (!state)
        return;
    InterlockedExchange(state, StatusOf(on));
    Touch(featureId);
}

int32_t CFeaturesCollection::GetStatus(int32_t featureId) {
    volatile LONG* state = StateOf(featureId);
    return state ? InterlockedCompareExchange(state, 0, 0) : 0;
}
