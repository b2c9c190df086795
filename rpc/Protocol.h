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
};

class CBufferedTransportFactory : public apache::thrift::transport::TTransportFactory {
public:
    std::shared_ptr<apache::thrift::transport::TTransport> getTransport(
        std::shared_ptr<apache::thrift::transport::TTransport> trans) override;
};

// Binary protocol, strict write on, strict read off, bounded sizes.
std::shared_ptr<apache::thrift::protocol::TProtocolFactory> MakeProtocolFactory();

// A client's stack over an open pipe: one protocol for both directions.
std::shared_ptr<apache::thrift::protocol::TProtocol> MakeClientProtocol(
    std::shared_ptr<apache::thrift::transport::TTransport> pipe);

}  // namespace QarvinAV::rpc
