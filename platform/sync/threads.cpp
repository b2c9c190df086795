// Threads, thread-local slots, critical sections and sleeping.
#include "sync/sync.h"
#include "sync/threads.h"

#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace Platform {
namespace {

// What the platform keeps about the calling thread; its destructor runs when the thread ends.
struct CThreadState {
    std::shared_ptr<CThreadObject> object;          // made for threads the platform did not start
    std::vector<std::weak_ptr<CSyncObject>> owned;  // mutexes this thread may still own
    DWORD exitCode = 0;                             // set by ExitThread before the thread unwinds
    bool reaped = false;                            // the reaper tells this thread's end
    ~CThreadState() {
        AbandonOwnedMutexes();
        if (!object || reaped)
            return;
        std::lock_guard<std::mutex> lock(DispatcherLock());
        if (!object->m_ended) {
            object->m_ended = true;
            object->m_exitCode = exitCode;
            NotifyWaiters();
        }
    }
};

thread_local CThreadState t_state;
thread_local DWORD t_tid = 0;

void SignalEnded(const std::shared_ptr<CThreadObject>& object, DWORD code) {
    std::lock_guard<std::mutex> lock(DispatcherLock());
    object->m_ended = true;
    object->m_exitCode = code;
    NotifyWaiters();
}

// A Windows thread handle is signalled once the thread has ended, after its thread-local teardown. Here that
// teardown (thread_local and pthread key destructors) runs after the start routine returns, so the handle is
// signalled by a reaper thread once pthread_join has returned. The ending thread hands itself over from a key
// destructor, late in its teardown, so the reaper waits on it only briefly. The globals are plain pthread
// objects: they outlive static destruction and are reset in a forked child, where the reaper does not run.
struct CExitNotice {
    std::shared_ptr<CThreadObject> object;
    pthread_t thread;
    DWORD exitCode = 0;
    CExitNotice* next = nullptr;
};

pthread_mutex_t g_reapLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_reapWake = PTHREAD_COND_INITIALIZER;
CExitNotice* g_reapHead = nullptr;
CExitNotice* g_reapTail = nullptr;
bool g_reaperRunning = false;
pthread_key_t g_exitKey;
bool g_exitKeyMade = false;

void* ReaperMain(void*) {
    pthread_mutex_lock(&g_reapLock);
    for (;;) {
        while (!g_reapHead)
            pthread_cond_wait(&g_reapWake, &g_reapLock);
        CExitNotice* notice = g_reapHead;
        g_reapHead = notice->next;
        if (!g_reapHead)
            g_reapTail = nullptr;
        pthread_mutex_unlock(&g_reapLock);
        pthread_join(notice->thread, nullptr);
        SignalEnded(notice->object, notice->exitCode);
        delete notice;
        pthread_mutex_lock(&g_reapLock);
    }
    return nullptr;
}

void HandOverToReaper(void* value) {
    auto* notice = static_cast<CExitNotice*>(value);
    pthread_mutex_lock(&g_reapLock);
    if (g_reapTail)
        g_reapTail->next = notice;
    else
        g_reapHead = notice;
    g_reapTail = notice;
    pthread_cond_signal(&g_reapWake);
    pthread_mutex_unlock(&g_reapLock);
}

// Starts the reaper (with every signal blocked: it has none to handle) and makes the key; false on failure.
bool EnsureReaper() {
    pthread_mutex_lock(&g_reapLock);
    if (!g_exitKeyMade)
        g_exitKeyMade = pthread_key_create(&g_exitKey, HandOverToReaper) == 0;
    if (g_exitKeyMade && !g_reaperRunning) {
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attr, std::max<size_t>(PTHREAD_STACK_MIN, 64 * 1024));
        pthread_t reaper;
        g_reaperRunning = pthread_create(&reaper, &attr, ReaperMain, nullptr) == 0;
        pthread_attr_destroy(&attr);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    bool ready = g_exitKeyMade && g_reaperRunning;
    pthread_mutex_unlock(&g_reapLock);
    return ready;
}

void* ThreadMain(void* argument) {
    std::shared_ptr<CThreadObject> self = std::move(*static_cast<std::shared_ptr<CThreadObject>*>(argument));
    delete static_cast<std::shared_ptr<CThreadObject>*>(argument);
    t_state.object = self;
    // From here the key's destructor hands the thread to the reaper however it ends.
    auto* notice = new (std::nothrow) CExitNotice{self, pthread_self()};
    if (notice && pthread_setspecific(g_exitKey, notice) == 0) {
        t_state.reaped = true;
    } else {
        delete notice;
        notice = nullptr;
        pthread_detach(pthread_self());  // no reaper for this one: its end is told as its routine ends
    }
    {
        std::unique_lock<std::mutex> lock(DispatcherLock());
        self->m_tid = CurrentThreadId();
        self->m_started = true;
        NotifyWaiters();
        DispatcherCondition().wait(lock, [&] { return self->m_suspendCount == 0; });
    }
    // Runs on return and on ExitThread's unwinding alike, before the thread's locals go away.
    struct CFinish {
        std::shared_ptr<CThreadObject> object;
        CExitNotice* notice;
        ~CFinish() {
            AbandonOwnedMutexes();
            if (notice)
                notice->exitCode = t_state.exitCode;
            else
                SignalEnded(object, t_state.exitCode);
        }
    } finish{self, notice};
    t_state.exitCode = self->m_start(self->m_parameter);
    return nullptr;
}

std::shared_ptr<CThreadObject> LookupThread(HANDLE handle) {
    auto thread = std::dynamic_pointer_cast<CThreadObject>(ResolveHandle(handle));
    if (!thread)
        SetLastError(ERROR_INVALID_HANDLE);
    return thread;
}

// A forked child's thread has a new id: forget the one cached in the parent.
const bool g_forkHandler = [] {
    pthread_atfork(nullptr, nullptr, [] {
        t_tid = 0;
        // The reaper and the threads it waited for stay behind in the parent.
        g_reapLock = PTHREAD_MUTEX_INITIALIZER;
        g_reapWake = PTHREAD_COND_INITIALIZER;
        g_reapHead = g_reapTail = nullptr;
        g_reaperRunning = false;
    });
    return true;
}();

}  // namespace

