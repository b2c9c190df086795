// Code pages, case-insensitive comparison, command lines and path strings.
#include <windows.h>

#include <telvar/Utf16.h>
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "telvar/CodePoints.h"

namespace Platform {
namespace {

// The C.UTF-8 ctype, made once and never freed: folding must not depend on the process's locale.
locale_t FoldLocale() {
    // A failed newlocale is kept as well: the locale then stays null, and FoldUpper and FoldLower
    // return characters from 0x80 up unchanged.
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// The system page names all stand for UTF-8 here, in line with GetACP and GetOEMCP. Another page
// number, such as 1252, makes both converters fail with ERROR_INVALID_PARAMETER.
bool IsUtf8Page(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_MACCP || codePage == CP_THREAD_ACP ||
           codePage == CP_UTF8;
}

}  // namespace

// Maps one character to one character, so folding does not change a string's length;
// EqualIgnoreCase and the in-place CharUpper calls rely on that. ASCII is handled without the
// locale.
wchar_t FoldUpper(wchar_t c) {
    if (c < 0x80)
        return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
    locale_t locale = FoldLocale();
    return locale ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), locale)) : c;
}

wchar_t FoldLower(wchar_t c) {
    if (c < 0x80)
        return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
    locale_t locale = FoldLocale();
    return locale ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), locale)) : c;
}

int CompareIgnoreCase(std::wstring_view a, std::wstring_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Folding upwards fixes where the characters between Z and a sort: '_' (0x5F) comes after
        // 'B' (0x42), so "a_" is greater than "ab". Folding to lower case would reverse that.
        wchar_t x = FoldUpper(a[i]), y = FoldUpper(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // With no difference in the common part, the shorter string comes first. Callers add 2 to the
    // result, so it has to be exactly -1, 0 or 1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualIgnoreCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && CompareIgnoreCase(a, b) == 0;
}

}  // namespace Platform

using Platform::FoldLower;
using Platform::FoldUpper;

// A caller that passes this value on to the converters gets their CP_UTF8 rules for flags and
// default characters, which are stricter than those for CP_ACP.
UINT WINAPI GetACP() {
    return CP_UTF8;
}
UINT WINAPI GetOEMCP() {
    return CP_UTF8;
}

namespace {

// The ISO language or country name of a locale, from the environment's POSIX locale name.
bool LocaleIsoName(LCID locale, LCTYPE type, std::string& name) {
    // LocaleInfo reports other types as ERROR_INVALID_FLAGS.
    if (type != LOCALE_SISO639LANGNAME && type != LOCALE_SISO3166CTRYNAME)
        return false;
    bool country = type == LOCALE_SISO3166CTRYNAME;
    // The invariant locale has fixed names. Other locale ids are not told apart: they give the
    // names from the environment.
    if (locale == LOCALE_INVARIANT) {
        name = country ? "IV" : "iv";
        return true;
    }
    std::string posix;
    // LC_ALL goes before LANG, and a variable set to nothing counts as unset.
    for (const char* variable : {"LC_ALL", "LANG"}) {
        const char* value = ::getenv(variable);
        if (value && *value) {
            posix = value;
            break;
        }
    }
    // "ll_CC.codeset@modifier": a name without a country part ("C", "POSIX", "de") has none to give.
    std::string base = posix.substr(0, posix.find_first_of(".@"));
    size_t underscore = base.find('_');
    // Language and country fall back together, so "de" gives "en" and "US", not a German language
    // with an American country. Unset variables end up here too, with an empty name.
    if (underscore == std::string::npos || underscore == 0 || underscore + 1 >= base.size()) {
        name = country ? "US" : "en";
        return true;
    }
    // "de_AT.UTF-8" has been cut to "de_AT", which gives "de" or "AT".
    name = country ? base.substr(underscore + 1) : base.substr(0, underscore);
    return true;
}

}  // namespace

