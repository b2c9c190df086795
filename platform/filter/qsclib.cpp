// QscLib over fanotify (the real backend) or an in-process queue that tests feed (the test backend).
// Requests wait for a posted buffer, travel to the caller through the connection's completion port and
// end with the caller's reply.
#include <QscLib.h>
#include <telvar/FilterTest.h>
#include <telvar/ProductValues.h>
#include <telvar/Utf16.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "telvar/Config.h"
#include "filter/state.h"
#include "telvar/Drives.h"
#include "telvar/CompletionSource.h"

namespace Platform {
namespace Filter {
namespace {

// Chosen once per connection. With Fanotify the kernel holds real opens until a response is
// written; with Test, Submit feeds the same waiting queue and outcomes land in m_verdicts. Both go
// through Screen, Deliver and Reply, so a change there affects the two alike.
enum class Backend { Fanotify, Test };

// Permission events suspend the opening thread until a response is written. The drive marks and
// the ignore marks use this same mask; if they differed, a kept verdict would leave one kind of
// open still being asked about.
constexpr uint64_t kPermEvents = FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM;
// Room for the path in two-byte UTF-16 units, terminator included, so Deliver copies at most
// kPathUnits - 1 units of it.
constexpr size_t kPathUnits = (QSC_MESSAGE_SIZE - QSC_MESSAGE_PATH_OFFSET) / 2;
constexpr DWORD kDefaultKeptVerdicts = 4096;

// The signal that tells a kept verdict's file is being opened for writing or truncated.
int LeaseSignal() {
    // SIGRTMIN is not a compile-time constant, hence a function. A realtime signal is queued per
    // occurrence and carries the descriptor, so two leases broken together arrive as two signals
    // with their own files.
    return SIGRTMIN + 5;
}

// An inode number is unique only within its device, so both are needed; the ordering makes the
// pair usable as a map key.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator<(const FileId& other) const { return dev != other.dev ? dev < other.dev : ino < other.ino; }
};

// A clean verdict holds for one state of the file; the test backend knows it by these (fanotify keeps
// it in the kernel as an ignore mark that a modification clears).
struct FileState {
    FileId id;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    off_t size = 0;
    bool operator<(const FileState& o) const {
        // FileId offers only less-than, so "different" is asked in both directions. Times and size
        // are compared only when both states are of the same file.
        if (id < o.id || o.id < id)
            return id < o.id;
        return std::tie(mtimeNs, ctimeNs, size) < std::tie(o.mtimeNs, o.ctimeNs, o.size);
    }
};

FileState StateOf(const struct stat& st) {
    FileState state;
    state.id = {st.st_dev, st.st_ino};
    // Seconds and nanoseconds are folded into one number: 2 s and 5 ns become 2000000005. Two
    // changes within the same second therefore still give different states.
    state.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    state.ctimeNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    state.size = st.st_size;
    return state;
}

// Watchdog. The connection forks a small watcher that shares the fanotify descriptor and this page with
// it. While the service's reader beats, the watcher only looks; when the beat stops (the service is
// stopped or hangs) it answers every pending and every new open by the machine's rule, and when the
// service is gone it leaves a record of when, which the next connection reports.
constexpr DWORD kDefaultAnswerTimeoutMs = 5000;
// A running service whose workers have not answered (a slow scan, every worker busy) is given longer.
constexpr DWORD kDefaultScanTimeoutMs = 60000;
// One byte of WatchPage per descriptor number. Code indexing the array must check against this
// bound first, as Respond and HandleEvent do.
constexpr int kWatchedDescriptors = 65536;

// Lives in memory shared by the service and the forked watcher, so it holds only lock-free style
// atomics and no pointers or locks. The service writes beat and pending; the watcher writes the
// gap fields and also clears pending entries it answers.
struct WatchPage {
    std::atomic<uint64_t> beat;      // CLOCK_MONOTONIC ms of the reader's last round
    std::atomic<uint64_t> gapStart;  // CLOCK_REALTIME ms: the watcher answers since then (0: it does not)
    std::atomic<uint64_t> gapAnswered;
    std::atomic<uint64_t> lastGapStart, lastGapEnd, lastGapAnswered;
    std::atomic<uint32_t> gaps;                         // ended gaps
    std::atomic<uint8_t> pending[kWatchedDescriptors];  // 1: the service holds this event unanswered
};

// The two clocks are not interchangeable here: the beat's age is measured on the monotonic clock,
// which a change of the system time does not move, while gap times are realtime because they end
// up as dates in reports.
uint64_t ClockMs(clockid_t clock) {
    struct timespec now {};
    clock_gettime(clock, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

// A realtime ms value as local "YYYY-MM-DD hh:mm:ss".
std::string LocalTimeText(uint64_t ms) {
    time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm local {};
    localtime_r(&seconds, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// fanotify matches a response to its event by the descriptor number the event was read with. That
// lets the watcher answer events the service read, without having those descriptors open. The
// descriptor is not closed here; that stays with whoever read the event.
void AnswerByRule(int fan, int fd, bool allow) {
    struct fanotify_response response {};
    response.fd = fd;
    response.response = allow ? FAN_ALLOW : FAN_DENY;
    (void)!write(fan, &response, sizeof response);
}

// The watcher process: system calls only (it is a fork of a threaded process).
[[noreturn]] void RunWatcher(WatchPage* page, int fan, int parentGone, uint64_t timeoutMs, bool allow,
                             const char* recordPath, const char* recordDraft) {
    // Nothing of the service but the filter's descriptor and the parent's pipe stays open here.
    int keep[2] = {std::min(fan, parentGone), std::max(fan, parentGone)};
    // The three calls close what lies below, between and above the two kept descriptors. With 3
    // and 9 kept, the first range is 3 to 2, which the kernel rejects as empty, then 4 to 8 and 10
    // upward are closed.
    syscall(SYS_close_range, 3, keep[0] - 1, 0);
    syscall(SYS_close_range, keep[0] + 1, keep[1] - 1, 0);
    syscall(SYS_close_range, keep[1] + 1, ~0U, 0);
    alignas(struct fanotify_event_metadata) char buffer[4096];
    for (;;) {
        struct pollfd fds[2] = {{parentGone, POLLIN, 0}, {fan, POLLIN, 0}};
        const bool answering = page->gapStart.load() != 0;
        // While the service beats, the filter is left out of the poll so that the watcher does not
        // compete for its events. The idle wait is a quarter of the timeout, capped: 5000 ms gives
        // 250, 100 ms gives 26. While answering it wakes at least every 50 ms, so that a returning
        // beat is noticed soon.
        poll(fds, answering ? 2 : 1,
             answering ? 50 : static_cast<int>(std::min<uint64_t>(timeoutMs / 4 + 1, 250)));
        // The service held the only write end of this pipe, so its exit, however it comes about,
        // shows up here as a hang-up.
        if (fds[0].revents) {
            // The service is gone: the filter closes with this process, and the next start says since when.
            // Written aside and renamed, so that a reader finds it whole or not at all.
            int record = open(recordDraft, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (record >= 0) {
                char line[64];
                int n = snprintf(line, sizeof line, "%llu\n",
                                 static_cast<unsigned long long>(ClockMs(CLOCK_REALTIME)));
                bool written = write(record, line, static_cast<size_t>(n)) == n;
                close(record);
                if (written)
                    rename(recordDraft, recordPath);
            }
            _exit(0);
        }
        const bool stale = ClockMs(CLOCK_MONOTONIC) - page->beat.load() > timeoutMs;
        if (!stale) {
            if (answering) {
                // The finished gap is copied to the last* fields before the counter goes up. Beat
                // looks at the counter first, so a new count means the copied values are already
                // in place.
                page->lastGapStart = page->gapStart.load();
                page->lastGapEnd = ClockMs(CLOCK_REALTIME);
                page->lastGapAnswered = page->gapAnswered.load();
                page->gapStart = 0;
                page->gaps.fetch_add(1);
            }
            continue;
        }
        if (!answering) {
            // The count is reset before gapStart becomes non-zero, because a non-zero gapStart is
            // what marks a gap as running.
            page->gapAnswered = 0;
            page->gapStart = ClockMs(CLOCK_REALTIME);
        }
        // First what the service holds, then what comes.
        for (int fd = 0; fd < kWatchedDescriptors; ++fd) {
            // The exchange reads and clears the mark in one step, so one held event is counted and
            // answered once per mark, even though the array is walked again on each round of the
            // gap.
            if (page->pending[fd].exchange(0)) {
                AnswerByRule(fan, fd, allow);
                page->gapAnswered.fetch_add(1);
            }
        }
        // The descriptor is non-blocking, so this returns at once with a negative length when
        // nothing is queued, and the loop below then does not run.
        ssize_t length = read(fan, buffer, sizeof buffer);
        auto* event = reinterpret_cast<struct fanotify_event_metadata*>(buffer);
        for (; length > 0 && FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length)) {
            // An event without a file, such as the one reporting a queue overflow, carries a
            // negative descriptor and expects no answer.
            if (event->fd < 0)
                continue;
            if (event->mask & kPermEvents) {
                AnswerByRule(fan, event->fd, allow);
                page->gapAnswered.fetch_add(1);
            }
            // Reading the event opened this descriptor in the watcher's own process, unlike those
            // in the pending array, so it has to be closed here or a long gap would use up the
            // descriptors.
            close(event->fd);
        }
    }
}

// One held open, moving from m_waiting to m_serving to Answer. It owns fd although nothing closes
// it on destruction, so each path that drops a request must hand fd to Answer or Respond first;
// otherwise the opener stays blocked.
struct Request {
    ULONGLONG queuedAt = 0;  // GetTickCount64 when the filter read it
    uint64_t id = 0;         // test backend: the submission
    int fd = -1;             // fanotify: the event's descriptor, answered and closed with the reply
    BYTE kind = QSC_REQUEST_OPEN;
    std::wstring ntPath;
    std::string nativePath;
    FileState state;
};

// The file of a denied access, by identity; its ctime tells a reused inode from the same file.
struct BlockedFile {
    std::string nativePath;
    int64_t ctimeNs = 0;
};

// Buffers handed out with a request, so that a completion can be told to be a message.
std::mutex g_inFlightLock;
// Filled by Deliver and emptied by Reply or Shutdown. It is global rather than per connection
// because QscLib_FileMessageFromOverlapped receives no handle. Where both locks are needed, m_lock
// is taken first.
std::set<const void*> g_inFlight;

class CConnection;
std::mutex g_testLock;
// Weak, so the test entry points can find the attached connection without keeping it alive after
// its handle is closed.
std::weak_ptr<CConnection> g_testConnection;

// A missing value, one too long for the buffer or any text other than "test" selects fanotify. The
// comparison ignores case.
Backend ConfiguredBackend() {
    wchar_t value[64] = {};
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", L"FilterBackend", RRF_RT_REG_SZ,
                     nullptr, value, &size) == ERROR_SUCCESS &&
        lstrcmpiW(value, L"test") == 0)
        return Backend::Test;
    return Backend::Fanotify;
}

// Used on the configured extensions and on the extension of each screened path; the set lookup is
// exact, so both sides must pass through here.
std::wstring Lower(std::wstring text) {
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Expected order is Open, Attach, then any number of Post and Reply calls, then Shutdown. The
// reader thread turns kernel events into requests, callers' threads post buffers and reply, and
// Deliver joins the two from whichever side arrives last. m_lock is not recursive, so Deliver,
// Answer and RememberClean are called with it released.
class CConnection : public CCompletionSource {
public:
    explicit CConnection(Backend backend) : m_backend(backend) {}
    ~CConnection() override { Shutdown(); }

    Backend Kind() const { return m_backend; }

    // Only creates descriptors and reads settings. No drive is marked yet, so nothing is held up
    // until Attach. On failure the destructor closes what was opened.
    bool Open() {
        if (m_backend == Backend::Test)
            return true;
        // A configured zero is raised to 1 for this limit and for both timeouts below.
        m_keptLimit = std::max<DWORD>(1, Platform::ProductDword(L"FilterKeptVerdicts", kDefaultKeptVerdicts));
        m_answerTimeout =
            std::max<DWORD>(1, Platform::ProductDword(L"FilterAnswerTimeout", kDefaultAnswerTimeoutMs));
        m_scanTimeout =
            std::max<DWORD>(1, Platform::ProductDword(L"FilterScanTimeout", kDefaultScanTimeoutMs));
        m_denyUnanswered = Platform::ProductDword(L"FilterDenyUnanswered", 0) != 0;
        // The content class is what permits permission events. Non-blocking reads matter because
        // the reader and the watcher share one event queue and either may find it emptied by the
        // other. With FAN_REPORT_TID an event names the thread, which is what m_registered is
        // keyed by.
        m_fan = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_TID,
                              O_RDONLY | O_LARGEFILE | O_CLOEXEC);
        if (m_fan < 0)
            return false;
        m_stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        return m_stop >= 0;
    }

    // A second call on an attached connection succeeds without marking again. The caller passes
    // its own shared pointer so that a weak reference can be published for the test functions.
    bool Attach(const std::shared_ptr<CConnection>& self) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_attached)
            return true;
        {
            std::lock_guard<std::mutex> test(g_testLock);
            g_testConnection = self;
        }
        if (m_backend == Backend::Test) {
            m_attached = true;
            return true;
        }
        // Every fixed drive's file system, so that each of its mounts (a bind mount, another namespace's
        // copy) is filtered; the drive's mount alone only where the kernel refuses a file-system mark.
        int marked = 0;
        m_marks.clear();
        for (const MappedDrive& drive : CurrentDriveMap()->drives) {
            if (drive.info.type != DRIVE_FIXED)
                continue;
            const std::string root = drive.info.root.empty() ? "/" : drive.info.root;
            // Opened before the mark, which would otherwise ask about this very open.
            int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const char* kind = nullptr;
            // The mount mark is tried only after the file-system mark fails. A drive that refuses
            // both is skipped, and Attach fails only if no drive at all could be marked.
            if (fanotify_mark(m_fan, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kPermEvents, AT_FDCWD,
                              root.c_str()) == 0)
                kind = "file system";
            else if (fanotify_mark(m_fan, FAN_MARK_ADD | FAN_MARK_MOUNT, kPermEvents, AT_FDCWD,
                                   root.c_str()) == 0)
                kind = "mount";
            if (!kind) {
                if (rootFd >= 0)
                    close(rootFd);
                continue;
            }
            ++marked;
            struct stat rootSt {};
            // Kept open for ReachThroughDrive, which needs a descriptor on the same file system to
            // open a file by handle. The list is complete before the reader starts, so the reader
            // walks it without a lock.
            if (rootFd >= 0 && fstat(rootFd, &rootSt) == 0)
                m_roots.push_back({rootSt.st_dev, rootFd});
            else if (rootFd >= 0)
                close(rootFd);
            if (!m_marks.empty())
                m_marks += L"; ";
            m_marks += std::wstring(1, drive.info.letter) + L": " + Utf8ToWide(kind);
        }
        if (marked == 0)
            return false;
        ReportLastRecord();
        StartWatcher();
        // The reader takes the lease signals through its own descriptor: it is born with them blocked.
        sigset_t signals, saved;
        sigemptyset(&signals);
        sigaddset(&signals, LeaseSignal());
        sigaddset(&signals, SIGIO);
        // A new thread inherits its creator's signal mask. Blocking the signals before the thread
        // exists leaves no moment in which one could be delivered to it with the default action,
        // which would end the process. The caller's own mask is restored afterwards.
        pthread_sigmask(SIG_BLOCK, &signals, &saved);
        m_leaseSignals = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
        m_reader = std::thread([this] { ReadEvents(); });
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        m_attached = true;
        return true;
    }

    // Runs from QscLib_DriverClose and again from the destructor. Each step leaves a state the
    // second run skips: a joined thread, descriptors of -1, empty containers, a null page.
    void Shutdown() {
        if (m_reader.joinable()) {
            uint64_t one = 1;
            (void)!write(m_stop, &one, sizeof one);
            m_reader.join();
        }
        // The reader has ended, so the beat has stopped; the watcher must go before it takes that
        // for a hang. It also holds a copy of the filter's descriptor, which would keep the filter
        // alive after the close below.
        StopWatcher();
        std::vector<Request> open;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (auto& request : m_waiting)
                open.push_back(std::move(request));
            m_waiting.clear();
            for (auto& served : m_serving) {
                Forget(served.first);
                open.push_back(std::move(served.second));
            }
            m_serving.clear();
            m_posted.clear();
        }
        // A closed filter holds nothing back.
        for (auto& request : open)
            Answer(request, true);
        // Closed after the answers, since they are written to this descriptor.
        if (m_fan >= 0)
            close(m_fan);
        if (m_stop >= 0)
            close(m_stop);
        m_fan = m_stop = -1;
        for (auto& root : m_roots)
            close(root.second);
        m_roots.clear();
        // m_fan is already -1, so the unmark calls inside fail without effect; the ignore marks
        // went with the filter. What remains is closing the leased descriptors.
        DropKept();
        if (m_leaseSignals >= 0)
            close(m_leaseSignals);
        m_leaseSignals = -1;
        std::lock_guard<std::mutex> test(g_testLock);
        // From the destructor the weak pointer can no longer be locked, so a comparison with this
        // would miss it; the expired test covers that case. A newer connection's entry is left
        // alone.
        if (g_testConnection.lock().get() == this || g_testConnection.expired())
            g_testConnection.reset();
    }

