// The firewall's sink of the packet filter's events: checks every TCP connection of another process when it
// is requested and again when it is established, blocks it, lets it pass or holds it for the decision core,
// and passes everything else to the chained handler (the traffic kit's).
#pragma once

#include <nfapi.h>
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "wardhost/firewall/FwTypes.h"

namespace Firewall {

class CFwCore;

class CFwNetEventHandler : public nfapi::NF_EventHandler {
public:
    explicit CFwNetEventHandler(CFwCore& core);
    CFwNetEventHandler(const CFwNetEventHandler&) = delete;
    CFwNetEventHandler& operator=(const CFwNetEventHandler&) = delete;

    // Atomically replaces the chained handler; the one installed before.
    nfapi::NF_EventHandler* SetNextHandler(nfapi::NF_EventHandler* handler);
    // The decision core's verdict on a connection it held.
    void ReleaseConnection(uint64_t id, int32_t protocol, bool allowed);

    void threadStart() override;
    void threadEnd() override;
    void tcpConnectRequest(ENDPOINT_ID id, NF_TCP_CONN_INFO* pConnInfo) override;
    void tcpConnected(ENDPOINT_ID id, NF_TCP_CONN_INFO* pConnInfo) override;
    void tcpClosed(ENDPOINT_ID id, NF_TCP_CONN_INFO* pConnInfo) override;
    void tcpReceive(ENDPOINT_ID id, const char* buf, int len) override;
    void tcpSend(ENDPOINT_ID id, const char* buf, int len) override;
    void tcpCanReceive(ENDPOINT_ID id) override;
    void tcpCanSend(ENDPOINT_ID id) override;
    void udpCreated(ENDPOINT_ID id, NF_UDP_CONN_INFO* pConnInfo) override;
    void udpConnectRequest(ENDPOINT_ID id, NF_UDP_CONN_REQUEST* pConnReq) override;
    void udpClosed(ENDPOINT_ID id, NF_UDP_CONN_INFO* pConnInfo) override;
    void udpReceive(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf, int len,
                    NF_UDP_OPTIONS* options) override;
    void udpSend(ENDPOINT_ID id, const unsigned char* remoteAddress, const char* buf, int len,
                 NF_UDP_OPTIONS* options) override;
    void udpCanReceive(ENDPOINT_ID id) override;
    void udpCanSend(ENDPOINT_ID id) override;

private:
    // False when the connection is not to be checked (firewall off, the service itself, pids 0 and 4).
    bool FillConnectionInfo(ConnectionInfo& connection, ENDPOINT_ID id, const NF_TCP_CONN_INFO* info);
    void LogConnection(ENDPOINT_ID id, const ConnectionInfo& connection, DWORD processId,
                       const char* verdict);
    nfapi::NF_EventHandler* Next() const { return m_next.load(); }

    CFwCore& m_core;
    std::atomic<nfapi::NF_EventHandler*> m_next{nullptr};  // read at every event, without a lock
};

}  // namespace Firewall
