// File mappings and their views over mmap.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "base/config.h"
#include "base/errno_map.h"
#include "files/files.h"
#include "files/support.h"
#include "telvar/Utf16.h"

namespace Platform {
namespace {

// Views are aligned as Windows aligns them, so offsets valid there are valid here.
constexpr uint64_t kAllocationGranularity = 65536;

// Every open of a named mapping holds a shared lock on it; whoever can take it exclusively is the last
// one and removes the name, as Windows drops a mapping with its last handle.
void HoldNamed(int fd) {
    // Zero-filling matters beyond the fields set here: l_start becomes 0, and the kernel refuses
    // an OFD lock whose l_pid is not 0.
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    // One byte stands for the whole file, as long as RemoveWhenUnused asks for the same byte.
    lock.l_len = 1;
    ::fcntl(fd, F_OFD_SETLK, &lock);
}

void RemoveWhenUnused(const std::string& path) {
    // A write lock needs a descriptor open for writing, hence O_RDWR. If the name is already gone
    // there is nothing left to do.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    // F_OFD_SETLK does not wait. While another open of the mapping holds its shared lock this
    // fails, and the name stays for that holder to remove.
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0)
        ::unlink(path.c_str());
    ::close(fd);
}

// A mapping keeps its own descriptor, so it outlives the file handle it was made from.
class CMappingObject : public KernelObject {
public:
    // The descriptor is closed before the removal is tried. OFD locks belong to the open file
    // description, so this object's own shared lock would block the exclusive one even inside the
    // same process.
    ~CMappingObject() override {
        if (fd >= 0)
            ::close(fd);
        if (!namedPath.empty())
            RemoveWhenUnused(namedPath);
    }
    int fd = -1;
    // Set only after a successful open, so a failed open does not go on to remove somebody else's
    // name.
    std::string namedPath;  // the run-dir file of a named mapping, "" otherwise
    // The limit MapViewOfFile checks offsets and lengths against.
    uint64_t size = 0;
    bool writable = false;
};

// Guards the table of views (base address -> length) that UnmapViewOfFile needs.
std::mutex g_viewLock;
// The map is created on first use and never deleted, so it stays usable while static objects are
// destroyed at exit. Callers hold g_viewLock for as long as they use the reference or an iterator
// from it.
std::map<uintptr_t, size_t>& Views() {
    static auto* views = new std::map<uintptr_t, size_t>;
    return *views;
}

// Only the low byte holds the page protection; section flags such as SEC_COMMIT sit above it and
// are masked off. PAGE_WRITECOPY does not count as writable, because its writes stay private to
// the view.
bool WritableProtection(DWORD protect) {
    DWORD p = protect & 0xFF;
    return p == PAGE_READWRITE || p == PAGE_EXECUTE_READWRITE;
}

bool KnownProtection(DWORD protect) {
    // The values are compared whole, not bit by bit, so two protections combined in one call are
    // refused.
    DWORD p = protect & 0xFF;
    return p == PAGE_READONLY || p == PAGE_READWRITE || p == PAGE_WRITECOPY || p == PAGE_EXECUTE_READ ||
           p == PAGE_EXECUTE_READWRITE;
}

// Named memory lives in the run dir, so other processes of the machine reach it by name.
std::string NamedMappingPath(std::wstring_view name) {
    // The prefix only selects a namespace on Windows. Here Global\Foo, Local\Foo and Foo all lead
    // to the same file. The comparison is case-sensitive.
    for (std::wstring_view prefix : {std::wstring_view(L"Global\\"), std::wstring_view(L"Local\\")}) {
        if (name.substr(0, prefix.size()) == prefix)
            name.remove_prefix(prefix.size());
    }
    std::string file = WideToUtf8(name);
    // Separators would otherwise point into a subfolder that does not exist: a\b becomes a_b.
    for (char& c : file) {
        if (c == '/' || c == '\\')
            c = '_';
    }
    return RunPath("mapping") + "/" + file;
}

}  // namespace
}  // namespace Platform

