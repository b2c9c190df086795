// A small FIFO pool with a fixed number of workers, as the RPC servers need it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace QarvinAV::rpc {

class CThreadPool {
public:
    // Starts the workers at once; a worker that cannot be started is left out.
    explicit CThreadPool(size_t workers);
    // Waits until nothing is queued or running, then ends and joins the workers.
    ~CThreadPool();
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;

    // Queues a task behind the others; the queue has no limit, so this is always true.
    bool schedule(std::function<void()> task);
    // Drops every queued task without running it.
    void clear();
    // Returns once no task is queued and no worker runs one.
    void wait();

    size_t size() const { return m_workers.size(); }
    size_t pending() const;
    size_t active() const;

private:
    void Work();

    mutable std::mutex m_lock;         // guards the queue, the counters and the stop flag
    std::condition_variable m_queued;  // a task arrived, or stop
    std::condition_variable m_idle;    // a task ended or was dropped
    std::deque<std::function<void()>> m_tasks;
    size_t m_running = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;  // owned: joined by the destructor
};

}  // namespace QarvinAV::rpc
