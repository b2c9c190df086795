// Stream names, path conversion, attributes and times for the file stand-ins.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cwctype>
#include <vector>

#include "base/errno_map.h"
#include "files/support.h"
#include "base/time.h"
#include "telvar/Utf16.h"

namespace Platform {
namespace {

// Carries what Windows keeps about a file over to Linux: streams and attribute bits live in
// extended attributes, and names go through ToNativePath. SplitStreamPath separates a stream from
// its file, NativeFromCaller checks and converts a caller's path, and AttributesFromStat joins the
// stored bits with those drawn from the mode and the name. CreationTimeOf falls back through
// several sources, and CopyFileContents takes extended attributes, mode and times along with the
// data.
bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towupper(a[i]) != std::towupper(b[i]))
            return false;
    }
    return true;
}

std::string_view BaseName(std::string_view native) {
    size_t slash = native.find_last_of('/');
    return slash == std::string_view::npos ? native : native.substr(slash + 1);
}

}  // namespace

bool SplitStreamPath(std::wstring_view path, StreamPath& out) {
    // The search for a stream's colon starts after the last separator or the drive, so the colon
    // of "C:\d\f" is not taken for one.
    size_t start = path.find_last_of(L"\\/");
    if (start == std::wstring_view::npos) {
        start = path.size() >= 2 && path[1] == L':' ? 2 : 0;  // "C:name" names a file on drive C
    } else {
        ++start;
    }
    size_t colon = path.find(L':', start);
    out.xattr.clear();
    if (colon == std::wstring_view::npos) {
        out.file.assign(path);
        return true;
    }
    out.file.assign(path.substr(0, colon));
    std::wstring_view rest = path.substr(colon + 1);
    std::wstring_view name = rest;
    // For "f:s:$DATA" rest is "s:$DATA" and the name is "s". An empty type or $DATA in any case
    // passes; another type is refused.
    size_t typeColon = rest.find(L':');
    if (typeColon != std::wstring_view::npos) {
        name = rest.substr(0, typeColon);
        std::wstring_view type = rest.substr(typeColon + 1);
        if (!type.empty() && !EqualsIgnoringCase(type, L"$DATA")) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
    }
    // "f::$DATA" has an empty name and means the file itself, so xattr stays empty.
    if (!name.empty())
        out.xattr = kStreamXattrPrefix + WideToUtf8(name);
    return true;
}

bool NativeFromCaller(std::wstring_view path, std::string& native, PathUse use) {
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (use == PathUse::Create) {
        // An existing entry of another case is the one a create on Windows would reach.
        struct stat st;
        // The probe may fail in the ordinary case of a new file, so the last error is put back
        // before the real conversion.
        DWORD saved = GetLastError();
        if (ToNativePath(path, native, PathUse::Open) && ::lstat(native.c_str(), &st) == 0)
            return true;
        SetLastError(saved);
    }
    return ToNativePath(path, native, use);
}

bool NativeFromCaller(LPCWSTR path, std::string& native, PathUse use) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The explicit view selects the other overload; passing the pointer would call this one again
    // without end.
    return NativeFromCaller(std::wstring_view(path), native, use);
}

std::wstring WidenAnsi(LPCSTR text) {
    return text ? Utf8ToWide(text) : std::wstring();
}

DWORD ReadStoredAttributes(const std::string& native) {
    unsigned char bytes[4] = {};
    ssize_t n = ::lgetxattr(native.c_str(), kAttributesXattr, bytes, sizeof bytes);
    if (n != static_cast<ssize_t>(sizeof bytes))
        return 0;
    // Lowest byte first: 04 20 00 00 gives 0x2004. The top byte is widened before the shift
    // because a set high bit would overflow int.
    DWORD bits = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<DWORD>(bytes[3]) << 24);
    return bits & kStoredAttributes;
}

