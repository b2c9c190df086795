// Calls on file names: attributes, delete, move, copy, folders, full and temporary names.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cwctype>
#include <vector>

#include "base/errno_map.h"
#include "files/pending.h"
#include "files/support.h"
#include "base/time.h"
#include "telvar/Utf16.h"
#include "files/ops.h"
#include "files/share.h"

namespace Platform {
namespace {

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Only ASCII letters count, whatever the locale.
bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The current folder in Windows form, as GetCurrentDirectoryW gives it.
std::wstring CurrentFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    // When the buffer is too small the call returns the size needed, terminator included; when it
    // fits, the length without it. A result equal to or above the buffer size therefore means a
    // second try with a larger buffer.
    DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    if (length >= folder.size()) {
        folder.resize(length);
        length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    }
    // Also covers a folder that grew longer between the two calls. The fallback still has a drive
    // and a backslash, which GetFullPathNameW relies on.
    if (length == 0 || length >= folder.size())
        return L"C:\\";
    folder.resize(length);
    return folder;
}

// Whether a stream name (not the file's own data) was given; then `native` is its file.
bool StreamOf(LPCWSTR name, StreamPath& path, std::string& native) {
    // True only means that the name could be converted. Callers recognize a stream by a non-empty
    // path.xattr, and they refuse a null name before calling.
    if (!SplitStreamPath(name, path))
        return false;
    return NativeFromCaller(path.file, native);
}

BOOL DeleteNative(const std::string& native) {
    // lstat looks at a link itself, and unlink below removes the link and not its target.
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0)
        return FailWithErrno(errno, native);
    // unlink asks only for rights on the parent folder, so the Windows refusal to delete a
    // read-only file has to be made here.
    if (S_ISDIR(st.st_mode) || IsReadOnlyFile(st)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Asks for DELETE while sharing everything itself, so that only what other opens of the file
    // deny can stand in the way.
    if (ShareConflicts(native, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (::unlink(native.c_str()) != 0)
        return FailWithErrno(errno, native);
    return TRUE;
}

// Copies a file across file systems for a move, then removes the source.
bool MoveByCopy(const std::string& from, const std::string& to, bool replace, bool writeThrough) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return FailWithErrno(errno, from);
    // Without `replace`, O_EXCL also refuses a target that appeared after MoveNative looked. 0600
    // creates the file for its owner alone.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (replace ? 0 : O_EXCL), 0600);
    if (out < 0) {
        // close may change errno, so the reason is saved first.
        int error = errno;
        ::close(in);
        return FailWithErrno(error, to, ERROR_ALREADY_EXISTS);
    }
    bool copied = CopyFileContents(in, out) && (!writeThrough || ::fsync(out) == 0);
    // Taken before the closes and the unlink, so the cleanup cannot change what the caller sees.
    DWORD error = GetLastError();
    ::close(in);
    ::close(out);
    if (!copied) {
        ::unlink(to.c_str());
        SetLastError(error);
        return false;
    }
    // The source goes last, when the copy is complete. If it cannot be removed the call fails and
    // both files remain.
    if (::unlink(from.c_str()) != 0)
        return FailWithErrno(errno, from);
    return true;
}

}  // namespace

// Renames, and falls back to copying when the two names are on different file systems. It checks
// sharing on a target to be replaced but not on the source; MoveFileExW does that before calling.
BOOL MoveNative(const std::string& from, const std::string& to, bool replace, bool copyAllowed,
                bool writeThrough) {
    struct stat src;
    if (::lstat(from.c_str(), &src) != 0)
        return FailWithErrno(errno, from);
    struct stat dst;
    bool targetExists = ::lstat(to.c_str(), &dst) == 0;
    // Both names lead to the same inode on the same device, so the target is the source itself and
    // the checks for replacing another file do not apply.
    bool sameEntry = targetExists && dst.st_ino == src.st_ino && dst.st_dev == src.st_dev;
    if (targetExists && !sameEntry) {
        if (!replace) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (S_ISDIR(dst.st_mode) || IsReadOnlyFile(dst)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (ShareConflicts(to, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return FALSE;
        }
    }
    // An existing target gets this far only if it may be replaced or is the source itself, and a
    // plain rename suits both. Otherwise RENAME_NOREPLACE catches a target created since the lstat
    // above.
    int rc = targetExists || replace
                 ? ::rename(from.c_str(), to.c_str())
                 : ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EXDEV) {
        // Only single files are copied. A folder on another file system is refused even with
        // copying allowed.
        if (!copyAllowed || S_ISDIR(src.st_mode)) {
            SetLastError(ERROR_NOT_SAME_DEVICE);
            return FALSE;
        }
        return MoveByCopy(from, to, replace, writeThrough) ? TRUE : FALSE;
    }
    // The source was found above, so ENOENT most likely concerns the target's folder, and the
    // error is reported against that path.
    if (rc != 0)
        return FailWithErrno(errno, errno == ENOENT ? to : from, ERROR_ALREADY_EXISTS);
    return TRUE;
}

}  // namespace Platform

using namespace Platform;

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
    StreamPath path;
    std::string native;
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (!StreamOf(lpFileName, path, native))
        return INVALID_FILE_ATTRIBUTES;
    // A null buffer of size 0 asks only for the length of the value, which is enough to learn
    // whether the stream exists. The attributes returned are those of the file that carries it.
    if (!path.xattr.empty() && ::getxattr(native.c_str(), path.xattr.c_str(), nullptr, 0) < 0) {
        FailWithErrno(errno, native);
        return INVALID_FILE_ATTRIBUTES;
    }
    return NativeFileAttributes(native);
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    // The widened string is a temporary that lives until the call returns, so passing its c_str is
    // fine. The other narrow variants work the same way.
    return GetFileAttributesW(WidenAnsi(lpFileName).c_str());
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                 LPVOID lpFileInformation) {
    if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string native;
    if (!NativeFromCaller(lpFileName, native))
        return FALSE;
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0)
        return FailWithErrno(errno, native);
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
    data->dwFileAttributes = AttributesFromStat(native, st);
    data->ftCreationTime = CreationTimeOf(native, -1, st);
    data->ftLastAccessTime = TimespecToFileTime(st.st_atim);
    data->ftLastWriteTime = TimespecToFileTime(st.st_mtim);
    // Folders and links report size 0, since their st_size is not a length of file data.
    uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    // The size is split into two halves: 5 GiB gives high 1 and low 0x40000000.
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
    std::string native;
    if (!NativeFromCaller(lpFileName, native))
        return FALSE;
    struct stat st;
    // stat follows a link, as chmod below does, so the mode read and the mode changed belong to
    // the same file.
    if (::stat(native.c_str(), &st) != 0)
        return FailWithErrno(errno, native);
    // On a folder the read-only bit would stop files being made in it, which Windows does not do.
    if (S_ISREG(st.st_mode)) {
        mode_t mode = st.st_mode & 07777;
        // The same rule as in SetFileAttributesByHandle: clearing read-only gives write back to
        // the owner only. chmod is skipped when nothing would change.
        mode_t wanted = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
        if (wanted != mode && ::chmod(native.c_str(), wanted) != 0)
            return FailWithErrno(errno, native);
    }
    return WriteStoredAttributes(native, dwFileAttributes) ? TRUE : FALSE;
}

BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SetFileAttributesW(WidenAnsi(lpFileName).c_str(), dwFileAttributes);
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    StreamPath path;
    std::string native;
    if (!StreamOf(lpFileName, path, native))
        return FALSE;
    // Deleting a stream removes just that extended attribute. The file and its own data stay, and
    // the checks in DeleteNative are not applied.
    if (!path.xattr.empty()) {
        if (::removexattr(native.c_str(), path.xattr.c_str()) != 0)
            return FailWithErrno(errno, native);
        return TRUE;
    }
    return DeleteNative(native);
}

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return DeleteFileW(WidenAnsi(lpFileName).c_str());
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    if (!lpExistingFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Nothing is moved now; the operation is only recorded. A missing new name is passed on as an
    // empty string, since on Windows a delayed move without a target means deletion.
    if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        // Delayed moves cannot be combined with copying, so the pair is refused before anything is
        // recorded.
        if (dwFlags & MOVEFILE_COPY_ALLOWED) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return SchedulePendingFileOperation(lpExistingFileName, lpNewFileName ? lpNewFileName : L"",
                                            dwFlags & MOVEFILE_REPLACE_EXISTING)
                   ? TRUE
                   : FALSE;
    }
    // Only a delayed operation may do without a new name.
    if (!lpNewFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string from, to;
    if (!NativeFromCaller(lpExistingFileName, from) ||
        !NativeFromCaller(lpNewFileName, to, PathUse::Create)) {
        return FALSE;
    }
    struct stat st;
    // A missing source is reported as such before sharing is looked at.
    if (::lstat(from.c_str(), &st) != 0)
        return FailWithErrno(errno, from);
    if (ShareConflicts(from, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    return MoveNative(from, to, dwFlags & MOVEFILE_REPLACE_EXISTING, dwFlags & MOVEFILE_COPY_ALLOWED,
                      dwFlags & MOVEFILE_WRITE_THROUGH);
}

BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    if (!lpExistingFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring to = WidenAnsi(lpNewFileName);
    // A null new name must stay null and not become an empty string, because MoveFileExW treats it
    // as a case of its own. `to` is a named variable so that its buffer outlives the choice
    // between the two.
    return MoveFileExW(WidenAnsi(lpExistingFileName).c_str(), lpNewFileName ? to.c_str() : nullptr, dwFlags);
}

BOOL WINAPI MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    // Crossing file systems is allowed but replacing is not, so an existing target makes the call
    // fail.
    return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    std::string from, to;
    if (!NativeFromCaller(lpExistingFileName, from) ||
        !NativeFromCaller(lpNewFileName, to, PathUse::Create)) {
        return FALSE;
    }
    struct stat st;
    // stat follows links, so copying a link copies the contents of the file it leads to.
    if (::stat(from.c_str(), &st) != 0)
        return FailWithErrno(errno, from);
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    bool existed = false;
    // The source is read alongside its other users (a log being written stays copyable); the target is
    // held alone, so a copy onto the source itself meets the source's read and fails as on Windows.
    auto source = OpenFileObject(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 OPEN_EXISTING, 0, existed);
    if (!source)
        return FALSE;
    // With CREATE_NEW the test for an existing target is part of the open itself, so a file
    // appearing in between is not overwritten.
    auto target =
        OpenFileObject(to, GENERIC_WRITE, 0, bFailIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, existed);
    if (!target)
        return FALSE;
    if (!CopyFileContents(source->Fd(), target->Fd())) {
        // No half-written copy stays behind.
        target->m_deleteOnClose = true;
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
    if (!lpExistingFileName || !lpNewFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return CopyFileW(WidenAnsi(lpExistingFileName).c_str(), WidenAnsi(lpNewFileName).c_str(), bFailIfExists);
}

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    std::string native;
    if (!NativeFromCaller(lpPathName, native, PathUse::Create))
        return FALSE;
    // Makes the last folder only, so a missing parent is an error. The process umask reduces 0777.
    if (::mkdir(native.c_str(), 0777) != 0)
        return FailWithErrno(errno, native, ERROR_ALREADY_EXISTS);
    return TRUE;
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return CreateDirectoryW(WidenAnsi(lpPathName).c_str(), lpSecurityAttributes);
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
    std::string native;
    if (!NativeFromCaller(lpPathName, native))
        return FALSE;
    // With a trailing slash lstat would follow a link to its folder, and the link branch below
    // would never be taken. The root keeps its single slash.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0)
        return FailWithErrno(errno, native);
    if (S_ISLNK(st.st_mode)) {
        // A link to a folder goes as a link; its target stays.
        struct stat target;
        // Here the link is followed on purpose: one that is broken or leads to a file is not a
        // folder and is refused.
        if (::stat(native.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        if (::unlink(native.c_str()) != 0)
            return FailWithErrno(errno, native);
        return TRUE;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    // A folder that is not empty may be reported as either EEXIST or ENOTEMPTY, so both are
    // brought to one error.
    if (::rmdir(native.c_str()) != 0)
        return FailWithErrno(errno == EEXIST ? ENOTEMPTY : errno, native);
    return TRUE;
}

// Works on the text alone, so the file need not exist. The name is split into a root that ..
// cannot climb above and a rest whose . and .. steps are resolved. C:\a\.\b\..\c becomes C:\a\c.
DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
    // Cleared first, so that the caller finds null after a failure, a short buffer or a path
    // ending in a backslash.
    if (lpFilePart)
        *lpFilePart = nullptr;
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring_view in(lpFileName);
    std::wstring full;
    if (in.size() >= 4 && IsSeparator(in[0]) && IsSeparator(in[1]) && (in[2] == L'?' || in[2] == L'.') &&
        IsSeparator(in[3])) {
        full.assign(in);  // \\?\ and \\.\ names are taken as they are
    } else {
        std::wstring root, rest;
        if (in.size() >= 2 && IsSeparator(in[0]) && IsSeparator(in[1])) {
            // \\server\share stays the root of a UNC name.
            size_t server = in.find_first_of(L"\\/", 2);
            size_t share = server == std::wstring_view::npos ? server : in.find_first_of(L"\\/", server + 1);
            // For \\server\share\a the root becomes \\server\share and the rest \a. Extra .. steps
            // stop at the share: \\server\share\..\..\x gives \\server\share\x.
            root = L"\\\\" +
                   std::wstring(in.substr(2, (server == std::wstring_view::npos ? in.size() : server) - 2));
            if (server != std::wstring_view::npos) {
                root += L"\\" +
                        std::wstring(in.substr(
                            server + 1, (share == std::wstring_view::npos ? in.size() : share) - server - 1));
            }
            if (share != std::wstring_view::npos)
                rest = in.substr(share);
        } else if (in.size() >= 2 && IsDriveLetter(in[0]) && in[1] == L':') {
            root = in.substr(0, 2);
            // The drive letter is put in upper case, so c:\a and C:\a give the same text.
            root[0] = static_cast<wchar_t>(std::towupper(root[0]));
            if (in.size() > 2 && IsSeparator(in[2])) {
                rest = in.substr(2);
            } else {
                std::wstring current = CurrentFolder();
                // "C:name" is relative to the current folder when that is on drive C.
                if (current.size() >= 2 && static_cast<wchar_t>(std::towupper(current[0])) == root[0])
                    rest = current.substr(2) + L"\\";
                // With C:\dir as the current folder, C:name gives the rest \dir\name and ends as
                // C:\dir\name. D:name keeps just name and ends as D:\name.
                rest += in.substr(2);
            }
        } else {
            std::wstring current = CurrentFolder();
            // A name starting with one separator takes only the drive from the current folder; a
            // plain relative name takes the whole folder.
            root = current.substr(0, 2);
            rest = IsSeparator(in[0]) ? std::wstring(in) : current.substr(2) + L"\\" + std::wstring(in);
        }
        std::vector<std::wstring> parts;
        size_t pos = 0;
        // Running up to and including rest.size() lets the last piece through even without a
        // separator after it. Doubled separators give empty pieces, which are dropped.
        while (pos <= rest.size()) {
            size_t end = rest.find_first_of(L"\\/", pos);
            if (end == std::wstring::npos)
                end = rest.size();
            std::wstring part = rest.substr(pos, end - pos);
            // At the root there is nothing to remove, so a further .. has no effect.
            if (part == L"..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != L".") {
                parts.push_back(part);
            }
            pos = end + 1;
        }
        full = root;
        for (const auto& part : parts)
            full += L"\\" + part;
        bool trailing = !rest.empty() && IsSeparator(rest.back());
        if (parts.empty() || trailing)
            full += L"\\";
    }
    DWORD result = CopyOutPath(full, lpBuffer, nBufferLength);
    // The pointer goes into the caller's buffer, so it is set only when the returned length is
    // that of the whole path. A path ending in a backslash has no file part.
    if (result == full.size() && lpFilePart && full.back() != L'\\') {
        *lpFilePart = lpBuffer + full.find_last_of(L'\\') + 1;
    }
    return result;
}

// There are no short names here, so the long form is the name as given. The file must exist,
// though a broken link counts, since lstat does not follow it.
DWORD WINAPI GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer) {
    std::string native;
    if (!NativeFromCaller(lpszShortPath, native))
        return 0;
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) {
        FailWithErrno(errno, native);
        return 0;
    }
    std::wstring name(lpszShortPath);  // the buffers may be the same
    return CopyOutPath(name, lpszLongPath, cchBuffer);
}

DWORD WINAPI GetShortPathNameW(LPCWSTR lpszLongPath, LPWSTR lpszShortPath, DWORD cchBuffer) {
    // Both directions are the same check and copy.
    return GetLongPathNameW(lpszLongPath, lpszShortPath, cchBuffer);
}

UINT WINAPI GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique,
                             LPWSTR lpTempFileName) {
    std::string folder;
    if (!lpTempFileName || !NativeFromCaller(lpPathName, folder)) {
        if (!lpTempFileName)
            SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    std::wstring base(lpPathName);
    if (!base.empty() && !IsSeparator(base.back()))
        base += L'\\';
    // At most three characters of the prefix are used, as on Windows; a null prefix counts as
    // empty.
    base += std::wstring(lpPrefixString ? lpPrefixString : L"").substr(0, 3);
    // The low 16 bits are written in hex without padding: prefix abc and 0x1A give abc1A.TMP. That
    // is four digits at most, so the buffer has room for the terminator.
    auto nameFor = [&base](UINT unique) {
        wchar_t hex[8];
        swprintf(hex, 8, L"%X", unique & 0xFFFF);
        return base + hex + L".TMP";
    };
    // A number given by the caller only forms a name. No file is created, and nothing checks
    // whether one exists: 0x12345 gives the digits 2345 and returns 0x2345.
    if (uUnique != 0) {
        std::wstring name = nameFor(uUnique);
        // The caller's buffer is taken to hold MAX_PATH characters, terminator included, so the
        // name itself must be shorter.
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        CopyOutPath(name, lpTempFileName, MAX_PATH);
        return uUnique & 0xFFFF;
    }
    // Tried from a clock-derived start until a name is free, creating the file as it is claimed.
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    // Mixing in the process id makes processes that ask at the same moment likely to start from
    // different numbers.
    UINT start = static_cast<UINT>((ticks ^ (ticks >> 16) ^ ::getpid()) & 0xFFFF);
    for (UINT i = 0; i < 0x10000; ++i) {
        // The count wraps within 16 bits, so each number is tried once: after 0xFFFF comes 0, then
        // 1. Zero is skipped because returning it would mean failure.
        UINT unique = (start + i) & 0xFFFF;
        if (unique == 0)
            continue;
        std::wstring name = nameFor(unique);
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        // CREATE_NEW tests for the name and takes it in one step, so two callers cannot get the
        // same file. The handle is closed at once, leaving an empty file that holds the name for
        // the caller.
        HANDLE h =
            CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            CopyOutPath(name, lpTempFileName, MAX_PATH);
            SetLastError(ERROR_SUCCESS);
            return unique;
        }
        // Only a taken name is worth another number. Other errors, such as a folder that cannot be
        // written to, end the search with the last error left as CreateFileW set it.
        if (GetLastError() != ERROR_FILE_EXISTS)
            return 0;
    }
    // Reached only when every number was taken.
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}
