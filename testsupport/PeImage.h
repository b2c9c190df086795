// Minimal PE images built from bytes for tests of the resource reader and its callers: one ".rsrc" section
// holding the resources given, in a PE32 file with no code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TestSupport {

// A non-empty name is what the directory entry carries and the id is then not written, yet
// MakePeImage still compares both fields. The languages of one named resource must therefore share
// the same id as well as the same name.
struct PeResource {
    uint16_t type = 0;
    std::u16string name;  // empty: the integer id below
    uint16_t id = 0;
    uint16_t language = 0x409;
    std::string bytes;
};

// A version-resource block: key, text or binary value, children.
struct VersionBlock {
    std::u16string key;
    bool text = false;
    std::u16string textValue;
    std::string binaryValue;
    std::vector<VersionBlock> children;
};

namespace PeDetail {

// Overwrites two bytes that must already exist, low byte first: 0x1234 is stored as 34 12. The
// string is never grown here; Add16 does that before it calls this.
inline void Put16(std::string& out, size_t at, uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}
inline void Put32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void Add16(std::string& out, uint16_t v) {
    out.resize(out.size() + 2);
    Put16(out, out.size() - 2, v);
}
inline void Add32(std::string& out, uint32_t v) {
    out.resize(out.size() + 4);
    Put32(out, out.size() - 4, v);
}
// Rounds the size up to a multiple of four with zero bytes: 5 becomes 8, while 8 stays 8.
inline void Pad4(std::string& out) {
    out.resize((out.size() + 3) & ~size_t(3), '\0');
}

}  // namespace PeDetail

// The bytes of a version block (VS_VERSIONINFO and below), UTF-16 as in a PE file.
inline std::string MakeVersionBlock(const VersionBlock& block) {
    using namespace PeDetail;
    // Six bytes are held back for total length, value length and type, which are filled in at the
    // end because the total is known only after the children have been appended.
    std::string out(6, '\0');
    for (char16_t c : block.key)
        Add16(out, c);
    Add16(out, 0);
    // The padding counts from the start of this block. It also holds in the finished resource
    // because the parent pads before it appends each child.
    Pad4(out);
    uint16_t valueLength = 0;
    if (block.text) {
        if (!block.textValue.empty()) {
            for (char16_t c : block.textValue)
                Add16(out, c);
            Add16(out, 0);
            // A text value is measured in characters with its terminator, so "2.3" gives 4,
            // whereas a binary value below is measured in bytes. An empty text writes nothing and
            // keeps the length 0.
            valueLength = static_cast<uint16_t>(block.textValue.size() + 1);
        }
    } else {
        out += block.binaryValue;
        valueLength = static_cast<uint16_t>(block.binaryValue.size());
    }
    for (const VersionBlock& child : block.children) {
        // Padding goes in front of a child, so it counts towards this block's length but not
        // towards that of the child before it.
        Pad4(out);
        out += MakeVersionBlock(child);
    }
    // The length field has 16 bits, so a block with all its children must stay below 65536 bytes.
    Put16(out, 0, static_cast<uint16_t>(out.size()));
    Put16(out, 2, valueLength);
    Put16(out, 4, block.text ? 1 : 0);
    return out;
}

// VS_VERSIONINFO with the given string tables ("040904b0" -> {key -> text}) and translations in order.
inline std::string MakeVersionResource(
    const std::vector<std::pair<std::u16string, std::map<std::u16string, std::u16string>>>& tables) {
    using namespace PeDetail;
    // Only the first 16 of the 52 bytes are set below; the other 36 stay zero.
    VersionBlock root{u"VS_VERSION_INFO", false, u"", std::string(52, '\0'), {}};
    Put32(root.binaryValue, 0, 0xFEEF04BD);
    Put32(root.binaryValue, 4, 0x00010000);
    Put32(root.binaryValue, 8, 0x00020003);  // file version 2.3.4.5
    Put32(root.binaryValue, 12, 0x00040005);
    VersionBlock strings{u"StringFileInfo", true, u"", "", {}};
    std::string translations;
    for (const auto& [name, values] : tables) {
        VersionBlock table{name, true, u"", "", {}};
        // The map yields its keys in sorted order, so the strings of a table are written by key,
        // while the tables keep the caller's order.
        for (const auto& [key, value] : values)
            table.children.push_back(VersionBlock{key, true, value, "", {}});
        strings.children.push_back(table);
        // The table name is split after four hex digits: "040904b0" gives 0x0409 and 0x04b0,
        // stored in that order. The name needs more than four characters, and stoul throws when a
        // part does not start with a hex digit.
        uint32_t lang = std::stoul(std::string(name.begin(), name.begin() + 4), nullptr, 16);
        uint32_t cp = std::stoul(std::string(name.begin() + 4, name.end()), nullptr, 16);
        Add16(translations, static_cast<uint16_t>(lang));
        Add16(translations, static_cast<uint16_t>(cp));
    }
    // One binary value carries four bytes for each table, so two tables give a value length of 8.
    VersionBlock var{
        u"VarFileInfo", true, u"", "", {VersionBlock{u"Translation", false, u"", translations, {}}}};
    root.children = {strings, var};
    return MakeVersionBlock(root);
}

