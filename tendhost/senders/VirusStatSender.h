// CVirusStatSender: the names of the threats the core service found wait in stats_cache.db, each once, and
// are posted one by one to the maker's threat-statistics server when statistics are switched on (HKLM
// "Software\Telvar Fullguard" "Stat" = "1"). A pass starts with each update; a name the server does not
// take is retried with a growing pause, and a pass gives up after a few failures, keeping the rest queued.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CSqliteStore;

class CVirusStatSender {
public:
    // Failed posts after which a pass ends; the first pause after a failure, doubled after each.
    static constexpr int kMaxFailuresPerPass = 5;
    static constexpr std::chrono::milliseconds kFirstRetryPause{500};

    // `databasePath`: the statistics cache (a Windows-form path); `url`: where the names are posted.
    CVirusStatSender(const std::string& databasePath, std::string url);
    // Ends a running pass at its next pause or name, and waits for it.
    ~CVirusStatSender();
    CVirusStatSender(const CVirusStatSender&) = delete;
    CVirusStatSender& operator=(const CVirusStatSender&) = delete;

    // Queues the name unless it is queued already; database failures are swallowed.
    void AddVirusStat(const std::wstring& threatName);
    // Starts a pass unless one runs; false then, or when the thread cannot be made.
    bool StartSending();
    // Whether a pass runs.
    bool IsSending() const { return InterlockedCompareExchange(&m_busy, 0, 0) != 0; }

private:
    void Run();
    void Pass();
    bool SendOne(const std::wstring& name);
    // Sleeps unless the sender is going; false when it is.
    bool Pause(std::chrono::milliseconds pause);

    std::unique_ptr<CSqliteStore> m_database;  // null when the file cannot be opened
    std::string m_url;
    std::thread m_thread;
    mutable volatile LONG m_busy = 0;
    std::string m_pcid;
    std::string m_osVersion;
    std::mutex m_stopLock;  // guards m_stop
    std::condition_variable m_stopWake;
    bool m_stop = false;
};
