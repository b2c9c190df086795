/*
 * Turns the text of address and port lists into ranges and back. Parsing goes from the list
 * functions through ParseList, which cuts the text at commas and hands the pieces in turn to a
 * parser for single entries; those parsers report bad input by throwing, and ParseList turns the
 * exception into false. Addresses of both versions share one 16-byte layout, so comparing, masking
 * and printing work on plain bytes. Formatting goes the other way and rebuilds an entry's text
 * from its bounds and form. No state is kept between calls.
 */
#include "wardhost/firewall/AddressRanges.h"

#include <windows.h>
#include <winsock2.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace Firewall {

namespace {

const wchar_t kBlanks[] = L" \t\r\n\v\f";

// Blank text gives the empty string, so the early return also keeps npos out of the length
// arithmetic. For "  80 " first is 2 and last is 3, which cuts out two characters.
std::wstring Trim(const std::wstring& text) {
    size_t first = text.find_first_not_of(kBlanks);
    if (first == std::wstring::npos)
        return std::wstring();
    size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Gives at least one piece: the empty text is one empty piece, and "80," is "80" and an empty one.
// Empty pieces are kept so that the entry parser rejects a stray comma instead of it passing
// unnoticed.
std::vector<std::wstring> Split(const std::wstring& text) {
    std::vector<std::wstring> pieces;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(L',', start);
        pieces.push_back(
            text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start));
        if (comma == std::wstring::npos)
            return pieces;
        start = comma + 1;
    }
}

// A whole decimal integer with an optional sign; none for anything else, an overflow included.
std::optional<long long> ReadInteger(const std::wstring& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    // At most 18 digits are read, and 18 nines still fit a long long, so the loop below cannot
    // overflow. A sign without digits ends here too.
    if (i == text.size() || text.size() - i > 18)
        return std::nullopt;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9')
            return std::nullopt;
        value = value * 10 + (text[i] - L'0');
    }
    return negative ? -value : value;
}

int Width(bool isV6) {
    return isV6 ? 16 : 4;
}

// IPv4 sits in the last four bytes, so FirstByte plus Width is 16 for both versions and loops over
// an address may simply run to 16.
int FirstByte(bool isV6) {
    return isV6 ? 0 : 12;
}

// The address printer's text of 16 address bytes; empty when the printer fails.
std::wstring FormatAddress(const uint8_t (&address)[16], bool isV6) {
    SOCKADDR_STORAGE storage;
    // Zeroing leaves the port and the IPv6 scope at 0, so the printer adds neither to the address.
    std::memset(&storage, 0, sizeof storage);
    DWORD length = 0;
    if (isV6) {
        auto* in6 = reinterpret_cast<SOCKADDR_IN6*>(&storage);
        in6->sin6_family = AF_INET6;
        std::memcpy(in6->sin6_addr.u.Byte, address, 16);
        length = sizeof(SOCKADDR_IN6);
    } else {
        auto* in = reinterpret_cast<SOCKADDR_IN*>(&storage);
        in->sin_family = AF_INET;
        std::memcpy(&in->sin_addr, address + 12, 4);
        length = sizeof(SOCKADDR_IN);
    }
    char text[64] = {};
    DWORD size = sizeof text;
    if (WSAAddressToStringA(reinterpret_cast<LPSOCKADDR>(&storage), length, nullptr, text, &size) != 0)
        return std::wstring();
    std::wstring wide;
    for (const char* c = text; *c; ++c)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return wide;
}