namespace {

// The names are ASCII: one copy serves both character widths.
template <class Char>
int LocaleInfo(LCID locale, LCTYPE type, Char* data, int size) {
    if (size < 0 || (size > 0 && !data)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name;
    if (!LocaleIsoName(locale, type, name)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    int needed = static_cast<int>(name.size()) + 1;
    // Size 0 asks for the length with the null, 3 for "en", and does not touch the buffer.
    if (size == 0)
        return needed;
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(name.begin(), name.end(), data);
    data[name.size()] = 0;
    return needed;
}

}  // namespace

int WINAPI GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
    return LocaleInfo(Locale, LCType, lpLCData, cchData);
}

int WINAPI GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
    return LocaleInfo(Locale, LCType, lpLCData, cchData);
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    // A length of -1 means null-terminated text, while 0 is an error. Source and destination must
    // not be the same buffer, since writing would destroy input still to be read.
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !lpWideCharStr) ||
        static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr) ||
        !Platform::IsUtf8Page(CodePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // UTF-8 takes no flag but the error check; the ANSI pages also take the composition flags.
    DWORD allowed = CodePage == CP_UTF8
                        ? MB_ERR_INVALID_CHARS
                        : (MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS);
    if ((dwFlags & ~allowed) || ((dwFlags & MB_PRECOMPOSED) && (dwFlags & MB_COMPOSITE))) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the terminator is converted and counted, so "abc" gives 4. With an explicit length
    // no null is added to the output.
    size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    std::string_view text(lpMultiByteStr, length);
    int count = 0;
    for (size_t pos = 0; pos < text.size();) {
        // DecodeUtf8 moves pos forward, and the loop relies on it, having no step of its own. A
        // negative result marks bytes that are not valid UTF-8.
        long c = Platform::DecodeUtf8(text, pos);
        if (c < 0) {
            if (dwFlags & MB_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            c = 0xFFFD;
        }
        if (cchWideChar > 0) {
            // Checked before each write, so on failure the buffer holds the characters that
            // fitted.
            if (count >= cchWideChar) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            // One code point takes one wchar_t, without surrogate pairs, so a character above
            // 0xFFFF also counts once.
            lpWideCharStr[count] = static_cast<wchar_t>(c);
        }
        ++count;
    }
    return count;
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !lpMultiByteStr) ||
        static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr) ||
        !Platform::IsUtf8Page(CodePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    bool utf8 = CodePage == CP_UTF8;
    if (utf8) {
        if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
        // UTF-8 can encode each valid code point, so CP_UTF8 takes no default character and has no
        // use of one to report.
        if (lpDefaultChar || lpUsedDefaultChar) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    } else if (dwFlags & ~static_cast<DWORD>(WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR |
                                             WC_NO_BEST_FIT_CHARS | WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // Cleared before converting, so the caller gets a definite answer when nothing has to be
    // replaced.
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = FALSE;
    size_t length = cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    std::string out;
    out.reserve(length);
    std::wstring_view text(lpWideCharStr, length);
    for (size_t pos = 0; pos < text.size();) {
        long c = Platform::NextWide(text, pos);
        // The page name decides the replacement: CP_UTF8 writes U+FFFD, while the other names
        // write the caller's default, or "?" if that is null or empty, and report it through
        // lpUsedDefaultChar.
        if (c < 0) {
            if (dwFlags & WC_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            if (utf8) {
                Platform::AppendUtf8(out, 0xFFFD);
            } else {
                out += lpDefaultChar && *lpDefaultChar ? std::string(lpDefaultChar) : std::string("?");
                if (lpUsedDefaultChar)
                    *lpUsedDefaultChar = TRUE;
            }
            continue;
        }
        Platform::AppendUtf8(out, static_cast<char32_t>(c));
    }
    // The size is returned as an int, so a longer result could not be reported.
    if (out.size() > static_cast<size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With size 0 nothing is written and the needed byte count is returned: L"a€" gives 1 + 3 = 4.
    if (cbMultiByte > 0) {
        if (out.size() > static_cast<size_t>(cbMultiByte)) {
            // Windows fills what fits before it fails; callers must not rely on the partial text.
            std::memcpy(lpMultiByteStr, out.data(), static_cast<size_t>(cbMultiByte));
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpMultiByteStr, out.data(), out.size());
    }
    return static_cast<int>(out.size());
}

namespace {

int Sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// A negative count reads up to the terminator. Otherwise exactly count characters are taken,
// embedded nulls included.
std::wstring_view View(LPCWSTR s, int count) {
    if (!s)
        return {};
    return count < 0 ? std::wstring_view(s) : std::wstring_view(s, static_cast<size_t>(count));
}

int CompareOrdinal(std::wstring_view a, std::wstring_view b) {
    // compare promises a sign and not a value, so the result is reduced to -1, 0 or 1 before
    // callers add 2.
    int r = a.compare(b);
    return Sign(r);
}

// Word order as lstrcmp gives it for letters: case decides only between otherwise equal strings, lower first.
int CompareCased(std::wstring_view a, std::wstring_view b) {
    int r = Platform::CompareIgnoreCase(a, b);
    if (r != 0)
        return r;
    // Equal apart from case means equal in length, so b[i] is in range. The first differing
    // character decides: "aB" comes before "Ab".
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return FoldLower(a[i]) == a[i] ? -1 : 1;
    }
    return 0;
}

// Narrow comparisons of the system code page compare code points, as the wide ones do.
int CompareNarrow(LPCSTR a, LPCSTR b, bool ignoreCase) {
    // Null sorts before a string, and two nulls are equal.
    if (!a || !b)
        return a == b ? 0 : (a ? 1 : -1);
    std::wstring wa = Platform::Utf8ToWide(a), wb = Platform::Utf8ToWide(b);
    return ignoreCase ? Platform::CompareIgnoreCase(wa, wb) : CompareCased(wa, wb);
}

}  // namespace

int WINAPI CompareStringW(LCID, DWORD dwCmpFlags, LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2,
                          int cchCount2) {
    if (!lpString1 || !lpString2 || cchCount1 < -1 || cchCount2 < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Linguistic sorting is modelled only as far as letter case: code points otherwise.
    bool ignoreCase = dwCmpFlags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE);
    auto a = View(lpString1, cchCount1), b = View(lpString2, cchCount2);
    int r = ignoreCase ? Platform::CompareIgnoreCase(a, b) : CompareCased(a, b);
    // Moves -1, 0 and 1 to CSTR_LESS_THAN, CSTR_EQUAL and CSTR_GREATER_THAN (1, 2, 3), which keeps
    // 0 free for failure.
    return r + 2;
}

int WINAPI CompareStringOrdinal(LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2,
                                BOOL bIgnoreCase) {
    if (!lpString1 || !lpString2 || cchCount1 < -1 || cchCount2 < -1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto a = View(lpString1, cchCount1), b = View(lpString2, cchCount2);
    // Without bIgnoreCase the code points alone decide, so "B" comes before "a"; CompareStringW
    // puts "a" first.
    return (bIgnoreCase ? Platform::CompareIgnoreCase(a, b) : CompareOrdinal(a, b)) + 2;
}

int WINAPI lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
    if (!lpString1 || !lpString2)
        return lpString1 == lpString2 ? 0 : (lpString1 ? 1 : -1);
    return CompareCased(lpString1, lpString2);
}

int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
    if (!lpString1 || !lpString2)
        return lpString1 == lpString2 ? 0 : (lpString1 ? 1 : -1);
    return Platform::CompareIgnoreCase(lpString1, lpString2);
}

int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2) {
    return CompareNarrow(lpString1, lpString2, false);
}
int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2) {
    return CompareNarrow(lpString1, lpString2, true);
}
int WINAPI lstrlenW(LPCWSTR lpString) {
    return lpString ? static_cast<int>(std::wcslen(lpString)) : 0;
}
int WINAPI lstrlenA(LPCSTR lpString) {
    return lpString ? static_cast<int>(std::strlen(lpString)) : 0;
}

