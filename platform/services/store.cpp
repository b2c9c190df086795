/*
 * Keeps service configuration in the registry under kServicesKey and run-time state in per-service
 * files under RunPath("scm"). A status record moves between processes as a file: SaveStatus
 * replaces it, LoadStatus reads it, and CurrentStatus compares it with the live process table
 * before giving an answer. Deletion takes two steps: MarkForDelete sets a flag, and
 * FinishDeletionIfDue removes the key once this process holds no handle and the service is
 * stopped. Start arguments are handed over once, written by SaveStartArguments and consumed by
 * TakeStartArguments. Names are folded before they select a file or a handle count, so spellings
 * that differ only in case meet.
 */
#include "services/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <telvar/Utf16.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "base/config.h"
#include "base/text.h"

namespace Platform::Services {
namespace {

// Leads each status file; LoadStatus refuses a file that begins with anything else.
constexpr DWORD kStatusMagic = 0x53435331;  // "SCS1"
// A start that never recorded its process is given up after this long.
constexpr ULONGLONG kOrphanedStartMs = 60000;

std::wstring KeyPath(const std::wstring& name) {
    return std::wstring(kServicesKey) + L"\\" + name;
}

// Returns false and leaves out untouched when the value can't be read, so callers keep whatever
// default they had put there.
bool QueryString(HKEY key, const wchar_t* value, std::wstring& out) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    // Registry strings may be stored without a terminator. A value of 5 characters gives 7 zeroed
    // elements, of which the second query may fill 6, so the last one always ends the string.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
    size = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
        ERROR_SUCCESS)
        return false;
    // A multi-string holds NULs between its parts, so it is copied by length; plain assignment
    // from the pointer would stop after the first part.
    if (type == REG_MULTI_SZ) {
        out.assign(buffer.data(), size / sizeof(wchar_t));
    } else {
        out = buffer.data();
    }
    return true;
}

// A missing value, another type or data larger than a DWORD all yield the fallback.
DWORD QueryDword(HKEY key, const wchar_t* value, DWORD fallback) {
    DWORD type = 0, data = 0, size = sizeof(data);
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return fallback;
    return data;
}