// A group-icon directory naming icons (width, height, bits per pixel, id, size of the icon's bytes).
struct IconEntry {
    // One byte each; the icon format writes a side of 256 pixels as 0.
    uint8_t width, height;
    uint16_t bits;
    uint16_t id;
    uint32_t bytes;
};
// Writes a 6-byte header and 14 bytes per icon, so two icons take 34 bytes. Each entry ends in the
// 16-bit id of the icon's own resource. Neither id nor size is checked against the resources
// passed to MakePeImage, so the caller keeps them in step.
inline std::string MakeIconGroup(const std::vector<IconEntry>& icons) {
    using namespace PeDetail;
    std::string out;
    Add16(out, 0);
    Add16(out, 1);
    Add16(out, static_cast<uint16_t>(icons.size()));
    for (const IconEntry& icon : icons) {
        out += static_cast<char>(icon.width);
        out += static_cast<char>(icon.height);
        out += '\0';
        out += '\0';
        Add16(out, 1);
        Add16(out, icon.bits);
        Add32(out, icon.bytes);
        Add16(out, icon.id);
    }
    return out;
}

// A PE32 (or PE32+) file whose only section holds the resources.
inline std::string MakePeImage(std::vector<PeResource> resources, bool pe32Plus = false) {
    using namespace PeDetail;
    // The format wants named entries before numbered ones and both in ascending order. The
    // grouping below also relies on this order, as it compares a resource only with its
    // predecessor.
    auto before = [](const PeResource& a, const PeResource& b) {
        if (a.type != b.type)
            return a.type < b.type;
        if (a.name.empty() != b.name.empty())
            return !a.name.empty();  // named entries first
        if (a.name != b.name)
            return a.name < b.name;
        if (a.id != b.id)
            return a.id < b.id;
        return a.language < b.language;
    };
    std::stable_sort(resources.begin(), resources.end(), before);
    std::vector<uint16_t> types;
    for (const auto& r : resources)
        if (types.empty() || types.back() != r.type)
            types.push_back(r.type);
    auto sameName = [](const PeResource& a, const PeResource& b) { return a.name == b.name && a.id == b.id; };

    // Directories first, then data entries, names and bytes.
    std::string section;
    const uint32_t sectionRva = 0x1000;
    // Appends a zeroed table of 16 header bytes plus 8 per entry and returns its offset. Offsets
    // are used throughout because growing the string can move its bytes. The count goes into the
    // field for numbered entries; type directories correct it later.
    auto directory = [&](size_t count) {
        size_t at = section.size();
        section.resize(at + 16 + 8 * count, '\0');
        Put16(section, at + 14, static_cast<uint16_t>(count));
        return at;
    };
    // Remembers a place in the section to patch, and the index of its resource in the sorted list.
    struct Fix {
        size_t entry;
        size_t resource;
    };
    std::vector<Fix> dataFixes;
    std::vector<std::pair<size_t, std::u16string>> nameFixes;
    // Three levels follow: type, name or id, language. With a single numbered resource the
    // directories start at 0, 24 and 48, its data entry at 72 and its bytes at 88, which gives the
    // address 0x1058.
    size_t root = directory(types.size());
    for (size_t t = 0; t < types.size(); ++t) {
        std::vector<size_t> members;
        for (size_t i = 0; i < resources.size(); ++i)
            if (resources[i].type == types[t])
                members.push_back(i);
        std::vector<std::vector<size_t>> names;
        for (size_t i : members)
            if (names.empty() || !sameName(resources[names.back().front()], resources[i]))
                names.push_back({i});
            else
                names.back().push_back(i);
        size_t typeDir = directory(names.size());
        Put32(section, root + 16 + 8 * t, types[t]);
        // The high bit says that the offset, counted from the section start, leads to another
        // directory. Data entries are linked without it.
        Put32(section, root + 16 + 8 * t + 4, 0x80000000u | static_cast<uint32_t>(typeDir));
        size_t named = 0;
        for (size_t n = 0; n < names.size(); ++n) {
            const PeResource& first = resources[names[n].front()];
            named += first.name.empty() ? 0 : 1;
            size_t nameDir = directory(names[n].size());
            size_t entry = typeDir + 16 + 8 * n;
            if (first.name.empty())
                Put32(section, entry, first.id);
            else
                nameFixes.push_back({entry, first.name});
            Put32(section, entry + 4, 0x80000000u | static_cast<uint32_t>(nameDir));
            for (size_t l = 0; l < names[n].size(); ++l) {
                Put32(section, nameDir + 16 + 8 * l, resources[names[n][l]].language);
                // The second half of a language entry stays zero until the data entries have been
                // placed, after all directories.
                dataFixes.push_back({nameDir + 16 + 8 * l, names[n][l]});
            }
        }
        // Splits the count that directory() stored into named and numbered entries; the sort has
        // already put the named ones first.
        Put16(section, typeDir + 12, static_cast<uint16_t>(named));
        Put16(section, typeDir + 14, static_cast<uint16_t>(names.size() - named));
    }
    for (Fix& fix : dataFixes) {
        size_t entry = section.size();
        section.resize(entry + 16, '\0');
        Put32(section, fix.entry + 4, static_cast<uint32_t>(entry));
        Put32(section, entry + 4, static_cast<uint32_t>(resources[fix.resource].bytes.size()));
        fix.entry = entry;  // from here on: the data entry, whose address is filled in below
    }
    // A name is stored as its length in characters followed by the characters, without a
    // terminator. The high bit in the entry marks an offset to a name instead of an id.
    for (const auto& [entry, name] : nameFixes) {
        size_t at = section.size();
        Put32(section, entry, 0x80000000u | static_cast<uint32_t>(at));
        Add16(section, static_cast<uint16_t>(name.size()));
        for (char16_t c : name)
            Add16(section, c);
    }
    for (const Fix& fix : dataFixes) {
        Pad4(section);
        // Unlike the directory offsets, this address is relative to the loaded image, hence the
        // added section address.
        Put32(section, fix.entry, sectionRva + static_cast<uint32_t>(section.size()));
        section += resources[fix.resource].bytes;
    }
    Pad4(section);

    // The headers end at byte 416, or 432 for PE32+, so they fit into these 0x200 bytes and the
    // section follows directly.
    std::string file(0x200, '\0');
    file[0] = 'M';
    file[1] = 'Z';
    Put32(file, 0x3C, 0x80);
    Put32(file, 0x80, 0x00004550);
    size_t coff = 0x84;
    Put16(file, coff, 0x14C);
    Put16(file, coff + 2, 1);
    // Sixteen directories of 8 bytes end the optional header: 96 + 128 = 224, or 112 + 128 = 240
    // with the wider PE32+ fields.
    const size_t optionalSize = pe32Plus ? 240 : 224;
    const size_t directories = pe32Plus ? 112 : 96;
    Put16(file, coff + 16, static_cast<uint16_t>(optionalSize));
    Put16(file, coff + 18, 0x0102);
    size_t optional = coff + 20;
    Put16(file, optional, pe32Plus ? 0x20B : 0x10B);
    Put32(file, optional + 32, 0x1000);  // section alignment
    Put32(file, optional + 36, 0x200);   // file alignment
    Put32(file, optional + directories - 4, 16);
    // Byte 16 of the directory table is its third entry, the one for resources.
    Put32(file, optional + directories + 16, sectionRva);
    Put32(file, optional + directories + 20, static_cast<uint32_t>(section.size()));
    size_t header = optional + optionalSize;
    file.replace(header, 5, ".rsrc");
    Put32(file, header + 8, static_cast<uint32_t>(section.size()));
    Put32(file, header + 12, sectionRva);
    Put32(file, header + 16, static_cast<uint32_t>(section.size()));
    Put32(file, header + 20, 0x200);
    return file + section;
}

}  // namespace TestSupport
