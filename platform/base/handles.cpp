// The process's handle table and the last-error value.
#include "telvar/KernelObjects.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace Platform {
namespace {

// Guards the table; never held while an object is destroyed or waited on.
std::mutex g_tableLock;
std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>>& Table() {
    // Allocated once and never deleted, so handles can still be used while static objects are
    // destroyed at exit.
    static auto* table = new std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>>;
    return *table;
}
// Handle values are multiples of 4 as on Windows; 0 and the pseudo handles (-1, -2) are never given out.
uintptr_t g_next = 0x100;

// Each thread has its own value, so a failure in one cannot overwrite the code another is about to
// read.
thread_local DWORD t_lastError = ERROR_SUCCESS;

}  // namespace

// The table takes a share in the object. Values only grow (0x100, 0x104, ...), so a closed handle
// does not come to name a newer object.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
    std::lock_guard<std::mutex> lock(g_tableLock);
    uintptr_t value = g_next;
    g_next += 4;
    Table().emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// Returns a share of its own, so the object stays alive for the caller even if another thread
// closes the handle meanwhile. Pseudo handles have no entry and give null here.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    std::lock_guard<std::mutex> lock(g_tableLock);
    auto it = Table().find(reinterpret_cast<uintptr_t>(handle));
    return it == Table().end() ? nullptr : it->second;
}

namespace {
// The makers for GetCurrentProcess() (-1) and GetCurrentThread() (-2).
std::atomic<PseudoObjectMaker> g_processMaker{nullptr};
// Atomic because the makers are set and read without the table lock.
std::atomic<PseudoObjectMaker> g_threadMaker{nullptr};

std::atomic<PseudoObjectMaker>* PseudoSlot(HANDLE handle) {
    auto v = reinterpret_cast<LONG_PTR>(handle);
    return v == -1 ? &g_processMaker : v == -2 ? &g_threadMaker : nullptr;
}
}  // namespace

// Answers false for a handle that is not one of the two pseudo values, and stores nothing then.
bool SetPseudoHandleMaker(HANDLE pseudo, PseudoObjectMaker maker) {
    auto slot = PseudoSlot(pseudo);
    if (slot)
        slot->store(maker);
    return slot != nullptr;
}

std::shared_ptr<KernelObject> ResolveHandle(HANDLE handle) {
    if (auto slot = PseudoSlot(handle)) {
        auto maker = slot->load();
        // The maker runs without the table lock, so it may insert handles itself. Before a maker
        // is set the result is null.
        return maker ? maker() : nullptr;
    }
    return LookupHandle(handle);
}

bool RemoveHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> released;
    {
        std::lock_guard<std::mutex> lock(g_tableLock);
        auto it = Table().find(reinterpret_cast<uintptr_t>(handle));
        if (it == Table().end())
            return false;
        // Moved out first, so that erasing the entry cannot run the object's destructor under the
        // lock. A destructor that closes other handles would otherwise deadlock.
        released = std::move(it->second);
        Table().erase(it);
    }
    return true;  // `released` dies here, outside the table lock
}

std::mutex& DispatcherLock() {
    // Never destroyed, like the table, so threads still running at exit find it valid. The
    // condition below is kept the same way.
    static auto* lock = new std::mutex;
    return *lock;
}

std::condition_variable& DispatcherCondition() {
    static auto* cv = new std::condition_variable;
    return *cv;
}

}  // namespace Platform

DWORD WINAPI GetLastError() {
    return Platform::t_lastError;
}

void WINAPI SetLastError(DWORD dwErrCode) {
    Platform::t_lastError = dwErrCode;
}

namespace {
// GetCurrentProcess() and GetCurrentThread() name their objects without a table entry.
bool IsPseudoHandle(HANDLE h) {
    auto v = reinterpret_cast<LONG_PTR>(h);
    return v == -1 || v == -2;
}
}  // namespace

BOOL WINAPI CloseHandle(HANDLE hObject) {
    if (IsPseudoHandle(hObject))
        return TRUE;  // closing a pseudo handle is a no-op, as on Windows
    // This gives up only the table's share for this one value; duplicates keep the object alive.
    if (!Platform::RemoveHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI DuplicateHandle(HANDLE, HANDLE hSourceHandle, HANDLE, LPHANDLE lpTargetHandle, DWORD, BOOL,
                            DWORD dwOptions) {
    // Duplicating a pseudo handle gives a real table entry for the object its maker returns. The
    // unnamed arguments for processes, access and inheritance have no effect.
    auto object = IsPseudoHandle(hSourceHandle) ? Platform::ResolveHandle(hSourceHandle)
                                                : Platform::LookupHandle(hSourceHandle);
    if (!object || !lpTargetHandle) {
        // A bad source handle is reported ahead of a null target.
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpTargetHandle = Platform::InsertHandle(object);
    // The source goes only after the duplicate is in the table. A pseudo handle has no entry to
    // remove.
    if ((dwOptions & DUPLICATE_CLOSE_SOURCE) && !IsPseudoHandle(hSourceHandle))
        Platform::RemoveHandle(hSourceHandle);
    return TRUE;
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    // A request for zero bytes still allocates one, so null always means that memory ran out.
    void* p =
        (uFlags & LMEM_ZEROINIT) ? std::calloc(1, uBytes ? uBytes : 1) : std::malloc(uBytes ? uBytes : 1);
    if (!p)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}
