/*
 * Answers questions about programs and processes: version strings, description, icon, image path,
 * start time, and the readable forms of paths and socket addresses. The functions keep no state
 * between calls and release the handles and modules they open before returning. GetFileDescription
 * builds on GetVersionString, and GetProcessImagePath uses DevicePathToDrivePath when the system
 * can name the image only by its device. Where a needed length is not known beforehand, several of
 * them double a buffer and ask again, up to a fixed limit.
 */
#include "wardhost/firewall/AppInfo.h"

#include <psapi.h>
#include <userenv.h>
#include <winver.h>

#include <cstring>
#include <cwchar>

namespace {

// The last element of a path; empty when there is none.
std::wstring FileNameOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The length is checked first, so a text shorter than the prefix never matches, even when it
// agrees as far as it goes.
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// Carries the request through the LONG_PTR of the resource enumeration. It lives on
// ExtractIconResource's stack, which is enough because the enumeration ends before that function
// returns; out belongs to the caller.
struct IconSearch {
    std::vector<uint8_t>* out;
    int cx, cy;
};

// Called for one icon group at a time; TRUE goes on to the next group and FALSE ends the
// enumeration. A group is only a directory of sizes, so the best match for cx and cy is chosen
// there and its image is then loaded as a separate RT_ICON resource.
BOOL CALLBACK TryIconGroup(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR param) {
    auto* search = reinterpret_cast<IconSearch*>(param);
    HRSRC group = FindResourceW(module, name, type);
    HGLOBAL groupData = group ? LoadResource(module, group) : nullptr;
    auto* directory = groupData ? static_cast<PBYTE>(LockResource(groupData)) : nullptr;
    if (!directory)
        return TRUE;
    int id = LookupIconIdFromDirectoryEx(directory, TRUE, search->cx, search->cy, LR_DEFAULTCOLOR);
    HRSRC icon = id ? FindResourceW(module, MAKEINTRESOURCEW(id), RT_ICON) : nullptr;
    HGLOBAL iconData = icon ? LoadResource(module, icon) : nullptr;
    auto* bytes = iconData ? static_cast<const uint8_t*>(LockResource(iconData)) : nullptr;
    if (!bytes)
        return TRUE;  // this group's best icon is missing: try the next group
    // Copied, because the resource memory belongs to the module, which ExtractIconResource frees
    // after the enumeration.
    search->out->assign(bytes, bytes + SizeofResource(module, icon));
    return FALSE;
}

// Types for functions that GetProcessImagePath looks up at run time; the calling convention and
// parameters must match the system's.
typedef DWORD(WINAPI* GetProcessImageFileNameWFn)(HANDLE, LPWSTR, DWORD);
typedef BOOL(WINAPI* QueryFullProcessImageNameWFn)(HANDLE, DWORD, LPWSTR, PDWORD);
typedef DWORD(WINAPI* GetModuleFileNameExWFn)(HANDLE, HMODULE, LPWSTR, DWORD);

}  // namespace

bool GetVersionString(std::wstring& out, const std::wstring& file, const std::wstring& key) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    if (size == 0)
        return false;
    std::vector<BYTE> info(size);
    if (!GetFileVersionInfoW(file.c_str(), handle, size, info.data()))
        return false;
    LPVOID table = nullptr;
    UINT tableSize = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &table, &tableSize))
        return false;
    const auto* words = static_cast<const WORD*>(table);
    // The table holds pairs of language and code page, and its size is in bytes. Eight bytes are
    // four words, so i takes 0 and 2; the condition on i + 1 leaves out an incomplete pair.
    for (UINT i = 0; i + 1 < tableSize / sizeof(WORD); i += 2) {
        wchar_t subBlock[64];
        if (std::swprintf(subBlock, 64, L"\\StringFileInfo\\%04x%04x\\%ls", words[i], words[i + 1],
                          key.c_str()) < 0)
            continue;
        LPVOID value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(info.data(), subBlock, &value, &length) || length == 0)
            continue;
        const auto* text = static_cast<const wchar_t*>(value);
        // value points into info, so the text is copied before that buffer goes. wcsnlen stops at
        // the terminator, which the reported length may include.
        out.assign(text, wcsnlen(text, length));
        // A key that is present but empty counts as found and yields the file name.
        if (out.empty())
            out = FileNameOf(file);
        return true;
    }
    return false;
}

bool GetFileDescription(std::wstring& out, const std::wstring& path) {
    std::wstring description;
    // Read into a local, so out stays as it was when this function fails. The test for empty text
    // matters when the path ends in a separator: the file name GetVersionString falls back on is
    // then empty too.
    if (GetVersionString(description, path, L"FileDescription") && !description.empty()) {
        out = description;
        return true;
    }
    std::wstring name = FileNameOf(path);
    if (name.empty())
        return false;
    out = name;
    return true;
}

