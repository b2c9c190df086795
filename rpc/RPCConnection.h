// One RPC client over one named pipe, made on request and dropped when its pipe fails; the
// auto-reconnecting form makes it again from a thread of its own. Both services and the user interface
// reach each other through these.
#pragma once

#include <boost/signals2/signal.hpp>
#include <thrift/Thrift.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "OperationFailed_types.h"
#include "qcl/Log.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeClient.h"

template <class Client>
class RPCConnection {
public:
    // `failureText` starts the log line of a failed connection attempt, e.g. "CRpcProxy failed: ".
    RPCConnection(std::string pipeName, std::string failureText)
        : m_pipeName(std::move(pipeName)), m_failureText(std::move(failureText)) {}
    virtual ~RPCConnection() {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_client.reset();
        m_held = false;
    }
    RPCConnection(const RPCConnection&) = delete;
    RPCConnection& operator=(const RPCConnection&) = delete;

    // Fired by the default OnConnected / OnDisconnected, on the thread that made the transition.
    boost::signals2::signal<void()> ConnectedSignal;
    boost::signals2::signal<void()> DisconnectedSignal;

    // Afterwards IsConnected tells whether the pipe could be opened.
    void Connect() {
        if (m_held)
            return;
        bool created = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            if (!m_client) {
                CreateClient();
                created = m_client != nullptr;
            }
        }
        if (created)
            OnConnected();
    }

    void Disconnect() { Drop(nullptr); }

    // Whether a client is held; read without the lock, so a call may still find it gone.
    bool IsConnected() const { return m_held; }

    // Runs `call` under the connection's lock while a client is held. OperationFailed is the service's
    // answer and keeps the connection; any other RPC-library failure drops it; the rest pass on.
    template <class F>
    void Invoke(F&& call) {
        InvokeOn([&](Client&) { call(); });
    }
    template <class F>
    bool InvokeBool(F&& call, const bool& defaultValue) {
        return InvokeOn([&](Client&) -> bool { return call(); }, defaultValue);
    }
    template <class F>
    int32_t InvokeInt(F&& call, const int32_t& defaultValue) {
        return InvokeOn([&](Client&) -> int32_t { return call(); }, defaultValue);
    }
    template <class F>
    int64_t InvokeInt64(F&& call, const int64_t& defaultValue) {
        return InvokeOn([&](Client&) -> int64_t { return call(); }, defaultValue);
    }

    // The typed calls' form: `call` gets the client that was held when the lock was taken; the copy
    // keeps it alive for the call even if another thread drops the connection meanwhile.
    template <class F>
    void InvokeOn(F&& call) {
        Run([&](Client& client) { call(client); });
    }
    template <class F, class R>
    R InvokeOn(F&& call, const R& defaultValue) {
        R result = defaultValue;
        Run([&](Client& client) { result = call(client); });
        return result;
    }

    const std::string& PipeName() const { return m_pipeName; }

    // The one user whose server the next connections accept (a pipe that user registered);
    // Platform::AnyTrustedServer restores the usual check (root or our own user).
    void SetExpectedServerUid(DWORD uid) {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_serverUid = uid;
    }

protected:
    // Lets the held client go without telling anyone: a connection that turned out unusable before it
    // counted as made (the peer refused what OnConnected asked).
    void ReleaseClient() {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_client.reset();
        m_held = false;
    }

    virtual void OnConnected() { ConnectedSignal(); }
    virtual void OnDisconnected() { DisconnectedSignal(); }

private:
    // Pipe client, buffered transport (512-byte buffers), binary protocol, generated client. No exception
    // leaves: a failed attempt is logged and leaves no client.
    void CreateClient() {
        try {
            auto pipe =
                std::make_shared<apache::thrift::transport::TWin32PipeClient>(m_pipeName, m_serverUid);
            m_client = std::make_shared<Client>(QarvinAV::rpc::MakeClientProtocol(pipe));
            m_held = true;
        } catch (const apache::thrift::TException& e) {
            QCL_LOG_ERROR(log4cplus::Logger::getRoot(), m_failureText << e.what());
        } catch (const std::exception& e) {
            QCL_LOG_ERROR(log4cplus::Logger::getRoot(), m_failureText << e.what());
        } catch (...) {
            QCL_LOG_ERROR(log4cplus::Logger::getRoot(), m_failureText << "Unhandled exception");
        }
    }

    // Drops the held client (only `failed`, when given, so that a call that failed late does not drop
    // a connection made again meanwhile) and tells OnDisconnected outside the lock.
    void Drop(const std::shared_ptr<Client>& failed) {
        if (!m_held)
            return;
        bool dropped = false;
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            if (m_client && (!failed || failed == m_client)) {
                m_client.reset();
                m_held = false;
                dropped = true;
            }
        }
        if (dropped)
            OnDisconnected();
    }

    template <class F>
    void Run(F&& call) {
        if (!m_held)
            return;
        std::shared_ptr<Client> failed;
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            std::shared_ptr<Client> client = m_client;
            if (!client)
                return;
            try {
                call(*client);
            } catch (const QarvinAV::OperationFailed&) {
                // The service refused: its answer is the caller's default, and the pipe is sound.
            } catch (const apache::thrift::TException&) {
                failed = client;
            }
        }
        if (failed)
            Drop(failed);
    }

    const std::string m_pipeName;
    const std::string m_failureText;
    // Guards m_client: its creation, dropping and every call on it. Recursive, so that a call made
    // while it is held on the same thread does not block itself.
    std::recursive_mutex m_lock;
    std::shared_ptr<Client> m_client;
    DWORD m_serverUid = Platform::AnyTrustedServer;  // guarded by m_lock
    std::atomic<bool> m_held{false};                 // m_client is set; the lock-free test before a call
};

template <class Client>
class AutoRPCConnection : public RPCConnection<Client> {
public:
    static constexpr std::chrono::milliseconds ReconnectPeriod{500};

    // The thread starts at once and idles until reconnection is enabled.
    AutoRPCConnection(std::string pipeName, std::string failureText)
        : RPCConnection<Client>(std::move(pipeName), std::move(failureText)) {
        m_thread = std::make_shared<std::thread>([this] { ReconnectLoop(); });
    }
    // A class that overrides OnConnected or OnDisconnected calls StopReconnect in its own destructor,
    // so that the thread never sees it half destroyed.
    ~AutoRPCConnection() override { StopReconnect(); }

    void SetReconnectEnabled(bool enabled) { m_reconnectEnabled = enabled; }
    bool IsReconnectEnabled() const { return m_reconnectEnabled; }

    // Ends and joins the thread; waits for a connection attempt in progress. Later calls return at once.
    void StopReconnect() {
        {
            std::lock_guard<std::mutex> lock(m_wakeLock);
            m_running = false;
        }
        m_wake.notify_all();
        std::shared_ptr<std::thread> thread = std::move(m_thread);
        if (!thread)
            return;
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach();  // asked from a slot on the thread itself: it ends after this pass
        else
            thread->join();
    }

private:
    void ReconnectLoop() {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_wakeLock);
                // The sleep ends early only for StopReconnect.
                m_wake.wait_for(lock, ReconnectPeriod, [this] { return !m_running; });
                if (!m_running)
                    return;
            }
            if (!this->IsConnected() && m_reconnectEnabled)
                this->Connect();
        }
    }

    std::atomic<bool> m_reconnectEnabled{false};
    std::mutex m_wakeLock;  // guards m_running for the interruptible sleep
    std::condition_variable m_wake;
    bool m_running = true;
    std::shared_ptr<std::thread> m_thread;  // owned here; joined by StopReconnect
};
