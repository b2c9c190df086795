// CUpdateHandler: the auxiliary service's one controller of updates. It runs one update at a time on its own
// thread through the engine starter, forwards the progress to the user interface, keeps the last update
// time ("AVUpdateTime") and watches the bases folder for a newly installed bases date.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tendhost/update/Notifications.h"
#include "tendhost/update/SystemVariables.h"
#include "tendhost/update/repair/VSUpdater.h"

// What the handler tells the user interface besides the engine's progress.
class CUpdateGui : public CDownloadNotifications, public CScriptNotifications {
public:
    virtual void OnNewAvUpdateTime(int64_t time) = 0;
    virtual void OnRepairProcess(int32_t progress) = 0;
};

class CUpdateHandler {
public:
    // Fills the scripts' system variables: the program and product folders and the staging folder "app".
    class QarvinSysVarHandler : public CSystemVariables {
    public:
        void FillVariables(CUETool& store) override;
    };

    // `gui` receives the forwarded calls; it outlives the handler (null: nobody listens).
    explicit CUpdateHandler(CUpdateGui* gui);
    ~CUpdateHandler();
    CUpdateHandler(const CUpdateHandler&) = delete;
    CUpdateHandler& operator=(const CUpdateHandler&) = delete;

    bool StartUpdate(const std::string& commandLine, bool receiveNotifications, bool manual);
    // True for the plain update or check of the configured server that any interface user may start: the
    // verb and options that only name the product, with literal values (no file or registry references,
    // no folders). Anything else (another server, a script, a folder, a variable) says why not.
    static bool IsPlainUpdate(const std::string& commandLine, std::string& why);
    // Stops a running engine and waits for the update thread.
    void StopUpdate();
    bool ContinueUpdate();
    int32_t GetLastUpdateSize() const { return m_starter->GetLastUpdateSize(); }
    bool IsUpdateRunning() const;
    int64_t GetLastUpdateTime() const { return m_lastUpdateTime; }
    bool SetLastUpdateTime(int64_t time);
    void MarkAppUpdatePending() { m_appUpdatePending = true; }
    bool IsAppUpdatePending() const { return m_appUpdatePending; }
    bool RebootSystem();

    // Whether "app.ver.qaf" really waits for a reboot; stale "*.qaf" files are deleted when it does not.
    static bool CheckPendingAppUpdate();
    // Reads the bases date of the current bases folder once; true when a new time was stored.
    bool CheckBasesDate();

    static constexpr DWORD kWatchPeriodMs = 3000;

private:
    class DownloadCallback;
    class ScriptCallback;
    class SilentDownloads;
    class SilentScripts;
    static DWORD WINAPI UpdateThread(LPVOID handler);
    void Watch();

    std::shared_ptr<CVSUpdater> m_starter;
    HANDLE m_updateThread = nullptr;
    std::string m_commandLine;
    CUpdateGui* m_gui;
    std::unique_ptr<CDownloadNotifications> m_silentDownloads, m_downloads;
    std::unique_ptr<CScriptNotifications> m_silentScripts, m_scripts;
    QarvinSysVarHandler m_variables;
    std::atomic<bool> m_appUpdatePending{false};
    bool m_fullUpdate = false;
    std::atomic<int64_t> m_lastUpdateTime{-1};
    std::mutex m_watchLock;
    std::condition_variable m_watchWake;
    bool m_watchStop = false;  // guarded by m_watchLock
    std::thread m_watcher;
};