// Gives the bare RT_ICON data, without the directory that an .ico file starts with. out is cleared
// first, so after any failure it is empty.
bool ExtractIconResource(std::vector<uint8_t>& out, const std::wstring& file, int cx, int cy) {
    out.clear();
    // Loaded as data only: the file is mapped for its resources and none of its code runs.
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return false;
    IconSearch search{&out, cx, cy};
    // The result is not used, since it is also FALSE when the callback stops after finding an
    // icon. Whether out was filled decides instead.
    EnumResourceNamesW(module, RT_GROUP_ICON, &TryIconGroup, reinterpret_cast<LONG_PTR>(&search));
    FreeLibrary(module);
    return !out.empty();
}

bool DevicePathToDrivePath(std::wstring& out, const std::wstring& devicePath) {
    out.clear();
    // Network paths have no drive device and become UNC paths: \Device\Mup\server\share\a.exe
    // turns into \\server\share\a.exe.
    for (const wchar_t* prefix : {L"\\Device\\Mup\\", L"\\Device\\LanmanRedirector\\"}) {
        if (StartsWithNoCase(devicePath, prefix)) {
            out = L"\\\\" + devicePath.substr(std::wcslen(prefix));
            return true;
        }
    }
    // The first letter whose device matches wins and is written in lower case: with c: on
    // \Device\HarddiskVolume2, \Device\HarddiskVolume2\x.exe becomes c:\x.exe.
    for (wchar_t letter = L'a'; letter <= L'z'; ++letter) {
        wchar_t drive[3] = {letter, L':', 0};
        std::vector<wchar_t> device(MAX_PATH);
        DWORD length = 0;
        while ((length = QueryDosDeviceW(drive, device.data(), static_cast<DWORD>(device.size()))) == 0 &&
               GetLastError() == ERROR_INSUFFICIENT_BUFFER && device.size() < 0x10000)
            device.resize(device.size() * 2);
        if (length == 0)
            continue;
        // QueryDosDeviceW returns a list of strings, each ended by a zero; constructing from the
        // pointer takes the first, which is the current mapping.
        std::wstring name(device.data());
        // The device must end where the path's element ends: HarddiskVolume1 is no prefix of
        // HarddiskVolume10.
        if (name.empty() || !StartsWithNoCase(devicePath, name))
            continue;
        if (devicePath.size() > name.size() && devicePath[name.size()] != L'\\')
            continue;
        out = std::wstring(drive) + devicePath.substr(name.size());
        return true;
    }
    return false;
}

// Uses the first function the system offers: QueryFullProcessImageNameW, then
// GetProcessImageFileNameW, whose device path needs converting, then GetModuleFileNameExW. The two
// modules stay loaded until after the loop because the function pointers lead into them.
bool GetProcessImagePath(std::wstring& out, DWORD processId) {
    HMODULE psapi = LoadLibraryW(L"Psapi.dll");
    HMODULE kernel32 = LoadLibraryW(L"Kernel32.dll");
    auto getImageFileName =
        psapi
            ? reinterpret_cast<GetProcessImageFileNameWFn>(GetProcAddress(psapi, "GetProcessImageFileNameW"))
            : nullptr;
    auto queryFullName = kernel32 ? reinterpret_cast<QueryFullProcessImageNameWFn>(
                                        GetProcAddress(kernel32, "QueryFullProcessImageNameW"))
                                  : nullptr;
    auto getModuleFileNameEx =
        psapi ? reinterpret_cast<GetModuleFileNameExWFn>(GetProcAddress(psapi, "GetModuleFileNameExW"))
              : nullptr;
    bool ok = false;
    // The system's version only chose the access right for Windows 2000; this platform has no such version.
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (process) {
        std::vector<wchar_t> buffer(MAX_PATH);
        for (;;) {
            // Set anew on each pass, since QueryFullProcessImageNameW takes the capacity and
            // writes back the length through the same variable.
            DWORD size = static_cast<DWORD>(buffer.size());
            bool done = false;
            if (queryFullName) {
                done = queryFullName(process, 0, buffer.data(), &size) != FALSE;
            } else if (getImageFileName) {
                DWORD length = getImageFileName(process, buffer.data(), size);
                if (length != 0) {
                    // The name was read, so the loop ends whether or not a drive matches; a larger
                    // buffer would not change the outcome.
                    ok = DevicePathToDrivePath(out, std::wstring(buffer.data(), length));
                    break;
                }
            } else if (getModuleFileNameEx) {
                DWORD length = getModuleFileNameEx(process, nullptr, buffer.data(), size);
                done = length != 0 && length < size;
                // A result that fills the buffer was cut short. Setting the error here sends this
                // case through the same retry test as the other functions.
                if (length == size)
                    SetLastError(ERROR_INSUFFICIENT_BUFFER);
            } else {
                break;
            }
            if (done) {
                out = buffer.data();
                ok = true;
                break;
            }
            // Any other error is final. The buffer doubles from 260 characters and is last tried
            // at 66560, the first size past the limit.
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 0x10000)
                break;
            buffer.resize(buffer.size() * 2);
        }
        CloseHandle(process);
    }
    if (kernel32)
        FreeLibrary(kernel32);
    if (psapi)
        FreeLibrary(psapi);
    return ok;
}

