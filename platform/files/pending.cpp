// Moves and deletes put off until the next boot, kept in the key store exactly as Windows keeps them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <vector>

#include "base/config.h"
#include "base/errno_map.h"
#include "files/pending.h"
#include "files/support.h"
#include "files/ops.h"

namespace Platform {
namespace {

// Keeps a list of moves and deletes in one registry value and carries it out later.
// SchedulePendingFileOperation appends a source and target pair by reading the whole list and
// writing it back; RunPendingFileOperations walks the pairs through RunOne and then deletes the
// value. Both hold a CPendingLock during their registry work, and its mutex is not recursive, so
// code holding one must not call either. RunPendingFileOperationsOncePerBoot takes the boot
// marker's lock first and CPendingLock second.
constexpr const wchar_t* kSessionManagerKey = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const wchar_t* kPendingValue = L"PendingFileRenameOperations";
constexpr std::wstring_view kNtPrefix = L"\\??\\";

// Serialises read-modify-write of the value between threads (the mutex) and processes (the file lock).
class CPendingLock {
public:
    // The mutex is taken before the file lock, and the destructor closes the file before the mutex
    // is released. If the lock file cannot be opened, only the mutex is held.
    CPendingLock() : m_guard(Mutex()) {
        m_fd = ::open((RunPath("files") + "/pending.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~CPendingLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CPendingLock(const CPendingLock&) = delete;
    CPendingLock& operator=(const CPendingLock&) = delete;

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    std::lock_guard<std::mutex> m_guard;
    int m_fd = -1;
};

// The strings of a REG_MULTI_SZ, empty ones included: a delete's empty target sits in the middle.
std::vector<std::wstring> SplitMultiString(const std::vector<WCHAR>& units) {
    size_t count = units.size();
    // Only one null is dropped. Deleting "a" is stored as a, 0, 0, 0; the first three units then
    // give "a" and "", a full pair.
    if (count > 0 && units[count - 1] == L'\0')
        --count;  // the list's own terminator
    std::vector<std::wstring> strings;
    std::wstring current;
    for (size_t i = 0; i < count; ++i) {
        if (units[i] == L'\0') {
            strings.push_back(current);
            current.clear();
        } else {
            current += units[i];
        }
    }
    if (!current.empty())
        strings.push_back(current);
    return strings;
}

// Reads the value; an absent value is an empty list, any other failure is returned.
LONG ReadPending(HKEY key, std::vector<std::wstring>& strings) {
    strings.clear();
    DWORD type = 0, bytes = 0;
    LONG rc = RegQueryValueExW(key, kPendingValue, nullptr, &type, nullptr, &bytes);
    if (rc == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS)
        return rc;
    if (type != REG_MULTI_SZ)
        return ERROR_SUCCESS;  // not ours to interpret; it is overwritten
    std::vector<WCHAR> units(bytes / sizeof(WCHAR) + 1, L'\0');
    bytes = static_cast<DWORD>(units.size() * sizeof(WCHAR));
    rc = RegQueryValueExW(key, kPendingValue, nullptr, &type, reinterpret_cast<BYTE*>(units.data()), &bytes);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Drops the spare unit. Left in, its zero would pass for the list's terminator and the real
    // one would become an extra empty string, breaking the pairs.
    units.resize(bytes / sizeof(WCHAR));
    strings = SplitMultiString(units);
    return ERROR_SUCCESS;
}

LONG WritePending(HKEY key, const std::vector<std::wstring>& strings) {
    std::vector<WCHAR> units;
    for (const auto& s : strings) {
        units.insert(units.end(), s.begin(), s.end());
        units.push_back(L'\0');
    }
    units.push_back(L'\0');
    return RegSetValueExW(key, kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(units.data()),
                          static_cast<DWORD>(units.size() * sizeof(WCHAR)));
}

std::wstring FullName(LPCWSTR name) {
    // Relative names are resolved now because the current directory may differ when the operation
    // runs. The first call returns the size with the null, the second the length without it: 9 and
    // 8 for "C:\tmp\a".
    DWORD size = GetFullPathNameW(name, 0, nullptr, nullptr);
    if (size == 0)
        return name;
    std::wstring full(size, L'\0');
    DWORD length = GetFullPathNameW(name, size, full.data(), nullptr);
    full.resize(length < size ? length : 0);
    return full.empty() ? std::wstring(name) : full;
}

std::wstring WithoutNtPrefix(std::wstring_view name) {
    if (name.substr(0, kNtPrefix.size()) == kNtPrefix)
        name.remove_prefix(kNtPrefix.size());
    return std::wstring(name);
}

bool RunOne(const std::wstring& from, const std::wstring& to) {
    std::string source;
    if (!NativeFromCaller(WithoutNtPrefix(from), source))
        return false;
    if (to.empty()) {
        struct stat st;
        // With lstat a link to a folder is unlinked itself rather than treated as a folder. rmdir
        // removes only an empty folder, so a full one fails here.
        if (::lstat(source.c_str(), &st) != 0)
            return false;
        int rc = S_ISDIR(st.st_mode) ? ::rmdir(source.c_str()) : ::unlink(source.c_str());
        return rc == 0;
    }
    // The "!" stands before the NT prefix, so it has to come off first or the prefix would not be
    // recognised.
    bool replace = to[0] == L'!';
    std::string target;
    if (!NativeFromCaller(WithoutNtPrefix(replace ? std::wstring_view(to).substr(1) : std::wstring_view(to)),
                          target, PathUse::Create)) {
        return false;
    }
    return MoveNative(source, target, replace, true, true);
}

std::string BootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id.empty() ? "unknown" : id;
}

}  // namespace

bool SchedulePendingFileOperation(LPCWSTR from, LPCWSTR to, bool replace) {
    std::wstring source = std::wstring(kNtPrefix) + FullName(from);
    std::wstring target;
    if (to && *to)
        target = (replace ? L"!" : L"") + std::wstring(kNtPrefix) + FullName(to);

    // Held from the read to the write; otherwise two callers could append to the same old list and
    // one entry would be lost.
    CPendingLock lock;
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return false;
    }
    std::vector<std::wstring> strings;
    rc = ReadPending(key, strings);
    if (rc == ERROR_SUCCESS) {
        if (strings.size() % 2)
            strings.pop_back();  // a torn pair cannot be carried out
        strings.push_back(source);
        strings.push_back(target);
        rc = WritePending(key, strings);
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(rc));
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool RunPendingFileOperations() {
    CPendingLock lock;
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (rc == ERROR_FILE_NOT_FOUND)
        return true;
    if (rc != ERROR_SUCCESS)
        return false;
    std::vector<std::wstring> strings;
    if (ReadPending(key, strings) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return false;
    }
    // An odd count leaves a source without a target: whole pairs still run, but the result is
    // false.
    bool allDone = strings.size() % 2 == 0;
    for (size_t i = 0; i + 1 < strings.size(); i += 2) {
        if (!RunOne(strings[i], strings[i + 1]))
            allDone = false;
    }
    // Deleted after the loop and under the same lock, so an entry scheduled meanwhile waits and is
    // not wiped with the old ones.
    rc = RegDeleteValueW(key, kPendingValue);
    RegCloseKey(key);
    return allDone && (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND);
}

std::string PendingFileOperationsBootMarker() {
    return RunPath("files") + "/pending-boot-id";
}

void RunPendingFileOperationsOncePerBoot() {
    std::string id = BootId();
    int fd = ::open(PendingFileOperationsBootMarker().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // Services starting together wait here, so only the first of them carries the operations out.
    ::flock(fd, LOCK_EX);
    // A boot id is 36 characters, so 64 bytes hold it whole. A new, empty marker gives an empty
    // string, which differs from the id.
    std::string seen(64, '\0');
    ssize_t n = ::pread(fd, seen.data(), seen.size(), 0);
    seen.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (seen != id) {
        // The marker is written after the run, so a process that dies midway leaves the work to
        // the next one. The result is not looked at: a failed run is still marked as done for this
        // boot.
        RunPendingFileOperations();
        if (::ftruncate(fd, 0) == 0) {
            [[maybe_unused]] ssize_t written = ::pwrite(fd, id.data(), id.size(), 0);
        }
    }
    ::close(fd);
}

}  // namespace Platform
