#include "qcl/Executor.h"

#include <boost/chrono.hpp>

namespace QCL::Thread {

Executor::Executor(const std::string& name) : m_name(name) {}

Executor::~Executor() {
    Executor::Stop(true);
}

bool Executor::Start() {
    boost::lock_guard<boost::mutex> lock(m_lock);
    if (m_running)
        return false;
    // The previous thread cleared the flag as its last step, so joining it here is brief.
    if (m_thread && m_thread->joinable() && m_thread->get_id() != boost::this_thread::get_id())
        m_thread->join();
    m_thread = std::make_shared<boost::thread>([this] { ThreadProc(); });
    m_running = true;
    return true;
}

void Executor::Stop(bool wait) {
    try {
        std::shared_ptr<boost::thread> thread = CurrentThread();
        if (!thread)
            return;
        thread->interrupt();
        if (wait && thread->joinable() && thread->get_id() != boost::this_thread::get_id())
            thread->join();
    } catch (...) {
        // Stopping never fails its caller; a failed join leaves the thread to end on its own.
    }
}

bool Executor::TimedJoin(uint32_t milliseconds) {
    std::shared_ptr<boost::thread> thread = CurrentThread();
    if (!thread || !thread->joinable())
        return true;
    return thread->try_join_for(boost::chrono::milliseconds(milliseconds));
}

void Executor::Join() {
    std::shared_ptr<boost::thread> thread = CurrentThread();
    if (thread && thread->joinable())
        thread->join();
}

bool Executor::IsRunning() {
    boost::lock_guard<boost::mutex> lock(m_lock);
    return m_running;
}

std::shared_ptr<boost::thread> Executor::CurrentThread() {
    boost::lock_guard<boost::mutex> lock(m_lock);
    return m_thread;
}

void Executor::ThreadProc() {
    try {
        Run();
    } catch (const boost::thread_interrupted&) {
        // Ended by Stop: the flag stays set, so this executor does not start again.
        return;
    } catch (...) {
        // Any other failure of Run ends the thread quietly; Start may run it again.
    }
    boost::lock_guard<boost::mutex> lock(m_lock);
    m_running = false;
}

PeriodicExecutor::PeriodicExecutor(const std::string& name, uint32_t periodMs, uint32_t firstDelayMs)
    : Executor(name), m_period(periodMs), m_firstDelay(firstDelayMs) {}

void PeriodicExecutor::Run() {
    boost::this_thread::sleep_for(boost::chrono::milliseconds(m_firstDelay));
    for (;;) {
        try {
            DoWork();
        } catch (const boost::thread_interrupted&) {
            throw;
        } catch (...) {
            // A failed pass waits for the next period.
        }
        boost::this_thread::sleep_for(boost::chrono::milliseconds(m_period));
    }
}

}  // namespace QCL::Thread
