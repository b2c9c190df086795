// Environments of other users.
#pragma once

#include "windows.h"

// Expands %NAME% as ExpandEnvironmentStringsW does, with the variables that name the token's user taken
// from that user's account: USERPROFILE (the home folder), APPDATA (~/.config), LOCALAPPDATA
// (~/.local/share), HOMEDRIVE, HOMEPATH and USERNAME. The user's own XDG settings are not known to the
// service and are not read; every other variable comes from the calling process, as the machine-wide ones do
// on Windows. A token of the calling process's own user (or a null token) expands exactly as
// ExpandEnvironmentStringsW. Fails with ERROR_INVALID_HANDLE for a handle that is no token,
// ERROR_NO_SUCH_USER for a user without an account entry, and ERROR_INSUFFICIENT_BUFFER when dwSize
// (characters, null included) is too small.
BOOL WINAPI ExpandEnvironmentStringsForUserW(HANDLE hToken, LPCWSTR lpSrc, LPWSTR lpDest, DWORD dwSize);
