// Windows-form paths <-> native paths, and the process's current folder.
#include "paths/pathmap.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <telvar/Utf16.h>

#include <cerrno>
#include <vector>

#include "telvar/Drives.h"
#include "base/errno_map.h"
#include "base/text.h"
#include "telvar/CodePoints.h"

namespace Platform {
namespace {

// Translates paths between Windows form and native form through the current drive map.
// ToNativePath finds the drive or folder a path starts from, resolves its components as text,
// converts each name and then, if that spelling is missing on disk, looks for one that differs
// only in case. FormPath goes the other way for both drive-letter and device paths. Native names
// that Windows could not express are carried in code points from U+F000 up, so they survive the
// way there and back. The current folder is not stored here but read from the process each time.
constexpr wchar_t kForbiddenBase = 0xF000;

// OpenedFileName builds names with this prefix and ToNativePath takes them apart, so both must use
// the same text.
constexpr std::wstring_view kOpenFilePrefix = L"\\Device\\OpenFile\\";

// These may occur in a native name but not in a Windows one. Slash and NUL are absent because no
// native name can contain them.
bool IsForbidden(unsigned c) {
    return (c >= 1 && c <= 31) || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
           c == '>' || c == '|';
}

bool IsLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The length test comes first so that substr takes exactly as many characters as the prefix has.
bool StartsWithIgnoreCase(std::wstring_view s, std::wstring_view prefix) {
    return s.size() >= prefix.size() && EqualIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// Splits on backslashes and resolves "." and ".." lexically, as Windows does before any file access.
void AppendComponents(std::wstring_view rest, std::vector<std::wstring>& parts) {
    size_t i = 0;
    // The bound includes rest.size(), so an empty text or a trailing backslash gives one empty
    // part, which is dropped below. This also absorbs leading and doubled backslashes.
    while (i <= rest.size()) {
        size_t j = rest.find(L'\\', i);
        if (j == std::wstring_view::npos)
            j = rest.size();
        std::wstring_view part = rest.substr(i, j - i);
        if (part == L"..") {
            // Parts already in the vector can be removed too, which is how "..\x" leaves the
            // current folder. With nothing left the ".." is ignored, so "C:\..\a" is "C:\a".
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != L".") {
            parts.emplace_back(part);
        }
        i = j + 1;
    }
}

// Where a Windows path starts: a drive of the map, or (for a relative path in a current folder that lies
// outside the map) a native folder.
struct PathBase {
    // Borrowed from the DriveMap, which must outlive this base. Null means that nativeFolder is
    // the starting point instead.
    const MappedDrive* drive = nullptr;
    std::string nativeFolder;
    std::vector<std::wstring> parts;
};

// The current folder as a base; false only when getcwd fails.
bool CurrentBase(const DriveMap& map, PathBase& base) {
    char buffer[4096];
    if (!::getcwd(buffer, sizeof buffer))
        return false;
    std::wstring windows;
    if (ToWindowsPath(buffer, windows)) {
        // ToWindowsPath fetches the drive map itself, so the letter is looked up again in the map
        // the caller holds. If that map lacks it, the result is false.
        base.drive = map.ByLetter(windows[0]);
        base.parts.clear();
        // Skips the three characters of "C:\", which FormPath always puts in front.
        AppendComponents(std::wstring_view(windows).substr(3), base.parts);
        return base.drive != nullptr;
    }
    base.drive = nullptr;
    base.nativeFolder = buffer;
    return true;
}

// Roots carry no trailing slash, and the file-system root may be an empty string: "" with usr and
// bin gives "/usr/bin", and "" with no parts gives "/".
std::string JoinNative(const std::string& root, const std::vector<std::string>& parts) {
    std::string out = root;
    for (const auto& p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

// The entry of `folder` whose Windows name equals `want` ignoring case; the first in byte order wins.
bool FindIgnoringCase(const std::string& folder, std::wstring_view want, std::string& found) {
    DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
    if (!dir)
        return false;
    bool any = false;
    while (dirent* e = ::readdir(dir)) {
        std::string_view name(e->d_name);
        if (name == "." || name == "..")
            continue;
        // The comparison is made in Windows form, so a native name with a colon is matched through
        // its substitute character, just as a program would have received it from
        // NativeNameToWindows.
        if (!EqualIgnoreCase(NativeNameToWindows(name), want))
            continue;
        // The order of readdir is not defined, so the smallest name is kept to make the choice
        // repeatable: "Readme" beats "readme" because R is 0x52 and r is 0x72.
        if (!any || name < found)
            found.assign(name);
        any = true;
    }
    ::closedir(dir);
    return any;
}

// Uses lstat, so a symbolic link counts even when its target is gone. On failure errno stays set,
// and ToNativePath reads it.
bool Exists(const std::string& native) {
    struct stat st;
    return ::lstat(native.c_str(), &st) == 0;
}

}  // namespace

std::wstring NativeNameToWindows(std::string_view name) {
    std::wstring out;
    out.reserve(name.size());
    for (size_t pos = 0; pos < name.size();) {
        auto b = static_cast<unsigned char>(name[pos]);
        if (b < 0x80) {
            // A colon, 0x3A, becomes U+F03A, and WindowsNameToNative turns it back.
            out += IsForbidden(b) ? static_cast<wchar_t>(kForbiddenBase + b) : static_cast<wchar_t>(b);
            ++pos;
            continue;
        }
        size_t start = pos;
        // The loop relies on pos moving forward even when decoding fails, as the bytes between
        // start and pos are then carried over one by one: 0xFF becomes U+F0FF.
        long c = DecodeUtf8(name, pos);
        if (c >= 0) {
            out += static_cast<wchar_t>(c);
        } else {
            for (size_t k = start; k < pos; ++k)
                out += static_cast<wchar_t>(kForbiddenBase + static_cast<unsigned char>(name[k]));
        }
    }
    return out;
}

std::string WindowsNameToNative(std::wstring_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t pos = 0; pos < name.size();) {
        auto c = static_cast<uint32_t>(name[pos]);
        if (c >= kForbiddenBase && c <= kForbiddenBase + 0xFF) {
            unsigned code = c - kForbiddenBase;
            // Only substitutes that NativeNameToWindows can produce are turned back into bytes.
            // U+F02F is not among them, so it cannot become a slash and split the name in two.
            if (code >= 0x80 || IsForbidden(code)) {
                out += static_cast<char>(code);
                ++pos;
                continue;
            }
        }
        long cp = NextWide(name, pos);
        if (cp <= 0)
            out += '?';  // no native name holds a NUL or text that is not Unicode
        else
            AppendUtf8(out, static_cast<char32_t>(cp));
    }
    return out;
}

// The name stands for an open descriptor: 7 gives "\Device\OpenFile\7", which ToNativePath maps to
// "/proc/self/fd/7". It is meaningful only in this process and while the descriptor stays open.
std::wstring OpenedFileName(int descriptor) {
    return std::wstring(kOpenFilePrefix) + std::to_wstring(descriptor);
}

// Success means the path could be translated, not that it exists. On failure the last error is
// set.
bool ToNativePath(std::wstring_view windowsPath, std::string& nativePath, PathUse use) {
    size_t nul = windowsPath.find(L'\0');
    if (nul != std::wstring_view::npos)
        windowsPath = windowsPath.substr(0, nul);
    if (windowsPath.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // A private copy is needed because slashes are rewritten, and the views taken below point into
    // it.
    std::wstring path(windowsPath);
    for (auto& c : path)
        if (c == L'/')
            c = L'\\';
    std::wstring_view p(path);
    // Must come before the general device test, since this prefix also starts with "\Device\" and
    // belongs to no drive.
    if (StartsWithIgnoreCase(p, kOpenFilePrefix)) {
        std::wstring_view digits = p.substr(kOpenFilePrefix.size());
        // Nine digits always fit a descriptor's int. Anything after the number, such as a further
        // component, is refused.
        if (digits.empty() || digits.size() > 9 ||
            digits.find_first_not_of(L"0123456789") != std::wstring_view::npos) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        nativePath = "/proc/self/fd/" + std::string(digits.begin(), digits.end());
        return true;
    }
    // The kernel's device form, as the file-system filter names files.
    if (StartsWithIgnoreCase(p, L"\\Device\\")) {
        std::wstring dos;
        // The path found starts with a drive letter, so the second call cannot come back to this
        // branch.
        return DevicePathToDosPath(p, dos) && ToNativePath(dos, nativePath, use);
    }
    // Kept until the function ends because base.drive points into it.
    auto map = CurrentDriveMap();
    PathBase base;

    // Long-path, device and NT prefixes name the same drives.
    if (p.size() >= 4 && p[0] == L'\\' && (p[1] == L'\\' || p[1] == L'?') && (p[2] == L'?' || p[2] == L'.') &&
        p[3] == L'\\' && !(p[1] == L'?' && p[2] == L'.')) {
        std::wstring_view rest = p.substr(4);
        if (StartsWithIgnoreCase(rest, L"UNC\\")) {
            SetLastError(ERROR_BAD_NETPATH);
            return false;
        }
        if (StartsWithIgnoreCase(rest, L"Volume{")) {
            size_t close = rest.find(L'}');
            if (close == std::wstring_view::npos) {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
            // Rebuilds the volume name with the "\\?\" prefix and a closing backslash for the
            // lookup, whichever of the three prefixes the caller used.
            std::wstring volume = L"\\\\?\\" + std::wstring(rest.substr(0, close + 1)) + L"\\";
            base.drive = map->ByVolumeName(volume);
            if (!base.drive) {
                SetLastError(ERROR_PATH_NOT_FOUND);
                return false;
            }
            AppendComponents(rest.substr(close + 1), base.parts);
        } else if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == L':' &&
                   (rest.size() == 2 || rest[2] == L'\\')) {
            // After a prefix the colon must be followed by a backslash or nothing, so "\\?\C:name"
            // is refused rather than taken relative to the current folder.
            base.drive = map->ByLetter(rest[0]);
            if (!base.drive) {
                SetLastError(ERROR_PATH_NOT_FOUND);
                return false;
            }
            AppendComponents(rest.substr(2), base.parts);
        } else {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
    } else if (p.size() >= 2 && p[0] == L'\\' && p[1] == L'\\') {
        // Remote shares are not mounted here.
        SetLastError(ERROR_BAD_NETPATH);
        return false;
    } else if (p.size() >= 2 && IsLetter(p[0]) && p[1] == L':') {
        base.drive = map->ByLetter(p[0]);
        if (!base.drive) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        std::wstring_view rest = p.substr(2);
        if (rest.empty() || rest[0] != L'\\') {
            // "C:name" is relative to the current folder when that lies on C:, else to C:'s root.
            PathBase current;
            if (CurrentBase(*map, current) && current.drive == base.drive)
                base.parts = current.parts;
        }
        AppendComponents(rest, base.parts);
    } else if (p[0] == L'\\') {
        // Rooted on the current folder's drive.
        PathBase current;
        // Falls back to C when getcwd fails or the current folder lies outside the map, since a
        // rooted path needs some drive.
        base.drive = CurrentBase(*map, current) && current.drive ? current.drive : map->ByLetter(L'C');
        if (!base.drive) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        AppendComponents(p, base.parts);
    } else {
        // May leave base.drive null and set nativeFolder, which the choice of root below takes
        // into account.
        if (!CurrentBase(*map, base)) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        AppendComponents(p, base.parts);
    }

    std::string root = base.drive ? base.drive->info.root : base.nativeFolder;
    std::vector<std::string> native;
    native.reserve(base.parts.size());
    for (const auto& part : base.parts)
        native.push_back(WindowsNameToNative(part));
    nativePath = JoinNative(root, native);
    // The case search is costly and helps only with ENOENT. For other errors, such as a denied
    // folder, the path is returned as it is and the caller's own file call meets the error. The
    // errno test must directly follow Exists.
    if (native.empty() || Exists(nativePath) || errno != ENOENT)
        return true;

    // The spelling given does not exist: match each missing component ignoring case, as Windows would find
    // it. A create keeps its last component as spelled.
    size_t matchable = use == PathUse::Create ? native.size() - 1 : native.size();
    std::string prefix = root;
    size_t i = 0;
    // Every component is tried as spelled before its folder is listed. With /usr/local on disk and
    // an empty root, creating "C:\USR\Local\new.txt" finds usr, then local, and leaves new.txt to
    // the loop below.
    for (; i < matchable; ++i) {
        std::string candidate = prefix + "/" + native[i];
        if (Exists(candidate)) {
            prefix = std::move(candidate);
            continue;
        }
        std::string found;
        // Takes the Windows form from base.parts, while native holds the converted name at the
        // same index, so the two lists must stay parallel.
        if (!FindIgnoringCase(prefix, base.parts[i], found))
            break;
        prefix += "/" + found;
    }
    // From the first component without a match onward, names stay as spelled, so a path that does
    // not exist still comes out complete.
    for (; i < native.size(); ++i)
        prefix += "/" + native[i];
    nativePath = std::move(prefix);
    return true;
}

namespace {

// Splits a native path into normalised components, relative ones against the current folder.
bool NativeComponents(std::string_view nativePath, std::vector<std::string_view>& parts,
                      std::string& storage) {
    if (nativePath.empty())
        return false;
    if (nativePath[0] != '/') {
        char buffer[4096];
        if (!::getcwd(buffer, sizeof buffer))
            return false;
        // The parts are views, so the joined text has to live in the caller's storage. For an
        // absolute path they point into the caller's own string instead.
        storage = std::string(buffer) + "/" + std::string(nativePath);
        nativePath = storage;
    }
    size_t i = 0;
    while (i <= nativePath.size()) {
        size_t j = nativePath.find('/', i);
        if (j == std::string_view::npos)
            j = nativePath.size();
        std::string_view part = nativePath.substr(i, j - i);
        if (part == "..") {
            // Resolved as text without following symbolic links, and ignored at the root.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    return true;
}

// Finds the drive and the components of a native path below its root.
const MappedDrive* Locate(const DriveMap& map, std::string_view nativePath,
                          std::vector<std::string_view>& below, std::string& storage) {
    std::vector<std::string_view> parts;
    if (!NativeComponents(nativePath, parts, storage))
        return nullptr;
    // The path is rebuilt from its cleaned parts so that the drive lookup sees no dots, doubled
    // slashes or trailing slash.
    std::string normal;
    for (auto part : parts) {
        normal += '/';
        normal += part;
    }
    if (normal.empty())
        normal = "/";
    const MappedDrive* drive = map.ForNative(normal);
    if (!drive)
        return nullptr;
    // Each slash in a root stands for one component: "/mnt/data" has two, so "/mnt/data/a/b"
    // leaves a and b, while an empty root leaves everything. This relies on ForNative returning a
    // root that is a whole-component prefix of the path.
    size_t rootParts = 0;
    for (char c : drive->info.root)
        if (c == '/')
            ++rootParts;
    below.assign(parts.begin() + static_cast<long>(rootParts), parts.end());
    return drive;
}

}  // namespace

namespace {

// The drive's own prefix ("C:" or "\Device\HarddiskVolume1") followed by the Windows form of the rest.
bool FormPath(std::string_view nativePath, bool device, std::wstring& result) {
    auto map = CurrentDriveMap();
    std::vector<std::string_view> below;
    // Must live as long as below, whose views can point into it.
    std::string storage;
    const MappedDrive* drive = Locate(*map, nativePath, below, storage);
    if (!drive) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::wstring out = device ? drive->info.device : std::wstring{drive->info.letter, L':'};
    // Added even when nothing follows, so a drive root comes out as "C:\". CurrentBase and
    // TempPath depend on these first three characters.
    out += L'\\';
    for (size_t i = 0; i < below.size(); ++i) {
        if (i)
            out += L'\\';
        out += NativeNameToWindows(below[i]);
    }
    // Assigned only on success, so a failed call leaves the caller's string as it was.
    result = std::move(out);
    return true;
}

}  // namespace

// Works on the text of the path, which need not exist. A relative path is taken from the current
// folder.
bool ToWindowsPath(std::string_view nativePath, std::wstring& windowsPath) {
    return FormPath(nativePath, false, windowsPath);
}

bool ToDevicePath(std::string_view nativePath, std::wstring& devicePath) {
    return FormPath(nativePath, true, devicePath);
}

bool DevicePathToDosPath(std::wstring_view devicePath, std::wstring& dosPath) {
    auto map = CurrentDriveMap();
    for (const auto& drive : map->drives) {
        const std::wstring& device = drive.info.device;
        if (!StartsWithIgnoreCase(devicePath, device))
            continue;
        std::wstring_view rest = devicePath.substr(device.size());
        if (!rest.empty() && rest[0] != L'\\')
            continue;  // HarddiskVolume1 is not HarddiskVolume12
        // The output must not own the text that devicePath views, as it is overwritten before the
        // rest is read.
        dosPath.assign(1, drive.info.letter);
        dosPath += L':';
        // A bare device name means the root and gets a backslash. Otherwise rest already begins
        // with one, so "\Device\HarddiskVolume1\a" becomes "C:\a" if that device has the letter C.
        dosPath += rest.empty() ? std::wstring_view(L"\\") : rest;
        return true;
    }
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
}

}  // namespace Platform

DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    char buffer[4096];
    if (!::getcwd(buffer, sizeof buffer)) {
        SetLastError(Platform::Win32ErrorFromErrno(errno));
        return 0;
    }
    std::wstring folder;
    // A current folder outside the drive map has no Windows form, so the call returns 0 with the
    // error set by the conversion.
    if (!Platform::ToWindowsPath(buffer, folder))
        return 0;
    // A short or null buffer returns the size with the terminator, success the length without it:
    // for "C:\tmp" that is 7 against 6.
    if (nBufferLength < folder.size() + 1 || !lpBuffer)
        return static_cast<DWORD>(folder.size() + 1);
    std::wmemcpy(lpBuffer, folder.c_str(), folder.size() + 1);
    return static_cast<DWORD>(folder.size());
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName) {
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string native;
    if (!Platform::ToNativePath(lpPathName, native))
        return FALSE;
    // Changes the folder of the whole process, so relative paths on every thread resolve
    // differently afterwards.
    if (::chdir(native.c_str()) != 0) {
        // Saved at once because later calls may overwrite errno.
        int error = errno;
        SetLastError(error == ENOTDIR ? ERROR_DIRECTORY : Platform::Win32ErrorFromErrno(error, native));
        return FALSE;
    }
    return TRUE;
}
