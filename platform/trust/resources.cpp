/*
 * Implements the Win32 resource calls on modules that are held as raw file data. Each call that
 * takes a module opens its view again as a PE image, so nothing is kept between calls. The handles
 * are plain addresses in that view: an HRSRC is where the data entry lies, an HGLOBAL where the
 * bytes lie. A caller goes from finding to loading, locking and sizing, and the results are good
 * only while the module stays loaded. Choosing an icon from a group directory works on bare memory
 * and needs no module.
 */
#include <windows.h>
#include <winver.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "process/modules.h"
#include "trust/pe.h"

namespace {

// The image behind a data-file module; false with the Win32 error set.
bool OpenModule(HMODULE module, Platform::CPeImage& image) {
    const void* data = nullptr;
    size_t size = 0;
    if (!Platform::ModuleDataView(module, data, size)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    if (!image.Open(static_cast<const uint8_t*>(data), size)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    if (!image.HasResources()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    return true;
}

// The data entry an HRSRC names: the handle is its address inside the module's view.
std::optional<Platform::PeResourceData> DataOf(const Platform::CPeImage& image, HRSRC resource) {
    auto at = reinterpret_cast<uintptr_t>(resource);
    auto base = reinterpret_cast<uintptr_t>(image.Bytes());
    // Testing at < base first keeps the subtraction from wrapping. With a base of 0x10000, a
    // handle of 0x11230 gives file offset 0x1230.
    if (!resource || at < base || at - base >= image.Size())
        return std::nullopt;
    return image.DataAtFileOffset(at - base);
}

HRSRC Find(HMODULE module, LPCWSTR type, LPCWSTR name, std::optional<WORD> language) {
    Platform::CPeImage image;
    if (!OpenModule(module, image))
        return nullptr;
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The type is looked up on its own first, so that a missing type and a missing name can be
    // reported with different errors.
    auto types = image.Directory(0);
    bool typeFound = false;
    if (types)
        for (const auto& entry : *types)
            typeFound = typeFound || (entry.directory && Platform::PeEntryMatches(entry, type));
    if (!typeFound) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    auto data = Platform::FindPeResource(image, type, name, language);
    if (!data) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // The address outlives the local image, which works because Bytes() is the module's view.
    return reinterpret_cast<HRSRC>(const_cast<uint8_t*>(image.Bytes() + data->entryFileOffset));
}

}  // namespace

// Name comes before type here, while FindResourceExW and Find take the type first. Without a
// language the choice is left to FindPeResource.
HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    return Find(hModule, lpType, lpName, std::nullopt);
}

HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
    return Find(hModule, lpType, lpName, wLanguage);
}

HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
    Platform::CPeImage image;
    if (!OpenModule(hModule, image))
        return nullptr;
    auto data = DataOf(image, hResInfo);
    if (!data) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Points at the bytes in place, so there is nothing to free, and LockResource can return the
    // same pointer.
    return const_cast<uint8_t*>(image.Bytes() + data->fileOffset);
}

LPVOID WINAPI LockResource(HGLOBAL hResData) {
    return hResData;
}

// 0 also stands for failure; the last error tells that apart from an empty resource.
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
    Platform::CPeImage image;
    if (!OpenModule(hModule, image))
        return 0;
    auto data = DataOf(image, hResInfo);
    if (!data) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return data->size;
}

BOOL WINAPI FreeResource(HGLOBAL) {
    return FALSE;  // resources live as long as their module, as on Windows since the 32-bit API
}

BOOL WINAPI EnumResourceNamesW(HMODULE hModule, LPCWSTR lpType, ENUMRESNAMEPROCW lpEnumFunc,
                               LONG_PTR lParam) {
    Platform::CPeImage image;
    if (!OpenModule(hModule, image))
        return FALSE;
    if (!lpType || !lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::optional<Platform::PeResourceEntry> typeEntry;
    if (auto types = image.Directory(0))
        for (const auto& entry : *types)
            if (!typeEntry && entry.directory && Platform::PeEntryMatches(entry, lpType))
                typeEntry = entry;
    if (!typeEntry) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    auto names = image.Directory(typeEntry->offset);
    if (!names) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    for (const auto& entry : *names) {
        // A copy per entry, so a string name passed to the callback is valid only during that
        // call. Numbered entries are passed as MAKEINTRESOURCE values.
        std::wstring name(entry.name.begin(), entry.name.end());
        LPWSTR passed = entry.named ? name.data() : MAKEINTRESOURCEW(entry.id);
        if (!lpEnumFunc(hModule, lpType, passed, lParam)) {
            SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
            return FALSE;
        }
    }
    return TRUE;
}

int WINAPI LookupIconIdFromDirectoryEx(PBYTE presbits, BOOL fIcon, int cxDesired, int cyDesired, UINT Flags) {
    if (!presbits) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A directory inside a loaded data file is read no further than the file's end.
    size_t available = SIZE_MAX;
    // For memory outside a loaded view the limit stays at SIZE_MAX, and the caller must provide
    // all the entries that the header declares.
    const void* view = nullptr;
    size_t viewSize = 0;
    if (Platform::DataViewContaining(presbits, view, viewSize))
        available = viewSize - static_cast<size_t>(presbits - static_cast<const BYTE*>(view));
    auto read16 = [&](size_t at) { return static_cast<WORD>(presbits[at] | (presbits[at + 1] << 8)); };
    // The header is three words: 0, the kind (1 for icons, 2 for cursors) and the count. The size
    // test comes first because read16 does not check.
    if (available < 6 || read16(0) != 0 || read16(2) != (fIcon ? 1 : 2))
        return 0;
    size_t count = read16(4);
    // Entries take 14 bytes each: with 40 bytes available, a declared count of 5 drops to (40 - 6)
    // / 14 = 2.
    if (count > (available - 6) / 14)
        count = (available - 6) / 14;
    int wantBits = (Flags & LR_MONOCHROME) ? 1 : 32;
    int best = 0;
    bool chosen = false;
    long bestSize = 0, bestDepth = 0;
    for (size_t i = 0; i < count; ++i) {
        const BYTE* e = presbits + 6 + i * 14;
        // Icon sizes are single bytes in which 0 means 256. Cursor sizes are words, and the height
        // covers both masks, hence the halving.
        int width = fIcon ? (e[0] ? e[0] : 256) : read16(6 + i * 14);
        int height = fIcon ? (e[1] ? e[1] : 256) : read16(6 + i * 14 + 2) / 2;
        int bits = fIcon ? read16(6 + i * 14 + 6) : 1;
        if (fIcon && bits == 0) {
            // Some directories leave the depth out and give the colour count instead.
            int colours = e[2];
            bits = colours == 0 ? 8 : colours <= 2 ? 1 : colours <= 16 ? 4 : 8;
        }
        long sizeMiss = std::labs(static_cast<long>(width) - cxDesired) +
                        std::labs(static_cast<long>(height) - cyDesired);
        long depthMiss = std::labs(static_cast<long>(bits) - wantBits);
        int id = read16(6 + i * 14 + 12);
        // Size decides first, and depth only between equal sizes. For 32 x 32 in colour, 16 x 16
        // at 32 bits misses by 32, 32 x 32 at 8 bits by 0 and 24, and 32 x 32 at 32 bits by 0 and
        // 0, so the last wins. Full ties keep the earlier entry.
        if (!chosen || sizeMiss < bestSize || (sizeMiss == bestSize && depthMiss < bestDepth)) {
            chosen = true;
            best = id;
            bestSize = sizeMiss;
            bestDepth = depthMiss;
        }
    }
    return best;
}
