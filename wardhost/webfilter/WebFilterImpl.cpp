/*
 * Judges HTTP requests and responses by the category of their host and keeps the user's rules in
 * memory in step with the store. A request is answered at once when its host is blocked; otherwise
 * its host and URL are recorded under the connection id, and the response check falls back on them
 * and then drops the record. m_mainLock guards the maps, the rule list and the settings.
 * m_rulesLock is taken before it and held for a whole rule change, so the database is written
 * without holding up traffic. Helpers that take m_mainLock themselves must be called without it.
 */
#include "wardhost/webfilter/WebFilterImpl.h"

#include <windows.h>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "qcl/ComponentLoggers.h"
#include "qcl/StringConv.h"
#include "wardhost/webfilter/DomainText.h"
#include "wardhost/webfilter/UrlSplit.h"

namespace WebFilter {
namespace {

using namespace ProtocolFilters;

const char kUnblockPrefix[] = "TLV-unblock";
constexpr size_t kMaxContentTypeLength = 255;

// Longest listed suffix of the host, cutting whole labels off the front; end() when none.
template <class Container>
typename Container::const_iterator FindBySuffix(const Container& container, const std::string& host) {
    std::string key = host;
    // For a.c.d the keys tried are a.c.d, c.d and d. An entry c.d therefore covers a.c.d but not
    // xc.d. The result points into the container, so the caller holds the lock that guards it for
    // as long as it uses the iterator.
    for (;;) {
        auto found = container.find(key);
        if (found != container.end())
            return found;
        const size_t dot = key.find('.');
        if (dot == std::string::npos)
            return container.end();
        key.erase(0, dot + 1);
    }
}

// Splits at every separator without merging empty parts.
std::vector<std::string> SplitAll(const std::string& text, char separator) {
    // A text without the separator gives one part, and a leading separator gives an empty first
    // part: /a/b becomes an empty part, a and b. ParseUnblockLink counts on this.
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The Host header's value without its port ("c.d:8080" -> "c.d", "[::1]:80" -> "[::1]"), so a port
// cannot take a blocked domain past its rule.
std::string HostWithoutPort(const std::string& value) {
    if (!value.empty() && value[0] == '[') {
        const size_t close = value.find(']');
        return close == std::string::npos ? value : value.substr(0, close + 1);
    }
    return value.substr(0, value.find(':'));
}

// A host name as the resolver reads it: lower case, without the trailing dots of a fully qualified name.
std::string NormalizeHost(const std::string& host) {
    // Rules are stored without a trailing dot, so C.D. has to become c.d here or the suffix search
    // would miss the rule c.d.
    std::string name = LowerAscii(host);
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    return name;
}

std::string StreamText(PFObject* object, int index) {
    PFStream* stream = object->getStream(index);
    if (!stream)
        return {};
    std::string bytes(static_cast<size_t>(stream->size()), '\0');
    // The read starts at the beginning wherever the stream stood before, and the text is then cut
    // to the number of bytes really read.
    stream->seek(0, PF_SEEK_BEGIN);
    bytes.resize(stream->read(bytes.data(), static_cast<uint32_t>(bytes.size())));
    return bytes;
}

bool ReadHeader(PFObject* object, PFHeader& header) {
    PFStream* stream = object->getStream(PF_HTTP_HEADER);
    return stream && pf_readHeader(stream, &header);
}

// The first field of that name counts when it is repeated. A missing field and an empty one both
// give an empty string.
std::string FieldValue(const PFHeader& header, const char* name) {
    const PFHeaderField* field = header.findFirstField(name);
    return field ? field->value : std::string();
}

std::string FormatNow(const char* format) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::tm parts{};
    // SYSTEMTIME holds the full year and counts months from 1, while tm counts years from 1900 and
    // months from 0: March 2024 becomes 124 and 2. The weekday starts at Sunday as 0 in both.
    parts.tm_year = now.wYear - 1900;
    parts.tm_mon = now.wMonth - 1;
    parts.tm_mday = now.wDay;
    parts.tm_hour = now.wHour;
    parts.tm_min = now.wMinute;
    parts.tm_sec = now.wSecond;
    parts.tm_wday = now.wDayOfWeek;
    char buffer[80] = {};
    std::strftime(buffer, sizeof buffer, format, &parts);
    return buffer;
}

// Every placeholder replaced in one pass over the template, so no inserted value is read again.
std::string FillTemplate(const std::string& text,
                         const std::vector<std::pair<std::string, std::string>>& values) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t mark = text.find('%', at);
        if (mark == std::string::npos)
            break;
        out.append(text, at, mark - at);
        // With %DOMAIN% standing for c.d, the text "%DOMAIN% 5%" gives "c.d 5%": the first mark is
        // replaced and skipped as a whole, the second starts no placeholder and is copied as a
        // plain percent sign.
        bool replaced = false;
        for (const auto& [placeholder, value] : values) {
            if (text.compare(mark, placeholder.size(), placeholder) == 0) {
                out += value;
                at = mark + placeholder.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += '%';
            at = mark + 1;
        }
    }
    if (at < text.size())
        out.append(text, at, std::string::npos);
    return out;
}

}  // namespace

