/*
 * Holds command lines in a map ordered by due second and starts them from one worker thread. Add
 * fills the map under the lock; Run wakes every tick, takes out the earliest due entry and hands
 * it to Execute after letting go of the lock. Execute can also be called directly and turns
 * failures into a log line and false.
 */
#include "tendhost/executor/DelayedExecutor.h"

#include <windows.h>

#include <boost/thread/thread.hpp>

#include <ctime>

#include "qcl/Log.h"
#include "tendhost/common/UserSession.h"

namespace {

log4cplus::Logger Logger() {
    return QCL::Log::Get("main");
}

constexpr DWORD kTickMs = 500;

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

CDelayedExecutor::CDelayedExecutor() : Executor("QCL::Thread::Executor") {
    Start();
}

CDelayedExecutor::~CDelayedExecutor() {
    // The stop belongs here, while the queue, its lock and this class's Run still exist; the base
    // destructor runs after they are gone.
    Stop(true);
}

bool CDelayedExecutor::Add(const std::string& commandLine, int32_t period) {
    // A command that would not fit the creation buffer is refused here, not cut there.
    if (commandLine.size() > kMaxCommandLine) {
        QCL_LOG_ERROR(Logger(), "ExecuteDelayed: command line of " << commandLine.size()
                                                                   << " bytes refused, longer than "
                                                                   << kMaxCommandLine);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_queueLock);
    // A negative period gives a time already past, so the command is due at the next tick.
    m_queue[Now() + static_cast<int64_t>(period)] = commandLine;
    return true;
}

size_t CDelayedExecutor::QueuedCount() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_queue.size();
}

void CDelayedExecutor::Run() {
    for (;;) {
        // The interruption point where a stop ends the thread.
        boost::this_thread::sleep_for(boost::chrono::milliseconds(kTickMs));
        std::string command;
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            // The first key is the earliest, so if it is not due, nothing is. One command leaves
            // per tick: three overdue ones need at least 1.5 seconds.
            if (m_queue.empty() || Now() < m_queue.begin()->first)
                continue;
            command = m_queue.begin()->second;
            m_queue.erase(m_queue.begin());
        }
        Execute(command);
    }
}

bool CDelayedExecutor::Execute(const std::string& commandLine) {
    try {
        DWORD pid = 0;
        if (!RunInUserSession(commandLine, &pid)) {
            QCL_LOG_WARN(Logger(), "No user session: command dropped");
            return false;
        }
        QCL_LOG_INFO(Logger(), "Delayed command started, pid " << pid);
        return true;
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(Logger(), "Delayed command failed: " << e.what() << " (" << GetLastError() << ")");
        return false;
    }
}
