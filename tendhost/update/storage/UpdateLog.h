// The update engine's one process-wide text log ("update.log" in the Logs folder), its gzip archive under
// "UpdateLogs", and the 64-bit Windows helpers of the update scripts.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

class UpdateLog {
public:
    // Logs above this size get a gzip copy when the log file is set.
    static constexpr LONGLONG kArchiveThreshold = 500000;

    UpdateLog() = default;
    UpdateLog(const UpdateLog&) = delete;
    UpdateLog& operator=(const UpdateLog&) = delete;

    // Keeps the path and archives a grown log (the log itself is left as it is).
    void SetLogFile(const std::string& path);
    // Appends one time-stamped line; a line that cannot be written stays pending for the next one.
    void Write(const std::string& text);
    // printf-style; an empty result writes nothing.
    void Printf(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    // Appends what is still pending, retrying a busy file for about a second.
    void Flush();

    std::string GetLogFile();
    // "UpdateLogs\upd" + hour, day, month, year + ".dat" for that local time.
    static std::string ArchiveName(const SYSTEMTIME& localTime);

private:
    bool AppendPending();

    std::mutex m_lock;  // guards every member; each line is written whole under it
    std::string m_path;
    std::string m_pending;
};

// The process's update log, built on first use.
UpdateLog& GetUpdateLog();

// True on 64-bit Windows (IsWow64Process looked up by name in kernel32).
bool IsWow64();

// Turns file-system redirection off for the creating thread while it exists; a no-op on 32-bit Windows.
// Must be destroyed on the thread that created it.
class Wow64RedirectionGuard {
public:
    Wow64RedirectionGuard();
    ~Wow64RedirectionGuard();
    Wow64RedirectionGuard(const Wow64RedirectionGuard&) = delete;
    Wow64RedirectionGuard& operator=(const Wow64RedirectionGuard&) = delete;

    bool Disabled() const { return m_disabled; }

private:
    using RevertFunction = BOOL(WINAPI*)(PVOID);
    RevertFunction m_revert = nullptr;
    PVOID m_oldValue = nullptr;
    bool m_disabled = false;
};
