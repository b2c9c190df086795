#include "rpc/TWin32PipeServer.h"

#include "qcl/Log.h"
#include "rpc/PipeError.h"

#include <thrift/TOutput.h>
#include <thrift/transport/TVirtualTransport.h>

#include <atomic>

namespace apache::thrift::transport {
namespace {

using Platform::CPipeEvent;
using Platform::CPipeSocket;
using Platform::PipeWaitResult;
using QarvinAV::rpc::ThrowPipeError;

// Length of one wait turn: how soon an interrupt or a close is noticed.
constexpr int kTurnMs = 100;

// The server side of one accepted connection.
class TWin32PipeServerImpl : public TVirtualTransport<TWin32PipeServerImpl>, public TWin32PipePeer {
public:
    // Makes sure the server's listening socket exists (it is the pipe instance clients reach).
    // `stallMs`: how long a client may leave a started message unfinished, or leave a reply unread,
    // before its connection ends: a stalled peer must not hold a worker for good.
    TWin32PipeServerImpl(CPipeSocket& listener, const std::string& pipeName, const CPipeEvent& interruptEvent,
                         int stallMs)
        : m_listener(listener), m_interruptEvent(interruptEvent), m_stallMs(stallMs) {
        if (!m_listener.IsValid()) {
            DWORD error = m_listener.Listen(pipeName);
            if (error != ERROR_SUCCESS) {
                // The accept loop retries at once; one turn's pause keeps a pipe that cannot be
                // made from spinning a core and flooding the output, and a stop still ends it.
                m_interruptEvent.Wait(kTurnMs);
                ThrowPipeError(TTransportException::UNKNOWN, "CreateNamedPipe() failed", error);
            }
            if (m_listener.ReplacedOwner() != CPipeSocket::NoReplacedOwner) {
                const std::string line = "TWin32PipeServer removed a socket of uid " +
                                         std::to_string(m_listener.ReplacedOwner()) + " at " +
                                         Platform::PipeSocketPath(pipeName) + " and listens there";
                QCL_LOG_WARN(QCL::Log::Get("rpc"), line);
                GlobalOutput(line.c_str());
            }
        }
    }

    ~TWin32PipeServerImpl() override {
        m_closing = true;
        m_pipe.Close();
    }

    // Waits for a client that may be served; refused peers are closed, logged and waited past.
    void accept(Platform::PipePeers peers) {
        for (;;) {
            if (m_interruptEvent.IsSet()) {
                m_listener.Close();
                throw TTransportException(TTransportException::INTERRUPTED,
                                          "TWin32PipeServerImpl accept() interrupted");
            }
            DWORD error = m_listener.Accept(m_pipe);
            if (error == ERROR_SUCCESS) {
                if (m_pipe.PeerMayConnect(peers)) {
                    // Kept now: the answers must not change, and the socket goes when the client does.
                    m_pipe.PeerCredentials(m_peer);
                    m_peerMayAdminister = m_pipe.PeerMayAdminister();
                    return;
                }
                Platform::PipePeer peer;
                m_pipe.PeerCredentials(peer);
                // The component's own log keeps it; standard error alone is lost for a service.
                const std::string line =
                    "TWin32PipeServer refused a client: pid = " + std::to_string(peer.pid) +
                    ", uid = " + std::to_string(peer.uid);
                QCL_LOG_WARN(QCL::Log::Get("rpc"), line);
                GlobalOutput(line.c_str());
                m_pipe.Close();
                continue;
            }
            if (error != ERROR_IO_PENDING) {
                // Out of descriptors, most likely: the clients waiting in the backlog stay there, and
                // trying again at once would only spin; one turn's pause, which a stop cuts short.
                m_interruptEvent.Wait(kTurnMs);
                ThrowPipeError(TTransportException::UNKNOWN, "TWin32PipeServerImpl accept() failed", error);
            }
            if (!waitForCompletion(m_listener, false, -1)) {
                // Nobody accepts any more: clients must not queue on a socket that nobody serves.
                m_listener.Close();
                throw TTransportException(TTransportException::INTERRUPTED,
                                          "TWin32PipeServerImpl accept() interrupted");
            }
        }
    }

    bool isOpen() const override { return m_pipe.IsValid(); }

    const Platform::PipePeer& Peer() const override { return m_peer; }
    bool PeerMayAdminister() const override { return m_peerMayAdminister; }
    bool PeerHasGone() const override { return m_pipe.PeerHasGone(); }

    // Marks the connection closing; the next wait turn closes the pipe.
    void close() override { m_closing = true; }

