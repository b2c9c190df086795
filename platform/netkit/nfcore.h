// The packet filter's common part: the connection table and its states, shared by the backends. A
// backend reports new connections through NewConnection and is told through Settle when a queued
// connection may go on or must be refused.
#pragma once

#include <nfapi.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Nf {

enum class State { Events, Held, Allowed, Blocked };

class CBackend {
public:
    virtual ~CBackend() = default;
    virtual bool Start() = 0;
    // After Stop no event reaches the handler.
    virtual void Stop() = 0;

    // Runs tcpConnectRequest and tcpConnected (unless blocked) on the calling thread, then settles the
    // connection unless it is held. `cookie` is the backend's handle of what it keeps (the queued packet).
    ENDPOINT_ID NewConnection(NF_TCP_CONN_INFO& info, uint64_t cookie);
    NF_STATUS SetConnectionState(ENDPOINT_ID id, int32_t suspended);
    // Refuses a connection still held or in its events; ends one whose stream passes through user mode.
    NF_STATUS Close(ENDPOINT_ID id);
    // Lets every held connection go on.
    void ReleaseAll();
    // Whether the connection with that cookie is still held (a retransmitted packet is then redundant).
    bool IsHeld(ENDPOINT_ID id);

    State StateOf(ENDPOINT_ID id, bool& known);
    uint32_t RequestFlags(ENDPOINT_ID id);
    State WaitDecided(ENDPOINT_ID id, uint32_t timeoutMs, bool& known);

    void AddRule(const NF_RULE& rule, bool toHead);
    std::vector<NF_RULE> Rules();
    // Data of a filtered connection, toward the remote side or the local one.
    virtual NF_STATUS PostData(ENDPOINT_ID id, bool toRemote, const char* buf, int len) = 0;
    virtual NF_STATUS DisableFiltering(ENDPOINT_ID id) = 0;
    // Ends a connection that went on and whose stream passes through user mode.
    virtual NF_STATUS CloseStream(ENDPOINT_ID) { return NF_STATUS_INVALID_ENDPOINT_ID; }

    nfapi::NF_EventHandler* m_handler = nullptr;

protected:
    // Called once per connection, under the table lock, when it leaves the events or the held state.
    virtual void Settle(ENDPOINT_ID id, const NF_TCP_CONN_INFO& info, uint64_t cookie, bool allowed) = 0;
    // Whether decided connections stay in the table (the test backend answers on them later).
    virtual bool KeepsDecided() const { return false; }

private:
    struct Connection {
        uint64_t cookie = 0;
        NF_TCP_CONN_INFO info;
        uint32_t requestFlags = 0;
        State state = State::Events;
        bool holdAsked = false;
    };
    void Decide(std::map<ENDPOINT_ID, Connection>::iterator it, bool allowed);

    std::mutex m_lock;  // guards m_connections and m_nextId; held while Settle runs
    std::condition_variable m_decided;
    std::map<ENDPOINT_ID, Connection> m_connections;
    ENDPOINT_ID m_nextId = 1;
    std::mutex m_rulesLock;  // guards m_rules
    std::vector<NF_RULE> m_rules;
};

// Whether the traffic kit filters a protocol on the connection, so that its stream must pass through
// user mode; asked when an allowed connection goes on, `canRedirect` false when its stream cannot reach
// user mode (then the kit forgets it: no event of it follows). Set by the kit while it runs; called with
// the connection table locked.
using StreamQuery = bool (*)(ENDPOINT_ID id, const NF_TCP_CONN_INFO& info, bool canRedirect);
void SetStreamQuery(StreamQuery query);
StreamQuery GetStreamQuery();

// Whether the test backends are chosen: HKLM "Software\Telvar Fullguard" "TrafficFilterBackend" = "test",
// or, without that value, the environment's TELVAR_TRAFFIC_FILTER = "test" (set by the test programs, so
// that no test reaches the machine's network unless it chooses the netfilter backend itself).
bool TestBackendConfigured();

// HKLM "Software\Telvar Fullguard" "TrafficQueueOverflow" = "block": a SYN that finds the queues full is
// dropped (its client sends it again); otherwise, by default, it passes undecided.
bool QueueOverflowBlocks();

// The real backend over iptables and NFQUEUE.
std::unique_ptr<CBackend> MakeNetfilterBackend();

}  // namespace Nf