DWORD CurrentThreadId() {
    if (t_tid == 0)
        t_tid = static_cast<DWORD>(gettid());
    return t_tid;
}

std::shared_ptr<CThreadObject> CurrentThreadObject() {
    if (!t_state.object) {
        t_state.object = std::make_shared<CThreadObject>();
        t_state.object->m_tid = CurrentThreadId();
        t_state.object->m_started = true;
    }
    return t_state.object;
}

// GetCurrentThread() names the calling thread's object.
const bool s_threadPseudoHandle = SetPseudoHandleMaker(
    GetCurrentThread(), []() -> std::shared_ptr<KernelObject> { return CurrentThreadObject(); });

void NoteMutexOwnership(const std::shared_ptr<CSyncObject>& mutex) {
    auto& owned = t_state.owned;
    // Drop entries of closed mutexes so a long-lived thread's list stays short.
    std::erase_if(owned, [](const std::weak_ptr<CSyncObject>& w) { return w.expired(); });
    for (auto& w : owned)
        if (!w.owner_before(mutex) && !mutex.owner_before(w))
            return;  // same object, without locking it
    owned.push_back(mutex);
}

void AbandonOwnedMutexes() {
    // The objects are released only after the dispatcher lock: closing a named one takes file locks.
    std::vector<std::shared_ptr<CSyncObject>> mutexes;
    for (auto& w : t_state.owned)
        if (auto m = w.lock())
            mutexes.push_back(std::move(m));
    t_state.owned.clear();
    if (mutexes.empty())
        return;
    DWORD tid = CurrentThreadId();
    std::lock_guard<std::mutex> lock(DispatcherLock());
    for (auto& m : mutexes)
        m->AbandonBy(tid);
    NotifyWaiters();
}

}  // namespace Platform

using namespace Platform;

HANDLE WINAPI GetCurrentThread() {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}

DWORD WINAPI GetCurrentThreadId() {
    return CurrentThreadId();
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (!lpStartAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<CThreadObject>();
    object->m_start = lpStartAddress;
    object->m_parameter = lpParameter;
    object->m_suspendCount = (dwCreationFlags & CREATE_SUSPENDED) ? 1 : 0;

    if (!EnsureReaper()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Joinable: the reaper joins it to learn that it has ended.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (dwStackSize) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t size = std::max<size_t>(dwStackSize, PTHREAD_STACK_MIN);
        pthread_attr_setstacksize(&attr, (size + page - 1) / page * page);
    }
    auto* argument = new std::shared_ptr<CThreadObject>(object);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, ThreadMain, argument);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete argument;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        // The thread id is known once the new thread has run its first lines.
        std::unique_lock<std::mutex> lock(DispatcherLock());
        DispatcherCondition().wait(lock, [&] { return object->m_started; });
    }
    if (lpThreadId)
        *lpThreadId = object->m_tid;
    return InsertHandle(object);
}

void WINAPI ExitThread(DWORD dwExitCode) {
    t_state.exitCode = dwExitCode;
    // Unwinds the thread's stack (destructors run) up to the platform's thread entry.
    pthread_exit(nullptr);
}

DWORD WINAPI GetThreadId(HANDLE Thread) {
    auto thread = LookupThread(Thread);
    if (!thread)
        return 0;
    std::lock_guard<std::mutex> lock(DispatcherLock());
    return thread->m_tid;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto thread = LookupThread(hThread);
    if (!thread)
        return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(DispatcherLock());
    *lpExitCode = thread->ExitCode();
    return TRUE;
}

