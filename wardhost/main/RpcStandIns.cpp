#include "wardhost/main/RpcStandIns.h"

#include <exception>

#include "qcl/Log.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TSessionFactory.h"
#include "rpc/TWin32PipeServer.h"

namespace Wardhost {

log4cplus::Logger MainLogger() {
    return QCL::Log::Get("main");
}

namespace {

// A failure that leaves the accept loop ends the serving thread, not the service.
void Serve(QarvinAV::rpc::TThreadPoolServer* server, const char* pipeName) {
    try {
        server->serve();
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(MainLogger(), "Serving " << pipeName << " failed: " << e.what());
    }
}

}  // namespace

CPipeRpcServer::CPipeRpcServer(const char* pipeName,
                               std::shared_ptr<apache::thrift::server::TSessionFactory> sessionFactory,
                               int32_t workers) {
    m_server = std::make_unique<QarvinAV::rpc::TThreadPoolServer>(
        std::move(sessionFactory), std::make_shared<apache::thrift::transport::TWin32PipeServer>(pipeName),
        std::make_shared<QarvinAV::rpc::CBufferedTransportFactory>(), QarvinAV::rpc::MakeProtocolFactory(),
        static_cast<unsigned>(workers));
    m_thread = std::thread(Serve, m_server.get(), pipeName);
}

CPipeRpcServer::~CPipeRpcServer() {
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

}  // namespace Wardhost

CFwRpcServer::CFwRpcServer(std::shared_ptr<CKernel> kernel, int32_t workers) {
    QCL_LOG_INFO(Wardhost::MainLogger(), "Starting Firewall RPC server");
    m_server = std::make_unique<Wardhost::CPipeRpcServer>(
        QarvinAV::FireWallPipeName,
        std::make_shared<apache::thrift::server::TSessionFactory_1<
            QarvinAV::FireWallRpcProcessor, Wardhost::CUnavailableFwRpcHandler, QarvinAV::FireWallRpcIf,
            std::shared_ptr<CKernel>>>(std::move(kernel)),
        workers);
}

CFwRpcServer::~CFwRpcServer() {
    log4cplus::Logger root = Wardhost::MainLogger();
    try {
        QCL_LOG_INFO(root, "Stopping Firewall RPC server");
        m_server.reset();
        QCL_LOG_INFO(root, "Firewall RPC server stopped");
    } catch (...) {
        QCL_LOG_ERROR(root, "FwRpcServer : Unhandled exception");
    }
}
