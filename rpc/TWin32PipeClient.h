// Client transport of a named pipe: opens an existing pipe and reads and writes it synchronously.
#pragma once

#include <telvar/Pipe.h>
#include <thrift/transport/TVirtualTransport.h>

#include <atomic>
#include <string>

namespace apache::thrift::transport {

class TWin32PipeClient : public TVirtualTransport<TWin32PipeClient> {
public:
    // Opens the pipe at once; a client object exists only with an open pipe. `serverUid`, when given, is
    // the one user whose server is accepted (a pipe registered by that user); otherwise root or our own.
    explicit TWin32PipeClient(const std::string& pipeName, DWORD serverUid = Platform::AnyTrustedServer);
    ~TWin32PipeClient() override;

    bool isOpen() const override;
    // No wait for a busy pipe and no retry: reconnecting is the business of the owner.
    void open() override;
    // May come from another thread while a read waits there: that read fails at once. The descriptor
    // itself goes with the object.
    void close() override;
    // One read of at most len bytes; blocks until something arrives.
    uint32_t read(uint8_t* buf, uint32_t len);
    void write(const uint8_t* buf, uint32_t len);
    // Returns once the server has read everything written.
    void flush() override;
    // Bounds every later read, write and flush (-1: no bound, the default): past it the call throws
    // TIMED_OUT and the pipe is closed, since the call's reply may still come.
    void setTimeout(int timeoutMs) { m_timeoutMs = timeoutMs; }

private:
    void timedOut(const char* what);

    std::string m_pipeName;
    DWORD m_serverUid;
    int m_timeoutMs = -1;
    Platform::CPipeSocket m_pipe;
    std::atomic<bool> m_closed{false};
};

}  // namespace apache::thrift::transport
