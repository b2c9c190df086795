// LoadLibrary and friends over dlopen, with the table of built-in system modules.
#include "telvar/Modules.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/config.h"
#include "paths/pathmap.h"
#include "telvar/Utf16.h"
#include "base/text.h"

namespace Platform {
namespace {

// System modules every process has: they load without a file and export what the platform registers.
const wchar_t* const kSystemModules[] = {
    L"kernel32.dll", L"advapi32.dll", L"user32.dll",  L"gdi32.dll",    L"dbghelp.dll",  L"msimg32.dll",
    L"shell32.dll",  L"shlwapi.dll",  L"ole32.dll",   L"oleaut32.dll", L"comctl32.dll", L"uxtheme.dll",
    L"version.dll",  L"psapi.dll",    L"ntdll.dll",   L"wininet.dll",  L"ws2_32.dll",   L"wintrust.dll",
    L"crypt32.dll",  L"setupapi.dll", L"userenv.dll", L"wtsapi32.dll", L"iphlpapi.dll",
};

// A built-in module; its address is its handle, so handles are distinct and never a load address.
struct BuiltinModule {
    // Holds the name with its extension, as lookups compare the whole string: kernel32 alone does
    // not match, so callers add the default extension first.
    std::wstring name;
    std::map<std::string, void*> exports;
};

// Guards the built-in table; taken during static initialisation too, hence the function-local statics.
std::mutex& BuiltinLock() {
    // Created at first use and not deleted, so the lock works before this file's own statics are
    // set up and still works while other statics are being destroyed.
    static auto* lock = new std::mutex;
    return *lock;
}

// Callers hold BuiltinLock while they use the reference, since RegisterBuiltinExport may grow the
// vector. The modules are allocated one by one and kept by pointer: growing the vector must not
// move them, because a module's address is the handle that callers keep.
std::vector<BuiltinModule*>& Builtins() {
    static auto* table = [] {
        auto* t = new std::vector<BuiltinModule*>;
        for (const wchar_t* name : kSystemModules)
            t->push_back(new BuiltinModule{name, {}});
        return t;
    }();
    return *table;
}

// For callers that already hold BuiltinLock. The mutex is not recursive, so RegisterBuiltinExport
// would block itself if it used FindBuiltin.
BuiltinModule* FindBuiltinLocked(std::wstring_view name) {
    for (auto* m : Builtins())
        if (EqualIgnoreCase(m->name, name))
            return m;
    return nullptr;
}

// The pointer stays usable after the lock is released because no built-in module is ever deleted;
// reading its exports needs the lock again.
BuiltinModule* FindBuiltin(std::wstring_view name) {
    std::lock_guard<std::mutex> lock(BuiltinLock());
    return FindBuiltinLocked(name);
}

// Compares addresses and does not look behind the handle, so it can be asked about a handle of any
// kind, even a stale one.
BuiltinModule* BuiltinOf(HMODULE h) {
    std::lock_guard<std::mutex> lock(BuiltinLock());
    for (auto* m : Builtins())
        if (reinterpret_cast<HMODULE>(m) == h)
            return m;
    return nullptr;
}

// A shared object that this process loaded through LoadLibrary, by load address.
struct LoadedModule {
    std::string path;
    // An entry is erased together with its last handle, so FreeLibrary can take the last element
    // without checking for an empty list.
    std::vector<void*> opens;  // one dlopen handle per reference not yet freed
};

// A file mapped by LoadLibraryEx as data; the handle is the mapping's address with the flag bits.
struct DataModule {
    std::string path;
    // The plain address that mmap returned, without the flag bits: munmap and the range check in
    // DataViewContaining need it in this form.
    void* base;
    size_t size;
};

// Guards both tables; never held across dlopen, which may run code that loads modules itself.
std::mutex g_modulesLock;
// Keyed by the value that is also the HMODULE, so a handle leads to its entry without a search.
std::map<uintptr_t, LoadedModule>& Loaded() {
    static auto* table = new std::map<uintptr_t, LoadedModule>;
    return *table;
}
std::map<uintptr_t, DataModule>& DataFiles() {
    static auto* table = new std::map<uintptr_t, DataModule>;
    return *table;
}

// Address of an object's ELF header: its load bias plus the segment that maps file offset 0.
uintptr_t ImageBase(const dl_phdr_info* info) {
    uintptr_t lowest = UINTPTR_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD)
            continue;
        if (ph.p_offset == 0)
            return info->dlpi_addr + ph.p_vaddr;
        lowest = std::min<uintptr_t>(lowest, ph.p_vaddr & ~static_cast<uintptr_t>(0xFFF));
    }
    return lowest == UINTPTR_MAX ? info->dlpi_addr : info->dlpi_addr + lowest;
}