LPWSTR WINAPI lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
    if (!lpString1 || !lpString2 || iMaxLength <= 0)
        return lpString1;
    int i = 0;
    // iMaxLength includes the terminator: copying "hello" with 3 gives "he". A longer source is
    // cut without an error.
    for (; i < iMaxLength - 1 && lpString2[i]; ++i)
        lpString1[i] = lpString2[i];
    lpString1[i] = L'\0';
    return lpString1;
}

LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength) {
    if (!lpString1 || !lpString2 || iMaxLength <= 0)
        return lpString1;
    int i = 0;
    for (; i < iMaxLength - 1 && lpString2[i]; ++i)
        lpString1[i] = lpString2[i];
    lpString1[i] = '\0';
    return lpString1;
}

// Both pointers must be valid; lstrcmpiW is the variant that accepts null.
int _wcsicmp(const wchar_t* string1, const wchar_t* string2) {
    return Platform::CompareIgnoreCase(string1, string2);
}

int _wcsnicmp(const wchar_t* string1, const wchar_t* string2, size_t count) {
    // The views measure the whole strings, so both must be null-terminated even when count is
    // smaller.
    std::wstring_view a(string1), b(string2);
    return Platform::CompareIgnoreCase(a.substr(0, std::min(count, a.size())),
                                       b.substr(0, std::min(count, b.size())));
}

