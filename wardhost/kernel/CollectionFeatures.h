// The states of the protection features (1 file monitor, 2 mail monitor, 4 firewall, 5 web filter),
// keyed by feature id. The components' started/stopped and enabled-changed notifications reach it
// through SetState, connected where those components are built.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "wardhost/kernel/Collection.h"

class CFeaturesCollection : public CCollection {
public:
    enum FeatureId : int32_t { FileMonitor = 1, MailMonitor = 2, Firewall = 4, WebFilter = 5 };

    // The monitors' running flags, and the firewall's and web filter's enabled state when present; an
    // absent component's feature stays off and has no item.
    CFeaturesCollection(bool fileMonitorRunning, bool mailMonitorRunning, std::optional<bool> firewallEnabled,
                        std::optional<bool> webFilterEnabled);

    // Stores 1 (on) or 2 (off), then touches the key; any thread.
    void SetState(int32_t featureId, bool on);
    // The stored state of feature 1, 2, 4 or 5; 0 for any other id. Takes no lock.
    int32_t GetStatus(int32_t featureId);

private:
    volatile LONG* StateOf(int32_t featureId);

    // QarvinAV::FeatureStatus values, interlocked only.
    volatile LONG m_fileMonitor = 2;
    volatile LONG m_mailMonitor = 2;
    volatile LONG m_firewall = 2;
    volatile LONG m_webFilter = 2;
};