    std::wstring Marks() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_backend == Backend::Test ? L"test" : m_marks;
    }

    // Opens by a registered thread are let through unasked, in HandleEvent as in Submit.
    // Registration is a set, so registering twice still needs only one removal.
    void RegisterThread(DWORD tid, bool add) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (add)
            m_registered.insert(tid);
        else
            m_registered.erase(tid);
    }

    // Hands over a buffer of QSC_MESSAGE_SIZE bytes beginning with an OVERLAPPED. It must stay
    // valid until its completion has been replied to or the port is closed. If a request is
    // already waiting, the buffer is used at once.
    void Post(BYTE* buffer) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_posted.push_back(buffer);
        }
        Deliver();
    }

    // Ends one delivered request. A message that is not being served, for example one replied to
    // twice, gives false. Anything but a clean verdict denies the open, but only an infected one
    // is remembered, so after another verdict the next open is asked about again.
    bool Reply(void* message, BYTE verdict) {
        const bool clean = verdict == QSC_VERDICT_CLEAN;
        Request request;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_serving.find(static_cast<BYTE*>(message));
            if (it == m_serving.end())
                return false;
            request = std::move(it->second);
            m_serving.erase(it);
            Forget(message);
            if (verdict == QSC_VERDICT_INFECTED)
                m_blocked[request.state.id] = {request.nativePath, request.state.ctimeNs};
        }
        // Comes before Answer because it needs the event's descriptor, which Answer closes, and
        // because the verdict is then in place before the opener goes on and may open the file
        // again.
        if (clean)
            RememberClean(request);
        Answer(request, clean);
        return true;
    }

    // Replaces mode and list together. Requests already waiting keep the decision made when they
    // arrived. The extensions must be lower case and without a dot, as QscLib_ExtFilterSet
    // prepares them.
    void SetExtFilter(DWORD mode, std::vector<std::wstring> extensions) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_extMode = mode;
        m_extensions = std::set<std::wstring>(extensions.begin(), extensions.end());
    }

    // Lifts the block on a file and returns whether there was one. The release is logged for
    // TakeReleases either way, so a false result does not mean the call left no trace.
    bool Release(const std::wstring& path, BYTE flag) {
        std::string native;
        bool resolved = ResolveNative(path, native);
        struct stat st {};
        bool exists = resolved && stat(native.c_str(), &st) == 0;
        bool released = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (auto it = m_blocked.begin(); it != m_blocked.end();) {
                // Identity finds a file that was renamed since it was blocked; the stored name
                // finds one that no longer exists or was replaced. The loop does not stop at the
                // first hit, since several entries can share one name.
                bool same = (exists && it->first.dev == st.st_dev && it->first.ino == st.st_ino) ||
                            (resolved && it->second.nativePath == native);
                if (same) {
                    it = m_blocked.erase(it);
                    released = true;
                } else {
                    ++it;
                }
            }
            m_releases.push_back({path, flag});
            if (m_releases.size() > 64)
                m_releases.erase(m_releases.begin());
        }
        m_verdictChanged.notify_all();
        return released;
    }

    void ForgetVerdicts() {
        if (m_backend == Backend::Fanotify) {
            DropKept();
            // Flushing without a mount or file-system flag removes the marks on single files only,
            // so the kept verdicts go and the drives stay filtered.
            fanotify_mark(m_fan, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
            return;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_clean.clear();
    }

    void ReleaseAllBlocked() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_blocked.clear();
    }

    // Test backend.
    uint64_t Submit(const std::string& nativePath, DWORD tid, BYTE kind) {
        if (m_backend != Backend::Test)
            return 0;
        struct stat st {};
        std::unique_lock<std::mutex> guard(m_lock);
        uint64_t id = ++m_nextId;
        // An open that cannot be scanned or comes from a registered thread is decided at once, as
        // HandleEvent does for real events. It still gets an id, so WaitVerdict works the same for
        // it.
        if (stat(nativePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || m_registered.count(tid)) {
            m_verdicts[id] = QscTest::Verdict::Allowed;
            return id;
        }
        Request request;
        request.id = id;
        request.kind = kind;
        request.nativePath = nativePath;
        request.state = StateOf(st);
        QscTest::Verdict early = Screen(request);
        if (early != QscTest::Verdict::Pending) {
            m_verdicts[id] = early;
            return id;
        }
        // The open itself, as the filter's event carries it.
        request.fd = open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        m_verdicts[id] = QscTest::Verdict::Pending;
        m_waiting.push_back(std::move(request));
        // Deliver takes the lock itself, so holding it here would deadlock.
        guard.unlock();
        Deliver();
        return id;
    }

    // Returns as soon as the id is decided, also when it is unknown, in which case the result is
    // Pending just as on a timeout. Verdicts are not removed, so the same id can be asked about
    // again.
    QscTest::Verdict WaitVerdict(uint64_t id, DWORD milliseconds) {
        std::unique_lock<std::mutex> guard(m_lock);
        auto decided = [&] {
            auto it = m_verdicts.find(id);
            return it == m_verdicts.end() || it->second != QscTest::Verdict::Pending;
        };
        m_verdictChanged.wait_for(guard, std::chrono::milliseconds(milliseconds), decided);
        auto it = m_verdicts.find(id);
        return it == m_verdicts.end() ? QscTest::Verdict::Pending : it->second;
    }

    // Holding stops only the hand-over to posted buffers; submissions still queue. The Deliver
    // call does nothing while held and sends what has piled up once released.
    void Hold(bool hold) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_held = hold;
        }
        Deliver();
    }

    uint64_t Sent() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sent;
    }

    bool IsBlocked(const std::string& nativePath) {
        struct stat st {};
        if (stat(nativePath.c_str(), &st) != 0)
            return false;
        std::lock_guard<std::mutex> guard(m_lock);
        return m_blocked.count({st.st_dev, st.st_ino}) != 0;
    }

    // Waits until at least count releases are logged, then takes all of them; on a timeout it
    // takes what there is. With the default count of 0 it does not wait.
    std::vector<QscTest::Release> TakeReleases(size_t count = 0, DWORD milliseconds = 0) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_verdictChanged.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                  [&] { return m_releases.size() >= count; });
        return std::exchange(m_releases, {});
    }

