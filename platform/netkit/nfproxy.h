// The packet filter's local transparent proxy: outbound IPv4 connections on which the traffic kit filters
// a protocol are redirected to it. It connects on to the original destination with sockets marked to
// bypass the redirect and hands the bytes of both directions to the handler as data events; only what is
// posted back goes on.
#pragma once

#include <nfapi.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Nf {

class CProxy {
public:
    CProxy(nfapi::NF_EventHandler* handler, uint32_t bypassMark);
    ~CProxy();
    CProxy(const CProxy&) = delete;
    CProxy& operator=(const CProxy&) = delete;

    // Listens on 127.0.0.1 (an ephemeral port) and starts accepting; false when it cannot.
    bool Start();
    uint16_t Port() const { return m_port; }
    // Ends every connection (each reported closed) and joins the threads.
    void Stop();

    // A redirected connection is on its way: known by its client address and port.
    void Expect(ENDPOINT_ID id, const NF_TCP_CONN_INFO& info);
    NF_STATUS Post(ENDPOINT_ID id, bool toRemote, const char* buf, int len);
    // From now on the connection's bytes go on as they come, without events.
    NF_STATUS Disable(ENDPOINT_ID id);

private:
    struct Connection;
    void AcceptLoop();
    void Serve(std::shared_ptr<Connection> connection);
    std::shared_ptr<Connection> Find(ENDPOINT_ID id);

    nfapi::NF_EventHandler* m_handler;
    const uint32_t m_bypassMark;
    int m_listener = -1;
    int m_stop = -1;  // eventfd that ends every thread
    uint16_t m_port = 0;
    std::thread m_acceptor;
    std::mutex m_lock;                                                        // guards the maps and m_ended
    std::map<uint64_t, std::pair<ENDPOINT_ID, NF_TCP_CONN_INFO>> m_expected;  // by client address and port
    std::map<ENDPOINT_ID, std::shared_ptr<Connection>> m_connections;
    std::map<ENDPOINT_ID, std::thread> m_threads;
    std::vector<ENDPOINT_ID> m_ended;  // connections whose thread has finished, to be joined
};

}  // namespace Nf
