/*
 * Exercises events, mutexes, semaphores, waits, threads, thread-local slots, interlocked
 * operations and critical sections through the Win32 calls a program would use, checking results
 * and last errors. Most tests make their own objects, bring in a second thread or a forked process
 * where ownership or sharing matters, and probe state with zero or short waits. Named objects use
 * fixed names shared by the whole machine, so two runs at the same time can meet in them. The
 * teardown tests share one global gate, which each case sets up again before it starts its thread.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Closes its handle at the end of the scope. Copying is off because two copies would close the
// same handle twice; the implicit conversions let it stand wherever a HANDLE is expected. Plain
// HANDLE arrays filled from it own nothing.
struct CHandle {
    HANDLE h = nullptr;
    CHandle(HANDLE handle = nullptr) : h(handle) {}
    ~CHandle() {
        if (h)
            CloseHandle(h);
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    operator HANDLE() const { return h; }
};

// Runs `body` in a forked child process and answers its exit status (the named objects' other process).
int InChildProcess(int (*body)()) {
    // The child leaves through _exit, which skips static destructors and exit handlers. Handles
    // that `body` leaves open are thus dropped by the system and not closed by the library, which
    // is the sudden death some tests need.
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no regular exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The pause gives the test's own thread time to be blocked in its wait before the event is set.
DWORD WINAPI SetEventLater(LPVOID event) {
    Sleep(30);
    SetEvent(static_cast<HANDLE>(event));
    return 5;
}

// Ends without releasing, on purpose. The exit code 1 tells the test that the mutex really was
// taken, so a later abandoned result cannot come from something else.
DWORD WINAPI TakeMutexAndEnd(LPVOID mutex) {
    return WaitForSingleObject(static_cast<HANDLE>(mutex), 0) == WAIT_OBJECT_0 ? 1 : 0;
}

}  // namespace

TEST(SyncEvents, ManualAndAutoResetEventsReleaseAsWin32Does) {
    struct Case {
        BOOL manual;
        DWORD second;  // result of a second zero wait after one satisfied wait
    } cases[] = {{TRUE, WAIT_OBJECT_0}, {FALSE, WAIT_TIMEOUT}};
    for (const auto& c : cases) {
        // A leftover error is planted, so the check below shows that a successful create clears
        // it.
        SetLastError(ERROR_ALREADY_EXISTS);
        CHandle e(CreateEventW(nullptr, c.manual, FALSE, nullptr));
        ASSERT_NE(e.h, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        ASSERT_TRUE(SetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
        // The first satisfied wait left a manual-reset event set, so the second succeeds too; an
        // auto-reset event was consumed by it and times out.
        EXPECT_EQ(WaitForSingleObject(e, 0), c.second) << "manual " << c.manual;
        ASSERT_TRUE(ResetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 10), WAIT_TIMEOUT);
    }
}

TEST(SyncEvents, AutoResetEventWakesExactlyOneOfTwoWaiters) {
    CHandle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            // The 300 ms limit is how the thread that gets nothing ends; without it the join below
            // would hang.
            if (WaitForSingleObject(e, 300) == WAIT_OBJECT_0)
                ++woken;
        });
    // Lets both threads get into their waits, so that one signal meets two sleepers.
    Sleep(50);
    SetEvent(e);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woken.load(), 1);
}

TEST(SyncWaits, WaitForMultipleObjectsPicksTheLowestSignalledOrWaitsForAll) {
    // Only `a` starts unset. All three are manual-reset, so the waits below consume nothing and
    // each check finds the same starting state.
    CHandle a(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CHandle b(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    CHandle c(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    HANDLE handles[] = {a, b, c};
    // b and c are both set, and b has the lower index, hence + 1. The wait for all fails on `a`
    // alone.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 20), WAIT_TIMEOUT);
    // A thread signals the last one while the wait-all blocks.
    HANDLE thread = CreateThread(nullptr, 0, SetEventLater, a, 0, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST(SyncWaits, UnusableArgumentsFailWithTheWin32Errors) {
    CHandle e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // One entry too many, each a valid handle, so the count is the only thing wrong.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e.h);
    HANDLE twice[] = {e, e};
    HANDLE unknown[] = {e, reinterpret_cast<HANDLE>(0x7FF0)};
    // The snapshot is a genuine handle whose object cannot be waited on, a different case from an
    // unknown value though it gives the same error.
    HANDLE notWaitable[] = {snapshot};
    struct Case {
        const char* what;
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD error;
    } cases[] = {
        {"no handles", 0, twice, FALSE, ERROR_INVALID_PARAMETER},
        {"too many", MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
        {"one object twice, all", 2, twice, TRUE, ERROR_INVALID_PARAMETER},
        {"unknown handle", 2, unknown, FALSE, ERROR_INVALID_HANDLE},
        {"not waitable", 1, notWaitable, FALSE, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        // Reset for each case, so an error left by the case before cannot pass for this one. The
        // event is set, so a call that wrongly accepted its arguments would succeed and show up.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // The same handle twice is fine when any one will do.
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    CloseHandle(snapshot);
}

TEST(SyncWaits, MsgWaitWithoutAQueueBehavesAsAHandleWait) {
    CHandle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE handles[] = {e};
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
    SetEvent(e);
    // The event is set already, so the infinite wait returns at once. It also consumes the signal.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, handles, FALSE, INFINITE, 0x156), WAIT_OBJECT_0);
    // No handles and a finite time: the call just sleeps and reports the time-out, where
    // WaitForMultipleObjects would refuse the count of 0.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
}

TEST(SyncWaits, SignalObjectAndWaitSignalsFirstThenWaits) {
    CHandle signal(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    CHandle wait(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_EQ(SignalObjectAndWait(signal, wait, 10, FALSE), WAIT_TIMEOUT);
    // The call before timed out, yet its signal stands: the first step is not undone when the wait
    // fails.
    EXPECT_EQ(WaitForSingleObject(signal, 0), WAIT_OBJECT_0);
    // Owned once from its creation, so the single release inside SignalObjectAndWait frees it
    // completely.
    CHandle mutex(CreateMutexW(nullptr, TRUE, nullptr));
    SetEvent(wait);
    EXPECT_EQ(SignalObjectAndWait(mutex, wait, 0, FALSE), WAIT_OBJECT_0);
    EXPECT_FALSE(ReleaseMutex(mutex));  // it was released by the call
}

TEST(SyncMutexes, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
    CHandle m(CreateMutexW(nullptr, TRUE, nullptr));
    ASSERT_NE(m.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // second level
    DWORD otherWait = 0, otherRelease = 0, otherError = 0;
    // Joined at once, so the captured results are written before they are read. The last error is
    // fetched inside the thread because it belongs to the thread that made the call.
    std::thread([&] {
        otherWait = WaitForSingleObject(m, 10);
        otherRelease = ReleaseMutex(m);
        otherError = GetLastError();
    }).join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT);
    EXPECT_FALSE(otherRelease);
    EXPECT_EQ(otherError, static_cast<DWORD>(ERROR_NOT_OWNER));
    // Two releases answer the two levels, one from the creation and one from the wait. The third
    // finds no owner and fails.
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));  // released more often than taken
    // A thread the platform did not start ends holding it: the next taker hears so.
    std::thread([&] { otherWait = WaitForSingleObject(m, 0); }).join();
    EXPECT_EQ(otherWait, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST(SyncMutexes, MutexOfAnEndedThreadIsAbandonedOnceThenOwnedNormally) {
    CHandle m(CreateMutexW(nullptr, FALSE, nullptr));
    HANDLE thread = CreateThread(nullptr, 0, TakeMutexAndEnd, m.h, 0, nullptr);
    // Waiting for the thread first makes sure the owner has ended before the mutex is tried.
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 1u);
    CloseHandle(thread);
    HANDLE handles[] = {m};
    EXPECT_EQ(WaitForMultipleObjects(1, handles, FALSE, 1000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(m));
    // The first taker used up the abandoned mark, so this take reports plain success.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
}

TEST(SyncSemaphores, CountsDownAndRefusesPostsBeyondTheMaximum) {
    SetLastError(0);
    // A start count of 3 above the maximum of 2 is refused before any object is made.
    EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Starts at 2 of 3: two waits bring it to 0 and the third times out. Releasing 3 then fills it
    // exactly, with 0 as the previous count, and one more would make 4 and is refused.
    CHandle s(CreateSemaphoreW(nullptr, 2, 3, nullptr));
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 3, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_FALSE(SetEvent(s));  // not an event
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(SyncNamed, NamedCreateOfAnExistingObjectSharesItAndSaysSo) {
    CHandle first(CreateEventW(nullptr, TRUE, FALSE, L"Global\\TelvarTestEvent"));
    ASSERT_NE(first.h, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // "Local\" and no prefix reach the same object; the initial state of the second create is ignored.
    CHandle second(CreateEventW(nullptr, FALSE, TRUE, L"Local\\TelvarTestEvent"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CHandle opened(OpenEventW(EVENT_ALL_ACCESS, FALSE, L"TelvarTestEvent"));
    ASSERT_NE(opened.h, nullptr);
    // The second create asked for a set event; a time-out shows that the state of the first one
    // counts.
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    SetEvent(opened);
    // One SetEvent through a third handle satisfies the waits through the other two, so all of
    // them share one state.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // manual reset, as first created

    CHandle narrow(OpenEventA(EVENT_ALL_ACCESS, FALSE, "TelvarTestEvent"));
    EXPECT_NE(narrow.h, nullptr);
}

TEST(SyncNamed, NameErrorsFollowWin32) {
    // Holds the name as a mutex while the cases ask for an event under it. The lambdas capture
    // nothing, which lets them convert to the plain function pointers in the table.
    CHandle mutex(CreateMutexW(nullptr, FALSE, L"TelvarTestKind"));
    struct Case {
        const char* what;
        HANDLE (*call)();
        DWORD error;
    } cases[] = {
        {"open missing", [] { return OpenEventW(EVENT_ALL_ACCESS, FALSE, L"TelvarNoSuchEvent"); },
         ERROR_FILE_NOT_FOUND},
        {"other kind", [] { return CreateEventW(nullptr, TRUE, FALSE, L"TelvarTestKind"); },
         ERROR_INVALID_HANDLE},
        {"open other kind", [] { return OpenEventW(SYNCHRONIZE, FALSE, L"TelvarTestKind"); },
         ERROR_INVALID_HANDLE},
        {"object folder", [] { return CreateEventW(nullptr, TRUE, FALSE, L"Nowhere\\X"); },
         ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(c.call(), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

TEST(SyncNamed, NameGoesAwayWithItsLastHandle) {
    HANDLE a = CreateEventW(nullptr, TRUE, TRUE, L"TelvarShortLived");
    HANDLE b = OpenEventW(EVENT_ALL_ACCESS, FALSE, L"TelvarShortLived");
    CloseHandle(a);
    // One handle is closed, but the other keeps the name alive, so a new open still succeeds.
    CHandle still(OpenEventW(EVENT_ALL_ACCESS, FALSE, L"TelvarShortLived"));
    EXPECT_NE(still.h, nullptr);
    CloseHandle(b);
    CloseHandle(still.h);
    // The handle was closed by hand just above; clearing the member keeps the destructor from
    // closing it a second time.
    still.h = nullptr;
    EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, L"TelvarShortLived"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A fresh create starts from its own initial state.
    CHandle fresh(CreateEventW(nullptr, TRUE, FALSE, L"TelvarShortLived"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // The earlier event of this name was created set. A time-out here shows that nothing of its
    // state lived on.
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
}

TEST(SyncNamed, AnotherProcessSignalsANamedEvent) {
    CHandle e(CreateEventW(nullptr, FALSE, FALSE, L"Global\\TelvarCrossEvent"));
    pid_t pid = fork();
    if (pid == 0) {
        HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Global\\TelvarCrossEvent");
        // Gives the parent time to start waiting. The parent then learns of the signal by polling
        // the shared state, since the child cannot wake a condition in another process.
        Sleep(50);
        _exit(opened && SetEvent(opened) ? 0 : 1);
    }
    EXPECT_EQ(WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
    int status = 0;
    // Collects the child, so no zombie stays behind, and its exit status shows whether the open
    // and the signal worked.
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SyncNamed, NamedMutexOfAProcessThatDiedIsAbandonedAndTheNameOfADeadHolderIsGone) {
    CHandle m(CreateMutexW(nullptr, FALSE, L"TelvarCrossMutex"));
    // The child reports 0 only if it really took the mutex. Its handle is not closed and the mutex
    // not released, so the shared state still names a thread that no longer exists.
    EXPECT_EQ(InChildProcess([] {
                  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, L"TelvarCrossMutex");
                  return opened && WaitForSingleObject(opened, 0) == WAIT_OBJECT_0 ? 0
                                                                                   : 1;  // dies holding it
              }),
              0);
    // The dead owner is found by looking for its thread, not through any message from it. The
    // result must be "abandoned" and not a time-out.
    EXPECT_EQ(WaitForSingleObject(m, 2000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));

    // A thread of this process that took it through its own handle, closed that and ended.
    std::thread([] {
        // This handle has its own object over the same shared state. With it closed, `m` can learn
        // of the owner's end only from the ids left in that state.
        HANDLE own = OpenMutexW(SYNCHRONIZE, FALSE, L"TelvarCrossMutex");
        WaitForSingleObject(own, 0);
        CloseHandle(own);
    }).join();
    EXPECT_EQ(WaitForSingleObject(m, 2000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(m));

    // A process that died without closing leaves no name behind.
    EXPECT_EQ(InChildProcess([] { return CreateEventW(nullptr, TRUE, FALSE, L"TelvarOrphan") ? 0 : 1; }), 0);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L"TelvarOrphan"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(SyncNamed, InitialOwnerOfAFreshNamedMutexHoldsItAgainstOtherProcesses) {
    CHandle m(CreateMutexW(nullptr, TRUE, L"TelvarOwnedMutex"));
    EXPECT_EQ(InChildProcess([] {
                  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, L"TelvarOwnedMutex");
                  // The owner is a live thread of the parent, so the child has to time out; an
                  // abandoned or satisfied result would mean the initial ownership was not in the
                  // shared state.
                  return opened && WaitForSingleObject(opened, 20) == WAIT_TIMEOUT ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(ReleaseMutex(m));
}

DWORD WINAPI ReturnParameter(LPVOID parameter) {
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter));
}

DWORD WINAPI CallExitThread(LPVOID) {
    struct CNote {
        // Sets a last error while the thread is being unwound, so the test also covers a
        // destructor that calls back into the library after ExitThread(77); the exit code must
        // still be 77.
        ~CNote() { SetLastError(1); }  // destructors run on the way out
    } note;
    ExitThread(77);
}

TEST(SyncThreads, ThreadHandleIsSignalledWithTheExitCode) {
    struct Case {
        LPTHREAD_START_ROUTINE start;
        LPVOID parameter;
        DWORD flags;
        DWORD code;
    } cases[] = {
        {ReturnParameter, reinterpret_cast<LPVOID>(42), 0, 42},
        {CallExitThread, nullptr, 0, 77},
        {ReturnParameter, reinterpret_cast<LPVOID>(9), CREATE_SUSPENDED, 9},
    };
    for (const auto& c : cases) {
        DWORD tid = 0;
        HANDLE thread = CreateThread(nullptr, 64 * 1024, c.start, c.parameter, c.flags, &tid);
        ASSERT_NE(thread, nullptr);
        EXPECT_NE(tid, 0u);
        EXPECT_NE(tid, GetCurrentThreadId());
        EXPECT_EQ(GetThreadId(thread), tid);
        // A suspended thread must not have run: its handle stays unset and its code is
        // STILL_ACTIVE. ResumeThread answers the suspend count before the call, hence 1.
        if (c.flags & CREATE_SUSPENDED) {
            DWORD code = 0;
            EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
            EXPECT_TRUE(GetExitCodeThread(thread, &code));
            EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
            EXPECT_EQ(ResumeThread(thread), 1u);
        }
        EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(CloseHandle(thread));
    }
    // -1 is the failure answer, which cannot be mistaken for a suspend count.
    EXPECT_EQ(ResumeThread(reinterpret_cast<HANDLE>(0x7FF0)), static_cast<DWORD>(-1));
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
    EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DWORD self = 0;
    EXPECT_TRUE(GetExitCodeThread(GetCurrentThread(), &self));
    EXPECT_EQ(self, static_cast<DWORD>(STILL_ACTIVE));
    // The caller's own thread and process are still running, so waiting on their pseudo handles
    // has to time out.
    EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), WAIT_TIMEOUT);
}

// A thread's teardown that the test holds up: it reports that it started, waits to be let go, then notes
// that it finished. Both a thread_local object and a pthread key (as libraries keep per-thread data) are
// used.
struct CTeardownGate {
    HANDLE started = nullptr;
    HANDLE release = nullptr;
    // Written by the ending thread and read by the test, hence atomic.
    std::atomic<bool> finished{false};
    void Run() {
        SetEvent(started);
        // Bounded, so a test that stops early does not leave the thread stuck for good.
        WaitForSingleObject(release, 10000);
        Sleep(5);  // a teardown that takes a moment after it is let go
        // Set after the pause: a handle signalled as soon as the gate opens, and not at the real
        // end of the teardown, would let the test read false here.
        finished = true;
    }
};
// Global because neither a thread_local destructor nor a key destructor can be handed the test's
// own objects.
CTeardownGate g_gate;

struct CSlowThreadLocal {
    // Only a thread that sets this goes through the gate; others that touch the object end
    // undisturbed.
    bool armed = false;
    ~CSlowThreadLocal() {
        if (armed)
            g_gate.Run();
    }
};
thread_local CSlowThreadLocal t_slowThreadLocal;

pthread_key_t SlowKey() {
    // Made once, at first use, and kept for the whole run. The destructor runs at the end of a
    // thread whose value for the key is not null.
    static pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, [](void*) { g_gate.Run(); });
        return k;
    }();
    return key;
}

DWORD WINAPI HoldUpThreadLocal(LPVOID how) {
    // Writing to the object also makes sure it exists in this thread, so its destructor is run at
    // the end.
    t_slowThreadLocal.armed = true;
    if (how)
        ExitThread(31);
    return 30;
}

DWORD WINAPI HoldUpKey(LPVOID how) {
    // The value itself is not used; it just has to be non-null for the key's destructor to be
    // called.
    pthread_setspecific(SlowKey(), &g_gate);
    if (how)
        ExitThread(33);
    return 32;
}

TEST(SyncThreads, HandleIsSignalledOnlyAfterTheThreadsTeardown) {
    struct Case {
        LPTHREAD_START_ROUTINE start;
        bool exitThread;
        bool waitMany;
        DWORD code;
    } cases[] = {
        {HoldUpThreadLocal, false, false, 30},
        {HoldUpThreadLocal, true, true, 31},
        {HoldUpKey, false, true, 32},
        {HoldUpKey, true, false, 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        CHandle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        CHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // The gate must be complete before the thread is created, because the ending thread reads
        // these handles. Each case waits for its thread to end before the next one sets them
        // again.
        g_gate.started = started;
        g_gate.release = release;
        g_gate.finished = false;
        // The bool travels as the thread parameter: false becomes a null pointer and means a plain
        // return, true means ExitThread.
        CHandle thread(CreateThread(nullptr, 0, c.start, reinterpret_cast<LPVOID>(c.exitThread), 0, nullptr));
        ASSERT_NE(thread.h, nullptr);
        ASSERT_EQ(WaitForSingleObject(started, 10000), WAIT_OBJECT_0);
        // The routine is done but the teardown is not: the thread is still running.
        HANDLE both[] = {thread, release};
        EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
        // The count of 1 leaves `release` out, so this asks about the thread alone, but through
        // the call for several handles.
        EXPECT_EQ(WaitForMultipleObjects(1, both, FALSE, 0), WAIT_TIMEOUT);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
        SetEvent(release);
        // `release` is manual-reset and stays set, so the wait for both hangs on the thread alone.
        if (c.waitMany)
            EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
        else
            EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        EXPECT_TRUE(g_gate.finished);
        EXPECT_TRUE(GetExitCodeThread(thread, &code));
        EXPECT_EQ(code, c.code);
    }
}

TEST(SyncTls, SlotsArePerThreadAndFreeingClearsThemEverywhere) {
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int here = 0, there = 0;
    ASSERT_TRUE(TlsSetValue(slot, &here));
    std::thread([&] {
        // A new thread sees null, not the other thread's value. ERROR_SUCCESS is what tells an
        // empty slot from a failed call.
        EXPECT_EQ(TlsGetValue(slot), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        TlsSetValue(slot, &there);
        EXPECT_EQ(TlsGetValue(slot), &there);
    }).join();
    // Planted to show that a successful TlsGetValue clears the last error.
    SetLastError(ERROR_INVALID_HANDLE);
    EXPECT_EQ(TlsGetValue(slot), &here);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(TlsFree(slot));
    EXPECT_FALSE(TlsFree(slot));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DWORD again = TlsAlloc();
    EXPECT_EQ(again, slot);  // the lowest free slot comes back, holding nothing
    EXPECT_EQ(TlsGetValue(again), nullptr);
    TlsFree(again);
}

TEST(SyncInterlocked, OperationsReturnTheWin32ValuesAndAreAtomic) {
    // Increment and decrement answer the new value, the exchange forms the old one: 5, 6, 5, then
    // 15 after adding 10 (answering 5), then 1 (answering 15).
    volatile LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 5);
    EXPECT_EQ(InterlockedExchange(&v, 1), 15);
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 2), 1);  // no match: unchanged
    EXPECT_EQ(InterlockedCompareExchange(&v, 9, 1), 1);
    EXPECT_EQ(v, 9);
    // Above 32 bits, so an operation that handled just the lower half would be noticed.
    volatile LONGLONG big = 1ll << 40;
    EXPECT_EQ(InterlockedIncrement64(&big), (1ll << 40) + 1);
    EXPECT_EQ(InterlockedCompareExchange64(&big, 0, (1ll << 40) + 1), (1ll << 40) + 1);
    int target = 0;
    PVOID volatile p = nullptr;
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &target, nullptr), nullptr);
    EXPECT_EQ(InterlockedExchangePointer(&p, nullptr), &target);

    volatile LONG counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                InterlockedIncrement(&counter);
        });
    for (auto& t : threads)
        t.join();
    // 4 threads times 10000 steps; a lost update would leave the sum short.
    EXPECT_EQ(counter, 40000);
}

TEST(SyncCriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    EXPECT_EQ(cs.RecursionCount, 2);
    // Starts as TRUE, so the FALSE checked below must come from the call in the other thread.
    BOOL other = TRUE;
    std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(other);
    // Entered twice, so it takes two leaves before another thread can get in.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread([&] {
        other = TryEnterCriticalSection(&cs);
        // Left by the thread that entered it, as a critical section requires, so it is free again
        // when it is deleted.
        if (other)
            LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(other);
    DeleteCriticalSection(&cs);
}
