// The scanning engine stand-in "Scanwerk.DLL" over libclamav.
#include "engine/include/ScanwerkApi.h"

#include <clamav.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "telvar/PathMap.h"

#define SCANWERK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace Scanwerk;

// One compiled signature set, built from every database in an engine folder.
struct Engine {
    cl_engine* engine = nullptr;
    std::wstring folder;
    InfoPair info{};
    ~Engine() {
        if (engine)
            cl_engine_free(engine);
    }
};

struct Slot {
    bool used = false;
    std::shared_ptr<Engine> engine;
    EventCallback event = nullptr;
    std::atomic<bool> stop{false};
};

// g_lock guards the slots' fields except the stop flags, and g_current.
std::mutex g_lock;
Slot g_slots[MaxHandle];
// Per-scanner handles bind to the engine of the latest engine-wide initialisation.
std::weak_ptr<Engine> g_current;
std::once_flag g_clInit;
bool g_clReady = false;

// Limits are raised far above libclamav's defaults so that large files and archives are really scanned.
constexpr long long kMaxSize = 4000LL * 1024 * 1024;
// libclamav scans no single file above 2 GiB - 1 and warns about any higher limit.
constexpr long long kMaxFileSize = 2147483647LL;

bool IsSuspicious(const char* name) {
    for (const char* prefix : {"Heuristics.", "PUA.", "Suspicious."})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
            return true;
    return false;
}

std::wstring Widen(const char* text) {
    std::wstring out;
    if (!text)
        return out;
    // libclamav names are ASCII in practice; bytes above 0x7f keep their value.
    for (const char* p = text; *p; ++p)
        out.push_back(static_cast<unsigned char>(*p));
    return out;
}

// State of one CoreFScan/CoreMScan call, handed to libclamav's callbacks as their context.
struct ScanContext {
    uint32_t handle = 0;
    Slot* slot = nullptr;
    EventCallback event = nullptr;
    int fd = -1;
    const unsigned char* memory = nullptr;
    size_t memorySize = 0;
    bool mapped = false;               // memory is the file's own mapping, read in place
    std::wstring top;                  // name of the scanned object, empty for a buffer
    std::vector<std::wstring> layers;  // names of the layers being scanned, outermost first
    std::set<std::wstring> reported;   // members whose detection was sent: one each, whatever else matches
    std::string threatName;
    std::string suspectName;

    bool Stopped() const { return slot->stop.load(); }

    // The object name of the innermost layer: the top object and every named member, joined by "//".
    std::wstring MemberName() const {
        std::wstring name = top;
        for (size_t i = 1; i < layers.size(); ++i)
            if (!layers[i].empty())
                name += (name.empty() ? L"" : L"//") + layers[i];
        return name;
    }
};

off_t PreadObject(void* handle, void* buffer, size_t count, off_t offset) {
    auto* ctx = static_cast<ScanContext*>(handle);
    // A stop fails every further read so that libclamav unwinds; EINTR would make it retry for ever.
    if (ctx->Stopped()) {
        errno = ECANCELED;
        return -1;
    }
    if (ctx->memory) {
        if (static_cast<size_t>(offset) >= ctx->memorySize)
            return 0;
        size_t n = std::min(count, ctx->memorySize - static_cast<size_t>(offset));
        std::memcpy(buffer, ctx->memory + offset, n);
        return static_cast<off_t>(n);
    }
    return pread(ctx->fd, buffer, count, offset);
}

