// Share modes between handles, over open-file-description locks, and the open-elsewhere question.
//
// Each handle holds shared (read) locks on marker bytes far beyond any real data: one byte per right it
// has (read, write, delete) and one per right it refuses to share. An open conflicts when one of its
// rights meets another handle's refusal, or one of its refusals meets another handle's right. Locks of
// open file descriptions are per descriptor, so two handles in one process see each other, and they go
// when the descriptor closes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/files.h"
#include "files/support.h"
#include "files/share.h"

namespace Platform {
namespace {

constexpr off_t kMarkerBase = 0x7FFFFFFF00000000ll;
enum Marker : off_t {
    kHasRead = 0,
    kHasWrite = 1,
    kHasDelete = 2,
    kDeniesRead = 3,
    kDeniesWrite = 4,
    kDeniesDelete = 5
};

struct Rights {
    bool read, write, del;
};

Rights HeldRights(DWORD access) {
    return {(access & (FILE_READ_DATA | FILE_EXECUTE)) != 0,
            (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0, (access & DELETE) != 0};
}

bool LockMarker(int fd, off_t marker) {
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + marker;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether a descriptor other than `fd` holds a lock on the marker.
bool MarkerTaken(int fd, off_t marker) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + marker;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return false;
    return lock.l_type != F_UNLCK;
}

bool Conflicts(int fd, const Rights& has, const Rights& denies) {
    return (has.read && MarkerTaken(fd, kDeniesRead)) || (has.write && MarkerTaken(fd, kDeniesWrite)) ||
           (has.del && MarkerTaken(fd, kDeniesDelete)) || (denies.read && MarkerTaken(fd, kHasRead)) ||
           (denies.write && MarkerTaken(fd, kHasWrite)) || (denies.del && MarkerTaken(fd, kHasDelete));
}

}  // namespace

bool AcquireShareLocks(int lockFd, DWORD access, DWORD share) {
    Rights has = HeldRights(access);
    // A handle for attributes only neither meets nor sets share modes, as on Windows.
    if (!has.read && !has.write && !has.del)
        return true;
    Rights denies = {!(share & FILE_SHARE_READ), !(share & FILE_SHARE_WRITE), !(share & FILE_SHARE_DELETE)};
    // Lock first, check after: of two conflicting opens racing each other, at least one sees the other.
    const std::pair<bool, off_t> wanted[] = {{has.read, kHasRead},         {has.write, kHasWrite},
                                             {has.del, kHasDelete},        {denies.read, kDeniesRead},
                                             {denies.write, kDeniesWrite}, {denies.del, kDeniesDelete}};
    for (const auto& [want, marker] : wanted) {
        // A file system without these locks cannot keep share modes; the open goes on without them.
        if (want && !LockMarker(lockFd, marker))
            return errno != EAGAIN;
    }
    return !Conflicts(lockFd, has, denies);
}

bool ShareConflicts(const std::string& native, DWORD access, DWORD share) {
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return false;
    Rights has = HeldRights(ResolveFileAccess(access));
    Rights denies = {!(share & FILE_SHARE_READ), !(share & FILE_SHARE_WRITE), !(share & FILE_SHARE_DELETE)};
    bool conflict = Conflicts(fd, has, denies);
    ::close(fd);
    return conflict;
}

bool IsFileOpenElsewhere(const std::string& native) {
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool elsewhere = false;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    } else {
        elsewhere = errno == EAGAIN || errno == EBUSY;
    }
    ::close(fd);
    return elsewhere;
}

}  // namespace Platform
