// The usage report: a few counters of the core service, the days of use and the machine identifier, posted
// as one form to the maker's usage-statistics server when the interface asks (SendCommStats).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// Tries of one report when the server fails, and the pause before the second (doubled before each next).
inline constexpr int kUsageReportTries = 3;
inline constexpr int kUsageReportFirstPauseMs = 200;

// Asks the core service for the values over a connection of its own; false when anything fails.
bool CollectUsageStatistics(std::map<std::string, std::string>& fields, int32_t event);
// Posts collected values, with the tries and pauses above; true when the server took them. `cancel` (may be
// null) ends the tries and a transfer under way.
bool PostUsageStatistics(const std::map<std::string, std::string>& fields, const std::atomic<bool>* cancel);
// Collects and posts the report; true when the server took it.
bool SendUsageStatistics(int32_t event);

// Posts the reports the interface asks for on a thread of its own, one after another, so that a server
// that does not answer holds no RPC worker: the caller waits only for the core service's values.
class CUsageReporter {
public:
    static constexpr size_t kMaxWaiting = 8;

    CUsageReporter();
    // Ends a post under way and drops the waiting ones.
    ~CUsageReporter();
    CUsageReporter(const CUsageReporter&) = delete;
    CUsageReporter& operator=(const CUsageReporter&) = delete;

    // Collects the values now and queues their post; false when they cannot be collected or too many
    // reports wait.
    bool Report(int32_t event);
    // Reports queued or being posted.
    size_t Pending() const;

private:
    void Work();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::map<std::string, std::string>> m_waiting;  // guarded by m_lock
    size_t m_posting = 0;                                      // guarded by m_lock
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
