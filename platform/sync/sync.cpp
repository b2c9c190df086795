// Events, mutexes, semaphores and the waits on every waitable object.
#include "sync/sync.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <cstring>
#include <vector>

#include "base/config.h"
#include "telvar/Utf16.h"
#include "sync/threads.h"

namespace Platform {
namespace {

// Stamped into a named object's mapping as the last step of its set-up, so OpenNamed can take a
// block without it as not initialised and build it afresh. Private objects carry it too, though
// nothing here checks it there.
constexpr uint32_t kSyncMagic = 0x54565359;  // "TVSY"
// How often a wait looks again at objects that change outside this process.
constexpr auto kPollInterval = std::chrono::milliseconds(4);

// Whether a thread of another process still runs; a zombie's threads count as ended.
bool ThreadAlive(int32_t pid, int32_t tid) {
    // The per-thread stat file is read, not the process one, because a mutex is owned by a thread,
    // which can end while its process goes on.
    std::string stat = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat";
    int fd = ::open(stat.c_str(), O_RDONLY | O_CLOEXEC);
    // Only "no such entry" and "no such process" prove the end. With any other failure, such as
    // running out of descriptors, the thread counts as alive, so a mutex is not taken from an
    // owner that may still hold it.
    if (fd < 0)
        return errno != ENOENT && errno != ESRCH;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof(buffer) - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    std::string text(buffer, static_cast<size_t>(n));
    // The command name stands in parentheses and may itself hold spaces or a ")", so the last one
    // is searched for. In "123 (a) b) S 1" that is index 9, and index 11 gives the state "S". Text
    // without one, or cut short after it, yields 'X' and counts as ended.
    size_t close = text.rfind(')');
    char state = close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 'X';
    return state != 'Z' && state != 'X';
}

}  // namespace

// m_state points into this very object, so a member-wise copy would go on using the original's
// state. m_fd keeps its -1, the mark by which the other methods tell a private object from a named
// one.
CSyncObject::CSyncObject(SyncKind kind) : m_kind(kind), m_state(&m_private) {
    m_private.magic = kSyncMagic;
    m_private.kind = static_cast<uint32_t>(kind);
}

// The state behind `shared` must be fully set up before this runs, as OpenNamed does; nothing is
// written to it here.
CSyncObject::CSyncObject(SyncKind kind, SyncState* shared, int fd, std::string path)
    : m_kind(kind), m_state(shared), m_fd(fd), m_path(std::move(path)) {}

CSyncObject::CStateLock::CStateLock(CSyncObject& object) : m_object(object) {
    if (m_object.m_fd < 0)
        return;
    // A process that died holding the guard leaves the state as it was: it is only ever
    // changed in whole steps under the guard.
    if (pthread_mutex_lock(&m_object.m_state->guard) == EOWNERDEAD)
        pthread_mutex_consistent(&m_object.m_state->guard);
}

CSyncObject::CStateLock::~CStateLock() {
    if (m_object.m_fd >= 0)
        pthread_mutex_unlock(&m_object.m_state->guard);
}

// With `acquire` false this only answers whether a take would succeed, which lets a wait for all
// look before it takes. With `acquire` true it also consumes: an auto-reset event falls back, a
// semaphore counts down, a mutex gains an owner or a level. m_lastAbandoned changes on a take
// alone and must be read under the same dispatcher lock, before another thread takes through this
// object.
bool CSyncObject::TryAcquire(bool acquire) {
    CStateLock guard(*this);
    SyncState& s = *m_state;
    switch (m_kind) {
        case SyncKind::Event:
            if (!s.signaled)
                return false;
            if (acquire && !s.manualReset)
                s.signaled = 0;
            if (acquire)
                m_lastAbandoned = false;
            return true;
        case SyncKind::Semaphore:
            if (s.count <= 0)
                return false;
            if (acquire) {
                --s.count;
                m_lastAbandoned = false;
            }
            return true;
        case SyncKind::Mutex: {
            int32_t pid = getpid();
            int32_t tid = static_cast<int32_t>(CurrentThreadId());
            // Process and thread id must both match, since the owner in a shared state may belong
            // to another process. The owner passes this test and may take the mutex again.
            if (s.ownerTid != 0 && !(s.ownerPid == pid && s.ownerTid == tid)) {
                // The owner of a named mutex may be in another process, or may have closed its
                // handle before it ended: look whether its thread lives. Private mutexes hear of
                // their owner's end from the thread itself.
                if (m_fd < 0 || ThreadAlive(s.ownerPid, s.ownerTid))
                    return false;
                // Even a mere look clears a dead owner. Nothing is lost by that: `abandoned` stays
                // in the shared state until somebody really takes the mutex and is told.
                s.ownerPid = 0;
                s.ownerTid = 0;
                s.recursion = 0;
                s.abandoned = 1;
            }
            if (!acquire)
                return true;
            // The first level records the owner and moves the abandoned mark from the state to
            // this object, so that one taker hears of it. Ownership is noted here and not for
            // deeper levels; shared_from_this needs the object to be held by a shared_ptr, as both
            // creation paths arrange.
            if (s.ownerTid == 0) {
                s.ownerPid = pid;
                s.ownerTid = tid;
                s.recursion = 1;
                m_lastAbandoned = s.abandoned != 0;
                s.abandoned = 0;
                NoteMutexOwnership(shared_from_this());
            } else {
                ++s.recursion;
                m_lastAbandoned = false;
            }
            return true;
        }
    }
    return false;
}

// All levels go at once, however often the thread had taken the mutex. A mutex that has meanwhile
// passed to another owner is left alone. No waiter is woken from here, and a private wait looks
// again only when the dispatcher condition wakes it or its time is up.
void CSyncObject::AbandonBy(DWORD tid) {
    CStateLock guard(*this);
    SyncState& s = *m_state;
    if (m_kind != SyncKind::Mutex || s.ownerPid != getpid() || s.ownerTid != static_cast<int32_t>(tid))
        return;
    s.ownerPid = 0;
    s.ownerTid = 0;
    s.recursion = 0;
    s.abandoned = 1;
}

namespace {

// Every create, open and last close of a named object holds this lock file, so a closing
// process never removes a state file that another one is just opening.
class CObjectDirLock {
public:
    // Blocks until the present holder is done. The lock belongs to this one open of the file, so
    // it also keeps apart two threads of the same process, and closing the descriptor gives it up.
    CObjectDirLock() {
        m_fd = ::open((RunPath("obj") + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~CObjectDirLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }

private:
    int m_fd = -1;
};

}  // namespace

CSyncObject::~CSyncObject() {
    if (m_fd < 0)
        return;
    ::munmap(m_state, sizeof(SyncState));
    // Declared before the last-handle test and destroyed after the state file is closed, so no
    // opener can slip in between winning the exclusive lock and removing the name.
    CObjectDirLock dirLock;
    // Each open description holds a shared lock: an exclusive one means this was the last handle
    // on the machine, and the name goes away with it as on Windows.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
        // The path may by now lead to a newer file of the same name. Only when device and inode
        // agree is it the file this object holds, and only then may it be removed.
        struct stat byFd {
        }, byPath{};
        if (::fstat(m_fd, &byFd) == 0 && ::stat(m_path.c_str(), &byPath) == 0 &&
            byFd.st_ino == byPath.st_ino && byFd.st_dev == byPath.st_dev)
            ::unlink(m_path.c_str());
    }
    ::close(m_fd);
}

namespace {

// Folds each byte in by xor and multiplication, wrapping at 64 bits. The result becomes part of
// file names, so processes sharing a long name must compute it alike: changing a constant would
// part them. Bytes are read as unsigned, so those from 0x80 up are not sign-extended.
uint64_t Fnv1a(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The state file of an object name; "Global\" and "Local\" name the same machine-wide place here.
bool NamedObjectPath(const std::wstring& name, std::string& path) {
    if (name.size() > MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    std::wstring rest = name;
    // Case does not matter, and the loop stops after one prefix. "global\X" becomes "X", while
    // "Global\Local\X" becomes "Local\X" and is refused below for the backslash that is left.
    for (const wchar_t* prefix : {L"Global\\", L"Local\\"}) {
        size_t n = wcslen(prefix);
        if (rest.size() >= n && std::equal(prefix, prefix + n, rest.begin(), [](wchar_t a, wchar_t b) {
                return std::towlower(a) == std::towlower(b);
            })) {
            rest.erase(0, n);
            break;
        }
    }
    // Any other backslash names an object directory that does not exist.
    if (rest.find(L'\\') != std::wstring::npos) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::string utf8 = WideToUtf8(rest);
    std::string file;
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        // Escaping keeps each name a single, distinct file in the directory. "a/b" becomes
        // "a%2Fb"; "%" is escaped itself, so a name that already reads "a%2Fb" becomes "a%252Fb"
        // and does not meet the first. A leading dot is escaped to keep names away from ".", ".."
        // and the ".lock" file.
        if (c <= 0x20 || c == '/' || c == '%' || c == 0x7F || (i == 0 && c == '.')) {
            file += '%';
            file += hex[c >> 4];
            file += hex[c & 15];
        } else {
            file += static_cast<char>(c);
        }
    }
    // Escapes and multi-byte characters can make a permitted name far longer than a file name may
    // be: 260 characters of three bytes are 780 bytes. The cut form has at most 180 + 1 + 20 = 201
    // bytes, and the hash, taken over the whole text, tells apart names that share their first 180
    // bytes.
    if (file.size() > 200)
        file = file.substr(0, 180) + "%" + std::to_string(Fnv1a(file));
    path = RunPath("obj") + "/" + file;
    return true;
}

// Creates or opens the named object; `created` tells which. Errors are left in the last error.
// A fresh object takes `initial` whole, a mutex's initial owner included.
std::shared_ptr<CSyncObject> OpenNamed(SyncKind kind, const std::wstring& name, bool create, bool& created,
                                       const SyncState& initial) {
    created = false;
    std::string path;
    if (!NamedObjectPath(name, path))
        return nullptr;
    // Held until the return, so opening the file, judging whether it is stale and filling it form
    // one step towards other openers and closers.
    CObjectDirLock dirLock;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        // ENOENT is the plain "no such object" of an open without `create`; other failures are
        // reported as denied access.
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Nobody else holding the file means its last holders died without closing: the name is gone.
    bool stale = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::flock(fd, LOCK_SH);
    struct stat st {};
    ::fstat(fd, &st);
    // A file just created is caught here as well: nobody else holds it and its size is 0. The size
    // test also covers a file that was never grown to a whole state.
    bool fresh = stale || static_cast<size_t>(st.st_size) < sizeof(SyncState);
    // An open must not bring a dead name back to life, so the leftover is removed and reported as
    // not found, just as if the file had not been there.
    if (fresh && !create) {
        ::unlink(path.c_str());
        ::close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    // Growing comes before mapping, because touching mapped pages beyond the end of a file raises
    // SIGBUS.
    if (fresh && ::ftruncate(fd, sizeof(SyncState)) != 0) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* map = ::mmap(nullptr, sizeof(SyncState), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        ::close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* state = static_cast<SyncState*>(map);
    if (fresh || state->magic != kSyncMagic) {
        *state = initial;
        // The copied `initial` names no kind, so it is stamped here; later openers are checked
        // against it.
        state->kind = static_cast<uint32_t>(kind);
        // The guard lies in memory shared by several processes, which a default mutex does not
        // support. Robust makes the next locker get EOWNERDEAD when a holder has died, where it
        // would otherwise block for good; CStateLock relies on that.
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&state->guard, &attr);
        pthread_mutexattr_destroy(&attr);
        // Written last and with release order, so whoever sees the magic also sees the finished
        // state and guard.
        __atomic_store_n(&state->magic, kSyncMagic, __ATOMIC_RELEASE);
        created = true;
    } else if (state->kind != static_cast<uint32_t>(kind)) {
        // The name belongs to an object of another kind.
        ::munmap(map, sizeof(SyncState));
        ::close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The object takes over `fd` together with the shared lock on it. That lock is what tells
    // other openers the name is still in use, so the descriptor has to stay open as long as the
    // object lives.
    return std::make_shared<CSyncObject>(kind, state, fd, path);
}

// Creates a private or named object and hands out its handle with the Win32 last-error protocol.
HANDLE CreateSync(SyncKind kind, LPCWSTR name, SyncState initial, bool initialOwner) {
    if (initialOwner) {
        // Owned from the start, so no other process can take a fresh named mutex first.
        initial.ownerPid = getpid();
        // The calling thread becomes the owner, at level one; it needs one ReleaseMutex to let go.
        initial.ownerTid = static_cast<int32_t>(CurrentThreadId());
        initial.recursion = 1;
    }
    std::shared_ptr<CSyncObject> object;
    bool created = true;
    // An empty name counts as no name and gives a private object.
    if (name && *name) {
        object = OpenNamed(kind, name, true, created, initial);
        if (!object)
            return nullptr;
    } else {
        object = std::make_shared<CSyncObject>(kind);
        // Field by field, so the magic and kind set by the constructor survive; `initial` does not
        // carry them.
        SyncState& s = object->State();
        s.manualReset = initial.manualReset;
        s.signaled = initial.signaled;
        s.count = initial.count;
        s.maximum = initial.maximum;
        s.ownerPid = initial.ownerPid;
        s.ownerTid = initial.ownerTid;
        s.recursion = initial.recursion;
    }
    // When the named mutex already existed, `initial` was dropped and the caller does not own it,
    // whatever it asked for. It has to wait for the mutex like anybody else.
    if (created && initialOwner)
        NoteMutexOwnership(object);
    HANDLE handle = InsertHandle(object);
    // Set after the handle is made, so no earlier step's error shows through. An existing object
    // still gives a valid handle: callers learn of it from ERROR_ALREADY_EXISTS and not from a
    // null result.
    SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
    return handle;
}

HANDLE OpenSync(SyncKind kind, LPCWSTR name) {
    // Unlike a create, an open has no unnamed form, so a null name is an error.
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool created = false;
    auto object = OpenNamed(kind, name, false, created, SyncState{});
    return object ? InsertHandle(object) : nullptr;
}

// Null and "" both give an empty string, so the callers look at the original pointer again and
// pass null on as null; OpenSync treats the two differently.
std::wstring NarrowName(LPCSTR name) {
    return name ? Utf8ToWide(name) : std::wstring();
}

// The object of a handle if it is of the wanted kind; ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<CSyncObject> LookupSync(HANDLE handle, SyncKind kind) {
    // The shared_ptr keeps the object alive for the caller even if another thread closes the
    // handle meanwhile.
    auto object = LookupHandleAs<CSyncObject>(handle);
    if (!object || object->Kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

BOOL ChangeEvent(HANDLE handle, bool signaled) {
    auto event = LookupSync(handle, SyncKind::Event);
    if (!event)
        return FALSE;
    // The dispatcher lock comes first and the object's guard second, the order a wait uses too.
    // Because it is still held while waiters are notified, a waiter cannot check the event, miss
    // the change and then fall asleep.
    std::lock_guard<std::mutex> lock(DispatcherLock());
    {
        CSyncObject::CStateLock guard(*event);
        event->State().signaled = signaled;
    }
    if (signaled)
        NotifyWaiters();
    return TRUE;
}

}  // namespace

// Each round tries the objects under the dispatcher lock and sleeps if they do not satisfy the
// wait. A wake-up is just a reason to look again, so spurious ones and those meant for other
// objects do no harm. The lock is let go while sleeping, or nobody could signal anything.
DWORD WaitOnObjects(const std::shared_ptr<KernelObject>* objects, DWORD count, bool waitAll,
                    DWORD milliseconds) {
    using Clock = std::chrono::steady_clock;
    // One object that needs polling is enough to make the whole wait poll, since a change made by
    // another process does not reach this process's condition.
    bool polling = false;
    for (DWORD i = 0; i < count; ++i)
        polling = polling || objects[i]->NeedsPolling();
    auto deadline = milliseconds == INFINITE ? Clock::time_point::max()
                                             : Clock::now() + std::chrono::milliseconds(milliseconds);
    std::unique_lock<std::mutex> lock(DispatcherLock());
    for (;;) {
        if (!waitAll) {
            // The lowest index wins and later objects stay untouched. With objects 1 and 2 both
            // signalled, the answer is WAIT_OBJECT_0 + 1 and object 2 keeps its signal.
            for (DWORD i = 0; i < count; ++i) {
                if (objects[i]->TryAcquire(true))
                    return (objects[i]->WasAbandoned() ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
            }
        } else {
            // The first pass takes nothing, so a set that is only partly ready loses no auto-reset
            // signal or semaphore count.
            bool all = true;
            for (DWORD i = 0; i < count && all; ++i)
                all = objects[i]->TryAcquire(false);
            if (all) {
                // Named objects may still be taken by another process between the look and the
                // take; the dispatcher lock makes the pair atomic within this process.
                DWORD result = WAIT_OBJECT_0;
                // All objects are taken even after an abandoned one is found; the result keeps the
                // first such index. If 1 and 2 were abandoned, it is WAIT_ABANDONED_0 + 1.
                for (DWORD i = 0; i < count; ++i) {
                    objects[i]->TryAcquire(true);
                    if (objects[i]->WasAbandoned() && result == WAIT_OBJECT_0)
                        result = WAIT_ABANDONED_0 + i;
                }
                return result;
            }
        }
        // The time is looked at only after a try. A time-out of 0 therefore still makes one
        // attempt, and a signal that arrives right at the deadline is still taken.
        auto now = Clock::now();
        if (milliseconds == 0 || now >= deadline)
            return WAIT_TIMEOUT;
        // A 10 ms wait on a named object looks again after about 4, 8 and 10 ms, while one on
        // private objects sleeps until notified or until the deadline.
        auto until = polling ? std::min(deadline, now + kPollInterval) : deadline;
        if (until == Clock::time_point::max())
            DispatcherCondition().wait(lock);
        else
            DispatcherCondition().wait_until(lock, until);
    }
}

namespace {

// Resolves the handles of a wait; WAIT_FAILED with the Win32 error when one is unusable.
bool ResolveWaitHandles(DWORD count, const HANDLE* handles, bool waitAll,
                        std::vector<std::shared_ptr<KernelObject>>& objects) {
    // A count of 0 passes, even without an array; the callers decide what that means.
    if (count > MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (DWORD i = 0; i < count; ++i) {
        // The vector holds a reference to each object, so closing a handle during the wait does
        // not destroy what is being waited for.
        auto object = ResolveHandle(handles[i]);
        if (!object || !object->IsWaitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        // One object twice cannot be waited for "all" at once.
        if (waitAll && std::find(objects.begin(), objects.end(), object) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        objects.push_back(std::move(object));
    }
    return true;
}

}  // namespace
}  // namespace Platform

using namespace Platform;

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    SyncState initial{};
    // Any nonzero BOOL counts as true and is stored as 1.
    initial.manualReset = bManualReset ? 1 : 0;
    initial.signaled = bInitialState ? 1 : 0;
    return CreateSync(SyncKind::Event, lpName, initial, false);
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName) {
    std::wstring name = NarrowName(lpName);
    return CreateEventW(lpEventAttributes, bManualReset, bInitialState, lpName ? name.c_str() : nullptr);
}

// Turns the flag bits into the two BOOLs of CreateEventW; the desired access is ignored.
HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES lpEventAttributes, LPCWSTR lpName, DWORD dwFlags, DWORD) {
    return CreateEventW(lpEventAttributes, (dwFlags & CREATE_EVENT_MANUAL_RESET) != 0,
                        (dwFlags & CREATE_EVENT_INITIAL_SET) != 0, lpName);
}

HANDLE WINAPI OpenEventW(DWORD, BOOL, LPCWSTR lpName) {
    return OpenSync(SyncKind::Event, lpName);
}

HANDLE WINAPI OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName) {
    std::wstring name = NarrowName(lpName);
    return OpenEventW(dwDesiredAccess, bInheritHandle, lpName ? name.c_str() : nullptr);
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    return ChangeEvent(hEvent, true);
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    return ChangeEvent(hEvent, false);
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
    return CreateSync(SyncKind::Mutex, lpName, SyncState{}, bInitialOwner != FALSE);
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName) {
    std::wstring name = NarrowName(lpName);
    return CreateMutexW(lpMutexAttributes, bInitialOwner, lpName ? name.c_str() : nullptr);
}

HANDLE WINAPI OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
    return OpenSync(SyncKind::Mutex, lpName);
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
    auto mutex = LookupSync(hMutex, SyncKind::Mutex);
    if (!mutex)
        return FALSE;
    std::lock_guard<std::mutex> lock(DispatcherLock());
    bool freed = false;
    {
        CSyncObject::CStateLock guard(*mutex);
        SyncState& s = mutex->State();
        // A free mutex has owner pid 0 and fails here as well, so releasing more often than taking
        // gives ERROR_NOT_OWNER and does not drive the level below zero.
        if (s.ownerPid != getpid() || s.ownerTid != static_cast<int32_t>(CurrentThreadId())) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        // Each take needs its own release: after two takes the first call leaves level 1 and the
        // owner in place, and only the second frees the mutex and wakes waiters.
        if (--s.recursion == 0) {
            s.ownerPid = 0;
            s.ownerTid = 0;
            freed = true;
        }
    }
    if (freed)
        NotifyWaiters();
    return TRUE;
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount,
                               LPCWSTR lpName) {
    // The maximum must be at least 1, and the start count may be 0 or reach the maximum but not
    // exceed it.
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SyncState initial{};
    initial.count = lInitialCount;
    initial.maximum = lMaximumCount;
    return CreateSync(SyncKind::Semaphore, lpName, initial, false);
}

HANDLE WINAPI OpenSemaphoreW(DWORD, BOOL, LPCWSTR lpName) {
    return OpenSync(SyncKind::Semaphore, lpName);
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    auto semaphore = LookupSync(hSemaphore, SyncKind::Semaphore);
    if (!semaphore)
        return FALSE;
    if (lReleaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(DispatcherLock());
    {
        CSyncObject::CStateLock guard(*semaphore);
        SyncState& s = semaphore->State();
        // All or nothing: with count 3 of 3, releasing 1 would make 4, so the count and
        // *lpPreviousCount stay as they were. The sum is formed in 64 bits because a large release
        // count could overflow 32.
        if (static_cast<int64_t>(s.count) + lReleaseCount > s.maximum) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        if (lpPreviousCount)
            *lpPreviousCount = s.count;
        s.count += lReleaseCount;
    }
    NotifyWaiters();
    return TRUE;
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
    // Refused here and not in ResolveWaitHandles, since MsgWaitForMultipleObjects accepts an empty
    // list as a timed sleep.
    if (nCount == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<KernelObject>> objects;
    if (!ResolveWaitHandles(nCount, lpHandles, bWaitAll != FALSE, objects))
        return WAIT_FAILED;
    return WaitOnObjects(objects.data(), nCount, bWaitAll != FALSE, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                      DWORD dwMilliseconds, BOOL) {
    return WaitForMultipleObjects(nCount, lpHandles, bWaitAll, dwMilliseconds);
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

namespace Platform {
// Set by the window layer, whose message queues can end the wait too.
DWORD (*g_messageWait)(DWORD, const HANDLE*, BOOL, DWORD, DWORD) = nullptr;
}  // namespace Platform

// Without the window layer no message queue exists: only the handles and the time-out can end the wait.
DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                       DWORD dwMilliseconds, DWORD dwWakeMask) {
    // The hook gets the untouched arguments, wake mask included, and does its own checking; the
    // path below does not look at the mask.
    if (Platform::g_messageWait)
        return Platform::g_messageWait(nCount, pHandles, fWaitAll, dwMilliseconds, dwWakeMask);
    std::vector<std::shared_ptr<KernelObject>> objects;
    if (!ResolveWaitHandles(nCount, pHandles, fWaitAll != FALSE, objects))
        return WAIT_FAILED;
    if (nCount == 0) {
        if (dwMilliseconds == INFINITE) {
            SetLastError(ERROR_INVALID_PARAMETER);  // nothing could ever end it
            return WAIT_FAILED;
        }
        Sleep(dwMilliseconds);
        return WAIT_TIMEOUT;
    }
    return WaitOnObjects(objects.data(), nCount, fWaitAll != FALSE, dwMilliseconds);
}

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds,
                                         DWORD dwWakeMask, DWORD dwFlags) {
    return MsgWaitForMultipleObjects(nCount, pHandles, (dwFlags & MWMO_WAITALL) != 0, dwMilliseconds,
                                     dwWakeMask);
}

// The signal goes through the public call for the object's kind, so its rules hold: a mutex must
// belong to the caller, and a full semaphore refuses. If that fails no wait is begun. A wait that
// then times out does not take the signal back.
DWORD WINAPI SignalObjectAndWait(HANDLE hObjectToSignal, HANDLE hObjectToWaitOn, DWORD dwMilliseconds, BOOL) {
    auto object = LookupHandleAs<CSyncObject>(hObjectToSignal);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    BOOL signaled = object->Kind() == SyncKind::Event   ? SetEvent(hObjectToSignal)
                    : object->Kind() == SyncKind::Mutex ? ReleaseMutex(hObjectToSignal)
                                                        : ReleaseSemaphore(hObjectToSignal, 1, nullptr);
    if (!signaled)
        return WAIT_FAILED;
    return WaitForSingleObject(hObjectToWaitOn, dwMilliseconds);
}
