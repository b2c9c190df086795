// Special folders, machine folders, the program's own path and environment variables.
#include <windows.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <telvar/Utf16.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "base/config.h"
#include "base/errno_map.h"
#include "paths/pathmap.h"
#include "base/text.h"

// Answers Win32 questions about well-known folders and environment variables from the native
// system. A folder id goes through NativeFolder to a native path, and ToWindowsPath then turns
// that path into its Windows form. Variable lookups try the folder-backed names first and the
// process environment after them, and Expand builds on the same lookup. The exported functions add
// argument checks and the Win32 buffer-size rules, with the narrow ones counting UTF-8 bytes. No
// folder is cached, so a changed HOME or XDG variable shows in the next call.
extern char** environ;

namespace Platform {
namespace {

// Only an absolute value counts. Unset, empty and relative values all come back as an empty
// string, which callers take as "use the default": HOME=work is treated like no HOME at all.
std::string EnvFolder(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

std::string Home() {
    std::string home = EnvFolder("HOME");
    if (!home.empty())
        return home;
    // The effective user decides here, not the real one. The returned record belongs to the C
    // library and later calls may overwrite it, so the folder is copied into a string at once.
    const passwd* pw = ::getpwuid(::geteuid());
    return pw && pw->pw_dir ? pw->pw_dir : "/";
}

// The belowHome text must start with a slash because it is appended directly. If Home() is "/",
// the result starts with two slashes, which the path conversion drops as an empty component.
std::string XdgOr(const char* name, const char* belowHome) {
    std::string value = EnvFolder(name);
    return value.empty() ? Home() + belowHome : value;
}

// A folder of user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop"), or $HOME/<fallback>.
std::string XdgUserDir(const std::string& key, const char* fallback) {
    // A missing or unreadable file needs no check: getline then fails on the first try and the
    // fallback below applies.
    std::ifstream in(XdgOr("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        // The prefix test runs first, so line.back() is never called on an empty line. Including
        // the equals sign and quote in the prefix keeps a longer key with the same beginning from
        // matching.
        if (line.rfind(key + "=\"", 0) != 0 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size() + 2, line.size() - key.size() - 3);
        if (value.rfind("$HOME", 0) == 0)
            value = Home() + value.substr(5);
        // An entry that is still not absolute is passed over and the search goes on, so the first
        // usable line for the key wins.
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return Home() + "/" + fallback;
}

// Trailing slashes go, but a lone "/" is kept so that the root does not turn into an empty string:
// "/var/tmp//" becomes "/var/tmp".
std::string TempFolder() {
    std::string tmp = EnvFolder("TMPDIR");
    while (tmp.size() > 1 && tmp.back() == '/')
        tmp.pop_back();
    return tmp.empty() ? "/tmp" : tmp;
}

// Machine-wide shell folders share one base below RootPath, apart from the per-user tree that
// UserShell builds.
std::string Common(const char* name) {
    return RootPath("/var/lib/telvar-common/") + name;
}

// Per-user shell folders that have no XDG counterpart live beside the user's configuration.
std::string UserShell(const char* name) {
    return XdgOr("XDG_CONFIG_HOME", "/.config") + "/telvar-shell/" + name;
}

// Separates an id that is not known from one that is known but has no folder on disk.
// SHGetFolderPathW reports the two with different error codes, while FolderOf treats both as
// failure.
enum class FolderKind { Unknown, Virtual, Folder };

// Expects an id without CSIDL flag bits, since a flagged value would match no case. The out string
// is written only when the result is Folder, and nothing here checks that the folder exists or
// creates it.
FolderKind NativeFolder(int csidl, std::string& out) {
    switch (csidl) {
        case CSIDL_COMMON_APPDATA:
        case CSIDL_PROGRAM_FILES_COMMON:
        case CSIDL_PROGRAM_FILES_COMMONX86:
            out = RootPath("/var/lib");
            break;
        // The 32-bit and 64-bit ids share one folder, so a program that compares the two sees
        // equal paths.
        case CSIDL_PROGRAM_FILES:
        case CSIDL_PROGRAM_FILESX86:
            out = RootPath("/opt");
            break;
        case CSIDL_WINDOWS:
            out = RootPath("/usr");
            break;
        case CSIDL_SYSTEM:
        case CSIDL_SYSTEMX86:
            out = RootPath("/usr/bin");
            break;
        case CSIDL_FONTS:
            out = RootPath("/usr/share/fonts");
            break;
        case CSIDL_COMMON_DESKTOPDIRECTORY:
            out = Common("Desktop");
            break;
        case CSIDL_COMMON_DOCUMENTS:
            out = Common("Documents");
            break;
        case CSIDL_COMMON_STARTMENU:
            out = Common("Start Menu");
            break;
        case CSIDL_COMMON_PROGRAMS:
            out = Common("Start Menu/Programs");
            break;
        case CSIDL_COMMON_STARTUP:
        case CSIDL_COMMON_ALTSTARTUP:
            out = Common("Start Menu/Programs/Startup");
            break;
        case CSIDL_COMMON_ADMINTOOLS:
            out = Common("Start Menu/Programs/Administrative Tools");
            break;
        case CSIDL_COMMON_FAVORITES:
            out = Common("Favorites");
            break;
        case CSIDL_COMMON_TEMPLATES:
            out = Common("Templates");
            break;
        case CSIDL_COMMON_MUSIC:
            out = Common("Music");
            break;
        case CSIDL_COMMON_PICTURES:
            out = Common("Pictures");
            break;
        case CSIDL_COMMON_VIDEO:
            out = Common("Videos");
            break;
        case CSIDL_PROFILE:
            out = Home();
            break;
        case CSIDL_APPDATA:
            out = XdgOr("XDG_CONFIG_HOME", "/.config");
            break;
        case CSIDL_LOCAL_APPDATA:
            out = XdgOr("XDG_DATA_HOME", "/.local/share");
            break;
        case CSIDL_INTERNET_CACHE:
            out = XdgOr("XDG_CACHE_HOME", "/.cache");
            break;
        // The desktop as shell root and the desktop as a directory both resolve to the user's real
        // desktop folder, so the first is not treated as Virtual.
        case CSIDL_DESKTOP:
        case CSIDL_DESKTOPDIRECTORY:
            out = XdgUserDir("XDG_DESKTOP_DIR", "Desktop");
            break;
        case CSIDL_PERSONAL:
            out = XdgUserDir("XDG_DOCUMENTS_DIR", "Documents");
            break;
        case CSIDL_MYPICTURES:
            out = XdgUserDir("XDG_PICTURES_DIR", "Pictures");
            break;
        case CSIDL_MYMUSIC:
            out = XdgUserDir("XDG_MUSIC_DIR", "Music");
            break;
        case CSIDL_MYVIDEO:
            out = XdgUserDir("XDG_VIDEOS_DIR", "Videos");
            break;
        case CSIDL_TEMPLATES:
            out = XdgUserDir("XDG_TEMPLATES_DIR", "Templates");
            break;
        case CSIDL_STARTMENU:
            out = UserShell("Start Menu");
            break;
        case CSIDL_PROGRAMS:
            out = UserShell("Start Menu/Programs");
            break;
        case CSIDL_STARTUP:
        case CSIDL_ALTSTARTUP:
            out = UserShell("Start Menu/Programs/Startup");
            break;
        case CSIDL_ADMINTOOLS:
            out = UserShell("Start Menu/Programs/Administrative Tools");
            break;
        case CSIDL_FAVORITES:
            out = UserShell("Favorites");
            break;
        case CSIDL_RECENT:
            out = UserShell("Recent");
            break;
        case CSIDL_SENDTO:
            out = UserShell("SendTo");
            break;
        case CSIDL_NETHOOD:
            out = UserShell("Network Shortcuts");
            break;
        case CSIDL_PRINTHOOD:
            out = UserShell("Printer Shortcuts");
            break;
        case CSIDL_COOKIES:
            out = UserShell("Cookies");
            break;
        case CSIDL_HISTORY:
            out = UserShell("History");
            break;
        case CSIDL_CONTROLS:
        case CSIDL_PRINTERS:
        case CSIDL_BITBUCKET:
        case CSIDL_DRIVES:
        case CSIDL_NETWORK:
            return FolderKind::Virtual;  // shell namespaces without a folder
        default:
            return FolderKind::Unknown;
    }
    return FolderKind::Folder;
}

// Windows form of a native folder, or false with the last error set.
bool WindowsFolder(const std::string& native, std::wstring& windows) {
    return ToWindowsPath(native, windows);
}

// The Win32 size protocol of GetWindowsDirectory and friends: the length on success, else the size needed.
template <typename Size>
Size CopyWithSize(const std::wstring& text, LPWSTR buffer, Size size) {
    // Sizes are in characters and must leave room for the terminator. For a text of 6 characters,
    // size 6 returns 7 and leaves the buffer untouched, while size 7 copies and returns 6. A
    // caller can therefore tell a short buffer by a result larger than its size.
    if (!buffer || size < text.size() + 1)
        return static_cast<Size>(text.size() + 1);
    std::wmemcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<Size>(text.size());
}

// Chosen by the buffer's type. The text is converted before it is measured, because one wide
// character can take several UTF-8 bytes and both the test and the result count bytes.
template <typename Size>
Size CopyWithSize(const std::wstring& text, LPSTR buffer, Size size) {
    std::string narrow = WideToUtf8(text);
    if (!buffer || size < narrow.size() + 1)
        return static_cast<Size>(narrow.size() + 1);
    std::memcpy(buffer, narrow.c_str(), narrow.size() + 1);
    return static_cast<Size>(narrow.size());
}

// Callers here pass ids that NativeFolder maps to real folders, so a false result means that the
// drive map gave the native path no Windows form.
bool FolderOf(int csidl, std::wstring& windows) {
    std::string native;
    if (NativeFolder(csidl, native) != FolderKind::Folder)
        return false;
    return WindowsFolder(native, windows);
}

bool TempPath(std::wstring& windows) {
    if (!WindowsFolder(TempFolder(), windows))
        return false;
    // A drive root such as "C:\" already ends in a backslash and must not get a second one.
    // Calling back() is valid because a successful conversion yields at least those three
    // characters.
    if (windows.back() != L'\\')
        windows += L'\\';
    return true;
}

// Variables a Windows program expects in every environment, answered from the folders above.
std::optional<std::wstring> FolderVariable(std::wstring_view name) {
    // Names are matched ignoring case and the first match decides. An entry added here takes
    // precedence over an environment entry of the same name, because Variable asks this function
    // first.
    static const struct {
        const wchar_t* name;
        int csidl;
    } kFolders[] = {
        {L"SystemRoot", CSIDL_WINDOWS},
        {L"windir", CSIDL_WINDOWS},
        {L"ProgramFiles", CSIDL_PROGRAM_FILES},
        {L"ProgramFiles(x86)", CSIDL_PROGRAM_FILESX86},
        {L"ProgramW6432", CSIDL_PROGRAM_FILES},
        {L"CommonProgramFiles", CSIDL_PROGRAM_FILES_COMMON},
        {L"CommonProgramFiles(x86)", CSIDL_PROGRAM_FILES_COMMONX86},
        {L"CommonProgramW6432", CSIDL_PROGRAM_FILES_COMMON},
        {L"ProgramData", CSIDL_COMMON_APPDATA},
        {L"ALLUSERSPROFILE", CSIDL_COMMON_APPDATA},
        {L"APPDATA", CSIDL_APPDATA},
        {L"LOCALAPPDATA", CSIDL_LOCAL_APPDATA},
        {L"USERPROFILE", CSIDL_PROFILE},
    };
    std::wstring value;
    for (const auto& f : kFolders) {
        if (EqualIgnoreCase(name, f.name))
            return FolderOf(f.csidl, value) ? std::optional(value) : std::nullopt;
    }
    if (EqualIgnoreCase(name, L"TEMP") || EqualIgnoreCase(name, L"TMP")) {
        if (!TempPath(value))
            return std::nullopt;
        // TempPath adds a trailing backslash that the variables go without, so "C:\tmp\" becomes
        // "C:\tmp". The length test spares "C:\", since a bare "C:" would mean the current folder
        // on that drive.
        if (value.size() > 3)
            value.pop_back();
        return value;
    }
    if (EqualIgnoreCase(name, L"SystemDrive") || EqualIgnoreCase(name, L"HOMEDRIVE") ||
        EqualIgnoreCase(name, L"HOMEPATH")) {
        // SystemDrive comes from the Windows folder, the other two from the profile, so they can
        // name different drives if the map places those folders apart.
        bool system = EqualIgnoreCase(name, L"SystemDrive");
        if (!FolderOf(system ? CSIDL_WINDOWS : CSIDL_PROFILE, value))
            return std::nullopt;
        if (EqualIgnoreCase(name, L"HOMEPATH"))
            return value.size() > 2 ? value.substr(2) : std::wstring(L"\\");
        return value.substr(0, 2);
    }
    return std::nullopt;
}

std::optional<std::wstring> Variable(std::wstring_view name) {
    if (name.empty())
        return std::nullopt;
    // An empty optional covers both a name that is not in the table and a folder without a Windows
    // form. In either case the process environment still gets its chance.
    if (auto folder = FolderVariable(name))
        return folder;
    std::string narrow = WideToUtf8(name);
    // An exact spelling wins over one that differs in case. The value is converted at once because
    // the pointer refers to the environment itself, which a later setenv may change.
    if (const char* value = std::getenv(narrow.c_str()))
        return Utf8ToWide(value);
    // Windows names are case-insensitive.
    for (char** e = environ; e && *e; ++e) {
        // Entries without an equals sign are skipped. The first entry that matches ignoring case
        // is returned, so "Path" finds PATH when no entry is spelled "Path". The loop also accepts
        // a null environ, which clearenv can leave behind.
        const char* eq = std::strchr(*e, '=');
        if (eq && EqualIgnoreCase(Utf8ToWide(std::string_view(*e, static_cast<size_t>(eq - *e))), name))
            return Utf8ToWide(eq + 1);
    }
    return std::nullopt;
}

// Makes a single pass from left to right. Substituted values go straight to the output and are not
// scanned again, so a percent sign inside a value cannot start another expansion.
std::wstring Expand(std::wstring_view src) {
    std::wstring out;
    for (size_t i = 0; i < src.size();) {
        size_t open = src.find(L'%', i);
        if (open == std::wstring_view::npos) {
            out += src.substr(i);
            break;
        }
        out += src.substr(i, open - i);
        size_t close = src.find(L'%', open + 1);
        if (close == std::wstring_view::npos) {
            // A percent sign without a partner is ordinary text, so "50% done" comes back
            // unchanged.
            out += src.substr(open);
            break;
        }
        // For "%%" the name is empty, Variable finds nothing, and both signs are kept.
        auto value = Variable(src.substr(open + 1, close - open - 1));
        if (value) {
            out += *value;
        } else {
            out += src.substr(open, close - open + 1);  // an unknown name stays as written
        }
        // The closing sign is used up whether or not the name was known, so it never opens the
        // next name.
        i = close + 1;
    }
    return out;
}

std::wstring Wide(LPCSTR text) {
    return text ? Utf8ToWide(text) : std::wstring();
}

}  // namespace
}  // namespace Platform

using Platform::CopyWithSize;

// The window, token and dwFlags arguments have no effect. The buffer must hold MAX_PATH
// characters, as there is no size argument to check against.
HRESULT WINAPI SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath) {
    if (!pszPath)
        return E_INVALIDARG;
    // Cleared before anything can fail, so that the caller finds an empty string rather than old
    // content on error.
    pszPath[0] = L'\0';
    std::string native;
    // The flag bits share the integer with the id and must be masked off for the lookup. The
    // create flag is read from the unmasked value further down.
    switch (Platform::NativeFolder(csidl & ~CSIDL_FLAG_MASK, native)) {
        case Platform::FolderKind::Unknown:
            return E_INVALIDARG;
        case Platform::FolderKind::Virtual:
            return E_FAIL;
        case Platform::FolderKind::Folder:
            break;
    }
    std::wstring windows;
    if (!Platform::WindowsFolder(native, windows))
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    // With the terminator, 259 characters are the most that fit. Testing this before the create
    // step avoids making a folder whose path could not be returned.
    if (windows.size() >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::error_code ec;
    if (csidl & CSIDL_FLAG_CREATE) {
        // Creates missing parents too, and a folder that already exists is no error. The
        // error_code overload keeps exceptions from crossing the Win32 boundary.
        std::filesystem::create_directories(native, ec);
        if (ec)
            return HRESULT_FROM_WIN32(Platform::Win32ErrorFromErrno(ec.value(), native));
    }
    std::wmemcpy(pszPath, windows.c_str(), windows.size() + 1);
    // S_FALSE is still a success code: the path has been filled in, but no directory exists there
    // at the moment.
    return std::filesystem::is_directory(native, ec) ? S_OK : S_FALSE;
}

HRESULT WINAPI SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath) {
    if (!pszPath)
        return E_INVALIDARG;
    WCHAR wide[MAX_PATH];
    HRESULT hr = SHGetFolderPathW(hwnd, csidl, hToken, dwFlags, wide);
    // On failure the caller gets an empty string here too. S_FALSE is not a failure, so it passes
    // on to the conversion and is returned unchanged.
    pszPath[0] = '\0';
    if (FAILED(hr))
        return hr;
    std::string narrow = Platform::WideToUtf8(wide);
    // A path that fitted as wide text can be too long as UTF-8: 100 characters of three bytes each
    // need 300 bytes. A folder requested with the create flag exists by then.
    if (narrow.size() >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::memcpy(pszPath, narrow.c_str(), narrow.size() + 1);
    return hr;
}

BOOL WINAPI SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate) {
    return SUCCEEDED(SHGetFolderPathW(hwnd, csidl | (fCreate ? CSIDL_FLAG_CREATE : 0), nullptr,
                                      SHGFP_TYPE_CURRENT, pszPath));
}

BOOL WINAPI SHGetSpecialFolderPathA(HWND hwnd, LPSTR pszPath, int csidl, BOOL fCreate) {
    return SUCCEEDED(SHGetFolderPathA(hwnd, csidl | (fCreate ? CSIDL_FLAG_CREATE : 0), nullptr,
                                      SHGFP_TYPE_CURRENT, pszPath));
}

namespace {

// The buffer's type selects the wide or the narrow CopyWithSize. Zero means failure, with the last
// error left by the path conversion.
template <typename Char>
UINT FolderWithSize(int csidl, Char* buffer, UINT size) {
    std::wstring windows;
    if (!Platform::FolderOf(csidl, windows))
        return 0;
    return CopyWithSize(windows, buffer, size);
}

// The length returned includes the trailing backslash that TempPath guarantees, so callers can
// append a file name directly.
template <typename Char>
DWORD TempWithSize(Char* buffer, DWORD size) {
    std::wstring windows;
    if (!Platform::TempPath(windows))
        return 0;
    return CopyWithSize(windows, buffer, size);
}

}  // namespace

UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return FolderWithSize(CSIDL_WINDOWS, lpBuffer, uSize);
}
UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return FolderWithSize(CSIDL_WINDOWS, lpBuffer, uSize);
}
UINT WINAPI GetSystemWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return FolderWithSize(CSIDL_WINDOWS, lpBuffer, uSize);
}
UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return FolderWithSize(CSIDL_SYSTEM, lpBuffer, uSize);
}
UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return FolderWithSize(CSIDL_SYSTEM, lpBuffer, uSize);
}
DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    // This API takes the length before the buffer, the reverse of the helper's order.
    return TempWithSize(lpBuffer, nBufferLength);
}
DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    return TempWithSize(lpBuffer, nBufferLength);
}

DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
    if (!lpSrc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The result counts the terminator on success as well, unlike CopyWithSize: an expansion of 5
    // characters returns 6 whether or not it was copied.
    std::wstring result = Platform::Expand(lpSrc);
    // The count includes the terminator; a short buffer is left alone and gets the count it needs.
    if (lpDst && nSize >= result.size() + 1)
        std::wmemcpy(lpDst, result.c_str(), result.size() + 1);
    return static_cast<DWORD>(result.size() + 1);
}

DWORD WINAPI ExpandEnvironmentStringsA(LPCSTR lpSrc, LPSTR lpDst, DWORD nSize) {
    if (!lpSrc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The source is widened, expanded and narrowed again, so both the size test and the returned
    // count are in UTF-8 bytes.
    std::string result = Platform::WideToUtf8(Platform::Expand(Platform::Wide(lpSrc)));
    if (lpDst && nSize >= result.size() + 1)
        std::memcpy(lpDst, result.c_str(), result.size() + 1);
    return static_cast<DWORD>(result.size() + 1);
}

DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto value = Platform::Variable(lpName);
    if (!value) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    // An empty value has length 0, the same number that signals failure. Setting ERROR_SUCCESS
    // lets the caller tell it from ERROR_ENVVAR_NOT_FOUND.
    if (value->empty()) {
        if (lpBuffer && nSize)
            lpBuffer[0] = L'\0';
        SetLastError(ERROR_SUCCESS);
        return 0;
    }
    return CopyWithSize(*value, lpBuffer, nSize);
}

BOOL WINAPI SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
    // An equals sign ends the name in an environment entry, so a name containing one could not be
    // read back.
    if (!lpName || !*lpName || std::wcschr(lpName, L'=')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = Platform::WideToUtf8(lpName);
    // A null value removes the variable, while an empty string sets it to empty. The 1 tells
    // setenv to replace an existing value, and setenv copies both strings, so the temporaries may
    // end with the statement.
    int rc =
        lpValue ? ::setenv(name.c_str(), Platform::WideToUtf8(lpValue).c_str(), 1) : ::unsetenv(name.c_str());
    if (rc != 0) {
        SetLastError(Platform::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}
