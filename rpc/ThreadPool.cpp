#include "rpc/ThreadPool.h"

#include <system_error>

namespace QarvinAV::rpc {

CThreadPool::CThreadPool(size_t workers) {
    for (size_t i = 0; i < workers; ++i) {
        try {
            m_workers.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;
        }
    }
}

CThreadPool::~CThreadPool() {
    wait();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
    }
    m_queued.notify_all();
    for (auto& worker : m_workers)
        worker.join();
}

bool CThreadPool::schedule(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_tasks.push_back(std::move(task));
    }
    m_queued.notify_one();
    return true;
}

void CThreadPool::clear() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        dropped.swap(m_tasks);
    }
    // The dropped tasks release what they hold here, outside the lock.
    dropped.clear();
    m_idle.notify_all();
}

void CThreadPool::wait() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait(lock, [this] { return m_tasks.empty() && m_running == 0; });
}

size_t CThreadPool::pending() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_tasks.size();
}

size_t CThreadPool::active() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_running;
}

void CThreadPool::Work() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_queued.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
        if (m_tasks.empty())
            return;  // stopping, and nothing left
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        ++m_running;
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task's failure is its own; the worker stays for the next one.
        }
        task = nullptr;  // release the task's references before the pool may report idle
        lock.lock();
        --m_running;
        m_idle.notify_all();
    }
}

}  // namespace QarvinAV::rpc
