#include "wardhost/tasks/TaskManager.h"

#include "wardhost/history/StatStorage.h"

namespace {
// Statistics counter of the tasks created in this service's lifetime.
const int kTasksCreatedCounter = 3;
// Finished tasks kept for their clients to read; older ones go, so a long-running service does not
// keep every task it ever made.
const size_t kKeptFinishedTasks = 100;
}  // namespace

CTaskManager::CTaskManager() = default;

CTaskManager::~CTaskManager() {
    ReleaseAll();
}

void CTaskManager::ReleaseAll() {
    std::map<int64_t, Entry> tasks;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        tasks.swap(m_tasks);
    }
    // No relay may reach this manager's signals once it goes, from tasks still running included.
    for (auto& [id, entry] : tasks)
        for (auto& relay : entry.relays)
            relay.disconnect();
    // A disconnect does not wait for a relay that is running: the task threads must end before the
    // signals go, also those of wrappers that others still hold, which clearing the map would not join.
    for (auto& [id, entry] : tasks)
        entry.wrapper->StopAndJoin();
    tasks.clear();
}

void CTaskManager::StopAll() {
    std::vector<std::shared_ptr<CTaskWrapper>> wrappers;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& [id, entry] : m_tasks)
            wrappers.push_back(entry.wrapper);
    }
    for (auto& wrapper : wrappers)
        wrapper->StopAndJoin();
}

int64_t CTaskManager::AddTask(std::shared_ptr<CTaskWrapper> wrapper) {
    if (!wrapper)
        return -1;
    int64_t id;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        id = ++m_lastId;
    }

    Entry entry;
    entry.wrapper = wrapper;
    // The wrapper connected to the task when it was built, so it has updated itself when these run.
    if (std::shared_ptr<CTask> task = wrapper->GetTask()) {
        entry.relays.push_back(task->Started.connect([this, id] { TaskStarted(id); }));
        entry.relays.push_back(
            task->Finished.connect([this, id](QarvinAV::TaskResult r) { TaskFinished(id, r); }));
        entry.relays.push_back(task->Paused.connect([this, id] { TaskPaused(id); }));
        entry.relays.push_back(task->Resumed.connect([this, id] { TaskResumed(id); }));
        entry.relays.push_back(
            task->ThreatFound.connect([this, id](const AvCore::Threat& t) { TaskThreatFound(id, t); }));
        // The action itself is not passed on.
        entry.relays.push_back(task->ActionPerformed.connect(
            [this, id](const AvCore::Threat& t, QarvinAV::Action, QarvinAV::ActionStatus s) {
                TaskActionPerformed(id, t, s);
            }));
    }
    std::vector<Entry> dropped;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_tasks.emplace(id, std::move(entry));
        std::vector<int64_t> finished;
        for (const auto& [taskId, kept] : m_tasks)
            if (!kept.wrapper->GetTask())
                finished.push_back(taskId);
        for (size_t i = 0; i + kKeptFinishedTasks < finished.size(); ++i) {
            auto it = m_tasks.find(finished[i]);
            dropped.push_back(std::move(it->second));
            m_tasks.erase(it);
        }
    }
    // Released outside the lock: a wrapper may still be ending its thread.
    for (auto& old : dropped)
        for (auto& relay : old.relays)
            relay.disconnect();
    dropped.clear();
    TaskAdded(id);
    CStatStorage::Instance()->IncrementItem(kTasksCreatedCounter);
    return id;
}

std::shared_ptr<CTaskWrapper> CTaskManager::GetTask(int64_t id) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_tasks.find(id);
    return it == m_tasks.end() ? nullptr : it->second.wrapper;
}

void CTaskManager::GetRunningTasks(std::vector<int64_t>& ids) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& [id, entry] : m_tasks)
        if (entry.wrapper->GetTask())
            ids.push_back(id);
}

void CTaskManager::GetActiveTasks(std::vector<int64_t>& ids) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& [id, entry] : m_tasks) {
        std::shared_ptr<CTask> task = entry.wrapper->GetTask();
        if (task && task->GetState() != QarvinAV::TaskStateIdle)
            ids.push_back(id);
    }
}
