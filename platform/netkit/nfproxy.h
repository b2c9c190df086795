// The packet filter's local transparent proxy: outbound IPv4 connections on which the traffic kit filters
// a protocol are redirected to it. It connects to the original destination (with sockets marked to bypass
// the redirect) before the client's SYN goes on, so a closed port or an unreachable host fails the client's
// connect as it would without the proxy; then it hands the bytes of both directions to the handler as data
// events, and only what is posted back goes on.
#pragma once

#include <nfapi.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Nf {

// What the proxy may hold: connections per user and in all (each costs two descriptors and a thread, so the
// total stays below the process's descriptor budget, with a reserve for the service's own files and
// pipes), and how long a connection may stay silent both ways.
struct ProxyLimits {
    unsigned perUser = 256;
    unsigned total = 2048;
    int idleMs = 5 * 60 * 1000;
};
// HKLM "Software\Telvar Fullguard" "TrafficProxyPerUser", "TrafficProxyTotal", "TrafficProxyIdleSeconds";
// the total is cut to what the descriptor limit leaves after the reserve.
ProxyLimits ReadProxyLimits();
// Raises the process's descriptor limit as far as allowed; what it leaves after the service's reserve.
unsigned DescriptorBudget();

// How the connection to a redirected client's destination went.
enum class Upstream { Connected, Refused, Unreachable, TimedOut };

class CProxy {
public:
    // `connected` runs on the proxy's thread once the destination of an expected connection answered, or
    // failed to; the client's SYN (known by its cookie) is held until then.
    using ConnectDone = std::function<void(uint64_t cookie, Upstream outcome)>;
    CProxy(nfapi::NF_EventHandler* handler, uint32_t bypassMark, ConnectDone connected,
           ProxyLimits limits = {});
    ~CProxy();
    CProxy(const CProxy&) = delete;
    CProxy& operator=(const CProxy&) = delete;

    // Listens on 127.0.0.1 (an ephemeral port) and starts accepting; false when it cannot.
    bool Start();
    uint16_t Port() const { return m_port; }
    // Ends every connection (each reported closed) and joins the threads.
    void Stop();

    // A redirected connection is on its way, known by its client address and port: its destination is
    // connected first. False when its user or the proxy is at its limit, or no socket can be made (the SYN
    // is then the caller's to settle).
    bool Expect(ENDPOINT_ID id, const NF_TCP_CONN_INFO& info, uint64_t cookie);
    // Whether a connection of that client address and port (network order) waits for its destination.
    bool IsConnecting(uint32_t address, uint16_t port);
    NF_STATUS Post(ENDPOINT_ID id, bool toRemote, const char* buf, int len);
    // From now on the connection's bytes go on as they come, without events.
    NF_STATUS Disable(ENDPOINT_ID id);
    // Ends both sides of the connection after what was already posted.
    NF_STATUS Shutdown(ENDPOINT_ID id);

private:
    struct Connection;
    struct Pending {
        ENDPOINT_ID id = 0;
        NF_TCP_CONN_INFO info;
        uint64_t cookie = 0;
        int server = -1;
        uint64_t deadline = 0;  // monotonic milliseconds: connecting until then, then waiting for the client
        bool connected = false;
        uint32_t uid = 0;
    };
    void Release(uint32_t uid);
    void AcceptLoop();
    void ConnectLoop();
    void Serve(std::shared_ptr<Connection> connection);
    std::shared_ptr<Connection> Find(ENDPOINT_ID id);

    nfapi::NF_EventHandler* m_handler;
    const uint32_t m_bypassMark;
    int m_listener = -1;
    int m_stop = -1;  // eventfd that ends every thread
    int m_wake = -1;  // eventfd that tells the connecting thread of a new destination
    uint16_t m_port = 0;
    ConnectDone m_connected;
    const ProxyLimits m_limits;
    std::map<uint32_t, unsigned> m_perUser;  // connections expected or served, by the client's user
    unsigned m_total = 0;
    std::thread m_acceptor;
    std::thread m_connector;
    std::mutex m_lock;                       // guards the maps and m_ended
    std::map<uint64_t, Pending> m_expected;  // by client address and port
    std::map<ENDPOINT_ID, std::shared_ptr<Connection>> m_connections;
    std::map<ENDPOINT_ID, std::thread> m_threads;
    std::vector<ENDPOINT_ID> m_ended;  // connections whose thread has finished, to be joined
};

}  // namespace Nf