int _stricmp(const char* string1, const char* string2) {
    // The largest size_t serves as no limit; the terminator ends the comparison.
    return _strnicmp(string1, string2, static_cast<size_t>(-1));
}

int _strnicmp(const char* string1, const char* string2, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Bytes are read as unsigned, so those from 0x80 up sort after ASCII. Letters are folded
        // downwards and just for ASCII, so '_' comes before letters here, unlike in the wide
        // comparisons.
        int a = static_cast<unsigned char>(string1[i]), b = static_cast<unsigned char>(string2[i]);
        if (a >= 'A' && a <= 'Z')
            a += 32;
        if (b >= 'A' && b <= 'Z')
            b += 32;
        // If one string ends first, its 0 differs from the other byte and the function returns
        // before reading on. The result is the difference itself: "a" against "C" gives 97 - 99 =
        // -2.
        if (a != b)
            return a - b;
        if (a == 0)
            return 0;
    }
    return 0;
}

int _mbsicmp(const unsigned char* string1, const unsigned char* string2) {
    // Converts to wide text first, so letters outside ASCII are folded too, which _stricmp does
    // not do.
    return CompareNarrow(reinterpret_cast<LPCSTR>(string1), reinterpret_cast<LPCSTR>(string2), true);
}

namespace {

bool IsCharAtom(LPWSTR p) {
    // A value below 0x10000 is a single character passed in place of a pointer, so CharUpperW
    // given 0x61 returns 0x41. Null falls in this range as well and comes back as null without
    // being dereferenced.
    return (reinterpret_cast<uintptr_t>(p) >> 16) == 0;
}

}  // namespace

LPWSTR WINAPI CharUpperW(LPWSTR lpsz) {
    if (IsCharAtom(lpsz))
        return reinterpret_cast<LPWSTR>(
            static_cast<uintptr_t>(FoldUpper(static_cast<wchar_t>(reinterpret_cast<uintptr_t>(lpsz)))));
    for (LPWSTR p = lpsz; *p; ++p)
        *p = FoldUpper(*p);
    return lpsz;
}

LPWSTR WINAPI CharLowerW(LPWSTR lpsz) {
    if (IsCharAtom(lpsz))
        return reinterpret_cast<LPWSTR>(
            static_cast<uintptr_t>(FoldLower(static_cast<wchar_t>(reinterpret_cast<uintptr_t>(lpsz)))));
    for (LPWSTR p = lpsz; *p; ++p)
        *p = FoldLower(*p);
    return lpsz;
}

DWORD WINAPI CharUpperBuffW(LPWSTR lpsz, DWORD cchLength) {
    if (!lpsz)
        return 0;
    // The length alone ends the loop; a null inside the range does not stop it.
    for (DWORD i = 0; i < cchLength; ++i)
        lpsz[i] = FoldUpper(lpsz[i]);
    return cchLength;
}

DWORD WINAPI CharLowerBuffW(LPWSTR lpsz, DWORD cchLength) {
    if (!lpsz)
        return 0;
    for (DWORD i = 0; i < cchLength; ++i)
        lpsz[i] = FoldLower(lpsz[i]);
    return cchLength;
}

