// The web filter that the kernel creates and shares: it judges the HTTP objects of the traffic kit by
// the host's category (user rules first, then the category database), serves the block page and the
// unblock link, and keeps the user's rules. Every operation is its implementation's; the signals relay
// the implementation's.
#pragma once

#include <ProtocolFilters.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "wardhost/webfilter/WfRule.h"

namespace WebFilter {

class CWebFilterImpl;

class CWebFilter {
public:
    boost::signals2::signal<void(bool)> EnabledChanged;
    boost::signals2::signal<void(const WfRule&)> RuleAdded;
    boost::signals2::signal<void(const WfRule&)> RuleUpdated;
    boost::signals2::signal<void(int32_t)> RuleDeleted;

    // Opens the rule store (WebFilter.db) at the path; a store that cannot be opened leaves a filter
    // whose rule operations fail.
    explicit CWebFilter(const std::wstring& storePath);
    ~CWebFilter();
    CWebFilter(const CWebFilter&) = delete;
    CWebFilter& operator=(const CWebFilter&) = delete;

    void Enable(bool on);
    bool IsEnabled();
    void SetProductVersion(const std::wstring& version);
    void SetBlockPageTemplate(const std::string& text);
    // Replaces the category database from the file; false (the old one kept) when it cannot be read.
    bool LoadCategoryDatabase(const std::wstring& path);

    // The object to send on for an HTTP object of the connection: the same object, a new one (which
    // the caller frees after posting) or null (drop it).
    ProtocolFilters::PFObject* FilterHttp(uint64_t id, ProtocolFilters::PFObject* object);

    int32_t GetUserRulesCount();
    bool GetUserRuleByPos(int32_t position, WfRule& rule);
    // The new rule's id, or -1.
    int32_t AddUserRule(const std::wstring& domain, Category category);
    void DeleteUserRule(int32_t id);
    bool ModifyUserRule(const WfRule& rule);

private:
    std::shared_ptr<CWebFilterImpl> m_impl;
};

}  // namespace WebFilter
