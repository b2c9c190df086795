// CHistory: how many detected objects were quarantined, deleted and disinfected since history.db was
// made, counted from finished tasks and from the real-time monitor's actions.
#pragma once

#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "RpcInterfaces_types.h"
#include "wardhost/avcore/Threat.h"
#include "wardhost/history/HistoryStorage.h"

class CTaskManager;

class CHistory {
public:
    // A history.db that cannot be opened leaves the history without a store: it counts nothing and
    // its totals read 0.
    explicit CHistory(const std::wstring& path);
    ~CHistory();
    CHistory(const CHistory&) = delete;
    CHistory& operator=(const CHistory&) = delete;

    void ConnectTaskManager(std::shared_ptr<CTaskManager> taskManager);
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
    std::shared_ptr<CTaskManager> m_taskManager;
    std::shared_ptr<void> m_fileMonitor;
    boost::signals2::scoped_connection m_taskFinished;
    boost::signals2::scoped_connection m_fileMonitorAction;
};
