/*
 * Holds the user's and the system's applications with their rules, and a cache of processes that
 * links each to its applications, and matches connections against them. A change holds
 * m_operationLock from start to end: it checks under m_dataLock, writes to the store with
 * m_dataLock released, then updates memory under it again. Lookups thus need not wait for the
 * store, and a failed write leaves memory as it was. m_operationLock is taken before m_dataLock.
 * Signals are raised with m_dataLock free but m_operationLock held, so a slot may read but must
 * not call a changing method on that thread.
 */
#include "wardhost/firewall/FwRuleManager.h"

#include <cstring>
#include <cwchar>

#include "wardhost/firewall/AppInfo.h"
#include "qcl/ComponentLoggers.h"

namespace Firewall {

namespace {

// Ignores case but normalizes nothing else: a short name or a forward slash makes a different
// path.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

uint16_t PortOf(const SOCKADDR* address) {
    if (!address)
        return 0;
    // Both families keep the port right after the family.
    USHORT port = 0;
    // Copied bytewise, so the address need not be aligned, then turned from network order: the
    // bytes 01 BB give 443. A missing address gives port 0.
    std::memcpy(&port, reinterpret_cast<const uint8_t*>(address) + 2, sizeof port);
    return ntohs(port);
}

}  // namespace

CFwRuleManager::CFwRuleManager(CFwStorage& storage) : m_storage(storage) {
    // The result is ignored on purpose: after a failed load the map holds what the store read.
    m_storage.Load(m_userApps);
}

CFwRuleManager::~CFwRuleManager() {
    m_portLists.clear();
    m_addressLists.clear();
    m_sysGroups.clear();
    m_processCache.clear();
    m_systemApps.clear();
    m_userApps.clear();
    RuleAdded.disconnect_all_slots();
    RuleRemoved.disconnect_all_slots();
    RuleUpdated.disconnect_all_slots();
    ApplicationAdded.disconnect_all_slots();
    ApplicationRemoved.disconnect_all_slots();
    ApplicationUpdated.disconnect_all_slots();
    SysGroupUpdated.disconnect_all_slots();
}

// Hands out the live map, so the caller must hold m_dataLock while using it. An unknown group
// gives null, which the callers treat like an unknown application.
ApplicationMap* CFwRuleManager::MapOf(RuleGroup group) {
    if (group == GroupSystem)
        return &m_systemApps;
    if (group == GroupUser)
        return &m_userApps;
    return nullptr;
}

// The pointer leads into the application's rule vector: it is valid only under m_dataLock and
// until a rule is added or removed.
Rule* CFwRuleManager::FindRule(Application& app, int32_t ruleId) {
    for (Rule& rule : app.rules)
        if (rule.id == ruleId)
            return &rule;
    return nullptr;
}

SysGroup* CFwRuleManager::FindSysGroup(int32_t id) {
    auto it = m_sysGroups.find(id);
    return it == m_sysGroups.end() ? nullptr : &it->second;
}

void CFwRuleManager::GetApplicationList(std::vector<int32_t>& ids, RuleGroup group) {
    std::lock_guard<std::mutex> data(m_dataLock);
    ids.clear();
    if (ApplicationMap* map = MapOf(group))
        for (const auto& [id, app] : *map)
            ids.push_back(id);
}

int CFwRuleManager::GetRulesCount(RuleGroup group, int32_t appId) {
    std::lock_guard<std::mutex> data(m_dataLock);
    ApplicationMap* map = MapOf(group);
    auto it = map ? map->find(appId) : ApplicationMap::iterator();
    // The map is tested first because the iterator made for a null map belongs to no container and
    // must not be compared with end(). The lookups below follow the same pattern.
    if (!map || it == map->end()) {
        QCL_LOG_WARN(GetLogger(), "GetRulesCount : Application #" << appId << " not found");
        return 0;
    }
    return static_cast<int>(it->second.rules.size());
}

bool CFwRuleManager::GetRuleByPos(Rule& rule, RuleGroup group, int32_t appId, unsigned position) {
    std::lock_guard<std::mutex> data(m_dataLock);
    ApplicationMap* map = MapOf(group);
    auto it = map ? map->find(appId) : ApplicationMap::iterator();
    if (!map || it == map->end()) {
        QCL_LOG_WARN(GetLogger(), "GetRuleByPos : Application #" << appId << " not found");
        return false;
    }
    // Positions are indexes in matching order: with three rules 0 to 2 are valid and 3 is refused.
    // Removing a rule shifts those after it, so a position does not identify a rule for long.
    if (position >= it->second.rules.size()) {
        QCL_LOG_WARN(GetLogger(), "GetRuleByPos : Rule pos " << position << " is out of range");
        return false;
    }
    rule = it->second.rules[position];
    return true;
}

bool CFwRuleManager::GetApplication(Application& app, RuleGroup group, int32_t appId, bool withRules) {
    std::lock_guard<std::mutex> data(m_dataLock);
    ApplicationMap* map = MapOf(group);
    auto it = map ? map->find(appId) : ApplicationMap::iterator();
    if (!map || it == map->end()) {
        QCL_LOG_WARN(GetLogger(), "GetApplication : Application #" << appId << " not found");
        return false;
    }
    const Application& found = it->second;
    app.id = found.id;
    app.path = found.path;
    app.mode = found.mode;
    app.appName = found.appName;
    app.icon = found.icon;
    // Cleared even when no rules are wanted, so that a reused object does not keep those of
    // another application.
    app.rules.clear();
    if (withRules)
        app.rules = found.rules;
    return true;
}

bool CFwRuleManager::GetApplicationMode(ApplicationMode& mode, RuleGroup group, int32_t appId) {
    std::lock_guard<std::mutex> data(m_dataLock);
    ApplicationMap* map = MapOf(group);
    if (!map)
        return false;
    // A missing application is an ordinary answer here and is not logged; mode keeps its old
    // value.
    auto it = map->find(appId);
    if (it == map->end())
        return false;
    mode = it->second.mode;
    return true;
}

void CFwRuleManager::GetSysGroups(std::vector<SysGroup>& groups) {
    std::lock_guard<std::mutex> data(m_dataLock);
    groups.clear();
    for (const auto& [id, group] : m_sysGroups)
        groups.push_back(group);
}

int32_t CFwRuleManager::AddApplication(const Application& app, bool replace, bool automatic) {
    std::lock_guard<std::mutex> operation(m_operationLock);
    if (app.path.empty())
        return -1;
    Application work;
    bool found = false;
    {
        std::lock_guard<std::mutex> data(m_dataLock);
        for (const auto& [id, existing] : m_userApps) {
            // The path identifies an application, not the id the caller passed. For a known path
            // the existing record is taken over and just its mode and rules are replaced, so id,
            // name and icon stay.
            if (SamePath(existing.path, app.path)) {
                work = existing;
                work.mode = app.mode;
                work.rules = app.rules;
                found = true;
                break;
            }
        }
        if (!found)
            work = app;
    }
    if (!found) {
        if (!m_storage.AddApplication(work))
            return -1;
        {
            std::lock_guard<std::mutex> data(m_dataLock);
            InternLists(work.rules);
            // The id is taken from work after the store has handled it, not from the caller's
            // object.
            m_userApps[work.id] = work;
            // Processes cached without a user application (-1) are looked up again, so a program
            // already running comes under its new entry at once.
            RefreshUserApplicationIds(-1);
        }
        ApplicationAdded(work, automatic);
        return work.id;
    }
    // Without replace a known path is refused with -1, and the existing entry stands.
    if (!replace)
        return -1;
    // Only mode 2 uses rules, so only then are the stored ones replaced.
    if (!m_storage.ModifyApplication(work.id, &work.mode, work.mode == ModeByRules ? &work.rules : nullptr))
        return -1;
    {
        std::lock_guard<std::mutex> data(m_dataLock);
        auto it = m_userApps.find(work.id);
        if (it != m_userApps.end()) {
            it->second.mode = work.mode;
            it->second.rules = work.rules;
        }
    }
    ApplicationUpdated(work);
    return work.id;
}

bool CFwRuleManager::UpdateApplication(int32_t id, const ApplicationMode* mode, const RuleList* rules) {
    // Application 0 is tried first for every connection, and a mode other than by rules always
    // decides. Set to allow all, for example, it would let everything through before any other
    // application was looked at.
    if (id == 0 && mode && *mode != ModeByRules)
        return false;
    std::lock_guard<std::mutex> operation(m_operationLock);
    {
        std::lock_guard<std::mutex> data(m_dataLock);
        if (m_userApps.find(id) == m_userApps.end()) {
            QCL_LOG_WARN(GetLogger(), "UpdateApplication : Application #" << id << " not found");
            return false;
        }
    }
    // The store works on a copy, as the caller's list is const. The same copy is swapped into
    // memory afterwards, so both end up with one content. A null mode or null rules leaves that
    // part unchanged.
    std::optional<RuleList> copy;
    if (rules)
        copy = *rules;
    if (!m_storage.ModifyApplication(id, mode, copy ? &*copy : nullptr))
        return false;
    Application changed;
    {
        std::lock_guard<std::mutex> data(m_dataLock);
        // The entry found above is still there, since removing one needs m_operationLock, which is
        // held throughout; operator[] therefore creates nothing.
        Application& app = m_userApps[id];
        if (mode)
            app.mode = *mode;
        if (copy)
            app.rules.swap(*copy);
        // Copied under the lock for the signal, which is raised after the lock is released.
        changed = app;
    }
    ApplicationUpdated(changed);
    return true;
}

bool CFwRuleManager::RemoveApplication(int32_t id) {
    // Application 0 carries the rules for all programs and cannot be removed.
    if (id == 0)
        return false;
    std::lock_guard<std::mutex> operation(m_operationLock);
    {
        std::lock_guard<std::mutex> data(m_dataLock);
        if (m_userApps.find(id) == m_userApps.end()) {
            QCL_LOG_WARN(GetLogger(), "RemoveApplication : Application #" << id << " not found");
            return false;
        }
    }
    if (!m_storage.DeleteApplication(id))
        return false;
    {
        std::lock_guard<std::mutex> data(m_dataLock);
        m_userApps.erase(id);
        // After the erase, so the search by path cannot find the removed entry again. The
        // processes that pointed to it get -1, or another application with the same path.
        RefreshUserApplicationIds(id);
    }
    ApplicationRemoved(id);
    return true;
}

bool CFwRuleManager::RemoveRule(int32_t appId, int32_t ruleId) {
    std::lock_guard<std::mutex> operation(m_operationLock);
    {
        std::lock_guard<std::mutex> data(m_dataLock);
        auto it = m_userApps.find(appId);
        if (it == m_userApps.end()) {
            QCL_LOG_WARN(GetLogger(), "RemoveRule : Application #" << appId << " not found");
            return false;
        }
        // The store deletes by rule id alone. Without this test a call with the wrong application
        // would delete another application's rule from the store.
        if (!FindRule(it->second, ruleId)) {
            QCL_LOG_WARN(GetLogger(), "RemoveRule : Rule #" << ruleId << " not found");
            return false;
        }
    }
    if (!m_storage.DeleteRule(ruleId))
        return false;
    {
        std::lock_guard<std::mutex> data(m_dataLock);
        auto it = m_userApps.find(appId);
        if (it != m_userApps.end()) {
            RuleList& rules = it->second.rules;
            for (auto rule = rules.begin(); rule != rules.end(); ++rule) {
                if (rule->id == ruleId) {
                    rules.erase(rule);
                    break;
                }
            }
        }
    }
    RuleRemoved(appId, ruleId);
    return true;
}

bool CFwRuleManager::EnableRule(RuleGroup group, int32_t appId, int32_t ruleId, bool enabled) {
    std::lock_guard<std::mutex> operation(m_operationLock);
    {
        std::lock_guard<std::mutex> data(m_dataLock);
        ApplicationMap* map = MapOf(group);
        auto it = map ? map->find(appId) : ApplicationMap::iterator();
        if (!map || it == map->end()) {
            QCL_LOG_WARN(GetLogger(), "EnableRule : Application #" << appId << " not found");
            return false;
        }
        if (!FindRule(it->second, ruleId)) {
            QCL_LOG_WARN(GetLogger(), "EnableRule : Rule #" << ruleId << " not found");
            return false;
        }
    }
    // A system rule is switched only through its group.
    if (group == GroupSystem)
        return false;
    if (!m_storage.EnableRule(ruleId, enabled))
        return false;
    Rule copy;
    {
        std::lock_guard<std::mutex> data(m_dataLock);
        auto it = m_userApps.find(appId);
        Rule* rule = it == m_userApps.end() ? nullptr : FindRule(it->second, ruleId);
        if (rule) {
            rule->enabled = enabled;
            copy = *rule;
        }
    }
    RuleUpdated(group, appId, copy);
    return true;
}

bool CFwRuleManager::EnableSysGroup(int32_t id, const bool* enabled, const bool* allow) {
    std::lock_guard<std::mutex> operation(m_operationLock);
    bool newEnabled = false, newAllow = false;
    {
        std::lock_guard<std::mutex> data(m_dataLock);
        SysGroup* group = FindSysGroup(id);
        if (!group) {
            QCL_LOG_ERROR(GetLogger(), "EnableSysGroup : Sys group #" << id << " not found");
            return false;
        }
        newEnabled = enabled ? *enabled : group->enabled;
        newAllow = allow ? *allow : group->allow;
        // Nothing to change counts as success, without a write or a signal. For a group that is
        // enabled, a call with enabled true and a null allow ends here.
        if (newEnabled == group->enabled && newAllow == group->allow)
            return true;
    }
    if (!m_storage.SetSysGroupState(id, newEnabled, newAllow))
        return false;
    {
        std::lock_guard<std::mutex> data(m_dataLock);
        if (SysGroup* group = FindSysGroup(id)) {
            group->enabled = newEnabled;
            group->allow = newAllow;
        }
        // Under the same lock as the group itself, so no connection is matched while some rules of
        // the group have the new state and others the old one.
        ApplyGroupState(id, newEnabled, newAllow);
    }
    SysGroupUpdated(id, newEnabled, newAllow);
    return true;
}

// Matching looks at a rule's own flags and never at its group, so the group's state has to be
// copied into each of its rules. The caller holds m_dataLock.
void CFwRuleManager::ApplyGroupState(int32_t id, bool enabled, bool allow) {
    for (auto& [appId, app] : m_systemApps) {
        for (Rule& rule : app.rules) {
            if (rule.groupId == id) {
                rule.enabled = enabled;
                rule.allow = allow;
            }
        }
    }
}

void CFwRuleManager::SetSystemRules(const ApplicationMap& applications, const SysGroupMap& groups) {
    std::lock_guard<std::mutex> operation(m_operationLock);
    SysGroupStateMap stored;
    if (!m_storage.LoadSysGroupStates(stored))
        stored.clear();  // the store logged why; the file's states stand
    std::lock_guard<std::mutex> data(m_dataLock);
    m_systemApps = applications;
    m_sysGroups = groups;
    for (auto& [id, group] : m_sysGroups) {
        // A state saved in the store wins over the one in the file, so a group switched earlier
        // stays switched when the rules are loaded again.
        if (auto state = stored.find(id); state != stored.end()) {
            group.enabled = state->second.enabled;
            group.allow = state->second.allow;
        }
    }
    for (auto& [id, app] : m_systemApps) {
        InternLists(app.rules);
        for (Rule& rule : app.rules) {
            if (rule.groupId <= 0)
                continue;
            if (auto state = stored.find(rule.groupId); state != stored.end()) {
                rule.enabled = state->second.enabled;
                rule.allow = state->second.allow;
            }
        }
        // Must come before the process cache is refreshed below: the comparison there is with full
        // image paths, which a path still holding a variable would not equal.
        ExpandEnvironment(app.path);
    }
    for (auto& [pid, entry] : m_processCache) {
        // Cached records are handed out as shared pointers and read by others without the lock. A
        // record is therefore never changed in place: a changed copy takes its slot, and earlier
        // holders keep the old one.
        auto copy = std::make_shared<ProcessInfo>(*entry);
        copy->systemAppId = FindApplicationIdByPath(m_systemApps, *copy);
        entry = copy;
    }
}

PortRangeList CFwRuleManager::InternPortList(const PortRangeList& list) {
    if (!list)
        return list;
    // insert gives back the element already present when the set holds an equivalent list, so
    // rules with equal lists share one object. A null list, meaning any port, stays null.
    return *m_portLists.insert(list).first;
}

AddressRangeList CFwRuleManager::InternAddressList(const AddressRangeList& list) {
    if (!list)
        return list;
    return *m_addressLists.insert(list).first;
}

void CFwRuleManager::InternLists(RuleList& rules) {
    for (Rule& rule : rules) {
        rule.ports = InternPortList(rule.ports);
        rule.addresses = InternAddressList(rule.addresses);
    }
}

// ---- Connection matching and the process cache

ProcessInfoPtr CFwRuleManager::FindCachedProcessInfo(uint32_t processId) {
    auto it = m_processCache.find(processId);
    return it == m_processCache.end() ? nullptr : it->second;
}

int32_t CFwRuleManager::FindApplicationIdByPath(const ApplicationMap& map, const ProcessInfo& entry) {
    for (const auto& [id, app] : map)
        if (SamePath(app.path, entry.imagePath))
            return id;
    // No application has this id, so FindConnectionVerdict finds nothing under it and passes on to
    // the next step.
    return -1;
}

void CFwRuleManager::RefreshUserApplicationIds(int32_t id) {
    for (auto& [pid, entry] : m_processCache) {
        if (entry->userAppId != id)
            continue;
        auto copy = std::make_shared<ProcessInfo>(*entry);
        copy->userAppId = FindApplicationIdByPath(m_userApps, *copy);
        entry = copy;
    }
}

// Null means that the image is known but no cached process shares it; the caller then builds a
// record and hands it to AddProcessInfo.
ProcessInfoPtr CFwRuleManager::GetProcessInfo(uint32_t processId) {
    std::lock_guard<std::mutex> data(m_dataLock);
    uint64_t startTime = 0;
    bool started = GetProcessStartTime(startTime, processId);
    // The entry is kept when either start time is unknown or both agree. If process 1200 was
    // cached with start time 100 and now reports 250, the id was reused and the entry goes.
    if (ProcessInfoPtr cached = FindCachedProcessInfo(processId)) {
        // A process id the system gave to a new process names another program: its entry is dropped.
        if (!started || cached->startTime == 0 || cached->startTime == startTime)
            return cached;
        m_processCache.erase(processId);
    }
    std::wstring path;
    if (!GetProcessImagePath(path, processId)) {
        // A process whose path cannot be read is cached with its id and start time alone, so the
        // next call ends at the lookup above.
        auto entry = std::make_shared<ProcessInfo>();
        entry->processId = processId;
        entry->startTime = started ? startTime : 0;
        m_processCache[processId] = entry;
        return entry;
    }
    for (auto it = m_processCache.begin(); it != m_processCache.end();) {
        // The search also prunes: entries whose process cannot be opened are removed on the way.
        // It ends at the first match, so later entries may stay until another search.
        if (!CanOpenProcess(it->first)) {
            it = m_processCache.erase(it);
            continue;
        }
        if (SamePath(it->second->imagePath, path)) {
            // Another process of the same image: its record serves, with this process's id.
            auto copy = std::make_shared<ProcessInfo>(*it->second);
            copy->processId = processId;
            copy->startTime = started ? startTime : 0;
            // This insertion may disturb the iteration, which does no harm because the method
            // returns right after it.
            m_processCache[processId] = copy;
            return copy;
        }
        ++it;
    }
    return nullptr;
}

ProcessInfoPtr CFwRuleManager::AddProcessInfo(uint32_t processId, const ProcessInfoPtr& entry) {
    std::lock_guard<std::mutex> data(m_dataLock);
    if (ProcessInfoPtr cached = FindCachedProcessInfo(processId))
        return cached;  // another thread was first
    if (!entry)
        return nullptr;
    auto copy = std::make_shared<ProcessInfo>(*entry);
    // The ids are worked out here, under the lock, because the applications may have changed while
    // the caller was building the record.
    copy->systemAppId = FindApplicationIdByPath(m_systemApps, *copy);
    copy->userAppId = FindApplicationIdByPath(m_userApps, *copy);
    if (copy->startTime == 0)
        GetProcessStartTime(copy->startTime, processId);
    m_processCache[processId] = copy;
    return copy;
}

bool CFwRuleManager::FindConnectionVerdict(bool& verdict, const ConnectionInfo& connection,
                                           const ProcessInfo& process) {
    std::lock_guard<std::mutex> data(m_dataLock);
    // The order is the precedence: the user's general rules, the user's entry for the program,
    // then the same two for the system. The first application that decides ends the walk, so a
    // system rule counts only where the user's entries left the connection open.
    const std::pair<const ApplicationMap*, int32_t> walk[] = {
        {&m_userApps, 0},
        {&m_userApps, process.userAppId},
        {&m_systemApps, 0},
        {&m_systemApps, process.systemAppId},
    };
    for (const auto& [map, id] : walk) {
        auto it = map->find(id);
        if (it != map->end() && MatchApplication(verdict, connection, it->second))
            return true;
    }
    return false;
}

bool CFwRuleManager::MatchApplication(bool& verdict, const ConnectionInfo& connection,
                                      const Application& app) {
    switch (app.mode) {
        case ModeByRules:
            // The first enabled rule that matches decides. With port 80 blocked by the first rule
            // and ports 1 to 1000 allowed by the second, port 80 is blocked and 443 allowed; in
            // the other order both would pass.
            for (const Rule& rule : app.rules) {
                if (rule.enabled && MatchRule(connection, rule)) {
                    verdict = rule.allow;
                    return true;
                }
            }
            return false;
        case ModeAllowAll:
            verdict = true;
            return true;
        case ModeAllowOutbound:
            // This mode decides inbound connections too, by blocking them; they do not go on to
            // the system's rules.
            verdict = connection.direction == DirectionOut;
            return true;
        // Any other mode value blocks, including one this code does not know.
        default:
            verdict = false;
            return true;
    }
}

bool CFwRuleManager::MatchRule(const ConnectionInfo& connection, const Rule& rule) {
    // Directions and protocols are bit sets in a rule, so one written for both directions shares a
    // bit with either.
    if ((rule.direction & connection.direction) == 0)
        return false;
    if ((rule.protocol & connection.protocol) == 0)
        return false;
    // The port of the side that is connected to: ours inbound, the other one outbound. A
    // connection from local port 51000 to remote port 443 is tested with 443.
    uint16_t port =
        PortOf(connection.direction == DirectionIn ? connection.localAddress : connection.remoteAddress);
    if (!MatchPort(rule, port))
        return false;
    const SOCKADDR* remote = connection.remoteAddress;
    if (remote && remote->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const SOCKADDR_IN*>(remote);
        return MatchAddress(rule, reinterpret_cast<const uint8_t*>(&in->sin_addr), false);
    }
    if (remote && remote->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const SOCKADDR_IN6*>(remote);
        return MatchAddress(rule, in6->sin6_addr.u.Byte, true);
    }
    return true;
}

bool CFwRuleManager::MatchPort(const Rule& rule, uint16_t port) {
    // A null list means any port, whereas a list that is present but empty matches none. Both ends
    // of a range belong to it, so a single port has equal ends.
    if (!rule.ports)
        return true;
    for (const PortRange& range : *rule.ports)
        if (range.low <= port && port <= range.high)
            return true;
    return false;
}

bool CFwRuleManager::MatchAddress(const Rule& rule, const uint8_t* address, bool isV6) {
    if (!rule.addresses)
        return true;
    for (const AddressRange& range : *rule.addresses) {
        // An IPv6 address is held only by IPv6 ranges; IPv4 ranges have their own test below.
        if (isV6 && range.isV6 == 0)
            continue;
        // An IPv4 address is passed as 4 bytes and an IPv6 address as 16; isV6 tells the test how
        // many it may read.
        if (IsAddressInRange(range.low, range.high, address, isV6))
            return true;
    }
    return false;
}

bool CFwRuleManager::IsAddressInRange(const uint8_t* lowest, const uint8_t* highest, const uint8_t* address,
                                      bool isV6) {
    size_t first = 0;
    if (!isV6) {
        // An IPv4 range sits in the last 4 of the 16 bytes with zeros before it. Other bytes there
        // mark an IPv6 range, which cannot hold an IPv4 address.
        for (size_t i = 0; i < 12; ++i)
            if (lowest[i] != 0 || highest[i] != 0)
                return false;
        first = 12;
    }
    size_t width = 16 - first;
    // The bytes are in network order, highest first, so memcmp orders them like numbers. With
    // bounds 0A 00 00 00 and 0A 00 00 FF the address 0A 00 00 4D is inside, and 0A 00 01 00 is
    // above the upper bound by its third byte.
    return std::memcmp(lowest + first, address, width) <= 0 &&
           std::memcmp(address, highest + first, width) <= 0;
}

}  // namespace Firewall
