// The two sinks through which the update tool reports to its engine.
#pragma once

#include <cstdint>
#include <string>

class CLogNotifications {
public:
    virtual ~CLogNotifications() = default;
    // Writes one line to the engine's log.
    virtual void Log(const std::string& text) = 0;
};

class CErrorNotifications {
public:
    virtual ~CErrorNotifications() = default;
    // No variables file was named on the command line.
    virtual void OnConfigError() = 0;
    // A request to the update server failed.
    virtual void OnServerError() = 0;
    // A URL could not be split into host and path.
    virtual void OnUrlError() = 0;
};

// Progress of an update run, in slot order; the update handler forwards them to the interface.
class CDownloadNotifications {
public:
    virtual ~CDownloadNotifications() = default;
    virtual void OnStartUpdate() = 0;
    virtual void OnUpdateSize(int32_t bytes) = 0;
    virtual void OnStartDownload() = 0;
    virtual void OnDownloadProgress(int32_t percent) = 0;
    virtual void OnFinishDownload() = 0;
    virtual void OnFinishUpdate(int32_t code) = 0;
    virtual void OnFailed(int32_t code) = 0;
    virtual void OnUpToDate() = 0;
    virtual void OnVersion(const std::string& version) = 0;
};

// Progress of the update script, in slot order.
class CScriptNotifications {
public:
    virtual ~CScriptNotifications() = default;
    virtual void OnStartScript() = 0;
    virtual void OnScriptProgress(int32_t percent) = 0;
    virtual void OnFinishScript() = 0;
    virtual void OnExecuteError(int32_t error) = 0;
};
