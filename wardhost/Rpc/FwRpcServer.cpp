/*
 * Builds the FW pipe's server by handing a session factory with the shared kernel to a
 * CServingThread, and tears it down again in the destructor. The factory takes over the kernel
 * reference, so the server itself keeps only m_serving.
 */
#include "wardhost/Rpc/FwRpcServer.h"

#include "FireWallRpc.h"
#include "qcl/ComponentLoggers.h"
#include "qcl/Log.h"
#include "rpc/PipeNames.h"
#include "rpc/TSessionFactory.h"
#include "wardhost/Rpc/FwServiceRpcHandler.h"

namespace {

using FwSessionFactory =
    apache::thrift::server::TSessionFactory_1<QarvinAV::FireWallRpcProcessor, CFwServiceRpcHandler,
                                              QarvinAV::FireWallRpcIf, std::shared_ptr<CKernel>>;

// The progress lines go to the service's log (wardhost.log), beside the Core pipe's; failures while
// stopping to the firewall's.
log4cplus::Logger FwProgressLogger() {
    return QCL::Log::Get("main");
}

}  // namespace

CFwRpcServer::CFwRpcServer(std::shared_ptr<CKernel> kernel, int32_t workers) {
    QCL_LOG_INFO(FwProgressLogger(), "Starting Firewall RPC server");
    m_serving = std::make_unique<CServingThread>(QarvinAV::FireWallPipeName,
                                                 std::make_shared<FwSessionFactory>(std::move(kernel)),
                                                 workers, Firewall::GetLogger(), "FwRpcServer");
}

CFwRpcServer::~CFwRpcServer() {
    QCL_LOG_INFO(FwProgressLogger(), "Stopping Firewall RPC server");
    // Reset by hand because the member would otherwise be destroyed after this body, and the line
    // below would report a stop that had not happened yet.
    m_serving.reset();
    QCL_LOG_INFO(FwProgressLogger(), "Firewall RPC server stopped");
}