namespace {

// Stores the kept attribute bits through `remove` and `set`, which act on a path or a descriptor.
template <class Remove, class Set>
bool StoreAttributes(DWORD bits, const std::string& native, Remove remove, Set set) {
    bits &= kStoredAttributes;
    // No bits are stored as no attribute at all. ENODATA and ENOTSUP count as success, since a
    // later read gives 0 in both cases.
    if (bits == 0) {
        if (remove() != 0 && errno != ENODATA && errno != ENOTSUP) {
            return FailWithErrno(errno, native);
        }
        return true;
    }
    unsigned char bytes[4] = {static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                              static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
    if (set(bytes, sizeof bytes) != 0) {
        return FailWithErrno(errno, native);  // ENOTSUP: ERROR_NOT_SUPPORTED, never a silent success
    }
    return true;
}

}  // namespace

bool WriteStoredAttributes(const std::string& native, DWORD bits) {
    return StoreAttributes(
        bits, native, [&] { return ::removexattr(native.c_str(), kAttributesXattr); },
        [&](const void* bytes, size_t size) {
            return ::setxattr(native.c_str(), kAttributesXattr, bytes, size, 0);
        });
}

bool WriteStoredAttributes(int fd, DWORD bits) {
    return StoreAttributes(
        bits, std::string(), [&] { return ::fremovexattr(fd, kAttributesXattr); },
        [&](const void* bytes, size_t size) { return ::fsetxattr(fd, kAttributesXattr, bytes, size, 0); });
}

// st has to come from lstat; with stat a link would not be seen as one.
DWORD AttributesFromStat(const std::string& native, const struct stat& st) {
    DWORD attributes = 0;
    if (S_ISLNK(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target;
        if (::stat(native.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (!(st.st_mode & S_IWUSR)) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    // FIFOs, sockets and device nodes: listed, never opened.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DEVICE;
    std::string_view name = BaseName(native);
    if (name.size() > 1 && name[0] == '.' && name != "..")
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (!S_ISLNK(st.st_mode))
        attributes |= ReadStoredAttributes(native);
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

DWORD NativeFileAttributes(const std::string& native) {
    struct stat st;
    if (::lstat(native.c_str(), &st) != 0) {
        FailWithErrno(errno, native);
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesFromStat(native, st);
}

FILETIME CreationTimeOf(const std::string& native, int fd, const struct stat& st) {
    unsigned char bytes[8];
    // A missing descriptor, or one that cannot give the value, leads to the path. A value of the
    // wrong size goes on to the birth time.
    ssize_t n = fd >= 0 ? ::fgetxattr(fd, kCreationTimeXattr, bytes, sizeof bytes) : -1;
    if (n < 0)
        n = ::lgetxattr(native.c_str(), kCreationTimeXattr, bytes, sizeof bytes);
    if (n == static_cast<ssize_t>(sizeof bytes)) {
        uint64_t ticks = 0;
        // Stored lowest byte first, so the loop starts at the highest: 01 02 followed by zeros
        // gives 0x0201.
        for (int i = 7; i >= 0; --i)
            ticks = (ticks << 8) | bytes[i];
        return TicksToFileTime(ticks);
    }
    struct statx sx;
    int rc = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx)
                     : ::statx(AT_FDCWD, native.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx);
    if (rc == 0 && (sx.stx_mask & STATX_BTIME)) {
        return TimespecToFileTime(timespec{static_cast<time_t>(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec});
    }
    // Either time can be the earlier: a file unpacked today may carry last year's mtime, which is
    // then taken.
    const timespec& older =
        (st.st_ctim.tv_sec < st.st_mtim.tv_sec ||
         (st.st_ctim.tv_sec == st.st_mtim.tv_sec && st.st_ctim.tv_nsec < st.st_mtim.tv_nsec))
            ? st.st_ctim
            : st.st_mtim;
    return TimespecToFileTime(older);
}

bool CopyFileContents(int from, int to) {
    struct stat st;
    // Taken before reading, which may move the access time that is copied at the end.
    if (::fstat(from, &st) != 0)
        return FailWithErrno(errno);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FailWithErrno(errno);
        if (n == 0)
            break;
        // write may take less than asked: after 4096 of 65536 bytes the next call starts at 4096.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(to, buffer.data() + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return FailWithErrno(errno);
            off += w;
        }
    }
    // Streams and stored attributes travel with the copy, as alternate streams do on Windows.
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size > 0) {
        std::string names(static_cast<size_t>(size), '\0');
        size = ::flistxattr(from, names.data(), names.size());
        // Names lie end to end with a null after each: "user.a" takes 7 bytes, so the next starts
        // at 7. A failed second listing leaves size negative and skips the loop.
        for (size_t pos = 0; size > 0 && pos < static_cast<size_t>(size);) {
            std::string name(names.c_str() + pos);
            pos += name.size() + 1;
            // The copy keeps its own creation time, and attributes outside "user." are left
            // behind.
            if (name.rfind("user.", 0) != 0 || name == kCreationTimeXattr)
                continue;
            ssize_t len = ::fgetxattr(from, name.c_str(), nullptr, 0);
            if (len < 0)
                continue;
            std::string value(static_cast<size_t>(len), '\0');
            len = ::fgetxattr(from, name.c_str(), value.data(), value.size());
            // A target file system without extended attributes drops them, as copying to FAT drops streams.
            if (len >= 0)
                ::fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(len), 0);
        }
    }
    ::fchmod(to, st.st_mode & 07777);
    // Times are set last because the writes change mtime. The mode comes after the attributes
    // because setting a "user." one needs write permission on the file, which a read-only mode
    // could deny.
    timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(to, times);
    return true;
}

DWORD CopyOutPath(const std::wstring& text, LPWSTR buffer, DWORD size) {
    // The size must cover the null: for "C:\a", 5 units get the text and 4 is returned; with 4
    // units the buffer is untouched and 5 is returned.
    if (!buffer || size <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

}  // namespace Platform
