// Server transport of a named pipe: hands out one connection per accepted client.
#pragma once

#include <telvar/Pipe.h>
#include <thrift/transport/TServerTransport.h>

#include <memory>
#include <string>

namespace apache::thrift::transport {

class TWin32PipeServer : public TServerTransport {
public:
    explicit TWin32PipeServer(const std::string& pipeName);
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
    std::string m_pipeName;                 // "\\.\pipe\..." as the caller gave it
    Platform::CPipeEvent m_interruptEvent;  // shared with every connection; they never outlive us
    Platform::CPipeSocket m_listener;       // made by the first accept, dropped when an accept is interrupted
};

}  // namespace apache::thrift::transport
