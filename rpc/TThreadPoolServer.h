// The RPC server: an accept loop on the caller's thread and a fixed pool of workers, each serving
// one connection at a time with a processor of its own from the session factory. Thrift has a
// server of the same name, hence the namespace.
#pragma once

#include "rpc/TSessionFactory.h"
#include "rpc/ThreadPool.h"

#include <thrift/protocol/TProtocol.h>
#include <thrift/server/TServer.h>
#include <thrift/transport/TServerTransport.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace QarvinAV::rpc {

// Workers that every service pipe keeps beyond the users' share, for root and the services themselves.
inline constexpr unsigned ServiceReserve = 2;

class TThreadPoolServer : public apache::thrift::server::TServer {
public:
    // The worker pool; connections beyond its workers wait, connected, in its queue.
    class Executor {
    public:
        explicit Executor(unsigned workers);
        // Waits for every queued and running connection, then joins the workers.
        ~Executor() = default;

        // `slot` is held until the connection ends or is dropped.
        bool execute(std::shared_ptr<apache::thrift::TProcessor> processor,
                     std::shared_ptr<apache::thrift::protocol::TProtocol> input,
                     std::shared_ptr<apache::thrift::protocol::TProtocol> output, std::shared_ptr<void> slot);
        // The request loop of one connection, until the client goes or the server stops.
        static void serveClient(std::shared_ptr<apache::thrift::TProcessor> processor,
                                std::shared_ptr<apache::thrift::protocol::TProtocol> input,
                                std::shared_ptr<apache::thrift::protocol::TProtocol> output);
        void clear() { m_pool.clear(); }
        void wait() { m_pool.wait(); }

    private:
        CThreadPool m_pool;
    };

    TThreadPoolServer(std::shared_ptr<apache::thrift::server::TSessionFactory> sessionFactory,
                      std::shared_ptr<apache::thrift::transport::TServerTransport> serverTransport,
                      std::shared_ptr<apache::thrift::transport::TTransportFactory> transportFactory,
                      std::shared_ptr<apache::thrift::protocol::TProtocolFactory> protocolFactory,
                      unsigned workers, unsigned reserve = 0);
    // The owner has stopped the server and joined the serve thread before this.
    ~TThreadPoolServer() override;

    // The accept loop; returns after a stop, with every connection ended.
    void serve() override;
    // Any thread: ends the accept loop and every blocked connection within one 100 ms turn.
    void stop() override;

private:
    // Takes one of the peer user's connections, released when the connection ends; false when the user
    // holds its share already, or all users together hold the workers outside the reserve. Root and the
    // services' own user are not counted: they always find the reserve free.
    bool TakeUserSlot(const std::shared_ptr<apache::thrift::transport::TTransport>& client,
                      std::shared_ptr<void>& slot);

    unsigned m_perUserCap;  // below the workers, so one user can't hold every one of them
    unsigned m_usersCap;    // the workers outside the reserve
    std::mutex m_usersLock;
    std::map<DWORD, unsigned> m_userConnections;  // guarded by m_usersLock; shared with the slots
    unsigned m_usersHeld = 0;                     // their sum, likewise
    std::unique_ptr<Executor> m_executor;
    std::atomic<bool> m_stop{false};  // written by stop, read by the accept loop
    std::shared_ptr<apache::thrift::server::TSessionFactory> m_sessionFactory;
};

}  // namespace QarvinAV::rpc