// A failure of the system's random source comes back as false instead of an exception, which lets
// the constructor go on and mark its key as unusable.
bool SystemRandom(uint8_t* buffer, size_t size) {
    try {
        CryptoPP::AutoSeededRandomPool pool(false, 32);
        pool.GenerateBlock(buffer, size);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Builds a complete response of first line, header and content. The status line must bring its own
// line end. The new object belongs to the caller; null means it could not be made, and since
// FilterHttp returns that null, the traffic is dropped and not let through.
PFObject* MakeHttpResponse(const std::string& statusLine, const std::string& content) {
    PFObject* object = PFObject_Create(PF_OBJECT_HTTP_RESPONSE, 3);
    if (!object)
        return nullptr;
    PFHeader header;
    header.addField("Content-Type", "text/html");
    header.addField("Content-Length", std::to_string(content.size()));
    header.addField("Connection", "close");
    PFStream* first = object->getStream(PF_HTTP_FIRST_LINE);
    PFStream* body = object->getStream(PF_HTTP_CONTENT);
    // The chain stops at the first short write; a half-written object is freed here and never
    // handed out.
    const bool written =
        first->write(statusLine.data(), static_cast<uint32_t>(statusLine.size())) == statusLine.size() &&
        pf_writeHeader(object->getStream(PF_HTTP_HEADER), &header) &&
        body->write(content.data(), static_cast<uint32_t>(content.size())) == content.size();
    if (!written) {
        object->free();
        return nullptr;
    }
    return object;
}

// The first 16 key bytes are the AES key and the next 16 the initial vector, so the key needs at
// least 32 bytes. With both fixed, a host gives the same token each time, which lets
// ParseUnblockLink check a link by making the token again. Padding always adds at least one byte:
// a host of 11 bytes gives 32 hex digits, one of 16 bytes gives 64.
std::string MakeUnblockToken(const UnblockKey& key, const std::string& host) {
    std::string token;
    try {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key.data(), 16, key.data() + 16);
        CryptoPP::StringSource source(
            host, true,
            new CryptoPP::StreamTransformationFilter(
                cipher, new CryptoPP::HexEncoder(new CryptoPP::StringSink(token), true),
                CryptoPP::StreamTransformationFilter::PKCS_PADDING));
    } catch (const std::exception&) {
        // The text made so far stands; it matches no real token.
    }
    return token;
}

// One pass over the input, so the ampersand of an inserted entity is not escaped again: a<b&c
// becomes a&lt;b&amp;c. Quotes are covered too, so a value can stand inside a quoted attribute.
std::string EscapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

CWebFilterImpl::CWebFilterImpl(const std::wstring& storePath, const RandomSource& random)
    : m_storage(storePath) {
    // Without a usable source the key is all zeros and marked invalid. Block pages are still made,
    // but ParseUnblockLink then refuses their links.
    m_unblockKeyValid = random && random(m_unblockKey.data(), m_unblockKey.size());
    if (!m_unblockKeyValid)
        m_unblockKey.fill(0);
    for (const char* pattern : {"text/.+", "image/.+", "application/x-javascript"}) {
        try {
            m_contentTypes.emplace_back(pattern, std::regex::ECMAScript | std::regex::icase);
        } catch (const std::regex_error&) {
            // A pattern that does not compile is left out.
        }
    }
    std::lock_guard<std::mutex> lock(m_mainLock);
    std::vector<WfRule> rules;
    // If the store cannot be read, the filter starts with no user rules.
    if (!m_storage.GetRules(rules))
        return;
    for (const WfRule& rule : rules) {
        const std::string domain = LowerAscii(WideToAnsi(rule.domain));
        // A second rule for a domain shares the entry of the first.
        auto entry = m_userRules.emplace(domain, rule.category).first;
        // The list holds the id and an iterator to the map entry; domain text and category live in
        // the map alone. An entry must therefore stay in the map as long as a list element points
        // to it.
        m_ruleList.push_back({rule.id, entry});
    }
    // FindRule searches by halves, so the list must be in ascending order of id, which the order
    // of the database's rows does not promise.
    std::stable_sort(m_ruleList.begin(), m_ruleList.end(),
                     [](const RuleEntry& a, const RuleEntry& b) { return a.id < b.id; });
}

void CWebFilterImpl::Enable(bool on) {
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        // Setting the present state again raises no signal.
        if (m_enabled == on)
            return;
        m_enabled = on;
        if (!on)
            m_requests.clear();
    }
    // Raised after the lock is released, so a slot may call back into the filter.
    EnabledChanged(on);
}

