/*
 * Puts mail and web checks into the machine's TCP traffic and, when a firewall is given, lets it
 * see TCP and UDP events first. Start() chains the handlers so that driver events pass through the
 * firewall to the protocol library, which calls back into this class. tcpConnected() attaches
 * protocol filters by remote port; the objects they parse arrive in dataPartAvailable() and
 * dataAvailable(), go to the mail monitor or web filter, and are posted on, replaced or dropped.
 * The remaining callbacks hand data and state changes to the driver. m_smtpWait, guarded by
 * m_smtpLock, links a running mail check to tcpPostSend(), which keeps the SMTP client waiting
 * meanwhile.
 */
#include "wardhost/NetworkFilter/NetworkFilter.h"

#include <winsock2.h>

#include <cstring>
#include <string>
#include <vector>

#include "qcl/Exception.h"
#include "qcl/Log.h"
#include "qcl/StringConv.h"
#include "wardhost/firewall/AppInfo.h"
#include "wardhost/firewall/FirewallManager.h"
#include "wardhost/firewall/FwNetEventHandler.h"
#include "wardhost/mailmonitor/EmailMonitor.h"
#include "wardhost/webfilter/WebFilter.h"

using namespace ProtocolFilters;

namespace {

constexpr DWORD kSmtpWaitMs = 15000;
// The hyphen after 250 marks an SMTP reply line that others follow, so the client goes on waiting
// for the final line.
constexpr char kSmtpKeepAlive[] = "250-Transmission in progress\r\n";
constexpr uint32_t kTcpFilterFlags = NF_FILTER | NF_INDICATE_CONNECT_REQUESTS;

log4cplus::Logger Logger() {
    return QCL::Log::Get("netfilter");
}

// The ports each proxy serves, as lists of ports and ranges under the machine key; the defaults are the
// protocols' well-known ports and the usual HTTP proxy ports.
struct ProxiedPorts {
    const wchar_t* value;
    const wchar_t* fallback;
};
constexpr ProxiedPorts kHttpPorts{L"HttpPorts", L"80, 8080, 3128"};
constexpr ProxiedPorts kPop3Ports{L"Pop3Ports", L"110"};
constexpr ProxiedPorts kSmtpPorts{L"SmtpPorts", L"25, 587"};

std::vector<Firewall::PortRange> ReadPortSetting(const ProxiedPorts& setting) {
    wchar_t text[512] = {};
    DWORD size = sizeof text;
    std::vector<Firewall::PortRange> ports;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard\\NetworkFilter", setting.value,
                     RRF_RT_REG_SZ, nullptr, text, &size) == ERROR_SUCCESS &&
        Firewall::ParsePortList(ports, text))
        return ports;
    // A missing value leaves the zeroed buffer empty and falls back silently; only text that was
    // present but unusable is worth a warning.
    if (text[0])
        QCL_LOG_WARN(Logger(), "Bad port list in " << QCL::ToUtf8(setting.value) << ", using the default");
    Firewall::ParsePortList(ports, setting.fallback);
    return ports;
}

// Both ends belong to a range, and an empty list matches no port.
bool InPorts(const std::vector<Firewall::PortRange>& ports, uint16_t port) {
    for (const Firewall::PortRange& range : ports)
        if (port >= range.low && port <= range.high)
            return true;
    return false;
}

// svchost.exe and lsass.exe by the file-name part of their image path, without regard to case.
bool IsSystemProcess(DWORD processId) {
    std::wstring path;
    // If no path is found, the name stays empty and matches neither process.
    GetProcessImagePath(path, processId);
    const size_t slash = path.find_last_of(L"\\/");
    const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    return _wcsicmp(name.c_str(), L"svchost.exe") == 0 || _wcsicmp(name.c_str(), L"lsass.exe") == 0;
}

}  // namespace

