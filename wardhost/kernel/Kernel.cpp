/*
 * Builds the service's components, wires them together, and takes them down in a fixed order; the
 * remaining methods mostly pass client requests on to the component in charge. Construction goes
 * from options and engine over tasks and monitors to the network side, and starts the monitors
 * last. Detections travel by signals from tasks and monitors to active threats, history,
 * statistics and the collections. New bases reach the components through OnBasesLoaded. The
 * destructor first cuts the slots, then stops the threads, and only then releases the components.
 */
#include "wardhost/kernel/Kernel.h"

#include <tlhelp32.h>

#include <cstdio>
#include <vector>

#include "qcl/ComponentLoggers.h"
#include "qcl/Handles.h"
#include "qcl/Log.h"
#include "qcl/Paths.h"
#include "qcl/StringConv.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/avcore/AvCoreScanner.h"
#include "wardhost/common/PackageContainer.h"
#include "wardhost/tasks/OperationFailed.h"

namespace {

// Engine options of the kernel's own scans: words 0 and 1 zero, the others all set.
const DWORD kFullScanOptions[8] = {0,          0,          0xFFFFFFFF, 0xFFFFFFFF,
                                   0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

// One hour to the first pass of the active-threats rescan, and one hour between passes.
constexpr uint32_t kRescanPeriodMs = 3600000;

std::wstring InFolder(const std::wstring& folder, const wchar_t* file) {
    return QCL::NativePath(QCL::MakePath(folder) / file);
}

std::string MailFooter(const std::string& productVersion, const std::string& basesVersion,
                       const char* verdict) {
    // snprintf ends the text within the buffer, so a footer with very long version strings is cut
    // at 511 characters.
    char buffer[512];
    std::snprintf(buffer, sizeof(buffer),
                  "\r\n----------------------------------------------\r\n%s %s, bases %s - %s\r\n",
                  "The message was checked by Telvar Fullguard", productVersion.c_str(), basesVersion.c_str(),
                  verdict);
    return buffer;
}

// Whether the process has the file loaded; false when its modules cannot be listed. Kernel threads map no
// file at all, so they never match.
bool ProcessHasModule(DWORD processId, const std::wstring& imagePath) {
    // Listing the modules of processes that run under other accounts is what the debug privilege
    // taken in the constructor helps with.
    QCL::Handle modules(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
    if (!modules)
        return false;
    MODULEENTRY32W module{};
    // The size must be set before the first call, or Module32FirstW fails. The comparison below
    // ignores case but takes the whole path, so the same file under another spelling of its path
    // does not match.
    module.dwSize = sizeof(module);
    for (BOOL more = Module32FirstW(modules.Get(), &module); more;
         more = Module32NextW(modules.Get(), &module))
        if (lstrcmpiW(module.szExePath, imagePath.c_str()) == 0)
            return true;
    return false;
}

}  // namespace

// The order of the steps is the order of dependence: each component is handed those built before
// it. If a step inside the try block throws, the destructor does not run, and the catch block does
// the part of its work that cannot wait for the members.
CKernel::CKernel(const std::wstring& basesFolder, const std::wstring& activeThreatsDb,
                 const std::wstring& optionsDb, const std::wstring& historyDb, const std::wstring& skipListDb,
                 const std::wstring& versionFile, const std::wstring& statisticsDb,
                 const std::wstring& firewallSystemRules, const std::wstring& firewallDb,
                 const std::wstring& webFilterDb) {
    // Empty when the version file cannot be opened; the kernel then goes on with an empty version
    // in the mail footers and the web filter.
    m_productVersion = QCL::ToWide(ReadFirstLine(versionFile));
    EnableDebugPrivilege();

    // The options come first because the engine loader already needs one of them, and most later
    // components take them or are switched by them.
    m_options = std::make_shared<CSettings>(optionsDb);
    m_coreLoader = std::make_shared<AvCore::CCoreLoader>(
        basesFolder, m_options->GetBoolOption(QarvinAV::OptionEngineLoaderFlag));
    std::shared_ptr<AvCore::CAvCore> core = m_coreLoader->GetCore();
    m_processAnalyser = std::make_shared<CProcessAnalyser>();
    m_activeThreats = std::make_shared<CActiveThreatsManager>(activeThreatsDb);
    m_skipList = std::make_shared<CSkipList>(skipListDb, m_activeThreats);
    // Every scanner made from now on consults the skip list.
    core->SetSkipList(m_skipList.get());
    m_history = std::make_shared<CHistory>(historyDb);
    m_statStorage = std::make_shared<CStatStorage>();
    m_statStorage->Open(statisticsDb);
    // Publishes the store for users that reach it through CStatStorage and not through the kernel.
    // From here on a failure has to withdraw it, which is why the try block starts right after.
    CStatStorage::SetInstance(m_statStorage);
    try {
        m_quarantine = std::make_shared<Quarantine::CQuarantine>();
        m_taskManager = std::make_shared<CTaskManager>();
        m_taskLogger = std::make_shared<CTaskLogger>(m_taskManager);
        m_taskFactory = std::make_shared<CTaskFactory>(
            core, m_options, m_taskManager, m_quarantine, m_activeThreats, m_skipList,
            [](const std::wstring& path) { return TerminateProcessesOfFile(path); });

        Filemon::SetLogger(QCL::Log::Get("filemon"));
        m_fileMonitor = std::make_shared<CFMonitor>(
            core, m_quarantine, m_options, m_skipList.get(), m_processAnalyser,
            [](const std::wstring& path) { return TerminateProcessesOfFile(path); });
        // A file put on the skip list is let go by the driver; the list may outlive the monitor.
        m_skipList->SetBlockedFileRelease(
            [monitor = std::weak_ptr<CFMonitor>(m_fileMonitor)](const std::wstring& path, bool flag) {
                if (auto live = monitor.lock())
                    live->ReleaseBlockedFile(path, flag ? 1 : 0);
            });
        // Clean verdicts the driver keeps hold only for the signatures, scan options and exemptions they
        // came from; an exemption change also lets blocked files go, to be judged again.
        m_skipList->SetChangeHandler([monitor = std::weak_ptr<CFMonitor>(m_fileMonitor)] {
            if (auto live = monitor.lock())
                live->ForgetVerdicts(true);
        });
        m_basesReloaded = m_coreLoader->basesLoadedSignal.connect(
            [monitor = std::weak_ptr<CFMonitor>(m_fileMonitor)](const std::wstring&) {
                if (auto live = monitor.lock())
                    live->ForgetVerdicts();
            });
        // The slot holds a bare pointer to the monitor, so this connection has to be cut before
        // m_fileMonitor is released; the destructor clears the whole vector early.
        m_monitorConnections.emplace_back(
            m_options->OptionChanged.connect([monitor = m_fileMonitor.get()](int id, const std::wstring&) {
                if (id == QarvinAV::OptionScanMaskFull)
                    monitor->ForgetVerdicts();
            }));
        // These listeners are connected while the monitor is not started and no task exists yet,
        // so they hear of the first detection too.
        m_activeThreats->ConnectTaskManager(m_taskManager);
        m_activeThreats->ConnectFileMonitor(m_fileMonitor);
        m_history->ConnectTaskManager(m_taskManager);
        m_history->ConnectFileMonitor(m_fileMonitor);

        m_statSender = std::make_shared<CAvStatSender>();
        m_statSender->ConnectTaskManager(m_taskManager);
        m_statSender->ConnectFileMonitor(m_fileMonitor);

        m_mailMonitor = std::make_shared<CEmailMonitor>(core, m_options);
        m_basesLoaded = m_coreLoader->engineUpdatedSignal.connect(
            [this](const std::wstring& basesVersion, uint32_t) { OnBasesLoaded(basesVersion); });

        m_deviceNotifier = std::make_shared<DevNotifyWrapper>(core, m_options);
        // The slot's result is the id of the scan task that ScanPath starts, so the notifier
        // learns which task serves its request.
        m_scanRequest = m_deviceNotifier->ScanRequested.connect(
            [this](const std::wstring& path) { return ScanPath(path); });

        // The firewall asks the kernel about an application through this callback, which uses the
        // engine, the process analyser and the predefined rules. CheckApplication tests the last
        // two, as the rules are built only further down.
        m_firewall = std::make_shared<Firewall::CFirewallManager>(
            firewallDb, [this](DWORD processId, const std::wstring& imagePath) {
                return CheckApplication(processId, imagePath);
            });
        // The system rules are in place before the firewall is switched on.
        m_firewall->ImportSystemRules(firewallSystemRules);
        m_firewall->EnableFirewall(m_options->GetBoolOption(QarvinAV::OptionFirewallEnabled));
        // Captured weakly, so the slot on the options does not keep the firewall alive.
        std::weak_ptr<Firewall::CFirewallManager> firewall = m_firewall;
        m_firewallMode =
            m_options->GetIntSignal(QarvinAV::OptionFirewallMode).connect([firewall](const int32_t& value) {
                // Thrown out of the option setter, which then refuses the value; the firewall keeps its mode.
                if (value != 0 && value != 1)
                    ThrowOperationFailed(2, "Invalid firewall mode");
                if (auto manager = firewall.lock())
                    manager->SetFirewallMode(value);
            });

        m_webFilter = std::make_shared<WebFilter::CWebFilter>(webFilterDb);
        m_webFilter->SetProductVersion(m_productVersion);
        m_webFilter->Enable(m_options->GetBoolOption(QarvinAV::OptionWebFilterEnabled));
        // Holds no rules until OnBasesLoaded below loads them from the engine's folder.
        m_predefinedRules = std::make_shared<FwRulesStorageManager>();

        std::string blockPage;
        std::wstring executableFolder = QCL::NativePath(QCL::GetModulePath().parent_path());
        // Without a readable container no template is set, and start-up goes on.
        if (ReadPackageContainer(blockPage, InFolder(executableFolder, L"WFBlockedText.dat")))
            m_webFilter->SetBlockPageTemplate(blockPage);

        // The slot connected above hears only of later updates. This call sets the footers and
        // loads the databases for the bases already at hand, and must come after the mail monitor,
        // the web filter and the rules exist, since it passes over those that are missing.
        OnBasesLoaded(m_coreLoader->GetBasesVersion());

        // The filter is given bare pointers, so it has to be released before the firewall, the
        // mail monitor and the web filter, here on failure as well as in the destructor.
        m_networkFilter =
            std::make_shared<CNetworkFilter>(m_firewall.get(), m_mailMonitor.get(), m_webFilter.get());
        m_collections =
            std::make_shared<CCollectionManager>(m_taskManager, m_quarantine, m_options, m_activeThreats,
                                                 m_fileMonitor, m_mailMonitor, m_firewall, m_webFilter);
        if (std::shared_ptr<CThreatsHistoryCollection> history =
                m_collections->GetThreatsHistoryCollection()) {
            // The slots share ownership of the history, so it stays alive until
            // m_monitorConnections is cleared, even if the collection manager went first.
            m_monitorConnections.emplace_back(m_fileMonitor->ThreatPending.connect(
                [history](const AvCore::Threat& threat) { history->OnFileMonitorThreat(threat); }));
            m_monitorConnections.emplace_back(m_fileMonitor->ActionPerformed.connect(
                [history](const AvCore::Threat& threat, QarvinAV::Action action, bool success) {
                    history->OnFileMonitorAction(threat, action, success);
                }));
            m_monitorConnections.emplace_back(m_mailMonitor->ThreatFound.connect(
                [history](const Mailmon::MailMessage& message, const AvCore::Threat& threat) {
                    history->OnInfectedMail(message.incoming, message.from, threat);
                }));
        }
        m_activeThreatsRescanner = std::make_shared<CActiveThreatsRescanner>(
            m_activeThreats, core, kRescanPeriodMs, kRescanPeriodMs);

        // Started last, when all listeners are connected: a detection made earlier would be
        // missing from the threats history.
        if (m_options->GetBoolOption(QarvinAV::OptionFileMonitorEnabled))
            m_fileMonitor->Start();
        if (m_options->GetBoolOption(QarvinAV::OptionMailMonitorEnabled))
            m_mailMonitor->Start();
    } catch (...) {
        // The filter's events reach the components it holds until it stops; they go after it.
        m_networkFilter.reset();
        // A kernel that was never built must not leave its store published.
        CStatStorage::SetInstance(nullptr);
        // Passed on to whoever builds the kernel; the members built so far are then destroyed in
        // reverse order of declaration.
        throw;
    }
}

// Works in three stages that must keep their order: cut the slots that call into the kernel, stop
// the task and monitor threads, release the components. Releasing a component before its users
// have stopped would leave them with a dangling pointer.
CKernel::~CKernel() {
    // No slot of the kernel may run while its members go.
    m_basesLoaded.disconnect();
    m_basesReloaded.disconnect();
    if (m_skipList)
        m_skipList->SetChangeHandler(nullptr);
    m_scanRequest.disconnect();
    m_firewallMode.disconnect();
    m_monitorConnections.clear();
    if (m_skipList)
        m_skipList->SetBlockedFileRelease(nullptr);
    // The task manager outlives its reset below in the components that hold it, and the slots of those
    // components run on the task threads: no task may still run while any of them goes.
    if (m_taskManager)
        m_taskManager->StopAll();
    // Other components hold the monitor too; its threads end here, while everything they use is alive.
    if (m_fileMonitor)
        m_fileMonitor->Shutdown();

    // The rescanner works on the active threats and the engine, both of which are still there at
    // this point.
    m_activeThreatsRescanner.reset();
    m_collections.reset();
    m_fileMonitor.reset();
    m_deviceNotifier.reset();
    // Goes before the three components below, to which it holds bare pointers.
    m_networkFilter.reset();
    m_mailMonitor.reset();
    m_firewall.reset();
    m_webFilter.reset();
    m_taskFactory.reset();
    // Tasks that were made and never started hold components that hold the manager: without this the
    // manager, those tasks and what they hold would never go.
    if (m_taskManager)
        m_taskManager->ReleaseAll();
    m_taskManager.reset();
    m_taskLogger.reset();
    m_statSender.reset();
    m_quarantine.reset();
    m_history.reset();
    m_options.reset();
    m_activeThreats.reset();
    m_processAnalyser.reset();
    // The skip list is not reset in this body but goes with the members afterwards, so the bare
    // pointer to it that the engine was given holds up to here.
    m_coreLoader.reset();
    m_predefinedRules.reset();
    // The store stays open for whoever still holds it; new users get an unopened one.
    CStatStorage::SetInstance(nullptr);
}

// Brings everything that depends on the bases up to date. It is called once by the constructor and
// then by the loader's signal, and skips each component that is not there.
void CKernel::OnBasesLoaded(const std::wstring& basesVersion) {
    // A verdict reached with the old bases says nothing about the new ones.
    if (m_fileMonitor)
        m_fileMonitor->ForgetVerdicts();
    if (m_mailMonitor) {
        std::string product = QCL::ToNarrow(m_productVersion);
        std::string bases = QCL::ToNarrow(basesVersion);
        m_mailMonitor->SetFooters(MailFooter(product, bases, "No viruses detected"),
                                  MailFooter(product, bases, "Some viruses detected and removed:"));
    }
    // Asked each time: a reload may have moved the engine to another folder.
    std::wstring folder = m_coreLoader->GetCoreFolder();
    if (m_processAnalyser)
        m_processAnalyser->LoadDatabase(InFolder(folder, L"pa001.dat"));
    if (m_webFilter)
        m_webFilter->LoadCategoryDatabase(InFolder(folder, L"wf001.dat"));
    if (m_predefinedRules)
        m_predefinedRules->Load(InFolder(folder, L"fr001.dat"));
}

// Judges an application in three steps, and the first step with an answer wins: the engine's scan,
// the process analyser, the predefined rules. The first two answer 1 on a threat, the rules answer
// with the value stored for the file, and 0 means that none had anything to say. A file that fails
// the scan gives 1 even if a rule holds another value for it.
int CKernel::CheckApplication(DWORD processId, const std::wstring& imagePath) {
    std::shared_ptr<AvCore::CAvCore> core = m_coreLoader->GetCore();
    // Without an engine or a scanner this step is passed over and the other two decide.
    std::shared_ptr<AvCore::CAvCoreScanner> scanner =
        core ? core->CreateScanner(0xFFFFFFFF, kFullScanOptions) : nullptr;
    AvCore::Threat threat;
    if (scanner && !scanner->ScanFile(imagePath, &threat))
        return 1;
    std::wstring threatName;
    if (m_processAnalyser && !m_processAnalyser->CheckProcess(processId, imagePath, threatName))
        return 1;
    int value = 0;
    if (m_predefinedRules && m_predefinedRules->MatchFile(imagePath, value))
        return value;
    return 0;
}

// Runs a scan of one path as an ordinary task, so clients can follow it by the returned id, and
// passes its detections to the file monitor for handling.
int64_t CKernel::ScanPath(const std::wstring& path) {
    std::shared_ptr<CTaskWrapper> wrapper = m_taskFactory->CreateComplexTask({path}, 0);
    // Added and connected before Start, since a detection made before the connection would not
    // reach the monitor.
    int64_t id = m_taskManager->AddTask(wrapper);
    // The slot holds the monitor itself: the task may still report while the kernel goes.
    wrapper->ThreatFound.connect([monitor = m_fileMonitor](const AvCore::Threat& threat) {
        if (monitor)
            monitor->HandleThreatFound(threat, std::wstring());
    });
    wrapper->Start();
    return id;
}

void CKernel::OnScanThreat(const AvCore::Threat& threat) {
    if (m_fileMonitor)
        m_fileMonitor->HandleThreatFound(threat, std::wstring());
}

namespace {

// The option that keeps a feature's choice across starts; 0 for an id that names no feature.
int FeatureOption(QarvinAV::FeatureID id) {
    switch (id) {
        case QarvinAV::FeatureFileMonitor:
            return QarvinAV::OptionFileMonitorEnabled;
        case QarvinAV::FeatureMailMonitor:
            return QarvinAV::OptionMailMonitorEnabled;
        case QarvinAV::FeatureFirewall:
            return QarvinAV::OptionFirewallEnabled;
        case QarvinAV::FeatureWebFilter:
            return QarvinAV::OptionWebFilterEnabled;
        default:
            return 0;
    }
}

}  // namespace

int64_t CKernel::CreateTask(const std::function<std::shared_ptr<CTaskWrapper>(CTaskFactory&)>& build) {
    // The task is added but not started; starting it is up to the caller, who can get the wrapper
    // through GetTask. Tasks that are never started stay with the manager until ReleaseAll in the
    // destructor.
    return m_taskManager->AddTask(build(*m_taskFactory));
}

std::shared_ptr<CTaskWrapper> CKernel::GetTask(int64_t id) {
    return m_taskManager->GetTask(id);
}

void CKernel::GetRunningTasks(std::vector<int64_t>& ids) {
    // Takes the manager's active tasks, a different call from the GetRunningTasks that
    // CTasksCollection makes on the same manager.
    m_taskManager->GetActiveTasks(ids);
}

std::shared_ptr<AvCore::CAvCore> CKernel::GetCore() {
    return m_coreLoader->GetCore();
}

std::wstring CKernel::GetBasesVersion() {
    return m_coreLoader->GetBasesVersion();
}

void CKernel::StartMerge() {
    if (m_coreLoader)
        m_coreLoader->StartMerge();
}

bool CKernel::ReloadCore() {
    return m_coreLoader->Reload();
}

void CKernel::SetOption(int id, const std::wstring& value) {
    m_options->SetOptionText(id, value);
}

std::wstring CKernel::GetOption(int id) const {
    return m_options->GetOptionText(id);
}

int32_t CKernel::GetIntOption(int id) const {
    return m_options->GetIntOption(id);
}

bool CKernel::ValidateOption(int id, const std::wstring& value) const {
    return m_options->ValidateOptionText(id, value);
}

void CKernel::ResetOption(int id) {
    m_options->ResetOption(id);
}

bool CKernel::IsFeature(QarvinAV::FeatureID id) {
    return FeatureOption(id) != 0;
}

// Stores the choice and then switches the component. The constructor reads the same options, so
// the choice also holds at the next start.
void CKernel::EnableFeature(QarvinAV::FeatureID id, bool enable) {
    const int option = FeatureOption(id);
    if (option == 0)
        return;
    // Written first: if the option refuses the value by throwing, the component is left as it was.
    m_options->SetBoolOption(option, enable);
    switch (id) {
        case QarvinAV::FeatureFileMonitor:
            // Returns at once; the monitor starts or stops on its own thread.
            if (enable)
                m_fileMonitor->Start();
            else
                m_fileMonitor->Stop();
            break;
        case QarvinAV::FeatureMailMonitor:
            if (enable)
                m_mailMonitor->Start();
            else
                m_mailMonitor->Stop();
            break;
        case QarvinAV::FeatureFirewall:
            m_firewall->EnableFirewall(enable);
            break;
        case QarvinAV::FeatureWebFilter:
            m_webFilter->Enable(enable);
            break;
        default:
            break;
    }
}

// Unknown is the answer when there is no features collection to ask.
int32_t CKernel::GetFeatureStatus(QarvinAV::FeatureID id) {
    std::shared_ptr<CFeaturesCollection> features = m_collections->GetFeaturesCollection();
    return features ? features->GetStatus(id) : static_cast<int32_t>(QarvinAV::FeatureStatusUnknown);
}

bool CKernel::GetCollectionDelta(QarvinAV::CollectionDelta& delta, int64_t collectionId, int64_t snapshotId) {
    return m_collections->GetCollectionDelta(delta, collectionId, snapshotId);
}

bool CKernel::GetQuarantineEntry(QarvinAV::QuarantineEntry& entry, int64_t id) {
    std::shared_ptr<CQuarantineCollection> quarantine = m_collections->GetQuarantineCollection();
    return quarantine && quarantine->GetEntry(entry, id);
}

bool CKernel::GetThreatEntry(QarvinAV::ThreatEntry& entry, int64_t collectionId, int64_t id) {
    return m_collections->GetThreatEntry(entry, collectionId, id);
}

bool CKernel::GetThreatNotification(ThreatNotificationItem& item) {
    // The local copy keeps the monitor alive for the length of the call, even if the member is
    // reset meanwhile; the other file and mail monitor calls below do the same.
    std::shared_ptr<CFMonitor> monitor = m_fileMonitor;
    return monitor && monitor->GetThreatNotification(item);
}

void CKernel::ReplyThreatNotification(int64_t id, int32_t action) {
    // The id names the pending threat the client is answering. Without a monitor the reply is
    // dropped.
    if (std::shared_ptr<CFMonitor> monitor = m_fileMonitor)
        monitor->ApplyAction(id, action);
}

bool CKernel::GetMailNotification(QarvinAV::MailNotification& notification) {
    std::shared_ptr<CEmailMonitor> monitor = m_mailMonitor;
    if (!monitor)
        return false;
    monitor->GetMailNotification(notification);
    // True says only that there was a monitor to ask, not that the notification holds anything
    // new.
    return true;
}

void CKernel::FilemonAddSkipThread(DWORD threadId) {
    if (std::shared_ptr<CFMonitor> monitor = m_fileMonitor)
        monitor->AddSkipThread(threadId);
}

void CKernel::FilemonRemoveSkipThread(DWORD threadId) {
    if (std::shared_ptr<CFMonitor> monitor = m_fileMonitor)
        monitor->RemoveSkipThread(threadId);
}

void CKernel::GetHistoryTotals(int& quarantined, int& deleted, int& disinfected) {
    m_history->GetTotals(quarantined, deleted, disinfected);
}

int32_t CKernel::GetQuarantineProgress() {
    return m_quarantine->GetProgress();
}

void CKernel::IncrementStatItem(int32_t id) {
    m_statStorage->IncrementItem(id);
}

int32_t CKernel::GetStatValue(int32_t id) {
    return static_cast<int32_t>(m_statStorage->GetValue(id));
}

void CKernel::SetStatValue(int32_t id, int32_t value) {
    m_statStorage->SetValue(id, value);
}

void CKernel::GetSkipList(std::vector<QarvinAV::SkipItem>& items) {
    m_skipList->GetItems(items);
}

int64_t CKernel::AddSkipItem(const std::wstring& path, bool recursive, bool folder) {
    return static_cast<int64_t>(m_skipList->AddItem(path, recursive, folder));
}

void CKernel::RemoveSkipItem(int32_t id) {
    m_skipList->RemoveItem(id);
}

void CKernel::SetSkipItemsNames(const std::vector<std::wstring>& names) {
    m_skipList->SetItemsNames(names);
}

void CKernel::SetServiceHandle(SERVICE_STATUS_HANDLE handle) {
    m_deviceNotifier->SetServiceHandle(handle);
}

bool CKernel::OnDeviceEvent(DWORD control, DWORD eventType, LPVOID eventData) {
    return m_deviceNotifier->OnDeviceEvent(control, eventType, eventData);
}

void CKernel::GetDeviceListChanged(QarvinAV::DevChangeInfo& info) {
    m_deviceNotifier->GetDeviceListChanged(info);
}

int64_t CKernel::SetAutorunDeviceStatus(int32_t deviceId, QarvinAV::DevChangeRule rule) {
    return m_deviceNotifier->SetAutorunDeviceStatus(deviceId, rule);
}

// Enabling works only for a privilege that the process token already holds. Each failure is passed
// over in silence, and the kernel then runs without it: processes of other accounts may not open,
// and TerminateProcessesOfFile reports fewer matches or a failure.
void EnableDebugPrivilege() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    // The structure has room for exactly one privilege, so no larger buffer is needed.
    TOKEN_PRIVILEGES privileges{};
    if (LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid)) {
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr);
    }
    CloseHandle(token);
}

