// CBoundedErrand: network work an RPC call needs the answer of, run on a thread of its own so that a server
// that does not answer holds the calling worker only for a bounded time.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class CBoundedErrand {
public:
    // `cancel` turns true when the errand is dropped; a transfer under way should end then.
    using Job = std::function<int32_t(const std::atomic<bool>& cancel)>;

    explicit CBoundedErrand(std::string name);
    // Cancels the job under way and waits for its thread.
    ~CBoundedErrand();
    CBoundedErrand(const CBoundedErrand&) = delete;
    CBoundedErrand& operator=(const CBoundedErrand&) = delete;

    // Starts `job` and waits up to `waitMs` for its result. Nothing when it did not end in time (it goes
    // on until it ends by itself) or when an earlier job of this errand is still under way; both logged.
    std::optional<int32_t> Run(Job job, DWORD waitMs);

private:
    std::string m_name;
    std::mutex m_lock;
    std::condition_variable m_ended;
    bool m_busy = false;      // guarded by m_lock
    uint64_t m_finished = 0;  // jobs ended; guarded by m_lock
    int32_t m_result = 0;     // of the last ended job; guarded by m_lock
    std::atomic<bool> m_cancel{false};
    std::thread m_thread;
};