namespace {

template <bool IgnoreCase>
PWSTR FindWide(PCWSTR first, PCWSTR search) {
    if (!first || !search || !*search)
        return nullptr;
    size_t n = std::wcslen(search);
    for (PCWSTR p = first; *p; ++p) {
        size_t i = 0;
        // Stops at the end of the text, so no character past the terminator is read.
        for (; i < n && p[i]; ++i) {
            if (IgnoreCase ? FoldUpper(p[i]) != FoldUpper(search[i]) : p[i] != search[i])
                break;
        }
        if (i == n)
            return const_cast<PWSTR>(p);
        // A mismatch leaves p[i] non-zero, so a null here means the text ran out.
        if (!p[i])
            break;  // the rest is shorter than the search text
    }
    return nullptr;
}

}  // namespace

PWSTR WINAPI StrStrIW(PCWSTR pszFirst, PCWSTR pszSrch) {
    return FindWide<true>(pszFirst, pszSrch);
}
PWSTR WINAPI StrStrW(PCWSTR pszFirst, PCWSTR pszSrch) {
    return FindWide<false>(pszFirst, pszSrch);
}

PCSTR WINAPI StrStrIA(PCSTR pszFirst, PCSTR pszSrch) {
    if (!pszFirst || !pszSrch || !*pszSrch)
        return nullptr;
    size_t n = std::strlen(pszSrch);
    // Compares bytes with ASCII folding, so other letters must match exactly, unlike in StrStrIW.
    for (PCSTR p = pszFirst; *p; ++p)
        if (_strnicmp(p, pszSrch, n) == 0)
            return p;
    return nullptr;
}

int WINAPI StrCmpIW(PCWSTR psz1, PCWSTR psz2) {
    return lstrcmpiW(psz1, psz2);
}

int WINAPI StrCmpNIW(PCWSTR psz1, PCWSTR psz2, int nChar) {
    // Tested before the null check, so a count of 0 makes even null and a string equal.
    if (nChar <= 0)
        return 0;
    if (!psz1 || !psz2)
        return psz1 == psz2 ? 0 : (psz1 ? 1 : -1);
    return _wcsnicmp(psz1, psz2, static_cast<size_t>(nChar));
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// The pointers and their strings share one LocalAlloc block, so the caller frees the returned
// pointer once with LocalFree and must not free single arguments.
LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
    if (!pNumArgs) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::wstring> args;
    if (!lpCmdLine || !*lpCmdLine) {
        // An empty command line names the running program.
        WCHAR self[4096];
        DWORD n = GetModuleFileNameW(nullptr, self, 4096);
        args.emplace_back(self, n);
    } else {
        const wchar_t* p = lpCmdLine;
        auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
        // The program name: up to the closing quote when quoted, else up to the first blank; no escapes.
        std::wstring arg0;
        if (*p == L'"') {
            ++p;
            while (*p && *p != L'"')
                arg0 += *p++;
            if (*p == L'"')
                ++p;
        } else {
            while (*p && !blank(*p))
                arg0 += *p++;
        }
        // Added even when empty: a line that starts with a blank gives an empty program name, and
        // its first word becomes argument 1.
        args.push_back(std::move(arg0));
        for (;;) {
            while (blank(*p))
                ++p;
            if (!*p)
                break;
            std::wstring arg;
            bool quoted = false;
            // Blanks end an argument just outside quotes, and quotes may open in the middle: a"b
            // c"d is the single argument ab cd. A quote left open runs to the end of the line.
            while (*p && (quoted || !blank(*p))) {
                if (*p == L'\\') {
                    size_t slashes = 0;
                    while (*p == L'\\')
                        ++slashes, ++p;
                    // Backslashes are special before a quote and literal elsewhere, as in C:\dir.
                    // Two of them before a quote give one backslash and leave the quote to open or
                    // close; three give one backslash and a literal quote.
                    if (*p == L'"') {
                        arg.append(slashes / 2, L'\\');
                        if (slashes % 2) {
                            arg += L'"';
                            ++p;
                        }
                    } else {
                        arg.append(slashes, L'\\');
                    }
                } else if (*p == L'"') {
                    // The quoted state stays on, so "a""b c" is one argument, a"b c.
                    if (quoted && p[1] == L'"') {
                        arg += L'"';  // "" inside quotes is a literal quote
                        p += 2;
                    } else {
                        quoted = !quoted;
                        ++p;
                    }
                } else {
                    arg += *p++;
                }
            }
            args.push_back(std::move(arg));
        }
    }
    // Room for the pointer table with its closing null, then the texts with theirs: "a" and "bc"
    // need 3 pointers and 5 characters.
    size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
    for (const auto& a : args)
        bytes += (a.size() + 1) * sizeof(WCHAR);
    auto** argv = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, bytes));
    if (!argv) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The table comes first, so the pointers keep the alignment of the block.
    auto* text = reinterpret_cast<WCHAR*>(argv + args.size() + 1);
    for (size_t i = 0; i < args.size(); ++i) {
        argv[i] = text;
        std::wmemcpy(text, args[i].c_str(), args[i].size() + 1);
        text += args[i].size() + 1;
    }
    argv[args.size()] = nullptr;
    *pNumArgs = static_cast<int>(args.size());
    return argv;
}

