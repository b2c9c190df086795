/*
 * Checks that generated UUIDs carry the random version and variant bits, differ from one another
 * and print as lowercase hyphenated text.
 */
#include <rpc.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <set>
#include <string>

namespace {

TEST(UuidTest, RandomUuidsPrintLikeTheRpcRunTime) {
    std::set<std::wstring> seen;
    for (int i = 0; i < 100; ++i) {
        UUID uuid;
        ASSERT_EQ(UuidCreate(&uuid), RPC_S_OK);
        EXPECT_EQ(uuid.Data3 >> 12, 4);         // version 4
        EXPECT_EQ(uuid.Data4[0] & 0xC0, 0x80);  // RFC 4122 variant
        RPC_WSTR text = nullptr;
        ASSERT_EQ(UuidToStringW(&uuid, &text), RPC_S_OK);
        // Copied first, because freeing releases the text and sets the pointer to null.
        std::wstring s(text);
        ASSERT_EQ(RpcStringFreeW(&text), RPC_S_OK);
        EXPECT_EQ(text, nullptr);
        ASSERT_EQ(s.size(), 36u);
        for (size_t k : {8, 13, 18, 23})
            EXPECT_EQ(s[k], L'-');
        for (wchar_t c : s)
            EXPECT_TRUE(c == L'-' || std::iswdigit(c) || (c >= L'a' && c <= L'f')) << s;
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 100u);

    // The first three fields print as numbers and Data4 byte by byte, so this value would show a
    // swapped byte order.
    UUID fixed{0x01234567, 0x89ab, 0x4def, {0x81, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
    RPC_WSTR text = nullptr;
    ASSERT_EQ(UuidToStringW(&fixed, &text), RPC_S_OK);
    EXPECT_EQ(std::wstring(text), L"01234567-89ab-4def-8123-456789abcdef");
    RpcStringFreeW(&text);
    // A null output pointer is reported, not written through.
    EXPECT_EQ(UuidCreate(nullptr), ERROR_INVALID_PARAMETER);
}

}  // namespace