cl_error_t OnInspect(int, const char*, const char**, size_t, const char* fileName, size_t, const char*,
                     uint32_t level, uint32_t, void* context) {
    auto* ctx = static_cast<ScanContext*>(context);
    if (!ctx)
        return CL_CLEAN;
    // After a stop every further object is skipped unreported. CL_BREAK would skip it too, but marks it clean
    // in libclamav's cache, so an infected member would pass the next scans unseen; the stop decides the
    // code.
    if (ctx->Stopped())
        return CL_VIRUS;
    ctx->layers.resize(std::min<size_t>(level, ctx->layers.size()));
    ctx->layers.push_back(level == 0 ? ctx->top : Widen(fileName));
    if (level > 0 && fileName && ctx->event) {
        std::wstring name = ctx->MemberName();
        ctx->event(ctx->handle, name.c_str(), EventObject, nullptr);
    }
    // A stop from this event skips the object; the next read of the top object fails the scan.
    return ctx->Stopped() ? CL_VIRUS : CL_CLEAN;
}

cl_error_t OnPostScan(int, int, const char*, void* context) {
    auto* ctx = static_cast<ScanContext*>(context);
    if (ctx && !ctx->layers.empty())
        ctx->layers.pop_back();
    return CL_CLEAN;
}

// libclamav marks names from databases without its publisher's signature; the name stays the database's own.
std::string PlainName(const char* virname) {
    static const std::string kMark = ".UNOFFICIAL";
    std::string name = virname;
    if (name.size() > kMark.size() && name.compare(name.size() - kMark.size(), kMark.size(), kMark) == 0)
        name.resize(name.size() - kMark.size());
    return name;
}

void OnVirusFound(int, const char* rawName, void* context) {
    auto* ctx = static_cast<ScanContext*>(context);
    if (!ctx || !rawName || ctx->Stopped())
        return;  // includes the mark of objects skipped by the stop
    std::string plain = PlainName(rawName);
    const char* virname = plain.c_str();
    bool suspicious = IsSuspicious(virname);
    std::string& first = suspicious ? ctx->suspectName : ctx->threatName;
    if (first.empty())
        first = virname;
    // A match inside a named member goes to the caller as a detection of that member.
    std::wstring member = ctx->MemberName();
    if (member == ctx->top || !ctx->event)
        return;
    if (!ctx->reported.insert(member).second)
        return;
    ctx->event(ctx->handle, member.c_str(), suspicious ? CodeSuspicious : CodeThreat, virname);
}

// libclamav's error messages while one database loads ("Problem parsing database at line 3"); the
// message callback is process-wide, the collection belongs to the loading thread.
thread_local std::string* t_loadErrors = nullptr;

void OnLibraryMessage(enum cl_msg severity, const char*, const char* message, void*) {
    if (!t_loadErrors || severity != CL_MSG_ERROR || !message)
        return;
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (text.empty())
        return;
    if (!t_loadErrors->empty())
        *t_loadErrors += "; ";
    *t_loadErrors += text;
}

bool InitLibrary() {
    // Every library copy in the process initialises libclamav once; a repeated cl_init is harmless.
    std::call_once(g_clInit, [] {
        g_clReady = cl_init(CL_INIT_DEFAULT) == CL_SUCCESS;
        cl_set_clcb_msg(OnLibraryMessage);
    });
    return g_clReady;
}

// The names libclamav takes as signature databases when it loads a folder.
bool IsDatabaseName(const std::string& name) {
    static const char* const kExtensions[] = {
        ".db",  ".db2", ".db3", ".hdb", ".hdu", ".fp",   ".sfp",  ".mdb", ".mdu",  ".hsb",
        ".hsu", ".msb", ".msu", ".ndb", ".ndu", ".ldb",  ".ldu",  ".sdb", ".zmd",  ".rmd",
        ".pdb", ".gdb", ".wdb", ".cbc", ".ftm", ".cfg",  ".cvd",  ".cld", ".cud",  ".cdb",
        ".cat", ".crb", ".idb", ".ioc", ".yar", ".yara", ".pwdb", ".ign", ".ign2", ".imp"};
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string extension = name.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* known : kExtensions)
        if (extension == known)
            return true;
    return false;
}

