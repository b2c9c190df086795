// CKernel: builds, owns, wires and releases every component of the core service. The service holds the
// one kernel through a shared pointer, and every RPC handler holds another.
#pragma once

#include <windows.h>

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "wardhost/Autorun/DevNotifyWrapper.h"
#include "wardhost/NetworkFilter/NetworkFilter.h"
#include "wardhost/activethreats/ActiveThreatsManager.h"
#include "wardhost/activethreats/ActiveThreatsRescanner.h"
#include "wardhost/avcore/CoreLoader.h"
#include "wardhost/avcore/Threat.h"
#include "wardhost/filemonitor/FMonitor.h"
#include "wardhost/history/History.h"
#include "wardhost/history/StatStorage.h"
#include "wardhost/mailmonitor/EmailMonitor.h"
#include "wardhost/processanalyser/ProcessAnalyser.h"
#include "wardhost/kernel/AvStatSender.h"
#include "wardhost/kernel/CollectionManager.h"
#include "wardhost/firewall/FirewallManager.h"
#include "wardhost/firewall/FwRulesStorageManager.h"
#include "wardhost/quarantine/Quarantine.h"
#include "wardhost/settings/Settings.h"
#include "wardhost/skiplist/SkipList.h"
#include "wardhost/tasks/TaskFactory.h"
#include "wardhost/tasks/TaskLogger.h"
#include "wardhost/tasks/TaskManager.h"
#include "wardhost/webfilter/WebFilter.h"

class CKernel {
public:
    // Every path is a wide native path. Throws whatever a component constructor throws; the members built
    // so far are then released by their own destructors.
    CKernel(const std::wstring& basesFolder, const std::wstring& activeThreatsDb,
            const std::wstring& optionsDb, const std::wstring& historyDb, const std::wstring& skipListDb,
            const std::wstring& versionFile, const std::wstring& statisticsDb,
            const std::wstring& firewallSystemRules, const std::wstring& firewallDb,
            const std::wstring& webFilterDb);
    ~CKernel();
    CKernel(const CKernel&) = delete;
    CKernel& operator=(const CKernel&) = delete;

    // The engine loader's engine-updated signal: new mail footers and the per-bases data files.
    void OnBasesLoaded(const std::wstring& basesVersion);
    // The firewall's question about a program: 1 when the engine or the process analyser flags it, else the
    // predefined rule's value, else 0.
    int CheckApplication(DWORD processId, const std::wstring& imagePath);
    // The device notifier's scan request: a started custom scan of the path whose threats go to the file
    // monitor; its task id.
    int64_t ScanPath(const std::wstring& path);
    void OnScanThreat(const AvCore::Threat& threat);

    // What the RPC handlers and the service may do with the components; each forwards to the one
    // component that owns the concern, so the handlers never hold a component of their own.

    // Tasks. CreateTask is the one place where a task is built and then registered: `build` is handed the
    // kernel's task factory; the new task's id, or -1 when `build` gives no task.
    int64_t CreateTask(const std::function<std::shared_ptr<CTaskWrapper>(CTaskFactory&)>& build);
    std::shared_ptr<CTaskWrapper> GetTask(int64_t id);  // null for an unknown id
    void GetRunningTasks(std::vector<int64_t>& ids);

    // Engine and versions. A full scan merges the bases a deferred start left unmerged.
    std::shared_ptr<AvCore::CAvCore> GetCore();
    std::wstring GetBasesVersion();
    const std::wstring& GetProductVersion() const { return m_productVersion; }
    void StartMerge();
    bool ReloadCore();

    // Options.
    void SetOption(int id, const std::wstring& value);
    std::wstring GetOption(int id) const;
    int32_t GetIntOption(int id) const;
    bool ValidateOption(int id, const std::wstring& value) const;
    void ResetOption(int id);

    // Features: the option is stored first, so a component that fails keeps the choice for the next
    // start. IsFeature is false for an id that names no feature; EnableFeature then changes nothing.
    static bool IsFeature(QarvinAV::FeatureID id);
    void EnableFeature(QarvinAV::FeatureID id, bool enable);
    int32_t GetFeatureStatus(QarvinAV::FeatureID id);

    // Collections: false for an unknown collection or entry.
    bool GetCollectionDelta(QarvinAV::CollectionDelta& delta, int64_t collectionId, int64_t snapshotId);
    bool GetQuarantineEntry(QarvinAV::QuarantineEntry& entry, int64_t id);
    bool GetThreatEntry(QarvinAV::ThreatEntry& entry, int64_t collectionId, int64_t id);

