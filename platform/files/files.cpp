// CreateFile and the calls on an open file handle.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errno_map.h"
#include "files/support.h"
#include "base/time.h"
#include "telvar/Utf16.h"
#include "files/share.h"

namespace Platform {
namespace {

// Opens files, folders and named streams as Windows handles and carries out reads, writes, seeks,
// size, time and type queries on them. CreateFileW splits the path and goes one of two ways: a
// plain path becomes a CFileObject around a descriptor, a stream path one whose bytes live in an
// extended attribute of the base file. Stream bytes are cached in the object, and the cache and
// position are used under m_streamLock once the handle is out. The other calls look the object up
// first, check the rights resolved at open time, then branch on stream or descriptor. Failures are
// reported through the last error.
constexpr DWORD kReadRights = FILE_READ_DATA | FILE_EXECUTE;
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA;

// Access with neither read nor write rights, such as attributes only, still opens read-only, as
// open needs some mode.
int OpenFlagsFor(DWORD access) {
    bool read = access & kReadRights;
    bool write = access & kWriteRights;
    if (read && write)
        return O_RDWR;
    if (write)
        return O_WRONLY;
    return O_RDONLY;
}

// Asked twice, on the path before the open and on the descriptor after it, because the entry can
// change in between.
bool IsFileOrFolder(const struct stat& st) {
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

// Only files and folders are opened: a FIFO, socket or device swapped in after the lstat must neither
// block the open nor reach a reader. The type is checked on the opened descriptor; files get blocking
// I/O back. EACCES for anything else, so the caller reports ERROR_ACCESS_DENIED.
int OpenNonBlocking(const std::string& native, int flags, mode_t mode) {
    int fd = ::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (fd >= 0) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !IsFileOrFolder(st)) {
            ::close(fd);
            // Set after the close, which may change errno itself.
            errno = EACCES;
            return -1;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    return fd;
}

// On failure the last error is already set, so callers can simply return FALSE.
bool StatOfHandle(const CFileObject& file, struct stat& st) {
    int fd = file.Fd();
    if (::fstat(fd, &st) != 0)
        return FailWithErrno(errno);
    return TRUE;
}

// Opens the base file, loads the whole attribute into memory and applies the disposition to the
// stream, not to the file. Returns null with the last error set; the object then closes the
// descriptor by itself.
std::shared_ptr<CFileObject> OpenStream(const std::string& base, const std::string& xattr, DWORD access,
                                        DWORD disposition) {
    bool creates = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    // Read-only is enough even for a stream that will be written: fsetxattr checks the permissions
    // of the file, not the mode of the descriptor.
    int fd = OpenNonBlocking(base, O_RDONLY, 0);
    if (fd < 0 && errno == ENOENT && creates) {
        // Windows creates the file that carries a new stream.
        fd = OpenNonBlocking(base, O_RDONLY | O_CREAT, 0666);
    }
    if (fd < 0) {
        FailWithErrno(errno, base);
        return nullptr;
    }
    auto file = std::make_shared<CFileObject>();
    file->m_fd = fd;
    file->m_native = base;
    file->m_access = access;
    file->m_stream = xattr;
    std::string data;
    // A size of zero only asks for the length. An empty stream gives 0 and exists; a missing one
    // gives -1 with ENODATA.
    ssize_t size = ::fgetxattr(fd, xattr.c_str(), nullptr, 0);
    bool exists = size >= 0;
    if (exists) {
        data.resize(static_cast<size_t>(size));
        size = ::fgetxattr(fd, xattr.c_str(), data.data(), data.size());
        if (size < 0) {
            FailWithErrno(errno, base);
            return nullptr;
        }
        // The value may have shrunk between the two calls, so the second length counts.
        data.resize(static_cast<size_t>(size));
    } else if (errno != ENODATA) {
        FailWithErrno(errno, base);
        return nullptr;
    }
    if (exists && disposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return nullptr;
    }
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)
        data.clear();
    // A new or emptied stream is stored at once, so it exists from the open on even if nothing is
    // ever written.
    if (!exists || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
        if (::fsetxattr(fd, xattr.c_str(), data.data(), data.size(), 0) != 0) {
            FailWithErrno(errno, base);
            return nullptr;
        }
    }
    file->m_streamData = std::move(data);
    // Success also reports through the last error: ERROR_ALREADY_EXISTS tells the caller that the
    // stream was there before.
    SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
    return file;
}

// Replaces a stream's bytes, written through at once so that a stream too large for the file system
// fails in the call that made it so, not at close. The caller holds the stream lock.
bool StoreStream(CFileObject& file, std::string data) {
    // E2BIG, a value above the system's limit for attributes, is reported as a full disk.
    if (::fsetxattr(file.Fd(), file.m_stream.c_str(), data.data(), data.size(), 0) != 0)
        return FailWithErrno(errno == E2BIG ? ENOSPC : errno);
    // The cache changes only after the attribute did, so a failed store leaves both with the old
    // bytes.
    file.m_streamData = std::move(data);
    return true;
}

// Moves a stream's position as SetFilePointerEx does.
bool SeekStream(CFileObject& file, LONGLONG distance, DWORD method, LONGLONG& result) {
    std::lock_guard<std::mutex> lock(file.m_streamLock);
    LONGLONG origin = method == FILE_BEGIN     ? 0
                      : method == FILE_CURRENT ? static_cast<LONGLONG>(file.m_streamPos)
                                               : static_cast<LONGLONG>(file.m_streamData.size());
    // With 10 bytes and position 4, moving by -6 from FILE_CURRENT would give -2 and fails,
    // leaving the position at 4. A target past the end is accepted; a later write fills the gap
    // with zeros.
    if (distance < 0 && origin + distance < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    file.m_streamPos = static_cast<uint64_t>(origin + distance);
    result = origin + distance;
    return true;
}

}  // namespace

// Deletes first and closes last: the open descriptor is needed for the comparison and keeps its
// inode number from being reused. A stream handle never deletes its base file.
CFileObject::~CFileObject() {
    if (m_deleteOnClose && m_fd >= 0 && m_stream.empty()) {
        // Only the entry this handle opened goes, not one that has replaced it since.
        struct stat mine, now;
        if (::fstat(m_fd, &mine) == 0 && ::lstat(m_native.c_str(), &now) == 0 && mine.st_ino == now.st_ino &&
            mine.st_dev == now.st_dev) {
            if (S_ISDIR(now.st_mode)) {
                ::rmdir(m_native.c_str());
            } else {
                ::unlink(m_native.c_str());
            }
        }
    }
    // The lock descriptor is often the same as m_fd and must then not be closed twice.
    if (m_lockFd >= 0 && m_lockFd != m_fd)
        ::close(m_lockFd);
    if (m_fd >= 0)
        ::close(m_fd);
}

// Sets ERROR_INVALID_HANDLE when no file object is found, so callers only have to test for null.
// The shared pointer keeps the object alive during a call even if another thread closes the
// handle.
std::shared_ptr<CFileObject> LookupFile(HANDLE handle) {
    auto file = LookupHandleAs<CFileObject>(handle);
    if (!file)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// Replaces the generic bits with the specific rights they stand for, so that later checks only
// look at specific ones. GENERIC_READ, for example, becomes FILE_GENERIC_READ, which includes
// FILE_READ_DATA and so passes the check in ReadFile.
DWORD ResolveFileAccess(DWORD desired) {
    DWORD access = desired & ~static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE |
                                                 GENERIC_ALL | MAXIMUM_ALLOWED);
    if (desired & (GENERIC_READ | GENERIC_ALL | MAXIMUM_ALLOWED))
        access |= FILE_GENERIC_READ;
    if (desired & (GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED))
        access |= FILE_GENERIC_WRITE;
    if (desired & (GENERIC_EXECUTE | GENERIC_ALL))
        access |= FILE_GENERIC_EXECUTE;
    if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED))
        access |= DELETE;
    return access;
}

