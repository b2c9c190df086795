// Per-thread message queues: sent, posted and input messages, WM_PAINT and timers, hooks, and waits.
#include "User.h"
#include "ui/user/Session.h"

#include <algorithm>
#include <atomic>

namespace Platform {
extern DWORD (*g_messageWait)(DWORD, const HANDLE*, BOOL, DWORD, DWORD);
}

namespace User {

using Clock = std::chrono::steady_clock;

// The null test covers a queue whose thread has ended: ~Holder closes the event and clears wake,
// while a window or a sender may still hold the queue.
void Queue::Wake() {
    if (wake)
        SetEvent(wake);
}

namespace {

// The map holds weak references, so it never keeps a queue alive by itself; the owning thread's
// Holder does. It is allocated once and never freed, so a Holder destructor that runs late can
// still reach it.
std::map<DWORD, std::weak_ptr<Queue>>& Queues() {
    static auto* m = new std::map<DWORD, std::weak_ptr<Queue>>;
    return *m;
}

std::vector<Hook>& Hooks() {
    static auto* v = new std::vector<Hook>;
    return *v;
}
// The next hook handle, changed under Lock(). It steps by 4, so the first hook gets 0x20000 and
// the second 0x20004, and a removed handle is not given out again.
uintptr_t g_nextHook = 0x20000;
std::atomic<unsigned long> g_generation{0};

// Releases the senders still waiting on a queue that is ending. Clearing alive and taking the list
// happen under one lock, and SendCross tests alive under the same lock before it adds, so no
// message can slip in after the swap and leave its sender waiting forever.
void FailPending(Queue& q) {
    std::deque<std::shared_ptr<Sent>> sent;
    {
        Guard g(Lock());
        q.alive = false;
        sent.swap(q.sent);
    }
    for (auto& s : sent) {
        Guard g(Lock());
        // SendCross leaves its wait on done as well as on replied, so the sender returns although
        // no window procedure ran.
        s->done = true;
        if (s->sender)
            s->sender->Wake();
    }
}

// Destroys the thread's windows and ends its queue when the thread exits.
struct Holder {
    std::shared_ptr<Queue> q;
    ~Holder() {
        if (!q)
            return;
        // The snapshot can go stale as the loop runs, because destroying one window may take
        // others with it. Each handle is therefore looked up again. This comes before FailPending
        // so that the queue is still alive while the windows are torn down.
        for (HWND h : Snapshot(Desktop()))
            if (auto w = Get(h); w && w->threadId == q->threadId)
                DestroyWindow(h);
        FailPending(*q);
        Guard g(Lock());
        // Off the map first, then the event is closed, both under the lock, so that QueueOf cannot
        // find a queue whose event is already gone.
        Queues().erase(q->threadId);
        if (q->wake)
            CloseHandle(q->wake);
        q->wake = nullptr;
    }
};
thread_local Holder t_holder;

// A range of 0 to 0 means no filter. With lo 0x100 and hi 0x109, message 0x113 is refused; with 0
// and 0 it passes.
bool InRange(UINT m, UINT lo, UINT hi) {
    return (lo == 0 && hi == 0) || (m >= lo && m <= hi);
}

// A null filter takes everything, -1 takes only messages that have no window, and a window handle
// takes that window and its descendants.
bool ForWindow(HWND msgWnd, HWND filter) {
    if (!filter)
        return true;
    if (filter == reinterpret_cast<HWND>(-1))
        return msgWnd == nullptr;
    return msgWnd == filter || IsChild(filter, msgWnd);
}

bool IsKeyMsg(UINT m) {
    return m >= WM_KEYFIRST && m <= WM_KEYLAST;
}

// Sent messages from other threads are answered first, whatever the filter.
bool ProcessSent(Queue& q) {
    std::shared_ptr<Sent> s;
    {
        Guard g(Lock());
        if (q.sent.empty())
            return false;
        s = q.sent.front();
        q.sent.pop_front();
        // receiving is a stack: a procedure that sends in turn can answer further messages before
        // it returns, so the innermost one is at the back. ReplyMessage and InSendMessageEx read
        // that entry. The pointer is raw, and the local s keeps it valid until the pop below.
        q.receiving.push_back(s.get());
    }
    // The procedure runs with the lock released, since it may send, post or destroy windows. A
    // window that has gone since the send is answered with 0.
    LRESULT r = IsWindow(s->hwnd) ? CallProc(s->hwnd, s->msg, s->wParam, s->lParam) : 0;
    Guard g(Lock());
    q.receiving.pop_back();
    // ReplyMessage may have answered from inside the procedure. That answer stands, because the
    // sender may already have returned with it.
    if (!s->replied) {
        s->result = r;
        s->replied = true;
    }
    s->done = true;
    if (s->sender)
        s->sender->Wake();
    return true;
}

// Searches depth first, so a window that needs painting is returned before its own children.
// Windows of other threads are not returned, but their children are still searched.
HWND FindPaint(HWND parent, DWORD tid, HWND filter) {
    for (HWND h : PaintOrder(Snapshot(parent))) {
        auto w = Get(h);
        if (!w)
            continue;
        if (w->threadId == tid && (!w->update.isEmpty() || w->internalPaint || w->ncPaint) &&
            ForWindow(h, filter))
            return h;
        if (HWND c = FindPaint(h, tid, filter))
            return c;
    }
    return nullptr;
}

}  // namespace

// Makes the calling thread's queue on first use. Storing it in t_holder makes the thread its owner
// and arranges the cleanup at thread exit.
std::shared_ptr<Queue> Current() {
    if (t_holder.q)
        return t_holder.q;
    auto q = std::make_shared<Queue>();
    q->threadId = GetCurrentThreadId();
    // An auto-reset event that stays set until one wait takes it. A Wake that arrives between a
    // look at the queue and the wait that follows is therefore not lost.
    q->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    {
        Guard g(Lock());
        Queues()[q->threadId] = q;
    }
    t_holder.q = q;
    return q;
}

std::shared_ptr<Queue> QueueOf(DWORD tid) {
    Guard g(Lock());
    auto it = Queues().find(tid);
    // lock() gives null when the queue object has already gone, so callers see the same result as
    // for an unknown thread.
    return it == Queues().end() ? nullptr : it->second.lock();
}

void Changed() {
    // Atomic, so the count can be raised and read without taking Lock().
    ++g_generation;
}
unsigned long Generation() {
    return g_generation.load();
}

// ---- hooks
namespace {
// Gives the hooks of one type that apply to the calling thread, newest first; a threadId of 0
// applies to every thread. The result is a copy, so hook procedures run without the lock and may
// add or remove hooks meanwhile.
std::vector<Hook> ChainFor(int type) {
    Guard g(Lock());
    DWORD tid = GetCurrentThreadId();
    std::vector<Hook> v;
    for (auto it = Hooks().rbegin(); it != Hooks().rend(); ++it)
        if (it->type == type && (it->threadId == 0 || it->threadId == tid))
            v.push_back(*it);
    return v;
}
}  // namespace

bool HasHooks(int type) {
    return !ChainFor(type).empty();
}

// Calls only the newest hook. Older ones run only if that procedure passes the call on through
// CallNextHookEx. With no hook the result is 0, which Look reads as "not swallowed".
LRESULT CallHooks(int type, int code, WPARAM wParam, LPARAM lParam) {
    auto chain = ChainFor(type);
    if (chain.empty())
        return 0;
    return chain.front().proc(code, wParam, lParam);
}

LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto w = Get(hwnd);
    if (!w)
        return 0;
    if (HasHooks(WH_CALLWNDPROC)) {
        // CWPSTRUCT lists its fields in reverse of the usual argument order, with lParam first and
        // hwnd last.
        CWPSTRUCT cwp{lParam, wParam, msg, hwnd};
        CallHooks(WH_CALLWNDPROC, HC_ACTION, 1, reinterpret_cast<LPARAM>(&cwp));
    }
    WNDPROC proc;
    {
        // The procedure is copied under the lock and called outside it, so that the window code
        // can use the queue functions and other threads are not held up.
        Guard g(Lock());
        proc = w->proc;
    }
    LRESULT r = proc ? proc(hwnd, msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
    if (HasHooks(WH_CALLWNDPROCRET)) {
        CWPRETSTRUCT ret{r, lParam, wParam, msg, hwnd};
        CallHooks(WH_CALLWNDPROCRET, HC_ACTION, 1, reinterpret_cast<LPARAM>(&ret));
    }
    return r;
}

void DropWindowState(HWND h) {
    DropScrollBars(h);
    Guard g(Lock());
    // Walks the queues of all threads, not just the window's own. Without this a later look could
    // hand out messages or timers for a destroyed window, or focus and capture could go on naming
    // it.
    for (auto& [tid, wq] : Queues())
        if (auto q = wq.lock()) {
            auto& t = q->timers;
            t.erase(std::remove_if(t.begin(), t.end(), [h](const Timer& x) { return x.hwnd == h; }), t.end());
            auto& p = q->posted;
            p.erase(std::remove_if(p.begin(), p.end(), [h](const MSG& m) { return m.hwnd == h; }), p.end());
            if (q->focus == h)
                q->focus = nullptr;
            if (q->active == h)
                q->active = nullptr;
            if (q->capture == h)
                q->capture = nullptr;
            if (q->trackWnd == h)
                q->trackWnd = nullptr, q->trackFlags = 0;
            if (q->mouseWnd == h)
                q->mouseWnd = nullptr;
        }
}

// ---- the queue walk shared by GetMessage, PeekMessage and the modal loops
namespace {

// Earliest moment at which something timed comes due, counting timers and a pending mouse hover.
// Empty when there is nothing timed, so the caller may wait without limit.
std::optional<Clock::time_point> NextDue(Queue& q) {
    Guard g(Lock());
    std::optional<Clock::time_point> due;
    for (auto& t : q.timers)
        if (!due || t.due < *due)
            due = t.due;
    if (q.trackWnd && (q.trackFlags & TME_HOVER) && (!due || q.hoverDue < *due))
        due = q.hoverDue;
    return due;
}

// One pass over the queue; true with `out` filled when a message is there.
bool Look(Queue& q, MSG& out, HWND filter, UINT lo, UINT hi, UINT flags) {
    // Loops until the list is empty, because handling one sent message may let another arrive.
    while (ProcessSent(q)) {
    }
    bool remove = flags & PM_REMOVE;
    {
        Guard g(Lock());
        // Takes the first message that fits the filter, wherever it stands in the queue; those
        // skipped keep their order. The erase makes the iterator invalid, which is harmless only
        // because the function returns at once.
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it)
            if (InRange(it->message, lo, hi) && ForWindow(it->hwnd, filter)) {
                out = *it;
                if (remove)
                    q.posted.erase(it);
                return true;
            }
        // WM_QUIT is a flag rather than a queued message, so matching posted messages are
        // delivered before it. It needs an empty window filter, and with PM_NOREMOVE it stays set.
        if (q.quit && InRange(WM_QUIT, lo, hi) && !filter) {
            out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {}};
            if (remove)
                q.quit = false;
            return true;
        }
    }
    // Input: each raw event is turned into its message when it comes to the front.
    for (;;) {
        RawInput raw;
        {
            Guard g(Lock());
            if (q.input.empty())
                break;
            // The event is copied and left at the front while CookInput and the hooks run
            // unlocked. That is why each later pop checks again that the queue is not empty.
            raw = q.input.front();
        }
        MSG m{};
        bool keep = CookInput(q, raw, m);
        if (!keep) {
            Guard g(Lock());
            if (!q.input.empty())
                q.input.pop_front();
            continue;
        }
        // An event that does not fit the filter stays at the front and ends the input step. Later
        // events are not looked at, so input is never delivered out of order.
        if (!InRange(m.message, lo, hi) || !ForWindow(m.hwnd, filter))
            break;
        if (IsKeyMsg(m.message) && HasHooks(WH_KEYBOARD)) {
            // A nonzero result from the keyboard hook swallows the key: the event is dropped even
            // for a peek, and the next one is tried.
            if (CallHooks(WH_KEYBOARD, remove ? HC_ACTION : HC_NOREMOVE, m.wParam, m.lParam)) {
                Guard g(Lock());
                if (!q.input.empty())
                    q.input.pop_front();
                continue;
            }
        }
        if (remove) {
            {
                Guard g(Lock());
                if (!q.input.empty())
                    q.input.pop_front();
            }
            // Done only on removal, so peeking at the same event several times does not apply its
            // effects more than once.
            ProcessKeyState(q, m);
            AfterInput(q, m);
        }
        out = m;
        return true;
    }
    auto now = Clock::now();
    {
        std::optional<MSG> hover;
        CheckHover(q, now, hover);
        if (hover && InRange(hover->message, lo, hi) && ForWindow(hover->hwnd, filter)) {
            out = *hover;
            return true;
        }
    }
    // WM_PAINT is never queued. It is made from the state of the windows, and only after posted
    // messages and input have yielded nothing.
    if (InRange(WM_PAINT, lo, hi))
        if (HWND h = FindPaint(Desktop(), q.threadId, filter)) {
            auto w = Get(h);
            if (w && w->ncPaint && w->update.isEmpty() && !w->internalPaint) {
                // Only the frame is out of date: paint it now.
                EraseNow(h);
            } else {
                // Cleared as the message is handed out; otherwise this window would be found again
                // on each pass even with an empty update region.
                if (w)
                    w->internalPaint = false;
                out = MSG{h, WM_PAINT, 0, 0, GetTickCount(), {}};
                return true;
            }
        }
    // Timers come last. WM_TIMER is made here from the list, so ticks that were missed do not pile
    // up.
    if (InRange(WM_TIMER, lo, hi)) {
        Guard g(Lock());
        for (auto& t : q.timers)
            if (t.due <= now && ForWindow(t.hwnd, filter)) {
                out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), GetTickCount(), {}};
                // Counted from now, not from the old due time. A 100 ms timer taken 30 ms late is
                // next due in 100 ms, not 70. Without PM_REMOVE it stays due.
                if (remove)
                    t.due = now + std::chrono::milliseconds(t.elapse);
                return true;
            }
    }
    return false;
}