bool CWebFilterImpl::IsEnabled() {
    std::lock_guard<std::mutex> lock(m_mainLock);
    return m_enabled;
}

void CWebFilterImpl::SetProductVersion(const std::wstring& version) {
    std::string text = WideToAnsi(version);
    std::lock_guard<std::mutex> lock(m_mainLock);
    m_productVersion = std::move(text);
}

void CWebFilterImpl::SetBlockPageTemplate(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    m_blockPageTemplate = text;
}

bool CWebFilterImpl::LoadCategoryDatabase(const std::wstring& path) {
    // The file is read into a separate map without the lock, so traffic goes on meanwhile and a
    // failed load changes nothing. After the swap this map holds the old entries; they are freed
    // after the lock, which is declared later and so released first.
    DomainMap fresh;
    if (!LoadCategoryFile(fresh, path))
        return false;
    std::lock_guard<std::mutex> lock(m_mainLock);
    m_categories.swap(fresh);
    return true;
}

PFObject* CWebFilterImpl::FilterHttp(uint64_t id, PFObject* object) {
    if (!object)
        return object;
    switch (object->getType()) {
        case PF_OBJECT_HTTP_REQUEST:
            return CheckRequest(id, object);
        case PF_OBJECT_HTTP_RESPONSE:
            return CheckResponse(id, object);
        default:
            return object;
    }
}

// An unblocked host comes before both lists, and its subdomains with it. Because the user's rules
// are searched completely first, a user rule for c.d wins over a longer database entry a.c.d. The
// three lookups share one lock, so they see the same state.
int32_t CWebFilterImpl::GetHostCategory(const std::string& host) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    if (FindBySuffix(m_unblockedHosts, host) != m_unblockedHosts.end())
        return CategoryNone;
    // The user's rules are searched to their end before the database is looked at.
    auto rule = FindBySuffix(m_userRules, host);
    if (rule != m_userRules.end())
        return rule->second;
    auto listed = FindBySuffix(m_categories, host);
    if (listed != m_categories.end())
        return listed->second;
    return CategoryNone;
}

