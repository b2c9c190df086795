#include "wardhost/Rpc/RpcServer.h"

#include <exception>

#include <thrift/Thrift.h>

#include "ServiceRpc.h"
#include "qcl/Log.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TSessionFactory.h"
#include "rpc/TWin32PipeServer.h"
#include "wardhost/Rpc/ServiceRpcHandler.h"

namespace {

using SessionFactory =
    apache::thrift::server::TSessionFactory_1<QarvinAV::ServiceRpcProcessor, CServiceRpcHandler,
                                              QarvinAV::ServiceRpcIf, std::shared_ptr<CKernel>>;

log4cplus::Logger MainLogger() {
    return QCL::Log::Get("main");
}

// The serving thread: a failure that leaves the accept loop ends the thread, not the process.
void Serve(QarvinAV::rpc::TThreadPoolServer* server) {
    try {
        server->serve();
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(MainLogger(), "RpcServer : " << e.what());
    } catch (...) {
        QCL_LOG_ERROR(MainLogger(), "RpcServer : Unhandled exception");
    }
}

}  // namespace

CRpcServer::CRpcServer(std::shared_ptr<CKernel> kernel, int32_t workers) {
    QCL_LOG_INFO(MainLogger(), "Starting RPC server");
    auto protocolFactory = QarvinAV::rpc::MakeProtocolFactory();
    auto transportFactory = std::make_shared<QarvinAV::rpc::CBufferedTransportFactory>();
    auto serverTransport =
        std::make_shared<apache::thrift::transport::TWin32PipeServer>(QarvinAV::CorePipeName);
    auto sessionFactory = std::make_shared<SessionFactory>(std::move(kernel));
    m_server = std::make_unique<QarvinAV::rpc::TThreadPoolServer>(
        sessionFactory, serverTransport, transportFactory, protocolFactory, static_cast<unsigned>(workers));
    m_thread = std::make_unique<std::thread>(Serve, m_server.get());
}

CRpcServer::~CRpcServer() {
    QCL_LOG_INFO(MainLogger(), "Stopping RPC server");
    if (m_server) {
        try {
            m_server->stop();
            if (m_thread && m_thread->joinable())
                m_thread->join();
        } catch (const apache::thrift::TException& e) {
            QCL_LOG_ERROR(MainLogger(), "RpcServer : " << e.what());
        } catch (const std::exception& e) {
            QCL_LOG_ERROR(MainLogger(), "RpcServer : " << e.what());
        } catch (...) {
            QCL_LOG_ERROR(MainLogger(), "RpcServer : Unhandled exception");
        }
        // A thread that could not be joined must not end the process at its destruction.
        if (m_thread && m_thread->joinable())
            m_thread->detach();
        m_server.reset();
    }
    QCL_LOG_INFO(MainLogger(), "RPC server stopped");
    m_thread.reset();
}
