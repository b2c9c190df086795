// A pipe server that sends one-way calls to every client connected to it: CCallbackServerT keeps the
// clients, the thread that accepts them and the one that drops those that went, CCallbackEventSenderT the
// queue of events and the worker that hands each event to every client in connection order.
//
// Each client is written by a thread of its own, from a queue of its own: a client that stops reading (the
// pipe transport gives up on a write or flush the peer does not take within its stall limit), lets its
// queue fill or fails a call is dropped without holding up the others, and one that closes its end is
// dropped within a turn of the sweep, not at the next event. Clients are capped per user and in all, so
// that nobody can take the service's descriptors with them. Destruction interrupts the server transport
// first, which ends every pending accept, write and flush, and only then joins the threads.
#pragma once

#include <telvar/Pipe.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TServerTransport.h>
#include <thrift/transport/TTransportException.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qcl/Log.h"
#include "rpc/TWin32PipeServer.h"

// How many callback clients the server keeps. Root and the services' own user count only in the total.
struct CCallbackCaps {
    size_t perUser = 4;  // an interface needs one; a few spare for a restart that overlaps the old one
    size_t total = 64;
    size_t queued = 1024;  // events waiting for one client; a client that falls this far behind is dropped
};

template <class Client>
class CCallbackServerT {
public:
    using Event = std::function<void(Client&)>;

    // Starts accepting at once.
    CCallbackServerT(std::shared_ptr<apache::thrift::transport::TServerTransport> serverTransport,
                     std::shared_ptr<apache::thrift::transport::TTransportFactory> transportFactory,
                     std::shared_ptr<apache::thrift::protocol::TProtocolFactory> protocolFactory,
                     CCallbackCaps caps = {})
        : m_caps(caps),
          m_serverTransport(std::move(serverTransport)),
          m_transportFactory(std::move(transportFactory)),
          m_protocolFactory(std::move(protocolFactory)) {
        m_serverTransport->listen();
        m_acceptThread = std::thread(&CCallbackServerT::AcceptLoop, this);
        m_sweepThread = std::thread(&CCallbackServerT::SweepLoop, this);
    }
    virtual ~CCallbackServerT() { StopAccepting(); }
    CCallbackServerT(const CCallbackServerT&) = delete;
    CCallbackServerT& operator=(const CCallbackServerT&) = delete;

    size_t ClientCount() {
        std::lock_guard<std::mutex> lock(m_clientsLock);
        return m_clients.size();
    }

protected:
    // Queues the event for every client connected now; never touches a pipe.
    void Broadcast(const Event& event) {
        std::lock_guard<std::mutex> lock(m_clientsLock);
        for (const auto& connection : m_clients)
            connection->Push(event, m_caps.queued);
    }

    // Ends every pending accept, write and flush of the server's connections.
    void InterruptTransport() {
        {
            std::lock_guard<std::mutex> lock(m_pauseLock);
            m_stopping = true;
        }
        m_pause.notify_all();
        try {
            m_serverTransport->interrupt();
        } catch (const apache::thrift::TException&) {
            // Nothing is left to wake then.
        }
    }

    void StopAccepting() {
        InterruptTransport();
        if (m_acceptThread.joinable())
            m_acceptThread.join();
        if (m_sweepThread.joinable())
            m_sweepThread.join();
        try {
            m_serverTransport->close();
        } catch (const apache::thrift::TException&) {
            // Closing a transport that failed to open has nothing to release.
        }
        std::vector<std::shared_ptr<CConnection>> left;
        {
            std::lock_guard<std::mutex> lock(m_clientsLock);
            left.swap(m_clients);
        }
        for (const auto& connection : left)
            connection->End();
    }

private:
    // One client: its queue and the thread that writes it.
    class CConnection {
    public:
        CConnection(std::shared_ptr<apache::thrift::transport::TTransport> pipe,
                    std::shared_ptr<Client> client, DWORD uid)
            : m_pipe(std::move(pipe)), m_client(std::move(client)), m_uid(uid) {
            m_thread = std::thread(&CConnection::DeliverLoop, this);
        }
        ~CConnection() { End(); }

        DWORD Uid() const { return m_uid; }
        // Failed a call, fell too far behind, or closed its end.
        bool IsGone() const {
            if (m_failed)
                return true;
            auto* peer = dynamic_cast<const apache::thrift::transport::TWin32PipePeer*>(m_pipe.get());
            return peer && peer->PeerHasGone();
        }

