// Version information of files.
//
// GetFileVersionInfoW hands back the file's version resource turned into this machine's wide characters
// (the file holds UTF-16), so that VerQueryValueW can answer LPWSTR texts; its size therefore differs from
// the resource's. A buffer smaller than GetFileVersionInfoSizeW's answer fails with ERROR_INSUFFICIENT_BUFFER
// rather than holding a cut tree. Keys of the sub-block path are compared without regard to case.
#pragma once

#include "win/base.h"
#include "win/resources.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDL

typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

// 0 when the file has no version resource (ERROR_RESOURCE_TYPE_NOT_FOUND for a file that is not a PE image
// or has no such resource, ERROR_FILE_NOT_FOUND for a missing file).
DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// "\" gives VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the (language, code page) word pairs,
// "\StringFileInfo\<lang><cp>\<key>" the text with *puLen its length in characters as the file states it
// (normally the terminating null included; 0 for an empty value).
BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

#ifdef UNICODE
#define GetFileVersionInfoSize GetFileVersionInfoSizeW
#define GetFileVersionInfo GetFileVersionInfoW
#define VerQueryValue VerQueryValueW
#endif
