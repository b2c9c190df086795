// A small service on ServiceBase for the service tests: it reports three start-pending steps, runs until
// stopped, and logs the controls it sees to the "main" logger (wardhost.log). Start arguments choose
// other endings: "fail" throws from Run, "exitcode" stops with service-specific code 42.
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "qcl/Log.h"
#include "qcl/LoggingSetup.h"
#include "qcl/ServiceBase.h"

namespace {

// Run blocks on m_stopped until RequestStop, reached from the stop and shutdown handlers, sets
// m_stopRequested. The lock lets those handlers run on a different thread from Run.
class CTestService : public QCL::Service::ServiceBase {
public:
    CTestService() : ServiceBase(L"TelvarQclTestSvc") {
        m_controlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    }

    void Run(DWORD argc, LPWSTR* argv) override {
        // The mode is the second argument, since the first is the service's own name. A missing or
        // null one gives the plain run.
        std::wstring mode = argc > 1 && argv[1] ? argv[1] : L"";
        QCL_LOG_INFO(QCL::Log::Get("main"), L"Run started " << mode);
        std::printf("Run started\n");
        // Flushed at once, because output to a pipe or file would otherwise sit in the buffer.
        std::fflush(stdout);
        for (int step = 0; step < 3; ++step) {
            SetStatus(SERVICE_START_PENDING, 3000);
            Sleep(50);
        }
        // Thrown after the pending steps and before SERVICE_RUNNING, so a failed start never
        // reports itself as running.
        if (mode == L"fail")
            throw std::runtime_error("Run failed on purpose");
        SetStatus(SERVICE_RUNNING, 0);
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // The predicate is tested before sleeping, so a stop requested during the pending
            // steps is not lost, and a spurious wake-up just waits again.
            m_stopped.wait(lock, [this] { return m_stopRequested; });
        }
        SetStatus(SERVICE_STOP_PENDING, 5000);
        Sleep(50);
        QCL_LOG_INFO(QCL::Log::Get("main"), L"Run finished");
        std::printf("Run finished\n");
        std::fflush(stdout);
        SetStatus(SERVICE_STOPPED, mode == L"exitcode" ? 42 : 0, 0);
    }

    DWORD OnStop() override {
        QCL_LOG_INFO(QCL::Log::Get("main"), L"OnStop");
        RequestStop();
        return 0;
    }

    DWORD OnShutdown() override {
        QCL_LOG_INFO(QCL::Log::Get("main"), L"OnShutdown");
        RequestStop();
        return 0;
    }

    DWORD OnOtherControl(DWORD control, DWORD, LPVOID) override {
        QCL_LOG_INFO(QCL::Log::Get("main"), L"OnOtherControl " << control);
        return 0;
    }

private:
    void RequestStop() {
        {
            // Setting the flag under the lock keeps the notification from falling between Run's
            // test and its sleep.
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopRequested = true;
        }
        m_stopped.notify_all();
    }

    std::mutex m_lock;  // guards m_stopRequested
    std::condition_variable m_stopped;
    bool m_stopRequested = false;
};

}  // namespace

int main() {
    try {
        QCL::SetUpLogging();
        CTestService service;
        QCL::Service::ServiceInstallInfo info;
        info.displayName = L"Telvar QCL Test Service";
        info.description = L"Runs the service host tests";
        info.startType = SERVICE_DEMAND_START;
        // A plain pointer to the local service, which therefore has to live through both calls
        // below.
        info.service = &service;
        if (!QCL::Service::ServiceBase::ProcessCommandLine(info))
            QCL::Service::ServiceBase::RunAsService(service);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return -1;
    }
    return 0;
}