// Gives the text before the first CR or LF, so a file with "abc", CR, LF, "def" gives "abc". The
// result is empty both for a file that cannot be opened and for one whose first line is empty.
std::string ReadFirstLine(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string line;
    char buffer[256];
    DWORD read = 0;
    // The break below leaves only the inner loop; this flag ends the outer one, so no further
    // block is read.
    bool ended = false;
    // A line may span blocks: one of 300 bytes takes 256 from the first read and 44 from the
    // second. A file without any line end is read to its end and returned whole.
    while (!ended && ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        for (DWORD i = 0; i < read; ++i) {
            if (buffer[i] == '\r' || buffer[i] == '\n') {
                ended = true;
                break;
            }
            line.push_back(buffer[i]);
        }
    }
    CloseHandle(file);
    return line;
}

// Ends the processes that have the file loaded, as program or as library. Returns 0 when none was
// found or the processes cannot be listed, 1 when all that matched were ended, and 2 when the
// action was refused or one process could not be ended.
int TerminateProcessesOfFile(const std::wstring& imagePath) {
    QCL::Handle processes(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!processes)
        return 0;
    const DWORD self = GetCurrentProcessId();
    const DWORD kInitProcess = 1;
    // Matches are gathered first and ended in a second pass, so a refusal comes before the first
    // process is ended.
    std::vector<DWORD> matching;
    PROCESSENTRY32W process{};
    process.dwSize = sizeof(process);
    for (BOOL more = Process32FirstW(processes.Get(), &process); more;
         more = Process32NextW(processes.Get(), &process)) {
        // Id 0 must be left out before the module check: the snapshot call takes 0 for the calling
        // process, so the service's own modules would be searched in its place.
        if (process.th32ProcessID == 0 || !ProcessHasModule(process.th32ProcessID, imagePath))
            continue;
        // Ending the service itself or the init process would take the machine down with it; the action is
        // skipped then, so no other process is ended for nothing either.
        if (process.th32ProcessID == self || process.th32ProcessID == kInitProcess)
            return 2;
        matching.push_back(process.th32ProcessID);
    }
    // Stops at the first failure without undoing anything: with 100, 200 and 300 matching and 200
    // refusing, 100 is ended, 300 still runs and the result is 2.
    for (DWORD processId : matching) {
        QCL::Handle handle(OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId));
        if (!handle || !TerminateProcess(handle.Get(), 0))
            return 2;
    }
    return matching.empty() ? 0 : 1;
}