// The signature databases of a folder, by name, regular files only.
std::vector<std::string> DatabaseFiles(const std::string& native) {
    std::vector<std::string> files;
    DIR* dir = opendir(native.c_str());
    if (!dir)
        return files;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        struct stat st {};
        if (!IsDatabaseName(name) || fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        files.push_back(name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

// libclamav makes a folder per scan (and puts archive members there): on a memory file system of this
// process's own, created once and 0700, a small file costs what its matching costs. Empty: libclamav's
// default.
std::string g_tempFolder;
std::once_flag g_tempOnce;

constexpr char kTempRoot[] = "/dev/shm";
constexpr char kTempPrefix[] = "scanwerk-";

// A folder's owner holds a shared lock on it for as long as it runs, so a folder whose lock can be taken
// was left behind by a process that ended without its exit handlers (a crash, a kill); its scan folders
// and archive members would stay in memory. Only our own real folders are looked at.
void RemoveAbandonedFolders() {
    DIR* dir = opendir(kTempRoot);
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(kTempPrefix, 0) != 0)
            continue;
        int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            std::filesystem::remove_all(std::string(kTempRoot) + "/" + name, ignored);
        }
        close(fd);
    }
    closedir(dir);
}

const std::string& TempFolder() {
    std::call_once(g_tempOnce, [] {
        RemoveAbandonedFolders();
        // Made and locked under a name the clean-up passes over, then given its own.
        std::string made = std::string(kTempRoot) + "/.scanwerk-XXXXXX";
        if (!mkdtemp(made.data()))
            return;
        const int fd = open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const std::string folder = std::string(kTempRoot) + "/" + kTempPrefix +
                                   std::to_string(static_cast<long>(getpid())) + "-" +
                                   made.substr(made.size() - 6);
        if (fd < 0 || flock(fd, LOCK_SH) != 0 || rename(made.c_str(), folder.c_str()) != 0) {
            if (fd >= 0)
                close(fd);
            rmdir(made.c_str());
            return;
        }
        g_tempFolder = folder;  // the descriptor, and with it the lock, stays open while the process runs
        std::atexit([] { rmdir(g_tempFolder.c_str()); });
    });
    return g_tempFolder;
}

// A scanned file is mapped, so its pages are the file's and not this process's memory. A file cut short
// while it is scanned would fault on its lost pages: those read as zeros instead.
struct MappedRange {
    std::atomic<uintptr_t> base{0};
    std::atomic<size_t> length{0};
};
constexpr size_t kMappedRanges = 256;
constexpr size_t kMapFrom = 1u << 20;
MappedRange g_mapped[kMappedRanges];
struct sigaction g_previousBus;
long g_pageSize = 4096;
std::once_flag g_busOnce;

void OnBusError(int signal, siginfo_t* info, void* context) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (MappedRange& range : g_mapped) {
        const uintptr_t base = range.base.load();
        if (base && address >= base && address - base < range.length.load()) {
            const uintptr_t page = address & ~static_cast<uintptr_t>(g_pageSize - 1);
            if (mmap(reinterpret_cast<void*>(page), static_cast<size_t>(g_pageSize), PROT_READ,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
                return;
        }
    }
    // Not a scanned file's: as it would have been without us.
    if ((g_previousBus.sa_flags & SA_SIGINFO) && g_previousBus.sa_sigaction) {
        g_previousBus.sa_sigaction(signal, info, context);
    } else if (g_previousBus.sa_handler != SIG_DFL && g_previousBus.sa_handler != SIG_IGN) {
        g_previousBus.sa_handler(signal);
    } else {
        ::signal(SIGBUS, SIG_DFL);  // the fault comes again and ends the process
    }
}

void GuardMappings() {
    std::call_once(g_busOnce, [] {
        g_pageSize = sysconf(_SC_PAGESIZE);
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &g_previousBus);
    });
}