DWORD WINAPI ResumeThread(HANDLE hThread) {
    auto thread = LookupThread(hThread);
    if (!thread)
        return static_cast<DWORD>(-1);
    std::lock_guard<std::mutex> lock(DispatcherLock());
    DWORD previous = thread->m_suspendCount;
    if (previous > 0 && --thread->m_suspendCount == 0)
        NotifyWaiters();
    return previous;
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
    auto thread = LookupThread(hThread);
    if (!thread)
        return FALSE;
    if (nPriority != THREAD_PRIORITY_IDLE && nPriority != THREAD_PRIORITY_TIME_CRITICAL &&
        (nPriority < THREAD_PRIORITY_LOWEST || nPriority > THREAD_PRIORITY_HIGHEST)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(DispatcherLock());
    thread->m_priority = nPriority;
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
    auto thread = LookupThread(hThread);
    if (!thread)
        return 0x7FFFFFFF;  // THREAD_PRIORITY_ERROR_RETURN
    std::lock_guard<std::mutex> lock(DispatcherLock());
    return thread->m_priority;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        for (;;)
            pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

// No asynchronous procedure calls are queued here, so an alertable sleep always runs its course.
DWORD WINAPI SleepEx(DWORD dwMilliseconds, BOOL) {
    Sleep(dwMilliseconds);
    return 0;
}

BOOL WINAPI SwitchToThread() {
    return sched_yield() == 0;
}

// ---- Thread-local slots. Each slot has a generation; a value stored under an older generation
// reads as null, so TlsFree clears the slot in every thread at once as Win32 does.
namespace {

constexpr DWORD kTlsSlots = 1088;
std::mutex g_tlsLock;                              // guards allocation; reads use the atomic generations
std::atomic<uint64_t> g_tlsGeneration[kTlsSlots];  // 0 = free
uint64_t g_tlsNextGeneration = 1;

struct CTlsValue {
    uint64_t generation = 0;
    void* value = nullptr;
};
thread_local std::vector<CTlsValue> t_tls;

}  // namespace

DWORD WINAPI TlsAlloc() {
    std::lock_guard<std::mutex> lock(g_tlsLock);
    for (DWORD i = 0; i < kTlsSlots; ++i) {
        if (g_tlsGeneration[i].load() == 0) {
            g_tlsGeneration[i].store(g_tlsNextGeneration++);
            return i;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD dwTlsIndex) {
    std::lock_guard<std::mutex> lock(g_tlsLock);
    if (dwTlsIndex >= kTlsSlots || g_tlsGeneration[dwTlsIndex].load() == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    g_tlsGeneration[dwTlsIndex].store(0);
    return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex) {
    uint64_t generation = dwTlsIndex < kTlsSlots ? g_tlsGeneration[dwTlsIndex].load() : 0;
    if (generation == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Callers tell a stored null from a failure by the last error, so success clears it.
    SetLastError(ERROR_SUCCESS);
    if (dwTlsIndex >= t_tls.size() || t_tls[dwTlsIndex].generation != generation)
        return nullptr;
    return t_tls[dwTlsIndex].value;
}

BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
    uint64_t generation = dwTlsIndex < kTlsSlots ? g_tlsGeneration[dwTlsIndex].load() : 0;
    if (generation == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwTlsIndex >= t_tls.size())
        t_tls.resize(dwTlsIndex + 1);
    t_tls[dwTlsIndex] = {generation, lpTlsValue};
    return TRUE;
}

// ---- Critical sections over a recursive mutex kept in DebugInfo.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    lpCriticalSection->DebugInfo = new std::recursive_mutex;
    lpCriticalSection->LockCount = -1;
    lpCriticalSection->RecursionCount = 0;
    lpCriticalSection->OwningThread = nullptr;
    lpCriticalSection->LockSemaphore = nullptr;
    lpCriticalSection->SpinCount = 0;
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount) {
    InitializeCriticalSection(lpCriticalSection);
    lpCriticalSection->SpinCount = dwSpinCount;
    return TRUE;
}

namespace {

void NoteEntered(LPCRITICAL_SECTION cs) {
    cs->OwningThread = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(CurrentThreadId()));
    ++cs->RecursionCount;
}

}  // namespace

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    static_cast<std::recursive_mutex*>(lpCriticalSection->DebugInfo)->lock();
    NoteEntered(lpCriticalSection);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!static_cast<std::recursive_mutex*>(lpCriticalSection->DebugInfo)->try_lock())
        return FALSE;
    NoteEntered(lpCriticalSection);
    return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (--lpCriticalSection->RecursionCount == 0)
        lpCriticalSection->OwningThread = nullptr;
    static_cast<std::recursive_mutex*>(lpCriticalSection->DebugInfo)->unlock();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    delete static_cast<std::recursive_mutex*>(lpCriticalSection->DebugInfo);
    lpCriticalSection->DebugInfo = nullptr;
}
