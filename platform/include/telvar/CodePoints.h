// UTF-8 and wide code points one at a time, for the conversions and the name mapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Platform {

// Decodes one UTF-8 sequence at text[pos]; answers the code point and advances pos, or -1 on an invalid
// sequence (pos then moves past the offending byte, or the maximal bad prefix).
long DecodeUtf8(std::string_view text, size_t& pos);
// Reads one character of wide text at text[pos], joining a UTF-16 surrogate pair that reached a wide string;
// answers -1 for a lone surrogate or a value beyond U+10FFFF. Advances pos.
long NextWide(std::wstring_view text, size_t& pos);
// Appends the UTF-8 form of a valid code point.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace Platform
