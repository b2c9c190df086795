/*
 * Carries the core service from its one-instance check to its last status report. Run builds,
 * waits and tears down on its own thread, while stop, shutdown and other controls come in on the
 * control thread. The two meet in m_stopRequested and m_kernel, both guarded by m_stopLock: a stop
 * only sets the flag and wakes Run, and a device event works on its own copy of the kernel
 * pointer. StopAll follows a failed start as well as a normal stop.
 */
#include "wardhost/main/WardhostService.h"

#include <shlobj.h>

#include <cstdio>
#include <exception>

#include "qcl/Log.h"
#include "qcl/Paths.h"
#include "wardhost/kernel/Kernel.h"

namespace {

log4cplus::Logger MainLogger() {
    return QCL::Log::Get("main");
}

// SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN.
constexpr DWORD kControlsAccepted = 5;
constexpr int32_t kRpcWorkers = 5;

}  // namespace

// The data files go under the common program files folder, wherever the program itself lies; only
// app.ver is looked up beside the executable.
WardhostPaths WardhostPaths::Build() {
    const QCL::Path program =
        QCL::GetFolderPath(CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT) / L"Telvar Fullguard";
    const QCL::Path executableFolder = QCL::GetModulePath().parent_path();
    WardhostPaths paths;
    paths.basesFolder = QCL::NativePath(program / L"Bases");
    paths.activeThreatsDb = QCL::NativePath(program / L"athreats.db");
    paths.optionsDb = QCL::NativePath(program / L"settings.db");
    paths.historyDb = QCL::NativePath(program / L"history.db");
    paths.statisticsDb = QCL::NativePath(program / L"stat.db");
    paths.skipListDb = QCL::NativePath(program / L"skiplist.db");
    paths.versionFile = QCL::NativePath(executableFolder / L"app.ver");
    paths.firewallDb = QCL::NativePath(program / L"FirewallDB.db");
    paths.firewallSystemRules = QCL::NativePath(program / L"FwSysRules.dat");
    paths.webFilterDb = QCL::NativePath(program / L"WebFilter.db");
    return paths;
}

QarvinWardhost::QarvinWardhost() : ServiceBase(kWardhostServiceName) {
    m_controlsAccepted = kControlsAccepted;
}

QarvinWardhost::~QarvinWardhost() = default;

void QarvinWardhost::Run(DWORD, LPWSTR*) {
    // One core service per machine: a second would share the databases and the quarantine with the
    // first and fail to make its pipes for ever. The mutex goes with its owner, also when it dies.
    HANDLE instance = CreateMutexW(nullptr, FALSE, kWardhostInstanceMutex);
    // A zero timeout asks without waiting. WAIT_ABANDONED also makes this thread the owner: the
    // last one ended without releasing the mutex. A mutex that could not be created is refused
    // like a taken one.
    DWORD taken = instance ? WaitForSingleObject(instance, 0) : WAIT_FAILED;
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
        QCL_LOG_FATAL(MainLogger(), "Another instance of the service is running; this one exits");
        std::fputws(L"Another instance of the service is running; this one exits\n", stderr);
        if (instance)
            CloseHandle(instance);
        m_runFailed = true;
        SetStatus(SERVICE_STOPPED, kRunFailedExitCode, 0);
        return;
    }
    RunOnce();
    // Only the owning thread can release a mutex, so this stays on the thread that waited for it.
    ReleaseMutex(instance);
    CloseHandle(instance);
}

void QarvinWardhost::RunOnce() {
    try {
        Start();
        WaitForStop();
    } catch (const std::exception& e) {
        QCL_LOG_FATAL(MainLogger(), "Error: " << e.what());
        m_runFailed = true;
    } catch (...) {
        QCL_LOG_FATAL(MainLogger(), "Error: Unhandled exception");
        m_runFailed = true;
    }
    StopAll();
}

