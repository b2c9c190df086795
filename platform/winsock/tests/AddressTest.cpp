/*
 * Exercises the address functions through their exported entry points. A table of texts goes
 * through RoundTrip, which parses each one and prints the result back, so both directions are
 * checked against one expected string. The other tests look at what a round trip hides: the raw
 * bytes of the structure, the sizes reported for short buffers, and the error codes.
 */
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One row of the round trip table. `printed` is null for texts that must fail and is read only
// when `ok` is set.
struct ParseCase {
    const wchar_t* text;
    INT family;
    bool ok;
    const wchar_t* printed;  // WSAAddressToStringW of the result
};

// Parses and prints back; the printed text is the canonical form with port and scope.
std::wstring RoundTrip(const wchar_t* text, INT family, bool& ok) {
    SOCKADDR_STORAGE storage;
    // The fill pattern makes any field that the parser forgets to set show up as a stray port or
    // scope in the printed text.
    std::memset(&storage, 0xAB, sizeof storage);
    INT length = sizeof storage;
    // The function takes a non-const LPWSTR, so it gets a copy rather than the literal.
    std::wstring input(text);
    ok = WSAStringToAddressW(input.data(), family, nullptr, reinterpret_cast<LPSOCKADDR>(&storage),
                             &length) == 0;
    if (!ok) {
        // The buffer is big enough for both families, so bad text is the only expected cause of
        // failure and the code must be WSAEINVAL.
        EXPECT_EQ(WSAGetLastError(), WSAEINVAL) << "text " << testing::PrintToString(std::wstring(text));
        return L"";
    }
    // The parser has to shrink the length from the storage size to the exact SOCKADDR_IN or
    // SOCKADDR_IN6 size.
    EXPECT_EQ(length, family == AF_INET ? 16 : 28);
    wchar_t out[64];
    DWORD size = 64;
    EXPECT_EQ(WSAAddressToStringW(reinterpret_cast<LPSOCKADDR>(&storage), length, nullptr, out, &size), 0);
    // The reported size counts the null, also on success.
    EXPECT_EQ(size, std::wcslen(out) + 1);
    return out;
}

TEST(WsaAddress, ParsesAndPrintsTheWindowsForms) {
    const ParseCase cases[] = {
        {L"10.0.0.1", AF_INET, true, L"10.0.0.1"},
        {L"10.0.0.1:8080", AF_INET, true, L"10.0.0.1:8080"},
        {L"10.0.0.1:0", AF_INET, true, L"10.0.0.1"},
        {L"255.255.255.255", AF_INET, true, L"255.255.255.255"},
        {L"10.0.0.1:65536", AF_INET, false, nullptr},
        {L"10.0.0.1:", AF_INET, false, nullptr},
        {L"10.0.0", AF_INET, false, nullptr},
        {L"10.0.0.256", AF_INET, false, nullptr},
        {L" 10.0.0.1", AF_INET, false, nullptr},
        {L"", AF_INET, false, nullptr},
        {L"::1", AF_INET, false, nullptr},
        {L"::1", AF_INET6, true, L"::1"},
        {L"fe80:0:0:0:0:0:0:1", AF_INET6, true, L"fe80::1"},
        {L"fe80::1%3", AF_INET6, true, L"fe80::1%3"},
        {L"[fe80::1%3]:443", AF_INET6, true, L"[fe80::1%3]:443"},
        {L"[::1]", AF_INET6, true, L"::1"},
        {L"[::1]:80", AF_INET6, true, L"[::1]:80"},
        {L"::ffff:10.0.0.1", AF_INET6, true, L"::ffff:10.0.0.1"},
        {L"[::1]80", AF_INET6, false, nullptr},
        {L"[::1", AF_INET6, false, nullptr},
        {L"fe80::1%", AF_INET6, false, nullptr},
        {L"fe80::1%x", AF_INET6, false, nullptr},
        {L"1::2::3", AF_INET6, false, nullptr},
        {L"10.0.0.1", AF_INET6, false, nullptr},
        {L"\u00e9::1", AF_INET6, false, nullptr},
    };
    for (const ParseCase& c : cases) {
        // Names the row in every failure below, including those raised inside RoundTrip.
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        bool ok = false;
        std::wstring printed = RoundTrip(c.text, c.family, ok);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(printed, c.printed);
        }
    }
}

