/*
 * Queues scan and action requests and turns them into calls on the core-service proxy. Each
 * queueing call builds a Task, appends it under the lock and then runs the announcement; whoever
 * receives that takes the task with PopTask and hands it to StartTask. The id StartTask stores is
 * what stop, pause, resume and the activity check act on afterwards.
 */
#include "gui/ScanManager.h"

#include <vector>

CScanManager::CScanManager(CRpcProxy& proxy) : m_proxy(proxy) {}

void CScanManager::SetTarget(std::function<void()> announce) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_announce = std::move(announce);
}

void CScanManager::QueueTask(int kind, const std::list<std::string>* paths,
                             const std::map<int64_t, int32_t>* targets) {
    Task task;
    task.kind = kind;
    if (paths)
        task.paths = *paths;
    if (targets)
        task.targets = *targets;
    task.interactive = true;
    PushTask(task);
}

void CScanManager::QueueTaskOfKind(int kind) {
    Task task;
    task.kind = kind;
    task.interactive = false;
    PushTask(task);
}

void CScanManager::PushTask(const Task& task) {
    std::function<void()> announce;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.push_back(task);
        // Copied under the lock, because SetTarget may replace the function while this thread is
        // about to call it.
        announce = m_announce;
    }
    // Outside the lock: the announcement may reach a handler that pops at once.
    if (announce)
        announce();
}

bool CScanManager::PopTask(Task& task) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_queue.empty())
        return false;
    task = m_queue.front();
    m_queue.pop_front();
    return true;
}

int64_t CScanManager::StartTask(const Task& task) {
    int64_t id = 0;
    switch (task.kind) {
        case 0:
            id = m_proxy.CreateQuickScanner();
            break;
        case 1:
            id = m_proxy.CreateFullScanner();
            break;
        case 2:
            id = m_proxy.CreateCustomScanner(std::vector<std::string>(task.paths.begin(), task.paths.end()));
            break;
        case 3: {
            std::map<int64_t, QarvinAV::Action> targets;
            for (const auto& [threat, action] : task.targets)
                targets.emplace(threat, static_cast<QarvinAV::Action>(action));
            // The current id is read before SetCurrentTaskId below replaces it, so the service is
            // given the id of the task that came before this action, not the action's own.
            id = m_proxy.CreateActionPerformer(targets, GetCurrentTaskId());
            break;
        }
        default:
            break;
    }
    // Only a task that exists is started: -1 and 0 name none.
    if (id > 0)
        m_proxy.StartTask(id);
    // Stored after a failed start too, so stop, pause and resume no longer reach the previous
    // task.
    SetCurrentTaskId(id);
    return id;
}

void CScanManager::StopTask() {
    // Id 0 means no task, and then the service is not called. The id is fetched under the lock,
    // which is free again before the call.
    if (int64_t id = GetCurrentTaskId())
        m_proxy.StopTask(id);
}

void CScanManager::PauseTask() {
    if (int64_t id = GetCurrentTaskId())
        m_proxy.PauseTask(id);
}

void CScanManager::ResumeTask() {
    if (int64_t id = GetCurrentTaskId())
        m_proxy.ResumeTask(id);
}

bool CScanManager::IsTaskActive() {
    int64_t id = GetCurrentTaskId();
    if (id == 0)
        return false;
    QarvinAV::TaskInfo info;
    // Preset because GetTaskInfo leaves the struct as passed when it gets no answer: a lost link
    // or a refusal then reads as not active. A paused task counts as active.
    info.state = QarvinAV::TaskStateIdle;
    info.result = QarvinAV::TaskResultNone;
    info.taskType = static_cast<QarvinAV::TaskType>(0);
    m_proxy.GetTaskInfo(info, id);
    return info.state != QarvinAV::TaskStateIdle;
}

int64_t CScanManager::GetCurrentTaskId() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_currentTaskId;
}

void CScanManager::SetCurrentTaskId(int64_t id) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_currentTaskId = id;
}
