// Threads as kernel objects, and the mutexes each thread owns.
#pragma once

#include <windows.h>

#include <memory>

#include "telvar/KernelObjects.h"
#include "sync/sync.h"

namespace Platform {

// A thread's object: signalled when the thread ends. Fields are guarded by the dispatcher lock.
class CThreadObject : public KernelObject {
public:
    bool IsWaitable() const override { return true; }
    bool TryAcquire(bool) override { return Ended(); }
    // Whether the thread ended and with which code; dispatcher lock held.
    virtual bool Ended() { return m_ended; }
    virtual DWORD ExitCode() { return m_ended ? m_exitCode : STILL_ACTIVE; }

    DWORD m_tid = 0;
    bool m_started = false;
    bool m_ended = false;
    DWORD m_exitCode = STILL_ACTIVE;
    DWORD m_suspendCount = 0;
    int m_priority = THREAD_PRIORITY_NORMAL;
    LPTHREAD_START_ROUTINE m_start = nullptr;
    LPVOID m_parameter = nullptr;
};

// The calling thread's object (made on first use for threads the platform did not start).
std::shared_ptr<CThreadObject> CurrentThreadObject();

// Remembers that the calling thread owns a mutex, so it is abandoned when the thread ends.
void NoteMutexOwnership(const std::shared_ptr<CSyncObject>& mutex);

// Abandons every mutex the calling thread still owns (at thread end); takes the dispatcher lock.
void AbandonOwnedMutexes();

// The calling thread's kernel thread id (what GetCurrentThreadId answers).
DWORD CurrentThreadId();

}  // namespace Platform