void WaitQueue(Queue& q, DWORD maxMs) {
    auto due = NextDue(q);
    DWORD ms = maxMs;
    if (due) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
        // The cast to milliseconds drops the fraction, so 3.7 ms left becomes 3; adding 1 waits 4
        // and avoids waking just before the timer is due. INFINITE is the largest DWORD, so min
        // picks the timer whenever there is one.
        ms = std::min<DWORD>(ms, left <= 0 ? 0 : static_cast<DWORD>(left + 1));
    }
    if (ms)
        WaitForSingleObject(q.wake, ms);
}

void Finish(Queue& q, MSG& m, UINT flags) {
    // The hook gets the message itself and may change it, so q.last is recorded afterwards and
    // holds what the caller will see.
    if (HasHooks(WH_GETMESSAGE))
        CallHooks(WH_GETMESSAGE, HC_ACTION, flags & PM_REMOVE, reinterpret_cast<LPARAM>(&m));
    if (flags & PM_REMOVE) {
        Guard g(Lock());
        q.last = m;
    }
    if (!m.time)
        m.time = GetTickCount();
}

}  // namespace

// Shared by GetMessageW and PeekMessageW. Each wake-up only leads to another Look, since the event
// says that something changed, not that a message fits the filter.
bool Fetch(MSG& m, HWND filter, UINT lo, UINT hi, UINT flags, bool wait) {
    auto q = Current();
    for (;;) {
        if (Look(*q, m, filter, lo, hi, flags)) {
            Finish(*q, m, flags);
            return true;
        }
        if (!wait)
            return false;
        WaitQueue(*q, INFINITE);
    }
}

