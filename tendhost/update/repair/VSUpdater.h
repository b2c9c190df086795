// CVSUpdater: the engine starter the update handler owns. It builds one engine per Execute on that call's
// stack, runs it on a thread of its own and waits for it; Stop and Continue come from other threads.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tendhost/update/engine/UpdaterEngine.h"

class CVSUpdater : public UpdateEngine::CVSUpdaterSizeSink {
public:
    // Gives the run its script engine: the XML one when `xml` is set, else the text one.
    using ScriptEngineFactory = std::function<std::unique_ptr<UpdateEngine::IScriptEngine>(bool xml)>;

    // Opens the update log at `logPath`; scripts are run by the text or the XML engine.
    CVSUpdater(const std::string& logPath, uint32_t machineId);
    ~CVSUpdater() override;
    CVSUpdater(const CVSUpdater&) = delete;
    CVSUpdater& operator=(const CVSUpdater&) = delete;

    void SetNotifications(CDownloadNotifications* download, CScriptNotifications* script);
    void SetSystemVariables(CSystemVariables* variables) { m_systemVariables = variables; }
    void SetScriptEngineFactory(ScriptEngineFactory factory) { m_scriptEngineFactory = std::move(factory); }
    void SetXmlScripts(bool xml) { m_xmlScripts = xml; }
    void SetMultiModule(bool multiModule) { m_multiModule = multiModule; }

    // Forgets a stop or continue left from before; the caller calls it when a run is asked for, before
    // the thread that calls Execute starts, so that a Stop coming before Execute still ends that run.
    void PrepareRun();
    // Runs one engine with the command line and returns its result; UPDATER_STOPPED without starting
    // the engine when a Stop came since PrepareRun or the end of the last run.
    int Execute(const std::string& commandLine);
    // Signals the stop and waits up to 5000 ms for a running engine thread.
    bool Stop();
    bool Continue();
    // True while an engine thread is recorded.
    bool IsRunning();

    void SetLastUpdateSize(int32_t bytes) override { m_lastUpdateSize = bytes; }
    int32_t GetLastUpdateSize() const { return m_lastUpdateSize; }
    uint32_t MachineId() const { return m_machineId; }

    static constexpr DWORD kStopWaitMs = 5000;
    static constexpr DWORD kWakeMask = 0x156;

protected:
    // Called on the calling thread once the engine thread has ended, before the engine goes.
    virtual void OnEngineEnded(UpdateEngine::CUpdaterEngine&) {}
    bool m_banners = true;

private:
    template <class Engine>
    int RunEngine(const std::string& commandLine, LPTHREAD_START_ROUTINE procedure);
    void PrepareEngine(UpdateEngine::CUpdaterEngine& engine, const std::string& commandLine);
    // A duplicate of the recorded thread handle that the caller closes; null when none.
    HANDLE DuplicateThread();

    std::atomic<int32_t> m_lastUpdateSize{0};  // read by RPC threads
    HANDLE m_stopEvent = nullptr;              // manual reset; set by Stop
    HANDLE m_continueEvent = nullptr;          // manual reset; set by Continue
    std::mutex m_threadLock;                   // guards m_thread against Stop on another thread
    HANDLE m_thread = nullptr;
    uint32_t m_machineId;
    CDownloadNotifications* m_downloadNotifications = nullptr;  // not owned
    CScriptNotifications* m_scriptNotifications = nullptr;      // not owned
    CSystemVariables* m_systemVariables = nullptr;              // not owned
    ScriptEngineFactory m_scriptEngineFactory;
    bool m_xmlScripts = false;
    bool m_multiModule = false;
};

// The engine threads: the engine's result is the exit code; a raised code is stored as the result first,
// any other exception ends the thread with -102, and no engine with -100.
DWORD WINAPI EngineThreadProc(LPVOID engine);
DWORD WINAPI EngineThreadProcV2(LPVOID engine);
