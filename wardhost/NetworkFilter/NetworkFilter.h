// The core service's sink of the traffic kit: puts the firewall in front of the kit, chooses the protocol
// filters of each new TCP connection, hands HTTP objects to the web filter and mail to the mail monitor,
// posts back what they answer, and keeps SMTP clients waiting while a mail check runs.
#pragma once

#include <ProtocolFilters.h>
#include <nfapi.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "wardhost/firewall/AddressRanges.h"

class CEmailMonitor;
namespace Firewall {
class CFirewallManager;
}
namespace WebFilter {
class CWebFilter;
}

// What the network filter asks of the clock and the mail monitor; tests replace them, an empty member
// means the real one (GetTickCount, the mail monitor's own calls).
struct NetworkFilterHooks {
    std::function<DWORD()> tickCount;
    std::function<int32_t()> mailDirections;
    std::function<ProtocolFilters::PFObject*(ProtocolFilters::PFObject*)> checkMail;
    std::function<ProtocolFilters::PF_PartResult(ProtocolFilters::PFObject*)> checkMailPart;
};

class CNetworkFilter : public ProtocolFilters::PFEventsDefault {
public:
    // Each component may be null; the kernel keeps them alive longer than the filter. Starts at once.
    CNetworkFilter(Firewall::CFirewallManager* firewall, CEmailMonitor* mailMonitor,
                   WebFilter::CWebFilter* webFilter, NetworkFilterHooks hooks = {});
    ~CNetworkFilter();
    CNetworkFilter(const CNetworkFilter&) = delete;
    CNetworkFilter& operator=(const CNetworkFilter&) = delete;

    // True when filtering runs. Start and Stop are called from one thread.
    bool Start();
    void Stop();

    void threadStart() override {}
    void threadEnd() override {}
    void tcpConnectRequest(ENDPOINT_ID, NF_TCP_CONN_INFO*) override {}
    void tcpConnected(ENDPOINT_ID id, NF_TCP_CONN_INFO* pConnInfo) override;
    void tcpClosed(ENDPOINT_ID id, NF_TCP_CONN_INFO* pConnInfo) override;
    void udpCreated(ENDPOINT_ID, NF_UDP_CONN_INFO*) override {}
    void udpConnectRequest(ENDPOINT_ID, NF_UDP_CONN_REQUEST*) override {}
    void udpClosed(ENDPOINT_ID, NF_UDP_CONN_INFO*) override {}
    void dataAvailable(uint64_t id, ProtocolFilters::PFObject* object) override;
    ProtocolFilters::PF_PartResult dataPartAvailable(uint64_t id, ProtocolFilters::PFObject* object) override;
    NF_STATUS tcpPostSend(ENDPOINT_ID id, const char* buf, int len) override;
    NF_STATUS tcpPostReceive(ENDPOINT_ID id, const char* buf, int len) override;
    NF_STATUS tcpSetConnectionState(ENDPOINT_ID id, int32_t suspended) override;
    NF_STATUS udpPostSend(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf, int len,
                          NF_UDP_OPTIONS* options) override;
    NF_STATUS udpPostReceive(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf, int len,
                             NF_UDP_OPTIONS* options) override;
    NF_STATUS udpSetConnectionState(ENDPOINT_ID id, int32_t suspended) override;

private:
    void ReadPorts();
    void RegisterRules();
    DWORD Now() const;
    int32_t MailDirections() const;
    ProtocolFilters::PFObject* CheckMail(ProtocolFilters::PFObject* object) const;
    ProtocolFilters::PF_PartResult CheckMailPart(ProtocolFilters::PFObject* object) const;
    bool WebFilteringOn() const;

    bool m_started = false;
    Firewall::CFirewallManager* m_firewall;
    CEmailMonitor* m_mailMonitor;
    WebFilter::CWebFilter* m_webFilter;
    std::mutex m_smtpLock;  // guards m_smtpWait; never held across a call out
    std::map<ENDPOINT_ID, DWORD>
        m_smtpWait;  // SMTP connection -> tick after which the client is kept waiting
    NetworkFilterHooks m_hooks;
    // The remote ports whose streams the proxies serve; read at the start.
    std::vector<Firewall::PortRange> m_httpPorts, m_pop3Ports, m_smtpPorts;
};