// Only tests and delivers nothing. Raw input counts as pending even though CookInput may later
// discard it.
bool Pending(Queue& q, DWORD mask) {
    Guard g(Lock());
    if ((mask & QS_SENDMESSAGE) && !q.sent.empty())
        return true;
    if ((mask & QS_POSTMESSAGE) && (!q.posted.empty() || q.quit))
        return true;
    if ((mask & QS_INPUT) && !q.input.empty())
        return true;
    if (mask & QS_TIMER)
        for (auto& t : q.timers)
            if (t.due <= Clock::now())
                return true;
    if ((mask & QS_PAINT) && FindPaint(Desktop(), q.threadId, nullptr))
        return true;
    return false;
}

DWORD MessageWait(DWORD n, const HANDLE* handles, BOOL all, DWORD ms, DWORD mask) {
    auto q = Current();
    auto deadline = ms == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(ms);
    std::vector<HANDLE> hs(handles, handles + n);
    // The queue's event goes after the caller's handles, at index n. Its signal is not returned
    // directly: the loop goes round and Pending decides whether anything in mask is there.
    hs.push_back(q->wake);
    for (;;) {
        if (Pending(*q, mask))
            return WAIT_OBJECT_0 + n;
        DWORD left = INFINITE;
        if (deadline != Clock::time_point::max()) {
            auto l = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Rounded down, so a wait can end slightly early. The check at the bottom of the loop
            // reports a timeout only once the deadline has really passed.
            left = l <= 0 ? 0 : static_cast<DWORD>(l);
        }
        if (auto due = NextDue(*q); due && (mask & QS_TIMER)) {
            auto l = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
            left = std::min<DWORD>(left, l <= 0 ? 0 : static_cast<DWORD>(l + 1));
        }
        DWORD r;
        if (all && n) {
            // Waiting for all handles cannot be joined with "or a message", so the handles are
            // polled with no wait, and the queue's event is then waited on for at most 10 ms
            // before the next poll.
            r = WaitForMultipleObjects(n, handles, TRUE, 0);
            if (r == WAIT_OBJECT_0 || r == WAIT_FAILED)
                return r;
            r = WaitForSingleObject(q->wake, std::min<DWORD>(left, 10));
            if (r == WAIT_OBJECT_0)
                q->Wake();  // keep it set for the next look
        } else {
            r = WaitForMultipleObjects(static_cast<DWORD>(hs.size()), hs.data(), FALSE, left);
            if (r < WAIT_OBJECT_0 + n || (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + n) ||
                r == WAIT_FAILED)
                return r;
        }
        if (r == WAIT_TIMEOUT && Clock::now() >= deadline)
            return Pending(*q, mask) ? WAIT_OBJECT_0 + n : WAIT_TIMEOUT;
    }
}

