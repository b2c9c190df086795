/*
 * Pins down the text grammar of address and port filters by parsing texts, checking the result and
 * formatting it back. The round trip matters because the rule store keeps filters only as text.
 * Three results are told apart: a null list for any address, a filled list, and an empty but
 * non-null list after a failed parse. The cases sit in tables, and SCOPED_TRACE names the text
 * that failed.
 */
#include "wardhost/firewall/AddressRanges.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Firewall;

namespace {

// Bytes of a bound as text, so failures read as addresses.
std::wstring Bound(const uint8_t (&bytes)[16], bool isV6) {
    AddressRange entry;
    std::memcpy(entry.low, bytes, 16);
    entry.isV6 = isV6;
    return FormatAddressRanges(std::make_shared<std::vector<AddressRange>>(1, entry));
}

struct AddressCase {
    const wchar_t* text;
    bool ok;
    // As the table uses it: 0 a single address, 1 a range with a dash, 2 a mask written as an
    // address, 3 a prefix length.
    int form;
    // The three expected texts are null, and are not read, in cases that must fail.
    const wchar_t* low;
    const wchar_t* high;
    const wchar_t* formatted;  // the text it formats back to
};

TEST(AddressRanges, GrammarEdgeCases) {
    const AddressCase cases[] = {
        {L"10.0.0.1", true, 0, L"10.0.0.1", L"10.0.0.1", L"10.0.0.1"},
        {L"  10.0.0.1\t", true, 0, L"10.0.0.1", L"10.0.0.1", L"10.0.0.1"},
        {L"10.0.0.1-10.0.0.20", true, 1, L"10.0.0.1", L"10.0.0.20", L"10.0.0.1-10.0.0.20"},
        {L"10.0.0.1 - 10.0.0.20", true, 1, L"10.0.0.1", L"10.0.0.20", L"10.0.0.1-10.0.0.20"},
        {L"10.0.0.9-10.0.0.1", true, 1, L"10.0.0.9", L"10.0.0.1", L"10.0.0.9-10.0.0.1"},
        {L"10.0.0.5/24", true, 3, L"10.0.0.5", L"10.0.0.255", L"10.0.0.5/24"},
        {L"10.0.0.0/ 24 ", true, 3, L"10.0.0.0", L"10.0.0.255", L"10.0.0.0/24"},
        {L"10.0.0.0/255.255.0.0", true, 2, L"10.0.0.0", L"10.0.255.255", L"10.0.0.0/255.255.0.0"},
        {L"10.0.0.0/255.0.255.0", true, 2, L"10.0.0.0", L"10.255.0.255", L"10.0.0.0/255.0.255.0"},
        {L"10.0.0.0/0", true, 3, L"10.0.0.0", L"255.255.255.255", L"10.0.0.0/0"},
        {L"10.0.0.0/32", true, 3, L"10.0.0.0", L"10.0.0.0", L"10.0.0.0/32"},
        {L"::/128", true, 3, L"::", L"::", L"::/128"},
        {L"fe80:0:0:0:0:0:0:1", true, 0, L"fe80::1", L"fe80::1", L"fe80::1"},
        {L"fe80::1%4", true, 0, L"fe80::1", L"fe80::1", L"fe80::1"},         // the scope is dropped
        {L"10.0.0.1:8080", true, 0, L"10.0.0.1", L"10.0.0.1", L"10.0.0.1"},  // so is a port
        {L"2001:db8::/32", true, 3, L"2001:db8::", L"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff",
         L"2001:db8::/32"},
        {L"2001:db8::1-2001:db8::ff", true, 1, L"2001:db8::1", L"2001:db8::ff", L"2001:db8::1-2001:db8::ff"},
        {L"10.0.0.1-::1", false, 0, nullptr, nullptr, nullptr},
        {L"10.0.0.0/33", false, 0, nullptr, nullptr, nullptr},
        {L"10.0.0.0/-1", false, 0, nullptr, nullptr, nullptr},
        {L"::1/129", false, 0, nullptr, nullptr, nullptr},
        {L"10.0.0.0/ffff::", false, 0, nullptr, nullptr, nullptr},
        {L"::1/255.255.0.0", false, 0, nullptr, nullptr, nullptr},
        {L"10.0.0.0/abc", false, 0, nullptr, nullptr, nullptr},
        {L"10.0.0", false, 0, nullptr, nullptr, nullptr},
        {L"host.example", false, 0, nullptr, nullptr, nullptr},
        {L" ", false, 0, nullptr, nullptr, nullptr},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        AddressRangeList list;
        ASSERT_EQ(ParseAddressRanges(list, c.text), c.ok);
        // The list must be set even after a failure, because null would read as any address.
        ASSERT_TRUE(list);
        if (!c.ok) {
            EXPECT_TRUE(list->empty());
            continue;
        }
        ASSERT_EQ(list->size(), 1u);
        const AddressRange& entry = list->front();
        EXPECT_EQ(entry.form, c.form);
        EXPECT_EQ(Bound(entry.low, entry.isV6), c.low);
        EXPECT_EQ(Bound(entry.high, entry.isV6), c.high);
        std::wstring formatted = FormatAddressRanges(list);
        EXPECT_EQ(formatted, c.formatted);
        // What is written parses back to the same bounds (the store and the interface rely on it).
        AddressRangeList again;
        ASSERT_TRUE(ParseAddressRanges(again, formatted));
        // Compares all 16 bytes, also for IPv4, so bytes that the text does not show must match as
        // well.
        EXPECT_EQ(std::memcmp(again->front().low, entry.low, 16), 0);
        EXPECT_EQ(std::memcmp(again->front().high, entry.high, 16), 0);
        EXPECT_EQ(again->front().isV6, entry.isV6);
    }
}

TEST(AddressRanges, MaskedFormsReparseToTheSameBounds) {
    // Forms 2 and 3 keep only their bounds; the written mask must rebuild them, also for masks that are
    // not contiguous and addresses with host bits set.
    const wchar_t* texts[] = {L"10.1.2.3/255.255.255.0",     L"10.1.2.3/255.0.255.0", L"10.1.2.3/13",
                              L"192.168.7.77/255.255.240.0", L"172.16.5.4/0.0.0.0",   L"fe80::1234/10",
                              L"2001:db8::77/ffff:0:ffff::", L"2001:db8::1/127",      L"1.2.3.4/31"};
    for (const wchar_t* text : texts) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(text)));
        AddressRangeList list;
        ASSERT_TRUE(ParseAddressRanges(list, text));
        std::wstring formatted = FormatAddressRanges(list);
        AddressRangeList again;
        ASSERT_TRUE(ParseAddressRanges(again, formatted)) << testing::PrintToString(formatted);
        EXPECT_EQ(std::memcmp(again->front().low, list->front().low, 16), 0);
        EXPECT_EQ(std::memcmp(again->front().high, list->front().high, 16), 0);
        EXPECT_EQ(formatted.substr(0, formatted.find(L'/') + 1),
                  FormatAddressRanges(std::make_shared<std::vector<AddressRange>>(1,
                                                                                  [&] {
                                                                                      AddressRange single =
                                                                                          list->front();
                                                                                      single.form = 0;
                                                                                      return single;
                                                                                  }())) +
                      L"/");
    }
}