std::string ExePath() {
    std::error_code ec;
    // With the error code passed, a failed read gives an empty path instead of an exception;
    // ModuleNativePath reports that as a failure.
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

struct LoadedObject {
    uintptr_t base;
    std::string path;  // the executable's own path for the first object
    bool isExe;
};

// Every object the dynamic loader has mapped, the executable first.
std::vector<LoadedObject> LoadedObjects() {
    std::vector<LoadedObject> out;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* list = static_cast<std::vector<LoadedObject>*>(data);
            // The empty list marks the first object, which is the executable. Its loader name is
            // usually empty too, so it must be told apart before nameless objects are skipped;
            // ExePath supplies its path after the walk.
            bool first = list->empty();
            std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (!first && name.empty())
                return 0;  // the vDSO and the like have no file
            list->push_back({ImageBase(info), first ? std::string() : name, first});
            return 0;
        },
        &out);
    if (!out.empty())
        out.front().path = ExePath();
    return out;
}

uintptr_t ExeBase() {
    auto objects = LoadedObjects();
    // A 0 becomes a null handle in the callers, and HandleByName turns that into "not found".
    return objects.empty() ? 0 : objects.front().base;
}

// Needs the exact base: an address somewhere inside a module is a matter for HandleFromAddress.
// The list is built afresh for each call, so an object that has been unloaded is no longer found.
bool ObjectAt(uintptr_t base, LoadedObject& object) {
    for (auto& o : LoadedObjects()) {
        if (o.base == base) {
            object = o;
            return true;
        }
    }
    return false;
}

// Windows appends ".dll" to a name without an extension; a trailing dot means "no extension".
std::wstring WithDefaultExtension(std::wstring name) {
    size_t slash = name.find_last_of(L"\\/");
    size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    if (!name.empty() && name.back() == L'.') {
        name.pop_back();
        return name;
    }
    if (name.find(L'.', start) == std::wstring::npos)
        name += L".dll";
    return name;
}

bool HasFolder(std::wstring_view name) {
    // The colon counts as well, so a name with a drive but no separator, such as C:tool.dll, is
    // treated as a path and not searched for.
    return name.find_first_of(L"\\/:") != std::wstring_view::npos;
}

std::wstring BaseName(std::wstring_view name) {
    // Both kinds of separator are accepted because FindLoadedByName also passes native paths here,
    // converted to wide text.
    size_t slash = name.find_last_of(L"\\/");
    return std::wstring(slash == std::wstring_view::npos ? name : name.substr(slash + 1));
}

std::string SystemFolder() {
    return RootPath("/usr/bin");
}

// An object the loader already has whose file name (or full path) matches.
bool FindLoadedByName(const std::wstring& name, const std::string& nativePath, LoadedObject& found) {
    std::wstring base = BaseName(name);
    std::error_code ec;
    for (auto& o : LoadedObjects()) {
        if (!nativePath.empty()) {
            if (std::filesystem::equivalent(o.path, nativePath, ec)) {
                found = o;
                return true;
            }
            continue;
        }
        if (EqualIgnoreCase(BaseName(Utf8ToWide(o.path)), base)) {
            found = o;
            return true;
        }
    }
    return false;
}

