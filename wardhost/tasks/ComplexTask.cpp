/*
 * Runs a list of sub-tasks one after another and presents them to listeners as a single task. Run
 * works on a copy of the list and ends at the first sub-task that does not finish, while Stop,
 * Pause and Resume are passed on to the sub-tasks and may come from other threads. The shared
 * state is guarded by one lock, which is released before a signal is raised or a sub-task is run
 * or told to stop, since the handlers here take it again.
 */
#include "wardhost/tasks/ComplexTask.h"

#include "qcl/Log.h"

CComplexTask::CComplexTask() {
    QCL_LOG_DEBUG(QCL::Log::Get("main"), "CComplexTask::CComplexTask");
}

CComplexTask::~CComplexTask() {
    QCL_LOG_DEBUG(QCL::Log::Get("main"), "CComplexTask::~CComplexTask");
}

void CComplexTask::AddTask(std::shared_ptr<CTask> task, double weight) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_state == QarvinAV::TaskStateIdle && task) {
        // The sub-task's Started and Finished are not connected, so listeners see one start and
        // one end for the whole.
        m_relays.emplace_back(task->Paused.connect([this] { OnSubTaskPaused(); }));
        m_relays.emplace_back(task->Resumed.connect([this] { OnSubTaskResumed(); }));
        m_relays.emplace_back(task->ProgressChanged.connect([this](double x) { OnSubTaskProgress(x); }));
        m_relays.emplace_back(task->ObjectProcessing.connect(
            [this](const std::wstring& path, AvCore::ObjectType type) { ObjectProcessing(path, type); }));
        m_relays.emplace_back(
            task->ObjectScanned.connect([this](const std::wstring& path, AvCore::ObjectType type,
                                               bool skipped) { ObjectScanned(path, type, skipped); }));
        m_relays.emplace_back(task->ThreatFound.connect([this](const AvCore::Threat& t) { ThreatFound(t); }));
        m_relays.emplace_back(task->ActionStarted.connect(
            [this](const AvCore::Threat& t, QarvinAV::Action a) { ActionStarted(t, a); }));
        m_relays.emplace_back(
            task->ActionPerformed.connect([this](const AvCore::Threat& t, QarvinAV::Action a,
                                                 QarvinAV::ActionStatus s) { ActionPerformed(t, a, s); }));
        m_subTasks.push_back({std::move(task), weight});
    }
    m_totalWeight += weight;
}

void CComplexTask::GetSubTasks(std::vector<std::shared_ptr<CTask>>& tasks) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const SubTask& sub : m_subTasks)
        tasks.push_back(sub.task);
}

QarvinAV::TaskResult CComplexTask::Run() {
    std::vector<SubTask> subTasks;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_result = QarvinAV::TaskResultNone;
        m_state = QarvinAV::TaskStateRunning;
        // AddTask takes no more sub-tasks once the state has left idle, so this copy is the full
        // list for the run.
        subTasks = m_subTasks;
    }
    Started();
    double total;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_accumulated = 0.0;
        total = m_totalWeight;
    }

    auto result = QarvinAV::TaskResultNone;
    for (const SubTask& sub : subTasks) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // A stop that came before the run or between two sub-tasks ends the task here, even when
            // the sub-task it reached finished regardless (a scan of one file does).
            if (m_stopRequested) {
                result = QarvinAV::TaskResultAborted;
                break;
            }
            // Set before the sub-task runs, because OnSubTaskProgress needs it from the first
            // progress signal on.
            m_currentWeight = sub.weight;
        }
        result = sub.task->Run();
        // An aborted or failed sub-task ends the series, and its result becomes that of the whole.
        if (result != QarvinAV::TaskResultFinished)
            break;
        if (total > 0) {
            double accumulated;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // With weights 1 and 3 this reaches 25 after the first sub-task and 100 after the
                // second.
                m_accumulated += sub.weight * 100.0 / total;
                accumulated = m_accumulated;
            }
            ProgressChanged(accumulated);
        }
    }
    if (subTasks.empty()) {
        // With no sub-tasks the loop above never looked at the stop flag, so it is checked here.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopRequested)
            result = QarvinAV::TaskResultAborted;
    }

    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Stored before Finished is raised, so a listener that asks then gets the final result and
        // state.
        m_result = result;
        m_state = QarvinAV::TaskStateIdle;
    }
    // Raised after an abort or a failure too.
    ProgressChanged(100.0);
    Finished(result);
    return result;
}

void CComplexTask::Stop() {
    std::vector<std::shared_ptr<CTask>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set before the sub-tasks are told, so Run finds it at its next check even if the
        // sub-task in hand ends at once.
        m_stopRequested = true;
    }
    GetSubTasks(tasks);
    for (const auto& task : tasks)
        task->Stop();
}

void CComplexTask::Pause() {
    std::vector<std::shared_ptr<CTask>> tasks;
    // The state is left alone here; it changes when a sub-task raises Paused.
    GetSubTasks(tasks);
    for (const auto& task : tasks)
        task->Pause();
}

void CComplexTask::Resume() {
    std::vector<std::shared_ptr<CTask>> tasks;
    GetSubTasks(tasks);
    for (const auto& task : tasks)
        task->Resume();
}

int32_t CComplexTask::GetState() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state;
}

QarvinAV::TaskResult CComplexTask::GetResult() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_result;
}

// The complex task's own Paused and Resumed follow its sub-tasks', so that its listeners (the task
// manager relays them) learn of a pause that took effect.
void CComplexTask::OnSubTaskPaused() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = QarvinAV::TaskStatePaused;
    }
    Paused();
}

void CComplexTask::OnSubTaskResumed() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = QarvinAV::TaskStateRunning;
    }
    Resumed();
}

void CComplexTask::OnSubTaskProgress(double percent) {
    double progress;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Without any weight there are no shares, and the division below would be by zero.
        if (m_totalWeight == 0)
            return;
        // With weights 1 and 3, the second sub-task at 50 percent gives 3 * 50 / 4 + 25 = 62.5.
        progress = m_currentWeight * percent / m_totalWeight + m_accumulated;
    }
    ProgressChanged(progress);
}
