// Component-by-component opens for actions on files a scan named (quarantine, delete, restore).
#include "telvar/NoFollow.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/errno_map.h"
#include "base/time.h"
#include "files/files.h"
#include "files/support.h"

namespace Platform {
namespace {

// Closes a descriptor on scope exit.
class Fd {
public:
    // -1 means that nothing is owned. Copying is deleted below because two owners would close the
    // same number twice, and the second close could hit an unrelated file.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Closes the old descriptor before taking the new one. A new descriptor opened relative to the
    // old one is still fine, because the argument is evaluated before this runs.
    void Reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int Get() const { return m_fd; }
    // Gives up ownership without closing, for handing the descriptor to a file object or to the
    // caller.
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Splits on slashes and drops empty pieces, so /a//b/ gives a and b. Steps named .. are kept, and
// the walks below refuse them.
std::vector<std::string> Components(const std::string& native) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= native.size()) {
        size_t slash = native.find('/', start);
        if (slash == std::string::npos)
            slash = native.size();
        if (slash > start)
            parts.push_back(native.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// One error covers a link, an object of the wrong kind and a file that is no longer the expected
// one. It returns FALSE so that callers can return it directly.
BOOL CantAccess() {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return FALSE;
}

// A link where a folder or the file was expected.
bool IsRedirection(int error) {
    return error == ELOOP;
}

// One folder step of a walk; -1 with ELOOP when the entry is a link.
int OpenFolderStep(int dir, const std::string& name) {
    // O_PATH needs no read permission on the folder itself. Opening relative to `dir` keeps the
    // walk in the folder already reached, even if a path above it is renamed or replaced
    // meanwhile.
    int fd = ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // With O_DIRECTORY the kernel reports a link as ENOTDIR, the same as a plain file. The second
    // look tells them apart, and errno is set on both branches because fstatat may have changed
    // it.
    if (fd < 0 && errno == ENOTDIR) {
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            errno = ELOOP;
        else
            errno = ENOTDIR;
    }
    return fd;
}

// Works from a stat result the caller already has, so that the identity and the caller's own
// checks describe the same moment.
void IdentityFrom(const struct stat& st, FileIdentity& identity) {
    identity.device = st.st_dev;
    identity.inode = st.st_ino;
    identity.size = static_cast<ULONGLONG>(st.st_size);
    identity.lastWriteTime = TimespecToFileTime(st.st_mtim);
}

// Opens the folder holding the last component of an absolute native path; `name` gets that component.
int OpenParentNoFollow(const std::string& native, std::string& name) {
    // For /a/b/c.txt this opens /, then a, then b, and returns b with c.txt in `name`. The last
    // component is not opened or checked; that is up to the caller. On failure the result is -1
    // and the reason is in errno, which callers must read before making other calls.
    std::vector<std::string> parts = Components(native);
    // The root alone has no last component and is refused like an empty or relative path.
    if (native.empty() || native[0] != '/' || parts.empty()) {
        errno = ENOENT;
        return -1;
    }
    Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (size_t i = 0; i + 1 < parts.size() && dir.Get() >= 0; ++i) {
        if (parts[i] == "..") {
            errno = ELOOP;  // a path a scan names has no such steps
            return -1;
        }
        // The next folder is opened through the old descriptor before Reset closes it. A failed
        // step stores -1, which ends the loop.
        dir.Reset(OpenFolderStep(dir.Get(), parts[i]));
    }
    name = parts.back();
    return dir.Release();
}

// For paths that should already exist. Calls that make a new name use PathUse::Create instead.
bool NativeOf(LPCWSTR path, std::string& native) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return NativeFromCaller(path, native, PathUse::Open);
}

}  // namespace

// The optional identity can later be passed to DeleteFileNoFollowW, which then removes the name
// only if it still matches.
HANDLE OpenFileNoFollowW(LPCWSTR path, FileIdentity* identity) {
    std::string native;
    if (!NativeOf(path, native))
        return INVALID_HANDLE_VALUE;
    std::string name;
    Fd dir(OpenParentNoFollow(native, name));
    if (dir.Get() < 0) {
        if (IsRedirection(errno))
            CantAccess();
        else
            FailWithErrno(errno, native);
        return INVALID_HANDLE_VALUE;
    }
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; the flag is taken off again once
    // the file proves to be regular. O_NOCTTY keeps a terminal from becoming the controlling one.
    Fd fd(::openat(dir.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (IsRedirection(errno))
            CantAccess();
        else
            FailWithErrno(errno, native);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    // The check is made on the open descriptor, so what is tested is what will be read, whatever
    // happens to the name.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        CantAccess();
        return INVALID_HANDLE_VALUE;
    }
    ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
    if (identity)
        IdentityFrom(st, *identity);
    auto file = std::make_shared<CFileObject>();
    // The file object takes over the descriptor here. With Get instead of Release, both owners
    // would close it.
    file->m_fd = fd.Release();
    file->m_native = native;
    file->m_access = ResolveFileAccess(GENERIC_READ);
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::move(file));
}

// Asks the open descriptor and not a path, so the answer stays right after the file is renamed.
BOOL GetFileIdentity(HANDLE handle, FileIdentity* identity) {
    auto file = LookupFile(handle);
    if (!file)
        return FALSE;
    if (!identity) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st;
    if (::fstat(file->Fd(), &st) != 0)
        return FailWithErrno(errno);
    IdentityFrom(st, *identity);
    return TRUE;
}

// Deletes the name only while it still leads to the file described by `expected`. A different file
// put there since gives ERROR_CANT_ACCESS_FILE and is left alone.
BOOL DeleteFileNoFollowW(LPCWSTR path, const FileIdentity& expected) {
    std::string native;
    if (!NativeOf(path, native))
        return FALSE;
    std::string name;
    Fd dir(OpenParentNoFollow(native, name));
    if (dir.Get() < 0)
        return IsRedirection(errno) ? CantAccess() : FailWithErrno(errno, native);
    struct stat st;
    // AT_SYMLINK_NOFOLLOW describes a link itself, which then fails the regular-file test below.
    if (::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return FailWithErrno(errno, native);
    FileIdentity now{};
    IdentityFrom(st, now);
    if (!S_ISREG(st.st_mode) || !SameFile(now, expected))
        return CantAccess();
    if (::unlinkat(dir.Get(), name.c_str(), 0) != 0)
        return FailWithErrno(errno, native);
    return TRUE;
}

// Makes the missing folders above the destination, but not the destination: for /q/a/f.bin it
// creates q and a. Folders made before a failure are left in place.
BOOL PrepareFolderNoFollowW(LPCWSTR path) {
    std::string native;
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!NativeFromCaller(path, native, PathUse::Create))
        return FALSE;
    std::vector<std::string> parts = Components(native);
    if (native.empty() || native[0] != '/' || parts.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
        return FailWithErrno(errno);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "..")
            return CantAccess();
        int next = OpenFolderStep(dir.Get(), parts[i]);
        if (next < 0 && errno == ENOENT) {
            // EEXIST is accepted because another process may have made the folder in between. The
            // step is then opened again, which still refuses a link or a plain file of that name.
            if (::mkdirat(dir.Get(), parts[i].c_str(), 0777) != 0 && errno != EEXIST)
                return FailWithErrno(errno, native);
            next = OpenFolderStep(dir.Get(), parts[i]);
        }
        if (next < 0)
            return IsRedirection(errno) ? CantAccess() : FailWithErrno(errno, native);
        // Replaced only now, since both the mkdirat and the retry above work relative to the
        // parent.
        dir.Reset(next);
    }
    // The destination itself may be missing or a file to replace, never a link or something else.
    struct stat st;
    if (::fstatat(dir.Get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return CantAccess();
    return TRUE;
}

// The parent folder must already exist; PrepareFolderNoFollowW can make it first. An existing
// destination is never opened or truncated.
HANDLE CreateNewFileNoFollowW(LPCWSTR path) {
    std::string native;
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!NativeFromCaller(path, native, PathUse::Create))
        return INVALID_HANDLE_VALUE;
    std::string name;
    Fd dir(OpenParentNoFollow(native, name));
    if (dir.Get() < 0) {
        if (IsRedirection(errno))
            CantAccess();
        else
            FailWithErrno(errno, native);
        return INVALID_HANDLE_VALUE;
    }
    // O_EXCL: a link of that name is an existing name, never followed.
    Fd fd(::openat(dir.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                   0666));
    if (fd.Get() < 0) {
        FailWithErrno(errno, native, ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    auto file = std::make_shared<CFileObject>();
    file->m_fd = fd.Release();
    file->m_native = native;
    file->m_access = ResolveFileAccess(GENERIC_WRITE);
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::move(file));
}

BOOL SetFileAttributesByHandle(HANDLE handle, DWORD attributes) {
    auto file = LookupFile(handle);
    if (!file)
        return FALSE;
    struct stat st;
    if (::fstat(file->Fd(), &st) != 0)
        return FailWithErrno(errno);
    // As SetFileAttributesW: read-only is the owner's write bit, and only a file's.
    if (S_ISREG(st.st_mode)) {
        // Keeps the permission and special bits and drops the file type.
        mode_t mode = st.st_mode & 07777;
        // Read-only removes write for everyone, while clearing it gives write back to the owner
        // alone: 0664 becomes 0444 and then 0644.
        mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | S_IWUSR);
        if (wanted != mode && ::fchmod(file->Fd(), wanted) != 0)
            return FailWithErrno(errno);
    }
    return WriteStoredAttributes(file->Fd(), attributes) ? TRUE : FALSE;
}

// Works only within one file system. There is no copying fallback as in MoveNative, so a move
// across file systems fails.
BOOL MoveFileNoFollowW(LPCWSTR existing, LPCWSTR newName, BOOL replace) {
    std::string from, to;
    if (!NativeOf(existing, from))
        return FALSE;
    if (!newName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!NativeFromCaller(newName, to, PathUse::Create))
        return FALSE;
    std::string fromName, toName;
    Fd fromDir(OpenParentNoFollow(from, fromName));
    if (fromDir.Get() < 0)
        return IsRedirection(errno) ? CantAccess() : FailWithErrno(errno, from);
    Fd toDir(OpenParentNoFollow(to, toName));
    if (toDir.Get() < 0)
        return IsRedirection(errno) ? CantAccess() : FailWithErrno(errno, to);
    struct stat st;
    if (::fstatat(fromDir.Get(), fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return FailWithErrno(errno, from);
    if (!S_ISREG(st.st_mode))
        return CantAccess();
    // The destination may be absent, in which case fstatat fails and the move goes on. `st` is
    // reused, as the source has been checked by now.
    if (::fstatat(toDir.Get(), toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return CantAccess();
    // RENAME_NOREPLACE makes the kernel refuse an existing destination as part of the rename, so a
    // file that appears at the last moment is not overwritten.
    if (::renameat2(fromDir.Get(), fromName.c_str(), toDir.Get(), toName.c_str(),
                    replace ? 0 : RENAME_NOREPLACE) != 0)
        return FailWithErrno(errno, to);
    return TRUE;
}

}  // namespace Platform
