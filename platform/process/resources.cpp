// Module resources, one set of calls for both kinds of module: a program's own resources, compiled into it
// from its resource script, and PE files loaded as data files, read by the PE resource reader. The window
// layer routes the calls through the import table from which a skin may answer them.
#include "telvar/ResourceRouting.h"

#include <windows.h>
#include <winver.h>

#include <telvar/Utf16.h>

#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "telvar/Modules.h"
#include "telvar/PeImage.h"

namespace Platform {
namespace {

// ---- Compiled resources

struct CompiledResources {
    // Guards both containers below. Each lookup and each registration holds it for its whole walk.
    std::mutex lock;
    // Entries by module load address, in the order they were registered; the pointers lead into
    // the caller's own tables.
    std::map<HMODULE, std::vector<const ResourceEntry*>> modules;
    // Holds the entries of all modules together, so that a handle can be checked without knowing
    // which module it came from.
    std::set<const ResourceEntry*> entries;
};
// Created on first use and never destroyed, so registering or looking up works even while other
// static objects are still being built or are already being torn down.
CompiledResources& Compiled() {
    static auto* compiled = new CompiledResources();
    return *compiled;
}

// A resource name or type: a number, or upper-case text.
struct ResourceKey {
    // Tells which of the other two fields counts: `id` when true, `text` when false.
    bool numeric = false;
    long long id = 0;
    std::string text;
};

// Brings the three ways to write a name to one form: MAKEINTRESOURCE(101) and the text "#101" both
// give the number 101, while "logo" gives the text "LOGO". Two keys must be made by this function
// to be comparable.
ResourceKey KeyOfName(LPCWSTR s) {
    ResourceKey k;
    // A null pointer also passes this test and becomes the number 0, so the text path below sees
    // real strings only.
    if (IS_INTRESOURCE(s)) {
        k.numeric = true;
        k.id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(s));
        return k;
    }
    std::string t = WideToUtf8(s ? s : L"");
    // The digits after '#' are read as decimal; text without digits there gives 0.
    if (!t.empty() && t[0] == '#') {
        k.numeric = true;
        k.id = std::strtoll(t.c_str() + 1, nullptr, 10);
        return k;
    }
    // Upper-casing goes byte by byte over the UTF-8 text. It is what makes a request independent
    // of case.
    for (auto& c : t)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    k.text = t;
    return k;
}

// A narrow name as the wide calls take it: a number stays a number.
LPCWSTR WideResourceName(LPCSTR name, std::wstring& buffer) {
    // Numbers are passed through as they are, for reading one as a string address would crash.
    // Real text is converted into `buffer`, and the result points into it, so the caller must keep
    // `buffer` alive until the wide call has returned.
    if (IS_INTRESOURCE(name))
        return reinterpret_cast<LPCWSTR>(name);
    buffer = Utf8ToWide(name ? name : "");
    return buffer.c_str();
}

// An entry with text never matches a number, whatever its id field holds. The text comparison is
// exact and only the request was upper-cased, so names in the compiled tables have to be
// upper-case to be found.
bool KeyMatches(const ResourceKey& k, long long id, const char* text) {
    if (k.numeric)
        return !text && id == k.id;
    return text && k.text == text;
}

// Walks the module's entries in registration order and returns the first that fits both type and
// name, so an earlier duplicate hides a later one. The pointer stays usable after the lock is
// released because it leads into the registered table, not into the containers.
const ResourceEntry* FindCompiled(HMODULE module, const ResourceKey& name, const ResourceKey& type) {
    CompiledResources& r = Compiled();
    std::lock_guard<std::mutex> lock(r.lock);
    // A null module means the main program.
    auto it = r.modules.find(module ? module : GetModuleHandleW(nullptr));
    if (it == r.modules.end()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // Remembered only for the error code: it separates a type the module lacks from a type that is
    // there without the wanted name.
    bool typeSeen = false;
    for (const ResourceEntry* e : it->second) {
        if (!KeyMatches(type, e->typeId, e->typeName))
            continue;
        typeSeen = true;
        if (KeyMatches(name, e->nameId, e->name))
            return e;
    }
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

// Turns a handle back into an entry. The pointer is only compared with the registered ones, so a
// stale or foreign handle gives null here instead of being dereferenced by the caller.
const ResourceEntry* KnownCompiled(HRSRC h) {
    auto* e = reinterpret_cast<const ResourceEntry*>(h);
    CompiledResources& r = Compiled();
    std::lock_guard<std::mutex> lock(r.lock);
    return r.entries.count(e) ? e : nullptr;
}

// ---- PE files loaded as data files
// The image behind a data-file module; false with the Win32 error set.
bool OpenPeModule(HMODULE module, Platform::CPeImage& image) {
    // Three steps can fail, each with its own error: the module is no data file, its bytes do not
    // open as a PE image, or the image has no resources.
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
std::optional<Platform::PeResourceData> PeDataOf(const Platform::CPeImage& image, HRSRC resource) {
    // The lower bound is tested before the subtraction is used, since an address below the base
    // would wrap round to a huge offset. With a view at 0x500000, the handle 0x5001A0 gives the
    // file offset 0x1A0.
    auto at = reinterpret_cast<uintptr_t>(resource);
    auto base = reinterpret_cast<uintptr_t>(image.Bytes());
    if (!resource || at < base || at - base >= image.Size())
        return std::nullopt;
    return image.DataAtFileOffset(at - base);
}

// Checks the type by itself before the full search, because the search's empty result alone would
// not tell whether type or name was missing. An empty `language` means the caller asked for none
// in particular.
HRSRC FindInPe(HMODULE module, LPCWSTR type, LPCWSTR name, std::optional<WORD> language) {
    Platform::CPeImage image;
    if (!OpenPeModule(module, image))
        return nullptr;
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto types = image.Directory(0);
    bool typeFound = false;
    // Only an entry that leads to a further directory can hold names, so a matching leaf at this
    // level does not count as the type.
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
    // The handle is the address of the data entry, not of the data. LoadResource and
    // SizeofResource need that entry to find offset and size again, through PeDataOf.
    return reinterpret_cast<HRSRC>(const_cast<uint8_t*>(image.Bytes() + data->entryFileOffset));
}

// Decides between the two kinds of module. Null is never a data file and so falls to the compiled
// resources, where it means the main program.
bool IsDataFileModule(HMODULE module) {
    const void* data = nullptr;
    size_t size = 0;
    return module && ModuleDataView(module, data, size);
}

// The import table the calls go through once the window layer has handed it over.
std::atomic<ResourceImports*> g_routedResourceTable{nullptr};

}  // namespace

// `anchor` may be any address inside the calling module; dladdr turns it into the load address
// under which the entries are filed. Only pointers are kept, so the table must live as long as
// lookups may run. Further calls for the same module add to its list.
bool RegisterModuleResources(const ResourceEntry* entries, size_t count, const void* anchor) {
    Dl_info info{};
    if (!::dladdr(anchor, &info) || !info.dli_fbase)
        return false;
    HMODULE module = reinterpret_cast<HMODULE>(info.dli_fbase);
    CompiledResources& r = Compiled();
    std::lock_guard<std::mutex> lock(r.lock);
    auto& list = r.modules[module];
    for (size_t i = 0; i < count; ++i) {
        list.push_back(&entries[i]);
        r.entries.insert(&entries[i]);
    }
    return true;
}

// Keeps the address only, so the table must outlive all resource calls, with its slots filled
// beforehand: the public functions call through them without a null test. Passing null brings back
// the direct path.
void RouteResourceLookups(ResourceImports* table) {
    g_routedResourceTable.store(table);
}

namespace SystemResources {

// Name comes before type here, while FindInPe and the Ex calls take type first; mixing them up
// compiles without a warning as both are strings.
HRSRC WINAPI FindResourceW(HMODULE m, LPCWSTR name, LPCWSTR type) {
    if (IsDataFileModule(m))
        return FindInPe(m, type, name, std::nullopt);
    return reinterpret_cast<HRSRC>(
        const_cast<ResourceEntry*>(FindCompiled(m, KeyOfName(name), KeyOfName(type))));
}
// Hands over to the wide function of this namespace, not the public one, so a narrow call does not
// pass through the routing table a second time.
HRSRC WINAPI FindResourceA(HMODULE m, LPCSTR name, LPCSTR type) {
    std::wstring nameBuffer, typeBuffer;
    return SystemResources::FindResourceW(m, WideResourceName(name, nameBuffer),
                                          WideResourceName(type, typeBuffer));
}
// Compiled resources carry no language.
HRSRC WINAPI FindResourceExW(HMODULE m, LPCWSTR type, LPCWSTR name, WORD language) {
    // The language narrows the search in data files only.
    if (IsDataFileModule(m))
        return FindInPe(m, type, name, language);
    return SystemResources::FindResourceW(m, name, type);
}
HRSRC WINAPI FindResourceExA(HMODULE m, LPCSTR type, LPCSTR name, WORD language) {
    std::wstring nameBuffer, typeBuffer;
    return SystemResources::FindResourceExW(m, WideResourceName(type, typeBuffer),
                                            WideResourceName(name, nameBuffer), language);
}
// Nothing is allocated or copied: the result points straight at the bytes in the file's view or
// the compiled table. For a data file, `m` must be the module the handle was found in, as the
// handle is checked against that module's range.
HGLOBAL WINAPI LoadResource(HMODULE m, HRSRC h) {
    if (IsDataFileModule(m)) {
        CPeImage image;
        if (!OpenPeModule(m, image))
            return nullptr;
        auto data = PeDataOf(image, h);
        if (!data) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return nullptr;
        }
        return const_cast<uint8_t*>(image.Bytes() + data->fileOffset);
    }
    const ResourceEntry* e = KnownCompiled(h);
    if (!e) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return const_cast<unsigned char*>(e->data);
}
// Resolves the handle as LoadResource does. Failure gives 0 with the last error set.
DWORD WINAPI SizeofResource(HMODULE m, HRSRC h) {
    if (IsDataFileModule(m)) {
        CPeImage image;
        if (!OpenPeModule(m, image))
            return 0;
        auto data = PeDataOf(image, h);
        if (!data) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return 0;
        }
        return data->size;
    }
    const ResourceEntry* e = KnownCompiled(h);
    if (!e) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return static_cast<DWORD>(e->size);
}
// LoadResource already returned the address of the data, so there is nothing left to lock.
LPVOID WINAPI LockResource(HGLOBAL h) {
    return h;
}

}  // namespace SystemResources

}  // namespace Platform

