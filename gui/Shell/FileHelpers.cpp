/*
 * Builds narrow file paths from folders that Windows reports, reads first lines of text files and
 * empties the message queue. The data, log and crash dump paths start from the common data folder,
 * and their folders are created on the way. The setup package and the temporary version file are
 * looked for beside the core service's program, whose place is taken from the service's
 * configuration. ReadFirstLine and ReadFirstLineUpTo share ReadLeadingLine and differ in their
 * limit and in what they do with the line feed.
 */
#include "gui/Shell/FileHelpers.h"

#include <afx.h>
#include <winsvc.h>

#include <vector>

#include "qcl/StringConv.h"

namespace {

const char* const kProductFolder = "Telvar Fullguard";
const wchar_t* const kCoreServiceName = L"TelvarAVCoreSvc";

// `csidl` may carry flags such as CSIDL_FLAG_CREATE. The call writes up to MAX_PATH characters, so
// the buffer must not be smaller.
std::string ShellFolder(int csidl) {
    char path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, csidl, nullptr, 0, path)))
        return std::string();
    return path;
}

// The folder of `path` (everything before its last backslash), empty when it has none.
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

bool IsVistaOrLater() {
    // Worked out on the first call and kept. The size field must be filled in beforehand, or
    // GetVersionExA fails and the answer stays false.
    static const bool vista = [] {
        OSVERSIONINFOA info{};
        info.dwOSVersionInfoSize = sizeof info;
        return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 6;
    }();
    return vista;
}

std::string GetCommonAppDataFolder() {
    return ShellFolder(CSIDL_COMMON_APPDATA);
}

std::string GetProductDataFilePath(const std::string& name) {
    // Made where a fresh machine lacks it; Windows always has it.
    std::string common = ShellFolder(CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE);
    if (common.empty())
        return std::string();
    std::string folder = common + "\\" + kProductFolder;
    CreateDirectoryA(folder.c_str(), nullptr);  // an existing folder is fine
    return folder + "\\" + name;
}

std::string GetLogsFilePath(const std::string& name) {
    std::string folder = GetProductDataFilePath("Logs");
    // CreateDirectoryA makes one level only, so the product's folder has to come first;
    // GetProductDataFilePath sees to that.
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder + "\\" + name;
}

std::string GetCrashDumpsFilePath(const std::string& name) {
    std::string folder = GetProductDataFilePath("CrashDumps");
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder + "\\" + name;
}

std::string GetCommonFilesProductPath(const std::string& name) {
    std::string common = ShellFolder(CSIDL_PROGRAM_FILES_COMMON);
    if (common.empty())
        return std::string();
    return common + "\\" + kProductFolder + "\\" + name;
}

std::string GetUserTempFilePath(const std::string& name) {
    return ShellFolder(CSIDL_PROFILE) +
           (IsVistaOrLater() ? "\\AppData\\Local\\Temp\\" : "\\Local Settings\\Temp\\") + name;
}

std::string GetModuleFolderFilePath(HMODULE module, const std::string& name) {
    std::vector<char> path(2048);
    DWORD n = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit makes the call return the full buffer size, so that case counts as
    // a failure too.
    if (n == 0 || n >= path.size())
        return std::string();
    return FolderOf(std::string(path.data(), n)) + "\\" + name;
}

std::string GetCoreServiceFolderFilePath(const std::string& name) {
    std::wstring binary;
    if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)) {
        if (SC_HANDLE service = OpenServiceW(manager, kCoreServiceName, SERVICE_QUERY_CONFIG)) {
            DWORD needed = 0;
            // This call is meant to fail; it reports the bytes needed for the structure and its
            // strings.
            QueryServiceConfigW(service, nullptr, 0, &needed);
            std::vector<BYTE> buffer(needed ? needed : 1);
            auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer.data());
            // The string lies inside `buffer`, so it is copied out before the buffer goes.
            if (needed && QueryServiceConfigW(service, config, needed, &needed) && config->lpBinaryPathName)
                binary = config->lpBinaryPathName;
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }
    // The configured command line may quote the program.
    if (!binary.empty() && binary.front() == L'"') {
        // "C:\App\svc.exe" -run becomes C:\App\svc.exe; without a closing quote the rest of the
        // text is taken.
        size_t close = binary.find(L'"', 1);
        binary = binary.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    }
    std::string path = WideToAnsi(binary);
    if (path.empty() || path.size() >= MAX_PATH)
        return std::string();
    std::string folder = FolderOf(path);
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    return folder + name;
}

namespace {

// The file's first line with its line feed, read as a text stream would give it (CR LF as LF); at most
// `limit` characters. False when the file cannot be opened.
bool ReadLeadingLine(const std::string& path, size_t limit, std::string& line) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    line.clear();
    char chunk[512];
    DWORD got = 0;
    bool done = false;
    // A carriage return is held back until the next character is known, which may come in the next
    // chunk. "ab\r\ncd" gives "ab\n", while a lone one is kept and does not end the line: "a\rb"
    // stays "a\rb".
    bool pendingCr = false;
    while (!done && line.size() < limit && ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got && line.size() < limit; ++i) {
            char c = chunk[i];
            if (pendingCr) {
                pendingCr = false;
                if (c == '\n') {
                    line += '\n';
                    done = true;
                    break;
                }
                line += '\r';
                // The held carriage return may use up the limit: with 3, "ab\rc" gives "ab\r".
                if (line.size() >= limit)
                    break;
            }
            if (c == '\r') {
                pendingCr = true;
                continue;
            }
            line += c;
            if (c == '\n') {
                done = true;
                break;
            }
        }
    }
    // The file ended right after a carriage return, which is then kept as an ordinary character.
    if (pendingCr && !done && line.size() < limit)
        line += '\r';
    CloseHandle(file);
    return true;
}

}  // namespace

std::string ReadFirstLine(const std::string& path) {
    std::string line;
    if (!ReadLeadingLine(path, static_cast<size_t>(-1), line))
        return std::string();
    // CR LF has already been reduced to one line feed, so removing one character is enough.
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

std::string ReadFirstLineUpTo(const std::string& path, DWORD max) {
    std::string line;
    if (!ReadLeadingLine(path, 1023, line))
        return std::string();
    // The line feed counts towards `max`: "1.2\n" becomes "1.2" with 3 and keeps its line feed
    // with 260.
    if (max != 0xFFFFFFFFu && line.size() > max)
        line.resize(max);
    return line;
}

bool IsSetupPackagePresent() {
    std::string path = GetCoreServiceFolderFilePath("TelvarAntivirusSetup.exe");
    return !path.empty() && PathFileExistsA(path.c_str());
}

// An unknown service folder gives an empty path, which cannot be created, so this throws. An
// existing file is replaced.
void WriteTempVersionFile(const std::string& text) {
    std::string path = GetCoreServiceFolderFilePath("temp.ver");
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        AfxThrowFileException(CFileException::genericException, static_cast<LONG>(GetLastError()));
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    // Taken before CloseHandle, which may overwrite the thread's last error.
    DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok || written != text.size())
        AfxThrowFileException(CFileException::genericException, static_cast<LONG>(error));
}

void DeleteTempVersionFile() {
    DeleteFileA(GetCoreServiceFolderFilePath("temp.ver").c_str());
}

std::string ReadTempVersionFile() {
    return ReadFirstLineUpTo(GetCoreServiceFolderFilePath("temp.ver"), 260);
}

// Returns once the queue is empty and does not wait for more. Window procedures run inside this
// call, so the caller must be ready for its own handlers to be entered meanwhile.
void PumpWaitingMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}