private:
    static void Forget(const void* buffer) {
        std::lock_guard<std::mutex> guard(g_inFlightLock);
        g_inFlight.erase(buffer);
    }

    // Under m_lock: a verdict that needs no scan (Pending when the caller must be asked).
    QscTest::Verdict Screen(Request& request) {
        auto blocked = m_blocked.find(request.state.id);
        if (blocked != m_blocked.end()) {
            // The change time is part of the match because a deleted file's inode number may be
            // given to a new one. Changing the blocked file itself also moves its ctime, and then
            // it is asked about afresh.
            if (blocked->second.ctimeNs == request.state.ctimeNs)
                return QscTest::Verdict::Denied;
            m_blocked.erase(blocked);  // the inode now holds another file
        }
        if (m_backend == Backend::Test && m_clean.count(request.state))
            return QscTest::Verdict::Allowed;
        if (!WantsExtension(request.nativePath))
            return QscTest::Verdict::Allowed;
        if (!ToDevicePath(request.nativePath, request.ntPath))
            return QscTest::Verdict::Allowed;  // outside every drive
        return QscTest::Verdict::Pending;
    }

    // The dot must come after the last slash: "/a.d/run" has no extension, "/a/x.tar.GZ" has "gz".
    // A file without one counts as unlisted, so it is skipped in include mode and scanned in
    // exclude mode. The starting state, exclude with an empty list, scans everything.
    bool WantsExtension(const std::string& nativePath) const {
        size_t slash = nativePath.rfind('/');
        size_t dot = nativePath.rfind('.');
        std::wstring extension;
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
            extension = Lower(Utf8ToWide(nativePath.substr(dot + 1)));
        bool listed = !extension.empty() && m_extensions.count(extension);
        return m_extMode == QSC_EXT_FILTER_INCLUDE ? listed : !listed;
    }

    void RememberClean(const Request& request) {
        if (m_backend == Backend::Test) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_clean.insert(request.state);
            return;
        }
        // Only when the file did not change while it was scanned (inode, ctime and size), and only while
        // nobody may write it: a read lease is refused while the file is open for writing anywhere, a
        // writable shared mapping included, and it is broken by the next open for writing or truncation,
        // which drops the verdict before that open goes on.
        struct stat st {};
        // Also the way out for a request Beat has already answered: its fd is -1 and fstat fails.
        // Equality is again expressed as neither state being less than the other.
        if (fstat(request.fd, &st) != 0 || StateOf(st) < request.state || request.state < StateOf(st))
            return;
        const pid_t reader = m_readerTid.load();
        // The duplicate refers to the same open file as the event's descriptor, so the lease set
        // through it outlives the close in Respond. Before the reader has announced its thread id
        // there is nobody to receive the lease signal, so nothing is kept.
        int kept = reader > 0 ? fcntl(request.fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (kept < 0)
            return;
        struct f_owner_ex owner {};
        owner.type = F_OWNER_TID;
        owner.pid = reader;
        // The signal and its receiver are set before the lease, so a break right after F_SETLEASE
        // already reaches the reader. Setting an explicit signal is also what makes the kernel
        // report the descriptor. The owner is the reader thread because a signal aimed at one
        // thread is read from a signalfd only by that thread.
        if (fcntl(kept, F_SETSIG, LeaseSignal()) != 0 || fcntl(kept, F_SETOWN_EX, &owner) != 0 ||
            fcntl(kept, F_SETLEASE, F_RDLCK) != 0) {
            close(kept);
            return;
        }
        // Set only once the lease is held: the other way round, a writer could get in between and
        // leave a mark that no signal would clear.
        if (fanotify_mark(m_fan, FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, kPermEvents, kept, nullptr) != 0) {
            close(kept);
            return;
        }
        std::lock_guard<std::mutex> guard(m_keptLock);
        // Descriptor numbers are reused, so the number alone does not identify a verdict. Suppose
        // 40 is kept as generation 7, dropped by a lease break, then kept again as generation 12.
        // The old entry (40, 7) in m_keptOrder no longer matches the map, and trimming skips it
        // instead of dropping the newer verdict.
        const uint64_t generation = ++m_keptGeneration;
        m_kept[kept] = generation;
        m_keptOrder.emplace_back(kept, generation);
        // Bounded: the oldest verdict goes first.
        while (m_kept.size() > m_keptLimit && !m_keptOrder.empty()) {
            auto [fd, born] = m_keptOrder.front();
            m_keptOrder.pop_front();
            auto it = m_kept.find(fd);
            if (it != m_kept.end() && it->second == born)
                DropKeptLocked(it);
        }
    }

    // Under m_keptLock: the verdict leaves the kernel before its lease goes, so a waiting writer's open
    // is already asked about.
    void DropKeptLocked(std::map<int, uint64_t>::iterator it) {
        fanotify_mark(m_fan, FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, kPermEvents, it->first, nullptr);
        close(it->first);
        m_kept.erase(it);
    }

    // With a descriptor it drops that verdict, or does nothing if it is no longer kept; without
    // one it drops them all. Losing a verdict costs a new scan and nothing else.
    void DropKept(int fd = -1) {
        std::lock_guard<std::mutex> guard(m_keptLock);
        if (fd >= 0) {
            auto it = m_kept.find(fd);
            if (it != m_kept.end())
                DropKeptLocked(it);
            return;
        }
        while (!m_kept.empty())
            DropKeptLocked(m_kept.begin());
        m_keptOrder.clear();
    }

    void ReadLeaseSignals() {
        struct signalfd_siginfo info {};
        // Drains the queue until the non-blocking read finds nothing more. A writer stays blocked
        // in its open until its file's lease is given up, which closing the kept descriptor does.
        while (read(m_leaseSignals, &info, sizeof info) == sizeof info) {
            // SIGIO: the signal queue overflowed, and which file it was is lost.
            if (static_cast<int>(info.ssi_signo) == SIGIO)
                DropKept();
            else
                DropKept(info.ssi_fd);
        }
    }

    // Gives the opener its outcome and takes the descriptor out of the request. It locks m_lock
    // itself in the test backend, so Shutdown first moves its requests out of the containers.
    void Answer(Request& request, bool allow) {
        if (m_backend == Backend::Test) {
            if (request.fd >= 0)
                close(request.fd);
            request.fd = -1;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_verdicts[request.id] = allow ? QscTest::Verdict::Allowed : QscTest::Verdict::Denied;
            }
            m_verdictChanged.notify_all();
            return;
        }
        Respond(request.fd, allow);
        request.fd = -1;
    }

    // Closes fd after answering, so each event's descriptor must come here once. A value of -1
    // means already answered and is ignored.
    void Respond(int fd, bool allow) {
        if (fd < 0)
            return;
        // Cleared before the descriptor is closed, since the number may be reused at once by
        // another file and must not still count as a held event.
        if (m_watch && fd < kWatchedDescriptors)
            m_watch->pending[fd] = 0;
        struct fanotify_response response {};
        response.fd = fd;
        response.response = allow ? FAN_ALLOW : FAN_DENY;
        if (m_fan >= 0)
            (void)!write(m_fan, &response, sizeof response);
        close(fd);
    }

    // Pairs waiting requests with posted buffers and completes them on the port. A buffer belongs to the
    // port it was posted for: once that port is closed its owner may have freed it, so every buffer
    // still posted is dropped unwritten and the request waits for the next one.
    void Deliver() {
        std::lock_guard<std::mutex> guard(m_lock);
        while (!m_held && !m_posted.empty() && !m_waiting.empty()) {
            BYTE* buffer = m_posted.front();
            Request& request = m_waiting.front();
            // The buffer is written inside the callback, which runs only for an open port, because
            // after the port closes the memory may be gone. The callback reads the request by
            // reference, so the request is moved out only after posting has succeeded.
            bool posted = PostCompletionIfOpen(0, reinterpret_cast<LPOVERLAPPED>(buffer), [&] {
                // Starts behind the OVERLAPPED, whose contents belong to the completion, and
                // clears the header up to the path so that no bytes of an earlier message remain.
                std::memset(buffer + sizeof(OVERLAPPED), 0, QSC_MESSAGE_PATH_OFFSET - sizeof(OVERLAPPED));
                buffer[QSC_MESSAGE_KIND_OFFSET] = request.kind;
                const int32_t object = request.fd;
                std::memcpy(buffer + QSC_MESSAGE_OBJECT_OFFSET, &object, sizeof object);
                std::string path = EncodeUtf16LE(request.ntPath);
                // Lengths are in bytes here: with 100 units of room, at most 198 bytes of path are
                // kept and two zero bytes end it, filling 200.
                path.resize(std::min(path.size(), (kPathUnits - 1) * 2));
                path.append(2, '\0');
                std::memcpy(buffer + QSC_MESSAGE_PATH_OFFSET, path.data(), path.size());
                std::lock_guard<std::mutex> flight(g_inFlightLock);
                g_inFlight.insert(buffer);
            });
            if (!posted) {
                m_posted.clear();
                return;
            }
            m_posted.pop_front();
            // A worker may pick up the completion and reply before this line runs. It then waits
            // in Reply for m_lock, so it still finds the entry.
            m_serving.emplace(buffer, std::move(request));
            m_waiting.pop_front();
            ++m_sent;
        }
    }

    // The tid belongs to this process exactly if it is listed among its own tasks; the main
    // thread's id equals the process id and needs no lookup.
    static bool IsOwnThread(pid_t tid) {
        if (tid == getpid())
            return true;
        std::string task = "/proc/self/task/" + std::to_string(tid);
        return access(task.c_str(), F_OK) == 0;
    }

    // Takes over event->fd: each path either closes it, passes it to Respond or puts it into
    // m_waiting. It runs on the reader thread, the only one answering new events, so it must not
    // wait for a scan.
    void HandleEvent(const struct fanotify_event_metadata* event) {
        if (event->fd < 0)
            return;
        if (!(event->mask & kPermEvents)) {
            close(event->fd);
            return;
        }
        const pid_t tid = event->pid;
        struct stat st {};
        bool regular = fstat(event->fd, &st) == 0 && S_ISREG(st.st_mode);
        bool registered;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            registered = m_registered.count(static_cast<DWORD>(tid)) != 0;
        }
        // The service never waits on itself: its own accesses (scans, quarantine, deletion) go through.
        if (!regular || registered || IsOwnThread(tid)) {
            Respond(event->fd, true);
            return;
        }
        Request request;
        request.fd = event->fd;
        request.kind = (event->mask & FAN_OPEN_EXEC_PERM) ? QSC_REQUEST_EXECUTE : QSC_REQUEST_OPEN;
        request.state = StateOf(st);
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", event->fd);
        char target[4096];
        ssize_t length = readlink(link, target, sizeof target - 1);
        // Without a name the file can be neither screened nor reported, so the open goes through.
        if (length <= 0) {
            Respond(event->fd, true);
            return;
        }
        request.nativePath.assign(target, static_cast<size_t>(length));
        std::wstring device;
        // Tried only when the name lies outside the mapped drives. If that finds nothing, the name
        // stays as it was and Screen allows the open.
        if (!ToDevicePath(request.nativePath, device))
            ReachThroughDrive(event->fd, st.st_dev, request.nativePath);
        QscTest::Verdict early;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            early = Screen(request);
            if (early == QscTest::Verdict::Pending) {
                request.queuedAt = GetTickCount64();
                // Marked under the same lock that queues the request. From here on the watcher can
                // answer the open if this process stops before a worker does.
                if (m_watch && request.fd < kWatchedDescriptors)
                    m_watch->pending[request.fd] = 1;
                m_waiting.push_back(std::move(request));
            }
        }
        // The moved-from request is not used again; event->fd still holds the number. Both calls
        // come after the lock is released because Deliver locks it again.
        if (early != QscTest::Verdict::Pending)
            Respond(event->fd, early == QscTest::Verdict::Allowed);
        else
            Deliver();
    }

    // A file of a drive's file system opened through another mount (a bind mount, another namespace's
    // copy) is named by its path under the drive, found from its handle.
    void ReachThroughDrive(int fd, dev_t dev, std::string& nativePath) {
        for (const auto& root : m_roots) {
            if (root.first != dev)
                continue;
            alignas(struct file_handle) char space[sizeof(struct file_handle) + MAX_HANDLE_SZ];
            auto* handle = reinterpret_cast<struct file_handle*>(space);
            handle->handle_bytes = MAX_HANDLE_SZ;
            int mountId = 0;
            // With an empty name and AT_EMPTY_PATH the handle is taken from the descriptor itself,
            // so no path has to be resolved.
            if (name_to_handle_at(fd, "", handle, &mountId, AT_EMPTY_PATH) != 0)
                return;
            // Opened relative to the drive's root, the file gets a name under that mount, which
            // the readlink below returns. O_PATH is enough because only the name is wanted.
            int reached = open_by_handle_at(root.second, handle, O_PATH | O_CLOEXEC);
            if (reached < 0)
                return;
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", reached);
            char target[4096];
            ssize_t length = readlink(link, target, sizeof target - 1);
            close(reached);
            if (length > 0)
                nativePath.assign(target, static_cast<size_t>(length));
            return;
        }
    }

    // The reader's round: the watcher sees it alive; what the workers did not answer in time is answered
    // by the rule here, and the watcher's gaps are reported.
    void Beat() {
        if (m_watch)
            m_watch->beat = ClockMs(CLOCK_MONOTONIC);
        const ULONGLONG now = GetTickCount64();
        std::vector<int> late;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Requests are queued in the order they were stamped, so the loop can stop at the
            // first one still in time. At 60000 ms, one queued at tick 1000 is answered in the
            // first round after tick 61000.
            while (!m_waiting.empty() && now - m_waiting.front().queuedAt > m_scanTimeout) {
                late.push_back(m_waiting.front().fd);
                m_waiting.pop_front();
            }
            for (auto& served : m_serving) {
                // m_serving is ordered by buffer address, not age, so all of it is checked. The
                // entry stays, since its buffer is still with a worker whose Reply must find it;
                // with fd at -1 that reply neither writes a second response nor keeps a verdict.
                if (served.second.fd >= 0 && now - served.second.queuedAt > m_scanTimeout) {
                    late.push_back(served.second.fd);
                    served.second.fd = -1;  // the worker's reply finds it answered
                }
            }
            if (!late.empty()) {
                m_lateAnswered += late.size();
                AddReportLocked("opens not answered within " + std::to_string(m_scanTimeout) +
                                " ms: " + std::to_string(late.size()) +
                                (m_denyUnanswered ? " denied" : " allowed unscanned"));
            }
            if (m_watch && m_watch->gaps.load() != m_gapsSeen) {
                m_gapsSeen = m_watch->gaps.load();
                const uint64_t start = m_watch->lastGapStart, end = m_watch->lastGapEnd;
                // The length is cut to six characters: a gap of 12345 ms reads "12.345". The rule
                // it names is the one the watcher was forked with, as m_denyUnanswered is set only
                // in Open.
                AddReportLocked("the service did not answer from " + LocalTimeText(start) + " for " +
                                std::to_string((end - start) / 1000.0).substr(0, 6) +
                                " s: " + std::to_string(m_watch->lastGapAnswered.load()) + " opens " +
                                (m_denyUnanswered ? "denied" : "allowed unscanned"));
            }
        }
        for (int fd : late)
            Respond(fd, !m_denyUnanswered);
    }

    // Requires m_lock. Keeps the newest 64 lines, so without a reader of reports the oldest are
    // lost first.
    void AddReportLocked(const std::string& text) {
        m_reports.push_back(Utf8ToWide(text));
        if (m_reports.size() > 64)
            m_reports.pop_front();
        m_verdictChanged.notify_all();
    }

    // Where a watcher leaves the time the service stopped answering.
    static std::string UnprotectedRecordPath() { return RunPath("filter") + "/unprotected"; }

    // What a watcher of an earlier connection left: the service had ended at that time.
    void ReportLastRecord() {
        const std::string path = UnprotectedRecordPath();
        int record = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (record < 0)
            return;
        char text[64] = {};
        ssize_t length = read(record, text, sizeof text - 1);
        close(record);
        // Removed once read, so that one outage is reported by one start only, even when its
        // content turns out unusable.
        unlink(path.c_str());
        const uint64_t since = length > 0 ? std::strtoull(text, nullptr, 10) : 0;
        if (since == 0)
            return;
        const uint64_t now = ClockMs(CLOCK_REALTIME);
        AddReportLocked("the service had ended at " + LocalTimeText(since) + ": unprotected for " +
                        std::to_string((now > since ? now - since : 0) / 1000) + " s until this start");
    }

    void StartWatcher() {
        void* page =
            mmap(nullptr, sizeof(WatchPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return;
        m_watch = new (page) WatchPage();
        // Set before the fork: a beat of zero would look stale in the watcher's first round.
        m_watch->beat = ClockMs(CLOCK_MONOTONIC);
        int gone[2];
        if (pipe2(gone, O_CLOEXEC) != 0)
            return;
        // Built before the fork because the child must not allocate: another thread may have held
        // the allocator's lock at that moment, and in the child nobody would ever release it.
        const std::string record = UnprotectedRecordPath();
        const std::string draft = record + ".new";
        const uint64_t timeout = m_answerTimeout;
        const bool allow = !m_denyUnanswered;
        pid_t child = fork();
        if (child == 0) {
            // The child must give up its copy of the write end; as long as it held one itself, the
            // pipe would not report the service's end.
            close(gone[1]);
            RunWatcher(m_watch, m_fan, gone[0], timeout, allow, record.c_str(), draft.c_str());
        }
        close(gone[0]);
        if (child < 0) {
            close(gone[1]);
            return;
        }
        m_watcher = child;
        m_watcherPipe = gone[1];
    }

    void StopWatcher() {
        if (m_watcher > 0) {
            // Killed and reaped before the pipe is closed. Closing the pipe first would look like
            // the service's death and leave a record of an outage on an orderly shutdown.
            kill(m_watcher, SIGKILL);
            waitpid(m_watcher, nullptr, 0);
            m_watcher = -1;
        }
        if (m_watcherPipe >= 0)
            close(m_watcherPipe);
        m_watcherPipe = -1;
        if (m_watch)
            munmap(m_watch, sizeof(WatchPage));
        m_watch = nullptr;
    }

public:
    // Waits up to `milliseconds` for a line about unprotected time; false when none came.
    bool TakeReport(std::wstring& line, DWORD milliseconds) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_verdictChanged.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                  [&] { return !m_reports.empty(); });
        if (m_reports.empty())
            return false;
        line = m_reports.front();
        m_reports.pop_front();
        return true;
    }

