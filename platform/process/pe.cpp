/*
 * Parses a PE image held in memory and finds resources in it by type, name and language. Open
 * checks the headers, records the sections and locates the resource bytes; Directory and Data then
 * read that tree, and FindPeResource walks it from the root. Offsets inside the tree count from
 * the start of the resource bytes, while the data itself is addressed by RVA and is translated
 * through the section list. Offsets and lengths read from the image are checked with Fits before
 * use.
 */
#include "telvar/PeImage.h"

#include <algorithm>
#include <cwctype>
#include <string>

namespace Platform {

namespace {

uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Read32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Subtracts instead of adding offset and length, so a huge length cannot wrap past the check. With
// size 100, offset 90 and length 20, 20 <= 10 fails.
bool Fits(size_t offset, size_t length, size_t size) {
    return offset <= size && length <= size - offset;
}

constexpr size_t kDirectoryHeader = 16;
constexpr size_t kDirectoryEntry = 8;
constexpr size_t kDataEntry = 16;
constexpr uint32_t kHighBit = 0x80000000u;

// A pointer with nothing above its low 16 bits is an integer id, as MAKEINTRESOURCE builds it, and
// must not be dereferenced.
bool IsIntResource(const wchar_t* name) {
    return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}

}  // namespace

bool CPeImage::Open(const uint8_t* data, size_t size) {
    // The bytes are kept by pointer, not copied, so the caller's buffer must outlive the use of
    // this object. Resetting the rest lets a failed Open leave no sections or resources from an
    // earlier image.
    m_data = data;
    m_size = size;
    m_sections.clear();
    m_resourceOffset = 0;
    m_resourceSize = 0;
    if (!Fits(0, 0x40, size) || data[0] != 'M' || data[1] != 'Z')
        return false;
    uint32_t pe = Read32(data + 0x3C);
    if (!Fits(pe, 24, size) || Read32(data + pe) != 0x00004550u)  // "PE\0\0"
        return false;
    const uint8_t* coff = data + pe + 4;
    uint16_t sectionCount = Read16(coff + 2);
    uint16_t optionalSize = Read16(coff + 16);
    size_t optional = pe + 24;
    if (!Fits(optional, optionalSize, size) || optionalSize < 2)
        return false;
    uint16_t magic = Read16(data + optional);
    size_t directories = 0;
    if (magic == 0x10B)
        directories = 96;
    else if (magic == 0x20B)
        directories = 112;
    else
        return false;
    if (optionalSize < directories)
        return false;
    // The directory count is the four bytes just before the directory array: offset 92 in a PE32
    // optional header, 108 in PE32+.
    uint32_t directoryCount = Read32(data + optional + directories - 4);
    size_t sectionTable = optional + optionalSize;
    if (!Fits(sectionTable, static_cast<size_t>(sectionCount) * 40, size))
        return false;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint8_t* s = data + sectionTable + i * 40;
        // The header stores each size before its address; the order here is virtual address,
        // virtual size, raw offset, raw size.
        m_sections.push_back({Read32(s + 12), Read32(s + 8), Read32(s + 20), Read32(s + 16)});
    }
    // The resource table is data directory 2.
    if (directoryCount <= 2 || optionalSize < directories + 3 * 8)
        return true;
    uint32_t rva = Read32(data + optional + directories + 16);
    uint32_t length = Read32(data + optional + directories + 20);
    if (rva == 0 || length < kDirectoryHeader)
        return true;
    for (const Section& s : m_sections) {
        if (rva >= s.virtualAddress && rva - s.virtualAddress < std::max(s.virtualSize, s.rawSize)) {
            uint32_t inSection = rva - s.virtualAddress;
            if (inSection >= s.rawSize || !Fits(s.rawOffset, 0, size))
                break;
            size_t offset = static_cast<size_t>(s.rawOffset) + inSection;
            // Limits the tree to what both the section and the file really hold. The inner min
            // keeps the subtraction from wrapping when offset lies past the end. With size 1000,
            // offset 900 and 512 bytes left in the section, 100 are available.
            size_t available = std::min<size_t>(s.rawSize - inSection, size - std::min(size, offset));
            if (available < kDirectoryHeader)
                break;
            m_resourceOffset = offset;
            m_resourceSize = static_cast<uint32_t>(std::min<size_t>(available, 0xFFFFFFFFu));
            break;
        }
    }
    return true;
}

// The whole range must lie in the raw data of one section. For a section at RVA 0x1000 with raw
// offset 0x400 and raw size 0x200, RVA 0x1010 with length 0x20 gives 0x410.
std::optional<size_t> CPeImage::RvaToOffset(uint32_t rva, uint32_t length) const {
    for (const Section& s : m_sections) {
        if (rva < s.virtualAddress)
            continue;
        uint32_t inSection = rva - s.virtualAddress;
        if (inSection >= s.rawSize || length > s.rawSize - inSection)
            continue;
        size_t offset = static_cast<size_t>(s.rawOffset) + inSection;
        if (!Fits(offset, length, m_size))
            return std::nullopt;
        return offset;
    }
    return std::nullopt;
}