// Each of the three pointers may be null, which turns its part off, and the destructor does not
// delete them. A failed start is not reported here: the object stays usable with m_started false,
// and Start() can be called again.
CNetworkFilter::CNetworkFilter(Firewall::CFirewallManager* firewall, CEmailMonitor* mailMonitor,
                               WebFilter::CWebFilter* webFilter, NetworkFilterHooks hooks)
    : m_firewall(firewall), m_mailMonitor(mailMonitor), m_webFilter(webFilter), m_hooks(std::move(hooks)) {
    Start();
}

CNetworkFilter::~CNetworkFilter() {
    // Stopping comes first so that no callback adds an entry after the map is cleared.
    Stop();
    std::lock_guard<std::mutex> lock(m_smtpLock);
    m_smtpWait.clear();
}

bool CNetworkFilter::Start() {
    if (m_started)
        return true;
    QCL_LOG_INFO(Logger(), "Starting NetworkFilter");
    std::wstring folder;
    try {
        std::vector<wchar_t> buffer(2048);
        const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        // GetTempPathW returns the size it needs when the buffer is too small, so a length at or
        // above the buffer's size is a failure too. Startup then goes on with an empty folder.
        if (length == 0 || length >= buffer.size())
            throw QCL::Win32Exception("GetTempPathW failed", GetLastError());
        folder.assign(buffer.data(), length);
    } catch (const QCL::Win32Exception& e) {
        QCL_LOG_WARN(Logger(), e.what());
    }
    if (!pf_init(this, folder.c_str())) {
        QCL_LOG_ERROR(Logger(), "Failed to initialize ProtocolFilters");
        return false;
    }
    nfapi::NF_EventHandler* handler = pf_getNFEventHandler();
    if (m_firewall) {
        // The chain must be complete before nf_init, which takes its first link and may deliver
        // events at once.
        m_firewall->SetNextNetEventHandler(handler);
        handler = m_firewall->GetNetEventHandler();
    }
    const NF_STATUS status = nf_init("Qnf", handler);
    if (status != NF_STATUS_SUCCESS) {
        QCL_LOG_ERROR(Logger(), "Failed to init netfilter driver : " << static_cast<int>(status));
        // Undoes pf_init; m_started is still false, so Stop() would not do it.
        pf_free();
        return false;
    }
    // The port lists are read without a lock in tcpConnected(), so they are filled before the
    // rules bring in connections.
    ReadPorts();
    RegisterRules();
    m_started = true;
    QCL_LOG_INFO(Logger(), "NetworkFilter started");
    return true;
}

void CNetworkFilter::ReadPorts() {
    m_httpPorts = ReadPortSetting(kHttpPorts);
    m_pop3Ports = ReadPortSetting(kPop3Ports);
    m_smtpPorts = ReadPortSetting(kSmtpPorts);
}

void CNetworkFilter::RegisterRules() {
    if (m_firewall || m_mailMonitor || m_webFilter) {
        QCL_LOG_DEBUG(Logger(), "Registering TCP filters");
        NF_RULE rule;
        rule.protocol = IPPROTO_TCP;
        rule.direction = NF_D_BOTH;
        rule.filteringFlag = kTcpFilterFlags;
        nf_addRule(&rule, FALSE);
    }
    // Mail and web checks use TCP alone, so UDP is filtered just for the firewall.
    if (m_firewall) {
        QCL_LOG_DEBUG(Logger(), "Registering UDP filters");
        NF_RULE rule;
        rule.protocol = IPPROTO_UDP;
        rule.direction = NF_D_BOTH;
        rule.filteringFlag = NF_FILTER;
        nf_addRule(&rule, FALSE);
    }
}

void CNetworkFilter::Stop() {
    if (!m_started)
        return;
    QCL_LOG_INFO(Logger(), "Stopping NetworkFilter");
    // The reverse of Start(): the driver stops delivering events before the library that handles
    // them is freed.
    nf_free();
    pf_free();
    m_started = false;
    QCL_LOG_INFO(Logger(), "NetworkFilter stopped");
}

