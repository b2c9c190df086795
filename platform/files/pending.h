// Pending file operations (moves and deletes put off until the next boot) and file moves.
#pragma once

#include <windows.h>

#include <string>

namespace Platform {

// Appends one operation to HKLM "SYSTEM\CurrentControlSet\Control\Session Manager"
// "PendingFileRenameOperations" as Windows does: "\??\" + the full source, then "" (delete) or the full
// target, with a leading "!" when it may replace an existing file. Errors of the key store pass through.
bool SchedulePendingFileOperation(LPCWSTR from, LPCWSTR to, bool replace);

// Carries out the pending operations in order and clears the value; false when any failed (the failed
// ones are dropped, as Windows drops them) or the value could not be read or cleared.
bool RunPendingFileOperations();

// Runs them once per boot (by /proc/sys/kernel/random/boot_id); the service manager calls this before
// the first service main.
void RunPendingFileOperationsOncePerBoot();

// The file that remembers the boot whose pending operations have run.
std::string PendingFileOperationsBootMarker();

}  // namespace Platform
