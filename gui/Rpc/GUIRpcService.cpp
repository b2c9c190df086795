/*
 * Serves the callback pipe and relays each call to the interface's own objects. CGUIRpc::Start
 * builds the server and runs it on its own thread; the session factory gives each connection a
 * CGUIRpcHandler, and all handlers share one constant set of targets. Update and script calls go
 * straight to their notification objects, while repair progress and the new update time are posted
 * to the main window. The notification pointers are not owned, so those objects must outlive the
 * CGUIRpc.
 */
#include "gui/Rpc/GUIRpcService.h"

#include "qcl/Log.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TSessionFactory.h"
#include "rpc/TThreadPoolServer.h"
#include "rpc/TWin32PipeServer.h"

// The parameter is already moved from when the pointers are read, so they come from the member.
// This relies on m_targets being declared first, and on targets not being null.
CGUIRpcHandler::CGUIRpcHandler(std::shared_ptr<const CGUIRpcTargets> targets)
    : m_targets(std::move(targets)), m_downloads(m_targets->downloads), m_scripts(m_targets->scripts) {}

void CGUIRpcHandler::OnStartUpdate() {
    // Without a download target the call is dropped; the other download callbacks do the same.
    if (m_downloads)
        m_downloads->OnStartUpdate();
}

void CGUIRpcHandler::OnUpdateSize(const int32_t dwTotalSize) {
    if (m_downloads)
        m_downloads->OnUpdateSize(dwTotalSize);
}

void CGUIRpcHandler::OnStartDownload() {
    if (m_downloads)
        m_downloads->OnStartDownload();
}

void CGUIRpcHandler::OnDownloadProgress(const int32_t dwTotalPercent) {
    if (m_downloads)
        m_downloads->OnDownloadProgress(dwTotalPercent);
}

void CGUIRpcHandler::OnFinishDownload() {
    if (m_downloads)
        m_downloads->OnFinishDownload();
}

void CGUIRpcHandler::OnFinishUpdate(const int32_t RetCode) {
    if (m_downloads)
        m_downloads->OnFinishUpdate(RetCode);
}

void CGUIRpcHandler::OnFailed(const int32_t RetCode) {
    if (m_downloads)
        m_downloads->OnFailed(RetCode);
}

void CGUIRpcHandler::OnUpToDate() {
    if (m_downloads)
        m_downloads->OnUpToDate();
}

void CGUIRpcHandler::OnVersion(const QarvinAV::RpcString& szVersion) {
    // The pointer is good only as long as szVersion, so a receiver that keeps the version has to
    // copy it.
    if (m_downloads)
        m_downloads->OnVersion(szVersion.c_str());
}

void CGUIRpcHandler::OnRepairProcess(const int32_t dwRepairProgress) {
    // Calling an empty std::function would throw. The number travels in wParam itself, so a failed
    // post leaves nothing to free; -1 arrives as the largest WPARAM and has to be cast back to
    // int32_t.
    if (m_targets->postToMainWindow)
        m_targets->postToMainWindow(WM_GUIRPC_REPAIR_PROGRESS, static_cast<WPARAM>(dwRepairProgress), 0);
}

void CGUIRpcHandler::OnStartScript() {
    if (m_scripts)
        m_scripts->OnStartScript();
}

void CGUIRpcHandler::OnScriptProgress(const int32_t dwTotalPercent) {
    if (m_scripts)
        m_scripts->OnScriptProgress(dwTotalPercent);
}

void CGUIRpcHandler::OnFinishScript() {
    if (m_scripts)
        m_scripts->OnFinishScript();
}

void CGUIRpcHandler::OnExecuteError(const int32_t dwLastError) {
    if (m_scripts)
        m_scripts->OnExecuteError(dwLastError);
}

// Accepted and ignored, but the interface requires an override.
void CGUIRpcHandler::OnBanner(const QarvinAV::BannerInfo&) {}

void CGUIRpcHandler::OnNewAvUpdateTime(const int64_t updateTime) {
    if (!m_targets->postToMainWindow)
        return;
    // The window owns the block once the message is posted.
    auto block = std::make_unique<int64_t>(updateTime);
    // If the post fails, the unique_ptr frees the block. If it succeeds, the window may have
    // deleted the block already, which is harmless because release() only forgets the pointer.
    if (m_targets->postToMainWindow(WM_GUIRPC_NEW_UPDATE_TIME, reinterpret_cast<WPARAM>(block.get()), 0))
        block.release();
}

namespace {

// One handler per connection, sharing the application's targets.
using CGUIRpcSessionFactory =
    apache::thrift::server::TSessionFactory_1<QarvinAV::GUIRpcProcessor, CGUIRpcHandler, QarvinAV::GUIRpcIf,
                                              std::shared_ptr<const CGUIRpcTargets>>;

log4cplus::Logger CommonLogger() {
    return QCL::Log::Get("common");
}

}  // namespace

// The targets become constant here, so they have to be filled in beforehand. Nothing listens until
// Start.
CGUIRpc::CGUIRpc(CGUIRpcTargets targets, std::string pipeName)
    : m_targets(std::make_shared<const CGUIRpcTargets>(std::move(targets))),
      m_pipeName(pipeName.empty() ? QarvinAV::GuiCallbackPipeName : std::move(pipeName)) {}

void CGUIRpc::Start(int threadCount) {
    std::lock_guard<std::mutex> lock(m_lock);
    // m_server doubles as the started mark.
    if (m_server)
        return;
    // Only the auxiliary service calls back: root, or the services' user in an unprivileged run.
    auto pipe = std::make_shared<apache::thrift::transport::TWin32PipeServer>(
        m_pipeName, Platform::PipePeers::ServicesOnly);
    m_server = std::make_unique<QarvinAV::rpc::TThreadPoolServer>(
        std::make_shared<CGUIRpcSessionFactory>(m_targets), pipe,
        std::make_shared<QarvinAV::rpc::CBufferedTransportFactory>(), QarvinAV::rpc::MakeProtocolFactory(),
        static_cast<unsigned>(threadCount));
    // The thread gets the bare pointer and so never reads m_server, which m_lock guards. The
    // pointer stays valid because the destructor joins the thread before it resets m_server.
    QarvinAV::rpc::TThreadPoolServer* serving = m_server.get();
    m_serveThread = std::thread([serving] {
        try {
            serving->serve();
        } catch (const std::exception& e) {
            QCL_LOG_ERROR(log4cplus::Logger::getRoot(), "RpcServer : " << e.what());
        }
    });
}

CGUIRpc::~CGUIRpc() {
    QCL_LOG_INFO(CommonLogger(), "Stopping RPC server");
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_server) {
        try {
            // stop() has to come first: the join waits for serve() to return.
            m_server->stop();
            if (m_serveThread.joinable())
                m_serveThread.join();
        } catch (const std::exception& e) {
            QCL_LOG_ERROR(log4cplus::Logger::getRoot(), "RpcServer : " << e.what());
        } catch (...) {
            QCL_LOG_ERROR(log4cplus::Logger::getRoot(), "RpcServer : Unhandled exception");
        }
        // Still joinable here only if the block above threw. The server must not be destroyed
        // while the thread may be inside serve().
        if (m_serveThread.joinable())
            m_serveThread.join();
        m_server.reset();
    }
    QCL_LOG_INFO(CommonLogger(), "RPC server stopped");
}