// The mask part of a form 2 or 3 entry. The entry keeps only its bounds, so the mask written is one that
// rebuilds them (low OR NOT mask = high): a prefix when one fits, written as its length for form 3 and as
// an address for form 2, else the mask whose zero bits are exactly those set in high but not in low.
std::wstring FormatMask(const AddressRange& entry) {
    bool isV6 = entry.isV6 != 0;
    int first = FirstByte(isV6);
    int width = Width(isV6);
    for (int bits = width * 8; bits >= 0; --bits) {
        uint8_t mask[16] = {};
        for (int bit = 0; bit < bits; ++bit)
            mask[first + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        bool fits = true;
        for (int i = first; i < 16 && fits; ++i)
            fits = static_cast<uint8_t>(entry.low[i] | ~mask[i]) == entry.high[i];
        if (fits)
            return entry.form == 3 ? std::to_wstring(bits) : FormatAddress(mask, isV6);
    }
    uint8_t mask[16] = {};
    for (int i = first; i < 16; ++i)
        mask[i] = static_cast<uint8_t>(~(entry.high[i] & ~entry.low[i]));
    return FormatAddress(mask, isV6);
}

// All or nothing: one bad piece empties the vector, so a caller never sees the entries before it.
// The catch takes std::exception because ReadPort throws other types than the std::runtime_error
// of the address parsers.
template <class Entry>
bool ParseList(std::vector<Entry>& entries, const std::wstring& text,
               void (*parse)(Entry&, const std::wstring&)) {
    entries.clear();
    try {
        for (const std::wstring& piece : Split(text)) {
            Entry entry;
            parse(entry, piece);
            entries.push_back(entry);
        }
        return true;
    } catch (const std::exception&) {
        entries.clear();
        return false;
    }
}

uint16_t ReadPort(const std::wstring& text) {
    std::wstring trimmed = Trim(text);
    // Only digits pass, so signs and inner blanks are refused. The limit of five characters keeps
    // std::stoul from overflowing; what is left, such as 70000, is caught by the range check.
    bool digits = !trimmed.empty() && trimmed.size() <= 5;
    for (wchar_t c : trimmed)
        digits = digits && c >= L'0' && c <= L'9';
    if (!digits)
        throw std::invalid_argument("Invalid port");
    unsigned long value = std::stoul(trimmed);
    if (value > 0xFFFF)
        throw std::out_of_range("Port is out of range");
    return static_cast<uint16_t>(value);
}

}  // namespace

bool operator<(const AddressRange& a, const AddressRange& b) {
    int low = std::memcmp(a.low, b.low, 16);
    if (low != 0)
        return low < 0;
    int high = std::memcmp(a.high, b.high, 16);
    if (high != 0)
        return high < 0;
    return std::tie(a.form, a.isV6) < std::tie(b.form, b.isV6);
}

// Defined through the ordering, so the two cannot disagree: a field added to operator< counts here
// as well.
bool operator==(const AddressRange& a, const AddressRange& b) {
    return !(a < b) && !(b < a);
}

bool operator<(const PortRange& a, const PortRange& b) {
    return std::tie(a.low, a.high) < std::tie(b.low, b.high);
}

bool operator==(const PortRange& a, const PortRange& b) {
    return a.low == b.low && a.high == b.high;
}

// Tries IPv4 first and IPv6 only when that fails. The outputs are written after a successful
// conversion, so they keep their old values when this throws.
void ParseAddress(uint8_t (&address)[16], bool& isV6, const std::wstring& text) {
    std::wstring trimmed = Trim(text);
    SOCKADDR_STORAGE storage;
    std::memset(&storage, 0, sizeof storage);
    INT length = sizeof storage;
    if (WSAStringToAddressW(trimmed.data(), AF_INET, nullptr, reinterpret_cast<LPSOCKADDR>(&storage),
                            &length) == 0) {
        // Bytes 0 to 11 must be zero for IPv4, because operator< compares all 16.
        std::memset(address, 0, 16);
        std::memcpy(address + 12, &reinterpret_cast<SOCKADDR_IN*>(&storage)->sin_addr, 4);
        isV6 = false;
        return;
    }
    std::memset(&storage, 0, sizeof storage);
    length = sizeof storage;
    if (WSAStringToAddressW(trimmed.data(), AF_INET6, nullptr, reinterpret_cast<LPSOCKADDR>(&storage),
                            &length) == 0) {
        std::memcpy(address, reinterpret_cast<SOCKADDR_IN6*>(&storage)->sin6_addr.u.Byte, 16);
        isV6 = true;
        return;
    }
    throw std::runtime_error("Invalid IP address");
}

