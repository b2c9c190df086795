/*
 * Cuts an absolute URL into host and path by hand: the scheme is checked first, then the authority
 * is taken up to the first of / ? # and stripped of user and port, and the remainder is decoded
 * into the path. Both outputs are written at the very end, so a refused URL leaves the caller's
 * strings as they were.
 */
#include "wardhost/webfilter/UrlSplit.h"

#include <cctype>

namespace WebFilter {
namespace {

constexpr size_t kBufferSize = 256;  // the buffers' size, terminating zero included

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign without two hex digits after it stays as text, and a decoded byte is not
        // read again: %2541 gives %41.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

bool CrackHttpUrl(const std::string& url, std::string& host, std::string& path) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(url[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    // This also refuses c.d:443, where the part before the colon looks like a scheme.
    if (url.compare(colon + 1, 2, "//") != 0)
        return false;
    const size_t start = colon + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);
    std::string name;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        name = close == std::string::npos ? authority : authority.substr(0, close + 1);
    } else {
        name = authority.substr(0, authority.find(':'));
    }
    std::string rest = end == std::string::npos ? std::string() : Unescape(url.substr(end));
    // The sizes are compared after decoding, so an escape counts as one byte.
    if (name.size() >= kBufferSize || rest.size() >= kBufferSize)
        return false;
    host = std::move(name);
    path = std::move(rest);
    return true;
}

}  // namespace WebFilter
