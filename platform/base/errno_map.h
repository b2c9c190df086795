// errno -> Win32 error codes, in one place for every platform area.
#pragma once

#include <windows.h>

#include <string_view>

namespace Platform {

// Maps an errno value of a call on `nativePath` (may be empty) to its Win32 code. ENOENT gives
// ERROR_FILE_NOT_FOUND when the parent folder exists and ERROR_PATH_NOT_FOUND otherwise, as Windows
// tells the two apart; EEXIST gives `existsError` (ERROR_FILE_EXISTS for CreateFile and CopyFile,
// ERROR_ALREADY_EXISTS for CreateDirectory).
DWORD Win32ErrorFromErrno(int error, std::string_view nativePath = {},
                          DWORD existsError = ERROR_ALREADY_EXISTS);

// Sets the last error from `error` and answers FALSE, for the common failure return.
BOOL FailWithErrno(int error, std::string_view nativePath = {}, DWORD existsError = ERROR_ALREADY_EXISTS);

}  // namespace Platform
