// CSimpleTask: a task of one unit of work that honours pause and stop at the check points of Work.
#pragma once

#include <windows.h>

#include <mutex>

#include "wardhost/tasks/Task.h"

class CSimpleTask : public CTask {
public:
    CSimpleTask();
    ~CSimpleTask() override;
    CSimpleTask(const CSimpleTask&) = delete;
    CSimpleTask& operator=(const CSimpleTask&) = delete;

    // Started, Work, Finished(result). A task stopped before it runs ends Aborted without working; a
    // Work that throws ends it Failed.
    QarvinAV::TaskResult Run() override;
    // Sets the stop flag and resumes, so that a paused task wakes up and sees the stop. The flag
    // outlives the run's start: a stop that came first ends the run at once.
    void Stop() override;
    // Takes effect at the next check point of Work (or the first, when the task has not begun).
    void Pause() override;
    void Resume() override;
    int32_t GetState() override;
    QarvinAV::TaskResult GetResult() override;

    // The task's own work; returns Aborted when a check point answers true, Failed on a failure.
    virtual QarvinAV::TaskResult Work() = 0;
    // Called by Work between units of work: blocks while paused, then answers whether to stop.
    virtual bool CheckPoint();

protected:
    // For helpers of Work on other threads, which must not raise signals: the state without a check point.
    bool StopRequested();
    bool PauseRequested();
    // Blocks while paused; a stop wakes it too.
    void WaitWhileRequestedPause();

private:
    QarvinAV::TaskResult SafeWork();

    // Guards m_stopRequested, m_state and m_result; a wrapper's mutex may be held outside it.
    std::mutex m_lock;
    bool m_stopRequested = false;
    int32_t m_state = QarvinAV::TaskStateIdle;
    QarvinAV::TaskResult m_result = QarvinAV::TaskResultNone;
    HANDLE m_pauseEvent;  // manual-reset; signalled while the task is not paused
};
