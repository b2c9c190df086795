/*
 * Gives Thrift a blocking client end of a named pipe, connected during construction. Reads, writes
 * and flushes first check that the pipe is open, then hand it the common timeout and turn its
 * error codes into transport exceptions. A timeout closes the pipe outright, whereas a normal
 * close only marks it closed and shuts it down.
 */
#include "rpc/TWin32PipeClient.h"

#include "rpc/PipeError.h"

namespace apache::thrift::transport {

using QarvinAV::rpc::ThrowPipeError;

TWin32PipeClient::TWin32PipeClient(const std::string& pipeName, DWORD serverUid)
    : m_pipeName(pipeName), m_serverUid(serverUid) {
    open();
}

TWin32PipeClient::~TWin32PipeClient() {
    // After close() the wait has been made already, so only a pipe still open waits here for the
    // server to take the last bytes.
    if (m_pipe.IsValid() && !m_closed) {
        m_pipe.WaitUntilRead(nullptr, m_timeoutMs);
        m_pipe.Close();
    }
}

bool TWin32PipeClient::isOpen() const {
    return m_pipe.IsValid() && !m_closed;
}

void TWin32PipeClient::open() {
    DWORD error = m_pipe.Connect(m_pipeName, m_serverUid);
    // A successful reconnect clears the mark that close() left; a failure sets it, so isOpen() is
    // false before the throw.
    m_closed = error != ERROR_SUCCESS;
    if (error != ERROR_SUCCESS)
        ThrowPipeError(TTransportException::NOT_OPEN, "TWin32PipeClient open() failed", error);
}

void TWin32PipeClient::close() {
    if (!isOpen())
        return;
    m_pipe.WaitUntilRead(nullptr, m_timeoutMs);
    // Marked before the shutdown, so a thread woken from its read already finds isOpen() false.
    m_closed = true;
    m_pipe.Shutdown();
}

uint32_t TWin32PipeClient::read(uint8_t* buf, uint32_t len) {
    if (!isOpen())
        throw TTransportException(TTransportException::NOT_OPEN, "TWin32PipeClient read() failed.");
    DWORD got = 0;
    DWORD error = m_pipe.Read(buf, len, got, true, m_timeoutMs);
    if (error == ERROR_TIMEOUT)
        timedOut("TWin32PipeClient read() failed");
    if (error != ERROR_SUCCESS)
        ThrowPipeError(TTransportException::UNKNOWN, "TWin32PipeClient read() failed", error);
    // May be less than len: asking for 100 bytes can return 10, and the caller reads again for the
    // rest.
    return got;
}

void TWin32PipeClient::write(const uint8_t* buf, uint32_t len) {
    if (!isOpen())
        throw TTransportException(TTransportException::NOT_OPEN, "TWin32PipeClient write() failed");
    DWORD written = 0;
    DWORD error = m_pipe.Write(buf, len, written, true, m_timeoutMs);
    if (error == ERROR_TIMEOUT)
        timedOut("TWin32PipeClient write() failed");
    if (error != ERROR_SUCCESS || written != len)
        ThrowPipeError(TTransportException::UNKNOWN, "TWin32PipeClient write() failed", error);
}

void TWin32PipeClient::flush() {
    if (!isOpen())
        throw TTransportException(TTransportException::NOT_OPEN, "TWin32PipeClient flush() failed");
    if (m_pipe.WaitUntilRead(nullptr, m_timeoutMs) == Platform::PipeWaitResult::Timeout)
        timedOut("TWin32PipeClient flush() failed");
}

void TWin32PipeClient::timedOut(const char* what) {
    m_pipe.Close();
    ThrowPipeError(TTransportException::TIMED_OUT, what, ERROR_TIMEOUT);
}

}  // namespace apache::thrift::transport
