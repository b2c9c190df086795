// CTaskWrapper: owns one task and the thread that runs it, and keeps what clients ask about it:
// state, result, progress, the object now processed, times, counters and the threats it reported.
#pragma once

#include <windows.h>

#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RpcInterfaces_types.h"
#include "wardhost/avcore/Threat.h"
#include "wardhost/avcore/ThreatRecord.h"
#include "wardhost/tasks/Task.h"

class CTaskWrapper {
public:
    // The task's detections and actions, raised on the task thread after the wrapper recorded them.
    boost::signals2::signal<void(const AvCore::Threat&)> ThreatFound;
    boost::signals2::signal<void(const AvCore::Threat&, QarvinAV::Action, QarvinAV::ActionStatus)>
        ActionPerformed;

    // type: a TaskType value; value: kept as given; threats: entered with status No action (action
    // tasks on a scan's threats); parentId: 0 for scans, else the scan task or collection acted on.
    CTaskWrapper(std::shared_ptr<CTask> task, int32_t type, int32_t value,
                 const std::vector<AvCore::Threat>& threats = {}, int64_t parentId = 0);
    // Stops a task still held and waits for its thread to end.
    ~CTaskWrapper();
    CTaskWrapper(const CTaskWrapper&) = delete;
    CTaskWrapper& operator=(const CTaskWrapper&) = delete;

    // Runs the task on a thread of its own and returns once the task has started. Only the first call
    // starts it: a second one (while running or after the end) is ignored. Throws when no thread starts.
    void Start();
    // Forwarded to the task while the wrapper holds it; nothing after the task finished.
    void Stop();
    void Pause();
    void Resume();

    // Empty once the task finished.
    std::shared_ptr<CTask> GetTask();
    void GetInfo(QarvinAV::TaskInfo& info);
    // Every record in ascending threat id.
    void GetThreats(std::vector<ThreatRecord>& threats);
    uint32_t GetThreatsCount();
    // Copies the record of one threat id; false when there is none.
    bool GetThreat(ThreatRecord& record, uint32_t threatId);

    // Fixed at construction.
    int32_t GetTaskType() const { return m_type; }
    int32_t GetValue() const { return m_value; }
    int64_t GetParentId() const { return m_parentId; }

private:
    // The manager winds its wrappers down with this before its signals go, also those that others still
    // hold: a relay already running on a task thread must have returned by then.
    friend class CTaskManager;
    // Stops a task still held and joins the task thread, unless called on that thread.
    void StopAndJoin();

    void OnStarted();
    void OnFinished(QarvinAV::TaskResult result);
    void OnProgress(double progress);
    void OnObjectProcessing(const std::wstring& path, AvCore::ObjectType type);
    void OnActionStarted(const AvCore::Threat& threat, QarvinAV::Action action);
    void HandleThreatFound(const AvCore::Threat& threat);
    void HandleActionPerformed(const AvCore::Threat& threat, QarvinAV::Action action,
                               QarvinAV::ActionStatus status);
    void OnObjectScanned(const std::wstring& path, AvCore::ObjectType type, bool skipped);

    const int32_t m_type;
    const int32_t m_value;
    const int64_t m_parentId;

    // Guards every field below. It may be held while the task's own mutex is taken, never the reverse;
    // it is never held while a signal is raised.
    std::mutex m_lock;
    double m_progress = 0.0;
    std::wstring m_nowProcessing;
    std::shared_ptr<CTask> m_task;  // released when the task finishes
    std::thread m_thread;           // joined by the destructor, also after the task finished
    bool m_started = false;         // Start has run once
    QarvinAV::TaskResult m_result = QarvinAV::TaskResultNone;
    int64_t m_startTime = 0;  // seconds since 1970
    int64_t m_endTime = 0;
    std::map<uint32_t, ThreatRecord> m_threats;
    uint32_t m_filesScanned = 0;
    uint32_t m_filesFound = 0;
    uint32_t m_itemsSkipped = 0;  // reported, never advanced
    uint32_t m_processesScanned = 0;
    uint32_t m_processesFound = 0;

    HANDLE m_startedEvent;  // manual-reset; set once the task has emitted Started
    std::vector<boost::signals2::scoped_connection> m_connections;
};
