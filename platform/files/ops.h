// Moving files as MoveFileExW does, for the pending operations too.
#pragma once

#include <windows.h>

#include <string>

namespace Platform {

// Renames `from` to `to` as MoveFileExW does once both are native and the source may go.
BOOL MoveNative(const std::string& from, const std::string& to, bool replace, bool copyAllowed,
                bool writeThrough);

}  // namespace Platform