void QarvinWardhost::Start() {
    // With two arguments the second is the wait hint in milliseconds; with three, the exit code
    // stands between state and hint.
    SetStatus(SERVICE_START_PENDING, 3000);
    QCL_LOG_INFO(MainLogger(), "***** Telvar Antivirus service started *****");
    const WardhostPaths paths = WardhostPaths::Build();

    // The argument order is not that of WardhostPaths: statisticsDb follows versionFile, and
    // firewallSystemRules precedes firewallDb. All ten are wide strings, so a swapped pair would
    // still compile.
    auto kernel =
        std::make_shared<CKernel>(paths.basesFolder, paths.activeThreatsDb, paths.optionsDb, paths.historyDb,
                                  paths.skipListDb, paths.versionFile, paths.statisticsDb,
                                  paths.firewallSystemRules, paths.firewallDb, paths.webFilterDb);
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_kernel = kernel;
    }
    m_rpcServer = std::make_shared<CRpcServer>(kernel, kRpcWorkers);
    m_fwRpcServer = std::make_unique<CFwRpcServer>(kernel, kRpcWorkers);
    m_fwCallbackSender = std::make_unique<CFwCallbackSender>();

    // The slots below capture this raw pointer, which does not keep the sender alive; they must be
    // cut before m_fwCallbackSender is reset.
    CFwCallbackSender* sender = m_fwCallbackSender.get();
    Firewall::CFirewallManager& firewall = kernel->Firewall();
    WebFilter::CWebFilter& webFilter = kernel->WebFilter();
    auto keep = [this](boost::signals2::connection connection) {
        // Stored as a scoped_connection, which disconnects its slot when destroyed, so clearing
        // the vector cuts them all.
        m_senderConnections.emplace_back(connection);
    };
    // The sender converts on the signal's thread: a conversion failure reaches the change.
    keep(firewall.FirewallEnabled.connect([sender](bool on) { sender->OnFirewallEnabled(on); }));
    keep(firewall.RuleAdded.connect(
        [sender](int32_t app, const Firewall::Rule& rule) { sender->OnRuleAdded(app, rule); }));
    keep(firewall.RuleRemoved.connect(
        [sender](int32_t app, int32_t rule) { sender->OnRuleRemoved(app, rule); }));
    keep(firewall.RuleUpdated.connect(
        [sender](Firewall::RuleGroup group, int32_t app, const Firewall::Rule& rule) {
            sender->OnRuleUpdated(group, app, rule);
        }));
    keep(firewall.ApplicationAdded.connect([sender](const Firewall::Application& app, bool automatic) {
        sender->OnApplicationAdded(app, automatic);
    }));
    keep(firewall.ApplicationRemoved.connect([sender](int32_t app) { sender->OnApplicationRemoved(app); }));
    keep(firewall.ApplicationUpdated.connect(
        [sender](const Firewall::Application& app) { sender->OnApplicationUpdated(app); }));
    keep(firewall.GroupReloaded.connect(
        [sender](Firewall::RuleGroup group) { sender->OnGroupReloaded(group); }));
    keep(firewall.NotificationQueued.connect([sender] { sender->OnNotificationQueued(); }));
    keep(firewall.SysGroupUpdated.connect([sender](int32_t group, bool enabled, bool allow) {
        sender->OnSysGroupUpdated(group, enabled, allow);
    }));
    keep(webFilter.RuleAdded.connect(
        [sender](const WebFilter::WfRule& rule) { sender->OnWfRuleAdded(rule); }));
    keep(webFilter.RuleDeleted.connect([sender](int32_t id) { sender->OnWfRuleDeleted(id); }));
    keep(webFilter.RuleUpdated.connect(
        [sender](const WebFilter::WfRule& rule) { sender->OnWfRuleUpdated(rule); }));
    m_fwCallbackSender->Start();

    if (GetStatusHandle())
        kernel->SetServiceHandle(GetStatusHandle());
    // Reported last: a throw in an earlier step goes to StopAll without the service manager ever
    // seeing RUNNING.
    SetStatus(SERVICE_RUNNING, 0);
}

void QarvinWardhost::WaitForStop() {
    std::unique_lock<std::mutex> lock(m_stopLock);
    // The predicate lets a stop that came during Start return at once and sends a spurious wakeup
    // back to waiting. Nothing resets the flag, so one object serves one Run.
    m_stopCondition.wait(lock, [this] { return m_stopRequested; });
}

void QarvinWardhost::StopAll() {
    SetStatus(SERVICE_STOP_PENDING, 0, 5000);
    // The servers go first and the kernel they were given goes last. After a start that failed
    // halfway some pointers are still empty, and resetting those does nothing.
    m_rpcServer.reset();
    m_fwRpcServer.reset();
    m_senderConnections.clear();
    m_fwCallbackSender.reset();
    SetStatus(SERVICE_STOP_PENDING, 0, 1000);
    std::shared_ptr<CKernel> kernel;
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        // Swapped out under the lock but released outside it, so the kernel's teardown does not
        // block a control handler that needs m_stopLock.
        kernel.swap(m_kernel);
    }
    // The control thread may hold a copy for a moment; the kernel goes with the last one.
    kernel.reset();
    QCL_LOG_INFO(MainLogger(), "***** Telvar Antivirus service stopped *****");
    SetStatus(SERVICE_STOPPED, m_runFailed ? kRunFailedExitCode : 0, 0);
}

void QarvinWardhost::WakeStop() {
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        // Set under the lock so that the change cannot fall between the waiter's check of the flag
        // and its sleep, where the notification would be lost.
        m_stopRequested = true;
    }
    m_stopCondition.notify_all();
}

DWORD QarvinWardhost::OnStop() {
    QCL_LOG_INFO(MainLogger(), "STOP signal received");
    WakeStop();
    return 0;
}

DWORD QarvinWardhost::OnShutdown() {
    QCL_LOG_INFO(MainLogger(), "SHUTDOWN signal received");
    WakeStop();
    return 0;
}

// Null before Start has stored the kernel and after StopAll has taken it, so callers must check.
std::shared_ptr<CKernel> QarvinWardhost::Kernel() {
    std::lock_guard<std::mutex> lock(m_stopLock);
    return m_kernel;
}

DWORD QarvinWardhost::OnOtherControl(DWORD control, DWORD eventType, LPVOID eventData) {
    // The copy keeps the kernel alive through the call even if StopAll drops its own meanwhile.
    // Without a kernel the event is dropped and still answered NO_ERROR.
    if (std::shared_ptr<CKernel> kernel = Kernel())
        kernel->OnDeviceEvent(control, eventType, eventData);
    return NO_ERROR;
}
