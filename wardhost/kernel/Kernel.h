// CKernel: builds, owns, wires and releases every component of the core service. The service holds the
// one kernel through a shared pointer, and every RPC handler holds another.
#pragma once

#include <windows.h>

#include <boost/signals2/connection.hpp>

#include <cstdint>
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

private:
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