        void Push(const Event& event, size_t limit) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (m_queue.size() >= limit) {
                    m_failed = true;
                    return;
                }
                m_queue.push_back(event);
            }
            m_signal.notify_one();
        }

        // Stops the thread (a write under way ends within the transport's turn) and joins it.
        void End() {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_stop = true;
                m_queue.clear();
            }
            m_signal.notify_one();
            try {
                m_pipe->close();
            } catch (const apache::thrift::TException&) {
                // It is ending anyway.
            }
            if (m_thread.joinable())
                m_thread.join();
        }

    private:
        void DeliverLoop() {
            std::unique_lock<std::mutex> lock(m_lock);
            for (;;) {
                m_signal.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                if (m_stop)
                    return;
                Event event = std::move(m_queue.front());
                m_queue.pop_front();
                lock.unlock();
                try {
                    event(*m_client);
                } catch (const std::exception&) {
                    m_failed = true;  // the sweep drops it
                    return;
                }
                lock.lock();
            }
        }

        std::shared_ptr<apache::thrift::transport::TTransport> m_pipe;  // the accepted connection
        std::shared_ptr<Client> m_client;
        const DWORD m_uid;
        std::atomic<bool> m_failed{false};
        std::mutex m_lock;  // guards m_queue and m_stop
        std::condition_variable m_signal;
        std::deque<Event> m_queue;
        bool m_stop = false;
        std::thread m_thread;  // last: starts once the rest is made
    };

    // Whether a client of `uid` may be kept; logs a refusal. Called with m_clientsLock held.
    bool MayKeep(const Platform::PipePeer& peer) {
        size_t ofUser = 0;
        for (const auto& connection : m_clients)
            ofUser += connection->Uid() == peer.uid;
        std::string why;
        if (m_clients.size() >= m_caps.total)
            why = "the server keeps " + std::to_string(m_clients.size()) + " clients already";
        else if (!Platform::IsServiceUser(peer.uid) && ofUser >= m_caps.perUser)
            why = "the user has " + std::to_string(ofUser) + " clients already";
        if (why.empty())
            return true;
        // A flood is logged once per user per turn of its clients, not once per connection.
        if (m_refusalsLogged[peer.uid]++ % 1000 == 0)
            QCL_LOG_WARN(QCL::Log::Get("rpc"), "Callback server refused a client: pid = "
                                                   << peer.pid << ", uid = " << peer.uid << ": " << why);
        return false;
    }

    void AcceptLoop() {
        while (!m_stopping) {
            try {
                std::shared_ptr<apache::thrift::transport::TTransport> connection =
                    m_serverTransport->accept();
                Platform::PipePeer peer;
                if (auto* pipePeer =
                        dynamic_cast<apache::thrift::transport::TWin32PipePeer*>(connection.get()))
                    peer = pipePeer->Peer();
                std::lock_guard<std::mutex> lock(m_clientsLock);
                if (!MayKeep(peer)) {
                    connection->close();
                    continue;
                }
                auto transport = m_transportFactory->getTransport(connection);
                auto client = std::make_shared<Client>(m_protocolFactory->getProtocol(transport));
                m_clients.push_back(std::make_shared<CConnection>(connection, std::move(client), peer.uid));
            } catch (const std::exception&) {
                // A failed or interrupted accept: the loop accepts again unless it is stopping, after a
                // pause so that a pipe that cannot be served does not spin.
                std::unique_lock<std::mutex> lock(m_pauseLock);
                m_pause.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopping.load(); });
            }
        }
    }

    // Every turn, drops the clients that went; their threads end outside the lock.
    void SweepLoop() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_pauseLock);
                if (m_pause.wait_for(lock, kSweepTurn, [this] { return m_stopping.load(); }))
                    return;
            }
            std::vector<std::shared_ptr<CConnection>> gone;
            {
                std::lock_guard<std::mutex> lock(m_clientsLock);
                auto kept =
                    std::stable_partition(m_clients.begin(), m_clients.end(),
                                          [](const auto& connection) { return !connection->IsGone(); });
                gone.assign(kept, m_clients.end());
                m_clients.erase(kept, m_clients.end());
            }
            for (const auto& connection : gone)
                connection->End();
        }
    }

    static constexpr std::chrono::milliseconds kSweepTurn{100};

    const CCallbackCaps m_caps;
    std::atomic<bool> m_stopping{false};
    std::mutex m_pauseLock;  // with m_pause: the accept loop's pause and the sweep's turn, ended by a stop
    std::condition_variable m_pause;
    std::thread m_acceptThread;
    std::thread m_sweepThread;
    std::mutex m_clientsLock;                             // guards m_clients and m_refusalsLogged
    std::vector<std::shared_ptr<CConnection>> m_clients;  // in connection order
    std::map<DWORD, unsigned long> m_refusalsLogged;
    std::shared_ptr<apache::thrift::transport::TServerTransport> m_serverTransport;
    std::shared_ptr<apache::thrift::transport::TTransportFactory> m_transportFactory;
    std::shared_ptr<apache::thrift::protocol::TProtocolFactory> m_protocolFactory;
};

template <class Client>
class CCallbackEventSenderT : public CCallbackServerT<Client> {
public:
    using Event = typename CCallbackServerT<Client>::Event;

    using CCallbackServerT<Client>::CCallbackServerT;
    ~CCallbackEventSenderT() override {
        // The connections end before the worker is joined, so a delivery to a stalled client ends too.
        this->InterruptTransport();
        Stop(true);
        this->StopAccepting();
    }

    // Called once, after the handlers are connected.
    void Start() { m_worker = std::thread(&CCallbackEventSenderT::WorkerLoop, this); }

    // Never touches a pipe.
    void PostEvent(Event event) {
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            m_queue.push_back(std::move(event));
        }
        m_queueSignal.notify_all();
    }

    void Stop(bool join) {
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            m_stopWorker = true;
        }
        m_queueSignal.notify_all();
        if (join && m_worker.joinable())
            m_worker.join();
    }

private:
    void WorkerLoop() {
        std::unique_lock<std::mutex> lock(m_queueLock);
        while (!m_stopWorker) {
            if (m_queue.empty()) {
                m_queueSignal.wait(lock, [this] { return m_stopWorker || !m_queue.empty(); });
                continue;
            }
            Event event = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            this->Broadcast(event);
            lock.lock();
        }
    }

    std::thread m_worker;
    std::mutex m_queueLock;  // guards m_queue and m_stopWorker; never held while a pipe is written
    std::condition_variable m_queueSignal;
    std::deque<Event> m_queue;
    bool m_stopWorker = false;
};
