// Narrow/wide conversions of the system, over the system code page (CP_ACP) and UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace QCL {

// System code page -> wide; a failed conversion gives an empty string.
std::wstring ToWide(std::string_view narrow);
// Wide -> system code page; a failed conversion gives an empty string.
std::string ToNarrow(std::wstring_view wide);
// UTF-8 (wire strings) <-> wide; a failed conversion gives an empty string.
std::wstring FromUtf8(std::string_view utf8);
std::string ToUtf8(std::wstring_view wide);

}  // namespace QCL

// The core service's conversions through a Windows code page. Each converts up to the first zero
// character, as the C string of the input reads; characters the code page cannot hold become its
// default character.
// Into `out` (left unchanged on failure); true when converted.
bool ConvertToWide(std::wstring& out, unsigned int codePage, const std::string& narrow);
bool ConvertToNarrow(std::string& out, unsigned int codePage, const std::wstring& wide);
// Through the system ANSI code page; empty when the conversion fails.
std::wstring AnsiToWide(const std::string& narrow);
std::string WideToAnsi(const std::wstring& wide);
