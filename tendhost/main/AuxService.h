// QarvinAuxService: the auxiliary service. Run starts the AuxServiceRpc server and reports RUNNING, then
// polls its running flag until a stop or shutdown clears it. The server and the components stop only when
// the process ends, with the application object.
#pragma once

#include <windows.h>

#include <atomic>

#include "qcl/ServiceBase.h"

class CAuxApp;

// The auxiliary service's identity.
inline constexpr const wchar_t* kAuxServiceName = L"TelvarTendhostSvc";
inline constexpr const wchar_t* kAuxDisplayName = L"TelvarAV Auxilary Service";
// Held while the service runs: one auxiliary service per machine.
inline constexpr const wchar_t* kAuxInstanceMutex = L"Global\\Telvar Fullguard auxiliary service";
// The exit code of a run that could not go on (another instance runs).
inline constexpr DWORD kAuxRunFailedExitCode = 1;

class QarvinAuxService : public QCL::Service::ServiceBase {
public:
    // `app` serves the pipe; it outlives the service object.
    explicit QarvinAuxService(CAuxApp& app);
    ~QarvinAuxService() override;

    void Run(DWORD argc, LPWSTR* argv) override;
    DWORD OnStop() override;
    DWORD OnShutdown() override;
    bool RunFailed() const { return m_runFailed; }

private:
    // Serves until a stop or shutdown.
    void RunOnce();

    CAuxApp& m_app;
    // Cleared on the control thread, read by the run loop on the service thread.
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_runFailed{false};  // set on the service-main thread, read by the entry
};