bool ExpandEnvironment(std::wstring& path) {
    std::vector<wchar_t> buffer(2048);
    DWORD length = ExpandEnvironmentStringsW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // The length includes the terminator, so one equal to the buffer size still fits. A larger one
    // is the size needed; there is no retry, and path is left unchanged.
    if (length == 0 || length > buffer.size())
        return false;
    path = buffer.data();
    return true;
}

// Expands with the variables of the token's user, then turns short names such as PROGRA~1 into
// their long form. path is written only once the expansion has succeeded.
bool ExpandEnvironmentForUser(std::wstring& path, HANDLE token) {
    std::vector<wchar_t> buffer(2048);
    while (!ExpandEnvironmentStringsForUserW(token, path.c_str(), buffer.data(),
                                             static_cast<DWORD>(buffer.size()))) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 0x100000)
            return false;
        buffer.resize(buffer.size() * 2);
    }
    std::wstring expanded = buffer.data();
    std::vector<wchar_t> longPath(MAX_PATH);
    DWORD length = GetLongPathNameW(expanded.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
    // On success the length leaves out the terminator and is below the buffer size. Otherwise it
    // is the size required, so a result of 300 makes the buffer 301 and the call is repeated.
    if (length >= longPath.size()) {
        longPath.resize(length + 1);
        length = GetLongPathNameW(expanded.c_str(), longPath.data(), static_cast<DWORD>(longPath.size()));
    }
    // Without a long form (the file does not exist, for one) the expansion itself serves.
    path = length != 0 && length < longPath.size() ? std::wstring(longPath.data(), length) : expanded;
    return true;
}

// The text is both stored in out and returned; a null address or a failed conversion gives the
// empty text.
std::wstring FormatSocketAddress(std::wstring& out, const SOCKADDR* address, bool withPort) {
    out.clear();
    if (!address)
        return out;
    SOCKADDR_STORAGE copy;
    std::memset(&copy, 0, sizeof copy);
    // Families other than AF_INET6 are taken to have the size of SOCKADDR_IN, so at least that
    // much must be readable at address.
    DWORD length = address->sa_family == AF_INET6 ? sizeof(SOCKADDR_IN6) : sizeof(SOCKADDR_IN);
    std::memcpy(&copy, address, length);
    // The printer leaves out a port of 0, so clearing it drops the port from the text. This is
    // done on the copy because the caller's address is const.
    if (!withPort) {
        if (copy.ss_family == AF_INET6)
            reinterpret_cast<SOCKADDR_IN6*>(&copy)->sin6_port = 0;
        else
            reinterpret_cast<SOCKADDR_IN*>(&copy)->sin_port = 0;
    }
    wchar_t text[64];
    DWORD size = 64;
    if (WSAAddressToStringW(reinterpret_cast<LPSOCKADDR>(&copy), length, nullptr, text, &size) == 0)
        out = text;
    return out;
}

// Asks for the same access right as GetProcessImagePath and GetProcessStartTime. False covers both
// a process that is gone and one that may not be opened.
bool CanOpenProcess(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (!process)
        return false;
    CloseHandle(process);
    return true;
}

bool GetProcessStartTime(uint64_t& startTime, DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId);
    if (!process)
        return false;
    FILETIME creation{}, exit{}, kernel{}, user{};
    bool ok = GetProcessTimes(process, &creation, &exit, &kernel, &user) != FALSE;
    CloseHandle(process);
    // Joins the halves into one count of 100-nanosecond units since 1601. The high half is widened
    // before the shift, as a 32-bit value cannot be shifted by 32. On failure startTime is left
    // untouched.
    if (ok)
        startTime = (static_cast<uint64_t>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
    return ok;
}

bool IsOwnProcess(const std::wstring& path) {
    std::wstring name = FileNameOf(path);
    return _wcsicmp(name.c_str(), L"tlvaux.exe") == 0 || _wcsicmp(name.c_str(), L"viradad.exe") == 0;
}