PFObject* CWebFilterImpl::CheckRequest(uint64_t id, PFObject* object) {
    std::string line = StreamText(object, PF_HTTP_FIRST_LINE);
    // The line end is no part of the last field.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    const std::vector<std::string> parts = SplitAll(line, ' ');
    const std::string url = parts.size() >= 2 ? parts[1] : std::string();

    std::string host, path, openedUrl;
    const bool tunnel = !parts.empty() && parts[0] == "CONNECT";
    if (tunnel) {
        // The tunnel goes where its target says, whatever the Host field claims.
        host = HostWithoutPort(url);
        // A tunnel target has no path; the plain slash cannot pass for an unblock link.
        path = "/";
        openedUrl = url;
    } else if (!CrackHttpUrl(url, host, path)) {
        // The usual target here is a bare path such as /x, which has no scheme; the host then
        // comes from the Host field below. A missing leading slash is added.
        host.clear();
        path = !url.empty() && url[0] == '/' ? url : "/" + url;
    }
    // A tunnel has its host and URL already, even if the target is empty, so the Host field is not
    // read for it.
    if (tunnel) {
    } else if (!host.empty()) {
        openedUrl = url;
    } else {
        PFHeader header;
        const std::string value = ReadHeader(object, header) ? FieldValue(header, "Host") : std::string();
        host = HostWithoutPort(value);
        // The port stays in the text shown to the user: c.d:8080 and /x give c.d:8080/x, while the
        // host to judge is c.d.
        openedUrl = value + url;
    }
    host = NormalizeHost(host);

    if (GetHostCategory(host) == CategoryBlocked) {
        std::string named;
        // The link on a block page has no host of its own, so the browser sends it to the blocked
        // host and it arrives here. The host to unblock is the one named in the link, for which
        // the token was made. If a.c.d is unblocked under a rule for c.d, other hosts below c.d
        // stay blocked.
        if (ParseUnblockLink(path, named)) {
            {
                std::lock_guard<std::mutex> lock(m_mainLock);
                m_unblockedHosts.insert(named);
            }
            return MakeHttpResponse("HTTP/1.1 200 OK\r\n", std::string());
        }
        return MakeBlockPage(host, openedUrl);
    }
    std::lock_guard<std::mutex> lock(m_mainLock);
    // Kept for CheckResponse, since a response does not name its host. A later request under the
    // same id replaces the record.
    m_requests[id] = {host, openedUrl};
    return object;
}

PFObject* CWebFilterImpl::CheckResponse(uint64_t id, PFObject* object) {
    std::string contentType, location, host;
    PFHeader header;
    if (ReadHeader(object, header)) {
        const std::string type = FieldValue(header, "Content-Type");
        // Parameters are cut off before the type is compared: "text/html; charset=utf-8" becomes
        // text/html.
        contentType = TrimBlanks(type.substr(0, type.find(';')));
        location = FieldValue(header, "Location");
        std::string path;
        // A redirect is judged by where it leads, so one to a blocked host is replaced before the
        // browser can follow it. A relative location such as /y has no host and falls back to the
        // recorded one.
        if (!CrackHttpUrl(location, host, path))
            host.clear();
        host = NormalizeHost(host);
    }
    bool recorded = false;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        auto found = m_requests.find(id);
        if (found != m_requests.end()) {
            recorded = true;
            if (host.empty())
                host = found->second.host;
            if (location.empty())
                location = found->second.openedUrl;
        }
    }
    PFObject* result = object;
    // The category is looked up anew, so a rule changed since the request went out already applies
    // to its response.
    const int32_t category = GetHostCategory(host);
    if (category == CategoryBlocked) {
        result = MakeBlockPage(host, location);
    } else if (category == CategoryRestricted) {
        // The regex engine recurses per character; a type longer than any real one matches nothing.
        const bool allowed =
            contentType.size() <= kMaxContentTypeLength &&
            std::any_of(m_contentTypes.begin(), m_contentTypes.end(),
                        [&](const std::regex& type) { return std::regex_match(contentType, type); });
        if (!allowed)
            result = MakeHttpResponse("HTTP/1.1 403 Forbidden\r\n", std::string());
    }
    if (recorded) {
        std::lock_guard<std::mutex> lock(m_mainLock);
        // The record has served its response; without this the map would keep an entry for every
        // connection.
        m_requests.erase(id);
    }
    return result;
}