namespace {
struct InstallWait {
    // Runs during static initialization, so the platform layer can wait for messages through a
    // pointer.
    InstallWait() { Platform::g_messageWait = &MessageWait; }
} s_installWait;
}  // namespace

void ForEachQueue(const std::function<void(Queue&)>& fn) {
    std::vector<std::shared_ptr<Queue>> all;
    {
        // Strong references are gathered under the lock and fn is called without it. The queues
        // stay alive during the calls, and fn may take the lock or post.
        Guard g(Lock());
        for (auto& [tid, wq] : Queues())
            if (auto q = wq.lock())
                all.push_back(q);
    }
    for (auto& q : all)
        fn(*q);
}

void PostTo(Queue& q, const MSG& m) {
    {
        Guard g(Lock());
        q.posted.push_back(m);
    }
    // Woken after the push, so the thread finds the message when it looks.
    q.Wake();
}

}  // namespace User

using namespace User;

// ---- sending
namespace {

LRESULT SendCross(const std::shared_ptr<Wnd>& w, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, DWORD timeoutMs,
                  bool* timedOut, bool notify) {
    auto me = Current();
    auto target = w->queue;
    // Shared between both threads: a sender that gives up on a timeout can return while the
    // receiver still works on the message.
    auto s = std::make_shared<Sent>();
    s->hwnd = hwnd;
    s->msg = msg;
    s->wParam = wp;
    s->lParam = lp;
    s->notify = notify;
    // A notify message has no sender to wake, since nobody waits for its result.
    s->sender = notify ? nullptr : me;
    {
        Guard g(Lock());
        if (!target || !target->alive)
            return 0;
        target->sent.push_back(s);
    }
    target->Wake();
    if (notify)
        return 0;
    auto deadline = timeoutMs == INFINITE ? Clock::time_point::max()
                                          : Clock::now() + std::chrono::milliseconds(timeoutMs);
    // While the answer is outstanding, messages sent to this thread are answered (as on Windows).
    for (;;) {
        {
            Guard g(Lock());
            // replied alone is enough, so ReplyMessage frees the sender while the receiving
            // procedure is still running.
            if (s->done || s->replied)
                return s->result;
        }
        // Without this, two threads sending to each other would both wait forever.
        if (ProcessSent(*me))
            continue;
        DWORD left = INFINITE;
        if (deadline != Clock::time_point::max()) {
            auto l = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (l <= 0) {
                if (timedOut)
                    *timedOut = true;
                return 0;
            }
            left = static_cast<DWORD>(l);
        }
        WaitForSingleObject(me->wake, left);
    }
}

}  // namespace

