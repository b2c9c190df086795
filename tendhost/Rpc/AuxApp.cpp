#include "tendhost/Rpc/AuxApp.h"

#include "qcl/Log.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeServer.h"
#include "tendhost/executor/DelayedExecutor.h"

CAuxRpcSessionFactory::CAuxRpcSessionFactory(GUIRPCConnection& guiConnection)
    : m_guiConnection(guiConnection) {
    m_components.delayedExecutor = std::make_shared<CDelayedExecutor>();
    // The threat-statistics sender, the sender manager, the banner manager and the server data join with
    // the uploads and updates; until then they are absent.
}

CAuxRpcSessionFactory::~CAuxRpcSessionFactory() {
    m_components.serverData.reset();
    m_components.bannerManager.reset();
    m_components.senderManager.reset();
    m_components.virusStatSender.reset();
    m_components.delayedExecutor.reset();
}

std::shared_ptr<apache::thrift::TProcessor> CAuxRpcSessionFactory::create(
    std::shared_ptr<apache::thrift::transport::TTransport> transport) {
    auto handler = std::make_shared<AuxRpcHandler>(transport, m_components, m_guiConnection);
    return std::make_shared<QarvinAV::AuxServiceRpcProcessor>(handler);
}

CAuxApp::CAuxApp(std::string pipeName)
    : m_pipeName(std::move(pipeName)),
      m_sessionFactory(std::make_shared<CAuxRpcSessionFactory>(m_guiConnection)) {}

CAuxApp::~CAuxApp() {
    if (m_server) {
        // Errors of a server that is going anyway change nothing.
        try {
            m_server->stop();
            if (m_serverThread.joinable())
                m_serverThread.join();
        } catch (...) {
        }
        m_server.reset();
    }
    m_sessionFactory.reset();
}

void CAuxApp::StartServer(unsigned workers) {
    std::lock_guard<std::mutex> lock(m_serverLock);
    if (m_server)
        return;
    // The system's one protocol stack: binary protocol with bounded sizes over the buffered transport.
    auto protocolFactory = QarvinAV::rpc::MakeProtocolFactory();
    auto transportFactory = std::make_shared<QarvinAV::rpc::CBufferedTransportFactory>();
    auto pipe = std::make_shared<apache::thrift::transport::TWin32PipeServer>(m_pipeName);
    auto server = std::make_unique<QarvinAV::rpc::TThreadPoolServer>(m_sessionFactory, pipe, transportFactory,
                                                                     protocolFactory, workers);
    QarvinAV::rpc::TThreadPoolServer* serving = server.get();
    m_server = std::move(server);
    m_serverThread = std::thread([serving] {
        // A failure that leaves the accept loop ends the thread, not the process.
        try {
            serving->serve();
        } catch (const std::exception& e) {
            QCL_LOG_ERROR(QCL::Log::Get("main"), "AuxRpcServer : " << e.what());
        } catch (...) {
            QCL_LOG_ERROR(QCL::Log::Get("main"), "AuxRpcServer : Unhandled exception");
        }
    });
}
