// The firewall's rule store, FirewallDB.db: user applications and rules, the system group states the user
// changed, and the signature cache. Callers serialise their calls (the rule manager by its operation lock,
// the decision core by its signature-cache lock). Every public operation logs and answers false on failure.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "wardhost/firewall/FwTypes.h"

class CSqliteStore;

struct SignCacheEntry {
    std::wstring hash;
    bool isSigned = false;
};

using SignCacheMap = std::map<std::wstring, SignCacheEntry>;

class CFwStorage {
public:
    // Opens (creating when missing) and rebuilds a file older than the schema. A failure is logged; the store
    // then exists and every operation fails.
    explicit CFwStorage(const std::wstring& path);
    ~CFwStorage();
    CFwStorage(const CFwStorage&) = delete;
    CFwStorage& operator=(const CFwStorage&) = delete;

    static constexpr int kSchemaVersion = 6;

    int GetVersion();

    // The user applications, and under id 0 the global entry with the rules stored for application 0.
    bool Load(Firewall::ApplicationMap& applications);
    // Writes the application and its rules; the new ids are written into `application`.
    bool AddApplication(Firewall::Application& application);
    // Sets the mode when given, replaces the rules when given (every rule gets a new id, written back).
    bool ModifyApplication(int32_t id, const Firewall::ApplicationMode* mode, Firewall::RuleList* rules);
    bool DeleteApplication(int32_t id);
    bool DeleteRule(int32_t ruleId);
    bool EnableRule(int32_t ruleId, bool enabled);
    bool SetSysGroupState(int32_t id, bool enabled, bool allow);
    bool LoadSysGroupStates(Firewall::SysGroupStateMap& states);
    bool AddToSignCache(const std::wstring& path, const std::wstring& hash, bool isSigned);
    bool LoadSignCache(SignCacheMap& cache);

private:
    CSqliteStore& Store();

    std::unique_ptr<CSqliteStore> m_store;  // null when opening failed
};
