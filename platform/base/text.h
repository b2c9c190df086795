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

}  // namespace Platform
