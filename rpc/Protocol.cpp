#include "rpc/Protocol.h"

namespace QarvinAV::rpc {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TBinaryProtocolFactory;
using apache::thrift::transport::TTransport;

uint32_t CBufferedTransport::readEnd() {
    resetConsumedMessageSize();
    // The pipe learns where messages end, so it can tell a stalled message from an idle client.
    transport_->readEnd();
    return TBufferedTransport::readEnd();
}

std::shared_ptr<TTransport> CBufferedTransportFactory::getTransport(std::shared_ptr<TTransport> trans) {
    return std::make_shared<CBufferedTransport>(std::move(trans));
}

std::shared_ptr<apache::thrift::protocol::TProtocolFactory> MakeProtocolFactory() {
    return std::make_shared<TBinaryProtocolFactory>(MaxStringSize, MaxContainerSize, false, true);
}

std::shared_ptr<apache::thrift::protocol::TProtocol> MakeClientProtocol(std::shared_ptr<TTransport> pipe) {
    auto buffered = std::make_shared<CBufferedTransport>(std::move(pipe));
    return std::make_shared<TBinaryProtocol>(buffered, MaxStringSize, MaxContainerSize, false, true);
}

}  // namespace QarvinAV::rpc