// The registry counts bytes and expects the terminator to be included, so "abc" is written as four
// characters.
LSTATUS SetString(HKEY key, const wchar_t* value, DWORD type, const std::wstring& text) {
    return RegSetValueExW(key, value, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

LSTATUS SetDword(HKEY key, const wchar_t* value, DWORD data) {
    return RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
}

// Empty parts are dropped, which also swallows the closing NULs: "A\0B\0\0" gives A and B, then
// the empty run at index 4 is skipped.
std::vector<std::wstring> SplitMulti(const std::wstring& multi) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    while (start < multi.size()) {
        size_t end = multi.find(L'\0', start);
        if (end == std::wstring::npos)
            end = multi.size();
        if (end > start)
            parts.push_back(multi.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Handles of this process per folded service name.
std::mutex g_handleLock;
// The map is never destroyed, so it stays usable while other statics are torn down at exit. Hold
// g_handleLock for every access.
std::map<std::wstring, int>& OpenHandles() {
    static auto* handles = new std::map<std::wstring, int>;
    return *handles;
}

std::wstring Fold(const std::wstring& name) {
    std::wstring folded(name);
    for (auto& c : folded)
        c = FoldLower(c);
    return folded;
}

}  // namespace

// The record is left as it was if the key can't be opened; after that it is reset, and values that
// are absent keep the ServiceRecord defaults.
DWORD ReadRecord(const std::wstring& name, ServiceRecord& record) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, KEY_READ, &key);
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    if (rc != ERROR_SUCCESS)
        return static_cast<DWORD>(rc);
    record = ServiceRecord();
    // The key keeps the spelling it was created with.
    record.name = name;
    // Key lookup ignores case, so the caller's spelling may differ from the stored one. If the
    // listing has no match, the caller's spelling stays.
    for (const auto& existing : ListServiceNames())
        if (EqualIgnoreCase(existing, name))
            record.name = existing;
    record.type = QueryDword(key, L"Type", SERVICE_WIN32_OWN_PROCESS);
    record.startType = QueryDword(key, L"Start", SERVICE_DEMAND_START);
    record.errorControl = QueryDword(key, L"ErrorControl", SERVICE_ERROR_NORMAL);
    QueryString(key, L"ImagePath", record.imagePath);
    QueryString(key, L"DisplayName", record.displayName);
    QueryString(key, L"Description", record.description);
    QueryString(key, L"Group", record.group);
    QueryString(key, L"ObjectName", record.objectName);
    std::wstring multi;
    if (QueryString(key, L"DependOnService", multi))
        record.dependencies = SplitMulti(multi);
    record.markedForDelete = QueryDword(key, L"DeleteFlag", 0) != 0;
    RegCloseKey(key);
    return ERROR_SUCCESS;
}

// With create set, an existing key is opened and its values overwritten rather than refused.
// DeleteFlag is not written here, so saving a record doesn't clear a pending deletion.
DWORD WriteRecord(const ServiceRecord& record, bool create) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    LSTATUS rc = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(record.name).c_str(), 0, nullptr, 0,
                                          KEY_READ | KEY_WRITE, nullptr, &key, &disposition)
                        : RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(record.name).c_str(), 0,
                                        KEY_READ | KEY_WRITE, &key);
    if (rc != ERROR_SUCCESS)
        return static_cast<DWORD>(rc);
    // Each write runs only if those before it succeeded, and the first error is returned. Values
    // already written are not rolled back.
    rc = SetDword(key, L"Type", record.type);
    if (rc == ERROR_SUCCESS)
        rc = SetDword(key, L"Start", record.startType);
    if (rc == ERROR_SUCCESS)
        rc = SetDword(key, L"ErrorControl", record.errorControl);
    if (rc == ERROR_SUCCESS)
        rc = SetString(key, L"ImagePath", REG_EXPAND_SZ, record.imagePath);
    if (rc == ERROR_SUCCESS)
        rc = SetString(key, L"DisplayName", REG_SZ, record.displayName);
    if (rc == ERROR_SUCCESS)
        rc = SetString(key, L"ObjectName", REG_SZ, record.objectName);
    if (rc == ERROR_SUCCESS) {
        // An empty optional field is stored as an absent value. The result of the delete is
        // ignored because the value may not have been there to begin with.
        if (record.description.empty()) {
            RegDeleteValueW(key, L"Description");
        } else {
            rc = SetString(key, L"Description", REG_SZ, record.description);
        }
    }
    if (rc == ERROR_SUCCESS) {
        if (record.group.empty()) {
            RegDeleteValueW(key, L"Group");
        } else {
            rc = SetString(key, L"Group", REG_SZ, record.group);
        }
    }
    if (rc == ERROR_SUCCESS) {
        if (record.dependencies.empty()) {
            RegDeleteValueW(key, L"DependOnService");
        } else {
            // Each name brings its own NUL and the extra character in the size adds the closing
            // one: A and B become "A\0B\0\0", the form SplitMulti takes apart.
            std::wstring multi;
            for (const auto& d : record.dependencies)
                multi += d + L'\0';
            rc = RegSetValueExW(key, L"DependOnService", 0, REG_MULTI_SZ,
                                reinterpret_cast<const BYTE*>(multi.c_str()),
                                static_cast<DWORD>((multi.size() + 1) * sizeof(wchar_t)));
        }
    }
    RegCloseKey(key);
    return static_cast<DWORD>(rc);
}

// Only sets the flag; the key stays readable until FinishDeletionIfDue finds the conditions met.
DWORD MarkForDelete(const std::wstring& name) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, KeyPath(name).c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND)
        return ERROR_SERVICE_DOES_NOT_EXIST;
    if (rc != ERROR_SUCCESS)
        return static_cast<DWORD>(rc);
    rc = SetDword(key, L"DeleteFlag", 1);
    RegCloseKey(key);
    return static_cast<DWORD>(rc);
}

// An unreadable services key gives an empty list, the same as having no services.
std::vector<std::wstring> ListServiceNames() {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[260];
        // The call replaces length with the name's length, so it must be reset to the full buffer
        // size on each pass.
        DWORD length = 260;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    RegCloseKey(key);
    return names;
}

