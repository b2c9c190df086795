// WinSock address types and the text conversions of socket addresses.
//
// The structures keep the Windows layout (family 2 = AF_INET in 16 bytes, family 23 = AF_INET6 in 28 bytes),
// which differs from Linux (AF_INET6 is 10 there); the platform converts at the seam. No socket calls here.
// Linux's socket headers (which some libraries' headers bring along) use the lower-case names of the same
// structures with their own layout, so the types here go by their upper-case Windows names only (SOCKADDR_IN,
// not sockaddr_in). AF_INET6 is the Windows value whichever header came first; the byte-order functions are
// Linux's when its headers are present (they do the same). A platform file that needs Linux's socket calls
// keeps them in a file of its own.
#pragma once

#include "win/base.h"

#ifndef AF_UNSPEC
#define AF_UNSPEC 0
#endif
#ifndef AF_INET
#define AF_INET 2
#endif
#undef AF_INET6
#define AF_INET6 23

#define SOCKET_ERROR (-1)
#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEAFNOSUPPORT 10047L

typedef USHORT ADDRESS_FAMILY;
typedef INT* LPINT;

typedef struct tagIN_ADDR {
    union {
        struct {
            UCHAR s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        ULONG S_addr;
    } S_un;
} IN_ADDR, *PIN_ADDR;

typedef struct tagIN6_ADDR {
    union {
        UCHAR Byte[16];
        USHORT Word[8];
    } u;
} IN6_ADDR, *PIN6_ADDR;

typedef struct tagSOCKADDR {
    ADDRESS_FAMILY sa_family;
    CHAR sa_data[14];
} SOCKADDR, *PSOCKADDR, *LPSOCKADDR;

typedef struct tagSOCKADDR_IN {
    ADDRESS_FAMILY sin_family;
    USHORT sin_port;  // network order
    IN_ADDR sin_addr;
    CHAR sin_zero[8];
} SOCKADDR_IN, *PSOCKADDR_IN;

typedef struct tagSOCKADDR_IN6 {
    ADDRESS_FAMILY sin6_family;
    USHORT sin6_port;  // network order
    ULONG sin6_flowinfo;
    IN6_ADDR sin6_addr;
    ULONG sin6_scope_id;
} SOCKADDR_IN6, *PSOCKADDR_IN6;

// Room for any address, 128 bytes as on Windows.
typedef struct tagSOCKADDR_STORAGE {
    ADDRESS_FAMILY ss_family;
    CHAR __ss_pad1[6];
    LONGLONG __ss_align;
    CHAR __ss_pad2[112];
} SOCKADDR_STORAGE, *PSOCKADDR_STORAGE;

static_assert(sizeof(SOCKADDR_IN) == 16 && sizeof(SOCKADDR_IN6) == 28 && sizeof(SOCKADDR_STORAGE) == 128);

typedef struct _WSAPROTOCOL_INFOW WSAPROTOCOL_INFOW, *LPWSAPROTOCOL_INFOW;
typedef struct _WSAPROTOCOL_INFOA WSAPROTOCOL_INFOA, *LPWSAPROTOCOL_INFOA;

// Text to socket address. IPv4: strict dotted decimal (the short and hex forms inet_addr knows are refused),
// optionally ":port". IPv6: the RFC 4291 forms with an optional "%scope" (decimal), optionally in brackets
// followed by ":port". Nothing else is accepted, not even surrounding blanks. The whole structure of the
// family is zeroed and written; *lpAddressLength becomes its size. Failures return SOCKET_ERROR with
// WSAEINVAL for a text that does not parse, WSAEFAULT when the buffer is smaller than the family's structure,
// and WSAEAFNOSUPPORT for another family. The protocol information is ignored.
INT WINAPI WSAStringToAddressW(LPWSTR AddressString, INT AddressFamily, LPWSAPROTOCOL_INFOW lpProtocolInfo,
                               LPSOCKADDR lpAddress, LPINT lpAddressLength);
INT WINAPI WSAStringToAddressA(LPSTR AddressString, INT AddressFamily, LPWSAPROTOCOL_INFOA lpProtocolInfo,
                               LPSOCKADDR lpAddress, LPINT lpAddressLength);

// Socket address to text in the canonical form (RFC 5952 for IPv6, as inet_ntop writes it): "a.b.c.d" or
// "a.b.c.d:port"; "x::y", "x::y%scope", or "[x::y%scope]:port" when the port is not 0. dwAddressLength must
// cover the family's structure (WSAEFAULT otherwise). *lpdwAddressStringLength is the buffer's size in
// characters; when it is too small the call fails with WSAEFAULT and stores the size needed, null included.
// On success it holds the characters written, null included.
INT WINAPI WSAAddressToStringW(LPSOCKADDR lpsaAddress, DWORD dwAddressLength,
                               LPWSAPROTOCOL_INFOW lpProtocolInfo, LPWSTR lpszAddressString,
                               LPDWORD lpdwAddressStringLength);
INT WINAPI WSAAddressToStringA(LPSOCKADDR lpsaAddress, DWORD dwAddressLength,
                               LPWSAPROTOCOL_INFOA lpProtocolInfo, LPSTR lpszAddressString,
                               LPDWORD lpdwAddressStringLength);

// The thread's last error, the same slot as GetLastError, as on Windows.
INT WINAPI WSAGetLastError();
void WINAPI WSASetLastError(INT iError);

// Byte order: network order is big-endian, this machine little-endian.
#ifndef _NETINET_IN_H
inline USHORT htons(USHORT value) {
    return static_cast<USHORT>((value >> 8) | (value << 8));
}
inline USHORT ntohs(USHORT value) {
    return htons(value);
}
inline ULONG htonl(ULONG value) {
    return __builtin_bswap32(value);
}
inline ULONG ntohl(ULONG value) {
    return htonl(value);
}
#endif

#ifdef UNICODE
#define WSAStringToAddress WSAStringToAddressW
#define WSAAddressToString WSAAddressToStringW
#endif
