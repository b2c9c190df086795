// Splitting of request URLs and redirect locations into host and path, as InternetCrackUrlA does it
// for the web filter's call (ICU_ESCAPE, 256-byte host and path buffers).
#pragma once

#include <string>

namespace WebFilter {

// "scheme://[user@]host[:port][/path]" -> host (without user and port) and path (escapes decoded,
// the query kept). False for a URL without "scheme://", or a host or path that would not fit 255 bytes.
bool CrackHttpUrl(const std::string& url, std::string& host, std::string& path);

}  // namespace WebFilter
