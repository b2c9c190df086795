// File and version utilities of the update tool.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tendhost/update/tool/UETool.h"

bool CUETool::ParseVersion(const std::string& text, VersionRecord& version) {
    if (text.empty())
        return false;
    size_t dots = 0;
    for (char ch : text)
        dots += ch == '.';
    if (dots != 3 && dots != 4)
        return false;
    // Pieces as _mbstok gives them: empty ones between adjacent dots are skipped.
    size_t slot = 4 - dots;
    size_t start = 0;
    while (start <= text.size() && slot < 5) {
        size_t end = text.find('.', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            version.slot[slot++] = std::atoi(text.substr(start, end - start).c_str());
        start = end + 1;
    }
    return true;
}

// The file is opened without sharing, so others cannot open it while the handle is held. On an
// early failure fileHandle is not written: the caller has to set it beforehand to know whether
// there is something to close.
bool CUETool::ReadVersionFile(const std::string& path, VersionRecord& version, HANDLE& fileHandle) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD size = GetFileSize(file, nullptr);
    if (size == INVALID_FILE_SIZE) {
        CloseHandle(file);
        return false;
    }
    // The extra zero byte ends the text for the string built from it.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, 0);
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), size, &read, nullptr)) {
        CloseHandle(file);
        return false;
    }
    // From here on the caller owns the handle, whatever the result.
    fileHandle = file;
    return ParseVersion(std::string(buffer.data()), version);
}

bool CUETool::IsWindowsNT() {
    OSVERSIONINFOA info = {};
    // GetVersionExA fails unless the size is filled in first.
    info.dwOSVersionInfoSize = sizeof(info);
    return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

bool CUETool::ShellOpen(const std::string& file, const std::string& parameters, bool show) {
    HINSTANCE result =
        ShellExecuteA(nullptr, "open", file.c_str(), parameters.c_str(), nullptr, show ? SW_SHOW : SW_HIDE);
    // ShellExecuteA reports success by a value above 32.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

bool CUETool::CopyFileUnblocked(const std::string& source, const std::string& target, bool deleteSource) {
    // TRUE makes the copy fail when the target exists, so nothing is overwritten.
    if (!CopyFileA(source.c_str(), target.c_str(), TRUE))
        return false;
    if (deleteSource)
        DeleteFileA(source.c_str());
    // The streams that mark a file as downloaded; their deletion may fail where they are absent.
    for (const std::string& name : {source, target}) {
        std::string stream = name + ":Zone.Identifier";
        DeleteFileA(stream.c_str());
        DeleteFileA((stream + ":$Data").c_str());
    }
    return true;
}

// PathAppendA expects a buffer of MAX_PATH characters. If the joined path does not fit, the result
// is empty.
std::string PathJoin(const std::string& folder, const std::string& name) {
    char buffer[MAX_PATH] = {};
    std::memcpy(buffer, folder.data(), std::min<size_t>(folder.size(), MAX_PATH - 1));
    if (!PathAppendA(buffer, name.c_str()))
        return std::string();
    return buffer;
}

// No access rights are needed to ask for the size. Failure gives -1 on both ways, since
// INVALID_FILE_SIZE turns into -1 as a LONG.
LONG GetFileSizeByName(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    DWORD size = GetFileSize(file, nullptr);
    CloseHandle(file);
    return static_cast<LONG>(size);
}