private:
    // The single place where the service reads kernel events, and the source of the beat. It ends
    // on m_stop or a poll error other than an interruption.
    void ReadEvents() {
        m_readerTid = static_cast<pid_t>(GetCurrentThreadId());
        alignas(struct fanotify_event_metadata) char buffer[16384];
        for (;;) {
            struct pollfd fds[3] = {{m_fan, POLLIN, 0}, {m_stop, POLLIN, 0}, {m_leaseSignals, POLLIN, 0}};
            // The wait is bounded by a quarter of the answer timeout so that Beat runs several
            // times within it even when no file is opened. A descriptor of -1, as when signalfd
            // failed, is ignored by poll.
            if (poll(fds, 3, static_cast<int>(std::min<DWORD>(m_answerTimeout / 4 + 1, 250))) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents)
                return;
            if (fds[2].revents)
                ReadLeaseSignals();
            Beat();
            if (!(fds[0].revents & POLLIN))
                continue;
            // May find nothing despite the poll, since the watcher may have read the events in
            // between; the descriptor is non-blocking, so the round simply ends.
            ssize_t length = read(m_fan, buffer, sizeof buffer);
            if (length <= 0)
                continue;
            auto* event = reinterpret_cast<struct fanotify_event_metadata*>(buffer);
            for (; FAN_EVENT_OK(event, length); event = FAN_EVENT_NEXT(event, length))
                if (event->vers == FANOTIFY_METADATA_VERSION)
                    HandleEvent(event);
        }
    }

    const Backend m_backend;
    std::mutex m_lock;  // guards everything below but the descriptors and the reader
    bool m_attached = false;
    std::wstring m_marks;  // what each drive was marked by, for the log
    std::deque<BYTE*> m_posted;
    std::deque<Request> m_waiting;
    // Requests a worker is scanning, keyed by the buffer that carried them, which is also what
    // Reply receives.
    std::map<BYTE*, Request> m_serving;
    std::set<DWORD> m_registered;
    std::map<FileId, BlockedFile> m_blocked;
    DWORD m_extMode = QSC_EXT_FILTER_EXCLUDE;
    std::set<std::wstring> m_extensions;
    int m_fan = -1;
    int m_stop = -1;
    // Each filtered drive's root (opened for reading), by its device.
    int m_leaseSignals = -1;
    DWORD m_answerTimeout = kDefaultAnswerTimeoutMs;  // the service's reader stopped beating
    DWORD m_scanTimeout = kDefaultScanTimeoutMs;      // the reader beats, but no worker answered
    bool m_denyUnanswered = false;
    WatchPage* m_watch = nullptr;
    pid_t m_watcher = -1;
    int m_watcherPipe = -1;  // closed by the service's end, which the watcher sees
    uint32_t m_gapsSeen = 0;
    uint64_t m_lateAnswered = 0;
    std::deque<std::wstring> m_reports;
    std::atomic<pid_t> m_readerTid{0};
    // Clean verdicts the kernel keeps (ignore marks), each with the leased descriptor that guards it.
    std::mutex m_keptLock;
    std::map<int, uint64_t> m_kept;  // descriptor -> generation
    std::deque<std::pair<int, uint64_t>> m_keptOrder;
    uint64_t m_keptGeneration = 0;
    DWORD m_keptLimit = kDefaultKeptVerdicts;
    std::vector<std::pair<dev_t, int>> m_roots;
    std::thread m_reader;
    std::vector<QscTest::Release> m_releases;
    // Test backend.
    std::set<FileState> m_clean;
    std::map<uint64_t, QscTest::Verdict> m_verdicts;
    // Shared by verdicts, releases and reports. Waiters of different kinds sleep on it, so it must
    // be signalled with notify_all and each wait needs its own condition.
    std::condition_variable m_verdictChanged;
    // Incremented before use, so the first id is 1 and 0 can stand for "not submitted".
    uint64_t m_nextId = 0;
    bool m_held = false;
    uint64_t m_sent = 0;
};

