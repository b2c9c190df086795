/*
 * Each call builds a new pipe client, wraps it in the client protocol and hands the caller the RPC
 * client.
 */
#include "tendhost/net/CoreConnection.h"

#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeClient.h"

std::unique_ptr<QarvinAV::ServiceRpcClient> ConnectCoreService() {
    auto pipe = std::make_shared<apache::thrift::transport::TWin32PipeClient>(QarvinAV::CorePipeName);
    return std::make_unique<QarvinAV::ServiceRpcClient>(QarvinAV::rpc::MakeClientProtocol(pipe));
}
