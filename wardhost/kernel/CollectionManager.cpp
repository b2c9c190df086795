/*
 * Builds one collection for each component it is given and routes a client's request to the right
 * one by collection id. A few ids are fixed; any other number is taken for a task id and looked up
 * in a map that OnTaskAdded fills as the task manager announces tasks. Threads that add tasks and
 * threads that ask share this map, so its mutex is held for each lookup and insert. The fixed
 * collections are set in the constructor alone and are read without a lock.
 */
#include "wardhost/kernel/CollectionManager.h"

CCollectionManager::CCollectionManager(std::shared_ptr<CTaskManager> taskManager,
                                       std::shared_ptr<Quarantine::CQuarantine> quarantine,
                                       std::shared_ptr<CSettings> options,
                                       std::shared_ptr<CActiveThreatsManager> activeThreats,
                                       const std::shared_ptr<CFMonitor>& fileMonitor,
                                       const std::shared_ptr<CEmailMonitor>& mailMonitor,
                                       const std::shared_ptr<Firewall::CFirewallManager>& firewall,
                                       const std::shared_ptr<WebFilter::CWebFilter>& webFilter)
    : m_taskManager(std::move(taskManager)) {
    if (quarantine)
        m_quarantine = std::make_shared<CQuarantineCollection>(std::move(quarantine));
    if (activeThreats)
        m_activeThreats = std::make_shared<CActiveThreatsCollection>(std::move(activeThreats));
    if (options)
        m_options = std::make_shared<CSettingsCollection>(std::move(options));
    // Created whatever the four pointers hold, so the features collection is asked for even when
    // no protection component is present.
    m_features = CFeaturesCollection::Create(fileMonitor, mailMonitor, firewall, webFilter);
    // The member is tested, not the parameter, which was moved from in the initializer list and is
    // empty by now.
    if (m_taskManager) {
        m_tasks = std::make_shared<CTasksCollection>(m_taskManager);
        m_threatsHistory = std::make_shared<CThreatsHistoryCollection>(m_taskManager);
        m_taskAdded = m_taskManager->TaskAdded.connect([this](int64_t id) { OnTaskAdded(id); });
    }
}

CCollectionManager::~CCollectionManager() {
    m_taskAdded.disconnect();
}

void CCollectionManager::OnTaskAdded(int64_t taskId) {
    std::shared_ptr<CTaskWrapper> wrapper = m_taskManager->GetTask(taskId);
    // A task without a wrapper gets no collection, and requests for its id then return false.
    if (!wrapper)
        return;
    // Built before the mutex is taken: the constructor connects to the wrapper and reads its
    // threats, and only the insert needs the map.
    auto collection = std::make_shared<CThreatsCollection>(wrapper);
    std::lock_guard<std::mutex> lock(m_taskCollectionsLock);
    m_taskCollections[taskId] = collection;
}

std::shared_ptr<CThreatsCollection> CCollectionManager::FindTaskCollection(int64_t taskId) {
    std::lock_guard<std::mutex> lock(m_taskCollectionsLock);
    auto found = m_taskCollections.find(taskId);
    return found == m_taskCollections.end() ? nullptr : found->second;
}

bool CCollectionManager::GetCollectionDelta(QarvinAV::CollectionDelta& delta, int64_t collectionId,
                                            int64_t snapshotId) {
    // A bare pointer is enough here, since the fixed collections stay in their members until the
    // manager is destroyed.
    CCollection* fixed = nullptr;
    switch (collectionId) {
        case CollectionIds::ActiveThreats:
            fixed = m_activeThreats.get();
            break;
        case CollectionIds::Quarantine:
            fixed = m_quarantine.get();
            break;
        case CollectionIds::Options:
            fixed = m_options.get();
            break;
        case CollectionIds::Features:
            fixed = m_features.get();
            break;
        case CollectionIds::Tasks:
            fixed = m_tasks.get();
            break;
        case CollectionIds::ThreatsHistory:
            fixed = m_threatsHistory.get();
            break;
        default: {
            std::lock_guard<std::mutex> lock(m_taskCollectionsLock);
            auto found = m_taskCollections.find(collectionId);
            if (found == m_taskCollections.end())
                return false;
            found->second->GetDelta(delta, snapshotId);
            return true;
        }
    }
    if (!fixed)
        return false;
    fixed->GetDelta(delta, snapshotId);
    return true;
}

bool CCollectionManager::GetThreatEntry(QarvinAV::ThreatEntry& entry, int64_t collectionId, int64_t entryId) {
    // Ids of fixed collections that hold no threats, such as Quarantine or Options, reach the
    // default case and are sought among the tasks.
    switch (collectionId) {
        case CollectionIds::ActiveThreats:
            return m_activeThreats && m_activeThreats->GetEntry(entry, entryId);
        case CollectionIds::ThreatsHistory:
            return m_threatsHistory && m_threatsHistory->GetEntry(entry, entryId);
        default: {
            // Found under the map's mutex, used after it is released.
            std::shared_ptr<CThreatsCollection> collection = FindTaskCollection(collectionId);
            return collection && collection->GetEntry(entry, entryId);
        }
    }
}
