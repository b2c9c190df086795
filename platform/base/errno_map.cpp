/*
 * Translates errno values to Win32 codes with one switch, and can also store the result as the
 * last error for callers that return FALSE. For most values the answer depends on the number
 * alone. ENOENT also looks at the file system to see whether the parent folder exists, and EEXIST
 * hands back the code chosen by the caller. A value without a case becomes ERROR_GEN_FAILURE.
 */
#include "base/errno_map.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace Platform {
namespace {

bool ParentIsFolder(std::string_view nativePath) {
    size_t slash = nativePath.find_last_of('/');
    if (slash == std::string_view::npos)
        return true;  // relative to the current folder, which exists
    // For "/a/b" this is "/a". For "/a" it is empty, which stands for the root folder.
    std::string parent(nativePath.substr(0, slash));
    if (parent.empty())
        return true;
    struct stat st;
    // stat follows links, so a link to a folder counts as one. It may overwrite errno, which does
    // no harm because the mapping works on the value passed in.
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DWORD Win32ErrorFromErrno(int error, std::string_view nativePath, DWORD existsError) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            // With "/a/b.txt" and no folder "/a" the answer is ERROR_PATH_NOT_FOUND. Without a
            // path there is nothing to check, and the file is taken as missing.
            return nativePath.empty() || ParentIsFolder(nativePath) ? ERROR_FILE_NOT_FOUND
                                                                    : ERROR_PATH_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EEXIST:
            return existsError;
        case ENOTEMPTY:
            return ERROR_DIR_NOT_EMPTY;
        case ENOSPC:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EBUSY:
        case ETXTBSY:
            return ERROR_SHARING_VIOLATION;
        case EAGAIN:
            return ERROR_LOCK_VIOLATION;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ELOOP:
            return ERROR_CANT_RESOLVE_FILENAME;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case EFBIG:
            return ERROR_FILE_TOO_LARGE;
        case ESPIPE:
            return ERROR_SEEK;
        case EPIPE:
            return ERROR_BROKEN_PIPE;
        case EIO:
            return ERROR_IO_DEVICE;
        case ENODATA:
            return ERROR_FILE_NOT_FOUND;  // a missing extended attribute: a missing stream
        case E2BIG:
        case ERANGE:
            return ERROR_INSUFFICIENT_BUFFER;
        // On Linux EOPNOTSUPP has the same value, so a case of its own would not compile.
        case ENOTSUP:
            return ERROR_NOT_SUPPORTED;
        case ENXIO:
        case ENODEV:
            return ERROR_NOT_READY;
        case EINTR:
            return ERROR_OPERATION_ABORTED;
        default:
            return ERROR_GEN_FAILURE;
    }
}

BOOL FailWithErrno(int error, std::string_view nativePath, DWORD existsError) {
    SetLastError(Win32ErrorFromErrno(error, nativePath, existsError));
    return FALSE;
}

}  // namespace Platform
