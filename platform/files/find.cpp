// FindFirstFile/FindNextFile over a snapshot of one folder listing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cwctype>
#include <vector>

#include "base/errno_map.h"
#include "files/support.h"
#include "base/time.h"
#include "telvar/KernelObjects.h"
#include "telvar/Utf16.h"
#include "telvar/Drives.h"

namespace Platform {
namespace {

// The matching entries, read when the search starts; FindNextFile hands them out in name order.
class CFindObject : public KernelObject {
public:
    // Filled and sorted before the handle is handed out, and only read afterwards, so changes in
    // the folder during a search do not show up in it.
    std::vector<WIN32_FIND_DATAW> entries;
    // Index of the entry the next FindNextFile returns. It starts at 1, because entry 0 already
    // went out with the search handle.
    size_t next = 0;
};

bool HasWildcards(std::wstring_view pattern) {
    return pattern.find_first_of(L"*?") != std::wstring_view::npos;
}

// Windows wildcard match, ignoring case: '*' any run, '?' any one character.
bool WildcardMatch(std::wstring_view pattern, std::wstring_view name) {
    // `starP` is the position of the latest '*' and `starN` the point in the name where its run
    // currently ends. For "*ab" against "aab", the star first takes nothing, 'b' then fails
    // against the second 'a', and the retry with a run of one character matches.
    size_t p = 0, n = 0, starP = std::wstring_view::npos, starN = 0;
    while (n < name.size()) {
        // Tested before the plain comparison, so a star in the pattern stays a wildcard even when
        // the name holds a literal '*' at that place.
        if (p < pattern.size() && pattern[p] == L'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == L'?' || std::towupper(pattern[p]) == std::towupper(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::wstring_view::npos) {
            // Lets the latest star swallow one more character and retries the rest of the pattern.
            // Earlier stars need no retry, since the latest one can absorb whatever a different
            // split would leave over.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Stars left over at the end match an empty run, so "a**" accepts "a".
    while (p < pattern.size() && pattern[p] == L'*')
        ++p;
    return p == pattern.size();
}

bool NameMatches(std::wstring_view pattern, std::wstring_view name) {
    if (WildcardMatch(pattern, name))
        return true;
    // "name.*" also matches a name without extension, and "*.*" everything, as on Windows.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*" &&
        name.find(L'.') == std::wstring_view::npos) {
        // "read*.*" fails against "README" for want of a dot, then matches here as "read*".
        return WildcardMatch(pattern.substr(0, pattern.size() - 2), name);
    }
    return false;
}

// Compares whole strings, so the caller has to strip a trailing slash first. A drive with an empty
// root stands for "/".
bool IsDriveRoot(const std::string& native) {
    for (const auto& drive : Drives()) {
        if (drive.root == native || (drive.root.empty() && native == "/"))
            return true;
    }
    return false;
}

WIN32_FIND_DATAW EntryData(const std::string& folder, const std::string& name,
                           const std::wstring& windowsName, const struct stat& st) {
    WIN32_FIND_DATAW data = {};
    // The root folder already ends in a slash, so adding another would give "//name".
    std::string full = folder == "/" ? "/" + name : folder + "/" + name;
    data.dwFileAttributes = AttributesFromStat(full, st);
    if (name == "." || name == "..")
        data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    data.ftCreationTime = CreationTimeOf(full, -1, st);
    data.ftLastAccessTime = TimespecToFileTime(st.st_atim);
    data.ftLastWriteTime = TimespecToFileTime(st.st_mtim);
    // Only regular files report a size; folders, links and devices show 0.
    uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    // The size is split into 32-bit halves: 5 GiB (0x140000000) gives high 1 and low 0x40000000.
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    if (S_ISLNK(st.st_mode))
        data.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
    // The field holds MAX_PATH characters including the terminator, so a longer name is cut to
    // 259.
    size_t len = std::min<size_t>(windowsName.size(), MAX_PATH - 1);
    windowsName.copy(data.cFileName, len);
    data.cFileName[len] = L'\0';
    return data;
}

// A folder that is the root of another mount (another drive, or a pseudo file system such as proc or
// sysfs) is listed as Windows lists a mounted folder, as a reparse point, so walks stay on their drive.
bool IsMountRoot(int dirFd, const char* name, const struct stat& st, dev_t folderDevice) {
    if (!S_ISDIR(st.st_mode))
        return false;
    if (st.st_dev != folderDevice)
        return true;
    // A bind mount within one file system keeps the same device number, so only the mount-root
    // attribute reveals it. The mask tells whether the kernel reports that attribute at all;
    // without it the folder counts as an ordinary one.
    struct statx sx;
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) {
        return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;  // a bind mount of the same file system
    }
    return false;
}

bool NameLess(const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b) {
    // "." and ".." need their own rank, because a name such as "!x" would otherwise sort ahead of
    // them.
    auto rank = [](const WIN32_FIND_DATAW& d) {
        std::wstring_view n(d.cFileName);
        return n == L"." ? 0 : n == L".." ? 1 : 2;
    };
    if (rank(a) != rank(b))
        return rank(a) < rank(b);
    std::wstring_view x(a.cFileName), y(b.cFileName);
    // Names differing only in case compare as equal, so their order relative to each other is
    // unspecified.
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](wchar_t l, wchar_t r) {
        return std::towupper(l) < std::towupper(r);
    });
}