// Reverses the cast made in QscLib_DriverOpen. The shared pointer keeps the connection alive for
// the length of the call, even if another thread closes the handle meanwhile.
std::shared_ptr<CConnection> Lookup(DWORD handle) {
    return LookupHandleAs<CConnection>(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)));
}

std::shared_ptr<CConnection> TestConnection() {
    std::lock_guard<std::mutex> guard(g_testLock);
    return g_testConnection.lock();
}

}  // namespace

// Every form the callers name a file in: C:\a, \\?\C:\a, \??\C:\a, \??\Volume{GUID}\a,
// \Device\HarddiskVolumeN\a.
bool ResolveNative(const std::wstring& path, std::string& native) {
    std::wstring windows = path;
    if (windows.compare(0, 4, L"\\??\\") == 0)
        windows[1] = L'\\';
    if (windows.compare(0, 8, L"\\Device\\") == 0) {
        std::wstring dos;
        if (!DevicePathToDosPath(windows, dos))
            return false;
        windows = dos;
    }
    return ToNativePath(windows, native);
}

}  // namespace Filter
}  // namespace Platform

using Platform::Filter::CConnection;

// Returns 0 with a handle, or -1 with the last error set; the handle is zeroed first, so a failed
// call does not leave an old value. Opening alone filters nothing until QscLib_ScannerAttach.
int QscLib_DriverOpen(DWORD* handle, DWORD) {
    if (!handle)
        return -1;
    *handle = 0;
    if (!Platform::Filter::IsDriverLoaded(L"qsc")) {
        SetLastError(ERROR_NOT_READY);
        return -1;
    }
    auto connection = std::make_shared<CConnection>(Platform::Filter::ConfiguredBackend());
    if (!connection->Open()) {
        // Relies on errno still being that of the failed call in Open, so nothing that could
        // change it may be put in between.
        SetLastError(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_NOT_SUPPORTED);
        return -1;
    }
    *handle = static_cast<DWORD>(reinterpret_cast<uintptr_t>(Platform::InsertHandle(connection)));
    return 0;
}

