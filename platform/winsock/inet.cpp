/*
 * Wraps inet_pton and inet_ntop for byte arrays in network order; a parse succeeds only on a
 * result of 1, since 0 means bad text and -1 an unsupported family.
 */
#include "winsock/inet.h"

#include <arpa/inet.h>

namespace Platform {

bool InetParse4(const std::string& text, uint8_t (&address)[4]) {
    return ::inet_pton(AF_INET, text.c_str(), address) == 1;
}

bool InetParse6(const std::string& text, uint8_t (&address)[16]) {
    return ::inet_pton(AF_INET6, text.c_str(), address) == 1;
}

std::string InetFormat4(const uint8_t (&address)[4]) {
    // INET_ADDRSTRLEN already counts the terminating null.
    char text[INET_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET, address, text, sizeof text) ? std::string(text) : std::string();
}

std::string InetFormat6(const uint8_t (&address)[16]) {
    char text[INET6_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET6, address, text, sizeof text) ? std::string(text) : std::string();
}

}  // namespace Platform
