/*
 * Converts socket addresses between their SOCKADDR structures and text such as `[fe80::1%3]:443`.
 * On the way in, the exported W and A functions hand a char string to StringToAddress, which picks
 * ParseV4 or ParseV6 by family. On the way out, AddressToText builds the text and CopyOut delivers
 * it in the caller's character type. Port and scope are split off and put back here; the bare
 * address goes through the Platform::Inet functions. A failure returns SOCKET_ERROR and leaves its
 * reason in the thread's last error, so nothing may overwrite that before the caller asks for it.
 */
#include <windows.h>
#include <winsock2.h>

#include <cstring>
#include <optional>
#include <string>

#include "winsock/inet.h"

namespace {

bool IsDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A decimal number no larger than `max`; leading zeros are fine, signs and blanks are not.
std::optional<unsigned long> ReadDecimal(const std::string& text, unsigned long max) {
    // Ten characters hold the largest limit in use, 4294967295, and keep std::stoull from ever
    // overflowing and throwing. Leading zeros count towards the ten.
    if (!IsDigits(text) || text.size() > 10)
        return std::nullopt;
    unsigned long long value = std::stoull(text);
    if (value > max)
        return std::nullopt;
    return static_cast<unsigned long>(value);
}

// Leaves `out` untouched unless the whole text parses. A missing port is stored as 0, the same as
// an explicit ":0".
bool ParseV4(const std::string& text, SOCKADDR_IN& out) {
    std::string address = text;
    unsigned long port = 0;
    if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        auto value = ReadDecimal(text.substr(colon + 1), 0xFFFF);
        if (!value)
            return false;
        port = *value;
        address = text.substr(0, colon);
    }
    uint8_t bytes[4];
    if (!Platform::InetParse4(address, bytes))
        return false;
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<USHORT>(port));
    std::memcpy(&out.sin_addr, bytes, 4);
    return true;
}

// A port is recognised only after brackets, because a bare "::1:80" is itself a valid IPv6
// address. "[fe80::1%3]:443" gives port 443 from the rest, then "fe80::1%3" from between the
// brackets, then scope 3 and "fe80::1".
bool ParseV6(const std::string& text, SOCKADDR_IN6& out) {
    std::string address = text;
    unsigned long port = 0;
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        std::string rest = text.substr(close + 1);
        // Nothing after the bracket is fine and means port 0; anything else must be a colon and a
        // number, so "[::1]80" fails.
        if (!rest.empty()) {
            if (rest[0] != ':')
                return false;
            auto value = ReadDecimal(rest.substr(1), 0xFFFF);
            if (!value)
                return false;
            port = *value;
        }
        address = text.substr(1, close - 1);
    }
    unsigned long scope = 0;
    // The scope has to come off before InetParse6, which takes addresses without one. Only numeric
    // scopes are accepted, not interface names.
    if (size_t percent = address.find('%'); percent != std::string::npos) {
        auto value = ReadDecimal(address.substr(percent + 1), 0xFFFFFFFFul);
        if (!value)
            return false;
        scope = *value;
        address.resize(percent);
    }
    uint8_t bytes[16];
    if (!Platform::InetParse6(address, bytes))
        return false;
    // Clears the fields that are not set below, such as the flow information, so no stack contents
    // reach the caller.
    std::memset(&out, 0, sizeof out);
    out.sin6_family = AF_INET6;
    out.sin6_port = htons(static_cast<USHORT>(port));
    std::memcpy(out.sin6_addr.u.Byte, bytes, 16);
    out.sin6_scope_id = scope;
    return true;
}

// `length` is the buffer's size on entry and the structure's size on return. A buffer that is too
// small gets the needed size and WSAEFAULT before the text is looked at; a parse failure leaves
// both buffer and length as they were.
INT StringToAddress(const std::string& text, INT family, LPSOCKADDR address, LPINT length) {
    if (!address || !length) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (family == AF_INET) {
        if (*length < static_cast<INT>(sizeof(SOCKADDR_IN))) {
            *length = sizeof(SOCKADDR_IN);
            WSASetLastError(WSAEFAULT);
            return SOCKET_ERROR;
        }
        SOCKADDR_IN parsed;
        if (!ParseV4(text, parsed)) {
            WSASetLastError(WSAEINVAL);
            return SOCKET_ERROR;
        }
        // Parsing into a local and copying bytes keeps a failed parse out of the caller's buffer
        // and asks no alignment of it.
        std::memcpy(address, &parsed, sizeof parsed);
        *length = sizeof parsed;
        return 0;
    }
    if (family == AF_INET6) {
        if (*length < static_cast<INT>(sizeof(SOCKADDR_IN6))) {
            *length = sizeof(SOCKADDR_IN6);
            WSASetLastError(WSAEFAULT);
            return SOCKET_ERROR;
        }
        SOCKADDR_IN6 parsed;
        if (!ParseV6(text, parsed)) {
            WSASetLastError(WSAEINVAL);
            return SOCKET_ERROR;
        }
        std::memcpy(address, &parsed, sizeof parsed);
        *length = sizeof parsed;
        return 0;
    }
    WSASetLastError(WSAEAFNOSUPPORT);
    return SOCKET_ERROR;
}

