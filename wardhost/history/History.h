// CHistory: how many detected objects were quarantined, deleted and disinfected since history.db was
// made, counted from finished tasks and from the real-time monitor's actions.
#pragma once

#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RpcInterfaces_types.h"
#include "wardhost/avcore/Threat.h"
#include "wardhost/avcore/ThreatRecord.h"
#include "wardhost/history/HistoryStorage.h"

class CHistory {
public:
    // A history.db that cannot be opened leaves the history without a store: it counts nothing and
    // its totals read 0.
    explicit CHistory(const std::wstring& path);
    ~CHistory();
    CHistory(const CHistory&) = delete;
    CHistory& operator=(const CHistory&) = delete;

    // Any manager fits whose TaskFinished(id, result) and GetTask(id) give wrappers with GetThreats.
    template <class TaskManager>
    void ConnectTaskManager(std::shared_ptr<TaskManager> taskManager) {
        TaskManager* manager = taskManager.get();
        m_findThreats = [manager](int64_t id, std::vector<ThreatRecord>& records) {
            auto wrapper = manager->GetTask(id);
            if (!wrapper)
                return false;
            wrapper->GetThreats(records);
            return true;
        };
        m_taskFinished = taskManager->TaskFinished.connect(
            [this](int64_t id, QarvinAV::TaskResult result) { OnTaskFinished(id, result); });
        m_taskManager = std::move(taskManager);
    }
    // The real-time monitor's ActionPerformed(threat, action, success); any monitor with it fits.
    template <class Monitor>
    void ConnectFileMonitor(std::shared_ptr<Monitor> monitor) {
        m_fileMonitorAction = monitor->ActionPerformed.connect(
            [this](const AvCore::Threat& threat, QarvinAV::Action action, bool success) {
                OnActionPerformed(threat, action, success);
            });
        m_fileMonitor = std::move(monitor);
    }

    // Appends one row; a failed insert is written to the standard output and the event is lost.
    void AddCounts(int quarantined, int deleted, int disinfected);
    // The sums; all 0 without a store. A failed query leaves the outputs as they were.
    void GetTotals(int& quarantined, int& deleted, int& disinfected);

    void OnTaskFinished(int64_t taskId, QarvinAV::TaskResult result);
    void OnActionPerformed(const AvCore::Threat& threat, QarvinAV::Action action, bool success);

private:
    std::unique_ptr<CHistoryStorage> m_storage;
    std::shared_ptr<void> m_taskManager;
    // A finished task's threat records; false for a task the manager does not know.
    std::function<bool(int64_t id, std::vector<ThreatRecord>& records)> m_findThreats;
    std::shared_ptr<void> m_fileMonitor;
    boost::signals2::scoped_connection m_taskFinished;
    boost::signals2::scoped_connection m_fileMonitorAction;
};
