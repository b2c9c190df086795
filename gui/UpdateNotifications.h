// The update manager's two callback interfaces, through which the auxiliary service's update and script
// progress reaches the running update task.
#pragma once

#include <cstdint>

class CDownloadNotifications {
public:
    virtual ~CDownloadNotifications() = default;
    virtual void OnStartUpdate() = 0;
    virtual void OnUpdateSize(int32_t totalSize) = 0;
    virtual void OnStartDownload() = 0;
    virtual void OnDownloadProgress(int32_t totalPercent) = 0;
    virtual void OnFinishDownload() = 0;
    virtual void OnFinishUpdate(int32_t retCode) = 0;
    virtual void OnFailed(int32_t retCode) = 0;
    virtual void OnUpToDate() = 0;
    virtual void OnVersion(const char* version) = 0;
};

class CScriptNotifications {
public:
    virtual ~CScriptNotifications() = default;
    virtual void OnStartScript() = 0;
    virtual void OnScriptProgress(int32_t totalPercent) = 0;
    virtual void OnFinishScript() = 0;
    virtual void OnExecuteError(int32_t lastError) = 0;
};