namespace {

// Read afresh on every call, as are the slots in the table, so a replaced function takes effect
// from the next call on. Null until RouteResourceLookups has run.
Platform::ResourceImports* RoutedResourceTable() {
    return Platform::g_routedResourceTable.load();
}

}  // namespace

HRSRC WINAPI FindResourceA(HMODULE m, LPCSTR n, LPCSTR t) {
    auto* table = RoutedResourceTable();
    return table ? table->FindResourceA.load()(m, n, t) : Platform::SystemResources::FindResourceA(m, n, t);
}
HRSRC WINAPI FindResourceW(HMODULE m, LPCWSTR n, LPCWSTR t) {
    auto* table = RoutedResourceTable();
    return table ? table->FindResourceW.load()(m, n, t) : Platform::SystemResources::FindResourceW(m, n, t);
}
HRSRC WINAPI FindResourceExA(HMODULE m, LPCSTR t, LPCSTR n, WORD l) {
    auto* table = RoutedResourceTable();
    return table ? table->FindResourceExA.load()(m, t, n, l)
                 : Platform::SystemResources::FindResourceExA(m, t, n, l);
}
HRSRC WINAPI FindResourceExW(HMODULE m, LPCWSTR t, LPCWSTR n, WORD l) {
    auto* table = RoutedResourceTable();
    return table ? table->FindResourceExW.load()(m, t, n, l)
                 : Platform::SystemResources::FindResourceExW(m, t, n, l);
}
HGLOBAL WINAPI LoadResource(HMODULE m, HRSRC r) {
    auto* table = RoutedResourceTable();
    return table ? table->LoadResource.load()(m, r) : Platform::SystemResources::LoadResource(m, r);
}
DWORD WINAPI SizeofResource(HMODULE m, HRSRC r) {
    auto* table = RoutedResourceTable();
    return table ? table->SizeofResource.load()(m, r) : Platform::SystemResources::SizeofResource(m, r);
}
LPVOID WINAPI LockResource(HGLOBAL h) {
    auto* table = RoutedResourceTable();
    return table ? table->LockResource.load()(h) : Platform::SystemResources::LockResource(h);
}
BOOL WINAPI FreeResource(HGLOBAL) {
    return FALSE;  // resources live as long as their module, as on Windows since the 32-bit API
}

