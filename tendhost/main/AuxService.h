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

class QarvinAuxService : public QCL::Service::ServiceBase {
public:
    // `app` serves the pipe; it outlives the service object.
    explicit QarvinAuxService(CAuxApp& app);
    ~QarvinAuxService() override;

    void Run(DWORD argc, LPWSTR* argv) override;
    DWORD OnStop() override;
    DWORD OnShutdown() override;

private:
    CAuxApp& m_app;
    // Cleared on the control thread, read by the run loop on the service thread.
    std::atomic<bool> m_running{true};
};
