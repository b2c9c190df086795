/*
 * Starts and stops the Core pipe's server: a session factory holding the shared kernel goes to a
 * CServingThread, which does all the serving.
 */
#include "wardhost/Rpc/RpcServer.h"

#include "ServiceRpc.h"
#include "qcl/Log.h"
#include "rpc/PipeNames.h"
#include "rpc/TSessionFactory.h"
#include "wardhost/Rpc/ServiceRpcHandler.h"

namespace {

using SessionFactory =
    apache::thrift::server::TSessionFactory_1<QarvinAV::ServiceRpcProcessor, CServiceRpcHandler,
                                              QarvinAV::ServiceRpcIf, std::shared_ptr<CKernel>>;

log4cplus::Logger MainLogger() {
    return QCL::Log::Get("main");
}

}  // namespace

CRpcServer::CRpcServer(std::shared_ptr<CKernel> kernel, int32_t workers) {
    QCL_LOG_INFO(MainLogger(), "Starting RPC server");
    m_serving = std::make_unique<CServingThread>(QarvinAV::CorePipeName,
                                                 std::make_shared<SessionFactory>(std::move(kernel)), workers,
                                                 MainLogger(), "RpcServer");
}

CRpcServer::~CRpcServer() {
    QCL_LOG_INFO(MainLogger(), "Stopping RPC server");
    // Must come before the last log line; left to the member's own destruction, it would run after
    // that line had already said the server stopped.
    m_serving.reset();
    QCL_LOG_INFO(MainLogger(), "RPC server stopped");
}
