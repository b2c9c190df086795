// CComplexTask: weighted sub-tasks run one after another on the complex task's thread, their signals
// relayed and their progress folded into its own.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "wardhost/tasks/Task.h"

class CComplexTask : public CTask {
public:
    CComplexTask();
    ~CComplexTask() override;
    CComplexTask(const CComplexTask&) = delete;
    CComplexTask& operator=(const CComplexTask&) = delete;

    // Started; each sub-task in order until one does not finish with 1 or a stop arrives;
    // ProgressChanged(100) and Finished(result). Without sub-tasks the result is 0.
    QarvinAV::TaskResult Run() override;
    // Each goes to every sub-task in list order, ended and not yet begun ones included.
    void Stop() override;
    void Pause() override;
    void Resume() override;
    int32_t GetState() override;
    QarvinAV::TaskResult GetResult() override;

    // Before the run: relays the sub-task's signals and appends it. The weight is its share of 100.
    virtual void AddTask(std::shared_ptr<CTask> task, double weight);
    // Appends a reference to every sub-task, in order.
    void GetSubTasks(std::vector<std::shared_ptr<CTask>>& tasks);

private:
    struct SubTask {
        std::shared_ptr<CTask> task;
        double weight;
    };

    void OnSubTaskPaused();
    void OnSubTaskResumed();
    void OnSubTaskProgress(double percent);

    // Guards every field below; never held while a signal is raised or a sub-task runs.
    std::mutex m_lock;
    std::vector<SubTask> m_subTasks;
    QarvinAV::TaskResult m_result = QarvinAV::TaskResultNone;
    int32_t m_state = QarvinAV::TaskStateIdle;
    bool m_stopRequested = false;  // kept from the first Stop on, so no later sub-task starts
    double m_totalWeight = 0.0;
    double m_currentWeight = 0.0;  // weight of the sub-task now running
    double m_accumulated = 0.0;    // percent of the sub-tasks already done
    // The relays end with this task even when a sub-task outlives it.
    std::vector<boost::signals2::scoped_connection> m_relays;
};
