// A pipe server that sends one-way calls to every client connected to it: CCallbackServerT keeps the
// clients and the thread that accepts them, CCallbackEventSenderT the queue of events and the worker that
// delivers each event to every client in connection order.
//
// A client that fails a call (it closed its end, or it stopped reading: the pipe transport gives up on a
// write or flush the peer does not take within its stall limit) is dropped, so one stalled or dead client
// never holds up the others for long. Destruction interrupts the server transport first, which ends every
// pending accept, write and flush, and only then joins the threads.
#pragma once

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
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

template <class Client>
class CCallbackServerT {
public:
    // Starts accepting at once.
    CCallbackServerT(std::shared_ptr<apache::thrift::transport::TServerTransport> serverTransport,
                     std::shared_ptr<apache::thrift::transport::TTransportFactory> transportFactory,
                     std::shared_ptr<apache::thrift::protocol::TProtocolFactory> protocolFactory)
        : m_serverTransport(std::move(serverTransport)),
          m_transportFactory(std::move(transportFactory)),
          m_protocolFactory(std::move(protocolFactory)) {
        m_serverTransport->listen();
        m_acceptThread = std::thread(&CCallbackServerT::AcceptLoop, this);
    }
    virtual ~CCallbackServerT() { StopAccepting(); }
    CCallbackServerT(const CCallbackServerT&) = delete;
    CCallbackServerT& operator=(const CCallbackServerT&) = delete;

    void RemoveClient(const std::shared_ptr<Client>& client) {
        std::lock_guard<std::mutex> lock(m_clientsLock);
        m_clients.erase(std::remove(m_clients.begin(), m_clients.end(), client), m_clients.end());
    }

    size_t ClientCount() {
        std::lock_guard<std::mutex> lock(m_clientsLock);
        return m_clients.size();
    }

protected:
    // The client at position `index`, or none past the end.
    std::shared_ptr<Client> ClientAt(size_t index) {
        std::lock_guard<std::mutex> lock(m_clientsLock);
        return index < m_clients.size() ? m_clients[index] : nullptr;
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
        try {
            m_serverTransport->close();
        } catch (const apache::thrift::TException&) {
            // Closing a transport that failed to open has nothing to release.
        }
        std::lock_guard<std::mutex> lock(m_clientsLock);
        m_clients.clear();
    }

private:
    void AcceptLoop() {
        while (!m_stopping) {
            try {
                std::shared_ptr<apache::thrift::transport::TTransport> connection =
                    m_serverTransport->accept();
                auto transport = m_transportFactory->getTransport(connection);
                auto client = std::make_shared<Client>(m_protocolFactory->getProtocol(transport));
                std::lock_guard<std::mutex> lock(m_clientsLock);
                m_clients.push_back(std::move(client));
            } catch (const std::exception&) {
                // A failed or interrupted accept: the loop accepts again unless it is stopping, after a
                // pause so that a pipe that cannot be served does not spin.
                std::unique_lock<std::mutex> lock(m_pauseLock);
                m_pause.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopping.load(); });
            }
        }
    }

    std::atomic<bool> m_stopping{false};
    std::mutex m_pauseLock;  // with m_pause: the accept loop's pause after a failure, ended by a stop
    std::condition_variable m_pause;
    std::thread m_acceptThread;
    std::mutex m_clientsLock;                        // guards m_clients only; never held during a call
    std::vector<std::shared_ptr<Client>> m_clients;  // in connection order
    std::shared_ptr<apache::thrift::transport::TServerTransport> m_serverTransport;
    std::shared_ptr<apache::thrift::transport::TTransportFactory> m_transportFactory;
    std::shared_ptr<apache::thrift::protocol::TProtocolFactory> m_protocolFactory;
};

template <class Client>
class CCallbackEventSenderT : public CCallbackServerT<Client> {
public:
    using Event = std::function<void(Client&)>;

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
            Deliver(event);
            lock.lock();
        }
    }

    // To every client in connection order; a failing client is dropped and the next one takes its place.
    void Deliver(const Event& event) {
        for (size_t i = 0;;) {
            std::shared_ptr<Client> client = this->ClientAt(i);
            if (!client)
                return;
            try {
                event(*client);
                ++i;
            } catch (const std::exception&) {
                this->RemoveClient(client);
            }
        }
    }

    std::thread m_worker;
    std::mutex m_queueLock;  // guards m_queue and m_stopWorker; never held while a pipe is written
    std::condition_variable m_queueSignal;
    std::deque<Event> m_queue;
    bool m_stopWorker = false;
};
