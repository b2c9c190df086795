/*
 * Runs an update engine on its own thread while the calling thread waits, passes stop and continue
 * signals to it, and returns its result. Execute chooses the engine type, RunEngine builds and
 * waits for it, PrepareEngine hands it the settings, and the thread procedure turns exceptions
 * into codes. Stop and Continue do not touch the engine: they set events that RunEngine's wait
 * loop picks up. Callers use PrepareRun before Execute, and settings must be made before Execute
 * to affect that run.
 */
#include "tendhost/update/repair/VSUpdater.h"

#include <type_traits>

#include "tendhost/update/storage/UpdateLog.h"
#include "tendhost/update/tool/XmlScriptEngine.h"

using UpdateEngine::CUpdaterEngine;
using UpdateEngine::CUpdaterEngineV2;
using UpdateEngine::UpdaterReturnCodes;

namespace {

template <class Engine, class Body>
DWORD RunOnThread(LPVOID parameter, Body body) {
    auto* engine = static_cast<Engine*>(parameter);
    if (!engine)
        ExitThread(static_cast<DWORD>(UpdateEngine::UPDATER_NO_ENGINE));
    // An exception that left the thread procedure would end the whole process, so none may pass
    // this point.
    try {
        body(*engine);
        return static_cast<DWORD>(engine->GetResult());
    } catch (UpdaterReturnCodes code) {
        // RunEngine returns the engine's stored result and uses the exit code only to recognise a
        // stop, so the raised code has to be stored as well.
        engine->SetResult(code);
        return static_cast<DWORD>(code);
    } catch (...) {
        return static_cast<DWORD>(UpdateEngine::UPDATER_UNKNOWN_EXCEPTION);
    }
}

void Banner(const char* blanks, const char* line) {
    UpdateLog& log = GetUpdateLog();
    log.Write(blanks);
    log.Write(line);
    log.Write(blanks);
}

}  // namespace

DWORD WINAPI EngineThreadProc(LPVOID engine) {
    return RunOnThread<CUpdaterEngine>(engine, [](CUpdaterEngine& e) { e.Run(); });
}

DWORD WINAPI EngineThreadProcV2(LPVOID engine) {
    return RunOnThread<CUpdaterEngineV2>(engine, [](CUpdaterEngineV2& e) { e.RunTwoPhase(); });
}

CVSUpdater::CVSUpdater(const std::string& logPath, uint32_t machineId)
    : m_machineId(machineId),
      m_scriptEngineFactory([](bool xml) { return UpdateEngine::CreateScriptEngine(xml ? 2 : 1); }) {
    m_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_continueEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    GetUpdateLog().SetLogFile(logPath);
}

CVSUpdater::~CVSUpdater() {
    // Stop comes before the handles are closed, because a running Execute waits on both events.
    Stop();
    CloseHandle(m_stopEvent);
    CloseHandle(m_continueEvent);
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        if (m_thread)
            CloseHandle(m_thread);
        m_thread = nullptr;
    }
    m_downloadNotifications = nullptr;
    m_scriptNotifications = nullptr;
    GetUpdateLog().Flush();
}

void CVSUpdater::SetNotifications(CDownloadNotifications* download, CScriptNotifications* script) {
    m_downloadNotifications = download;
    m_scriptNotifications = script;
}

HANDLE CVSUpdater::DuplicateThread() {
    // RunEngine clears m_thread under this lock before it closes the handle, so a handle seen here
    // is still open while it is duplicated.
    std::lock_guard<std::mutex> guard(m_threadLock);
    HANDLE copy = nullptr;
    if (m_thread && !DuplicateHandle(GetCurrentProcess(), m_thread, GetCurrentProcess(), &copy, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS))
        copy = nullptr;
    return copy;
}

bool CVSUpdater::Stop() {
    // The event is set before the thread is looked for. If none is recorded yet, the event stays
    // set and RunEngine finds it before starting one.
    SetEvent(m_stopEvent);
    // A copy of the handle, so that Execute may close its own meanwhile.
    if (HANDLE thread = DuplicateThread()) {
        // The wait may time out with the engine still running, and the return value is true in
        // that case too.
        WaitForSingleObject(thread, kStopWaitMs);
        CloseHandle(thread);
    }
    return true;
}

bool CVSUpdater::Continue() {
    SetEvent(m_continueEvent);
    return true;
}

bool CVSUpdater::IsRunning() {
    std::lock_guard<std::mutex> guard(m_threadLock);
    return m_thread != nullptr;
}

int CVSUpdater::Execute(const std::string& commandLine) {
    if (m_multiModule)
        return RunEngine<CUpdaterEngineV2>(commandLine, EngineThreadProcV2);
    return RunEngine<CUpdaterEngine>(commandLine, EngineThreadProc);
}