int QscLib_ScannerAttach(DWORD handle) {
    auto connection = Platform::Filter::Lookup(handle);
    return connection && connection->Attach(connection) ? 0 : -1;
}

int QscLib_ThreadReg(DWORD handle, DWORD threadId) {
    auto connection = Platform::Filter::Lookup(handle);
    if (!connection)
        return -1;
    // A thread id of 0 stands for the calling thread, here and in QscLib_ThreadUnReg.
    connection->RegisterThread(threadId ? threadId : GetCurrentThreadId(), true);
    return 0;
}

int QscLib_ThreadUnReg(DWORD handle, DWORD threadId) {
    auto connection = Platform::Filter::Lookup(handle);
    if (!connection)
        return -1;
    connection->RegisterThread(threadId ? threadId : GetCurrentThreadId(), false);
    return 0;
}

int QscLib_FileGetMessageAsync(DWORD handle, void* message) {
    auto connection = Platform::Filter::Lookup(handle);
    if (!connection || !message)
        return -1;
    connection->Post(static_cast<BYTE*>(message));
    return 0;
}

// The OVERLAPPED is the first part of the message, so both have the same address. Null tells the
// caller that the completion on its port is something other than a filter message awaiting a
// reply.
void* QscLib_FileMessageFromOverlapped(LPOVERLAPPED overlapped) {
    std::lock_guard<std::mutex> guard(Platform::Filter::g_inFlightLock);
    return Platform::Filter::g_inFlight.count(overlapped) ? overlapped : nullptr;
}

