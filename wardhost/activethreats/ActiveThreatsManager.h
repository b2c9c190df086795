// CActiveThreatsManager: the detections still unresolved on this machine, kept in memory and in
// athreats.db, added when a task or the real-time monitor leaves them and removed once resolved.
#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RpcInterfaces_types.h"
#include "wardhost/activethreats/ActiveThreatEntry.h"
#include "wardhost/activethreats/ActiveThreatsStorage.h"
#include "wardhost/avcore/Threat.h"
#include "wardhost/avcore/ThreatRecord.h"
#include "store/CollectionIds.h"

class CActiveThreatsManager {
public:
    using Entry = ActiveThreatEntry;

    // Raised after the manager's lock is released, on the caller's thread; a slot may call back in.
    boost::signals2::signal<void(const Entry&)> ThreatAdded;
    boost::signals2::signal<void(const Entry&)> ThreatRemoved;
    boost::signals2::signal<void(const Entry&)> ThreatChanged;

    // Loads the rows of athreats.db; a database that cannot be opened leaves the manager without
    // storage (nothing can be added or removed), one that cannot be read leaves it with what it read.
    explicit CActiveThreatsManager(const std::wstring& path);
    ~CActiveThreatsManager();
    CActiveThreatsManager(const CActiveThreatsManager&) = delete;
    CActiveThreatsManager& operator=(const CActiveThreatsManager&) = delete;

    // The id of the new entry, or of the entry that has the same path already; -1 when nothing is
    // stored (no storage, a file that is gone, a database failure).
    int32_t AddThreat(const AvCore::Threat& threat);
    // True when the entry existed and is gone; never throws.
    bool RemoveThreat(uint32_t id);
    // The same for the first entry (lowest id) whose path equals `path` without regard to case.
    bool RemoveThreatByPath(const std::wstring& path);
    // Marks the entry hidden, in the row first; false for an unknown id or a failed write.
    bool HideThreat(uint32_t id);
    // Copies of every entry in increasing id order.
    void GetEntries(std::vector<Entry>& entries);
    bool GetEntry(uint32_t id, Entry& entry);

    // Follows every finished task: its unresolved threats become active, its resolved ones leave. Any
    // manager fits whose TaskFinished(id, result) and GetTask(id) give wrappers with GetThreats and
    // GetParentId.
    template <class TaskManager>
    void ConnectTaskManager(std::shared_ptr<TaskManager> taskManager) {
        TaskManager* manager = taskManager.get();
        m_findTask = [manager](int64_t id, int64_t& parentId, std::vector<ThreatRecord>& records) {
            auto wrapper = manager->GetTask(id);
            if (!wrapper)
                return false;
            parentId = wrapper->GetParentId();
            wrapper->GetThreats(records);
            return true;
        };
        m_taskFinished = taskManager->TaskFinished.connect(
            [this](int64_t id, QarvinAV::TaskResult result) { HandleTaskFinished(id, result); });
        m_taskManager = std::move(taskManager);
    }
    // The real-time monitor: a detection it leaves pending becomes active (ThreatPending), a
    // successful action on one removes it (ActionPerformed). Any monitor with these two signals fits.
    template <class Monitor>
    void ConnectFileMonitor(std::shared_ptr<Monitor> monitor) {
        m_fileMonitorPending = monitor->ThreatPending.connect(
            [this](const AvCore::Threat& threat) { HandleThreatPending(threat); });
        m_fileMonitorAction = monitor->ActionPerformed.connect(
            [this](const AvCore::Threat& threat, QarvinAV::Action action, bool success) {
                HandleActionPerformed(threat, action, success);
            });
        m_fileMonitor = std::move(monitor);
    }

    void HandleTaskFinished(int64_t taskId, QarvinAV::TaskResult result);
    void HandleThreatPending(const AvCore::Threat& threat);
    void HandleActionPerformed(const AvCore::Threat& threat, QarvinAV::Action action, bool success);

    // The parent id of action tasks that work on the active threats themselves.
    static constexpr int64_t CollectionId = CollectionIds::ActiveThreats;

private:
    // The entry with this path, lowest id first; m_lock is held.
    std::map<uint32_t, Entry>::iterator FindByPath(const std::wstring& path);
    // Deletes the row and the entry and raises ThreatRemoved; `lock` holds m_lock and is released.
    bool RemoveLocked(std::unique_lock<std::mutex>& lock, std::map<uint32_t, Entry>::iterator it);

    std::shared_ptr<void> m_fileMonitor;
    std::shared_ptr<void> m_taskManager;
    // A finished task's parent id and threat records; false for a task the manager does not know.
    std::function<bool(int64_t id, int64_t& parentId, std::vector<ThreatRecord>& records)> m_findTask;
    std::shared_ptr<CActiveThreatsStorage> m_storage;  // empty when athreats.db could not be opened
    // Guards m_entries; held across the database write of an add, remove or hide so that the table and
    // the map change together. Never held while a signal is raised.
    std::mutex m_lock;
    std::map<uint32_t, Entry> m_entries;

    boost::signals2::connection m_taskFinished;
    boost::signals2::connection m_fileMonitorPending;
    boost::signals2::connection m_fileMonitorAction;
};
