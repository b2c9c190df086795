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