// A read-only mapping of a whole file, in the guarded ranges while it lives.
class FileMapping {
public:
    FileMapping(int fd, size_t size) : m_size(size) {
        GuardMappings();
        for (MappedRange& range : g_mapped) {
            uintptr_t expected = 0;
            // Claimed with a placeholder first, so the range never holds another mapping's length.
            if (!range.base.compare_exchange_strong(expected, 1))
                continue;
            void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (data == MAP_FAILED) {
                range.base = 0;
                return;
            }
            m_data = static_cast<const unsigned char*>(data);
            range.length = size;
            range.base = reinterpret_cast<uintptr_t>(data);
            m_range = &range;
            return;
        }
    }
    ~FileMapping() {
        if (!m_data)
            return;
        munmap(const_cast<unsigned char*>(m_data), m_size);
        m_range->base = 0;
        m_range->length = 0;
    }
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    const unsigned char* Data() const { return m_data; }

private:
    const unsigned char* m_data = nullptr;
    size_t m_size;
    MappedRange* m_range = nullptr;
};

cl_engine* NewLibraryEngine() {
    cl_engine* e = cl_engine_new();
    if (!e)
        return nullptr;
    if (!TempFolder().empty())
        cl_engine_set_str(e, CL_ENGINE_TMPDIR, TempFolder().c_str());
    cl_engine_set_num(e, CL_ENGINE_MAX_SCANSIZE, kMaxSize);
    cl_engine_set_num(e, CL_ENGINE_MAX_FILESIZE, kMaxFileSize);
    cl_engine_set_num(e, CL_ENGINE_MAX_EMBEDDEDPE, kMaxSize);
    cl_engine_set_num(e, CL_ENGINE_MAX_RECURSION, 32);
    cl_engine_set_num(e, CL_ENGINE_MAX_FILES, 100000);
    cl_engine_set_num(e, CL_ENGINE_MAX_SCANTIME, 30 * 60 * 1000);
    cl_engine_set_clcb_file_inspection(e, OnInspect);
    cl_engine_set_clcb_post_scan(e, OnPostScan);
    cl_engine_set_clcb_virus_found(e, OnVirusFound);
    return e;
}

// Loads the folder's databases one by one. A malformed one is reported through `report` (the file
// and libclamav's reason, its line among it) and left out: an engine with most signatures beats none.
// A failed file may have left part of its signatures behind, so the engine is then built again from
// the files that loaded. Null when none does.
cl_engine* LoadDatabases(const std::string& native, const wchar_t* folder, EventCallback report,
                         unsigned int& signatures) {
    std::vector<std::string> files = DatabaseFiles(native);
    std::vector<std::string> good;
    cl_engine* e = NewLibraryEngine();
    signatures = 0;
    for (const std::string& name : files) {
        if (!e)
            return nullptr;
        std::string errors;
        t_loadErrors = &errors;
        cl_error_t rc = cl_load((native + "/" + name).c_str(), e, &signatures, CL_DB_STDOPT);
        t_loadErrors = nullptr;
        if (rc == CL_SUCCESS) {
            good.push_back(name);
            continue;
        }
        if (errors.empty())
            errors = cl_strerror(rc);
        if (report) {
            std::wstring path = std::wstring(folder) + L"\\" + Widen(name.c_str());
            report(0, path.c_str(), CodeError, errors.c_str());
        }
        cl_engine_free(e);
        e = NewLibraryEngine();
        signatures = 0;
        std::vector<std::string> kept;
        for (const std::string& again : good) {
            if (e && cl_load((native + "/" + again).c_str(), e, &signatures, CL_DB_STDOPT) == CL_SUCCESS)
                kept.push_back(again);
        }
        good = std::move(kept);
    }
    if (good.empty()) {
        if (e)
            cl_engine_free(e);
        return nullptr;
    }
    return e;
}

std::shared_ptr<Engine> BuildEngine(const wchar_t* folder, EventCallback report) {
    std::string native;
    if (!Platform::ToNativePath(folder, native))
        return nullptr;
    auto engine = std::make_shared<Engine>();
    engine->folder = folder;
    unsigned int signatures = 0;
    engine->engine = LoadDatabases(native, folder, report, signatures);
    if (!engine->engine)
        return nullptr;
    cl_engine* e = engine->engine;
    if (cl_engine_compile(e) != CL_SUCCESS)
        return nullptr;
    int err = CL_SUCCESS;
    long long version = cl_engine_get_num(e, CL_ENGINE_DB_VERSION, &err);
    engine->info.first = signatures;
    engine->info.second = err == CL_SUCCESS ? static_cast<uint32_t>(version) : 0;
    return engine;
}

