// Follows the one core-service task that the user interface shows: starts the task the scan manager hands
// over, or attaches to one already running, polls its state every 50 ms, keeps the list of threats it
// found, and tells the main window and the scan-progress page through its signals. Main window's thread.
#pragma once

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "gui/RemoteCollection.h"
#include "gui/ScanManager.h"

class CScanTaskMonitor {
public:
    CScanTaskMonitor(CRpcProxy& proxy, CScanManager& scanManager);

    boost::signals2::signal<void(const CScanManager::Task&, std::shared_ptr<CThreatsCache>)>
        TaskStartedSignal;
    boost::signals2::signal<void(const CScanManager::Task&, QarvinAV::TaskResult)> TaskFinishedSignal;
    boost::signals2::signal<void()> TaskPausedSignal;
    boost::signals2::signal<void()> TaskResumedSignal;
    // Each call carries the presence flags of nowProcessing, progress and timeElapsed set only for the
    // values that changed since the last one, so that receivers redraw only those.
    boost::signals2::signal<void(const QarvinAV::TaskInfo&)> TaskInfoSignal;
    boost::signals2::signal<void()> TaskThreatsChangedSignal;

    // Always true; a task that could not be started shows nothing and emits nothing.
    bool StartQueuedTask(const CScanManager::Task& task);
    void AttachToRunningTask(int64_t id);
    // The main window's 50 ms timer.
    void Refresh();

    int DisplayMode() const { return m_displayMode; }  // 0 nothing, 1 a scan, 2 an action task
    int64_t TaskId() const { return m_taskId; }
    int TaskState() const { return m_taskState; }
    const CScanManager::Task& CurrentTask() const { return m_currentTask; }
    std::shared_ptr<CThreatsCache> Threats() const { return m_threats; }

private:
    bool PollTask();
    void PublishTaskInfo(QarvinAV::TaskInfo& info, bool force);
    void EndDisplayIfDone();
    void BeginShowing();
    void Finish(QarvinAV::TaskResult result);

    CRpcProxy& m_proxy;
    CScanManager& m_scanManager;
    CScanManager::Task m_currentTask;
    int64_t m_taskId = 0;
    int m_taskState = 0;  // the state seen in the last poll: 0 ended or none, 1 running, 2 paused
    int m_displayMode = 0;
    std::shared_ptr<CThreatsCache> m_threats;
    std::string m_lastNowProcessing;
    int64_t m_lastTimeElapsed = 0;
    int m_lastProgress = 0;
};
