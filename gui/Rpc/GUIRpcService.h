// The interface's GUIRpc callback server on the NF pipe: the auxiliary service reports update, script and
// repair progress and a new update time here. Only root and the services' own user are served: nobody
// else has a reason to call it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "GUIRpc.h"
#include "gui/UpdateNotifications.h"

namespace QarvinAV::rpc {
class TThreadPoolServer;
}

// Main-window messages of the callbacks.
inline constexpr UINT WM_GUIRPC_NEW_UPDATE_TIME = 0x6BD;  // wParam: an owned new int64_t
inline constexpr UINT WM_GUIRPC_REPAIR_PROGRESS = 0x6BF;  // wParam: the progress

// Where the callbacks go: the update manager's task queue, and a poster to the main window that is
// empty (or returns FALSE) while there is none.
struct CGUIRpcTargets {
    CDownloadNotifications* downloads = nullptr;
    CScriptNotifications* scripts = nullptr;
    std::function<BOOL(UINT message, WPARAM wParam, LPARAM lParam)> postToMainWindow;
};

class CGUIRpcHandler : public QarvinAV::GUIRpcIf {
public:
    explicit CGUIRpcHandler(std::shared_ptr<const CGUIRpcTargets> targets);

    void OnStartUpdate() override;
    void OnUpdateSize(const int32_t dwTotalSize) override;
    void OnStartDownload() override;
    void OnDownloadProgress(const int32_t dwTotalPercent) override;
    void OnFinishDownload() override;
    void OnFinishUpdate(const int32_t RetCode) override;
    void OnFailed(const int32_t RetCode) override;
    void OnUpToDate() override;
    void OnVersion(const QarvinAV::RpcString& szVersion) override;
    void OnRepairProcess(const int32_t dwRepairProgress) override;
    void OnStartScript() override;
    void OnScriptProgress(const int32_t dwTotalPercent) override;
    void OnFinishScript() override;
    void OnExecuteError(const int32_t dwLastError) override;
    void OnBanner(const QarvinAV::BannerInfo& bannerInfo) override;
    void OnNewAvUpdateTime(const int64_t updateTime) override;

private:
    std::shared_ptr<const CGUIRpcTargets> m_targets;
    CDownloadNotifications* m_downloads;
    CScriptNotifications* m_scripts;
};

class CGUIRpc {
public:
    // `pipeName`: the NF pipe unless a test gives its own.
    explicit CGUIRpc(CGUIRpcTargets targets, std::string pipeName = {});
    // Stops the server and waits for its serve thread.
    ~CGUIRpc();
    CGUIRpc(const CGUIRpc&) = delete;
    CGUIRpc& operator=(const CGUIRpc&) = delete;

    // Starts serving on a thread of its own; a second call changes nothing.
    void Start(int threadCount);

private:
    std::shared_ptr<const CGUIRpcTargets> m_targets;
    std::string m_pipeName;
    std::mutex m_lock;  // guards m_server
    std::unique_ptr<QarvinAV::rpc::TThreadPoolServer> m_server;
    std::thread m_serveThread;
};