TEST(AddressRanges, ListsAndTheEmptyText) {
    // Starts as a non-null list, so the null seen after parsing must come from the parser.
    AddressRangeList list = std::make_shared<std::vector<AddressRange>>();
    EXPECT_TRUE(ParseAddressRanges(list, L""));
    EXPECT_FALSE(list);  // any address
    EXPECT_EQ(FormatAddressRanges(nullptr), L"");
    EXPECT_EQ(FormatPortRanges(nullptr), L"");

    ASSERT_TRUE(ParseAddressRanges(list, L"10.0.0.1, 10.0.0.0/8 ,::1"));
    EXPECT_EQ(list->size(), 3u);
    EXPECT_EQ(FormatAddressRanges(list), L"10.0.0.1,10.0.0.0/8,::1");
    // One empty element, wherever it stands, fails the whole text, and the valid addresses beside
    // it are not kept.
    for (const wchar_t* bad : {L"1.2.3.4,,5.6.7.8", L"1.2.3.4,", L",1.2.3.4", L" \t"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(bad)));
        EXPECT_FALSE(ParseAddressRanges(list, bad));
        EXPECT_TRUE(list && list->empty());
    }
    // The vector form reads the empty text as one empty entry.
    std::vector<AddressRange> entries(2);
    // The vectors start with two entries to show that a failure clears them. Empty text fails
    // here, while ParseAddressRanges accepts it, since a vector has no null state to stand for any
    // address.
    EXPECT_FALSE(ParseAddressList(entries, L""));
    EXPECT_TRUE(entries.empty());
    std::vector<PortRange> ports(2);
    EXPECT_FALSE(ParsePortList(ports, L""));
    EXPECT_TRUE(ports.empty());
}

struct PortCase {
    const wchar_t* text;
    bool ok;
    // Null, and not read, when the text must fail.
    const wchar_t* formatted;
};

TEST(PortRanges, GrammarEdgeCases) {
    // Ports run from 0 to 65535, and a range with equal ends is written as one port. Unlike
    // addresses, a descending range such as 90-80 is refused. So are a sign, an open end, a third
    // part and a number too large for 32 bits.
    const PortCase cases[] = {
        {L"80", true, L"80"},
        {L" 80 ", true, L"80"},
        {L"0", true, L"0"},
        {L"21-21", true, L"21"},
        {L"1024-65535", true, L"1024-65535"},
        {L"80,8000-8080", true, L"80,8000-8080"},
        {L"80 , 8000 - 8080", true, L"80,8000-8080"},
        {L"65535", true, L"65535"},
        {L"65536", false, nullptr},
        {L"99999999999", false, nullptr},
        {L"-1", false, nullptr},
        {L"abc", false, nullptr},
        {L"90-80", false, nullptr},
        {L"80-", false, nullptr},
        {L"80-90-100", false, nullptr},
        {L"+80", false, nullptr},
        {L"80,", false, nullptr},
        {L" ", false, nullptr},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        PortRangeList list;
        ASSERT_EQ(ParsePortRanges(list, c.text), c.ok);
        ASSERT_TRUE(list);
        if (c.ok)
            EXPECT_EQ(FormatPortRanges(list), c.formatted);
        else
            EXPECT_TRUE(list->empty());
    }
    // Looks at the bounds themselves, because the formatted text cannot tell them: "21" and
    // "21-21" are written alike. A single port is a range whose two ends are equal.
    PortRangeList list;
    ASSERT_TRUE(ParsePortRanges(list, L"80"));
    EXPECT_EQ(list->front().low, 80);
    EXPECT_EQ(list->front().high, 80);
}

}  // namespace
