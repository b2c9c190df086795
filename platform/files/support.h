// Helpers shared by the file stand-ins: path conversion, streams, attributes and times.
#pragma once

#include <windows.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "files/files.h"
#include "paths/pathmap.h"

namespace Platform {

// Extended attributes behind the Windows-only file state.
inline constexpr const char* kAttributesXattr = "user.telvar.attributes";
inline constexpr const char* kCreationTimeXattr = "user.telvar.ctime";
inline constexpr const char* kStreamXattrPrefix = "user.stream.";

// The attribute bits kept in kAttributesXattr; the others come from the file's mode and name.
inline constexpr DWORD kStoredAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// A Windows path split into the file and an alternate stream ("x:Zone.Identifier", "x:s:$DATA").
struct StreamPath {
    std::wstring file;
    std::string xattr;  // "" for the file's own data ("x", "x::$DATA")
};
// False with ERROR_INVALID_NAME for a stream type other than $DATA.
bool SplitStreamPath(std::wstring_view path, StreamPath& out);

// Converts a caller's path; null gives ERROR_INVALID_PARAMETER, "" ERROR_PATH_NOT_FOUND.
// A create first looks for an existing entry of any case, so that creating over it reuses it.
bool NativeFromCaller(LPCWSTR path, std::string& native, PathUse use = PathUse::Open);
bool NativeFromCaller(std::wstring_view path, std::string& native, PathUse use = PathUse::Open);

// ANSI arguments are UTF-8 here.
std::wstring WidenAnsi(LPCSTR text);

// The stored attribute bits (0 when none or when the file system keeps no extended attributes).
DWORD ReadStoredAttributes(const std::string& native);
// Stores `bits` & kStoredAttributes; removes the record when they are 0. False with the last error set.
bool WriteStoredAttributes(const std::string& native, DWORD bits);
// The same on an open descriptor.
bool WriteStoredAttributes(int fd, DWORD bits);

// Attributes from an lstat result and the entry's name.
DWORD AttributesFromStat(const std::string& native, const struct stat& st);

// Birth time, unless SetFileTime stored one; the older of change and write time when neither exists.
FILETIME CreationTimeOf(const std::string& native, int fd, const struct stat& st);

// Copies the contents, permission bits, last write time and the user extended attributes (streams and
// stored attributes, but not a stored creation time: a copy is a new file) from `from` to `to`.
bool CopyFileContents(int from, int to);

// Whether an entry would report FILE_ATTRIBUTE_READONLY (a regular file without the owner's write bit).
inline bool IsReadOnlyFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

// The Windows text of a wide buffer result: copies `text` with its NUL when it fits in `size` characters
// and answers its length, else answers the size needed including the NUL.
DWORD CopyOutPath(const std::wstring& text, LPWSTR buffer, DWORD size);

// Attributes of a native path as the file calls report them (never following a final symbolic link);
// INVALID_FILE_ATTRIBUTES with the last error set when it cannot be examined.
DWORD NativeFileAttributes(const std::string& native);

}  // namespace Platform
