// Text helpers of the web filter's domain handling: host names are narrow (the system code page,
// UTF-8 here), so only ASCII letters fold.
#pragma once

#include <string>

namespace WebFilter {

// ASCII letters lower-cased; other bytes as they are.
std::string LowerAscii(std::string text);
// White space (space, tab, CR, LF, VT, FF) removed at both ends.
std::string TrimBlanks(const std::string& text);

}  // namespace WebFilter
