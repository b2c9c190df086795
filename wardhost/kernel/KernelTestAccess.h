// For tests only: the kernel's components, so that a test can check the wiring that no kernel operation
// shows. Production code goes through the kernel's operations; nothing outside tests includes this.
#pragma once

#include "wardhost/kernel/Kernel.h"

// Works through the friend declaration in CKernel: each member is a reference bound to the
// kernel's private member of the same name. No shared pointer is copied, so looking through this
// struct adds no owner and leaves the kernel's release order as it is. An object of it must not
// outlive the kernel it was built from.
struct CKernelTestAccess {
    // Takes the kernel as non-const because the references allow writing. A new member here needs
    // its own initializer in this list, since a reference left unbound does not compile.
    explicit CKernelTestAccess(CKernel& kernel)
        : m_quarantine(kernel.m_quarantine),
          m_skipList(kernel.m_skipList),
          m_history(kernel.m_history),
          m_statStorage(kernel.m_statStorage),
          m_taskManager(kernel.m_taskManager),
          m_taskFactory(kernel.m_taskFactory),
          m_options(kernel.m_options),
          m_activeThreats(kernel.m_activeThreats),
          m_activeThreatsRescanner(kernel.m_activeThreatsRescanner),
          m_deviceNotifier(kernel.m_deviceNotifier),
          m_collections(kernel.m_collections),
          m_fileMonitor(kernel.m_fileMonitor),
          m_mailMonitor(kernel.m_mailMonitor),
          m_coreLoader(kernel.m_coreLoader),
          m_taskLogger(kernel.m_taskLogger),
          m_statSender(kernel.m_statSender),
          m_firewall(kernel.m_firewall),
          m_networkFilter(kernel.m_networkFilter),
          m_processAnalyser(kernel.m_processAnalyser),
          m_webFilter(kernel.m_webFilter),
          m_predefinedRules(kernel.m_predefinedRules),
          m_productVersion(kernel.m_productVersion) {}

    // Assigning to one of these references replaces the kernel's own pointer, not a local copy. A
    // test that needs a component to live on after the kernel has to copy the shared pointer
    // first.
    std::shared_ptr<Quarantine::CQuarantine>& m_quarantine;
    std::shared_ptr<CSkipList>& m_skipList;
    std::shared_ptr<CHistory>& m_history;
    std::shared_ptr<CStatStorage>& m_statStorage;
    std::shared_ptr<CTaskManager>& m_taskManager;
    std::shared_ptr<CTaskFactory>& m_taskFactory;
    std::shared_ptr<CSettings>& m_options;
    std::shared_ptr<CActiveThreatsManager>& m_activeThreats;
    std::shared_ptr<CActiveThreatsRescanner>& m_activeThreatsRescanner;
    std::shared_ptr<DevNotifyWrapper>& m_deviceNotifier;
    std::shared_ptr<CCollectionManager>& m_collections;
    std::shared_ptr<CFMonitor>& m_fileMonitor;
    std::shared_ptr<CEmailMonitor>& m_mailMonitor;
    std::shared_ptr<AvCore::CCoreLoader>& m_coreLoader;
    std::shared_ptr<CTaskLogger>& m_taskLogger;
    std::shared_ptr<CAvStatSender>& m_statSender;
    std::shared_ptr<Firewall::CFirewallManager>& m_firewall;
    std::shared_ptr<CNetworkFilter>& m_networkFilter;
    std::shared_ptr<CProcessAnalyser>& m_processAnalyser;
    std::shared_ptr<WebFilter::CWebFilter>& m_webFilter;
    std::shared_ptr<FwRulesStorageManager>& m_predefinedRules;
    std::wstring& m_productVersion;
};