// Takes m_mainLock for the template and the version, so it must not be called with the lock held.
// An empty template gives a 403 with no content.
PFObject* CWebFilterImpl::MakeBlockPage(const std::string& host, const std::string& openedUrl) {
    std::string page;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        page = m_blockPageTemplate;
        if (!page.empty()) {
            // Every value is HTML-escaped: the host and the URL come from the traffic.
            page = FillTemplate(page, {{"%UNLOCK_URL%", EscapeHtml(MakeUnblockUrl(host))},
                                       {"%DOMAIN%", EscapeHtml(host)},
                                       {"%TLV_VER%", EscapeHtml(m_productVersion)},
                                       {"%URL_OPENED%", EscapeHtml(openedUrl)},
                                       {"%CUR_TIME%", EscapeHtml(FormatNow("%X"))},
                                       {"%CUR_DATE%", EscapeHtml(FormatNow("%x"))}});
        }
    }
    return MakeHttpResponse("HTTP/1.1 403 Forbidden\r\n", page);
}

std::string CWebFilterImpl::MakeUnblockUrl(const std::string& host) {
    // For c.d this is /TLV-unblock/c.d/ followed by the token. MakeUnblockUrl takes no lock
    // itself, as MakeBlockPage calls it under m_mainLock.
    return std::string("/") + kUnblockPrefix + "/" + host + "/" + MakeUnblockToken(m_unblockKey, host);
}

bool CWebFilterImpl::ParseUnblockLink(const std::string& path, std::string& host) {
    // Without a random key every token could be made by anyone.
    if (!m_unblockKeyValid)
        return false;
    const std::vector<std::string> parts = SplitAll(path, '/');
    // The leading slash gives the empty first part, then come the prefix, the host and the token.
    // One slash more or less changes the count and the link is refused.
    if (parts.size() != 4 || !parts[0].empty() || parts[1] != kUnblockPrefix)
        return false;
    // The comparison is exact: the hex digits must be upper case, and a query after the token
    // makes it fail. The output host is set only once this has passed.
    if (MakeUnblockToken(m_unblockKey, parts[2]) != parts[3])
        return false;
    host = parts[2];
    return true;
}

int32_t CWebFilterImpl::GetUserRulesCount() {
    std::lock_guard<std::mutex> lock(m_mainLock);
    return static_cast<int32_t>(m_ruleList.size());
}

bool CWebFilterImpl::GetUserRuleByPos(int32_t position, WfRule& rule) {
    std::lock_guard<std::mutex> lock(m_mainLock);
    if (position < 0 || static_cast<size_t>(position) >= m_ruleList.size()) {
        QCL_LOG_ERROR(GetLogger(), "GetUserRuleByPos failed : index " << position << " is out of range");
        return false;
    }
    // Positions count from 0 in ascending order of id and shift when a rule is deleted, so keep
    // the id to refer to a rule later.
    const RuleEntry& entry = m_ruleList[static_cast<size_t>(position)];
    rule.id = entry.id;
    rule.domain = AnsiToWide(entry.domain->first);
    rule.category = static_cast<Category>(entry.domain->second);
    return true;
}

// Needs m_mainLock held and the list sorted. With ids 2 and 5, a search for 4 stops at 5, hence
// the test for equality; an unknown id gives end().
std::vector<CWebFilterImpl::RuleEntry>::iterator CWebFilterImpl::FindRule(int32_t id) {
    auto found = std::lower_bound(m_ruleList.begin(), m_ruleList.end(), id,
                                  [](const RuleEntry& entry, int32_t value) { return entry.id < value; });
    return found != m_ruleList.end() && found->id == id ? found : m_ruleList.end();
}

// Erases the map entry unless another rule shares it, which can happen with rules loaded from the
// store. The excepted entry is told apart by address and so must be the list's own element. Its
// iterator may be invalid afterwards: the caller has to remove the element or point it elsewhere
// at once.
void CWebFilterImpl::ReleaseDomain(RuleMap::iterator domain, const RuleEntry* except) {
    for (const RuleEntry& entry : m_ruleList)
        if (&entry != except && entry.domain == domain)
            return;
    m_userRules.erase(domain);
}

