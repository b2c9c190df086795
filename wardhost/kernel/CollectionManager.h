// CCollectionManager: owns the collections that clients poll and maps collection ids to them. The kernel
// builds it after every component it watches and releases it before them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <boost/signals2/connection.hpp>

#include "store/CollectionIds.h"
#include "wardhost/kernel/Collection.h"
#include "wardhost/kernel/CollectionActiveThreats.h"
#include "wardhost/kernel/CollectionFeatures.h"
#include "wardhost/kernel/CollectionQuarantine.h"
#include "wardhost/kernel/CollectionSettings.h"
#include "wardhost/kernel/CollectionTasks.h"
#include "wardhost/kernel/CollectionThreats.h"
#include "wardhost/kernel/CollectionThreatsHistory.h"

class CCollectionManager {
public:
    // A component that is absent (empty pointer) has no collection, and its id names none. The features
    // follow the protection components given (each may be absent); the monitors' detections reach the
    // threats history through GetThreatsHistoryCollection.
    CCollectionManager(std::shared_ptr<CTaskManager> taskManager,
                       std::shared_ptr<Quarantine::CQuarantine> quarantine,
                       std::shared_ptr<CSettings> options,
                       std::shared_ptr<CActiveThreatsManager> activeThreats,
                       const std::shared_ptr<CFMonitor>& fileMonitor = nullptr,
                       const std::shared_ptr<CEmailMonitor>& mailMonitor = nullptr,
                       const std::shared_ptr<Firewall::CFirewallManager>& firewall = nullptr,
                       const std::shared_ptr<WebFilter::CWebFilter>& webFilter = nullptr);
    ~CCollectionManager();
    CCollectionManager(const CCollectionManager&) = delete;
    CCollectionManager& operator=(const CCollectionManager&) = delete;

    // False when the id names no collection.
    bool GetCollectionDelta(QarvinAV::CollectionDelta& delta, int64_t collectionId, int64_t snapshotId);
    // Active threats, the threats history or one task's threats; false for anything else or an unknown entry.
    bool GetThreatEntry(QarvinAV::ThreatEntry& entry, int64_t collectionId, int64_t entryId);

    std::shared_ptr<CQuarantineCollection> GetQuarantineCollection() { return m_quarantine; }
    std::shared_ptr<CFeaturesCollection> GetFeaturesCollection() { return m_features; }
    std::shared_ptr<CThreatsHistoryCollection> GetThreatsHistoryCollection() { return m_threatsHistory; }

private:
    void OnTaskAdded(int64_t taskId);
    std::shared_ptr<CThreatsCollection> FindTaskCollection(int64_t taskId);

    std::shared_ptr<CTaskManager> m_taskManager;
    std::shared_ptr<CActiveThreatsCollection> m_activeThreats;
    std::shared_ptr<CQuarantineCollection> m_quarantine;
    std::shared_ptr<CSettingsCollection> m_options;
    std::shared_ptr<CFeaturesCollection> m_features;
    std::shared_ptr<CTasksCollection> m_tasks;
    std::shared_ptr<CThreatsHistoryCollection> m_threatsHistory;

    // One per task, for the life of the service. GetCollectionDelta holds the mutex while a task's
    // collection takes its own inside; nothing takes the two in the other order.
    std::map<int64_t, std::shared_ptr<CThreatsCollection>> m_taskCollections;
    std::mutex m_taskCollectionsLock;

    boost::signals2::scoped_connection m_taskAdded;  // cut first, before anything it feeds goes
};
