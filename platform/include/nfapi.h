// The packet filter (nfapi): connection events of every process, delivered to one event handler, and the
// calls that hold, resume and close a TCP connection.
//
// Stand-in: the backend is chosen by HKLM "Software\Telvar Fullguard" "TrafficFilterBackend", as for the
// traffic kit: "netfilter" (the default; root only) or "test" (in-process, driven through
// telvar/NfapiTest.h). Both report every TCP connection whatever rules were added; the rules are kept.
// - netfilter: nf_init installs iptables chains of its own ("TELVAR_NF_OUT" from OUTPUT, "TELVAR_NF_IN" from
//   INPUT) that send the first packet (SYN) of every new TCP connection, IPv4 and IPv6, to an NFQUEUE;
//   nf_free removes them. The owner is found from the socket's inode (/proc/net/tcp*, /proc/<pid>/fd). The
//   SYN is kept while the handler decides: tcpConnectRequest, then at once tcpConnected (the connection is
//   established as far as the filter goes). A connection held at either event (NF_SUSPENDED at the request,
//   nf_tcpSetConnectionState 1 at tcpConnected) keeps its SYN queued until it is resumed (the SYN goes on) or
//   closed (the SYN is answered with a reset, so a connect fails with "connection refused"). A connection
//   allowed at the request but held at tcpConnected stays held too. An outbound IPv4 connection on which
//   the traffic kit filters a protocol is redirected (nat REDIRECT in "TELVAR_NF_NAT") to the kit's local
//   transparent proxy: its data reaches the handler as tcpSend (toward the remote side) and tcpReceive
//   (toward the local side), a zero length marking the end of that direction, and only what is posted
//   back with nf_tcpPostSend/nf_tcpPostReceive goes on. Every other connection's data flows in the kernel.
//   No UDP events are produced: UDP is not queued.
// - test: connections and UDP sockets are injected by the test and their state read back.
#pragma once

#include <cstdint>

// Endpoint ids: one per connection, never reused while the filter runs.
typedef uint64_t ENDPOINT_ID;

enum NF_STATUS : int32_t {
    NF_STATUS_SUCCESS = 0,
    NF_STATUS_FAIL = -1,
    NF_STATUS_INVALID_ENDPOINT_ID = -2,
    NF_STATUS_NOT_INITIALIZED = -3,
};

// Directions of a connection.
enum NF_DIRECTION : uint8_t {
    NF_D_IN = 1,
    NF_D_OUT = 2,
    NF_D_BOTH = 3,
};

// Filtering flags a handler writes into a connect request's record.
enum NF_FILTERING_FLAG : uint32_t {
    NF_ALLOW = 0,
    NF_BLOCK = 1,
    NF_FILTER = 2,
    NF_SUSPENDED = 4,
    NF_INDICATE_CONNECT_REQUESTS = 16,
};

// Room for a socket address in its Windows layout (SOCKADDR_IN 16 bytes, SOCKADDR_IN6 28 bytes).
constexpr int NF_MAX_ADDRESS_LENGTH = 28;

struct NF_TCP_CONN_INFO {
    uint32_t filteringFlag = 0;  // NF_FILTERING_FLAG bits
    uint32_t processId = 0;      // 0 when the owner is unknown
    uint8_t direction = NF_D_OUT;
    uint16_t ip_family = 0;  // 2 (AF_INET) or 23 (AF_INET6)
    unsigned char localAddress[NF_MAX_ADDRESS_LENGTH] = {};
    unsigned char remoteAddress[NF_MAX_ADDRESS_LENGTH] = {};
};

struct NF_UDP_CONN_INFO {
    uint32_t processId = 0;
    uint16_t ip_family = 0;
    unsigned char localAddress[NF_MAX_ADDRESS_LENGTH] = {};
};

struct NF_UDP_CONN_REQUEST {
    uint32_t filteringFlag = 0;
    uint32_t processId = 0;
    uint16_t ip_family = 0;
    unsigned char localAddress[NF_MAX_ADDRESS_LENGTH] = {};
    unsigned char remoteAddress[NF_MAX_ADDRESS_LENGTH] = {};
};

struct NF_UDP_OPTIONS {
    uint32_t flags = 0;
    int32_t optionsLength = 0;
    unsigned char options[1] = {};
};

