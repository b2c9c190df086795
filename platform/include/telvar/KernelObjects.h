// Kernel objects behind HANDLE values, and the one dispatcher lock that every wait uses.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace Platform {

// Base of every object a HANDLE names (files, events, mutexes, threads, processes, snapshots ...).
class KernelObject {
public:
    virtual ~KernelObject() = default;

    // Waitable objects answer under the dispatcher lock whether a wait on them is satisfied now,
    // and take ownership (mutex) or reset (auto-reset event) when `acquire` is set.
    virtual bool IsWaitable() const { return false; }
    virtual bool TryAcquire(bool acquire) {
        (void)acquire;
        return false;
    }
    // Objects whose state changes without a dispatcher notification (processes, objects shared
    // between processes) ask waiters to look again every few milliseconds.
    virtual bool NeedsPolling() const { return false; }
    // Whether the acquired object was abandoned (a mutex whose owner thread ended).
    virtual bool WasAbandoned() const { return false; }
    // The descriptor behind objects that have one (files, pipes), so a child process can take it
    // as a standard handle; -1 otherwise.
    virtual int NativeDescriptor() const { return -1; }
};

// Inserts an object into the process's handle table; the handle keeps it alive until CloseHandle.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);

// The object a handle names, or null (last error is not touched).
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

// The object behind a handle, with GetCurrentProcess() and GetCurrentThread() resolved; null when unknown.
std::shared_ptr<KernelObject> ResolveHandle(HANDLE handle);

// Makes the object a pseudo handle names. The areas above own those objects (process/, sync/) and hand
// their makers in while the platform starts, so that the handle table needs nothing of theirs.
using PseudoObjectMaker = std::shared_ptr<KernelObject> (*)();
bool SetPseudoHandleMaker(HANDLE pseudo, PseudoObjectMaker maker);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Removes a handle; false when it named nothing.
bool RemoveHandle(HANDLE handle);

// Guards the signal state of every waitable object; notify after any change under it.
std::mutex& DispatcherLock();
std::condition_variable& DispatcherCondition();
inline void NotifyWaiters() {
    DispatcherCondition().notify_all();
}

}  // namespace Platform
