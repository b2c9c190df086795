// Code pages, string comparison and the shlwapi string and path helpers.
#pragma once

#include "win/base.h"

// The ANSI and OEM code pages are UTF-8, like the Linux locale.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF7 65000
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

#define WC_COMPOSITECHECK 0x00000200
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_NO_BEST_FIT_CHARS 0x00000400

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);
UINT WINAPI GetACP();
UINT WINAPI GetOEMCP();

// Locales: every locale compares alike here.
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_INVARIANT 0x007F
#define LOCALE_NEUTRAL 0x0000

typedef DWORD LCTYPE;
#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_SISO3166CTRYNAME 0x0000005A

// The user's (and the system's) locale is the POSIX one of the environment, LC_ALL, then LANG ("ja_JP.UTF-8":
// language "ja", country "JP"); unset, "C" or "POSIX" reads as en-US, LOCALE_INVARIANT as "iv"/"IV". Only the
// ISO names are answered; any other type fails with ERROR_INVALID_FLAGS.
int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);
int WINAPI GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData);

#define NORM_IGNORECASE 0x00000001
#define NORM_IGNORENONSPACE 0x00000002
#define NORM_IGNORESYMBOLS 0x00000004
#define NORM_IGNOREKANATYPE 0x00010000
#define NORM_IGNOREWIDTH 0x00020000
#define LINGUISTIC_IGNORECASE 0x00000010
#define SORT_STRINGSORT 0x00001000

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

// Case folding is towupper of the C.UTF-8 locale, whatever the process's own locale is.
int WINAPI CompareStringW(LCID Locale, DWORD dwCmpFlags, LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2,
                          int cchCount2);
int WINAPI CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2,
                                BOOL bIgnoreCase);
int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);
int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2);
int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2);
int WINAPI lstrlenW(LPCWSTR lpString);
int WINAPI lstrlenA(LPCSTR lpString);
LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
// Copies at most iMaxLength - 1 characters and always terminates (cuts a narrow text between bytes).
LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength);

// The C runtime's case-insensitive comparisons: wide ones fold like lstrcmpiW, narrow ones fold ASCII only,
// _mbsicmp folds the code points of the system code page.
int _wcsicmp(const wchar_t* string1, const wchar_t* string2);
int _wcsnicmp(const wchar_t* string1, const wchar_t* string2, size_t count);
int _stricmp(const char* string1, const char* string2);
int _strnicmp(const char* string1, const char* string2, size_t count);
int _mbsicmp(const unsigned char* string1, const unsigned char* string2);

// A pointer whose high bits are zero names one character, else a string converted in place.
LPWSTR WINAPI CharUpperW(LPWSTR lpsz);
LPWSTR WINAPI CharLowerW(LPWSTR lpsz);
DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength);
DWORD WINAPI CharLowerBuffW(LPWSTR lpsz, DWORD cchLength);

PWSTR WINAPI StrStrIW(PCWSTR pszFirst, PCWSTR pszSrch);
PWSTR WINAPI StrStrW(PCWSTR pszFirst, PCWSTR pszSrch);
PCSTR WINAPI StrStrIA(PCSTR pszFirst, PCSTR pszSrch);
int WINAPI StrCmpIW(PCWSTR psz1, PCWSTR psz2);
int WINAPI StrCmpNIW(PCWSTR psz1, PCWSTR psz2, int nChar);

// Splits a command line as the shell does; the array is one LocalAlloc block freed with LocalFree.
LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);

// Path strings (no file-system access except PathFileExists).
BOOL WINAPI PathIsUNCW(LPCWSTR pszPath);
BOOL WINAPI PathIsUNCA(LPCSTR pszPath);
BOOL WINAPI PathIsRelativeW(LPCWSTR pszPath);
BOOL WINAPI PathFileExistsW(LPCWSTR pszPath);
BOOL WINAPI PathFileExistsA(LPCSTR pszPath);
BOOL WINAPI PathAppendW(LPWSTR pszPath, LPCWSTR pszMore);
BOOL WINAPI PathAppendA(LPSTR pszPath, LPCSTR pszMore);
LPWSTR WINAPI PathCombineW(LPWSTR pszDest, LPCWSTR pszDir, LPCWSTR pszFile);
LPWSTR WINAPI PathAddBackslashW(LPWSTR pszPath);
LPSTR WINAPI PathAddBackslashA(LPSTR pszPath);
LPWSTR WINAPI PathRemoveBackslashW(LPWSTR pszPath);
BOOL WINAPI PathRemoveFileSpecW(LPWSTR pszPath);
BOOL WINAPI PathRemoveFileSpecA(LPSTR pszPath);
BOOL WINAPI PathStripToRootW(LPWSTR pszPath);
BOOL WINAPI PathStripToRootA(LPSTR pszPath);
LPWSTR WINAPI PathFindFileNameW(LPCWSTR pszPath);
LPWSTR WINAPI PathFindExtensionW(LPCWSTR pszPath);

#ifdef UNICODE
#define lstrcmp lstrcmpW
#define lstrcmpi lstrcmpiW
#define lstrlen lstrlenW
#define lstrcpyn lstrcpynW
#define CompareString CompareStringW
#define CharUpper CharUpperW
#define CharLower CharLowerW
#define StrStrI StrStrIW
#define StrStr StrStrW
#define StrCmpI StrCmpIW
#define StrCmpNI StrCmpNIW
#define PathIsUNC PathIsUNCW
#define PathIsRelative PathIsRelativeW
#define PathFileExists PathFileExistsW
#define PathAppend PathAppendW
#define PathCombine PathCombineW
#define PathAddBackslash PathAddBackslashW
#define PathRemoveBackslash PathRemoveBackslashW
#define PathRemoveFileSpec PathRemoveFileSpecW
#define PathStripToRoot PathStripToRootW
#define PathFindFileName PathFindFileNameW
#define PathFindExtension PathFindExtensionW
#else
#define lstrcmp lstrcmpA
#define lstrcmpi lstrcmpiA
#define lstrlen lstrlenA
#define PathIsUNC PathIsUNCA
#define PathFileExists PathFileExistsA
#define PathAppend PathAppendA
#define PathAddBackslash PathAddBackslashA
#define PathRemoveFileSpec PathRemoveFileSpecA
#define PathStripToRoot PathStripToRootA
#define StrStrI StrStrIA
#endif
