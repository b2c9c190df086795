// The PE resource reader: the resource directory of a PE image held as bytes, every offset checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Platform {

// One entry of a resource directory: an integer id or a name, and what it points to.
struct PeResourceEntry {
    bool named = false;
    uint16_t id = 0;
    std::u16string name;
    bool directory = false;
    uint32_t offset = 0;  // of the subdirectory or data entry, from the start of the resource section
};

// A resource's data: where its bytes lie in the file, and where its data entry lies.
struct PeResourceData {
    size_t fileOffset = 0;
    uint32_t size = 0;
    size_t entryFileOffset = 0;
};

class CPeImage {
public:
    // False when the bytes are not a PE image (no MZ and PE headers, or headers cut off).
    bool Open(const uint8_t* data, size_t size);
    // False when the image has no resource section.
    bool HasResources() const { return m_resourceSize != 0; }

    // Entries of the directory at `offset` (0: the root); none when it lies outside the section.
    std::optional<std::vector<PeResourceEntry>> Directory(uint32_t offset) const;
    // The data entry at `offset`; none when it or its bytes lie outside the file.
    std::optional<PeResourceData> Data(uint32_t offset) const;
    // The data entry whose file offset is given (a handle handed out earlier).
    std::optional<PeResourceData> DataAtFileOffset(size_t fileOffset) const;

    const uint8_t* Bytes() const { return m_data; }
    size_t Size() const { return m_size; }

private:
    std::optional<size_t> RvaToOffset(uint32_t rva, uint32_t length) const;

    struct Section {
        uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
    };
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    std::vector<Section> m_sections;
    size_t m_resourceOffset = 0;  // file offset of the resource section's root directory
    uint32_t m_resourceSize = 0;  // bytes of the resource section present in the file
};

// Looks a resource up: type, then name, then language (the first one, or `language` when given).
// `type` and `name` are integer resources or names as the Win32 callers pass them.
std::optional<PeResourceData> FindPeResource(const CPeImage& image, const wchar_t* type, const wchar_t* name,
                                             std::optional<uint16_t> language);
// Whether an entry answers to a Win32 resource name (integer, "#123", or a name without regard to case).
bool PeEntryMatches(const PeResourceEntry& entry, const wchar_t* name);

}  // namespace Platform