LRESULT WINAPI SendMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : Snapshot(Desktop()))
            SendMessageW(h, msg, wp, lp);
        return 0;
    }
    auto w = Get(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Within one thread the procedure is called directly and does not pass through the queue.
    if (w->threadId == GetCurrentThreadId() || !w->queue)
        return CallProc(hwnd, msg, wp, lp);
    return SendCross(w, hwnd, msg, wp, lp, INFINITE, nullptr, false);
}

LRESULT WINAPI SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT, UINT timeout,
                                   PDWORD_PTR result) {
    auto w = Get(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LRESULT r;
    if (w->threadId == GetCurrentThreadId() || !w->queue) {
        r = CallProc(hwnd, msg, wp, lp);
    } else {
        bool timedOut = false;
        r = SendCross(w, hwnd, msg, wp, lp, timeout, &timedOut, false);
        // A separate flag is needed because 0 is also a valid answer from a window procedure. The
        // time limit applies only across threads; the direct call above runs to its end.
        if (timedOut) {
            SetLastError(1460);  // ERROR_TIMEOUT
            return 0;
        }
    }
    if (result)
        *result = static_cast<DWORD_PTR>(r);
    return 1;
}

BOOL WINAPI SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto w = Get(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->threadId == GetCurrentThreadId())
        CallProc(hwnd, msg, wp, lp);
    else
        SendCross(w, hwnd, msg, wp, lp, 0, nullptr, true);
    return TRUE;
}

