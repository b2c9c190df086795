/*
 * Puts one thin front on the decision core: calls go straight to the core or its rule manager, and
 * their change signals come back out through the manager's own. After a successful AddApplication,
 * ModifyApplication, SetApplicationMode, EnableRule or ImportSystemRules, the questions still
 * waiting for the user are checked again, since a new rule or mode may now answer them. The
 * manager keeps no state beyond the core and the signal connections, and takes no lock of its own.
 */
#include "wardhost/firewall/FirewallManager.h"

#include "wardhost/firewall/AppInfo.h"
#include "wardhost/firewall/FwNetEventHandler.h"
#include "wardhost/firewall/FwRuleFiles.h"

namespace Firewall {

// Each slot captures this, which stays valid because the class cannot be copied and the destructor
// cuts the connections first. The rule manager's ids arrive as long, which is 32 bits on Windows,
// so the casts to int32_t lose nothing.
CFirewallManager::CFirewallManager(const std::wstring& databasePath, ApplicationCheck check)
    : m_core(std::make_unique<CFwCore>(databasePath, std::move(check))) {
    CFwRuleManager& rules = *m_core->GetRuleManager();
    m_relays.emplace_back(rules.ApplicationAdded.connect(
        [this](const Application& app, bool automatic) { ApplicationAdded(app, automatic); }));
    m_relays.emplace_back(
        rules.ApplicationRemoved.connect([this](long id) { ApplicationRemoved(static_cast<int32_t>(id)); }));
    m_relays.emplace_back(
        rules.ApplicationUpdated.connect([this](const Application& app) { ApplicationUpdated(app); }));
    m_relays.emplace_back(rules.RuleAdded.connect(
        [this](long appId, const Rule& rule) { RuleAdded(static_cast<int32_t>(appId), rule); }));
    m_relays.emplace_back(rules.RuleRemoved.connect([this](long appId, long ruleId) {
        RuleRemoved(static_cast<int32_t>(appId), static_cast<int32_t>(ruleId));
    }));
    m_relays.emplace_back(rules.RuleUpdated.connect([this](RuleGroup group, long appId, const Rule& rule) {
        RuleUpdated(group, static_cast<int32_t>(appId), rule);
    }));
    m_relays.emplace_back(rules.SysGroupUpdated.connect([this](long id, bool enabled, bool allow) {
        SysGroupUpdated(static_cast<int32_t>(id), enabled, allow);
    }));
    // The core raises this on its worker thread, so a slow slot delays the decisions on other
    // connections.
    m_relays.emplace_back(m_core->NotificationQueued.connect([this] { NotificationQueued(); }));
    m_relays.emplace_back(m_core->EnabledChanged.connect([this](bool enabled) { FirewallEnabled(enabled); }));
}

// The relays go first, so signals raised while the core shuts down are no longer passed on.
// Resetting the core then joins its worker thread while the manager's own signals still exist.
CFirewallManager::~CFirewallManager() {
    m_relays.clear();
    m_core.reset();
}

void CFirewallManager::EnableFirewall(bool enable) {
    m_core->SetEnabled(enable);
}

bool CFirewallManager::IsFirewallEnabled() {
    return m_core->IsEnabled();
}

void CFirewallManager::SetFirewallMode(int32_t mode) {
    m_core->SetMode(mode);
}

int32_t CFirewallManager::GetFirewallMode() {
    return m_core->GetMode();
}

int32_t CFirewallManager::AddApplication(const std::wstring& path, ApplicationMode mode,
                                         const RuleList* rules) {
    Application app;
    app.path = path;
    app.mode = mode;
    if (rules)
        app.rules = *rules;
    // Neither result is tested, so a file that yields no icon can still be added.
    GetFileDescription(app.appName, path);
    ExtractIconResource(app.icon, path, 32, 32);
    const int32_t id = m_core->GetRuleManager()->AddApplication(app, false, false);
    // Only a stored application can answer a held question, so a failed add skips the recheck.
    if (id > 0)
        m_core->RecheckPendingUserRequests();
    return id;
}

bool CFirewallManager::RemoveApplication(int32_t appId) {
    return m_core->GetRuleManager()->RemoveApplication(appId);
}

bool CFirewallManager::ModifyApplication(int32_t appId, ApplicationMode mode, const RuleList* rules) {
    if (!m_core->GetRuleManager()->UpdateApplication(appId, &mode, rules))
        return false;
    m_core->RecheckPendingUserRequests();
    return true;
}

bool CFirewallManager::SetApplicationMode(int32_t appId, ApplicationMode mode) {
    if (!m_core->GetRuleManager()->UpdateApplication(appId, &mode, nullptr))
        return false;
    m_core->RecheckPendingUserRequests();
    return true;
}

bool CFirewallManager::RemoveRule(int32_t appId, int32_t ruleId) {
    return m_core->GetRuleManager()->RemoveRule(appId, ruleId);
}

bool CFirewallManager::EnableRule(RuleGroup group, int32_t appId, int32_t ruleId, bool enable) {
    if (!m_core->GetRuleManager()->EnableRule(group, appId, ruleId, enable))
        return false;
    m_core->RecheckPendingUserRequests();
    return true;
}

void CFirewallManager::GetApplicationList(std::vector<int32_t>& ids, RuleGroup group) {
    m_core->GetRuleManager()->GetApplicationList(ids, group);
}

bool CFirewallManager::GetApplication(Application& app, RuleGroup group, int32_t appId) {
    return m_core->GetRuleManager()->GetApplication(app, group, appId, false);
}

int32_t CFirewallManager::GetRulesCount(RuleGroup group, int32_t appId) {
    return m_core->GetRuleManager()->GetRulesCount(group, appId);
}

bool CFirewallManager::GetRuleByPos(Rule& rule, RuleGroup group, int32_t appId, int32_t position) {
    return m_core->GetRuleManager()->GetRuleByPos(rule, group, appId, static_cast<unsigned>(position));
}

bool CFirewallManager::GetQueuedNotification(Notification& notification) {
    return m_core->GetQueuedNotification(notification);
}

// The cast keeps the bit pattern, and the core compares only the low 32 bits. An id 0x80000005
// that was sign-extended on its way here arrives as 0xFFFFFFFF80000005 and still matches.
void CFirewallManager::ReplyNotification(int64_t id, const Response& response) {
    m_core->ReplyNotification(static_cast<uint64_t>(id), response);
}

void CFirewallManager::GetSysGroups(std::vector<SysGroup>& groups) {
    m_core->GetRuleManager()->GetSysGroups(groups);
}

// Null stands for the setting this call does not give, here the allow flag; SetSysGroupMode does
// the reverse.
bool CFirewallManager::EnableSysGroup(int32_t groupId, bool enable) {
    return m_core->GetRuleManager()->EnableSysGroup(groupId, &enable, nullptr);
}

bool CFirewallManager::SetSysGroupMode(int32_t groupId, bool allow) {
    return m_core->GetRuleManager()->EnableSysGroup(groupId, nullptr, &allow);
}

// Parsing fills local maps, and the rule manager is touched only after the parser has succeeded.
// GroupReloaded comes last, so a slot that reads the system group back finds the new rules.
bool CFirewallManager::ImportSystemRules(const std::wstring& path) {
    ApplicationMap applications;
    SysGroupMap groups;
    if (!ParseSystemRules(applications, groups, path))
        return false;
    m_core->GetRuleManager()->SetSystemRules(applications, groups);
    m_core->RecheckPendingUserRequests();
    GroupReloaded(GroupSystem);
    return true;
}

CFwNetEventHandler* CFirewallManager::GetNetEventHandler() {
    return m_core->GetNetEventHandler();
}

nfapi::NF_EventHandler* CFirewallManager::SetNextNetEventHandler(nfapi::NF_EventHandler* handler) {
    return m_core->GetNetEventHandler()->SetNextHandler(handler);
}

}  // namespace Firewall
