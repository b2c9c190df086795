// Address and port ranges of firewall rules, and their text forms.
//
// A list is entries separated by ","; each entry, and each address or number in it, is trimmed of white
// space. Address entries: "a" (form 0), "a-b" (form 1), "a/mask" (form 2), "a/n" (form 3). Port entries:
// "p" or "p-q". The empty text means any address or any port (no list).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Firewall {

struct AddressRange {
    uint8_t low[16] = {};   // network order; IPv4 in bytes 12 to 15
    uint8_t high[16] = {};  // low with every bit outside the mask set, for forms 2 and 3
    int32_t form = 0;       // 0 single, 1 "a-b", 2 dotted mask, 3 prefix length
    uint8_t isV6 = 0;
};

struct PortRange {
    uint16_t low = 0;
    uint16_t high = 0;
};

bool operator<(const AddressRange& a, const AddressRange& b);
bool operator==(const AddressRange& a, const AddressRange& b);
bool operator<(const PortRange& a, const PortRange& b);
bool operator==(const PortRange& a, const PortRange& b);

// Shared and never changed once built; null means any address (any port).
using AddressRangeList = std::shared_ptr<const std::vector<AddressRange>>;
using PortRangeList = std::shared_ptr<const std::vector<PortRange>>;

// The empty text sets no list and succeeds; other text sets a new list. False when an entry is invalid; the
// list is then an empty one.
bool ParseAddressRanges(AddressRangeList& list, const std::wstring& text);
bool ParsePortRanges(PortRangeList& list, const std::wstring& text);

// Fill an existing vector; the empty text is one empty entry and fails. On failure the vector is emptied.
bool ParseAddressList(std::vector<AddressRange>& entries, const std::wstring& text);
bool ParsePortList(std::vector<PortRange>& entries, const std::wstring& text);

// No list gives the empty text. Forms 2 and 3 are written so that they parse back to the same bounds.
std::wstring FormatAddressRanges(const AddressRangeList& list);
std::wstring FormatPortRanges(const PortRangeList& list);

// Single entries; they throw std::runtime_error on bad input.
void ParseAddressRange(AddressRange& entry, const std::wstring& piece);
void ParseAddress(uint8_t (&address)[16], bool& isV6, const std::wstring& text);
void ParsePortRange(PortRange& entry, const std::wstring& piece);

}  // namespace Firewall
