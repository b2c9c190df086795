// Process objects over pidfds, the children this process started, and process tokens.
#pragma once

#include <windows.h>

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "telvar/KernelObjects.h"

namespace Platform {

// A process started by CreateProcessW: only this process may reap it, and does so once it ended.
struct CChildRecord {
    pid_t pid = 0;
    int pidfd = -1;
    bool reaped = false;
    DWORD exitCode = STILL_ACTIVE;
    bool terminated = false;  // killed by TerminateProcess, whose code then is the exit code
    DWORD terminateCode = 0;
    ~CChildRecord();
};

class CProcessObject : public KernelObject {
public:
    // `pidfd` is owned by the object unless the process is a child (then the record owns it).
    CProcessObject(DWORD pid, int pidfd, DWORD access, std::shared_ptr<CChildRecord> child);
    ~CProcessObject() override;

    DWORD Pid() const { return m_pid; }
    DWORD Access() const { return m_access; }
    bool IsSelf() const;
    // Native path of the executable, read when the handle was opened ("" for kernel threads).
    const std::string& ExePath() const { return m_exePath; }

    bool IsWaitable() const override { return true; }
    bool TryAcquire(bool) override { return Exited(); }
    bool NeedsPolling() const override { return !IsSelf(); }

    bool Exited();
    DWORD ExitCode();
    // Sends SIGKILL through the pidfd; false when the process is already gone.
    bool Kill(DWORD exitCode);

private:
    std::mutex m_lock;  // guards the exit state below; taken after the dispatcher lock
    DWORD m_pid;
    int m_pidfd;
    DWORD m_access;
    std::shared_ptr<CChildRecord> m_child;
    std::string m_exePath;
    bool m_exited = false;
    DWORD m_exitCode = STILL_ACTIVE;
    bool m_terminated = false;
    DWORD m_terminateCode = 0;
};

// A process handle (or GetCurrentProcess()) as a process object; ERROR_INVALID_HANDLE otherwise.
std::shared_ptr<CProcessObject> LookupProcess(HANDLE handle);

// Whether `access` holds one of the query rights.
inline bool CanQuery(DWORD access) {
    return (access & (PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) != 0;
}

// Native path of a process's executable from /proc ("" when it has none or cannot be read).
std::string ProcessExePath(DWORD pid);

// The effective uid of a running process; false when it does not exist.
bool ProcessUid(DWORD pid, uid_t& uid);

// Whether the caller may open a process of `uid`: its own, or any when it is root.
bool MayOpenProcessOf(uid_t uid);

// The Windows form of a native path; false when no drive holds it.
bool NativeToWindows(const std::string& native, std::wstring& windows);

// The current process's own object.
std::shared_ptr<KernelObject> CurrentProcessObject();

}  // namespace Platform
