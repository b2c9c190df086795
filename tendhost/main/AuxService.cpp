/*
 * Runs the auxiliary service as a single instance and translates control requests into its end.
 * Run takes a named mutex and enters RunOnce, or reports a failed run and returns. RunOnce starts
 * the server and polls a flag that OnStop and OnShutdown merely clear, so the stop states are
 * reported from the run thread.
 */
#include "tendhost/main/AuxService.h"

#include <cstdio>

#include "qcl/Log.h"
#include "tendhost/Rpc/AuxApp.h"

namespace {

// SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN.
constexpr DWORD kControlsAccepted = 5;
constexpr unsigned kRpcWorkers = 2;
// The longest a stop request waits before the run loop notices it.
constexpr DWORD kPollMs = 100;

}  // namespace

QarvinAuxService::QarvinAuxService(CAuxApp& app) : ServiceBase(kAuxServiceName), m_app(app) {
    m_controlsAccepted = kControlsAccepted;
}

QarvinAuxService::~QarvinAuxService() {
    m_running = false;
}

void QarvinAuxService::Run(DWORD, LPWSTR*) {
    // A second auxiliary service would run a second update engine and upload queue over the same folders
    // and never get its pipe. The mutex goes with its owner, also when it dies.
    HANDLE instance = CreateMutexW(nullptr, FALSE, kAuxInstanceMutex);
    // A wait of 0 only tries the mutex. WAIT_ABANDONED also grants ownership, so a crashed
    // predecessor does not block this start.
    DWORD taken = instance ? WaitForSingleObject(instance, 0) : WAIT_FAILED;
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
        QCL_LOG_FATAL(QCL::Log::Get("main"), "The auxiliary service is already running; this one exits");
        std::fputws(L"The auxiliary service is already running; this one exits\n", stderr);
        if (instance)
            CloseHandle(instance);
        m_runFailed = true;
        SetStatus(SERVICE_STOPPED, kAuxRunFailedExitCode, 0);
        return;
    }
    RunOnce();
    // A mutex can be released only by the thread that took it, so this stays in Run.
    ReleaseMutex(instance);
    CloseHandle(instance);
}

void QarvinAuxService::RunOnce() {
    SetStatus(SERVICE_START_PENDING, 3000);
    QCL_LOG_INFO(QCL::Log::Get("main"), "***** Telvar auxiliary service started *****");
    m_app.StartServer(kRpcWorkers);
    SetStatus(SERVICE_RUNNING, 0);
    while (m_running)
        Sleep(kPollMs);
    SetStatus(SERVICE_STOP_PENDING, 5000);
    QCL_LOG_INFO(QCL::Log::Get("main"), "***** Telvar auxiliary service stopped *****");
    SetStatus(SERVICE_STOPPED, 0, 0);
}

DWORD QarvinAuxService::OnStop() {
    m_running = false;
    return NO_ERROR;
}

DWORD QarvinAuxService::OnShutdown() {
    m_running = false;
    return NO_ERROR;
}
