// The store of the user's web-filter rules: WebFilter.db, table tblDomains (id, domain, category),
// schema version 1 in "PRAGMA user_version". No operation throws: failures are logged on the
// "webfilter" logger and reported by the result. It has no lock of its own beyond the session's; the
// web filter calls it under its rules lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wardhost/webfilter/WfRule.h"

class CSqliteStore;

class CWFStorage {
public:
    // Opens (or creates) the file; a file that cannot be opened leaves a store whose operations fail.
    explicit CWFStorage(const std::wstring& path);
    ~CWFStorage();
    CWFStorage(const CWFStorage&) = delete;
    CWFStorage& operator=(const CWFStorage&) = delete;

    // Inserts the domain and category and sets the rule's id to the new row's.
    bool AddRule(WebFilter::WfRule& rule);
    // True also when no row has the id.
    bool DeleteRule(int32_t id);
    // Every valid row (category 1 or 2, a domain, an id above 0), in the database's order.
    bool GetRules(std::vector<WebFilter::WfRule>& rules);
    // True also when no row has the id.
    bool ModifyRule(const WebFilter::WfRule& rule);

private:
    std::unique_ptr<CSqliteStore> m_store;  // null when the file could not be opened
};