// The file of `name` in `folder`, as spelled or else in any case.
bool FindInFolder(const std::string& folder, const std::wstring& name, bool anyCase, std::string& path) {
    if (folder.empty())
        return false;
    std::error_code ec;
    std::string exact = folder + "/" + WindowsNameToNative(name);
    // The exact spelling goes first: it costs one lookup and settles which file is meant when
    // several differ only in case.
    if (std::filesystem::is_regular_file(exact, ec)) {
        path = exact;
        return true;
    }
    if (!anyCase)
        return false;
    // A folder that cannot be opened sets the error code and yields an empty iteration, so it
    // counts as "not found here".
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (EqualIgnoreCase(NativeNameToWindows(entry.path().filename().string()), name) &&
            entry.is_regular_file(ec)) {
            path = entry.path().string();
            return true;
        }
    }
    return false;
}

// The search of a bare name: beside the executable, the system and Windows folders, the current folder, PATH.
bool SearchLibrary(const std::wstring& name, std::string& path) {
    std::string exeDir = std::filesystem::path(ExePath()).parent_path().string();
    if (FindInFolder(exeDir, name, true, path))
        return true;
    if (FindInFolder(SystemFolder(), name, false, path))
        return true;
    if (FindInFolder(RootPath("/usr"), name, false, path))
        return true;
    std::error_code ec;
    if (FindInFolder(std::filesystem::current_path(ec).string(), name, true, path))
        return true;
    // Example: /a::/b is cut into /a, an empty piece and /b. FindInFolder refuses the empty piece,
    // so it does not come to mean the root folder. The last piece has no colon after it and ends
    // the loop.
    if (const char* env = std::getenv("PATH")) {
        std::string_view rest(env);
        while (!rest.empty()) {
            size_t cut = rest.find(':');
            std::string dir(rest.substr(0, cut));
            if (FindInFolder(dir, name, false, path))
                return true;
            if (cut == std::string_view::npos)
                break;
            rest.remove_prefix(cut + 1);
        }
    }
    return false;
}

// Why a file that exists did not load: not an ELF object of this machine, or something it needs is missing.
DWORD LoadFailure(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ERROR_MOD_NOT_FOUND;
    unsigned char ident[EI_NIDENT] = {};
    ssize_t got = ::read(fd, ident, sizeof ident);
    ::close(fd);
    // A file shorter than the ELF identification cannot be a library either, so a short read
    // counts as a bad format.
    if (got != EI_NIDENT || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return ERROR_BAD_EXE_FORMAT;
    // A 64-bit process expects the 64-bit class and a 32-bit process the 32-bit one. When this
    // fits, the file itself looks right and the cause is sought in what it depends on.
    if (ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32))
        return ERROR_BAD_EXE_FORMAT;
    return ERROR_MOD_NOT_FOUND;
}

