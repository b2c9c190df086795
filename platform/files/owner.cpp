// Ownership of files and private folders over the owner uid and the mode bits.
#include "telvar/FileOwner.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/errno_map.h"
#include "files/files.h"
#include "files/support.h"
#include "telvar/Utf16.h"

namespace Platform {

// Answers and changes who owns a file and who may reach it, using Linux user ids, group ids and
// mode bits. The path calls turn the caller's name into a native one with NativeFromCaller, make
// the system call and report errno as the last error. Grants holds the permission rule that
// AccountMayReadW applies to the file and, when asked, to its parent folders. No state is kept
// between calls.
BOOL CreatePrivateDirectoryW(LPCWSTR path) {
    std::string native;
    if (!NativeFromCaller(path, native, PathUse::Create))
        return FALSE;
    if (::mkdir(native.c_str(), 0700) != 0)
        return FailWithErrno(errno, native, ERROR_ALREADY_EXISTS);
    // The umask may only have taken bits away; the owner keeps full access.
    if (::chmod(native.c_str(), 0700) != 0)
        return FailWithErrno(errno, native);
    return TRUE;
}

BOOL GetFileOwnership(LPCWSTR path, FileOwnership* ownership) {
    if (!ownership) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string native;
    if (!NativeFromCaller(path, native))
        return FALSE;
    struct stat st;
    // lstat describes a link itself, not its target. On Linux a link's own mode is normally 0777,
    // so writableByOthers tells little when isLink is set.
    if (::lstat(native.c_str(), &st) != 0)
        return FailWithErrno(errno, native);
    ownership->ownedBySelf = st.st_uid == ::geteuid();
    ownership->writableByOthers = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    ownership->isFolder = S_ISDIR(st.st_mode);
    ownership->keepsEntries = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    ownership->isLink = S_ISLNK(st.st_mode);
    return TRUE;
}

BOOL SetFileOwnerAccount(LPCWSTR path, DWORD userId, DWORD groupId) {
    std::string native;
    if (!NativeFromCaller(path, native))
        return FALSE;
    // An id of 0xFFFFFFFF becomes -1 here, which leaves that owner or group unchanged. lchown acts
    // on a link itself.
    if (::lchown(native.c_str(), static_cast<uid_t>(userId), static_cast<gid_t>(groupId)) != 0)
        return FailWithErrno(errno, native);
    return TRUE;
}

BOOL SetFileGroupByNameW(LPCWSTR path, LPCWSTR group) {
    std::string native;
    if (!path || !group) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!NativeFromCaller(path, native))
        return FALSE;
    std::string name = WideToUtf8(group);
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    int rc = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // getgrnam_r returns 0 with a null result for an unknown name, so both values are tested.
    if (rc != 0 || !found) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    if (::lchown(native.c_str(), static_cast<uid_t>(-1), found->gr_gid) != 0)
        return FailWithErrno(errno, native);
    return TRUE;
}

namespace {

// The mode bits that apply to the account: the owner's, the group's or everybody else's.
bool Grants(const struct stat& st, const AccountIds& account, mode_t ownerBits) {
    if (account.userId == 0)
        return true;
    // The first class that matches decides alone: with mode 0040 the owner is refused reading even
    // when also in the group.
    if (st.st_uid == account.userId)
        return (st.st_mode & ownerBits) == ownerBits;
    bool inGroup = st.st_gid == account.groupId;
    for (DWORD gid : account.groups)
        inGroup = inGroup || st.st_gid == gid;
    // Shifting by three moves the owner's bits to the group's place, and by six to everybody
    // else's: 0500 becomes 0050 or 0005. Every requested bit must be set.
    if (inGroup)
        return (st.st_mode & (ownerBits >> 3)) == (ownerBits >> 3);
    return (st.st_mode & (ownerBits >> 6)) == (ownerBits >> 6);
}

}  // namespace

BOOL AccountMayReadW(LPCWSTR path, const AccountIds& account, BOOL wholePath) {
    std::string native;
    if (!NativeFromCaller(path, native))
        return FALSE;
    struct stat st;
    if (::stat(native.c_str(), &st) != 0)
        return FailWithErrno(errno, native);
    // Listing a folder and reaching its entries takes both read and search; other files take read
    // alone.
    if (!Grants(st, account, S_ISDIR(st.st_mode) ? (S_IRUSR | S_IXUSR) : S_IRUSR)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (wholePath) {
        for (std::string folder = native; folder.size() > 1;) {
            // Climbs from "/a/b" to "/a" to "/"; keeping one character for the root lets it be
            // tested before the loop ends.
            folder.erase(folder.find_last_of('/') == 0 ? 1 : folder.find_last_of('/'));
            if (::stat(folder.c_str(), &st) != 0 || !Grants(st, account, S_IXUSR)) {
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
        }
    }
    return TRUE;
}

BOOL SetFilePrivateByHandle(HANDLE handle, LPCWSTR readers) {
    auto file = LookupFile(handle);
    if (!file)
        return FALSE;
    mode_t mode = 0600;
    if (readers && *readers) {
        std::vector<char> buffer(16384);
        struct group entry {};
        struct group* found = nullptr;
        std::string name = WideToUtf8(readers);
        // Group read is granted only once the group was found and set. Otherwise the mode stays
        // 0600 and the call can still succeed, so the previous group gains nothing.
        if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            ::fchown(file->Fd(), static_cast<uid_t>(-1), found->gr_gid) == 0)
            mode = 0640;
    }
    if (::fchmod(file->Fd(), mode) != 0)
        return FailWithErrno(errno);
    return TRUE;
}

BOOL SetFileUndeletable(LPCWSTR path, BOOL undeletable) {
    std::string native;
    if (!NativeFromCaller(path, native))
        return FALSE;
    // The flag is read and set through a descriptor; O_NOFOLLOW keeps a link from lending its target.
    int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return FailWithErrno(errno, native);
    int flags = 0;
    int result = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    if (result == 0) {
        // Changes one bit of the flags just read, so the file's other flags survive.
        flags = undeletable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        result = ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    int error = errno;
    ::close(fd);
    if (result != 0) {
        SetLastError(error == ENOTTY || error == EOPNOTSUPP ? ERROR_NOT_SUPPORTED
                                                            : Win32ErrorFromErrno(error, native));
        return FALSE;
    }
    return TRUE;
}

}  // namespace Platform
