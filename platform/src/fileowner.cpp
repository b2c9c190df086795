// Ownership of files and private folders over the owner uid and the mode bits.
#include "telvar/FileOwner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errno_map.h"
#include "filesupport.h"

namespace Platform {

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
    if (::lstat(native.c_str(), &st) != 0)
        return FailWithErrno(errno, native);
    ownership->ownedBySelf = st.st_uid == ::geteuid();
    ownership->writableByOthers = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    ownership->isLink = S_ISLNK(st.st_mode);
    return TRUE;
}

}  // namespace Platform
