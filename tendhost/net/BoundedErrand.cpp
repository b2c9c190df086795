/*
 * Runs one job at a time on a worker thread and lets the caller wait a limited time for its
 * number. The worker publishes result, count and idle flag together under m_lock. A caller that
 * gave up leaves the job running, and a later Run is refused until that job ends.
 */
#include "tendhost/net/BoundedErrand.h"

#include <chrono>

#include "qcl/Log.h"

CBoundedErrand::CBoundedErrand(std::string name) : m_name(std::move(name)) {}

CBoundedErrand::~CBoundedErrand() {
    m_cancel = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::optional<int32_t> CBoundedErrand::Run(Job job, DWORD waitMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_busy) {
        QCL_LOG_WARN(QCL::Log::Get("main"), m_name << ": the earlier request is still under way");
        return std::nullopt;
    }
    // The thread of the last job has set its result and only leaves.
    if (m_thread.joinable())
        m_thread.join();
    m_busy = true;
    uint64_t mine = m_finished + 1;
    m_thread = std::thread([this, job = std::move(job)] {
        int32_t result = 0;
        try {
            result = job(m_cancel);
        } catch (const std::exception& e) {
            QCL_LOG_ERROR(QCL::Log::Get("main"), m_name << " failed: " << e.what());
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_result = result;
        ++m_finished;
        m_busy = false;
        m_ended.notify_all();
    });
    // The lock is held from the start of Run until this wait releases it, so a quick job cannot
    // publish its end unnoticed.
    if (!m_ended.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return m_finished >= mine; })) {
        QCL_LOG_WARN(QCL::Log::Get("main"), m_name << ": no answer within " << waitMs << " ms");
        return std::nullopt;
    }
    return m_result;
}
