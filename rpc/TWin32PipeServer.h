// Server transport of a named pipe: hands out one connection per accepted client.
#pragma once

#include <telvar/Pipe.h>
#include <thrift/transport/TServerTransport.h>

#include <memory>
#include <string>

namespace apache::thrift::transport {

// The client of one accepted connection as the server saw it when it accepted; every transport the
// server hands to a session factory is one, so handlers can decide on privileged calls.
class TWin32PipePeer {
public:
    virtual ~TWin32PipePeer() = default;
    virtual const Platform::PipePeer& Peer() const = 0;
    // Root, the server's own user or a member of the admin group.
    virtual bool PeerMayAdminister() const = 0;
    // Whether the client has closed its end; looks, never waits.
    virtual bool PeerHasGone() const = 0;
};

class TWin32PipeServer : public TServerTransport {
public:
    // `peers`: whom it serves besides root and its own user (a callback pipe narrows this).
    // `stallMs`: how long a client may leave a started message unfinished or a reply unread before its
    // connection ends.
    explicit TWin32PipeServer(const std::string& pipeName,
                              Platform::PipePeers peers = Platform::PipePeers::ProductGroup,
                              int stallMs = DefaultStallMs);
    static constexpr int DefaultStallMs = 5000;
    ~TWin32PipeServer() override;

    // Clears the interrupt event; the accept loop calls it once at its start.
    void listen() override;
    // Sets the interrupt event: every waiting accept, read and write of this server ends
    // within one 100 ms turn. It stays set until the next listen.
    void interrupt() override;
    void close() override;

protected:
    std::shared_ptr<TTransport> acceptImpl() override;

private:
    std::string m_pipeName;  // "\\.\pipe\..." as the caller gave it
    Platform::PipePeers m_peers;
    int m_stallMs;
    Platform::CPipeEvent m_interruptEvent;  // shared with every connection; they never outlive us
    Platform::CPipeSocket m_listener;       // made by the first accept, dropped when an accept is interrupted
};

}  // namespace apache::thrift::transport
