// Share modes between the handles the platform opened, and opens by other processes.
#pragma once

#include <windows.h>

#include <string>

namespace Platform {

// Whether a process (this one included) has the file open through another descriptor, answered by
// trying a write lease. False as well when the lease cannot be tried (not a regular file, not its owner).
bool IsFileOpenElsewhere(const std::string& native);

// Whether a handle opened through the platform keeps others from opening `native` with `access`
// (FILE_READ_DATA/FILE_WRITE_DATA/DELETE, generic rights resolved) and `share`.
bool ShareConflicts(const std::string& native, DWORD access, DWORD share);

// Places the share-mode locks of a new handle; false when they conflict with another handle.
bool AcquireShareLocks(int lockFd, DWORD access, DWORD share);

}  // namespace Platform
