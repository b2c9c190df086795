// Events, mutexes, semaphores and threads as kernel objects, and the resolution of pseudo handles.
#pragma once

#include <windows.h>

#include <pthread.h>

#include <memory>
#include <string>

#include "telvar/KernelObjects.h"

namespace Platform {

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

// Waits on up to MAXIMUM_WAIT_OBJECTS objects with the Win32 result codes.
DWORD WaitOnObjects(const std::shared_ptr<KernelObject>* objects, DWORD count, bool waitAll,
                    DWORD milliseconds);

}  // namespace Platform