// A filtering rule: all fields zero match every process, port and address.
#pragma pack(push, 1)
struct NF_RULE {
    int32_t protocol = 0;  // IPPROTO_TCP, IPPROTO_UDP or 0 for both
    uint32_t processId = 0;
    uint8_t direction = 0;  // NF_DIRECTION, 0 both
    uint16_t localPort = 0;
    uint16_t remotePort = 0;
    uint16_t ip_family = 0;
    unsigned char localIpAddress[16] = {};
    unsigned char localIpAddressMask[16] = {};
    unsigned char remoteIpAddress[16] = {};
    unsigned char remoteIpAddressMask[16] = {};
    uint32_t filteringFlag = 0;  // NF_FILTERING_FLAG bits
};
#pragma pack(pop)
static_assert(sizeof(NF_RULE) == 83);

namespace nfapi {

// The events, in this order. They run on the filter's event thread (netfilter: one thread; test: the
// injecting thread).
class NF_EventHandler {
public:
    virtual void threadStart() = 0;
    virtual void threadEnd() = 0;
    virtual void tcpConnectRequest(ENDPOINT_ID id, NF_TCP_CONN_INFO* pConnInfo) = 0;
    virtual void tcpConnected(ENDPOINT_ID id, NF_TCP_CONN_INFO* pConnInfo) = 0;
    virtual void tcpClosed(ENDPOINT_ID id, NF_TCP_CONN_INFO* pConnInfo) = 0;
    virtual void tcpReceive(ENDPOINT_ID id, const char* buf, int len) = 0;
    virtual void tcpSend(ENDPOINT_ID id, const char* buf, int len) = 0;
    virtual void tcpCanReceive(ENDPOINT_ID id) = 0;
    virtual void tcpCanSend(ENDPOINT_ID id) = 0;
    virtual void udpCreated(ENDPOINT_ID id, NF_UDP_CONN_INFO* pConnInfo) = 0;
    virtual void udpConnectRequest(ENDPOINT_ID id, NF_UDP_CONN_REQUEST* pConnReq) = 0;
    virtual void udpClosed(ENDPOINT_ID id, NF_UDP_CONN_INFO* pConnInfo) = 0;
    virtual void udpReceive(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf, int len,
                            NF_UDP_OPTIONS* options) = 0;
    virtual void udpSend(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf, int len,
                         NF_UDP_OPTIONS* options) = 0;
    virtual void udpCanReceive(ENDPOINT_ID id) = 0;
    virtual void udpCanSend(ENDPOINT_ID id) = 0;

protected:
    ~NF_EventHandler() = default;
};

}  // namespace nfapi

// Starts the filter with the handler (the driver name is accepted and not used). Fails when it runs
// already, on a backend that cannot start (netfilter without root, iptables or the queue), or with a null
// handler. threadStart reaches the handler from the event thread before any other event.
NF_STATUS nf_init(const char* driverName, nfapi::NF_EventHandler* pHandler);
// Stops the filter: every held connection goes on (as after an unload of the driver), the chains are
// removed, threadEnd is the last event, and no event reaches the handler afterwards.
void nf_free();
// 1 holds the connection (no data flows), 0 resumes it. Any thread, also from inside an event.
NF_STATUS nf_tcpSetConnectionState(ENDPOINT_ID id, int32_t suspended);
// Closes the connection (a held one is refused). Any thread, also from inside an event.
NF_STATUS nf_tcpClose(ENDPOINT_ID id);
// Adds a rule at the head or after the existing rules.
NF_STATUS nf_addRule(NF_RULE* pRule, int toHead);
// The connection's data no longer reaches user mode: it flows on unchanged.
NF_STATUS nf_tcpDisableFiltering(ENDPOINT_ID id);
// Bytes toward the remote side / toward the local side of a filtered connection.
NF_STATUS nf_tcpPostSend(ENDPOINT_ID id, const char* buf, int len);
NF_STATUS nf_tcpPostReceive(ENDPOINT_ID id, const char* buf, int len);
NF_STATUS nf_udpSetConnectionState(ENDPOINT_ID id, int32_t suspended);
NF_STATUS nf_udpPostSend(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf, int len,
                         NF_UDP_OPTIONS* options);
NF_STATUS nf_udpPostReceive(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf, int len,
                            NF_UDP_OPTIONS* options);
