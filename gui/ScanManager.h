// Queues the scans and actions that the user interface asks for and starts them in the core service in
// the order they were queued; remembers the task it started last.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "gui/Rpc/RpcProxy.h"

class CScanManager {
public:
    struct Task {
        int kind = 0;  // 0 quick, 1 full, 2 custom scan of `paths`, 3 action on `targets`
        std::list<std::string> paths;
        std::map<int64_t, int32_t> targets;  // threat id -> QarvinAV::Action
        bool interactive = false;            // queued by the user, not by the scheduler
    };

    explicit CScanManager(CRpcProxy& proxy);

    // How a queued task is announced: the main window posts itself its start message (0x65C), whose
    // handler takes one task with PopTask. Tasks queued before a target is set stay queued.
    void SetTarget(std::function<void()> announce);

    // Started by the user: copies of the paths and targets given.
    void QueueTask(int kind, const std::list<std::string>* paths = nullptr,
                   const std::map<int64_t, int32_t>* targets = nullptr);
    // A scheduled scan.
    void QueueTaskOfKind(int kind);
    void PushTask(const Task& task);
    // The oldest queued task; false, and `task` untouched, when none is queued.
    bool PopTask(Task& task);

    // Creates the core-service task and starts it when it was created; answers its id, which becomes the
    // current task id: -1 when the service did not create it (not connected, or refused), 0 for an unknown
    // kind.
    int64_t StartTask(const Task& task);
    void StopTask();
    void PauseTask();
    void ResumeTask();
    bool IsTaskActive();

    int64_t GetCurrentTaskId() const;
    void SetCurrentTaskId(int64_t id);

private:
    CRpcProxy& m_proxy;
    // Guards the queue, the announcement and the current task id; never held during a call.
    mutable std::mutex m_lock;
    std::function<void()> m_announce;
    std::deque<Task> m_queue;  // oldest first
    int64_t m_currentTaskId = 0;
};