uintptr_t BaseOfHandle(void* dl) {
    link_map* map = nullptr;
    if (::dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return 0;
    Dl_info info{};
    // l_ld points to the object's dynamic section, an address inside the object, so dladdr can
    // name the start of its image. The fallback l_addr is the load bias, which equals the image's
    // start only if the object was linked to address 0.
    if (map->l_ld && ::dladdr(map->l_ld, &info) && info.dli_fbase)
        return reinterpret_cast<uintptr_t>(info.dli_fbase);
    return static_cast<uintptr_t>(map->l_addr);
}

// Each successful call adds one dlopen handle to the entry of the object's base. Loading the same
// file twice gives the same HMODULE with two handles, and it takes two FreeLibrary calls to use
// them up. With DONT_RESOLVE_DLL_REFERENCES, functions are bound at their first call, so a missing
// one need not stop the load.
HMODULE OpenShared(const std::string& path, DWORD flags) {
    void* dl =
        ::dlopen(path.c_str(), ((flags & DONT_RESOLVE_DLL_REFERENCES) ? RTLD_LAZY : RTLD_NOW) | RTLD_LOCAL);
    if (!dl) {
        SetLastError(LoadFailure(path));
        return nullptr;
    }
    uintptr_t base = BaseOfHandle(dl);
    if (!base) {
        ::dlclose(dl);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_modulesLock);
    auto& entry = Loaded()[base];
    // The first path stays: a later load may reach the same object under another name.
    if (entry.path.empty())
        entry.path = path;
    entry.opens.push_back(dl);
    return reinterpret_cast<HMODULE>(base);
}

HMODULE MapDataFile(const std::string& path, DWORD flags) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    struct stat st {};
    // An empty file is refused here because mmap does not accept a length of 0, and a folder or
    // device has no contents to map in this way.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
        ::close(fd);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    size_t size = static_cast<size_t>(st.st_size);
    // The mapping outlives the descriptor, which can therefore be closed at once, whether mmap
    // worked or not.
    void* base = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (base == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Windows marks data-file handles in their low bits: 1 for a data file, 2 for an image resource.
    uintptr_t tag = (flags & LOAD_LIBRARY_AS_IMAGE_RESOURCE) ? 2 : 1;
    // mmap returns a page-aligned address, so the low bits are free: 0x7f0000001000 becomes
    // 0x7f0000001001 for a data file. The tag also keeps the handle different from the base of a
    // loaded object.
    uintptr_t handle = reinterpret_cast<uintptr_t>(base) | tag;
    std::lock_guard<std::mutex> lock(g_modulesLock);
    // Each call maps the file anew, so loading one file twice gives two handles, and each needs
    // its own FreeLibrary.
    DataFiles()[handle] = DataModule{path, base, size};
    return reinterpret_cast<HMODULE>(handle);
}

HMODULE Load(LPCWSTR fileName, HANDLE hFile, DWORD flags) {
    // The file handle is a reserved parameter in the Windows interface and must be null.
    if (!fileName || !*fileName || hFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::wstring name = WithDefaultExtension(fileName);
    bool asData = (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE |
                            LOAD_LIBRARY_AS_IMAGE_RESOURCE)) != 0;
    std::string path;
    if (HasFolder(name)) {
        if (!ToNativePath(name, path)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // A system module named by its place in the system folder is still the built-in one.
        if (auto* builtin = FindBuiltin(BaseName(name))) {
            std::error_code ec;
            // The built-in module steps in only while no file of that name stands in the system
            // folder; a real file there is loaded like any other.
            if (std::filesystem::path(path).parent_path() == std::filesystem::path(SystemFolder()) &&
                !std::filesystem::exists(path, ec))
                return reinterpret_cast<HMODULE>(builtin);
        }
    } else {
        // For a bare name the built-in table comes before any search, also for a load as data, so
        // a file of the same name elsewhere does not take its place.
        if (auto* builtin = FindBuiltin(name))
            return reinterpret_cast<HMODULE>(builtin);
        LoadedObject object;
        // An object already loaded lends its path, so OpenShared adds a reference to that object
        // instead of finding another file of the same name. A load as data skips this and
        // searches, since it wants the file and not the running image.
        if (!asData && FindLoadedByName(name, {}, object)) {
            if (object.isExe)
                return reinterpret_cast<HMODULE>(object.base);
            path = object.path;
        } else if (!SearchLibrary(name, path)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    std::error_code ec;
    // Checked before dlopen so that a missing file gets its own error code, which differs for data
    // and for code.
    if (!std::filesystem::exists(path, ec)) {
        SetLastError(asData ? ERROR_FILE_NOT_FOUND : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (asData)
        return MapDataFile(path, flags);
    // The executable is mapped already, so its path leads to its base without a new dlopen. No
    // reference is counted, and FreeLibrary on this handle changes nothing.
    if (std::filesystem::equivalent(path, ExePath(), ec))
        return reinterpret_cast<HMODULE>(ExeBase());
    return OpenShared(path, flags);
}

// Finds a loaded module by name for GetModuleHandle; the executable answers to null.
bool HandleByName(LPCWSTR moduleName, HMODULE& module, std::string& path) {
    path.clear();
    if (!moduleName) {
        module = reinterpret_cast<HMODULE>(ExeBase());
        return module != nullptr;
    }
    std::wstring name = WithDefaultExtension(moduleName);
    std::string native;
    if (HasFolder(name)) {
        if (!ToNativePath(name, native))
            return false;
    } else if (auto* builtin = FindBuiltin(name)) {
        module = reinterpret_cast<HMODULE>(builtin);
        return true;
    }
    LoadedObject object;
    if (!FindLoadedByName(name, native, object))
        return false;
    module = reinterpret_cast<HMODULE>(object.base);
    if (!object.isExe)
        path = object.path;
    return true;
}

// By the objects' segments, not dladdr: dladdr takes the loader's lock, and a crash report asks this
// also when the crash came in the middle of a library load that still holds it.
HMODULE HandleFromAddress(const void* address, std::string& path) {
    struct Search {
        uintptr_t address = 0;
        uintptr_t base = 0;
        bool isExe = false;
        std::string name;
        bool first = true;
    };
    if (!address)
        return nullptr;
    Search search;
    search.address = reinterpret_cast<uintptr_t>(address);
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            bool first = s->first;
            s->first = false;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                uintptr_t start = info->dlpi_addr + ph.p_vaddr;
                // The range is half open and uses the size in memory, not in the file, so
                // zero-initialised data at the end of a segment belongs to the module too.
                if (ph.p_type == PT_LOAD && s->address >= start && s->address < start + ph.p_memsz) {
                    s->base = ImageBase(info);
                    s->isExe = first;
                    s->name = info->dlpi_name ? info->dlpi_name : "";
                    // A value other than 0 stops the walk, as no second object can contain the
                    // same address.
                    return 1;
                }
            }
            return 0;
        },
        &search);
    if (!search.base)
        return nullptr;
    path.clear();
    if (!search.isExe)
        path = search.name;
    return reinterpret_cast<HMODULE>(search.base);
}

}  // namespace

void RegisterBuiltinExport(const wchar_t* module, const char* name, void* address) {
    if (!module || !name)
        return;
    std::lock_guard<std::mutex> lock(BuiltinLock());
    BuiltinModule* m = FindBuiltinLocked(module);
    if (!m) {
        // A module outside the fixed list comes into being with its first export and from then on
        // can be loaded by that name.
        m = new BuiltinModule{module, {}};
        Builtins().push_back(m);
    }
    // Registering a name again replaces the earlier address. A null address is stored, but
    // GetProcAddress treats it as absent.
    m->exports[name] = address;
}

bool ModuleNativePath(HMODULE module, std::string& nativePath) {
    if (!module) {
        nativePath = ExePath();
        return !nativePath.empty();
    }
    if (auto* builtin = BuiltinOf(module)) {
        // The file need not exist. Load accepts the same place as the built-in module again, so
        // the name a caller gets here can be used to load it.
        nativePath = SystemFolder() + "/" + WideToUtf8(builtin->name);
        return true;
    }
    uintptr_t value = reinterpret_cast<uintptr_t>(module);
    {
        // The lock is held for the data table only and is released before ObjectAt walks the
        // loader's list.
        std::lock_guard<std::mutex> lock(g_modulesLock);
        if (auto it = DataFiles().find(value); it != DataFiles().end()) {
            nativePath = it->second.path;
            return true;
        }
    }
    LoadedObject object;
    if (!ObjectAt(value, object))
        return false;
    nativePath = object.path;
    return true;
}

// Takes the handle with its flag bits, as the table is keyed by it. The view lasts until
// FreeLibrary unmaps it, and on false the two outputs are left untouched.
bool ModuleDataView(HMODULE module, const void*& data, size_t& size) {
    std::lock_guard<std::mutex> lock(g_modulesLock);
    auto it = DataFiles().find(reinterpret_cast<uintptr_t>(module));
    if (it == DataFiles().end())
        return false;
    data = it->second.base;
    size = it->second.size;
    return true;
}

bool DataViewContaining(const void* address, const void*& data, size_t& size) {
    auto at = reinterpret_cast<uintptr_t>(address);
    std::lock_guard<std::mutex> lock(g_modulesLock);
    for (const auto& [handle, module] : DataFiles()) {
        auto base = reinterpret_cast<uintptr_t>(module.base);
        // Subtracting first avoids the overflow that base plus size could have. The size is that
        // of the file: with 5000 bytes mapped, offset 4999 is inside and offset 5000 is not,
        // although the last page goes on.
        if (at >= base && at - base < module.size) {
            data = module.base;
            size = module.size;
            return true;
        }
    }
    return false;
}

}  // namespace Platform

using namespace Platform;

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    return Load(lpLibFileName, hFile, dwFlags);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    return Load(lpLibFileName, nullptr, 0);
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    // Null is passed on as null and not converted, so that Load reports the invalid parameter as
    // it does for the wide version.
    if (!lpLibFileName)
        return Load(nullptr, nullptr, 0);
    return Load(Utf8ToWide(lpLibFileName).c_str(), nullptr, 0);
}

HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (!lpLibFileName)
        return Load(nullptr, hFile, dwFlags);
    return Load(Utf8ToWide(lpLibFileName).c_str(), hFile, dwFlags);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // Ordinals (a name pointer below 64 Ki) name nothing here: ELF objects export by name only.
    bool ordinal = reinterpret_cast<uintptr_t>(lpProcName) < 0x10000;
    if (auto* builtin = BuiltinOf(hModule)) {
        if (!ordinal) {
            std::lock_guard<std::mutex> lock(BuiltinLock());
            auto it = builtin->exports.find(lpProcName);
            if (it != builtin->exports.end() && it->second)
                return it->second;
        }
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // A null handle stands for the executable, as in GetModuleHandle.
    uintptr_t base = hModule ? reinterpret_cast<uintptr_t>(hModule) : ExeBase();
    {
        std::lock_guard<std::mutex> lock(g_modulesLock);
        if (DataFiles().count(base)) {
            SetLastError(ERROR_PROC_NOT_FOUND);  // a data file exports nothing
            return nullptr;
        }
    }
    LoadedObject object;
    if (!ObjectAt(base, object)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (ordinal) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // RTLD_NOLOAD gives a handle to an object that is already mapped and loads nothing. The
    // executable is asked for with a null path. The dlclose below gives back just this extra
    // reference.
    void* dl = ::dlopen(object.isExe ? nullptr : object.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    void* symbol = dl ? ::dlsym(dl, lpProcName) : nullptr;
    if (dl)
        ::dlclose(dl);
    // dlsym also searches what the object depends on; GetProcAddress answers for the module itself only.
    Dl_info info{};
    // Example: if a plug-in uses malloc without defining it, dlsym on the plug-in finds the one in
    // the C library. dladdr then reports the C library's base, which differs from the handle, and
    // the symbol is dropped.
    if (symbol && (!::dladdr(symbol, &info) || reinterpret_cast<uintptr_t>(info.dli_fbase) != base))
        symbol = nullptr;
    if (!symbol)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return symbol;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    if (!hLibModule) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (BuiltinOf(hLibModule))
        return TRUE;
    uintptr_t value = reinterpret_cast<uintptr_t>(hLibModule);
    void* close = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_modulesLock);
        // Data mappings have no count: one call ends the mapping, and views handed out by
        // ModuleDataView end with it.
        if (auto it = DataFiles().find(value); it != DataFiles().end()) {
            ::munmap(it->second.base, it->second.size);
            DataFiles().erase(it);
            return TRUE;
        }
        if (auto it = Loaded().find(value); it != Loaded().end()) {
            // The handles of one object are interchangeable, so the last one is taken. After two
            // loads the first call leaves one handle, and the second erases the entry and closes
            // the last.
            close = it->second.opens.back();
            it->second.opens.pop_back();
            if (it->second.opens.empty())
                Loaded().erase(it);
        }
    }
    if (close) {
        ::dlclose(close);  // outside the lock: destructors of the object may free modules too
        return TRUE;
    }
    // The executable and objects the loader brought in stay; freeing them is a no-op as for a pinned module.
    LoadedObject object;
    if (ObjectAt(value, object))
        return TRUE;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
}

