// I/O completion ports. The handle names a holder of the queue; closing the last handle closes the queue,
// which ends every wait on it, as closing a port does on Windows.
#include "telvar/CompletionSource.h"

#include <chrono>
#include <condition_variable>
#include <deque>

namespace Platform {
namespace {

// Implements completion ports as a locked first-in, first-out queue. Completions enter either from
// a CCompletionSource, which adds the key it was bound with, or from PostQueuedCompletionStatus
// with the caller's own key; GetQueuedCompletionStatus takes them out. The handle table's object
// and each waiting thread share ownership of the queue, whereas a bound source refers to it only
// weakly and so never keeps a port alive.
struct Completion {
    DWORD bytes;
    ULONG_PTR key;
    LPOVERLAPPED overlapped;
};

struct PortQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Completion> queue;
    // Set once under `lock` and never cleared. From then on nothing is added, and what is still
    // queued is no longer handed out.
    bool closed = false;

    void Post(const Completion& completion) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (closed)
                return;
            queue.push_back(completion);
        }
        // One completion can satisfy one waiter, so only one is woken, and after the lock is
        // released so that it need not block on it.
        wake.notify_one();
    }
};

// What the handle table holds; waiters hold the queue only.
class CPortHandle : public KernelObject {
public:
    CPortHandle() : queue(std::make_shared<PortQueue>()) {}
    ~CPortHandle() override {
        {
            std::lock_guard<std::mutex> guard(queue->lock);
            queue->closed = true;
        }
        // All waiters must leave, not just one. Their own references keep the queue alive until
        // they have.
        queue->wake.notify_all();
    }
    std::shared_ptr<PortQueue> queue;
};

std::shared_ptr<PortQueue> QueueOf(HANDLE port) {
    auto holder = LookupHandleAs<CPortHandle>(port);
    return holder ? holder->queue : nullptr;
}

}  // namespace

bool CCompletionSource::PostCompletion(DWORD bytes, LPOVERLAPPED overlapped) {
    return PostCompletionIfOpen(bytes, overlapped, [] {});
}

// `fill` runs only when the completion is certain to be queued, and before a waiter can take it.
// It runs under the queue's lock, so it must not post to or wait on the same port. On false it has
// not run.
bool CCompletionSource::PostCompletionIfOpen(DWORD bytes, LPOVERLAPPED overlapped,
                                             const std::function<void()>& fill) {
    std::shared_ptr<PortQueue> queue;
    ULONG_PTR key = 0;
    {
        // Takes queue and key as a matching pair, then releases this lock before the queue's own
        // is taken.
        std::lock_guard<std::mutex> guard(m_portLock);
        queue = std::static_pointer_cast<PortQueue>(m_port.lock());
        key = m_key;
    }
    if (!queue)
        return false;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        if (queue->closed)
            return false;
        fill();
        queue->queue.push_back({bytes, key, overlapped});
    }
    queue->wake.notify_one();
    return true;
}

bool CCompletionSource::BindPort(HANDLE port, ULONG_PTR key) {
    std::shared_ptr<PortQueue> queue = QueueOf(port);
    if (!queue)
        return false;
    std::lock_guard<std::mutex> guard(m_portLock);
    // A source belongs to one port at a time; it can be bound again once the earlier queue is
    // gone.
    if (!m_port.expired())
        return false;
    m_port = queue;
    m_key = key;
    return true;
}

}  // namespace Platform

HANDLE WINAPI CreateIoCompletionPort(HANDLE FileHandle, HANDLE ExistingCompletionPort,
                                     ULONG_PTR CompletionKey, DWORD) {
    HANDLE port = ExistingCompletionPort;
    bool created = false;
    if (!port) {
        port = Platform::InsertHandle(std::make_shared<Platform::CPortHandle>());
        created = true;
    } else if (!Platform::QueueOf(port)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Without a file this only creates a port, or returns the given one; the key is unused.
    if (FileHandle == INVALID_HANDLE_VALUE)
        return port;
    auto source = Platform::LookupHandleAs<Platform::CCompletionSource>(FileHandle);
    if (!source || !source->BindPort(port, CompletionKey)) {
        // Only a port made by this call is removed; one passed in stays with its caller.
        if (created)
            Platform::RemoveHandle(port);
        SetLastError(source ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return port;
}

BOOL WINAPI GetQueuedCompletionStatus(HANDLE CompletionPort, LPDWORD lpNumberOfBytesTransferred,
                                      PULONG_PTR lpCompletionKey, LPOVERLAPPED* lpOverlapped,
                                      DWORD dwMilliseconds) {
    // Cleared first, so after a failure the caller finds null here and knows that no completion
    // was taken.
    if (lpOverlapped)
        *lpOverlapped = nullptr;
    std::shared_ptr<Platform::PortQueue> queue = Platform::QueueOf(CompletionPort);
    if (!queue || !lpOverlapped) {
        SetLastError(queue ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::unique_lock<std::mutex> guard(queue->lock);
    auto ready = [&] { return queue->closed || !queue->queue.empty(); };
    // INFINITE needs a wait of its own, as it is no real duration. A timeout of 0 just tests the
    // queue and returns at once.
    if (dwMilliseconds == INFINITE)
        queue->wake.wait(guard, ready);
    else if (!queue->wake.wait_for(guard, std::chrono::milliseconds(dwMilliseconds), ready)) {
        SetLastError(WAIT_TIMEOUT);
        return FALSE;
    }
    // Checked before the queue, so closing wins over completions that are still waiting.
    if (queue->closed) {
        SetLastError(ERROR_ABANDONED_WAIT_0);
        return FALSE;
    }
    Platform::Completion completion = queue->queue.front();
    queue->queue.pop_front();
    if (lpNumberOfBytesTransferred)
        *lpNumberOfBytesTransferred = completion.bytes;
    if (lpCompletionKey)
        *lpCompletionKey = completion.key;
    *lpOverlapped = completion.overlapped;
    return TRUE;
}

BOOL WINAPI PostQueuedCompletionStatus(HANDLE CompletionPort, DWORD dwNumberOfBytesTransferred,
                                       ULONG_PTR dwCompletionKey, LPOVERLAPPED lpOverlapped) {
    std::shared_ptr<Platform::PortQueue> queue = Platform::QueueOf(CompletionPort);
    if (!queue) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The three values are passed through as they are; the overlapped pointer is never followed.
    queue->Post({dwNumberOfBytesTransferred, dwCompletionKey, lpOverlapped});
    return TRUE;
}
