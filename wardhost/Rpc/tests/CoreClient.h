// A ServiceRpc client on the Core pipe, as the user interface has one, and the wait for the pipe to listen.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <thrift/transport/TTransportException.h>

#include "ServiceRpc.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeClient.h"

namespace RpcTests {

struct CCoreClient {
    CCoreClient()
        : pipe(std::make_shared<apache::thrift::transport::TWin32PipeClient>(QarvinAV::CorePipeName)),
          protocol(QarvinAV::rpc::MakeClientProtocol(pipe)),
          client(protocol) {}
    std::shared_ptr<apache::thrift::transport::TWin32PipeClient> pipe;
    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol;
    QarvinAV::ServiceRpcClient client;
};

// The server makes its pipe with its first accept, after its constructor returned.
inline std::unique_ptr<CCoreClient> Connect() {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        try {
            return std::make_unique<CCoreClient>();
        } catch (const apache::thrift::transport::TTransportException&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ADD_FAILURE() << "the Core pipe never listened";
    return nullptr;
}

}  // namespace RpcTests