// Works in three stages: look at the path and refuse what the disposition, type or read-only
// attribute forbids; open the descriptor; then take share locks before touching the contents.
// `existed` tells whether the file was there before this call, including one that appeared during
// it. Null means failure with the last error set.
std::shared_ptr<CFileObject> OpenFileObject(const std::string& native, DWORD desired, DWORD share,
                                            DWORD disposition, DWORD flagsAndAttributes, bool& existed) {
    DWORD access = ResolveFileAccess(desired);
    bool deleteOnClose = flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
    if (deleteOnClose)
        access |= DELETE;
    bool write = access & kWriteRights;
    // The five dispositions are consecutive, so a range check covers them. Truncating needs
    // FILE_WRITE_DATA; the right to append is not enough.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !(access & FILE_WRITE_DATA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    struct stat st;
    // lstat describes the link itself, which shows whether the path is a link before anything
    // follows it.
    existed = ::lstat(native.c_str(), &st) == 0;
    bool openLink = existed && S_ISLNK(st.st_mode) && (flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT);
    // stat overwrites `st` with the target, so all checks below judge the target and not the link.
    if (existed && S_ISLNK(st.st_mode) && !openLink) {
        // The link's target answers for an ordinary open; a dangling link is a missing file.
        if (::stat(native.c_str(), &st) != 0) {
            if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
                FailWithErrno(errno, native);
                return nullptr;
            }
            existed = false;
        }
    }
    if (existed && disposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return nullptr;
    }
    if (existed && !openLink && !IsFileOrFolder(st)) {
        // FIFOs, sockets and device nodes are not files to read or write.
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!existed && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
        FailWithErrno(ENOENT, native);
        return nullptr;
    }
    bool directory = existed && S_ISDIR(st.st_mode);
    // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, and never with a disposition that would
    // empty it.
    if (directory && (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_ALWAYS ||
                      disposition == TRUNCATE_EXISTING)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The read-only attribute binds every caller, root included, as on Windows.
    if (existed && IsReadOnlyFile(st) &&
        (write || deleteOnClose || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }

    int fd = -1;
    bool created = false;
    if (openLink) {
        // O_PATH with O_NOFOLLOW gives a descriptor for the link itself; it serves fstat, but
        // reading through it fails with EBADF.
        fd = ::open(native.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    } else if (directory) {
        // The kernel refuses to open a folder for writing, so the access asked for plays no part
        // here; it is only kept in the object.
        fd = OpenNonBlocking(native, O_RDONLY | O_DIRECTORY, 0);
    } else {
        int flags = OpenFlagsFor(access);
        // Append without FILE_WRITE_DATA must never overwrite, so the kernel is made to put each
        // write at the end.
        if ((access & FILE_APPEND_DATA) && !(access & FILE_WRITE_DATA))
            flags |= O_APPEND;
        if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH)
            flags |= O_DSYNC;
        // The mode binds later opens only; this call still gets a writable descriptor for a file
        // it creates with 0444.
        mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
        if (!existed) {
            // O_EXCL makes `created` reliable: it is true only if this call made the file, and the
            // stored attributes below depend on it.
            fd = OpenNonBlocking(native, flags | O_CREAT | O_EXCL, mode);
            created = fd >= 0;
            if (fd < 0 && errno == EEXIST) {
                // Someone created it meanwhile: carry on as with an existing file.
                existed = true;
                if (disposition == CREATE_NEW) {
                    SetLastError(ERROR_FILE_EXISTS);
                    return nullptr;
                }
            }
        }
        // Opened without O_TRUNC even when the contents are to go, since the share locks may still
        // refuse this open.
        if (fd < 0 && existed)
            fd = OpenNonBlocking(native, flags, 0);
        // Reached only when neither contents right was asked for, so a handle that wants data
        // still fails with EACCES.
        if (fd < 0 && existed && errno == EACCES && !(access & (kReadRights | kWriteRights))) {
            // Attribute-only access needs no permission on the contents.
            fd = ::open(native.c_str(), O_PATH | O_CLOEXEC);
            struct stat opened;
            // This open bypasses OpenNonBlocking, so the type check on the descriptor is repeated
            // here.
            if (fd >= 0 && (::fstat(fd, &opened) != 0 || !IsFileOrFolder(opened))) {
                ::close(fd);
                fd = -1;
                // Set again because the test after this block reads errno.
                errno = EACCES;
            }
        }
    }
    if (fd < 0) {
        FailWithErrno(errno, native, ERROR_FILE_EXISTS);
        return nullptr;
    }

    auto file = std::make_shared<CFileObject>();
    file->m_fd = fd;
    file->m_native = native;
    file->m_access = access;
    file->m_directory = directory;
    file->m_deleteOnClose = deleteOnClose;

    if (!openLink) {
        int fl = ::fcntl(fd, F_GETFL);
        // A write-only or O_PATH descriptor cannot serve for the locks, so a second, readable one
        // is opened; otherwise both members share one number.
        bool readable = fl >= 0 && (fl & O_ACCMODE) != O_WRONLY && !(fl & O_PATH);
        file->m_lockFd = readable ? fd : ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        // A file this process may not read carries no share locks; its other opens are not ours to police.
        if (file->m_lockFd >= 0 && !AcquireShareLocks(file->m_lockFd, access, share)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            // The object is destroyed on return, and its destructor would otherwise delete a file
            // that someone else has open.
            file->m_deleteOnClose = false;
            return nullptr;
        }
    }

    // Emptied only now, after the share locks were granted, so an open refused for sharing leaves
    // the contents intact.
    if (existed && !directory && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
        if (::ftruncate(fd, 0) != 0) {
            FailWithErrno(errno, native);
            return nullptr;
        }
    }
    // An existing file opened with OPEN_ALWAYS keeps its attributes; those passed in count only
    // for a new or overwritten file.
    if (DWORD stored = flagsAndAttributes & kStoredAttributes;
        stored && (created || disposition == CREATE_ALWAYS)) {
        // Overwriting adds the attributes asked for to those the file has. A file system without
        // extended attributes simply keeps none; SetFileAttributesW is where that gets reported.
        if (!created)
            stored |= ReadStoredAttributes(native);
        WriteStoredAttributes(native, stored);
    }
    if (flagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    if (flagsAndAttributes & FILE_FLAG_RANDOM_ACCESS)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);

    // A file that another process created during this call counts as existing too, since `existed`
    // was corrected above.
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return file;
}

}  // namespace Platform

