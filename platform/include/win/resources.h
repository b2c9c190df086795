// Resources of PE files: the resource directory, icons and version information.
//
// Read by the platform's own PE resource reader from modules loaded with LOAD_LIBRARY_AS_DATAFILE or
// LOAD_LIBRARY_AS_IMAGE_RESOURCE (and, for the version functions, from the file itself). Every offset of the
// file is checked against its size, so a damaged or hostile file only fails the call. Files that are not PE
// images (ELF programs among them) have no resources: ERROR_RESOURCE_TYPE_NOT_FOUND. A module loaded to run
// (an ELF shared object) has none either: ERROR_RESOURCE_DATA_NOT_FOUND.
#pragma once

#include "win/base.h"

DECLARE_HANDLE(HRSRC);

#ifndef MAKEINTRESOURCEW
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#ifdef UNICODE
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#endif
#endif

#ifndef RT_ICON
#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCEW(12)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_MANIFEST MAKEINTRESOURCEW(24)
#endif

#ifndef LR_DEFAULTCOLOR
#define LR_DEFAULTCOLOR 0x00000000
#define LR_MONOCHROME 0x00000001
#endif

#define ERROR_RESOURCE_ENUM_USER_STOP 15106L

typedef BOOL(CALLBACK* ENUMRESNAMEPROCW)(HMODULE hModule, LPCWSTR lpType, LPWSTR lpName, LONG_PTR lParam);

// A name or type is an integer resource (MAKEINTRESOURCE), "#123" for the integer, or a name compared
// without regard to case. Where several languages exist the first one stored is taken (Windows would prefer
// the thread's UI language); FindResourceExW picks the language asked for.
HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
// The resource's bytes inside the module's read-only view; valid until the module is freed.
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID WINAPI LockResource(HGLOBAL hResData);
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
BOOL WINAPI FreeResource(HGLOBAL hResData);
// Names in the order the file stores them (named entries, then integer ids ascending). A string name passed
// to the callback is valid during the call only. A callback answering FALSE ends the walk: FALSE with
// ERROR_RESOURCE_ENUM_USER_STOP.
BOOL WINAPI EnumResourceNamesW(HMODULE hModule, LPCWSTR lpType, ENUMRESNAMEPROCW lpEnumFunc, LONG_PTR lParam);

// The id of the icon of an icon-group resource that best fits cx x cy: the closest size first (width 0 in
// the directory is 256), then the colour depth closest to 32 bits per pixel (LR_DEFAULTCOLOR; the fitting
// rules of Windows are approximated). 0 when there is none. A directory handed out by LoadResource is read
// only within its resource.
int WINAPI LookupIconIdFromDirectoryEx(PBYTE presbits, BOOL fIcon, int cxDesired, int cyDesired, UINT Flags);

#ifdef UNICODE
#define FindResource FindResourceW
#define FindResourceEx FindResourceExW
#define EnumResourceNames EnumResourceNamesW
#endif
