#include "wardhost/Rpc/FwRpcServer.h"

#include <exception>

#include <thrift/Thrift.h>

#include "FireWallRpc.h"
#include "qcl/ComponentLoggers.h"
#include "qcl/Log.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TSessionFactory.h"
#include "rpc/TWin32PipeServer.h"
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

void ServeFirewall(QarvinAV::rpc::TThreadPoolServer* server) {
    try {
        server->serve();
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(Firewall::GetLogger(), "FwRpcServer : " << e.what());
    } catch (...) {
        QCL_LOG_ERROR(Firewall::GetLogger(), "FwRpcServer : Unhandled exception");
    }
}

}  // namespace

CFwRpcServer::CFwRpcServer(std::shared_ptr<CKernel> kernel, int32_t workers) {
    QCL_LOG_INFO(FwProgressLogger(), "Starting Firewall RPC server");
    auto protocolFactory = QarvinAV::rpc::MakeProtocolFactory();
    auto transportFactory = std::make_shared<QarvinAV::rpc::CBufferedTransportFactory>();
    auto serverTransport =
        std::make_shared<apache::thrift::transport::TWin32PipeServer>(QarvinAV::FireWallPipeName);
    auto sessionFactory = std::make_shared<FwSessionFactory>(std::move(kernel));
    m_server = std::make_unique<QarvinAV::rpc::TThreadPoolServer>(
        sessionFactory, serverTransport, transportFactory, protocolFactory, static_cast<unsigned>(workers));
    m_thread = std::make_unique<std::thread>(ServeFirewall, m_server.get());
}

CFwRpcServer::~CFwRpcServer() {
    QCL_LOG_INFO(FwProgressLogger(), "Stopping Firewall RPC server");
    if (m_server) {
        try {
            m_server->stop();
            if (m_thread && m_thread->joinable())
                m_thread->join();
        } catch (const apache::thrift::TException& e) {
            QCL_LOG_ERROR(Firewall::GetLogger(), "FwRpcServer : " << e.what());
        } catch (const std::exception& e) {
            QCL_LOG_ERROR(Firewall::GetLogger(), "FwRpcServer : " << e.what());
        } catch (...) {
            QCL_LOG_ERROR(Firewall::GetLogger(), "FwRpcServer : Unhandled exception");
        }
        // A thread that could not be joined must not end the process at its destruction.
        if (m_thread && m_thread->joinable())
            m_thread->detach();
        m_server.reset();
    }
    QCL_LOG_INFO(FwProgressLogger(), "Firewall RPC server stopped");
    m_thread.reset();
}
