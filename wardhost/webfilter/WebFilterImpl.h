// The web filter's implementation: the domain lists, the HTTP checks, the block page and the unblock
// link, the user-rule operations and their signals.
//
// Lock order: m_rulesLock, then m_mainLock. m_mainLock is never held across a call into the store or a
// signal (only while the rules load at construction); rule signals fire under m_rulesLock, so their
// slots must not call back into the rule operations.
#pragma once

#include <ProtocolFilters.h>

#include <boost/signals2/signal.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "wardhost/webfilter/CategoryFile.h"
#include "wardhost/webfilter/WFStorage.h"
#include "wardhost/webfilter/WfRule.h"

namespace WebFilter {

// 16 bytes of AES-128 key, then 16 bytes of initialisation vector.
using UnblockKey = std::array<uint8_t, 32>;
// Fills the buffer with random bytes; false when no random bytes could be made.
using RandomSource = std::function<bool(uint8_t* buffer, size_t size)>;

// The operating system's random generator.
bool SystemRandom(uint8_t* buffer, size_t size);

// A generated response: a type-201 object with the status line, a header block (Content-Type
// text/html, Content-Length, Connection close) and the content; null when it cannot be made.
ProtocolFilters::PFObject* MakeHttpResponse(const std::string& statusLine, const std::string& content);
// The host's bytes under AES-128-CBC with PKCS #7 padding, as upper-case hex.
std::string MakeUnblockToken(const UnblockKey& key, const std::string& host);
// The text with & < > " ' written as HTML character references.
std::string EscapeHtml(const std::string& text);

class CWebFilterImpl {
public:
    boost::signals2::signal<void(bool)> EnabledChanged;
    boost::signals2::signal<void(const WfRule&)> RuleAdded;
    boost::signals2::signal<void(const WfRule&)> RuleUpdated;
    boost::signals2::signal<void(int32_t)> RuleDeleted;

    // Opens the rule store at the path and loads its rules; `random` makes the unblock key.
    explicit CWebFilterImpl(const std::wstring& storePath, const RandomSource& random = SystemRandom);
    CWebFilterImpl(const CWebFilterImpl&) = delete;
    CWebFilterImpl& operator=(const CWebFilterImpl&) = delete;

    void Enable(bool on);
    bool IsEnabled();
    void SetProductVersion(const std::wstring& version);
    void SetBlockPageTemplate(const std::string& text);
    bool LoadCategoryDatabase(const std::wstring& path);

    // The object to send on: the same one, a new one (the caller frees it after posting) or null.
    ProtocolFilters::PFObject* FilterHttp(uint64_t id, ProtocolFilters::PFObject* object);

    int32_t GetUserRulesCount();
    bool GetUserRuleByPos(int32_t position, WfRule& rule);
    int32_t AddUserRule(const std::wstring& domain, Category category);
    void DeleteUserRule(int32_t id);
    bool ModifyUserRule(const WfRule& rule);

    // The category that decides the host: unblocked hosts, then user rules, then the database.
    int32_t GetHostCategory(const std::string& host);
    ProtocolFilters::PFObject* MakeBlockPage(const std::string& host, const std::string& openedUrl);
    std::string MakeUnblockUrl(const std::string& host);
    // True when the path is a valid unblock link; `host` is then the host it names.
    bool ParseUnblockLink(const std::string& path, std::string& host);

private:
    using RuleMap = std::map<std::string, int32_t>;
    struct RuleEntry {
        int32_t id;
        RuleMap::iterator domain;  // the rule's entry in m_userRules
    };
    struct Request {
        std::string host;
        std::string openedUrl;
    };

    ProtocolFilters::PFObject* CheckRequest(uint64_t id, ProtocolFilters::PFObject* object);
    ProtocolFilters::PFObject* CheckResponse(uint64_t id, ProtocolFilters::PFObject* object);
    // Under m_mainLock.
    std::vector<RuleEntry>::iterator FindRule(int32_t id);
    // Under m_mainLock: drops the map entry unless another rule still refers to it.
    void ReleaseDomain(RuleMap::iterator domain, const RuleEntry* except);

    std::set<std::string> m_unblockedHosts;
    std::string m_blockPageTemplate;
    CWFStorage m_storage;
    UnblockKey m_unblockKey{};
    bool m_unblockKeyValid = false;  // false when no random key could be made: every link is refused
    std::vector<std::regex> m_contentTypes;
    std::map<uint64_t, Request> m_requests;
    DomainMap m_categories;
    RuleMap m_userRules;
    std::vector<RuleEntry> m_ruleList;  // ordered by id
    bool m_enabled = false;
    std::mutex m_rulesLock;  // serializes the rule changes; taken before m_mainLock
    std::mutex m_mainLock;   // guards every other member but the signals, the store and the key
    std::string m_productVersion;
};

}  // namespace WebFilter