using namespace Platform;

// Returns INVALID_HANDLE_VALUE on failure, not null. The security attributes and the template
// handle are ignored.
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    StreamPath path;
    if (!SplitStreamPath(lpFileName, path))
        return INVALID_HANDLE_VALUE;
    bool creates = dwCreationDisposition == CREATE_NEW || dwCreationDisposition == CREATE_ALWAYS ||
                   dwCreationDisposition == OPEN_ALWAYS;
    std::string native;
    // The path is converted with the purpose in mind, because a file about to be created need not
    // exist yet.
    if (!NativeFromCaller(path.file, native, creates ? PathUse::Create : PathUse::Open))
        return INVALID_HANDLE_VALUE;

    std::shared_ptr<CFileObject> file;
    if (!path.xattr.empty()) {
        // OpenFileObject checks this range itself; OpenStream does not, so it is done here.
        if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        file = OpenStream(native, path.xattr, ResolveFileAccess(dwDesiredAccess), dwCreationDisposition);
    } else {
        bool existed = false;
        file = OpenFileObject(native, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                              dwFlagsAndAttributes, existed);
    }
    if (!file)
        return INVALID_HANDLE_VALUE;
    // The open leaves its verdict, such as ERROR_ALREADY_EXISTS, in the last error; it is saved so
    // that inserting the handle cannot disturb it.
    DWORD result = GetLastError();
    HANDLE handle = InsertHandle(std::move(file));
    SetLastError(result);
    return handle;
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    // Null is refused before the conversion, with the same error as in CreateFileW.
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring wide = WidenAnsi(lpFileName);
    return CreateFileW(wide.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                       dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

// Reads until the count is reached or the data ends. The byte count is zeroed first, so it is
// valid on every failure; an overlapped structure supplies only the offset, and the call still
// completes before it returns.
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    auto file = LookupFile(hFile);
    if (!file)
        return FALSE;
    if (!lpBuffer && nNumberOfBytesToRead) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (file->IsDirectory()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    // FILE_EXECUTE counts as a read right here, so a handle opened for execution can be read.
    if (!(file->Access() & kReadRights)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    size_t done = 0;
    if (file->IsStream()) {
        std::lock_guard<std::mutex> lock(file->m_streamLock);
        // The two 32-bit halves form one offset: OffsetHigh 1 and Offset 16 give 4294967312.
        uint64_t pos = lpOverlapped
                           ? (static_cast<uint64_t>(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset
                           : file->m_streamPos;
        // At or past the end nothing is copied and `done` stays 0; the test also keeps the
        // subtraction below from wrapping.
        if (pos < file->m_streamData.size()) {
            done = std::min<size_t>(nNumberOfBytesToRead, file->m_streamData.size() - pos);
            std::memcpy(lpBuffer, file->m_streamData.data() + pos, done);
        }
        file->m_streamPos = pos + done;
    } else {
        auto* out = static_cast<char*>(lpBuffer);
        off_t offset = lpOverlapped
                           ? static_cast<off_t>((static_cast<uint64_t>(lpOverlapped->OffsetHigh) << 32) |
                                                lpOverlapped->Offset)
                           : 0;
        // One read may return less than asked, so the loop continues behind the bytes it has.
        while (done < nNumberOfBytesToRead) {
            ssize_t n = lpOverlapped ? ::pread(file->Fd(), out + done, nNumberOfBytesToRead - done,
                                               offset + static_cast<off_t>(done))
                                     : ::read(file->Fd(), out + done, nNumberOfBytesToRead - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                break;  // a FIFO without data: what there is
            if (n < 0) {
                // Bytes read before the error are still reported.
                if (lpNumberOfBytesRead)
                    *lpNumberOfBytesRead = static_cast<DWORD>(done);
                // EBADF here means a descriptor that cannot be read, such as one for a link
                // itself, and is reported as denied access.
                return FailWithErrno(errno == EBADF ? EACCES : errno);
            }
            if (n == 0)
                break;
            done += static_cast<size_t>(n);
        }
        // A synchronous handle read at an offset leaves the file pointer after the data, as on Windows.
        if (lpOverlapped)
            ::lseek(file->Fd(), offset + static_cast<off_t>(done), SEEK_SET);
    }
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = static_cast<DWORD>(done);
    if (lpOverlapped) {
        lpOverlapped->Internal = 0;
        lpOverlapped->InternalHigh = done;
        // End of file is an error only with an offset structure; a plain read returns TRUE with a
        // count of 0. A request for 0 bytes succeeds either way.
        if (done == 0 && nNumberOfBytesToRead) {
            SetLastError(ERROR_HANDLE_EOF);
            return FALSE;
        }
    }
    return TRUE;
}

// Writes all bytes or fails, reporting for an ordinary file how many got through. A stream is
// rewritten as a whole, so there a failure changes nothing.
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    auto file = LookupFile(hFile);
    if (!file)
        return FALSE;
    if (!lpBuffer && nNumberOfBytesToWrite) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (!(file->Access() & kWriteRights) || file->IsDirectory()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const auto* in = static_cast<const char*>(lpBuffer);
    bool atEnd =
        lpOverlapped && lpOverlapped->Offset == 0xFFFFFFFFu && lpOverlapped->OffsetHigh == 0xFFFFFFFFu;
    uint64_t offset = lpOverlapped && !atEnd
                          ? (static_cast<uint64_t>(lpOverlapped->OffsetHigh) << 32) | lpOverlapped->Offset
                          : 0;
    size_t done = 0;
    if (file->IsStream()) {
        std::lock_guard<std::mutex> lock(file->m_streamLock);
        // The change is made on a copy, so the cached bytes survive if the store fails.
        std::string data = file->m_streamData;
        // Both halves all ones, or a handle with append rights alone, put the data at the end
        // whatever the position says.
        uint64_t pos = atEnd || !(file->Access() & FILE_WRITE_DATA) ? data.size()
                       : lpOverlapped                               ? offset
                                                                    : file->m_streamPos;
        // A write past the end fills the gap with zeros: 4 bytes, position 6 and 3 new bytes give
        // 9 bytes, with zeros at 4 and 5.
        if (data.size() < pos + nNumberOfBytesToWrite)
            data.resize(pos + nNumberOfBytesToWrite);
        std::memcpy(data.data() + pos, in, nNumberOfBytesToWrite);
        if (!StoreStream(*file, std::move(data)))
            return FALSE;
        file->m_streamPos = pos + nNumberOfBytesToWrite;
        done = nNumberOfBytesToWrite;
    } else {
        while (done < nNumberOfBytesToWrite) {
            ssize_t n = lpOverlapped && !atEnd ? ::pwrite(file->Fd(), in + done, nNumberOfBytesToWrite - done,
                                                          static_cast<off_t>(offset + done))
                                               : ::write(file->Fd(), in + done, nNumberOfBytesToWrite - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                if (lpNumberOfBytesWritten)
                    *lpNumberOfBytesWritten = static_cast<DWORD>(done);
                return FailWithErrno(errno == EBADF ? EACCES : errno);
            }
            done += static_cast<size_t>(n);
        }
        // pwrite does not move the file pointer, so it is set behind the written range, as
        // ReadFile does.
        if (lpOverlapped && !atEnd)
            ::lseek(file->Fd(), static_cast<off_t>(offset + done), SEEK_SET);
    }
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = static_cast<DWORD>(done);
    if (lpOverlapped) {
        lpOverlapped->Internal = 0;
        lpOverlapped->InternalHigh = done;
    }
    return TRUE;
}

BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                             DWORD dwMoveMethod) {
    auto file = LookupFile(hFile);
    if (!file)
        return FALSE;
    // Must come first, because the mappings below would treat any other value as FILE_END.
    if (dwMoveMethod > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LONGLONG result = 0;
    if (file->IsStream()) {
        if (!SeekStream(*file, liDistanceToMove.QuadPart, dwMoveMethod, result))
            return FALSE;
    } else {
        int whence = dwMoveMethod == FILE_BEGIN     ? SEEK_SET
                     : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
                                                    : SEEK_END;
        off_t pos = ::lseek(file->Fd(), static_cast<off_t>(liDistanceToMove.QuadPart), whence);
        if (pos < 0) {
            // The origin is already known to be valid, so EINVAL is taken as a target before the
            // start of the file.
            if (errno == EINVAL) {
                SetLastError(ERROR_NEGATIVE_SEEK);
                return FALSE;
            }
            return FailWithErrno(errno);
        }
        result = pos;
    }
    if (lpNewFilePointer)
        lpNewFilePointer->QuadPart = result;
    return TRUE;
}

// The older form of SetFilePointerEx: the 64-bit distance and position travel as two 32-bit
// halves, the high one through an optional pointer that serves for input and output.
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
    LARGE_INTEGER distance;
    if (lpDistanceToMoveHigh) {
        // The low half is made unsigned first, or its sign would spill into the high half. High 0
        // with low 0x80000000 moves 2147483648 forward; without a high part the same bits move
        // that far back.
        distance.QuadPart =
            static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                  static_cast<DWORD>(lDistanceToMove));
    } else {
        distance.QuadPart = lDistanceToMove;  // one signed 32-bit distance
    }
    LARGE_INTEGER result;
    if (!SetFilePointerEx(hFile, distance, &result, dwMoveMethod))
        return INVALID_SET_FILE_POINTER;
    if (lpDistanceToMoveHigh) {
        *lpDistanceToMoveHigh = result.HighPart;
    } else if (result.QuadPart > 0xFFFFFFFFll) {
        // Without a place for the high half a position above 4294967295 cannot be told to the
        // caller.
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // A position whose low part looks like the failure value is told apart by the last error.
    if (result.LowPart == INVALID_SET_FILE_POINTER)
        SetLastError(NO_ERROR);
    return result.LowPart;
}

// Makes the current position the new end, so callers seek first. This cuts the file or extends it
// with zeros.
BOOL WINAPI SetEndOfFile(HANDLE hFile) {
    auto file = LookupFile(hFile);
    if (!file)
        return FALSE;
    // The right to append is not enough, since this can remove existing bytes.
    if (!(file->Access() & FILE_WRITE_DATA) || file->IsDirectory()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (file->IsStream()) {
        std::lock_guard<std::mutex> lock(file->m_streamLock);
        std::string data = file->m_streamData;
        // The position stays where it is and equals the new size.
        data.resize(file->m_streamPos);
        return StoreStream(*file, std::move(data)) ? TRUE : FALSE;
    }
    off_t pos = ::lseek(file->Fd(), 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(file->Fd(), pos) != 0)
        return FailWithErrno(errno);
    return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    auto file = LookupFile(hFile);
    if (!file)
        return FALSE;
    if (!lpFileSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (file->IsStream()) {
        std::lock_guard<std::mutex> lock(file->m_streamLock);
        lpFileSize->QuadPart = static_cast<LONGLONG>(file->m_streamData.size());
        return TRUE;
    }
    struct stat st;
    if (!StatOfHandle(*file, st))
        return FALSE;
    // Anything but a regular file reports 0; a folder's st_size is a detail of the file system.
    lpFileSize->QuadPart = S_ISREG(st.st_mode) ? static_cast<LONGLONG>(st.st_size) : 0;
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size))
        return INVALID_FILE_SIZE;
    if (lpFileSizeHigh)
        *lpFileSizeHigh = static_cast<DWORD>(size.HighPart);
    // A size of 4294967295 has the same low half as the failure value; clearing the last error
    // lets the caller tell them apart.
    if (size.LowPart == INVALID_FILE_SIZE)
        SetLastError(NO_ERROR);
    return size.LowPart;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
    auto file = LookupFile(hFile);
    if (!file)
        return FALSE;
    if (!(file->Access() & kWriteRights)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // fsync answers EINVAL for descriptors that have nothing to synchronise, which counts as
    // success.
    if (::fsync(file->Fd()) != 0 && errno != EINVAL)
        return FailWithErrno(errno);
    return TRUE;
}

// Each of the three pointers may be null, and that time is then skipped. A stream handle reports
// the times of its base file.
BOOL WINAPI GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                        LPFILETIME lpLastWriteTime) {
    auto file = LookupFile(hFile);
    if (!file)
        return FALSE;
    struct stat st;
    if (!StatOfHandle(*file, st))
        return FALSE;
    if (lpCreationTime)
        *lpCreationTime = CreationTimeOf(file->NativePath(), file->Fd(), st);
    if (lpLastAccessTime)
        *lpLastAccessTime = TimespecToFileTime(st.st_atim);
    if (lpLastWriteTime)
        *lpLastWriteTime = TimespecToFileTime(st.st_mtim);
    return TRUE;
}

// Sets the creation time first and the other two together, so a failure in the second step leaves
// the creation time already changed.
BOOL WINAPI SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                        const FILETIME* lpLastWriteTime) {
    auto file = LookupFile(hFile);
    if (!file)
        return FALSE;
    // Zero (and all ones) leave a time unchanged, as the Windows file systems read them.
    auto given = [](const FILETIME* t) {
        if (!t)
            return false;
        uint64_t ticks = FileTimeToTicks(*t);
        return ticks != 0 && ticks != ~0ull;
    };
    if (given(lpCreationTime)) {
        uint64_t ticks = FileTimeToTicks(*lpCreationTime);
        // Linux has no call to set a file's birth time, so it is kept in an extended attribute as
        // 8 bytes, lowest first: 0x0102 is stored as 02 01 and six zeros.
        unsigned char bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = static_cast<unsigned char>(ticks >> (8 * i));
        int rc = ::fsetxattr(file->Fd(), kCreationTimeXattr, bytes, sizeof bytes, 0);
        // An O_PATH descriptor refuses this call with EBADF; the path is used instead.
        if (rc != 0 && errno == EBADF)
            rc = ::setxattr(file->NativePath().c_str(), kCreationTimeXattr, bytes, 8, 0);
        if (rc != 0)
            return FailWithErrno(errno);
    }
    if (given(lpLastAccessTime) || given(lpLastWriteTime)) {
        timespec times[2];
        // UTIME_OMIT tells the kernel to leave that time alone, so one can be set without the
        // other.
        times[0] = given(lpLastAccessTime) ? FileTimeToTimespec(*lpLastAccessTime) : timespec{0, UTIME_OMIT};
        times[1] = given(lpLastWriteTime) ? FileTimeToTimespec(*lpLastWriteTime) : timespec{0, UTIME_OMIT};
        int rc = ::futimens(file->Fd(), times);
        if (rc != 0 && errno == EBADF)
            rc = ::utimensat(AT_FDCWD, file->NativePath().c_str(), times, 0);
        if (rc != 0)
            return FailWithErrno(errno);
    }
    return TRUE;
}

DWORD WINAPI GetFileType(HANDLE hFile) {
    auto file = LookupFile(hFile);
    if (!file)
        return FILE_TYPE_UNKNOWN;
    struct stat st;
    if (::fstat(file->Fd(), &st) != 0) {
        FailWithErrno(errno);
        return FILE_TYPE_UNKNOWN;
    }
    // FILE_TYPE_UNKNOWN is also the failure value, so a success clears the last error for callers
    // that check it.
    SetLastError(NO_ERROR);
    if (S_ISCHR(st.st_mode))
        return FILE_TYPE_CHAR;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return FILE_TYPE_PIPE;
    return FILE_TYPE_DISK;
}

// Fills the whole structure from one fstat, so size, times and index belong to the same moment.
// The index with the volume serial lets callers see whether two handles mean the same file.
BOOL WINAPI GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
    auto file = LookupFile(hFile);
    if (!file)
        return FALSE;
    if (!lpFileInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct stat st;
    if (!StatOfHandle(*file, st))
        return FALSE;
    auto& info = *lpFileInformation;
    info.dwFileAttributes = AttributesFromStat(file->NativePath(), st);
    info.ftCreationTime = CreationTimeOf(file->NativePath(), file->Fd(), st);
    info.ftLastAccessTime = TimespecToFileTime(st.st_atim);
    info.ftLastWriteTime = TimespecToFileTime(st.st_mtim);
    // The device number stands in for the volume serial; the inode is the file index.
    info.dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev ^ (st.st_dev >> 32));
    uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info.nFileSizeLow = static_cast<DWORD>(size);
    info.nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    // The 64-bit inode is split in halves: 0x100000002 gives high 1 and low 2.
    info.nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_ino) >> 32);
    info.nFileIndexLow = static_cast<DWORD>(st.st_ino);
    return TRUE;
}

BOOL WINAPI PathFileExistsW(LPCWSTR pszPath) {
    // A null or empty path is simply not there; the last error is left untouched.
    if (!pszPath || !*pszPath)
        return FALSE;
    std::string native;
    if (!Platform::ToNativePath(pszPath, native))
        return FALSE;
    struct stat st;
    // stat follows links, so a dangling link does not exist, while a folder does.
    if (::stat(native.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI PathFileExistsA(LPCSTR pszPath) {
    // Null is tested before the conversion and gives FALSE; the temporary wide string lives until
    // the call returns.
    return pszPath && PathFileExistsW(Platform::Utf8ToWide(pszPath).c_str());
}