// The separator chooses the form: a dash is looked for first, then a slash, and a piece with
// neither is a single address whose two bounds are equal.
void ParseAddressRange(AddressRange& entry, const std::wstring& piece) {
    // Clears what a reused entry held; the IPv4 mask step below writes only bytes 12 to 15 of high
    // and relies on the rest being zero.
    entry = AddressRange();
    bool isV6 = false;
    if (size_t dash = piece.find(L'-'); dash != std::wstring::npos) {
        bool highV6 = false;
        ParseAddress(entry.low, isV6, piece.substr(0, dash));
        ParseAddress(entry.high, highV6, piece.substr(dash + 1));
        if (isV6 != highV6)
            throw std::runtime_error("IP range bounds have different versions");
        entry.form = 1;
        entry.isV6 = isV6;
        return;
    }
    size_t slash = piece.find(L'/');
    if (slash == std::wstring::npos) {
        ParseAddress(entry.low, isV6, piece);
        std::memcpy(entry.high, entry.low, 16);
        entry.form = 0;
        entry.isV6 = isV6;
        return;
    }
    ParseAddress(entry.low, isV6, piece.substr(0, slash));
    entry.isV6 = isV6;
    uint8_t mask[16] = {};
    std::wstring maskText = Trim(piece.substr(slash + 1));
    if (std::optional<long long> bits = ReadInteger(maskText)) {
        if (*bits < 0 || *bits > (isV6 ? 128 : 32))
            throw std::runtime_error("IP mask is out of range");
        // Sets bits from the most significant down. A length of 20 on IPv4 fills bytes 12 and 13
        // and puts 0xF0 in byte 14.
        for (long long bit = 0; bit < *bits; ++bit)
            mask[FirstByte(isV6) + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        entry.form = 3;
    } else {
        bool maskV6 = false;
        ParseAddress(mask, maskV6, maskText);
        if (maskV6 != isV6)
            throw std::runtime_error("IP and mask have different versions");
        entry.form = 2;
    }
    for (int i = FirstByte(isV6); i < FirstByte(isV6) + Width(isV6); ++i)
        entry.high[i] = static_cast<uint8_t>(entry.low[i] | ~mask[i]);
}

// Without a dash, substr takes the whole piece and both bounds are the same port. "-5" fails
// because its low part is empty, and "9-3" because the bounds are reversed.
void ParsePortRange(PortRange& entry, const std::wstring& piece) {
    size_t dash = piece.find(L'-');
    entry.low = ReadPort(piece.substr(0, dash));
    entry.high = dash == std::wstring::npos ? entry.low : ReadPort(piece.substr(dash + 1));
    if (entry.high < entry.low)
        throw std::runtime_error("Invalid port range");
}

bool ParseAddressList(std::vector<AddressRange>& entries, const std::wstring& text) {
    return ParseList<AddressRange>(entries, text, &ParseAddressRange);
}

bool ParsePortList(std::vector<PortRange>& entries, const std::wstring& text) {
    return ParseList<PortRange>(entries, text, &ParsePortRange);
}

// Only text of length zero means any address. A single blank is a list with one blank entry and
// fails.
bool ParseAddressRanges(AddressRangeList& list, const std::wstring& text) {
    if (text.empty()) {
        list.reset();
        return true;
    }
    auto entries = std::make_shared<std::vector<AddressRange>>();
    bool ok = ParseAddressList(*entries, text);
    // Assigned on failure as well: the list is then empty but not null, since null would mean any
    // address. A holder of the previous list keeps that one unchanged.
    list = entries;
    return ok;
}

bool ParsePortRanges(PortRangeList& list, const std::wstring& text) {
    if (text.empty()) {
        list.reset();
        return true;
    }
    auto entries = std::make_shared<std::vector<PortRange>>();
    bool ok = ParsePortList(*entries, text);
    list = entries;
    return ok;
}

std::wstring FormatAddressRanges(const AddressRangeList& list) {
    std::wstring text;
    if (!list)
        return text;
    for (size_t i = 0; i < list->size(); ++i) {
        const AddressRange& entry = (*list)[i];
        if (i > 0)
            text += L',';
        text += FormatAddress(entry.low, entry.isV6 != 0);
        if (entry.form == 1)
            text += L"-" + FormatAddress(entry.high, entry.isV6 != 0);
        else if (entry.form == 2 || entry.form == 3)
            text += L"/" + FormatMask(entry);
    }
    return text;
}

std::wstring FormatPortRanges(const PortRangeList& list) {
    std::wstring text;
    if (!list)
        return text;
    for (size_t i = 0; i < list->size(); ++i) {
        const PortRange& entry = (*list)[i];
        if (i > 0)
            text += L',';
        text += std::to_wstring(entry.low);
        // A single port and a range with equal bounds are stored alike, so "443-443" comes back as
        // "443".
        if (entry.high != entry.low)
            text += L"-" + std::to_wstring(entry.high);
    }
    return text;
}

}  // namespace Firewall
