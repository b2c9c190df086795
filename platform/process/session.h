// The logged-on user's session behind the shell lookup and the environment blocks.
#pragma once

#include <windows.h>

namespace Platform {

// The logged-on user's shell, which Toolhelp lists as "explorer.exe": the leader of the active graphical
// login session, else the oldest running user interface "telvar" with this process's TELVAR_RUN_DIR;
// 0 when there is none.
DWORD SessionShellProcessId();

}  // namespace Platform
