/*
 * Builds the components that RPC sessions share, then serves the pipe on a thread of its own.
 * StartServer joins the pipe, the protocol and the session factory into a thread pool server; the
 * factory's create() gives a connection its handler and processor. Update and repair events travel
 * the other way, through the forwarder to the interface's callback connection. Teardown runs
 * against that flow: the server stops and its thread ends before the components go, and the
 * callback connection goes last.
 */
#include "tendhost/Rpc/AuxApp.h"

#include "qcl/Log.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeServer.h"
#include "tendhost/banner/BannerManager.h"
#include "tendhost/common/Folders.h"
#include "tendhost/executor/DelayedExecutor.h"
#include "tendhost/net/BoundedErrand.h"
#include "tendhost/net/CurlTransfer.h"
#include "tendhost/senders/SenderManager.h"
#include "tendhost/senders/ServerData.h"
#include "tendhost/senders/UsageStatistics.h"
#include "tendhost/senders/VirusStatSender.h"
#include "tendhost/update/repair/Repair.h"
#include "tendhost/update/UpdateHandler.h"

// The update handler's calls to the interface, through the application's callback connection.
class CGuiUpdateForwarder : public CUpdateGui {
public:
    // Keeps a reference only, so the connection must outlive the forwarder. An exception from a
    // forwarded call passes straight back to the component that raised the event.
    explicit CGuiUpdateForwarder(GUIRPCConnection& gui) : m_gui(gui) {}
    void OnStartUpdate() override { m_gui.OnStartUpdate(); }
    void OnUpdateSize(int32_t bytes) override { m_gui.OnUpdateSize(bytes); }
    void OnStartDownload() override { m_gui.OnStartDownload(); }
    void OnDownloadProgress(int32_t percent) override { m_gui.OnDownloadProgress(percent); }
    void OnFinishDownload() override { m_gui.OnFinishDownload(); }
    void OnFinishUpdate(int32_t code) override { m_gui.OnFinishUpdate(code); }
    void OnFailed(int32_t code) override { m_gui.OnFailed(code); }
    void OnUpToDate() override { m_gui.OnUpToDate(); }
    void OnVersion(const std::string& version) override { m_gui.OnVersion(version.c_str()); }
    void OnStartScript() override { m_gui.OnStartScript(); }
    void OnScriptProgress(int32_t percent) override { m_gui.OnScriptProgress(percent); }
    void OnFinishScript() override { m_gui.OnFinishScript(); }
    void OnExecuteError(int32_t error) override { m_gui.OnExecuteError(error); }
    void OnNewAvUpdateTime(int64_t time) override { m_gui.OnNewAvUpdateTime(time); }
    void OnRepairProcess(int32_t progress) override { m_gui.OnRepairProcess(progress); }

private:
    GUIRPCConnection& m_gui;
};

CAuxRpcSessionFactory::CAuxRpcSessionFactory(GUIRPCConnection& guiConnection)
    : m_guiConnection(guiConnection) {
    m_components.delayedExecutor = std::make_shared<CDelayedExecutor>();
    // The cache path and the server address are worked out once, here; a later change of the
    // configured address does not alter what was passed to this sender.
    m_components.virusStatSender = std::make_shared<CVirusStatSender>(
        GetCommonProgramFilePath("stats_cache.db"), StatisticsServerUrl() + "/virus_stats/");
    m_components.senderManager = std::make_shared<CSenderManager>();
    // The callback captures the connection itself and not the factory, so it depends only on the
    // connection's lifetime.
    m_components.bannerManager = std::make_shared<CBannerManager>(
        [&gui = m_guiConnection](const QarvinAV::BannerInfo& banner) { gui.OnBanner(banner); });
    m_components.serverData = std::make_shared<ServerData>();
    // Must exist before the next two components, which both receive it as a raw pointer and do not
    // own it.
    m_updateGui = std::make_unique<CGuiUpdateForwarder>(m_guiConnection);
    m_components.updateHandler = std::make_shared<CUpdateHandler>(m_updateGui.get());
    m_components.repairChecker = std::make_shared<CRepairChecker>(m_updateGui.get());
    m_components.usageReporter = std::make_shared<CUsageReporter>();
    m_components.customerInfoErrand = std::make_shared<CBoundedErrand>("SendCustomerInfo");
    m_components.connectivityErrand = std::make_shared<CBoundedErrand>("CheckInternetConnection");
}