int32_t CWebFilterImpl::AddUserRule(const std::wstring& domain, Category category) {
    std::lock_guard<std::mutex> rules(m_rulesLock);
    const std::string narrow = LowerAscii(TrimBlanks(WideToAnsi(domain)));
    // Converted back from the normalized text, so the store and the signal get the same spelling
    // that the map uses as its key.
    const std::wstring wide = AnsiToWide(narrow);
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        if (m_userRules.count(narrow)) {
            QCL_LOG_ERROR(GetLogger(), "AddUserRule failed : Domain '" << narrow << "' already exists");
            return -1;
        }
    }
    WfRule rule{-1, wide, category};
    // The store comes first because it supplies the id, and a failure leaves memory unchanged.
    // m_mainLock is free meanwhile; the duplicate check above still holds, since every rule change
    // waits for m_rulesLock.
    if (!m_storage.AddRule(rule))
        return -1;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        auto entry = m_userRules.emplace(narrow, category).first;
        // Inserting behind the last smaller id keeps the order that FindRule needs.
        auto at = std::upper_bound(m_ruleList.begin(), m_ruleList.end(), rule.id,
                                   [](int32_t value, const RuleEntry& e) { return value < e.id; });
        m_ruleList.insert(at, {rule.id, entry});
    }
    // m_mainLock is released but m_rulesLock is still held: a slot may read the rules, but must
    // not add, delete or modify one, as the mutex cannot be locked twice by a thread.
    RuleAdded(rule);
    return rule.id;
}

void CWebFilterImpl::DeleteUserRule(int32_t id) {
    std::lock_guard<std::mutex> rules(m_rulesLock);
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        // An unknown id ends here, before the store, whose delete would report success for it, and
        // without a signal.
        if (FindRule(id) == m_ruleList.end()) {
            QCL_LOG_ERROR(GetLogger(), "DeleteUserRule : Rule #" << id << " not found");
            return;
        }
    }
    if (!m_storage.DeleteRule(id))
        return;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        // Looked up again because m_mainLock was released in between. The rule is still there, as
        // m_rulesLock keeps other changes out, so end() is not tested.
        auto found = FindRule(id);
        // Must come before the erase, which would destroy the element that holds the map iterator.
        ReleaseDomain(found->domain, &*found);
        m_ruleList.erase(found);
    }
    RuleDeleted(id);
}

bool CWebFilterImpl::ModifyUserRule(const WfRule& changed) {
    std::lock_guard<std::mutex> rules(m_rulesLock);
    const std::string narrow = LowerAscii(TrimBlanks(WideToAnsi(changed.domain)));
    const std::wstring wide = AnsiToWide(narrow);
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        auto found = FindRule(changed.id);
        if (found == m_ruleList.end()) {
            QCL_LOG_ERROR(GetLogger(), "ModifyUserRule : Rule #" << changed.id << " not found");
            return false;
        }
        auto taken = m_userRules.find(narrow);
        // The rule's own entry does not count as taken, so the category can be changed while the
        // domain stays.
        if (taken != m_userRules.end() && taken != found->domain) {
            QCL_LOG_ERROR(GetLogger(), "ModifyUserRule : Domain " << narrow << " already exists");
            return false;
        }
    }
    const WfRule stored{changed.id, wide, changed.category};
    if (!m_storage.ModifyRule(stored))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mainLock);
        auto found = FindRule(changed.id);
        // Changing rule 5 from c.d to e.f removes the entry c.d, adds e.f and points the rule to
        // it. If the domain stays, its entry is erased and made again with the new category; if
        // another rule shares that entry, it remains and the new category holds for both.
        ReleaseDomain(found->domain, &*found);
        found->domain = m_userRules.insert_or_assign(narrow, changed.category).first;
    }
    RuleUpdated(stored);
    return true;
}

}  // namespace WebFilter
