#include "gui/ScanTaskMonitor.h"

namespace {

// A task's info before a call: what a call that does not answer leaves.
QarvinAV::TaskInfo EmptyInfo() {
    QarvinAV::TaskInfo info;
    info.state = QarvinAV::TaskStateIdle;
    info.result = QarvinAV::TaskResultNone;
    info.taskType = static_cast<QarvinAV::TaskType>(0);
    return info;
}

}  // namespace

CScanTaskMonitor::CScanTaskMonitor(CRpcProxy& proxy, CScanManager& scanManager)
    : m_proxy(proxy), m_scanManager(scanManager) {}

bool CScanTaskMonitor::StartQueuedTask(const CScanManager::Task& task) {
    m_displayMode = task.kind == 3 ? 2 : 1;
    m_currentTask = task;
    m_taskId = m_scanManager.StartTask(task);
    if (m_taskId <= 0) {
        m_displayMode = 0;
        m_taskState = 0;
        m_threats.reset();
        return true;
    }
    BeginShowing();
    return true;
}

void CScanTaskMonitor::AttachToRunningTask(int64_t id) {
    QarvinAV::TaskInfo info = EmptyInfo();
    m_proxy.GetTaskInfo(info, id);
    m_displayMode = 1;
    m_currentTask.interactive = true;
    switch (info.taskType) {
        case QarvinAV::TaskTypeQuickScan:
            m_currentTask.kind = 0;
            break;
        case QarvinAV::TaskTypeFullScan:
            m_currentTask.kind = 1;
            break;
        default:
            m_currentTask.kind = 2;
            break;
    }
    m_taskId = id;
    m_scanManager.SetCurrentTaskId(id);
    // An id whose task has already ended is finished by the next poll.
    BeginShowing();
}

void CScanTaskMonitor::BeginShowing() {
    m_threats = std::make_shared<CThreatsCache>(m_proxy, m_taskId, true);
    m_taskState = 1;
    TaskStartedSignal(m_currentTask, m_threats);
    QarvinAV::TaskInfo empty = EmptyInfo();
    PublishTaskInfo(empty, true);
}

void CScanTaskMonitor::Refresh() {
    // The threat list follows the task also after its end, for as long as it is kept.
    if (m_threats && m_threats->Update())
        TaskThreatsChangedSignal();
    if (!PollTask() || m_taskState != 0)
        return;
    EndDisplayIfDone();
}

void CScanTaskMonitor::Finish(QarvinAV::TaskResult result) {
    TaskFinishedSignal(m_currentTask, result);
}

bool CScanTaskMonitor::PollTask() {
    if (m_taskId <= 0)
        return false;
    QarvinAV::TaskInfo info = EmptyInfo();
    bool answered = m_proxy.GetTaskInfo(info, m_taskId);
    if (!m_proxy.IsConnected()) {
        // The link is gone: the task ends for the user interface, and is not attached again.
        m_taskState = 0;
        m_taskId = 0;
        m_displayMode = 0;
        Finish(QarvinAV::TaskResultFailed);
        return true;
    }
    if (!answered) {
        // The service refused to say how the task stands: it counts as failed, not as finished.
        m_taskState = 0;
        m_taskId = 0;
        Finish(QarvinAV::TaskResultFailed);
        return true;
    }
    if (m_taskState == 1)
        PublishTaskInfo(info, false);  // also in the poll where it pauses or ends
    if (info.state != m_taskState) {
        int previous = m_taskState;
        m_taskState = info.state;
        switch (info.state) {
            case QarvinAV::TaskStateIdle:
                Finish(info.result);
                m_taskId = 0;
                break;
            case QarvinAV::TaskStateRunning:
                if (previous == 2)
                    TaskResumedSignal();
                PublishTaskInfo(info, true);
                break;
            case QarvinAV::TaskStatePaused:
                TaskPausedSignal();
                break;
            default:
                m_displayMode = 0;
                Finish(QarvinAV::TaskResultFailed);
                break;
        }
    }
    return true;
}

void CScanTaskMonitor::PublishTaskInfo(QarvinAV::TaskInfo& info, bool force) {
    bool nowProcessing = force || info.nowProcessing != m_lastNowProcessing;
    if (nowProcessing)
        m_lastNowProcessing = info.nowProcessing;
    bool progress = force || info.progress != m_lastProgress;
    if (progress)
        m_lastProgress = info.progress;
    bool timeElapsed = force || info.timeElapsed != m_lastTimeElapsed;
    if (timeElapsed)
        m_lastTimeElapsed = info.timeElapsed;
    info.__isset.nowProcessing = nowProcessing;
    info.__isset.progress = progress;
    info.__isset.timeElapsed = timeElapsed;
    TaskInfoSignal(info);
}

void CScanTaskMonitor::EndDisplayIfDone() {
    // The list was brought up to date before the poll that saw the end; threats filed in between would
    // otherwise count as none and close the page that should show them.
    if (m_threats && m_threats->Update())
        TaskThreatsChangedSignal();
    // A scan the user started that found threats keeps its page up to show them.
    bool keep = m_displayMode == 1 && m_currentTask.interactive && m_threats && m_threats->Size() > 0;
    if (!keep)
        m_displayMode = 0;
}