// Releases the components in the reverse of their creation order, which the struct's own
// destruction would not promise. A handler holds copies of these pointers, so a component is
// destroyed here only if no handler is left. m_updateGui goes after this body, once the factory
// has let go of the update handler and repair checker that point to it.
CAuxRpcSessionFactory::~CAuxRpcSessionFactory() {
    m_components.connectivityErrand.reset();
    m_components.customerInfoErrand.reset();
    m_components.usageReporter.reset();
    m_components.repairChecker.reset();
    m_components.updateHandler.reset();
    m_components.serverData.reset();
    m_components.bannerManager.reset();
    m_components.senderManager.reset();
    m_components.virusStatSender.reset();
    m_components.delayedExecutor.reset();
}

std::shared_ptr<apache::thrift::TProcessor> CAuxRpcSessionFactory::create(
    std::shared_ptr<apache::thrift::transport::TTransport> transport) {
    // The handler takes the peer's identity and rights from this transport, so it has to be the
    // pipe connection itself. A wrapper without the peer interface would leave the session without
    // administrator rights.
    auto handler = std::make_shared<AuxRpcHandler>(transport, m_components, m_guiConnection);
    return std::make_shared<QarvinAV::AuxServiceRpcProcessor>(handler);
}

// Members are built in the order the class declares them, so m_guiConnection already exists when
// the factory takes a reference to it.
CAuxApp::CAuxApp(std::string pipeName)
    : m_pipeName(std::move(pipeName)),
      m_sessionFactory(std::make_shared<CAuxRpcSessionFactory>(m_guiConnection)) {}

CAuxApp::~CAuxApp() {
    if (m_server) {
        // Errors of a server that is going anyway change nothing.
        try {
            // Has to come before the join: the thread sits inside serve() and would otherwise keep
            // the join waiting.
            m_server->stop();
            if (m_serverThread.joinable())
                m_serverThread.join();
        } catch (...) {
        }
        // The serving thread uses a raw pointer to this object, which is why the join comes first.
        m_server.reset();
    }
    // The server held a share of the factory too, so with the server gone this can be the last
    // one. The components may still call m_guiConnection, which as a member outlives this body.
    m_sessionFactory.reset();
}

// m_server doubles as the "already started" mark. It is set only after the pipe and the server
// have been built, so if building either throws, it stays null and a later call can try again.
void CAuxApp::StartServer(unsigned workers) {
    std::lock_guard<std::mutex> lock(m_serverLock);
    if (m_server)
        return;
    // The system's one protocol stack: binary protocol with bounded sizes over the buffered transport.
    auto protocolFactory = QarvinAV::rpc::MakeProtocolFactory();
    auto transportFactory = std::make_shared<QarvinAV::rpc::CBufferedTransportFactory>();
    auto pipe = std::make_shared<apache::thrift::transport::TWin32PipeServer>(m_pipeName);
    auto server = std::make_unique<QarvinAV::rpc::TThreadPoolServer>(
        m_sessionFactory, pipe, transportFactory, protocolFactory, workers, QarvinAV::rpc::ServiceReserve);
    // Taken before the move, which empties `server`; the thread needs a pointer that does not
    // depend on this function's locals.
    QarvinAV::rpc::TThreadPoolServer* serving = server.get();
    m_server = std::move(server);
    m_serverThread = std::thread([serving] {
        // A failure that leaves the accept loop ends the thread, not the process.
        try {
            // Blocks while the server accepts connections, hence the separate thread: StartServer
            // returns to its caller at once.
            serving->serve();
        } catch (const std::exception& e) {
            // m_server stays set after a failure here, so a later StartServer call returns without
            // starting another server.
            QCL_LOG_ERROR(QCL::Log::Get("main"), "AuxRpcServer : " << e.what());
        } catch (...) {
            QCL_LOG_ERROR(QCL::Log::Get("main"), "AuxRpcServer : Unhandled exception");
        }
    });
}
