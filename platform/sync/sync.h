// Events, mutexes, semaphores and threads as kernel objects, and the resolution of pseudo handles.
#pragma once

#include <windows.h>

#include <pthread.h>

#include <memory>
#include <string>

#include "base/handles.h"

namespace Platform {

// The calling thread's kernel thread id (what GetCurrentThreadId answers).
DWORD CurrentThreadId();

// State of an event, mutex or semaphore. Process-private objects keep it on the heap and guard it
// with the dispatcher lock; named objects keep it in a shared mapping and also take `guard`.
struct SyncState {
    uint32_t magic;
    uint32_t kind;
    pthread_mutex_t guard;  // robust and process-shared; taken only under the dispatcher lock
    int32_t manualReset;    // event
    int32_t signaled;       // event
    int32_t count;          // semaphore
    int32_t maximum;        // semaphore
    int32_t ownerPid;       // mutex: owning thread, 0 when free
    int32_t ownerTid;
    uint32_t recursion;
    int32_t abandoned;  // mutex: the owner ended without releasing it; told to the next acquirer
};

enum class SyncKind : uint32_t { Event = 1, Mutex = 2, Semaphore = 3 };

class CSyncObject : public KernelObject, public std::enable_shared_from_this<CSyncObject> {
public:
    // A process-private object.
    explicit CSyncObject(SyncKind kind);
    // A named object over its shared mapping; the object closes `fd` and unmaps on destruction.
    CSyncObject(SyncKind kind, SyncState* shared, int fd, std::string path);
    ~CSyncObject() override;

    SyncKind Kind() const { return m_kind; }
    SyncState& State() { return *m_state; }

    bool IsWaitable() const override { return true; }
    bool TryAcquire(bool acquire) override;
    bool NeedsPolling() const override { return m_fd >= 0; }
    bool WasAbandoned() const override { return m_lastAbandoned; }

    // Releases the mutex if `tid` of this process owns it, marking it abandoned; dispatcher lock held.
    void AbandonBy(DWORD tid);

    // Takes the shared guard of a named object (no-op for private ones); dispatcher lock held.
    class CStateLock {
    public:
        explicit CStateLock(CSyncObject& object);
        ~CStateLock();

    private:
        CSyncObject& m_object;
    };

private:
    SyncKind m_kind;
    SyncState m_private{};
    SyncState* m_state;
    int m_fd = -1;
    std::string m_path;
    bool m_lastAbandoned = false;  // the last acquisition through this object found it abandoned
};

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

// The object behind a handle, with GetCurrentProcess() and GetCurrentThread() resolved; null when unknown.
std::shared_ptr<KernelObject> ResolveHandle(HANDLE handle);

// The current process's own object (defined with the process stand-ins).
std::shared_ptr<KernelObject> CurrentProcessObject();

// Remembers that the calling thread owns a mutex, so it is abandoned when the thread ends.
void NoteMutexOwnership(const std::shared_ptr<CSyncObject>& mutex);

// Abandons every mutex the calling thread still owns (at thread end); takes the dispatcher lock.
void AbandonOwnedMutexes();

// Waits on up to MAXIMUM_WAIT_OBJECTS objects with the Win32 result codes.
DWORD WaitOnObjects(const std::shared_ptr<KernelObject>* objects, DWORD count, bool waitAll,
                    DWORD milliseconds);

}  // namespace Platform