BOOL WINAPI InSendMessage() {
    auto q = Current();
    Guard g(Lock());
    return !q->receiving.empty();
}

DWORD WINAPI InSendMessageEx(LPVOID) {
    auto q = Current();
    Guard g(Lock());
    if (q->receiving.empty())
        return ISMEX_NOSEND;
    Sent* s = q->receiving.back();
    // ISMEX_REPLIED is added to the kind of send, so a caller can tell whether the sender is still
    // blocked.
    return (s->notify ? ISMEX_NOTIFY : ISMEX_SEND) | (s->replied ? ISMEX_REPLIED : 0);
}

BOOL WINAPI ReplyMessage(LRESULT r) {
    auto q = Current();
    Guard g(Lock());
    if (q->receiving.empty())
        return FALSE;
    Sent* s = q->receiving.back();
    // Only the first reply counts, as the sender may already have returned with it.
    if (s->replied)
        return FALSE;
    s->result = r;
    s->replied = true;
    if (s->sender)
        s->sender->Wake();
    return TRUE;
}

// ---- posting
BOOL WINAPI PostMessageW(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (!hwnd)
        return PostThreadMessageW(GetCurrentThreadId(), msg, wp, lp);
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : Snapshot(Desktop()))
            PostMessageW(h, msg, wp, lp);
        return TRUE;
    }
    if (Session::IsForeign(hwnd))
        return Session::Post(hwnd, msg, wp, lp);
    auto w = Get(hwnd);
    if (!w || !w->queue) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    POINT pt;
    GetCursorPos(&pt);
    PostTo(*w->queue, MSG{hwnd, msg, wp, lp, GetTickCount(), pt});
    return TRUE;
}

BOOL WINAPI PostThreadMessageW(DWORD tid, UINT msg, WPARAM wp, LPARAM lp) {
    // The calling thread gets a queue made if it has none. Another thread must already have one,
    // or the post fails.
    auto q = tid == GetCurrentThreadId() ? Current() : QueueOf(tid);
    if (!q) {
        SetLastError(1444);  // ERROR_INVALID_THREAD_ID
        return FALSE;
    }
    POINT pt;
    GetCursorPos(&pt);
    PostTo(*q, MSG{nullptr, msg, wp, lp, GetTickCount(), pt});
    return TRUE;
}

