// CTaskLogger: writes the task report (logger "taskReport", report.log): tasks added, started and
// ended, threats found and actions performed. It only listens.
#pragma once

#include <boost/signals2/connection.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RpcInterfaces_types.h"
#include "wardhost/avcore/Threat.h"

class CTaskManager;

// The report's texts; a value without one gives "Unknown".
std::wstring TaskResultText(int32_t result);
std::wstring ActionStatusText(int32_t status);
std::wstring TaskTypeText(int32_t type);

class CTaskLogger {
public:
    explicit CTaskLogger(std::shared_ptr<CTaskManager> taskManager);
    // Disconnects its slots, so that it may go before the manager.
    ~CTaskLogger();
    CTaskLogger(const CTaskLogger&) = delete;
    CTaskLogger& operator=(const CTaskLogger&) = delete;

private:
    void OnTaskAdded(int64_t id);
    void OnTaskStarted(int64_t id);
    void OnTaskFinished(int64_t id, QarvinAV::TaskResult result);
    void OnThreatFound(int64_t id, const AvCore::Threat& threat);
    void OnActionPerformed(int64_t id, const AvCore::Threat& threat, QarvinAV::ActionStatus status);

    std::shared_ptr<CTaskManager> m_taskManager;
    std::vector<boost::signals2::scoped_connection> m_connections;
};
