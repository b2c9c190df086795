// CTaskManager: registers task wrappers under 64-bit task ids and raises each task's events with its id.
#pragma once

#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "RpcInterfaces_types.h"
#include "wardhost/avcore/Threat.h"
#include "wardhost/tasks/TaskWrapper.h"

class CTaskManager {
public:
    // Raised after the wrapper has updated itself; all but TaskAdded on the task's thread, whose
    // listeners must not wait for the task to end.
    boost::signals2::signal<void(int64_t)> TaskAdded;
    boost::signals2::signal<void(int64_t)> TaskStarted;
    boost::signals2::signal<void(int64_t, QarvinAV::TaskResult)> TaskFinished;
    boost::signals2::signal<void(int64_t)> TaskPaused;
    boost::signals2::signal<void(int64_t)> TaskResumed;
    boost::signals2::signal<void(int64_t, const AvCore::Threat&)> TaskThreatFound;
    boost::signals2::signal<void(int64_t, const AvCore::Threat&, QarvinAV::ActionStatus)> TaskActionPerformed;

    CTaskManager();
    // Cuts every relay, stops the tasks still running and joins their threads (also of wrappers held
    // elsewhere), then releases the wrappers.
    ~CTaskManager();
    CTaskManager(const CTaskManager&) = delete;
    CTaskManager& operator=(const CTaskManager&) = delete;

    // Registers the wrapper under the next id (1 first) and returns it; -1 for an empty wrapper. Of the
    // finished tasks the most recent 100 stay; older ones are forgotten (tasks that have not finished,
    // paused ones included, always stay).
    int64_t AddTask(std::shared_ptr<CTaskWrapper> wrapper);
    // Empty when no wrapper has the id.
    std::shared_ptr<CTaskWrapper> GetTask(int64_t id);
    // Ids of the wrappers that still hold their task (not finished, never started included), ascending.
    void GetRunningTasks(std::vector<int64_t>& ids);
    // Ids of the tasks that run or are paused, ascending.
    void GetActiveTasks(std::vector<int64_t>& ids);
    // Stops every task and waits for its thread, the listeners' slots that run there included. The owner
    // calls it before it releases those listeners.
    void StopAll();
    // What the destructor does, for an owner that goes while others still hold the manager: cuts the
    // relays, stops and joins every task and lets go of every wrapper. A task that was never started
    // may hold a component that holds this manager; released here, that circle ends.
    void ReleaseAll();

private:
    struct Entry {
        std::shared_ptr<CTaskWrapper> wrapper;
        std::vector<boost::signals2::connection> relays;  // on the wrapper's task
    };

    std::mutex m_lock;  // guards m_tasks and m_lastId; never held while a signal is raised
    std::map<int64_t, Entry> m_tasks;
    int64_t m_lastId = 0;
};
