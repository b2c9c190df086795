// Linux's address conversions behind the WinSock ones; kept apart because Linux's socket headers and the
// Windows address types share their names.
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

// inet_pton: strict dotted decimal, and the RFC 4291 IPv6 forms (without scope).
bool InetParse4(const std::string& text, uint8_t (&address)[4]);
bool InetParse6(const std::string& text, uint8_t (&address)[16]);
// inet_ntop: the canonical texts.
std::string InetFormat4(const uint8_t (&address)[4]);
std::string InetFormat6(const uint8_t (&address)[16]);

}  // namespace Platform