    uint32_t read(uint8_t* buf, uint32_t len) {
        if (!m_pipe.IsValid())
            throw TTransportException(TTransportException::NOT_OPEN, "TWin32PipeServerImpl read() failed.");
        DWORD got = 0;
        DWORD error = m_pipe.Read(buf, len, got, false);
        if (error == ERROR_SUCCESS) {
            m_inMessage = true;
            return got;
        }
        if (error != ERROR_IO_PENDING)
            ThrowPipeError(TTransportException::UNKNOWN, "TWin32PipeServerImpl read() failed", error);
        // Between messages a client may stay silent as long as it likes; inside one it may not.
        int limitMs = m_inMessage ? m_stallMs : -1;
        for (;;) {
            if (!waitForCompletion(m_pipe, false, limitMs))
                throw TTransportException(TTransportException::INTERRUPTED,
                                          "TWin32PipeServerImpl read() interrupted");
            error = m_pipe.Read(buf, len, got, false);
            if (error == ERROR_SUCCESS) {
                m_inMessage = true;
                return got;
            }
            if (error != ERROR_IO_PENDING)
                ThrowPipeError(TTransportException::UNKNOWN,
                               "TWin32PipeServerImpl waitForCompletion() failed", error);
        }
    }

    void write(const uint8_t* buf, uint32_t len) {
        if (!m_pipe.IsValid())
            throw TTransportException(TTransportException::NOT_OPEN, "TWin32PipeServerImpl write() failed.");
        DWORD done = 0;
        DWORD error = m_pipe.Write(buf, len, done, false);
        if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING)
            ThrowPipeError(TTransportException::UNKNOWN, "TWin32PipeServerImpl write() failed", error);
        while (done < len) {
            if (!waitForCompletion(m_pipe, true, m_stallMs))
                throw TTransportException(TTransportException::INTERRUPTED,
                                          "TWin32PipeServerImpl write() interrupted");
            DWORD more = 0;
            error = m_pipe.Write(buf + done, len - done, more, false);
            if (error != ERROR_SUCCESS && error != ERROR_IO_PENDING)
                ThrowPipeError(TTransportException::UNKNOWN,
                               "TWin32PipeServerImpl waitForCompletion() failed", error);
            done += more;
        }
    }

    // The protocol has read a whole message: the next one may be long in coming.
    uint32_t readEnd() override {
        m_inMessage = false;
        return 0;
    }

    // Returns once the client has read everything written. A client that does not read its reply
    // in time, or a stop, ends the connection.
    void flush() override {
        if (!m_pipe.IsValid())
            throw TTransportException(TTransportException::NOT_OPEN, "TWin32PipeServerImpl flush() failed.");
        if (m_pipe.WaitUntilRead(&m_interruptEvent, m_stallMs) != PipeWaitResult::Ready) {
            m_pipe.Close();
            throw TTransportException(TTransportException::INTERRUPTED,
                                      "TWin32PipeServerImpl flush() interrupted");
        }
    }

private:
    // Waits in 100 ms turns until `socket` is ready. False when the connection is closing, the
    // server was interrupted or `limitMs` (-1: none) has passed; the pipe is closed then.
    bool waitForCompletion(const CPipeSocket& socket, bool forWrite, int limitMs) {
        for (int waitedMs = 0;; waitedMs += kTurnMs) {
            if (m_closing || m_interruptEvent.IsSet() || (limitMs >= 0 && waitedMs >= limitMs)) {
                m_pipe.Close();
                return false;
            }
            if (socket.Wait(forWrite, &m_interruptEvent, kTurnMs) == PipeWaitResult::Ready)
                return true;
        }
    }

    CPipeSocket& m_listener;             // the server's; used by the accept only
    const CPipeEvent& m_interruptEvent;  // the server's, borrowed
    const int m_stallMs;
    CPipeSocket m_pipe;                  // the accepted client; invalid once closed
    std::atomic<bool> m_closing{false};  // set by close from another thread, read at every turn
    bool m_inMessage = false;            // a message has begun and its end is not read yet
    Platform::PipePeer m_peer;           // written by accept, before the connection is handed out
    bool m_peerMayAdminister = false;    // likewise
};

}  // namespace

TWin32PipeServer::TWin32PipeServer(const std::string& pipeName, Platform::PipePeers peers, int stallMs)
    : m_pipeName(pipeName), m_peers(peers), m_stallMs(stallMs) {
    if (!m_interruptEvent.IsValid())
        throw TTransportException(TTransportException::UNKNOWN, "CreateEvent() failed");
}

TWin32PipeServer::~TWin32PipeServer() = default;

void TWin32PipeServer::listen() {
    m_interruptEvent.Reset();
}

void TWin32PipeServer::interrupt() {
    m_interruptEvent.Set();
}

void TWin32PipeServer::close() {
    m_interruptEvent.Set();
}

std::shared_ptr<TTransport> TWin32PipeServer::acceptImpl() {
    auto connection =
        std::make_shared<TWin32PipeServerImpl>(m_listener, m_pipeName, m_interruptEvent, m_stallMs);
    connection->accept(m_peers);
    return connection;
}

}  // namespace apache::thrift::transport