int QscLib_FileReplyMessage(DWORD handle, void* message, BYTE verdict) {
    auto connection = Platform::Filter::Lookup(handle);
    return connection && connection->Reply(message, verdict) ? 0 : -1;
}

int QscLib_ExtFilterSet(DWORD handle, const void* record, DWORD size) {
    auto connection = Platform::Filter::Lookup(handle);
    if (!connection || !record || size < 14)
        return -1;
    const BYTE* bytes = static_cast<const BYTE*>(record);
    uint32_t mode;
    uint16_t separator, count;
    std::memcpy(&mode, bytes + 4, 4);
    std::memcpy(&separator, bytes + 8, 2);
    std::memcpy(&count, bytes + 10, 2);
    // The text starts at byte 12 and two more bytes follow it. "exe;dll" has 7 units, so its
    // record must be exactly 28 bytes; this is checked before the text is read.
    if (size != 2u * count + 14 || mode > QSC_EXT_FILTER_INCLUDE)
        return -1;
    std::wstring list = Platform::DecodeUtf16LE(bytes + 12, 2u * count);
    std::vector<std::wstring> extensions;
    size_t start = 0;
    // Runs once more after the last separator. "exe;dll" gives items at 0 and 4, then start is 8,
    // past the size of 7. Empty items, as from a trailing separator, are dropped below.
    while (start <= list.size()) {
        size_t end = list.find(static_cast<wchar_t>(separator), start);
        if (end == std::wstring::npos)
            end = list.size();
        std::wstring item = list.substr(start, end - start);
        // Strips leading stars, dots and spaces, so "*.EXE", ".exe" and "exe" all become "exe". An
        // item made only of these, such as "*.*", is ignored.
        size_t first = item.find_first_not_of(L"*. ");
        if (first != std::wstring::npos)
            extensions.push_back(Platform::Filter::Lower(item.substr(first)));
        start = end + 1;
    }
    connection->SetExtFilter(mode, std::move(extensions));
    return 0;
}

