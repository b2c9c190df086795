/*
 * Converts between Windows path text and path objects with forward slashes, and finds or creates
 * the folders the library needs. Text from a system call enters through MakePath, and
 * CreateFolders goes back through NativePath before each call. A system call that fails ends in an
 * exception carrying its error code.
 */
#include "qcl/Paths.h"

#include <algorithm>
#include <vector>

#include "qcl/Exception.h"

namespace QCL {

Path MakePath(const std::wstring& text) {
    std::wstring generic(text);
    std::replace(generic.begin(), generic.end(), L'\\', L'/');
    return Path(generic);
}

std::wstring NativePath(const Path& path) {
    std::wstring native = path.wstring();
    std::replace(native.begin(), native.end(), L'/', L'\\');
    return native;
}

Path GetFolderPath(int csidl, HANDLE token, DWORD flags) {
    wchar_t buffer[MAX_PATH] = {};
    HRESULT hr = SHGetFolderPathW(nullptr, csidl, token, flags, buffer);
    if (FAILED(hr))
        throw HRESULTException("SHGetFolderPathW failed", hr);
    return MakePath(buffer);
}

Path GetCommonDataFolder() {
    return GetFolderPath(CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT) / L"Telvar Fullguard";
}

Path GetModulePath() {
    // Can grow, unlike the fixed buffer in GetFolderPath: 260 characters, then 520, 1040 and so
    // on.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            throw Win32Exception("GetModuleFileName failed", GetLastError());
        // A completely filled buffer may hold a cut-off path: try again with twice the room.
        if (length < buffer.size() || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return MakePath(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

// Works from the root down, as CreateDirectoryW makes one level at a time: for C:/a/b, folder a
// comes before a/b.
void CreateFolders(const Path& path) {
    Path partial;
    for (const auto& part : path) {
        partial /= part;
        std::wstring native = NativePath(partial);
        // Drive roots and existing folders need nothing.
        if (native.size() <= 3 && native.find(L':') != std::wstring::npos)
            continue;
        DWORD attributes = GetFileAttributesW(native.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        // Another process may create the folder between the check above and this call, so
        // ERROR_ALREADY_EXISTS counts as success.
        if (!CreateDirectoryW(native.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            throw Win32Exception("CreateDirectoryW failed", GetLastError());
    }
}

}  // namespace QCL
