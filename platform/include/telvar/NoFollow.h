// Acting on a file a scan named without following links: a link swapped into any folder of the path, or
// for the file itself, redirects nothing (ERROR_CANT_ACCESS_FILE).
#pragma once

#include "win/base.h"

namespace Platform {

// What tells one file apart from another that took its name.
struct FileIdentity {
    ULONGLONG device;
    ULONGLONG inode;
    ULONGLONG size;
    FILETIME lastWriteTime;
};

inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.lastWriteTime.dwLowDateTime == b.lastWriteTime.dwLowDateTime &&
           a.lastWriteTime.dwHighDateTime == b.lastWriteTime.dwHighDateTime;
}

// Opens an existing regular file for reading, walking the path one folder at a time and following no
// link; INVALID_HANDLE_VALUE with ERROR_CANT_ACCESS_FILE for a link anywhere along it, or for anything
// but a regular file at its end. `identity` (may be null) describes the file opened.
HANDLE OpenFileNoFollowW(LPCWSTR path, FileIdentity* identity);

// Describes an open file handle.
BOOL GetFileIdentity(HANDLE file, FileIdentity* identity);

// Deletes a regular file only when it is still `expected`, reached without following links (a read-only
// file too); ERROR_CANT_ACCESS_FILE when a link is met or the entry is another file now.
BOOL DeleteFileNoFollowW(LPCWSTR path, const FileIdentity& expected);

// Makes every missing folder of a path's folder part (the last component is left alone) without
// following links; ERROR_CANT_ACCESS_FILE when an existing component of the whole path, the last one
// included, is a link or not a folder where a folder is needed.
BOOL PrepareFolderNoFollowW(LPCWSTR path);

// Creates a new regular file for writing, reached without following links: ERROR_FILE_EXISTS when the
// name is taken (a link of that name too), ERROR_CANT_ACCESS_FILE for a link along the path.
HANDLE CreateNewFileNoFollowW(LPCWSTR path);

// SetFileAttributesW through an open handle: no path is looked up again.
BOOL SetFileAttributesByHandle(HANDLE file, DWORD attributes);

// Renames a regular file, both paths walked without following links; an existing destination (a
// regular file only) is replaced when `replace` is set, else ERROR_ALREADY_EXISTS.
BOOL MoveFileNoFollowW(LPCWSTR existing, LPCWSTR newName, BOOL replace);

}  // namespace Platform