// Reads the fields directly, since a byte order mistake made in both directions would cancel out
// in a round trip.
TEST(WsaAddress, ZeroesTheWholeStructureAndStoresPortInNetworkOrder) {
    SOCKADDR_IN6 in6;
    // All bits start set, so the zero checks below prove that the parser cleared the flow
    // information and scope.
    std::memset(&in6, 0xFF, sizeof in6);
    INT length = sizeof in6;
    wchar_t text[] = L"[::2]:258";
    ASSERT_EQ(WSAStringToAddressW(text, AF_INET6, nullptr, reinterpret_cast<LPSOCKADDR>(&in6), &length), 0);
    EXPECT_EQ(in6.sin6_family, AF_INET6);
    // 258 is 0x0102, stored as bytes 01 02, which a little-endian machine reads back as 0x0201.
    // The two bytes differ, so a missing swap cannot go unnoticed.
    EXPECT_EQ(in6.sin6_port, 0x0201);  // 258 big-endian
    EXPECT_EQ(in6.sin6_flowinfo, 0u);
    EXPECT_EQ(in6.sin6_scope_id, 0u);
    EXPECT_EQ(in6.sin6_addr.u.Byte[15], 2);
}

TEST(WsaAddress, BufferAndFamilyErrors) {
    SOCKADDR_IN in;
    // 16 bytes are enough for IPv4 but not for the 28 of SOCKADDR_IN6; the call must fail and
    // write the needed size back.
    INT small = sizeof in;
    wchar_t v6[] = L"::1";
    EXPECT_EQ(WSAStringToAddressW(v6, AF_INET6, nullptr, reinterpret_cast<LPSOCKADDR>(&in), &small),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(small, 28);
    wchar_t v4[] = L"1.2.3.4";
    INT length = sizeof in;
    // The buffer and text are valid here, which leaves the unknown family as the only reason to
    // fail.
    EXPECT_EQ(WSAStringToAddressW(v4, 99, nullptr, reinterpret_cast<LPSOCKADDR>(&in), &length), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);

    ASSERT_EQ(WSAStringToAddressW(v4, AF_INET, nullptr, reinterpret_cast<LPSOCKADDR>(&in), &length), 0);
    wchar_t out[8];
    DWORD size = 7;  // "1.2.3.4" needs 8 with the null
    EXPECT_EQ(WSAAddressToStringW(reinterpret_cast<LPSOCKADDR>(&in), sizeof in, nullptr, out, &size),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(size, 8u);
    // The failed call above raised `size` to 8, which is exactly what `out` holds, so the same
    // arguments now succeed.
    EXPECT_EQ(WSAAddressToStringW(reinterpret_cast<LPSOCKADDR>(&in), sizeof in, nullptr, out, &size), 0);
    EXPECT_STREQ(out, L"1.2.3.4");
    // An IPv6 family in a structure too short for it.
    in.sin_family = AF_INET6;
    size = 8;
    // The family claims 28 bytes while only 16 are passed, so the length must be refused before
    // the IPv6 fields are read.
    EXPECT_EQ(WSAAddressToStringW(reinterpret_cast<LPSOCKADDR>(&in), sizeof in, nullptr, out, &size),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

    // Covers the narrow variant, with a port set by hand instead of parsed.
    char narrow[64];
    in.sin_family = AF_INET;
    in.sin_port = htons(80);
    DWORD narrowSize = sizeof narrow;
    ASSERT_EQ(WSAAddressToStringA(reinterpret_cast<LPSOCKADDR>(&in), sizeof in, nullptr, narrow, &narrowSize),
              0);
    EXPECT_STREQ(narrow, "1.2.3.4:80");
}

}  // namespace