uint32_t TakeSlot(std::shared_ptr<Engine> engine, EventCallback event) {
    for (uint32_t i = 0; i < MaxHandle; ++i) {
        Slot& slot = g_slots[i];
        if (slot.used)
            continue;
        slot.used = true;
        slot.engine = std::move(engine);
        slot.event = event;
        slot.stop = false;
        return i + MinHandle;
    }
    return 0;
}

Slot* FindSlot(uint32_t handle) {
    if (!IsValidHandle(handle))
        return nullptr;
    Slot& slot = g_slots[handle - MinHandle];
    return slot.used ? &slot : nullptr;
}

int32_t CodeOf(const ScanContext& ctx, cl_error_t rc) {
    if (ctx.Stopped())
        return CodeStopped;
    if (rc == CL_CLEAN)
        return CodeClean;
    if (rc != CL_VIRUS)
        return CodeError;
    return ctx.threatName.empty() && !ctx.suspectName.empty() ? CodeSuspicious : CodeThreat;
}

void WriteName(char* buffer, const ScanContext& ctx, const char* fallback) {
    if (!buffer)
        return;
    const std::string& name = !ctx.threatName.empty() ? ctx.threatName : ctx.suspectName;
    std::string text = !name.empty() ? name : PlainName(fallback ? fallback : "");
    std::strncpy(buffer, text.c_str(), ThreatNameSize - 1);
    buffer[ThreatNameSize - 1] = '\0';
}

// Runs one scan on the handle's engine; the context carries the object.
int32_t RunScan(uint32_t handle, ScanContext& ctx, size_t size, const char* nativeName, char* threatName) {
    std::shared_ptr<Engine> engine;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Slot* slot = FindSlot(handle);
        if (!slot || !slot->engine)
            return CodeError;
        engine = slot->engine;
        ctx.slot = slot;
        ctx.event = slot->event;
    }
    ctx.handle = handle;
    ctx.slot->stop = false;
    if (ctx.event && !ctx.top.empty())
        ctx.event(handle, ctx.top.c_str(), EventObject, nullptr);
    if (size == 0)
        return ctx.Stopped() ? CodeStopped : CodeClean;  // libclamav maps no empty object
    // A mapped file is read in place; libclamav would otherwise copy the whole object into its own memory
    // for the inspection callback.
    cl_fmap_t* map = ctx.mapped ? cl_fmap_open_memory(ctx.memory, size)
                                : cl_fmap_open_handle(&ctx, 0, size, PreadObject, 1);
    if (!map)
        return CodeError;
    cl_scan_options options{};
    options.general = CL_SCAN_GENERAL_ALLMATCHES | CL_SCAN_GENERAL_HEURISTICS;
    options.parse = ~0u;
    const char* virname = nullptr;
    unsigned long scanned = 0;
    cl_error_t rc = cl_scanmap_callback(map, nativeName, &virname, &scanned, engine->engine, &options, &ctx);
    cl_fmap_close(map);
    int32_t code = CodeOf(ctx, rc);
    if (code == CodeThreat || code == CodeSuspicious)
        WriteName(threatName, ctx, virname);
    return code;
}

}  // namespace