using namespace Platform;

// There are two kinds of backing. INVALID_HANDLE_VALUE gives memory, either a file in the run dir
// when named or a memfd when not; any other handle maps that file through a duplicated descriptor.
// On each early return the mapping's destructor closes what was opened and gives up the name if
// one was taken.
HANDLE WINAPI CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect,
                                 DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName) {
    if (!KnownProtection(flProtect)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The two halves form one 64-bit size: high 1 and low 0 is 4 GiB.
    uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
    auto mapping = std::make_shared<CMappingObject>();
    mapping->writable = WritableProtection(flProtect);
    bool existed = false;
    if (hFile == INVALID_HANDLE_VALUE) {
        if (size == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (lpName && *lpName) {
            std::string path = NamedMappingPath(lpName);
            // O_EXCL makes the kernel say whether this call created the file. That answer becomes
            // `existed`, which decides the sizing below and the last error at the end.
            mapping->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (mapping->fd < 0 && errno == EEXIST) {
                existed = true;
                mapping->fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            }
            if (mapping->fd >= 0) {
                HoldNamed(mapping->fd);
                mapping->namedPath = path;
            }
        } else {
            mapping->fd = ::memfd_create("mapping", MFD_CLOEXEC);
        }
        if (mapping->fd < 0) {
            FailWithErrno(errno);
            return nullptr;
        }
        struct stat st;
        // An existing mapping that is large enough keeps its size: asking for 4096 bytes of one
        // with 8192 gives 8192. A new or smaller file is set to the requested size.
        if (existed && ::fstat(mapping->fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= size) {
            size = static_cast<uint64_t>(st.st_size);
        } else if (::ftruncate(mapping->fd, static_cast<off_t>(size)) != 0) {
            FailWithErrno(errno);
            return nullptr;
        }
    } else {
        auto file = LookupFile(hFile);
        if (!file)
            return nullptr;
        if (file->IsStream() || file->IsDirectory()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // Read access is needed even for a writable mapping, because every view is mapped with
        // PROT_READ.
        if (!(file->Access() & FILE_READ_DATA) ||
            (mapping->writable && !(file->Access() & FILE_WRITE_DATA))) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        struct stat st;
        if (::fstat(file->Fd(), &st) != 0) {
            FailWithErrno(errno);
            return nullptr;
        }
        uint64_t fileSize = static_cast<uint64_t>(st.st_size);
        // Size 0 means the whole file, and an empty file has nothing to map.
        if (size == 0 && fileSize == 0) {
            SetLastError(ERROR_FILE_INVALID);
            return nullptr;
        }
        if (size == 0)
            size = fileSize;
        if (size > fileSize) {
            // A writable mapping larger than its file grows the file, as on Windows.
            if (!mapping->writable) {
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            if (::ftruncate(file->Fd(), static_cast<off_t>(size)) != 0) {
                FailWithErrno(errno);
                return nullptr;
            }
        }
        // The duplicate shares the access mode of the caller's open, which is why the rights were
        // checked first.
        mapping->fd = ::fcntl(file->Fd(), F_DUPFD_CLOEXEC, 0);
        if (mapping->fd < 0) {
            FailWithErrno(errno);
            return nullptr;
        }
    }
    mapping->size = size;
    HANDLE handle = InsertHandle(std::move(mapping));
    // A valid handle comes back in both cases; the last error is how the caller tells a new
    // mapping from an existing one. It is set after InsertHandle so that nothing overwrites it.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE WINAPI OpenFileMappingW(DWORD dwDesiredAccess, BOOL, LPCWSTR lpName) {
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto mapping = std::make_shared<CMappingObject>();
    mapping->writable = dwDesiredAccess & FILE_MAP_WRITE;
    std::string path = NamedMappingPath(lpName);
    // Read-only is enough for the shared lock in HoldNamed, and `writable` then keeps
    // MapViewOfFile from asking for a writable shared view.
    mapping->fd = ::open(path.c_str(), (mapping->writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    struct stat st;
    if (mapping->fd < 0 || ::fstat(mapping->fd, &st) != 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno));
        return nullptr;
    }
    HoldNamed(mapping->fd);
    mapping->namedPath = path;
    mapping->size = static_cast<uint64_t>(st.st_size);
    return InsertHandle(std::move(mapping));
}

LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                            DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
    auto mapping = LookupHandleAs<CMappingObject>(hFileMappingObject);
    if (!mapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    uint64_t offset = (static_cast<uint64_t>(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    // An offset of 65536 passes and 4096 does not, even where mmap itself would take it.
    if (offset % kAllocationGranularity) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    if (offset >= mapping->size && !(offset == 0 && mapping->size == 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Length 0 means up to the end: with 200000 bytes and offset 65536 the view gets 134464.
    size_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : static_cast<size_t>(mapping->size - offset);
    if (offset + length > mapping->size) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // FILE_MAP_COPY shares its bit with the query right inside FILE_MAP_ALL_ACCESS: only alone it means copy.
    bool copy = (dwDesiredAccess & ~static_cast<DWORD>(FILE_MAP_EXECUTE)) == FILE_MAP_COPY;
    bool write = (dwDesiredAccess & FILE_MAP_WRITE) && !copy;
    // A copy view is allowed on a read-only mapping, since its writes never reach the file.
    if (write && !mapping->writable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // A copy view needs PROT_WRITE too; MAP_PRIVATE below keeps those writes in this process.
    int prot =
        PROT_READ | (write || copy ? PROT_WRITE : 0) | (dwDesiredAccess & FILE_MAP_EXECUTE ? PROT_EXEC : 0);
    void* view = ::mmap(nullptr, length, prot, copy ? MAP_PRIVATE : MAP_SHARED, mapping->fd,
                        static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        FailWithErrno(errno == EACCES ? EACCES : errno);
        return nullptr;
    }
    // munmap needs a length, but UnmapViewOfFile is given only the address, so the length is
    // recorded before the view is handed out.
    std::lock_guard<std::mutex> lock(g_viewLock);
    Views()[reinterpret_cast<uintptr_t>(view)] = length;
    return view;
}

BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress) {
    size_t length = 0;
    {
        std::lock_guard<std::mutex> lock(g_viewLock);
        // Only the exact base address is accepted here, unlike in FlushViewOfFile.
        auto it = Views().find(reinterpret_cast<uintptr_t>(lpBaseAddress));
        if (it == Views().end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        length = it->second;
        // The entry goes before the memory does. Once unmapped, the address can be given to a new
        // view on another thread, and erasing afterwards would drop that view's entry.
        Views().erase(it);
    }
    ::munmap(const_cast<void*>(lpBaseAddress), length);
    return TRUE;
}

BOOL WINAPI FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush) {
    uintptr_t address = reinterpret_cast<uintptr_t>(lpBaseAddress);
    uintptr_t base = 0;
    size_t length = 0;
    {
        std::lock_guard<std::mutex> lock(g_viewLock);
        // The address may lie inside a view. upper_bound finds the first view starting above it,
        // so the one before is the only candidate: for a view at 0x10000 of 0x3000 bytes, 0x11000
        // is inside and 0x13000 is not.
        auto it = Views().upper_bound(address);
        if (it == Views().begin() || address >= std::prev(it)->first + std::prev(it)->second) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        --it;
        base = it->first;
        length = it->second;
    }
    uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // msync wants a page-aligned start: with 4096-byte pages 0x11234 becomes 0x11000.
    uintptr_t start = address & ~(page - 1);
    // The end is counted from the caller's address, not from the rounded start, and is cut at the
    // end of the view. Length 0 flushes to the end of the view.
    uintptr_t end =
        dwNumberOfBytesToFlush ? std::min(address + dwNumberOfBytesToFlush, base + length) : base + length;
    if (::msync(reinterpret_cast<void*>(start), end - start, MS_SYNC) != 0)
        return FailWithErrno(errno);
    return TRUE;
}
