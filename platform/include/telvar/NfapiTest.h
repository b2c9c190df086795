// The packet filter's in-process test backend (HKLM "Software\Telvar Fullguard" "TrafficFilterBackend" =
// "test"): tests inject connections as the netfilter backend reports them and read what became of them.
#pragma once

#include <nfapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Nfapi::Test {

enum class ConnectionState {
    Unknown,  // no such connection
    Allowed,  // passed on, or resumed after a hold
    Held,     // waits for nf_tcpSetConnectionState 0 or nf_tcpClose
    Blocked,  // refused at the request, or closed
};

// True while nf_init runs on the test backend.
bool IsRunning();
// A new TCP connection, reported as the netfilter backend reports it: tcpConnectRequest, then (unless the
// request was blocked) tcpConnected, on the caller's thread. The record's filtering flag is ignored. Its id,
// or 0 when the filter does not run.
ENDPOINT_ID ConnectTcp(const NF_TCP_CONN_INFO& info);
// A UDP socket: udpCreated with the record; its id, or 0 when the filter does not run.
ENDPOINT_ID CreateUdp(const NF_UDP_CONN_INFO& info);
// The filtering flag the handler left in the connect request's record.
uint32_t RequestFlags(ENDPOINT_ID id);
ConnectionState State(ENDPOINT_ID id);
// Waits until the connection leaves the held state or the time runs out; its state then.
ConnectionState WaitDecided(ENDPOINT_ID id, uint32_t timeoutMs);

// The rules added with nf_addRule, in their order.
std::vector<NF_RULE> Rules();
// Data of a connection reaching the handler, as the netfilter backend reports a filtered stream:
// tcpSend (from the local side toward the remote one), tcpReceive (from the remote side), tcpClosed.
void SendData(ENDPOINT_ID id, const std::string& bytes);
void ReceiveData(ENDPOINT_ID id, const std::string& bytes);
void CloseTcp(ENDPOINT_ID id);
// What was posted into the connection since the last call: toward the remote side (nf_tcpPostSend,
// nf_udpPostSend), toward the local side (nf_tcpPostReceive, nf_udpPostReceive).
std::string TakeSent(ENDPOINT_ID id);
std::string TakeDelivered(ENDPOINT_ID id);
// Whether nf_tcpDisableFiltering was called for the connection.
bool FilteringDisabled(ENDPOINT_ID id);
// The state last set with nf_udpSetConnectionState, -1 when none.
int32_t UdpState(ENDPOINT_ID id);

}  // namespace Nfapi::Test