void WINAPI PostQuitMessage(int code) {
    auto q = Current();
    {
        Guard g(Lock());
        // Repeated calls before the quit is fetched give a single WM_QUIT carrying the last code.
        q->quit = true;
        q->quitCode = code;
    }
    q->Wake();
}

// ---- receiving
BOOL WINAPI GetMessageW(LPMSG m, HWND hwnd, UINT lo, UINT hi) {
    if (!m || (hwnd && hwnd != reinterpret_cast<HWND>(-1) && !IsWindow(hwnd))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    Fetch(*m, hwnd, lo, hi, PM_REMOVE, true);
    // Zero only for WM_QUIT. The error path above returns -1, which also counts as true in a plain
    // loop condition.
    return m->message != WM_QUIT;
}

BOOL WINAPI PeekMessageW(LPMSG m, HWND hwnd, UINT lo, UINT hi, UINT flags) {
    if (!m)
        return FALSE;
    return Fetch(*m, hwnd, lo, hi, flags, false);
}

BOOL WINAPI WaitMessage() {
    auto q = Current();
    while (!Pending(*q, QS_ALLINPUT)) {
        while (ProcessSent(*q)) {
        }
        if (Pending(*q, QS_ALLINPUT))
            break;
        MSG m;
        if (Fetch(m, nullptr, 0, 0, PM_NOREMOVE, false))
            break;
        auto due = NextDue(*q);
        DWORD ms = INFINITE;
        if (due) {
            auto l = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
            ms = l <= 0 ? 0 : static_cast<DWORD>(l + 1);
        }
        WaitForSingleObject(q->wake, ms);
    }
    return TRUE;
}

DWORD WINAPI GetQueueStatus(UINT flags) {
    auto q = Current();
    DWORD r = 0;
    // Pending knows input only as a whole, so a raw event sets each of the three input bits that
    // was asked for. With QS_KEY alone requested and input waiting, r is 1 and the result
    // 0x00010001.
    for (UINT bit :
         {QS_SENDMESSAGE, QS_POSTMESSAGE, QS_TIMER, QS_PAINT, QS_KEY, QS_MOUSEMOVE, QS_MOUSEBUTTON})
        if ((flags & bit) &&
            Pending(*q, bit == QS_KEY || bit == QS_MOUSEMOVE || bit == QS_MOUSEBUTTON ? QS_INPUT : bit))
            r |= bit;
    return (r << 16) | r;
}

BOOL WINAPI GetInputState() {
    auto q = Current();
    return Pending(*q, QS_INPUT);
}

DWORD WINAPI GetMessagePos() {
    auto q = Current();
    Guard g(Lock());
    return MAKELONG(static_cast<WORD>(q->last.pt.x), static_cast<WORD>(q->last.pt.y));
}

LONG WINAPI GetMessageTime() {
    auto q = Current();
    Guard g(Lock());
    return static_cast<LONG>(q->last.time);
}

LPARAM WINAPI GetMessageExtraInfo() {
    return 0;
}

LRESULT WINAPI DispatchMessageW(const MSG* m) {
    if (!m)
        return 0;
    // Look puts the timer's callback in lParam. It is called in place of the window procedure,
    // which also serves timers without a window.
    if (m->message == WM_TIMER && m->lParam) {
        reinterpret_cast<TIMERPROC>(m->lParam)(m->hwnd, WM_TIMER, m->wParam, GetTickCount());
        return 0;
    }
    auto w = Get(m->hwnd);
    if (!w) {
        if (m->hwnd)
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    WNDPROC proc;
    {
        Guard g(Lock());
        proc = w->proc;
    }
    // Called directly rather than through CallProc, so the WH_CALLWNDPROC hooks see sent messages
    // and not dispatched ones.
    return proc ? proc(m->hwnd, m->message, m->wParam, m->lParam)
                : DefWindowProcW(m->hwnd, m->message, m->wParam, m->lParam);
}

UINT WINAPI RegisterWindowMessageW(LPCWSTR s) {
    static std::map<std::wstring, UINT>* names = new std::map<std::wstring, UINT>;
    if (!s || !*s) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring k(s);
    // Lower case makes names match whatever their case: "Foo" and "foo" get one number.
    for (auto& c : k)
        c = towlower(c);
    // Numbered for the whole session when it has a window folder, so other processes agree.
    if (UINT shared = Session::RegisterMessage(k))
        return shared;
    Guard g(Lock());
    auto it = names->find(k);
    if (it != names->end())
        return it->second;
    // Numbers local to the process start at 0xC100, then 0xC101 and so on, within the range
    // Windows keeps for registered messages.
    UINT id = 0xC000 + static_cast<UINT>(names->size()) + 0x100;
    (*names)[k] = id;
    return id;
}

UINT WINAPI RegisterWindowMessageA(LPCSTR s) {
    if (!s)
        return 0;
    std::wstring w(s, s + strlen(s));
    return RegisterWindowMessageW(w.c_str());
}

DWORD WINAPI WaitForInputIdle(HANDLE, DWORD) {
    return 0;
}

// ---- timers
UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    static UINT_PTR nextId = 0x7FFF0000;
    if (hwnd) {
        auto w = Get(hwnd);
        // The timer goes into the calling thread's queue, so the window must belong to that
        // thread.
        if (!w || w->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    // An elapse of 0 becomes 10 ms, which keeps a timer from being due on every look.
    elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);
    auto q = Current();
    Guard g(Lock());
    // Without a window the given id is kept only if it names an existing windowless timer, which
    // is then replaced. Otherwise a new id is made, the first being 0x7FFF0001.
    if (!hwnd) {
        bool found = false;
        for (auto& t : q->timers)
            found |= !t.hwnd && t.id == id;
        if (!found)
            id = ++nextId;
    }
    auto& v = q->timers;
    // Setting a timer again with the same window and id replaces it and restarts its period.
    v.erase(std::remove_if(v.begin(), v.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }),
            v.end());
    v.push_back(Timer{hwnd, id, elapse, proc, Clock::now() + std::chrono::milliseconds(elapse)});
    q->Wake();
    // Zero would read as failure, so a window timer with id 0 reports 1, though it is stored under
    // 0.
    return hwnd && id == 0 ? 1 : id;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
    auto q = Current();
    Guard g(Lock());
    auto& v = q->timers;
    auto it = std::find_if(v.begin(), v.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == v.end()) {
        SetLastError(1402);  // ERROR_INVALID_TIMER_ID... as Windows reports a missing timer
        return FALSE;
    }
    // No WM_TIMER is left behind in the queue, because Look makes those messages from this list.
    v.erase(it);
    return TRUE;
}

// ---- hooks
HHOOK WINAPI SetWindowsHookExW(int type, HOOKPROC proc, HINSTANCE, DWORD tid) {
    // WH_MSGFILTER is -1, so the types accepted run from -1 to 14.
    if (!proc || type < WH_MSGFILTER || type > 14) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Guard g(Lock());
    HHOOK h = reinterpret_cast<HHOOK>(g_nextHook);
    g_nextHook += 4;
    Hooks().push_back(Hook{h, type, proc, tid});
    return h;
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK hhk) {
    Guard g(Lock());
    auto& v = Hooks();
    auto it = std::find_if(v.begin(), v.end(), [&](const Hook& x) { return x.handle == hhk; });
    if (it == v.end()) {
        SetLastError(1404);  // ERROR_INVALID_HOOK_HANDLE
        return FALSE;
    }
    v.erase(it);
    return TRUE;
}

LRESULT WINAPI CallNextHookEx(HHOOK hhk, int code, WPARAM wp, LPARAM lp) {
    int type = 0;
    {
        Guard g(Lock());
        for (auto& x : Hooks())
            if (x.handle == hhk)
                type = x.type;
    }
    if (!type && hhk)
        return 0;
    // The chain is built afresh, so the caller's handle finds its place in it. With A, B and C
    // installed in that order the chain is C, B, A: a call with B's handle runs A, and one with
    // A's handle returns 0.
    auto chain = ChainFor(type);
    for (size_t i = 0; i < chain.size(); ++i)
        if (chain[i].handle == hhk)
            return i + 1 < chain.size() ? chain[i + 1].proc(code, wp, lp) : 0;
    return 0;
}