    // The real-time and mail monitors' questions; false when none is waiting (or no monitor runs).
    bool GetThreatNotification(ThreatNotificationItem& item);
    void ReplyThreatNotification(int64_t id, int32_t action);
    bool GetMailNotification(QarvinAV::MailNotification& notification);
    void FilemonAddSkipThread(DWORD threadId);
    void FilemonRemoveSkipThread(DWORD threadId);

    // History, quarantine and usage statistics.
    void GetHistoryTotals(int& quarantined, int& deleted, int& disinfected);
    int32_t GetQuarantineProgress();
    void IncrementStatItem(int32_t id);
    int32_t GetStatValue(int32_t id);
    void SetStatValue(int32_t id, int32_t value);

    // Skip list.
    void GetSkipList(std::vector<QarvinAV::SkipItem>& items);
    int64_t AddSkipItem(const std::wstring& path, bool recursive, bool folder);
    void RemoveSkipItem(int32_t id);
    void SetSkipItemsNames(const std::vector<std::wstring>& names);

    // Devices: the service hands over its status handle and device events; the interface asks.
    void SetServiceHandle(SERVICE_STATUS_HANDLE handle);
    bool OnDeviceEvent(DWORD control, DWORD eventType, LPVOID eventData);
    void GetDeviceListChanged(QarvinAV::DevChangeInfo& info);
    int64_t SetAutorunDeviceStatus(int32_t deviceId, QarvinAV::DevChangeRule rule);

    // The firewall's and the web filter's RPC face and the service's change sender drive the whole
    // manager, its signals included: the kernel hands these two out instead of repeating their faces.
    Firewall::CFirewallManager& Firewall() { return *m_firewall; }
    WebFilter::CWebFilter& WebFilter() { return *m_webFilter; }

private:
    // Tests only: reaches the components to check the kernel's wiring (see KernelTestAccess.h).
    friend struct CKernelTestAccess;

    // Set once by the constructor, in this declaration order; readers take copies.
    std::shared_ptr<Quarantine::CQuarantine> m_quarantine;
    std::shared_ptr<CSkipList> m_skipList;
    std::shared_ptr<CHistory> m_history;
    std::shared_ptr<CStatStorage> m_statStorage;
    std::shared_ptr<CTaskManager> m_taskManager;
    std::shared_ptr<CTaskFactory> m_taskFactory;
    std::shared_ptr<CSettings> m_options;
    std::shared_ptr<CActiveThreatsManager> m_activeThreats;
    std::shared_ptr<CActiveThreatsRescanner> m_activeThreatsRescanner;
    std::shared_ptr<DevNotifyWrapper> m_deviceNotifier;
    std::shared_ptr<CCollectionManager> m_collections;
    std::shared_ptr<CFMonitor> m_fileMonitor;
    std::shared_ptr<CEmailMonitor> m_mailMonitor;
    std::shared_ptr<AvCore::CCoreLoader> m_coreLoader;
    std::shared_ptr<CTaskLogger> m_taskLogger;
    std::shared_ptr<CAvStatSender> m_statSender;
    std::shared_ptr<Firewall::CFirewallManager> m_firewall;
    std::shared_ptr<CNetworkFilter> m_networkFilter;
    std::shared_ptr<CProcessAnalyser> m_processAnalyser;
    std::shared_ptr<WebFilter::CWebFilter> m_webFilter;
    std::shared_ptr<FwRulesStorageManager> m_predefinedRules;
    std::wstring m_productVersion;

    // The kernel's own slots in components that outlive parts of the kernel; cut first on destruction.
    boost::signals2::scoped_connection m_basesLoaded;
    boost::signals2::scoped_connection m_basesReloaded;  // a reload of another folder: verdicts are stale
    boost::signals2::scoped_connection m_scanRequest;
    boost::signals2::scoped_connection m_firewallMode;
    // The monitor's reports to the collections and what makes it forget its clean verdicts.
    std::vector<boost::signals2::scoped_connection> m_monitorConnections;
};

// Enables SeDebugPrivilege in the process token; every failure is silent.
void EnableDebugPrivilege();
// The first line of a text file, without its line end; empty when the file cannot be opened.
std::string ReadFirstLine(const std::wstring& path);
// Ends every process that has the file loaded: 0 when none has, 1 when every one was ended, 2 when one
// cannot be ended (the service itself, the init process, a refused open or terminate).
int TerminateProcessesOfFile(const std::wstring& imagePath);
