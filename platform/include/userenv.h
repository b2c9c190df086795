// The user-profile environment functions.
#pragma once
#include "windows.h"

// The environment of the token's user, read from the process the token was opened on (a null token: only
// the inherited part). With bInherit this process's variables come first and the user's replace them; the
// service manager's own mark of a service process is left out. The block is wide
// (CREATE_UNICODE_ENVIRONMENT); ERROR_ACCESS_DENIED when the token's process has ended.
BOOL WINAPI CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit);
BOOL WINAPI DestroyEnvironmentBlock(LPVOID lpEnvironment);

// Expands %NAME% as ExpandEnvironmentStringsW does, with the variables that name the token's user taken
// from that user's account: USERPROFILE (the home folder), APPDATA (~/.config), LOCALAPPDATA
// (~/.local/share), HOMEDRIVE, HOMEPATH and USERNAME. The user's own XDG settings are not read; every other
// variable comes from the calling process, as the machine-wide ones do on Windows. A token of the calling
// process's own user (or a null token) expands exactly as ExpandEnvironmentStringsW. Fails with
// ERROR_INVALID_HANDLE for a handle that is no token, ERROR_NO_SUCH_USER for a user without an account entry,
// and ERROR_INSUFFICIENT_BUFFER when dwSize (characters, null included) is too small.
BOOL WINAPI ExpandEnvironmentStringsForUserW(HANDLE hToken, LPCWSTR lpSrc, LPWSTR lpDest, DWORD dwSize);
