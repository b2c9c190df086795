/*
 * Turns the task manager's signals into marks on task ids: a new task is marked as changed, a
 * start or finish touches its key.
 */
#include "wardhost/kernel/CollectionTasks.h"

CTasksCollection::CTasksCollection(std::shared_ptr<CTaskManager> taskManager)
    : m_taskManager(std::move(taskManager)) {
    m_connections.emplace_back(m_taskManager->TaskAdded.connect([this](int64_t id) { MarkChanged(id); }));
    m_connections.emplace_back(m_taskManager->TaskStarted.connect([this](int64_t id) { Touch(id); }));
    m_connections.emplace_back(
        m_taskManager->TaskFinished.connect([this](int64_t id, QarvinAV::TaskResult) { Touch(id); }));
    // Read after connecting, so a task added meanwhile is still reported.
    std::vector<int64_t> ids;
    m_taskManager->GetRunningTasks(ids);
    for (int64_t id : ids)
        MarkChanged(id);
}
