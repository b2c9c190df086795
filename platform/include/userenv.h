// The user-profile environment functions.
#pragma once
#include "windows.h"

// The environment of the token's user, read from the process the token was opened on (a null token: only
// the inherited part). With bInherit this process's variables come first and the user's replace them; the
// service manager's own mark of a service process is left out. The block is wide
// (CREATE_UNICODE_ENVIRONMENT); ERROR_ACCESS_DENIED when the token's process has ended.
BOOL WINAPI CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit);
BOOL WINAPI DestroyEnvironmentBlock(LPVOID lpEnvironment);