// A table that does not fit yields nullopt, whereas a single entry with an out-of-range name is
// skipped and the rest are kept.
std::optional<std::vector<PeResourceEntry>> CPeImage::Directory(uint32_t offset) const {
    if (!HasResources() || !Fits(offset, kDirectoryHeader, m_resourceSize))
        return std::nullopt;
    const uint8_t* base = m_data + m_resourceOffset;
    // Named and id entries are counted separately but stored in one run. Two 16-bit counts keep
    // the product below from overflowing.
    size_t count = static_cast<size_t>(Read16(base + offset + 12)) + Read16(base + offset + 14);
    if (!Fits(offset + kDirectoryHeader, count * kDirectoryEntry, m_resourceSize))
        return std::nullopt;
    std::vector<PeResourceEntry> entries;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = base + offset + kDirectoryHeader + i * kDirectoryEntry;
        uint32_t name = Read32(e);
        uint32_t target = Read32(e + 4);
        PeResourceEntry entry;
        // The high bit marks a string name: 0x80000120 means a 16-bit length at 0x120, followed by
        // that many UTF-16 units.
        if (name & kHighBit) {
            uint32_t at = name & ~kHighBit;
            if (!Fits(at, 2, m_resourceSize))
                continue;
            uint16_t length = Read16(base + at);
            if (!Fits(at + 2, static_cast<size_t>(length) * 2, m_resourceSize))
                continue;
            entry.named = true;
            for (uint16_t c = 0; c < length; ++c)
                entry.name += static_cast<char16_t>(Read16(base + at + 2 + c * 2));
        } else {
            entry.id = static_cast<uint16_t>(name);
        }
        // Here the high bit tells a subdirectory, to be read with Directory, from a leaf, to be
        // read with Data.
        entry.directory = (target & kHighBit) != 0;
        entry.offset = target & ~kHighBit;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<PeResourceData> CPeImage::Data(uint32_t offset) const {
    if (!HasResources() || !Fits(offset, kDataEntry, m_resourceSize))
        return std::nullopt;
    const uint8_t* e = m_data + m_resourceOffset + offset;
    uint32_t rva = Read32(e);
    uint32_t size = Read32(e + 4);
    auto at = RvaToOffset(rva, size);
    if (!at)
        return std::nullopt;
    // The last value is the file offset of the entry itself, which DataAtFileOffset can turn back
    // into this result.
    return PeResourceData{*at, size, m_resourceOffset + offset};
}

std::optional<PeResourceData> CPeImage::DataAtFileOffset(size_t fileOffset) const {
    if (!HasResources() || fileOffset < m_resourceOffset)
        return std::nullopt;
    size_t inSection = fileOffset - m_resourceOffset;
    // Without this check the cast below would drop high bits and read a different entry.
    if (inSection > 0xFFFFFFFFu)
        return std::nullopt;
    return Data(static_cast<uint32_t>(inSection));
}

bool PeEntryMatches(const PeResourceEntry& entry, const wchar_t* name) {
    if (IsIntResource(name))
        return !entry.named && entry.id == static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
    std::wstring text(name);
    // "#10" means id 10, not a name. The five-digit limit keeps stoul from throwing, and the range
    // check then refuses values such as 70000.
    if (!text.empty() && text[0] == L'#') {
        std::wstring digits = text.substr(1);
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of(L"0123456789") != std::wstring::npos)
            return false;
        unsigned long id = std::stoul(digits);
        return id <= 0xFFFF && !entry.named && entry.id == id;
    }
    if (!entry.named || entry.name.size() != text.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (std::towupper(static_cast<wint_t>(entry.name[i])) != std::towupper(static_cast<wint_t>(text[i])))
            return false;
    return true;
}

// Descends type, name, language. Without a language the first leaf with an id wins; if its data
// cannot be located, the search ends without trying another.
std::optional<PeResourceData> FindPeResource(const CPeImage& image, const wchar_t* type, const wchar_t* name,
                                             std::optional<uint16_t> language) {
    auto find = [&](uint32_t offset, const wchar_t* key) -> std::optional<PeResourceEntry> {
        auto entries = image.Directory(offset);
        if (!entries)
            return std::nullopt;
        for (const PeResourceEntry& entry : *entries)
            if (PeEntryMatches(entry, key))
                return entry;
        return std::nullopt;
    };
    auto typeEntry = find(0, type);
    if (!typeEntry || !typeEntry->directory)
        return std::nullopt;
    auto nameEntry = find(typeEntry->offset, name);
    if (!nameEntry || !nameEntry->directory)
        return std::nullopt;
    auto languages = image.Directory(nameEntry->offset);
    if (!languages)
        return std::nullopt;
    for (const PeResourceEntry& entry : *languages) {
        if (entry.directory || entry.named)
            continue;
        if (language && entry.id != *language)
            continue;
        return image.Data(entry.offset);
    }
    return std::nullopt;
}

}  // namespace Platform
