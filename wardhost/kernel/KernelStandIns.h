// Components that the kernel builds and wires but that this build does not carry yet: the file
// monitor, the firewall and the network filter. Each keeps the interface the kernel and the service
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

// The application check the firewall asks about a connecting program.
using ApplicationCheck = std::function<int(DWORD processId, const std::wstring& imagePath)>;

// Firewall manager: keeps its switch and mode; it filters nothing and raises no change signal.
class CFirewallManager {
public:
    boost::signals2::signal<void(bool)> FirewallEnabledChanged;
    boost::signals2::signal<void(QarvinAV::FwGroup, int32_t, const QarvinAV::FwRule&)> RuleAdded;
    boost::signals2::signal<void(QarvinAV::FwGroup, int32_t, int32_t)> RuleRemoved;
    boost::signals2::signal<void(QarvinAV::FwGroup, int32_t, const QarvinAV::FwRule&)> RuleUpdated;
    boost::signals2::signal<void(QarvinAV::FwGroup, const QarvinAV::FwApplication&, bool)> ApplicationAdded;
    boost::signals2::signal<void(QarvinAV::FwGroup, int32_t)> ApplicationRemoved;
    boost::signals2::signal<void(QarvinAV::FwGroup, const QarvinAV::FwApplication&)> ApplicationUpdated;
    boost::signals2::signal<void(QarvinAV::FwGroup)> GroupReloaded;
    boost::signals2::signal<void()> NotificationQueued;
    boost::signals2::signal<void(int32_t, bool, bool)> SysGroupUpdated;

    CFirewallManager(const std::wstring& databasePath, ApplicationCheck check);
    // Does nothing: the system rules come with the firewall's own code.
    void ImportSystemRules(const std::wstring& path);
    void EnableFirewall(bool enable);
    bool IsFirewallEnabled();
    void SetFirewallMode(int32_t mode);
    int32_t GetFirewallMode();
    // The application check as the kernel gave it, for the decision thread to come.
    int CheckApplication(DWORD processId, const std::wstring& imagePath);

private:
    ApplicationCheck m_check;
    std::mutex m_stateLock;  // guards the switch and the mode
    bool m_enabled = false;
    int32_t m_mode = 0;
};

}  // namespace Firewall

namespace WebFilter {
class CWebFilter;
}  // namespace WebFilter

// Predefined firewall rules: an empty store.
class FwRulesStorageManager {
public:
    FwRulesStorageManager() = default;
    // Does nothing: the rules file comes with the firewall's own code.
    void Load(const std::wstring& path);
    bool MatchFile(const std::wstring& imagePath, int& value);
};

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