// Builds the path shared by all per-service files; with suffix ".lock", the name "a/b" becomes
// "a_b.lock".
std::string StatePath(const std::wstring& name, const char* suffix) {
    std::string file;
    for (wchar_t c : Fold(name)) {
        // Service names never hold separators; anything odd stays out of the file name all the same.
        if (c == L'/' || c == L'\\' || c < 32)
            c = L'_';
        file += WideToUtf8(std::wstring(1, c));
    }
    return RunPath("scm") + "/" + file + suffix;
}

// Blocks until the lock is free. Each object opens the file anew, and flock treats separate opens
// as rivals even within one process, so nesting two of these for the same name in one thread would
// hang.
CStatusLock::CStatusLock(const std::wstring& name) {
    m_fd = ::open(StatePath(name, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd >= 0)
        ::flock(m_fd, LOCK_EX);
}

// Closing the descriptor releases the lock, as nothing here duplicates it.
CStatusLock::~CStatusLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// Reads into a local first, so a missing, short or foreign file returns false without touching the
// caller's record. The body is the raw bytes of StoredStatus, so its layout is the file format.
bool LoadStatus(const std::wstring& name, StoredStatus& stored) {
    int fd = ::open(StatePath(name, ".status").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DWORD magic = 0;
    StoredStatus read;
    bool ok = ::read(fd, &magic, sizeof(magic)) == sizeof(magic) && magic == kStatusMagic &&
              ::read(fd, &read, sizeof(read)) == static_cast<ssize_t>(sizeof(read));
    ::close(fd);
    if (ok)
        stored = read;
    return ok;
}

// The temporary name is the same for every writer of a service, so saves for one service must be
// serialized, which CStatusLock can provide.
bool SaveStatus(const std::wstring& name, const StoredStatus& stored) {
    std::string path = StatePath(name, ".status");
    std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    StoredStatus copy = stored;
    // Stamps the copy only; the caller's record keeps its old time. CurrentStatus measures the age
    // of a start without a pid from this value.
    copy.written = BootMilliseconds();
    bool ok = ::write(fd, &kStatusMagic, sizeof(kStatusMagic)) == sizeof(kStatusMagic) &&
              ::write(fd, &copy, sizeof(copy)) == static_cast<ssize_t>(sizeof(copy));
    ::close(fd);
    // Readers see the old record or the new one, never half of one.
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

// Works out the state without writing it back, so a dead service's file keeps its old contents
// until someone saves.
StoredStatus CurrentStatus(const std::wstring& name) {
    StoredStatus stored;
    bool stopped = false;
    if (!LoadStatus(name, stored)) {
        stored = StoredStatus();
        stopped = true;
    } else if (stored.status.dwCurrentState != SERVICE_STOPPED) {
        // A pid alone proves nothing since the system reuses pids; the start time must match as
        // well. With pid 0 only age counts: a record written at 100000 is still held at 160000 and
        // given up at 160001. A clock reading below the written time wraps to a huge unsigned age
        // and is given up too.
        ULONGLONG started = stored.pid ? ProcessStartTime(stored.pid) : 0;
        // A process that ended before its start was recorded left a start time of 0.
        bool gone = stored.pid ? started == 0 || started != stored.processStart
                               : BootMilliseconds() - stored.written > kOrphanedStartMs;
        if (gone) {
            // The process died without reporting its stop, as a crashed service does.
            stored.status.dwWin32ExitCode = ERROR_PROCESS_ABORTED;
            stored.status.dwServiceSpecificExitCode = 0;
            stopped = true;
        }
    } else {
        stopped = true;
    }
    // Every stopped result gets the same shape, whatever the file held. Exit codes are left alone,
    // so a service that reported its own stop keeps the codes it gave.
    if (stopped) {
        stored.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        stored.status.dwCurrentState = SERVICE_STOPPED;
        stored.status.dwControlsAccepted = 0;
        stored.status.dwCheckPoint = 0;
        stored.status.dwWaitHint = 0;
        stored.pid = 0;
        stored.dispatcherReady = 0;
    }
    return stored;
}

void AppendJournal(const std::wstring& name, const StoredStatus& stored) {
    char line[256];
    const SERVICE_STATUS& s = stored.status;
    // Seven numbers of at most 10 digits plus the labels come to about 130 characters, so the line
    // is never cut and n can serve as the write length.
    int n = std::snprintf(line, sizeof(line),
                          "state=%u checkpoint=%u waithint=%u controls=%u win32=%u specific=%u pid=%u\n",
                          s.dwCurrentState, s.dwCheckPoint, s.dwWaitHint, s.dwControlsAccepted,
                          s.dwWin32ExitCode, s.dwServiceSpecificExitCode, stored.pid);
    int fd = ::open(StatePath(name, ".journal").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // One short write with O_APPEND stays whole even when two processes append.
    ssize_t written = ::write(fd, line, static_cast<size_t>(n));
    (void)written;
    ::close(fd);
}

// Does nothing unless the service is marked, so it can be called after any event that may have met
// the last condition.
void FinishDeletionIfDue(const std::wstring& name) {
    ServiceRecord record;
    if (ReadRecord(name, record) != ERROR_SUCCESS || !record.markedForDelete)
        return;
    {
        // The lock covers only the count and is dropped before the status file and process table
        // are read.
        std::lock_guard<std::mutex> lock(g_handleLock);
        auto it = OpenHandles().find(Fold(name));
        if (it != OpenHandles().end() && it->second > 0)
            return;
    }
    if (CurrentStatus(name).status.dwCurrentState != SERVICE_STOPPED)
        return;
    // Uses the stored spelling from ReadRecord. The journal and lock files remain.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyPath(record.name).c_str());
    ::unlink(StatePath(name, ".status").c_str());
    ::unlink(StatePath(name, ".args").c_str());
}

void AddOpenHandle(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(g_handleLock);
    ++OpenHandles()[Fold(name)];
}

// Erases the entry when the count reaches zero and ignores unknown names. It doesn't start a
// pending deletion; FinishDeletionIfDue has to be called afterwards, once g_handleLock is free
// again.
void ReleaseOpenHandle(const std::wstring& name) {
    std::lock_guard<std::mutex> lock(g_handleLock);
    auto it = OpenHandles().find(Fold(name));
    if (it != OpenHandles().end() && --it->second <= 0)
        OpenHandles().erase(it);
}

// Returns 0 for a process that is gone or a zombie. Other results are one above the kernel's
// figure, so compare them only with values from this function.
ULONGLONG ProcessStartTime(DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The process name sits in parentheses and may itself contain spaces or ')', so fields are
    // counted from the last one: in "42 (a) b) S 1", field 3 is S.
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // After the name: state is field 3, the start time field 22.
    for (int index = 3; index <= 22 && (fields >> field); ++index) {
        if (index == 3 && (field == "Z" || field == "X" || field == "x"))
            return 0;
        if (index == 22)
            return std::stoull(field) + 1;  // never 0 for a live process
    }
    return 0;
}

// Counts time spent suspended and is the same for all processes, so stamps can be compared between
// them, but it restarts at boot. 12 s and 345678901 ns give 12345.
ULONGLONG BootMilliseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000 + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000;
}

bool SaveStartArguments(const std::wstring& name, const std::vector<std::wstring>& args) {
    std::string path = StatePath(name, ".args");
    // Removing the file keeps arguments from an earlier start from reaching this one.
    if (args.empty()) {
        ::unlink(path.c_str());
        return true;
    }
    // Each argument ends with a NUL, so empty ones survive: "a", "" and "b" are written as a, NUL,
    // NUL, b, NUL and read back as three.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& a : args)
        out << WideToUtf8(a) << '\0';
    return static_cast<bool>(out);
}

// Reading consumes the arguments: the file is removed, so a second call returns an empty list, as
// does a start without any.
std::vector<std::wstring> TakeStartArguments(const std::wstring& name) {
    std::string path = StatePath(name, ".args");
    std::ifstream in(path, std::ios::binary);
    std::vector<std::wstring> args;
    std::string arg;
    while (std::getline(in, arg, '\0'))
        args.push_back(Utf8ToWide(arg));
    ::unlink(path.c_str());
    return args;
}

}  // namespace Platform::Services