DWORD CNetworkFilter::Now() const {
    return m_hooks.tickCount ? m_hooks.tickCount() : GetTickCount();
}

// Without the hook this needs a mail monitor; callers test m_mailMonitor first. The same holds for
// CheckMail().
int32_t CNetworkFilter::MailDirections() const {
    return m_hooks.mailDirections ? m_hooks.mailDirections() : m_mailMonitor->GetOption4();
}

PFObject* CNetworkFilter::CheckMail(PFObject* object) const {
    return m_hooks.checkMail ? m_hooks.checkMail(object) : m_mailMonitor->CheckMessage(object);
}

PF_PartResult CNetworkFilter::CheckMailPart(PFObject* object) const {
    if (m_hooks.checkMailPart)
        return m_hooks.checkMailPart(object);
    // A test's own check decides on whole messages only.
    if (m_hooks.checkMail || !m_mailMonitor)
        return PF_PART_COLLECT;
    return m_mailMonitor->CheckMessagePart(object);
}

// Needs the firewall enabled as well as the web filter. It is asked for each object, so switching
// either one also affects connections that already have an HTTP filter.
bool CNetworkFilter::WebFilteringOn() const {
    return m_webFilter && m_webFilter->IsEnabled() && m_firewall && m_firewall->IsFirewallEnabled();
}

// Only a connection to a port that a proxy serves gets a protocol filter, so that every other connection is
// decided in the queue and flows in the kernel.
void CNetworkFilter::tcpConnected(ENDPOINT_ID id, NF_TCP_CONN_INFO* pConnInfo) {
    if (!pConnInfo || (!m_webFilter && !m_mailMonitor))
        return;
    uint16_t port = 0;
    // In IPv4 and IPv6 socket addresses alike, the port is the two bytes after the family, in
    // network order: 0x00 0x50 becomes 80. Copying avoids a misaligned read.
    std::memcpy(&port, pConnInfo->remoteAddress + 2, sizeof port);
    port = ntohs(port);
    std::vector<PF_FilterType> filters;
    // Ports 465 and 995 get no mail filter even if the configured lists contain them.
    if (m_mailMonitor && port != 465 && port != 995) {
        const bool pop3 = InPorts(m_pop3Ports, port), smtp = InPorts(m_smtpPorts, port);
        // 1 selects POP3, 2 SMTP and 3 both; other values select none. With directions 1, a
        // connection to port 587 matches smtp yet gets no filter.
        const int32_t directions = pop3 || smtp ? MailDirections() : 0;
        if (pop3 && (directions == 1 || directions == 3))
            filters.push_back(PF_FILTER_POP3);
        if (smtp && (directions == 2 || directions == 3))
            filters.push_back(PF_FILTER_SMTP);
    }
    if (m_webFilter && InPorts(m_httpPorts, port) && !IsSystemProcess(pConnInfo->processId))
        filters.push_back(PF_FILTER_HTTP);
    if (filters.empty())
        return;
    pf_addFilter(id, PF_FILTER_PROXY, 0, true);
    for (PF_FilterType type : filters)
        pf_addFilter(id, type, 0, true);
}

void CNetworkFilter::tcpClosed(ENDPOINT_ID id, NF_TCP_CONN_INFO*) {
    // Drops the deadline with its connection; the erase in dataAvailable() then finds nothing,
    // which does no harm.
    std::lock_guard<std::mutex> lock(m_smtpLock);
    m_smtpWait.erase(id);
}