// The text of an address, or false with the WinSock error set.
bool AddressToText(const SOCKADDR* address, DWORD length, std::string& text) {
    if (!address) {
        WSASetLastError(WSAEFAULT);
        return false;
    }
    // The length test must come first: the family may only be read when the buffer is long enough
    // to hold it. A buffer longer than the structure is accepted.
    if (length >= sizeof(ADDRESS_FAMILY) && address->sa_family == AF_INET) {
        if (length < sizeof(SOCKADDR_IN)) {
            WSASetLastError(WSAEFAULT);
            return false;
        }
        SOCKADDR_IN in;
        std::memcpy(&in, address, sizeof in);
        uint8_t bytes[4];
        std::memcpy(bytes, &in.sin_addr, 4);
        text = Platform::InetFormat4(bytes);
        if (in.sin_port != 0)
            text += ":" + std::to_string(ntohs(in.sin_port));
        return true;
    }
    if (length >= sizeof(ADDRESS_FAMILY) && address->sa_family == AF_INET6) {
        if (length < sizeof(SOCKADDR_IN6)) {
            WSASetLastError(WSAEFAULT);
            return false;
        }
        SOCKADDR_IN6 in6;
        std::memcpy(&in6, address, sizeof in6);
        uint8_t bytes[16];
        std::memcpy(bytes, in6.sin6_addr.u.Byte, 16);
        text = Platform::InetFormat6(bytes);
        // The scope is appended before the brackets go on, so that it ends up inside them, where
        // ParseV6 looks for it.
        if (in6.sin6_scope_id != 0)
            text += "%" + std::to_string(in6.sin6_scope_id);
        if (in6.sin6_port != 0)
            text = "[" + text + "]:" + std::to_string(ntohs(in6.sin6_port));
        return true;
    }
    WSASetLastError(length < sizeof(ADDRESS_FAMILY) ? WSAEFAULT : WSAEINVAL);
    return false;
}

template <class Char>
INT CopyOut(const std::basic_string<Char>& text, Char* buffer, LPDWORD size) {
    if (!size) {
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        WSASetLastError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    std::memcpy(buffer, text.c_str(), needed * sizeof(Char));
    *size = needed;
    return 0;
}

}  // namespace

INT WINAPI WSAStringToAddressW(LPWSTR AddressString, INT AddressFamily, LPWSAPROTOCOL_INFOW,
                               LPSOCKADDR lpAddress, LPINT lpAddressLength) {
    if (!AddressString) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    std::wstring wide(AddressString);
    std::string narrow;
    // Only ASCII can spell an address; anything else would only fail later, or worse, fold into ASCII.
    for (wchar_t c : wide) {
        // The cast below keeps only the low byte, so U+0131 would turn into 0x31, the digit "1".
        // The lower bound matters where wchar_t is signed.
        if (c <= 0 || c > 0x7F) {
            WSASetLastError(WSAEINVAL);
            return SOCKET_ERROR;
        }
        narrow += static_cast<char>(c);
    }
    return StringToAddress(narrow, AddressFamily, lpAddress, lpAddressLength);
}

INT WINAPI WSAStringToAddressA(LPSTR AddressString, INT AddressFamily, LPWSAPROTOCOL_INFOA,
                               LPSOCKADDR lpAddress, LPINT lpAddressLength) {
    if (!AddressString) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    return StringToAddress(AddressString, AddressFamily, lpAddress, lpAddressLength);
}

INT WINAPI WSAAddressToStringW(LPSOCKADDR lpsaAddress, DWORD dwAddressLength, LPWSAPROTOCOL_INFOW,
                               LPWSTR lpszAddressString, LPDWORD lpdwAddressStringLength) {
    std::string text;
    if (!AddressToText(lpsaAddress, dwAddressLength, text))
        return SOCKET_ERROR;
    // Widening char by char is enough, as an address text holds nothing but ASCII.
    return CopyOut(std::wstring(text.begin(), text.end()), lpszAddressString, lpdwAddressStringLength);
}

INT WINAPI WSAAddressToStringA(LPSOCKADDR lpsaAddress, DWORD dwAddressLength, LPWSAPROTOCOL_INFOA,
                               LPSTR lpszAddressString, LPDWORD lpdwAddressStringLength) {
    std::string text;
    if (!AddressToText(lpsaAddress, dwAddressLength, text))
        return SOCKET_ERROR;
    return CopyOut(text, lpszAddressString, lpdwAddressStringLength);
}

// WinSock errors share the thread's slot with GetLastError, so a later call that sets the last
// error replaces them.
INT WINAPI WSAGetLastError() {
    return static_cast<INT>(GetLastError());
}

void WINAPI WSASetLastError(INT iError) {
    SetLastError(static_cast<DWORD>(iError));
}