void CVSUpdater::PrepareEngine(CUpdaterEngine& engine, const std::string& commandLine) {
    // Calling an empty std::function would throw, so a starter given an empty factory passes no
    // script engine on.
    if (m_scriptEngineFactory)
        engine.SetScriptEngine(m_scriptEngineFactory(m_xmlScripts));
    engine.SetSystemVariables(m_systemVariables);
    engine.SetMachineId(m_machineId);
    engine.SetNotifications(m_downloadNotifications, m_scriptNotifications);
    engine.SetCommandLine(commandLine);
    engine.LogCommandLine();
}

void CVSUpdater::PrepareRun() {
    ResetEvent(m_stopEvent);
    ResetEvent(m_continueEvent);
}

template <class Engine>
int CVSUpdater::RunEngine(const std::string& commandLine, LPTHREAD_START_ROUTINE procedure) {
    Engine engine;
    constexpr bool twoPhase = std::is_same_v<Engine, CUpdaterEngineV2>;
    if constexpr (twoPhase)
        engine.SetSizeSink(this);
    HANDLE thread = nullptr;
    // The events are never reset here: a stop that came before this call is this run's stop.
    bool stoppedEarly = WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0;
    if (m_banners)
        Banner("   ", "*******     Updater engine started     *******");
    if (stoppedEarly) {
        GetUpdateLog().Write("The update was stopped before its engine started.");
        engine.SetResult(UpdateEngine::UPDATER_STOPPED);
    } else if (!IsRunning()) {
        // When another thread is already recorded, this branch is skipped: no second engine
        // starts, and the call returns the result the new engine was built with.
        PrepareEngine(engine, commandLine);
        {
            // Recorded before the engine can report anything, so IsRunning holds from its first callback.
            std::lock_guard<std::mutex> guard(m_threadLock);
            // If creation fails, both handles are null and all the waiting below is skipped.
            thread = CreateThread(nullptr, 0, procedure, &engine, 0, nullptr);
            m_thread = thread;
        }
    }
    if (thread) {
        // The order matters, since the wait returns the lowest signalled index. The thread comes
        // first, so its end wins over a stop, and a count of 1 leaves it as the only handle. The
        // continue event is last, so a count of 2 drops it for the one-phase engine.
        HANDLE handles[3] = {thread, m_stopEvent, m_continueEvent};
        DWORD count = twoPhase ? 3 : 2;
        bool stopped = false;
        for (;;) {
            // After a stop only the thread is waited for: the stop event stays set and would wake at once.
            DWORD waited =
                MsgWaitForMultipleObjects(stopped ? 1 : count, handles, FALSE, INFINITE, kWakeMask);
            if (waited == WAIT_OBJECT_0)
                break;
            if (waited == WAIT_FAILED) {
                // The engine lives on this stack: never leave before its thread has ended.
                WaitForSingleObject(thread, INFINITE);
                break;
            }
            // A window message returns the index just past the handles. After a stop the count is
            // 1, so a message gives index 1, and without the stopped test it would be taken for
            // another stop.
            if (!stopped && waited == WAIT_OBJECT_0 + 1) {
                engine.SignalStop();
                stopped = true;
            } else if (!stopped && waited == WAIT_OBJECT_0 + 2) {
                if constexpr (twoPhase)
                    engine.Continue();
                // The event is manual reset and would wake the loop again at once if it stayed
                // set. In a one-phase run index 2 can only be a window message, and this reset
                // then changes nothing in the engine.
                ResetEvent(m_continueEvent);
            }
            // A window message: the service's threads own no windows, so there is none to dispatch.
        }
        DWORD exitCode = 0;
        // Exit codes are unsigned: -102 comes back as 4294967194, and the cast restores the sign
        // before the comparison.
        if (GetExitCodeThread(thread, &exitCode) &&
            static_cast<int32_t>(exitCode) == UpdateEngine::UPDATER_STOPPED)
            engine.SetResult(UpdateEngine::UPDATER_STOPPED);
    }
    if (thread) {
        {
            // Only this call's own thread is forgotten here.
            std::lock_guard<std::mutex> guard(m_threadLock);
            // Cleared under the lock before the handle is closed, so Stop cannot duplicate a
            // closed handle.
            m_thread = nullptr;
        }
        WaitForSingleObject(thread, kStopWaitMs);
        CloseHandle(thread);
    }
    // IsRunning is already false here, but the engine still exists, so an override can read its
    // answer. A run that started no thread does not get this call.
    if (thread)
        OnEngineEnded(engine);
    // A stop belongs to one run: the next one starts unstopped.
    PrepareRun();
    if (m_banners)
        Banner("    ", "*******     Updater engine finished     *******");
    return engine.GetResult();
}