PF_PartResult CNetworkFilter::dataPartAvailable(uint64_t id, PFObject* object) {
    const PF_ObjectType type = object->getType();
    if (type == PF_OBJECT_POP3_MAIL || type == PF_OBJECT_SMTP_MAIL)
        return CheckMailPart(object);
    if (type != PF_OBJECT_HTTP_REQUEST && type != PF_OBJECT_HTTP_RESPONSE)
        return PF_PART_COLLECT;
    // Nothing judges it: it streams on rather than being held whole.
    if (!WebFilteringOn())
        return PF_PART_PASS;
    PFStream* content = object->getStream(PF_HTTP_CONTENT);
    // No usable content yet, so the decision waits for more data.
    if (!content || content->size() == 0 || object->getStreamCount() <= 2)
        return PF_PART_CONTINUE;
    // Null drops the object, the same object lets it through, and a different one is a
    // replacement: it is posted and freed here while the original is dropped.
    PFObject* result = m_webFilter->FilterHttp(id, object);
    if (!result)
        return PF_PART_DROP;
    if (result == object)
        return PF_PART_PASS;
    pf_postObject(id, result);
    result->free();
    return PF_PART_DROP;
}

void CNetworkFilter::dataAvailable(uint64_t id, PFObject* object) {
    PFObject* result = object;
    if (m_mailMonitor) {
        const bool smtp = object->getType() == PF_OBJECT_SMTP_MAIL;
        if (smtp) {
            std::lock_guard<std::mutex> lock(m_smtpLock);
            // Set before the check, which may take long. The lock is not held during CheckMail(),
            // or tcpPostSend() would block for that whole time.
            m_smtpWait.emplace(id, Now() + kSmtpWaitMs);
        }
        result = CheckMail(object);
        // The client waits no longer once the check is done: a continuation line after it would break the
        // next reply (a "250-" line before "221" or "554").
        if (smtp) {
            std::lock_guard<std::mutex> lock(m_smtpLock);
            m_smtpWait.erase(id);
        }
    }
    // The web filter sees only what the mail check left unchanged, not its replacement or a
    // dropped object.
    if (result == object && WebFilteringOn())
        result = m_webFilter->FilterHttp(id, object);
    if (!result)
        return;
    pf_postObject(id, result);
    if (result != object)
        result->free();
}

NF_STATUS CNetworkFilter::tcpPostSend(ENDPOINT_ID id, const char* buf, int len) {
    // With no protocol filter attached there is nothing left to inspect, so the driver is told to
    // stop filtering this connection; the data in hand is still posted below.
    if (pf_getFilterCount(id) == 0)
        nf_tcpDisableFiltering(id);
    bool keepWaiting = false;
    {
        std::lock_guard<std::mutex> lock(m_smtpLock);
        auto found = m_smtpWait.find(id);
        const DWORD now = Now();
        // Compared as a signed distance, so that the tick count's wrap does not stall the client.
        if (found != m_smtpWait.end() && static_cast<int32_t>(now - found->second) > 0) {
            found->second = now + kSmtpWaitMs;
            keepWaiting = true;
        }
    }
    if (keepWaiting)
        nf_tcpPostReceive(id, kSmtpKeepAlive, static_cast<int>(sizeof kSmtpKeepAlive - 1));
    return nf_tcpPostSend(id, buf, len);
}

NF_STATUS CNetworkFilter::tcpPostReceive(ENDPOINT_ID id, const char* buf, int len) {
    if (pf_getFilterCount(id) == 0)
        nf_tcpDisableFiltering(id);
    return nf_tcpPostReceive(id, buf, len);
}

// This and the UDP calls below add no decision of their own: the driver's status is returned
// unchanged to the protocol library.
NF_STATUS CNetworkFilter::tcpSetConnectionState(ENDPOINT_ID id, int32_t suspended) {
    return nf_tcpSetConnectionState(id, suspended);
}

NF_STATUS CNetworkFilter::udpPostSend(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf,
                                      int len, NF_UDP_OPTIONS* options) {
    return nf_udpPostSend(id, remoteAddress, buf, len, options);
}

NF_STATUS CNetworkFilter::udpPostReceive(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf,
                                         int len, NF_UDP_OPTIONS* options) {
    return nf_udpPostReceive(id, remoteAddress, buf, len, options);
}

NF_STATUS CNetworkFilter::udpSetConnectionState(ENDPOINT_ID id, int32_t suspended) {
    return nf_udpSetConnectionState(id, suspended);
}
