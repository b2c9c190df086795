// Completion ports as other platform areas feed them.
#pragma once

#include <windows.h>

#include "telvar/KernelObjects.h"

#include <functional>

namespace Platform {

// Objects that can be bound to a completion port derive from this; the port is kept weakly, so a closed
// port simply takes no more completions.
class CCompletionSource : public KernelObject {
public:
    // Queues a completion on the bound port; false when none is bound or it was closed.
    bool PostCompletion(DWORD bytes, LPOVERLAPPED overlapped);
    // The same, with `fill` run first under the port's lock: a buffer that the completion hands over is
    // written only while its port is open, and a close waits for that write. False (nothing run) when
    // no port is bound or it was closed.
    bool PostCompletionIfOpen(DWORD bytes, LPOVERLAPPED overlapped, const std::function<void()>& fill);
    // Binds the port; false when one is bound already.
    bool BindPort(HANDLE port, ULONG_PTR key);

private:
    std::mutex m_portLock;
    std::weak_ptr<void> m_port;  // the port's queue
    ULONG_PTR m_key = 0;
};

}  // namespace Platform