SCANWERK_EXPORT uint32_t CoreInit(InitBlock* block) {
    if (!block || !InitLibrary())
        return 0;
    if (block->folder && block->folder[0]) {
        // Built outside the lock: loading and compiling the databases takes a while, scans go on meanwhile.
        // The engine-wide call's event callback hears of databases that could not be loaded.
        std::shared_ptr<Engine> engine = BuildEngine(block->folder, block->eventCallback);
        if (!engine)
            return 0;
        std::lock_guard<std::mutex> lock(g_lock);
        uint32_t handle = TakeSlot(engine, nullptr);
        if (!handle)
            return 0;
        if (block->info)
            *block->info = engine->info;
        g_current = engine;
        return handle;
    }
    std::lock_guard<std::mutex> lock(g_lock);
    std::shared_ptr<Engine> engine = g_current.lock();
    if (!engine)
        return 0;
    uint32_t handle = TakeSlot(engine, block->eventCallback);
    if (handle && block->info)
        *block->info = engine->info;
    return handle;
}

SCANWERK_EXPORT void CoreFree(uint32_t handle) {
    std::shared_ptr<Engine> last;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        Slot* slot = FindSlot(handle);
        if (!slot)
            return;
        last = std::move(slot->engine);
        slot->used = false;
        slot->event = nullptr;
    }
    last.reset();  // freed outside the lock
    // The engine's memory shares one block with its counts, which a weak reference keeps: the library
    // may be unloaded next, and with it the only pointer to that block.
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_current.expired())
        g_current.reset();
}

SCANWERK_EXPORT void CoreOptions() {}
SCANWERK_EXPORT void CoreRScan() {}

SCANWERK_EXPORT void CoreStopScan(uint32_t handle) {
    if (!IsValidHandle(handle))
        return;
    g_slots[handle - MinHandle].stop = true;
}

SCANWERK_EXPORT int32_t CoreFScan(uint32_t handle, FileScanBlock* block) {
    if (!block || !block->path)
        return CodeError;
    if (block->result)
        *block->result = ResultBlock{};
    std::string native;
    if (!Platform::ToNativePath(block->path, native))
        return CodeError;
    // Only a regular file is read: a FIFO or device must not block the open, and a link is not followed;
    // a file the caller holds open is reached through its descriptor's own link.
    const bool held = native.rfind("/proc/self/fd/", 0) == 0;
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (held ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return CodeError;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return CodeError;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    ScanContext ctx;
    ctx.fd = fd;
    ctx.top = block->path;
    const size_t size = static_cast<size_t>(st.st_size);
    std::unique_ptr<FileMapping> mapping;
    // Small files are read: a mapping's set-up and tear-down cost more than the copy.
    if (size >= kMapFrom) {
        mapping = std::make_unique<FileMapping>(fd, size);
        if (mapping->Data()) {
            ctx.memory = mapping->Data();
            ctx.memorySize = size;
            ctx.mapped = true;
        }
    }
    int32_t code = RunScan(handle, ctx, size, native.c_str(), block->threatName);
    mapping.reset();
    close(fd);
    bool found = code == CodeThreat || code == CodeSuspicious;
    // Disinfection is not offered; deletion removes the whole object.
    if (found && block->mode == ModeDelete && unlink(native.c_str()) == 0 && block->result)
        block->result->words[ResultPerformed] = ModeDelete;
    return code;
}

SCANWERK_EXPORT int32_t CoreMScan(uint32_t handle, MemoryScanBlock* block) {
    if (!block || (!block->buffer && block->length))
        return CodeError;
    if (block->result)
        *block->result = ResultBlock{};
    static const unsigned char empty = 0;
    ScanContext ctx;
    ctx.memory = block->buffer ? static_cast<const unsigned char*>(block->buffer) : &empty;
    ctx.memorySize = block->length;
    return RunScan(handle, ctx, block->length, nullptr, block->threatName);
}

SCANWERK_EXPORT uint32_t CoreInitMerge(InitBlock* block) {
    if (!block)
        return 0;
    std::lock_guard<std::mutex> lock(g_lock);
    // The stand-in loads every database at once, so a merge only reports what is loaded.
    std::shared_ptr<Engine> engine = g_current.lock();
    if (!engine)
        return 0;
    if (block->info)
        *block->info = engine->info;
    return 1;
}