// ---- Path strings ----

namespace {

// Both slashes count for drive roots, file names and extensions. Canonicalize and
// PathRemoveFileSpecW split at backslashes alone.
bool IsSep(wchar_t c) {
    return c == L'\\' || c == L'/';
}
bool HasDrive(std::wstring_view p) {
    return p.size() >= 2 && p[1] == L':' && iswalpha(static_cast<wint_t>(p[0]));
}

bool IsUnc(std::wstring_view p) {
    if (p.size() < 2 || p[0] != L'\\' || p[1] != L'\\')
        return false;
    if (p.size() >= 4 && p[2] == L'?' && p[3] == L'\\')
        return p.substr(4, 4) == L"UNC\\";
    return true;
}

// Length of the root of a path: "C:\" 3, "C:" 2, "\" 1, "\\server\share" up to the share, 0 when relative.
size_t RootLength(std::wstring_view p) {
    if (p.size() >= 4 && p.substr(0, 4) == L"\\\\?\\") {
        if (p.substr(4, 4) == L"UNC\\") {
            size_t server = p.find(L'\\', 8);
            if (server == std::wstring_view::npos)
                return p.size();
            size_t share = p.find(L'\\', server + 1);
            return share == std::wstring_view::npos ? p.size() : share;
        }
        // The prefix adds its own 4 characters: \\?\C:\x has a root of 4 + 3 = 7.
        return 4 + RootLength(p.substr(4));
    }
    if (IsUnc(p)) {
        size_t server = p.find(L'\\', 2);
        if (server == std::wstring_view::npos)
            return p.size();
        // For \\srv\share\x the root is 11 long, and the backslash after the share is not part of
        // it. Without a share the whole path is root.
        size_t share = p.find(L'\\', server + 1);
        return share == std::wstring_view::npos ? p.size() : share;
    }
    if (HasDrive(p))
        return p.size() >= 3 && IsSep(p[2]) ? 3 : 2;
    if (!p.empty() && IsSep(p[0]))
        return 1;
    return 0;
}

// Removes "." and ".." components as PathCombine does; a trailing backslash stays.
std::wstring Canonicalize(std::wstring_view path) {
    // The root is set aside first, so ".." cannot remove it.
    size_t root = RootLength(path);
    std::wstring out(path.substr(0, root));
    std::wstring_view rest = path.substr(root);
    bool trailing = !rest.empty() && rest.back() == L'\\';
    std::vector<std::wstring_view> parts;
    for (size_t i = 0; i < rest.size();) {
        size_t j = rest.find(L'\\', i);
        if (j == std::wstring_view::npos)
            j = rest.size();
        auto part = rest.substr(i, j - i);
        if (part == L"..") {
            // With nothing left to remove, ".." is dropped: C:\..\a becomes C:\a, and ..\a becomes
            // a.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    for (size_t k = 0; k < parts.size(); ++k) {
        // No separator goes between a bare "C:" and the first part, since C:x is relative to the
        // drive's current directory and C:\x is not.
        if (!out.empty() && out.back() != L'\\' && !(k == 0 && out.size() == 2 && out[1] == L':'))
            out += L'\\';
        out += parts[k];
    }
    if (trailing && !parts.empty())
        out += L'\\';
    return out;
}

bool CopyOut(const std::wstring& value, LPWSTR dest) {
    // The destination must hold MAX_PATH characters, and the null needs one of them. On failure it
    // is left unchanged.
    if (value.size() >= MAX_PATH)
        return false;
    std::wmemcpy(dest, value.c_str(), value.size() + 1);
    return true;
}

std::wstring Combine(std::wstring_view dir, std::wstring_view file) {
    if (file.empty())
        return Canonicalize(dir);
    // A network or drive path replaces dir altogether. This comes before the separator test
    // because a network path starts with a backslash too.
    if (IsUnc(file) || HasDrive(file))
        return Canonicalize(file);
    if (IsSep(file[0])) {
        size_t root = RootLength(dir);
        // A drive is cut to "C:", because file brings its own separator: C:\a with \b gives C:\b.
        // For \\srv\share\a the share is kept, which gives \\srv\share\b.
        std::wstring base(dir.substr(0, HasDrive(dir) ? 2 : root));
        return Canonicalize(base + std::wstring(file));
    }
    std::wstring joined(dir);
    if (!joined.empty() && joined.back() != L'\\')
        joined += L'\\';
    joined += file;
    return Canonicalize(joined);
}

// Runs a wide path helper over a narrow (system code page) buffer of MAX_PATH bytes.
template <typename F>
BOOL OnNarrow(LPSTR path, F&& f) {
    if (!path)
        return FALSE;
    WCHAR wide[MAX_PATH * 2];
    std::wstring in = Platform::Utf8ToWide(path);
    if (in.size() >= MAX_PATH)
        return FALSE;
    std::wmemcpy(wide, in.c_str(), in.size() + 1);
    BOOL ok = f(wide);
    std::string out = Platform::WideToUtf8(wide);
    // UTF-8 can take more bytes than the wide text has characters, so the result is measured
    // again. Up to here the caller's buffer is untouched.
    if (out.size() >= MAX_PATH)
        return FALSE;
    std::memcpy(path, out.c_str(), out.size() + 1);
    return ok;
}

}  // namespace

BOOL WINAPI PathIsUNCW(LPCWSTR pszPath) {
    return pszPath && IsUnc(pszPath);
}
BOOL WINAPI PathIsUNCA(LPCSTR pszPath) {
    return pszPath && IsUnc(Platform::Utf8ToWide(pszPath));
}

BOOL WINAPI PathIsRelativeW(LPCWSTR pszPath) {
    if (!pszPath || !*pszPath)
        return TRUE;
    // C:x and \x count as not relative, although both still depend on the current directory or
    // drive.
    return !(IsSep(pszPath[0]) || HasDrive(pszPath));
}

BOOL WINAPI PathAppendW(LPWSTR pszPath, LPCWSTR pszMore) {
    if (!pszPath || !pszMore)
        return FALSE;
    std::wstring_view more(pszMore);
    // A relative addition never roots the result: its leading backslashes are dropped.
    if (!IsUnc(more) && !HasDrive(more))
        while (!more.empty() && more[0] == L'\\')
            more.remove_prefix(1);
    // The result is complete before pszPath is written, so reading and writing the same buffer
    // works. C:\a with \b gives C:\a\b here, where PathCombineW gives C:\b.
    return CopyOut(Combine(pszPath, more), pszPath);
}

BOOL WINAPI PathAppendA(LPSTR pszPath, LPCSTR pszMore) {
    // Checked here because pszMore is converted first; OnNarrow checks pszPath.
    if (!pszMore)
        return FALSE;
    std::wstring more = Platform::Utf8ToWide(pszMore);
    return OnNarrow(pszPath, [&](LPWSTR w) { return PathAppendW(w, more.c_str()); });
}

LPWSTR WINAPI PathCombineW(LPWSTR pszDest, LPCWSTR pszDir, LPCWSTR pszFile) {
    if (!pszDest)
        return nullptr;
    if (!pszDir && !pszFile) {
        pszDest[0] = L'\0';
        return nullptr;
    }
    // One null input counts as empty.
    std::wstring result = Combine(pszDir ? pszDir : L"", pszFile ? pszFile : L"");
    // A result that is too long empties pszDest, whereas PathAppendW keeps the old text.
    if (!CopyOut(result, pszDest)) {
        pszDest[0] = L'\0';
        return nullptr;
    }
    return pszDest;
}

LPWSTR WINAPI PathAddBackslashW(LPWSTR pszPath) {
    if (!pszPath)
        return nullptr;
    size_t n = std::wcslen(pszPath);
    // An empty path stays empty, since a backslash would turn it into the root. The returned
    // pointer is to the terminator, ready for appending.
    if (n == 0 || pszPath[n - 1] == L'\\')
        return pszPath + n;
    // The longest path accepted has 258 characters; the backslash and the null bring it to 260.
    if (n + 1 >= MAX_PATH)
        return nullptr;
    pszPath[n] = L'\\';
    pszPath[n + 1] = L'\0';
    return pszPath + n + 1;
}

LPSTR WINAPI PathAddBackslashA(LPSTR pszPath) {
    if (!pszPath)
        return nullptr;
    size_t n = std::strlen(pszPath);
    // Looking at the last byte is enough: in UTF-8 no byte of a multibyte character equals a
    // backslash.
    if (n == 0 || pszPath[n - 1] == '\\')
        return pszPath + n;
    if (n + 1 >= MAX_PATH)
        return nullptr;
    pszPath[n] = '\\';
    pszPath[n + 1] = '\0';
    return pszPath + n + 1;
}

LPWSTR WINAPI PathRemoveBackslashW(LPWSTR pszPath) {
    if (!pszPath)
        return nullptr;
    size_t n = std::wcslen(pszPath);
    if (n == 0)
        return pszPath;
    if (pszPath[n - 1] == L'\\' && RootLength(pszPath) != n) {
        pszPath[n - 1] = L'\0';
        return pszPath + n - 1;
    }
    // Nothing was removed: the result points to the root's backslash if the path ends in one, else
    // to the terminator.
    return pszPath + n - (pszPath[n - 1] == L'\\' ? 1 : 0);
}

BOOL WINAPI PathRemoveFileSpecW(LPWSTR pszPath) {
    if (!pszPath)
        return FALSE;
    std::wstring_view p(pszPath);
    size_t root = RootLength(p);
    size_t last = p.find_last_of(L'\\');
    // C:\a\b is cut at index 4 to C:\a. In C:\a the last backslash belongs to the root, so the
    // code below cuts at index 3 and leaves C:\.
    if (last != std::wstring_view::npos && last >= root) {
        pszPath[last] = L'\0';
        return TRUE;
    }
    // No separator past the root: keep the root, or nothing of a bare name.
    if (p.size() <= root || (root == 0 && p.empty()))
        return FALSE;
    pszPath[root] = L'\0';
    return TRUE;
}

BOOL WINAPI PathRemoveFileSpecA(LPSTR pszPath) {
    return OnNarrow(pszPath, PathRemoveFileSpecW);
}

BOOL WINAPI PathStripToRootW(LPWSTR pszPath) {
    if (!pszPath)
        return FALSE;
    size_t root = RootLength(pszPath);
    // A relative path has no root and is left as it was.
    if (root == 0)
        return FALSE;
    pszPath[root] = L'\0';
    return TRUE;
}

BOOL WINAPI PathStripToRootA(LPSTR pszPath) {
    return OnNarrow(pszPath, PathStripToRootW);
}

LPWSTR WINAPI PathFindFileNameW(LPCWSTR pszPath) {
    if (!pszPath)
        return nullptr;
    LPCWSTR name = pszPath;
    for (LPCWSTR p = pszPath; *p; ++p) {
        if ((IsSep(*p) || *p == L':') && p[1] && !IsSep(p[1]))
            name = p + 1;
    }
    return const_cast<LPWSTR>(name);
}

LPWSTR WINAPI PathFindExtensionW(LPCWSTR pszPath) {
    if (!pszPath)
        return nullptr;
    LPCWSTR dot = nullptr;
    LPCWSTR p = pszPath;
    for (; *p; ++p) {
        // A dot before a separator or blank does not count: C:\a.b\c has no extension.
        if (IsSep(*p) || *p == L' ')
            dot = nullptr;
        else if (*p == L'.')
            dot = p;
    }
    // Without an extension the result points to the terminator, so a caller can read it as an
    // empty string.
    return const_cast<LPWSTR>(dot ? dot : p);
}
