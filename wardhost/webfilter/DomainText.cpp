/*
 * Byte-wise text helpers that do not look at the locale: letter case folds for A to Z alone, and
 * text of nothing but blanks trims to an empty string.
 */
#include "wardhost/webfilter/DomainText.h"

namespace WebFilter {

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string TrimBlanks(const std::string& text) {
    static const char kBlanks[] = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace WebFilter
