/*
 * Reads the version resource of a PE file and answers queries on it. Both file functions go
 * through ReadVersionTree, which maps the file, follows the resource directory to the first
 * version entry and has ConvertBlock rewrite it as a tree of wide-character nodes. A caller asks
 * for the size, has the tree copied into its own buffer and passes that buffer to VerQueryValueW,
 * which walks it with ReadNode and does not touch the file again. No state is kept between calls,
 * so each file function repeats the whole conversion.
 */
#include <windows.h>
#include <winver.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "telvar/CodePoints.h"
#include "telvar/PathMap.h"
#include "telvar/PeImage.h"

// The version resource is a tree of blocks: length, value length, type (1 text, 0 binary), a UTF-16 key,
// the value and the child blocks, each part aligned to 4 bytes from the resource's start. The buffer handed
// to callers holds the same tree with this machine's wchar_t: a header of three DWORDs (block bytes, value
// length as the file states it, type), the key with its null, the value (text with a null, or the bytes
// padded to 4), then the children.

namespace {

// Assembles the little-endian value byte by byte, so p needs no alignment. The caller checks that
// two bytes are there.
uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

size_t Align4(size_t n) {
    // 5 becomes 8, while 8 stays 8.
    return (n + 3) & ~static_cast<size_t>(3);
}

void Append32(std::vector<uint8_t>& out, uint32_t value) {
    // Written in the machine's own byte order, as ReadNode copies it back with memcpy.
    out.insert(out.end(), reinterpret_cast<uint8_t*>(&value), reinterpret_cast<uint8_t*>(&value) + 4);
}

void AppendWide(std::vector<uint8_t>& out, const std::wstring& text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
    // The extra character is the terminator, which ReadNode relies on to find the end of a key or
    // text.
    out.insert(out.end(), bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
}

// UTF-16 units to wide text, stopping at a null; surrogate pairs are joined.
std::wstring DecodeUtf16(const uint8_t* p, size_t units) {
    // Units are first widened one by one, then NextWide takes one character at a time and moves
    // pos on. A negative result, for a unit that forms no character, becomes U+FFFD.
    std::wstring raw;
    for (size_t i = 0; i < units; ++i) {
        uint16_t unit = Read16(p + i * 2);
        if (unit == 0)
            break;
        raw += static_cast<wchar_t>(unit);
    }
    std::wstring text;
    for (size_t pos = 0; pos < raw.size();) {
        long c = Platform::NextWide(raw, pos);
        text += c < 0 ? L'\uFFFD' : static_cast<wchar_t>(c);
    }
    return text;
}

// Converts the block at `at` (relative to `base`, which holds `size` bytes); false when it is malformed.
bool ConvertBlock(const uint8_t* base, size_t size, size_t at, std::vector<uint8_t>& out, int depth) {
    // The depth limit stops a crafted or damaged nesting from exhausting the stack. Six bytes are
    // the three header words.
    if (depth > 16 || at + 6 > size)
        return false;
    size_t length = Read16(base + at);
    size_t valueLength = Read16(base + at + 2);
    uint16_t type = Read16(base + at + 4);
    // A block shorter than its own header or reaching past the resource is malformed.
    if (length < 6 || at + length > size)
        return false;
    size_t end = at + length;
    size_t keyStart = at + 6;
    size_t keyEnd = keyStart;
    while (keyEnd + 2 <= end && Read16(base + keyEnd) != 0)
        keyEnd += 2;
    // The scan reached the block's end without a null, so the key is unterminated.
    if (keyEnd + 2 > end)
        return false;
    std::wstring key = DecodeUtf16(base + keyStart, (keyEnd - keyStart) / 2);
    // For a root block with the 15-letter key VS_VERSION_INFO the key ends at 6 + 30 = 36, the
    // null at 38, and the value starts at 40.
    size_t value = Align4(keyEnd + 2);
    size_t start = out.size();
    // The first two fields are placeholders: the total is known only once the children are
    // written, and the value length once the value has been clipped.
    Append32(out, 0);
    Append32(out, 0);
    Append32(out, type);
    AppendWide(out, key);
    size_t children = value;
    uint32_t statedLength = 0;
    if (type == 1) {
        // Text: the length counts characters; a value that overruns its block is cut at the block's end.
        size_t units = value < end ? std::min(valueLength, (end - value) / 2) : 0;
        std::wstring text = DecodeUtf16(base + value, units);
        AppendWide(out, text);
        // Counts source units, not the wide characters stored. The two differ when a surrogate
        // pair is joined or a null ends the text early.
        statedLength = static_cast<uint32_t>(units);
        // The next position follows the source layout, so it uses the units of the file and not
        // the size of the converted text.
        children = Align4(value + units * 2);
    } else {
        size_t bytes = value < end ? std::min(valueLength, end - value) : 0;
        out.insert(out.end(), base + value, base + value + bytes);
        // Pads the output to 4 bytes so that the next node's DWORDs stay aligned.
        out.resize(Align4(out.size()), 0);
        statedLength = static_cast<uint32_t>(bytes);
        children = Align4(value + bytes);
    }
    // Stops when no further header fits. A zero length is taken as padding after the last child.
    while (children + 6 <= end) {
        size_t childLength = Read16(base + children);
        if (childLength == 0)
            break;
        // One malformed child makes the whole tree fail.
        if (!ConvertBlock(base, size, children, out, depth + 1))
            return false;
        // A converted child has a length of at least 6, so the loop moves forward.
        children = Align4(children + childLength);
    }
    uint32_t total = static_cast<uint32_t>(out.size() - start);
    // Patched through the offset, because appending the children may have moved the vector's
    // storage.
    std::memcpy(out.data() + start, &total, 4);
    std::memcpy(out.data() + start + 4, &statedLength, 4);
    return true;
}

// The converted version tree of a file; false with the Win32 error set.
bool ReadVersionTree(LPCWSTR fileName, std::vector<uint8_t>& tree) {
    std::string native;
    if (!fileName || !Platform::ToNativePath(fileName, native)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the
    // regular-file test then turns away.
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return false;
    }
    struct stat st {};
    // An empty file is rejected here because mmap refuses a length of zero.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        ::close(fd);
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    size_t size = static_cast<size_t>(st.st_size);
    // The mapping stays valid after the descriptor is closed.
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    bool ok = false;
    Platform::CPeImage image;
    // Set ahead of the search, since the branches that find nothing set no error of their own.
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    if (image.Open(static_cast<const uint8_t*>(view), size)) {
        std::optional<Platform::PeResourceData> data;
        // Three levels lead to the data: type, name, language. Each entry's offset opens the next
        // level.
        if (auto types = image.Directory(0)) {
            for (const auto& type : *types) {
                // Type 16 is the version resource; an entry with a string name cannot be it.
                if (type.named || type.id != 16 || !type.directory)
                    continue;
                // The first name and the first language of the version type, as Windows takes them.
                auto names = image.Directory(type.offset);
                if (names && !names->empty() && names->front().directory) {
                    auto languages = image.Directory(names->front().offset);
                    // The language entry must be a leaf that describes data, not another
                    // directory.
                    if (languages && !languages->empty() && !languages->front().directory)
                        data = image.Data(languages->front().offset);
                }
                break;
            }
        }
        if (data) {
            tree.clear();
            // The base is the start of the resource, so the 4-byte alignment is measured from
            // there. The conversion copies what it needs before the view is unmapped.
            ok = ConvertBlock(static_cast<const uint8_t*>(view) + data->fileOffset, data->size, 0, tree, 0);
            if (!ok)
                SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        }
    }
    ::munmap(view, size);
    return ok;
}

// One decoded header of the converted tree. Both offsets count from the start of the whole buffer,
// not from the node.
struct Node {
    uint32_t length, valueLength, type;
    std::wstring key;
    size_t value;     // offset of the value
    size_t children;  // offset of the first child
};

bool ReadNode(const uint8_t* block, size_t limit, size_t at, Node& node) {
    // The header is three DWORDs, 12 bytes. Passing this test also keeps limit - at below from
    // wrapping.
    if (at + 12 > limit)
        return false;
    std::memcpy(&node.length, block + at, 4);
    std::memcpy(&node.valueLength, block + at + 4, 4);
    std::memcpy(&node.type, block + at + 8, 4);
    if (node.length < 12 || node.length > limit - at)
        return false;
    const auto* key = reinterpret_cast<const wchar_t*>(block + at + 12);
    size_t maxChars = (node.length - 12) / sizeof(wchar_t);
    size_t n = 0;
    while (n < maxChars && key[n] != 0)
        ++n;
    // No null within the node's own length means the key is damaged.
    if (n == maxChars)
        return false;
    node.key.assign(key, n);
    node.value = at + 12 + (n + 1) * sizeof(wchar_t);
    // The stored text has to be scanned for its null, because valueLength counts UTF-16 units. The
    // sum at + length bounds the scan.
    if (node.type == 1) {
        const auto* text = reinterpret_cast<const wchar_t*>(block + node.value);
        size_t m = 0;
        while (node.value + (m + 1) * sizeof(wchar_t) <= at + node.length && text[m] != 0)
            ++m;
        node.children = node.value + (m + 1) * sizeof(wchar_t);
    } else {
        // Binary values are counted in bytes and were padded to 4 by ConvertBlock.
        node.children = node.value + Align4(node.valueLength);
    }
    // Rejects a value that runs past its node.
    return node.children <= at + node.length;
}

bool SameKey(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size())
        return false;
    // Compares upper-cased characters one by one; the sizes are known to be equal here.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towupper(static_cast<wint_t>(a[i])) != std::towupper(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

}  // namespace

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle)
        *lpdwHandle = 0;
    std::vector<uint8_t> tree;
    if (!ReadVersionTree(lptstrFilename, tree))
        return 0;
    // This is the size of the converted tree, which is what GetFileVersionInfoW compares and
    // copies, not the size of the resource in the file.
    return static_cast<DWORD>(tree.size());
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    std::vector<uint8_t> tree;
    if (!ReadVersionTree(lptstrFilename, tree))
        return FALSE;
    // Too small a buffer fails before anything is written to it.
    if (!lpData || dwLen < tree.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpData, tree.data(), tree.size());
    return TRUE;
}

BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* block = static_cast<const uint8_t*>(pBlock);
    uint32_t total = 0;
    // The root's first field is the length of the whole tree and serves as the outer limit for the
    // walk.
    std::memcpy(&total, block, 4);
    Node node;
    if (!ReadNode(block, total, 0, node)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    size_t at = 0;
    std::wstring path(lpSubBlock);
    // Empty parts are skipped, so "\" alone stays at the root. Setting pos to size + 1 after the
    // last part ends the loop.
    for (size_t pos = 0; pos <= path.size();) {
        size_t slash = path.find(L'\\', pos);
        std::wstring part = path.substr(pos, slash == std::wstring::npos ? std::wstring::npos : slash - pos);
        pos = slash == std::wstring::npos ? path.size() + 1 : slash + 1;
        if (part.empty())
            continue;
        bool found = false;
        // Siblings follow one another directly, so adding a node's length leads to the next.
        // ReadNode accepts no length below 12, which keeps the walk moving.
        for (size_t child = node.children; child + 12 <= at + node.length;) {
            Node next;
            if (!ReadNode(block, at + node.length, child, next))
                break;
            if (SameKey(next.key, part)) {
                at = child;
                node = next;
                found = true;
                break;
            }
            child += next.length;
        }
        // The caller's output variables are left as they were.
        if (!found) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
    }
    *lplpBuffer = const_cast<uint8_t*>(block + node.value);
    *puLen = node.valueLength;
    // The pointer leads into the caller's block and is good only as long as that block. The length
    // is in UTF-16 units for text and in bytes for binary values.
    return TRUE;
}
