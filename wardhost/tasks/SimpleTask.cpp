#include "wardhost/tasks/SimpleTask.h"

#include <exception>

#include "qcl/Exception.h"
#include "qcl/Log.h"

CSimpleTask::CSimpleTask() : m_pauseEvent(CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
    // Without its event a task could neither pause nor be woken from a pause.
    if (!m_pauseEvent)
        throw QCL::Win32Exception("CreateEvent failed", GetLastError());
    QCL_LOG_DEBUG(QCL::Log::Get("main"), "CSimpleTask::CSimpleTask");
}

CSimpleTask::~CSimpleTask() {
    QCL_LOG_DEBUG(QCL::Log::Get("main"), "CSimpleTask::~CSimpleTask");
    CloseHandle(m_pauseEvent);
}

QarvinAV::TaskResult CSimpleTask::Run() {
    bool stopped;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = QarvinAV::TaskStateRunning;
        m_result = QarvinAV::TaskResultNone;
        stopped = m_stopRequested;
    }
    Started();
    // A stop that reached the task before its run (a sub-task not yet begun, a task stopped before it
    // started) ends it here rather than being forgotten.
    QarvinAV::TaskResult result = stopped ? QarvinAV::TaskResultAborted : SafeWork();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = QarvinAV::TaskStateIdle;
        m_result = result;
    }
    Finished(result);
    return result;
}

// Run never throws: the task thread has no one to catch for it, so a Work that throws ends the task
// as Failed, with the cause in the log.
QarvinAV::TaskResult CSimpleTask::SafeWork() {
    try {
        return Work();
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(QCL::Log::Get("main"), "CSimpleTask::Run: task failed: " << e.what());
    } catch (...) {
        QCL_LOG_ERROR(QCL::Log::Get("main"), "CSimpleTask::Run: task failed with an unknown error");
    }
    return QarvinAV::TaskResultFailed;
}

void CSimpleTask::Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopRequested = true;
    Resume();
}

void CSimpleTask::Pause() {
    ResetEvent(m_pauseEvent);
}

void CSimpleTask::Resume() {
    SetEvent(m_pauseEvent);
}

int32_t CSimpleTask::GetState() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state;
}

QarvinAV::TaskResult CSimpleTask::GetResult() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_result;
}

bool CSimpleTask::CheckPoint() {
    if (WaitForSingleObject(m_pauseEvent, 0) == WAIT_TIMEOUT) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_state = QarvinAV::TaskStatePaused;
        }
        Paused();
        WaitForSingleObject(m_pauseEvent, INFINITE);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_state = QarvinAV::TaskStateRunning;
        }
        Resumed();
    }
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stopRequested;
}

bool CSimpleTask::StopRequested() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stopRequested;
}

bool CSimpleTask::PauseRequested() {
    return WaitForSingleObject(m_pauseEvent, 0) == WAIT_TIMEOUT;
}

void CSimpleTask::WaitWhileRequestedPause() {
    WaitForSingleObject(m_pauseEvent, INFINITE);
}
