// ShellExecute: programs are started, documents and folders handed to xdg-open. There are no windows,
// so nShow is recorded nowhere; only the "open" verb (or none) exists.
#pragma once

#include "win/base.h"

DECLARE_HANDLE(HDROP);

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

// Returns a value above 32 on success, else one of the SE_ERR_ codes (the last error set to match).
HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters,
                               LPCWSTR lpDirectory, INT nShowCmd);
HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, INT nShowCmd);

#ifdef UNICODE
#define ShellExecute ShellExecuteW
#endif