// Lists data files only; other modules fail in OpenPeModule. It works on the image directly and
// does not go through the routing table.
BOOL WINAPI EnumResourceNamesW(HMODULE hModule, LPCWSTR lpType, ENUMRESNAMEPROCW lpEnumFunc,
                               LONG_PTR lParam) {
    Platform::CPeImage image;
    if (!Platform::OpenPeModule(hModule, image))
        return FALSE;
    if (!lpType || !lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The first matching type is copied out, because the directory it came from is gone after the
    // `if`.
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
        // This copy lasts for one round, so a callback that wants to keep a name must copy it.
        std::wstring name(entry.name.begin(), entry.name.end());
        LPWSTR passed = entry.named ? name.data() : MAKEINTRESOURCEW(entry.id);
        if (!lpEnumFunc(hModule, lpType, passed, lParam)) {
            SetLastError(ERROR_RESOURCE_ENUM_USER_STOP);
            return FALSE;
        }
    }
    return TRUE;
}

// The best icon or cursor of a group directory for the size asked (0: the system's, 32 pixels): the
// closest size, then the depth nearest the one wanted (1 bit with LR_MONOCHROME, else 32), then the larger
// picture. A directory inside a loaded data file is read no further than the file's end.
int WINAPI LookupIconIdFromDirectoryEx(PBYTE presbits, BOOL fIcon, int cxDesired, int cyDesired, UINT Flags) {
    if (!presbits) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Memory outside any loaded data file has no known end, so there the count in the header alone
    // sets the limit.
    size_t available = SIZE_MAX;
    const void* view = nullptr;
    size_t viewSize = 0;
    if (Platform::DataViewContaining(presbits, view, viewSize))
        available = viewSize - static_cast<size_t>(presbits - static_cast<const BYTE*>(view));
    auto read16 = [&](size_t at) { return static_cast<WORD>(presbits[at] | (presbits[at + 1] << 8)); };
    // The header is three 16-bit values: zero, the kind (1 for icons, 2 for cursors) and the
    // number of entries.
    if (available < 6 || read16(0) != 0 || read16(2) != (fIcon ? 1 : 2))
        return 0;
    // Cut to the 14-byte entries that fit: with 50 bytes left, (50 - 6) / 14 = 3, so a stated
    // count of 5 becomes 3.
    size_t count = read16(4);
    if (count > (available - 6) / 14)
        count = (available - 6) / 14;
    constexpr int kSystemSize = 32;  // SM_CXICON, SM_CYICON, SM_CXCURSOR and SM_CYCURSOR
    const int cx = cxDesired ? cxDesired : kSystemSize;
    const int cy = cyDesired ? cyDesired : kSystemSize;
    const int wantBits = (Flags & LR_MONOCHROME) ? 1 : 32;
    int best = 0;
    bool chosen = false;
    long bestSize = 0, bestDepth = 0, bestArea = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 6 + i * 14;
        const BYTE* e = presbits + at;
        int width, height, bits;
        if (fIcon) {
            // A size byte cannot hold 256, so 0 stands for it.
            width = e[0] ? e[0] : 256;
            height = e[1] ? e[1] : 256;
            bits = read16(at + 6);
            if (bits == 0) {
                // Some directories leave the depth out and give the colour count instead.
                int colours = e[2];
                bits = colours == 0 ? 8 : colours <= 2 ? 1 : colours <= 16 ? 4 : 8;
            }
        } else {
            width = read16(at) ? read16(at) : 256;
            height = read16(at + 2) ? read16(at + 2) : 256;
            if (height == 2 * width)
                height = width;  // the height of the image and its mask together
            // Cursors all get the same depth, so among them only size and area decide.
            bits = 1;
        }
        if (bits > 32)
            continue;
        // For 32x32 wanted, 48x48 and 16x16 both miss by 32. At equal depth the area decides, and
        // 48x48 wins with 2304 against 256.
        long sizeMiss = std::labs(static_cast<long>(width) - cx) + std::labs(static_cast<long>(height) - cy);
        long depthMiss = std::labs(static_cast<long>(bits) - wantBits);
        long area = static_cast<long>(width) * height;
        // The comparisons are strict, so of two equal entries the earlier one stays.
        if (!chosen || sizeMiss < bestSize || (sizeMiss == bestSize && depthMiss < bestDepth) ||
            (sizeMiss == bestSize && depthMiss == bestDepth && area > bestArea)) {
            chosen = true;
            best = read16(at + 12);
            bestSize = sizeMiss;
            bestDepth = depthMiss;
            bestArea = area;
        }
    }
    // Still 0 when no entry was usable.
    return best;
}
