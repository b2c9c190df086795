// Locale-independent case folding shared by every case-insensitive comparison of the platform.
#pragma once

#include <cstddef>
#include <string_view>

namespace Platform {

// towupper/towlower of the C.UTF-8 locale, without touching the process's global locale.
wchar_t FoldUpper(wchar_t c);
wchar_t FoldLower(wchar_t c);

// Compares like lstrcmpiW: <0, 0 or >0 after folding both sides to upper case.
int CompareIgnoreCase(std::wstring_view a, std::wstring_view b);
bool EqualIgnoreCase(std::wstring_view a, std::wstring_view b);

// Decodes one UTF-8 sequence at text[pos]; answers the code point and advances pos, or -1 on an invalid
// sequence (pos then moves past the offending byte, or the maximal bad prefix).
long DecodeUtf8(std::string_view text, size_t& pos);
// Reads one character of wide text at text[pos], joining a UTF-16 surrogate pair that reached a wide string;
// answers -1 for a lone surrogate or a value beyond U+10FFFF. Advances pos.
long NextWide(std::wstring_view text, size_t& pos);
// Appends the UTF-8 form of a valid code point.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace Platform