int QscLib_BlockedFileRelease(DWORD handle, const void* record, DWORD size, BYTE flag) {
    auto connection = Platform::Filter::Lookup(handle);
    // Four bytes precede the path and at least one unit of it must follow, hence the minimum of 6.
    // The result is -1 also when the path was valid but not blocked.
    if (!connection || !record || size < 6 || size % 2)
        return -1;
    std::wstring path =
        Platform::DecodeUtf16LE(static_cast<const BYTE*>(record) + 4, size - 4, /*stopAtNul=*/true);
    return connection->Release(path, flag) ? 0 : -1;
}

int QscLib_GetDosName(LPCWSTR ntDeviceName, LPWSTR buffer, DWORD size) {
    // Room is needed for the letter, the colon and the terminator. Only the drive is returned,
    // whatever path follows the device name.
    if (!ntDeviceName || !buffer || size < 3)
        return -1;
    std::wstring dos;
    if (!Platform::DevicePathToDosPath(ntDeviceName, dos) || dos.size() < 2)
        return -1;
    buffer[0] = dos[0];
    buffer[1] = L':';
    buffer[2] = L'\0';
    return 0;
}

int QscLib_DriverClose(DWORD handle) {
    auto connection = Platform::Filter::Lookup(handle);
    if (!connection)
        return -1;
    // The handle goes first and the local shared pointer keeps the object for Shutdown. Calls that
    // looked the connection up earlier may still be running on it.
    Platform::RemoveHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)));
    connection->Shutdown();
    return 0;
}

int QscLib_ForgetVerdicts(DWORD handle) {
    auto connection = Platform::Filter::Lookup(handle);
    if (!connection)
        return -1;
    connection->ForgetVerdicts();
    return 0;
}

int QscLib_ReleaseBlockedFiles(DWORD handle) {
    auto connection = Platform::Filter::Lookup(handle);
    if (!connection)
        return -1;
    // Drops the remembered denials only; clean verdicts are the business of QscLib_ForgetVerdicts.
    connection->ReleaseAllBlocked();
    return 0;
}

// Looks the name up from the descriptor in the message, so it must be called before the reply,
// which closes that descriptor. A name of 10 characters needs a size of 11; a smaller buffer fails
// rather than shortening it.
int QscLib_FileMessageObjectName(const void* message, LPWSTR buffer, DWORD size) {
    if (!message || !buffer)
        return -1;
    int32_t object = -1;
    std::memcpy(&object, static_cast<const BYTE*>(message) + QSC_MESSAGE_OBJECT_OFFSET, sizeof object);
    if (object < 0)
        return -1;
    std::wstring name = Platform::OpenedFileName(object);
    if (name.size() >= size)
        return -1;
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = L'\0';
    return 0;
}

int QscLib_TakeProtectionReport(DWORD handle, LPWSTR buffer, DWORD size, DWORD milliseconds) {
    auto connection = Platform::Filter::Lookup(handle);
    std::wstring line;
    // TakeReport comes last in the condition because it removes the line: with a bad buffer the
    // report stays queued. For the same reason a line too long is cut below instead of failing the
    // call.
    if (!connection || !buffer || size == 0 || !connection->TakeReport(line, milliseconds))
        return -1;
    line.resize(std::min<size_t>(line.size(), size - 1));
    std::copy(line.begin(), line.end(), buffer);
    buffer[line.size()] = L'\0';
    return 0;
}

int QscLib_DescribeMarks(DWORD handle, LPWSTR buffer, DWORD size) {
    auto connection = Platform::Filter::Lookup(handle);
    if (!connection || !buffer || size == 0)
        return -1;
    std::wstring marks = connection->Marks();
    if (marks.size() >= size)
        return -1;
    std::copy(marks.begin(), marks.end(), buffer);
    buffer[marks.size()] = L'\0';
    return 0;
}

namespace QscTest {

// True for an attached connection of either backend, since Attach publishes both. Submitting works
// only on the test backend and returns 0 otherwise.
bool IsAttached() {
    return Platform::Filter::TestConnection() != nullptr;
}

uint64_t SubmitOpen(const std::string& nativePath, DWORD threadId, BYTE kind) {
    auto connection = Platform::Filter::TestConnection();
    return connection ? connection->Submit(nativePath, threadId, kind) : 0;
}

Verdict WaitVerdict(uint64_t id, DWORD milliseconds) {
    auto connection = Platform::Filter::TestConnection();
    return connection ? connection->WaitVerdict(id, milliseconds) : Verdict::Pending;
}

void HoldRequests(bool hold) {
    if (auto connection = Platform::Filter::TestConnection())
        connection->Hold(hold);
}

uint64_t RequestsSent() {
    auto connection = Platform::Filter::TestConnection();
    return connection ? connection->Sent() : 0;
}

bool IsBlocked(const std::string& nativePath) {
    auto connection = Platform::Filter::TestConnection();
    return connection && connection->IsBlocked(nativePath);
}

std::vector<Release> TakeReleases() {
    auto connection = Platform::Filter::TestConnection();
    return connection ? connection->TakeReleases() : std::vector<Release>{};
}

std::vector<Release> WaitReleases(size_t count, DWORD milliseconds) {
    auto connection = Platform::Filter::TestConnection();
    return connection ? connection->TakeReleases(count, milliseconds) : std::vector<Release>{};
}

}  // namespace QscTest
