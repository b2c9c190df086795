// The service manager's shared state: service records in the key store, and beside the control socket
// the status record, the start arguments and the journal of reported states, all below TELVAR_RUN_DIR/scm.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Platform::Services {

// HKLM subkey of all service records.
inline constexpr const wchar_t* kServicesKey = L"SYSTEM\\CurrentControlSet\\Services";

// One service's record as the key store holds it.
struct ServiceRecord {
    std::wstring name;  // as created
    DWORD type = SERVICE_WIN32_OWN_PROCESS;
    DWORD startType = SERVICE_DEMAND_START;
    DWORD errorControl = SERVICE_ERROR_NORMAL;
    std::wstring imagePath;
    std::wstring displayName;
    std::wstring description;
    std::wstring group;
    std::vector<std::wstring> dependencies;
    std::wstring objectName;
    bool markedForDelete = false;
};

// The status record a service process reports, with what identifies that process.
struct StoredStatus {
    SERVICE_STATUS status{};
    DWORD pid = 0;
    ULONGLONG processStart = 0;  // start time of `pid` (clock ticks since boot), against reused pids
    ULONGLONG written = 0;       // CLOCK_BOOTTIME ms of the write, for a start that never got its pid
    DWORD dispatcherReady = 0;   // the dispatcher took the service and serves its control socket
};

// Key-store access; each returns a Win32 error code (ERROR_SUCCESS on success).
DWORD ReadRecord(const std::wstring& name, ServiceRecord& record);
DWORD WriteRecord(const ServiceRecord& record, bool create);
DWORD MarkForDelete(const std::wstring& name);
std::vector<std::wstring> ListServiceNames();

// Files of one service below TELVAR_RUN_DIR/scm; the name is folded so any spelling finds them.
std::string StatePath(const std::wstring& name, const char* suffix);

// Serialises every read-modify-write of a service's status between processes.
class CStatusLock {
public:
    explicit CStatusLock(const std::wstring& name);
    ~CStatusLock();
    CStatusLock(const CStatusLock&) = delete;
    CStatusLock& operator=(const CStatusLock&) = delete;

private:
    int m_fd;
};

// The status as stored, without judging whether its process lives; false when there is none.
bool LoadStatus(const std::wstring& name, StoredStatus& stored);
// Replaces the status atomically (callers hold CStatusLock).
bool SaveStatus(const std::wstring& name, const StoredStatus& stored);
// The status as clients see it: a status whose process is gone reads as SERVICE_STOPPED
// (ERROR_PROCESS_ABORTED when it had not reported the stop itself). Finishes a pending deletion.
StoredStatus CurrentStatus(const std::wstring& name);
// Appends one reported status to the service's journal.
void AppendJournal(const std::wstring& name, const StoredStatus& stored);

// Removes a record marked for deletion once its service is stopped and no handle of this process
// names it any more.
void FinishDeletionIfDue(const std::wstring& name);
// Handles of this process naming a service (CloseServiceHandle finishes deletions by it).
void AddOpenHandle(const std::wstring& name);
void ReleaseOpenHandle(const std::wstring& name);

// Start time of a live process, 0 when it is gone (or only a zombie).
ULONGLONG ProcessStartTime(DWORD pid);
// Milliseconds of CLOCK_BOOTTIME.
ULONGLONG BootMilliseconds();

// The start arguments StartServiceW hands to the dispatcher.
bool SaveStartArguments(const std::wstring& name, const std::vector<std::wstring>& args);
std::vector<std::wstring> TakeStartArguments(const std::wstring& name);

}  // namespace Platform::Services