// Adds no reference, so the caller must not balance this with FreeLibrary, which would use up a
// reference that belongs to someone else.
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    HMODULE module = nullptr;
    std::string path;
    if (!HandleByName(lpModuleName, module, path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return module;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName)
        return GetModuleHandleW(nullptr);
    return GetModuleHandleW(Utf8ToWide(lpModuleName).c_str());
}

BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    // Pinning and leaving the count unchanged contradict each other, so the pair is refused. The
    // output is cleared on this path too, so that a caller who ignores the result does not go on
    // with an old handle.
    if (!phModule || ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) &&
                      (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
        if (phModule)
            *phModule = nullptr;
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    HMODULE module = nullptr;
    std::string path;
    bool found;
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        // With this flag the name parameter is not text but an address inside the wanted module.
        module = HandleFromAddress(lpModuleName, path);
        found = module != nullptr;
    } else {
        found = HandleByName(lpModuleName, module, path);
    }
    if (!found) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // A counted reference is a dlopen the caller's FreeLibrary will balance; pinning keeps the object for
    // good.
    if (!path.empty() && !(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        // RTLD_NODELETE keeps the object mapped after its handles are closed. That is why the
        // pinning branch can close its handle at once and needs no entry in the table, while a
        // counted reference keeps its handle there.
        int mode = RTLD_LAZY | RTLD_NOLOAD | ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) ? RTLD_NODELETE : 0);
        if (void* dl = ::dlopen(path.c_str(), mode)) {
            if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) {
                ::dlclose(dl);
            } else {
                std::lock_guard<std::mutex> lock(g_modulesLock);
                auto& entry = Loaded()[reinterpret_cast<uintptr_t>(module)];
                if (entry.path.empty())
                    entry.path = path;
                entry.opens.push_back(dl);
            }
        }
    }
    *phModule = module;
    return TRUE;
}

