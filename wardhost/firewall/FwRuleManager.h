// The firewall's rule model in memory: the system applications (from the system rule file), the user
// applications (from the rule store), the system groups, and the process-information cache the decisions
// use. Every change goes to the store first and reaches memory only when the store took it; then one
// signal announces it.
#pragma once

#include <boost/signals2/signal.hpp>

#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "wardhost/firewall/FwStorage.h"
#include "wardhost/firewall/FwTypes.h"

namespace Firewall {

class CFwRuleManager {
public:
    // Raised on the changing thread while the operation lock is held and the data lock is free: a slot must
    // not call a change operation of the manager.
    boost::signals2::signal<void(long appId, const Rule& rule)> RuleAdded;  // raised by no operation
    boost::signals2::signal<void(long appId, long ruleId)> RuleRemoved;
    boost::signals2::signal<void(RuleGroup group, long appId, const Rule& rule)> RuleUpdated;
    boost::signals2::signal<void(const Application& app, bool automatic)> ApplicationAdded;
    boost::signals2::signal<void(long id)> ApplicationRemoved;
    boost::signals2::signal<void(const Application& app)> ApplicationUpdated;
    boost::signals2::signal<void(long id, bool enabled, bool allow)> SysGroupUpdated;

    // Loads the user applications from the store; a failed load leaves whatever the store read.
    explicit CFwRuleManager(CFwStorage& storage);
    ~CFwRuleManager();
    CFwRuleManager(const CFwRuleManager&) = delete;
    CFwRuleManager& operator=(const CFwRuleManager&) = delete;

    // Reads; out lists are cleared first.
    void GetApplicationList(std::vector<int32_t>& ids, RuleGroup group);
    int GetRulesCount(RuleGroup group, int32_t appId);
    bool GetRuleByPos(Rule& rule, RuleGroup group, int32_t appId, unsigned position);
    bool GetApplication(Application& app, RuleGroup group, int32_t appId, bool withRules);
    bool GetApplicationMode(ApplicationMode& mode, RuleGroup group, int32_t appId);
    void GetSysGroups(std::vector<SysGroup>& groups);

    // Changes (user applications only, group states for the system ones).
    int32_t AddApplication(const Application& app, bool replace, bool automatic);
    bool UpdateApplication(int32_t id, const ApplicationMode* mode, const RuleList* rules);
    bool RemoveApplication(int32_t id);
    bool RemoveRule(int32_t appId, int32_t ruleId);
    bool EnableRule(RuleGroup group, int32_t appId, int32_t ruleId, bool enabled);
    bool EnableSysGroup(int32_t id, const bool* enabled, const bool* allow);
    void SetSystemRules(const ApplicationMap& applications, const SysGroupMap& groups);

    // Connection matching and the process-information cache.
    ProcessInfoPtr GetProcessInfo(uint32_t processId);
    ProcessInfoPtr AddProcessInfo(uint32_t processId, const ProcessInfoPtr& entry);
    bool FindConnectionVerdict(bool& verdict, const ConnectionInfo& connection, const ProcessInfo& process);

private:
    // These run under the data lock.
    void RefreshUserApplicationIds(int32_t id);
    ProcessInfoPtr FindCachedProcessInfo(uint32_t processId);
    static int32_t FindApplicationIdByPath(const ApplicationMap& map, const ProcessInfo& entry);
    static bool MatchApplication(bool& verdict, const ConnectionInfo& connection, const Application& app);
    static bool MatchRule(const ConnectionInfo& connection, const Rule& rule);
    static bool MatchPort(const Rule& rule, uint16_t port);
    static bool MatchAddress(const Rule& rule, const uint8_t* address, bool isV6);
    static bool IsAddressInRange(const uint8_t* lowest, const uint8_t* highest, const uint8_t* address,
                                 bool isV6);
    ApplicationMap* MapOf(RuleGroup group);
    static Rule* FindRule(Application& app, int32_t ruleId);
    SysGroup* FindSysGroup(int32_t id);
    void ApplyGroupState(int32_t id, bool enabled, bool allow);
    PortRangeList InternPortList(const PortRangeList& list);
    AddressRangeList InternAddressList(const AddressRangeList& list);
    void InternLists(RuleList& rules);

    template <class List>
    struct ByContent {
        bool operator()(const List& a, const List& b) const { return *a < *b; }
    };

    CFwStorage& m_storage;
    ApplicationMap m_systemApps;
    ApplicationMap m_userApps;
    std::map<uint32_t, ProcessInfoPtr> m_processCache;
    SysGroupMap m_sysGroups;
    std::set<PortRangeList, ByContent<PortRangeList>> m_portLists;
    std::set<AddressRangeList, ByContent<AddressRangeList>> m_addressLists;
    // Lock order: m_operationLock, then m_dataLock. The data lock guards every member above and is held only
    // for map work, never across a store call or a signal; the operation lock serialises the changes.
    std::mutex m_dataLock;
    std::mutex m_operationLock;
};

}  // namespace Firewall