// Does the whole listing up front: splits the path, reads and filters the folder, sorts, then
// creates the handle. `first` is written only on success.
HANDLE StartSearch(LPCWSTR lpFileName, WIN32_FIND_DATAW& first) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring_view spec(lpFileName);
    size_t sep = spec.find_last_of(L"\\/");
    // The separator stays with the folder, so "C:\*.txt" splits into "C:\" and "*.txt", keeping
    // the root distinct from a bare "C:".
    std::wstring folder =
        sep == std::wstring_view::npos ? std::wstring() : std::wstring(spec.substr(0, sep + 1));
    std::wstring pattern(sep == std::wstring_view::npos ? spec : spec.substr(sep + 1));
    // A drive prefix without a separator also names a folder: "C:*.txt" becomes "C:" and "*.txt".
    if (sep == std::wstring_view::npos && pattern.size() >= 2 && pattern[1] == L':') {
        folder = pattern.substr(0, 2);
        pattern.erase(0, 2);
    }
    // Reached for a path ending in a separator, or a bare "C:", where nothing is left to search
    // for.
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string native;
    if (folder.empty()) {
        native = ".";
    } else if (!ToNativePath(folder, native, PathUse::Open)) {
        return INVALID_HANDLE_VALUE;
    }
    // IsDriveRoot compares exactly and EntryData adds its own separator, so the trailing slash has
    // to go, except for "/" itself.
    if (native.size() > 1 && native.back() == '/')
        native.pop_back();

    DIR* dir = ::opendir(native.c_str());
    if (!dir) {
        // A missing folder is a path error, unlike an existing folder without a match, which
        // reports ERROR_FILE_NOT_FOUND below.
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto search = std::make_shared<CFindObject>();
    bool literal = !HasWildcards(pattern);
    bool root = IsDriveRoot(native);
    struct stat folderStat;
    dev_t folderDevice = ::fstat(::dirfd(dir), &folderStat) == 0 ? folderStat.st_dev : 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (root && (name == "." || name == ".."))
            continue;  // a drive's root has no parent entries
        // Matching works on the Windows form of the name, the same one the caller gets back.
        std::wstring windowsName = NativeNameToWindows(name);
        if (!(literal ? WildcardMatch(pattern, windowsName) : NameMatches(pattern, windowsName)))
            continue;
        struct stat st;
        // Never following a link: walkers see the link itself, flagged as a reparse point.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        WIN32_FIND_DATAW data = EntryData(native, name, windowsName, st);
        // The dot entries are left out because ".." in a mounted folder lies on another device and
        // would be flagged as a mount point itself.
        if (name != "." && name != ".." && IsMountRoot(::dirfd(dir), entry->d_name, st, folderDevice)) {
            data.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
            data.dwReserved0 = IO_REPARSE_TAG_MOUNT_POINT;
        }
        search->entries.push_back(data);
    }
    ::closedir(dir);
    if (search->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::sort(search->entries.begin(), search->entries.end(), NameLess);
    first = search->entries[0];
    search->next = 1;
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::move(search));
}

bool NextEntry(HANDLE hFindFile, WIN32_FIND_DATAW& data) {
    auto search = LookupHandleAs<CFindObject>(hFindFile);
    if (!search) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // `next` stays put at the end, so further calls keep reporting ERROR_NO_MORE_FILES.
    if (search->next >= search->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    data = search->entries[search->next++];
    return true;
}

void Narrow(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA& narrow) {
    narrow = {};
    narrow.dwFileAttributes = wide.dwFileAttributes;
    narrow.ftCreationTime = wide.ftCreationTime;
    narrow.ftLastAccessTime = wide.ftLastAccessTime;
    narrow.ftLastWriteTime = wide.ftLastWriteTime;
    narrow.nFileSizeHigh = wide.nFileSizeHigh;
    narrow.nFileSizeLow = wide.nFileSizeLow;
    narrow.dwReserved0 = wide.dwReserved0;
    std::string name = WideToUtf8(wide.cFileName);
    // The limit counts UTF-8 bytes here, so a name with non-ASCII characters reaches it sooner
    // than in the wide form.
    size_t len = std::min<size_t>(name.size(), MAX_PATH - 1);
    name.copy(narrow.cFileName, len);
    narrow.cFileName[len] = '\0';
}

}  // namespace
}  // namespace Platform

using namespace Platform;

// On failure the caller's buffer stays untouched. A null buffer is accepted, but the first entry
// still counts as delivered.
HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    WIN32_FIND_DATAW first;
    HANDLE handle = StartSearch(lpFileName, first);
    if (handle != INVALID_HANDLE_VALUE && lpFindFileData)
        *lpFindFileData = first;
    return handle;
}

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring wide = WidenAnsi(lpFileName);
    WIN32_FIND_DATAW first;
    HANDLE handle = StartSearch(wide.c_str(), first);
    if (handle != INVALID_HANDLE_VALUE && lpFindFileData)
        Narrow(first, *lpFindFileData);
    return handle;
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    WIN32_FIND_DATAW data;
    if (!NextEntry(hFindFile, data))
        return FALSE;
    // NextEntry has already moved on, so a call with a null buffer skips an entry.
    if (lpFindFileData)
        *lpFindFileData = data;
    return TRUE;
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    WIN32_FIND_DATAW data;
    if (!NextEntry(hFindFile, data))
        return FALSE;
    if (lpFindFileData)
        Narrow(data, *lpFindFileData);
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    // The type is checked before removal, so passing another kind of handle fails without closing
    // it.
    if (!LookupHandleAs<CFindObject>(hFindFile) || !RemoveHandle(hFindFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
