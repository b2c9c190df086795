// The firewall's one entry point in the core service: owns the decision core, loads the system rules,
// rechecks held questions after changes that can decide them, and relays the components' change signals.
#pragma once

#include <windows.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wardhost/firewall/FwCore.h"
#include "wardhost/firewall/FwTypes.h"

namespace nfapi {
class NF_EventHandler;
}

namespace Firewall {

class CFwNetEventHandler;

class CFirewallManager {
public:
    // Raised on the changing thread; the rule manager raises its own while it holds its operation lock, so a
    // slot must not start another change of the firewall.
    boost::signals2::signal<void(bool enabled)> FirewallEnabled;
    boost::signals2::signal<void(int32_t appId, const Rule& rule)> RuleAdded;
    boost::signals2::signal<void(int32_t appId, int32_t ruleId)> RuleRemoved;
    boost::signals2::signal<void(RuleGroup group, int32_t appId, const Rule& rule)> RuleUpdated;
    boost::signals2::signal<void(const Application& app, bool automatic)> ApplicationAdded;
    boost::signals2::signal<void(int32_t appId)> ApplicationRemoved;
    boost::signals2::signal<void(const Application& app)> ApplicationUpdated;
    boost::signals2::signal<void(RuleGroup group)> GroupReloaded;
    boost::signals2::signal<void()> NotificationQueued;
    boost::signals2::signal<void(int32_t groupId, bool enabled, bool allow)> SysGroupUpdated;

    // Throws what the decision core throws.
    CFirewallManager(const std::wstring& databasePath, ApplicationCheck check);
    ~CFirewallManager();
    CFirewallManager(const CFirewallManager&) = delete;
    CFirewallManager& operator=(const CFirewallManager&) = delete;

    void EnableFirewall(bool enable);
    bool IsFirewallEnabled();
    void SetFirewallMode(int32_t mode);
    int32_t GetFirewallMode();
    // The new application's id, or -1.
    int32_t AddApplication(const std::wstring& path, ApplicationMode mode, const RuleList* rules);
    bool RemoveApplication(int32_t appId);
    bool ModifyApplication(int32_t appId, ApplicationMode mode, const RuleList* rules);
    bool SetApplicationMode(int32_t appId, ApplicationMode mode);
    bool RemoveRule(int32_t appId, int32_t ruleId);
    bool EnableRule(RuleGroup group, int32_t appId, int32_t ruleId, bool enable);
    void GetApplicationList(std::vector<int32_t>& ids, RuleGroup group);
    // Without its rules.
    bool GetApplication(Application& app, RuleGroup group, int32_t appId);
    int32_t GetRulesCount(RuleGroup group, int32_t appId);
    bool GetRuleByPos(Rule& rule, RuleGroup group, int32_t appId, int32_t position);
    bool GetQueuedNotification(Notification& notification);
    void ReplyNotification(int64_t id, const Response& response);
    void GetSysGroups(std::vector<SysGroup>& groups);
    bool EnableSysGroup(int32_t groupId, bool enable);
    bool SetSysGroupMode(int32_t groupId, bool allow);
    // False (the rules in force kept) for a missing or damaged file.
    bool ImportSystemRules(const std::wstring& path);

    // The core keeps ownership; valid until the facade goes.
    CFwNetEventHandler* GetNetEventHandler();
    // Installs the handler that allowed connections' events pass to; the one installed before.
    nfapi::NF_EventHandler* SetNextNetEventHandler(nfapi::NF_EventHandler* handler);

private:
    std::unique_ptr<CFwCore> m_core;
    std::vector<boost::signals2::scoped_connection> m_relays;  // cut before the core goes
};

}  // namespace Firewall
