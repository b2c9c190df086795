// The protocol stack of every connection: pipe, buffered transport, binary protocol.
#pragma once

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstdint>
#include <memory>

namespace QarvinAV::rpc {

// Bounds on what a peer may announce, so that a message cannot make us allocate without limit.
inline constexpr int32_t MaxStringSize = 16 * 1024 * 1024;
inline constexpr int32_t MaxContainerSize = 1024 * 1024;

// Thrift's buffered transport with a per-message read budget: the runtime only refills that budget
// when a transport says so at readEnd, and a long-lived pipe connection would otherwise run out.
class CBufferedTransport : public apache::thrift::transport::TBufferedTransport {
public:
    using TBufferedTransport::TBufferedTransport;
    uint32_t readEnd() override;
    // Reads on until `need` bytes wait unread in the buffer, so that what a length in a message announces
    // has arrived before anything is reserved for it. The buffer grows with what arrives, never ahead of
    // it, and shrinks again at the message's end. Throws as the pipe's read does when the peer ends or
    // stalls first.
    void Expect(uint32_t need);
    uint32_t ReadBufferSize() const { return rBufSize_; }
};

// The binary protocol with bounded sizes whose every container and string length is checked against
// the bytes the peer has actually sent (each element takes one byte at least) before it is reserved.
class CBoundedProtocol
    : public apache::thrift::protocol::TBinaryProtocolT<apache::thrift::transport::TTransport> {
public:
    explicit CBoundedProtocol(std::shared_ptr<apache::thrift::transport::TTransport> transport);

    void checkReadBytesAvailable(apache::thrift::protocol::TSet& set) override;
    void checkReadBytesAvailable(apache::thrift::protocol::TList& list) override;
    void checkReadBytesAvailable(apache::thrift::protocol::TMap& map) override;
    uint32_t readString_virt(std::string& str) override;
    uint32_t readBinary_virt(std::string& str) override;

private:
    void Expect(uint64_t elements, uint64_t elementBytes);
    uint64_t MinWireSize(apache::thrift::protocol::TType type);

    CBufferedTransport* m_buffered;  // the transport, when it is ours: only then can it wait for bytes
};

class CBufferedTransportFactory : public apache::thrift::transport::TTransportFactory {
public:
    std::shared_ptr<apache::thrift::transport::TTransport> getTransport(
        std::shared_ptr<apache::thrift::transport::TTransport> trans) override;
};

// The bounded protocol: strict write on, strict read off.
std::shared_ptr<apache::thrift::protocol::TProtocolFactory> MakeProtocolFactory();

// A client's stack over an open pipe: one protocol for both directions.
std::shared_ptr<apache::thrift::protocol::TProtocol> MakeClientProtocol(
    std::shared_ptr<apache::thrift::transport::TTransport> pipe);

}  // namespace QarvinAV::rpc