BOOL WINAPI GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
    // With the address flag the pointer must reach the wide version unchanged; converting it would
    // read the module's memory as text.
    if (!lpModuleName || (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS))
        return GetModuleHandleExW(dwFlags, reinterpret_cast<LPCWSTR>(lpModuleName), phModule);
    return GetModuleHandleExW(dwFlags, Utf8ToWide(lpModuleName).c_str(), phModule);
}

namespace {

// Copies as GetModuleFileName does: a path that does not fit is cut and ends the full buffer.
template <typename Char>
DWORD CopyTruncating(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (text.size() + 1 > size) {
        std::memcpy(buffer, text.data(), (size - 1) * sizeof(Char));
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Char));
    return static_cast<DWORD>(text.size());
}

// Serves any handle that ModuleNativePath knows, not just the program. The native path is found
// first and then translated into the Windows form that callers expect.
bool ProgramPath(HMODULE hModule, std::wstring& windows) {
    std::string native;
    if (!Platform::ModuleNativePath(hModule, native)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    return Platform::ToWindowsPath(native, windows);
}

}  // namespace

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    std::wstring windows;
    if (!ProgramPath(hModule, windows))
        return 0;
    return CopyTruncating(windows, lpFilename, nSize);
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::wstring windows;
    if (!ProgramPath(hModule, windows))
        return 0;
    // The conversion comes before the cut, so the size and the returned length count UTF-8 bytes
    // here and can be larger than for the wide version.
    return CopyTruncating(Platform::WideToUtf8(windows), lpFilename, nSize);
}

namespace {
// The loader functions themselves, for callers that look them up at run time.
CBuiltinExport s_loadLibraryW(L"kernel32.dll", "LoadLibraryW", reinterpret_cast<void*>(&LoadLibraryW));
CBuiltinExport s_loadLibraryA(L"kernel32.dll", "LoadLibraryA", reinterpret_cast<void*>(&LoadLibraryA));
CBuiltinExport s_loadLibraryExW(L"kernel32.dll", "LoadLibraryExW", reinterpret_cast<void*>(&LoadLibraryExW));
CBuiltinExport s_getProcAddress(L"kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(&GetProcAddress));
CBuiltinExport s_freeLibrary(L"kernel32.dll", "FreeLibrary", reinterpret_cast<void*>(&FreeLibrary));
// The table keeps a bare address without a signature. A name paired with the wrong function would
// still compile and would show only when a caller uses the pointer it looked up.
CBuiltinExport s_getModuleHandleW(L"kernel32.dll", "GetModuleHandleW",
                                  reinterpret_cast<void*>(&GetModuleHandleW));
CBuiltinExport s_getModuleHandleExW(L"kernel32.dll", "GetModuleHandleExW",
                                    reinterpret_cast<void*>(&GetModuleHandleExW));
CBuiltinExport s_getModuleHandleExA(L"kernel32.dll", "GetModuleHandleExA",
                                    reinterpret_cast<void*>(&GetModuleHandleExA));
}  // namespace
