/*
 * Builds the product's file paths from shell folders, the core service's image path or a module's
 * path, and creates some of the folders on the way. The functions build on each other: a logs path
 * first asks for the common data path, which makes the parent folder, since each step creates one
 * level. Where a function checks its base folder, an empty result means that it was not found. The
 * code also vets the uploads folder before use and keeps the install date in the registry, from
 * which the days of use are counted.
 */
#include "tendhost/common/Folders.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <ctime>
#include <fstream>
#include <vector>

#include "qcl/StringConv.h"
#include "telvar/FileOwner.h"
#include "tendhost/common/ServiceControl.h"

namespace {

constexpr const char* kProductKey = "Software\\Telvar Fullguard";
constexpr const char* kInstallDateValue = "InstallDate";
constexpr const char* kCoreServiceName = "TelvarAVCoreSvc";
constexpr DWORD kShellFolderBuffer = 2048;

// A shell folder, or empty when it cannot be read.
std::string ShellFolder(int csidl) {
    std::vector<char> buffer(kShellFolderBuffer, '\0');
    if (!SHGetSpecialFolderPathA(nullptr, buffer.data(), csidl, FALSE))
        return {};
    return buffer.data();
}

// Creates one folder, no parents; an existing folder is fine, and so is a failure: the caller's open of
// the file reports it.
void MakeFolder(const std::string& path) {
    CreateDirectoryA(path.c_str(), nullptr);
}

// Only names the folder; creating it is left to the callers that want it.
std::string ProductFolder(int csidl) {
    std::string folder = ShellFolder(csidl);
    if (folder.empty())
        return {};
    return folder + "\\" + kProductFolderName;
}

// Local-time seconds of a SYSTEMTIME as mktime sees it; a year before 1900 gives 0.
int64_t LocalSeconds(const SYSTEMTIME& time) {
    if (time.wYear < 1900)
        return 0;
    std::tm parts{};
    // tm counts years from 1900 and months from 0, so March 2026 becomes 126 and 2.
    parts.tm_year = time.wYear - 1900;
    parts.tm_mon = time.wMonth - 1;
    parts.tm_mday = time.wDay;
    parts.tm_hour = time.wHour;
    parts.tm_min = time.wMinute;
    parts.tm_sec = time.wSecond;
    // A negative value lets mktime work out whether daylight saving time applied on that date.
    parts.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&parts));
}

}  // namespace

std::string GetProgramFilePath(const std::string& name) {
    std::string image = GetServiceBinaryPath(kCoreServiceName);
    if (image.empty())
        return {};
    // The path buffer of the folder functions; a longer image path has no folder we could name.
    if (image.size() >= MAX_PATH)
        return {};
    // The copy below writes no null, so the zeroed buffer supplies it; the spare bytes leave room
    // for the backslash added afterwards.
    char buffer[MAX_PATH + 2] = {};
    image.copy(buffer, image.size());
    PathRemoveFileSpecA(buffer);
    PathAddBackslashA(buffer);
    return std::string(buffer) + name;
}

std::string GetModuleFolderFilePath(HMODULE module, const std::string& name) {
    std::vector<char> buffer(MAX_PATH * 4, '\0');
    DWORD length = GetModuleFileNameA(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A truncated path is reported as the full buffer size, so that length counts as a failure
    // rather than yielding a wrong folder.
    if (length == 0 || length >= buffer.size())
        return {};
    std::string path(buffer.data(), length);
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos)
        return {};
    return path.substr(0, cut) + "\\" + name;
}

std::string GetCommonDataFilePath(const std::string& name) {
    std::string folder = ProductFolder(CSIDL_COMMON_APPDATA);
    if (folder.empty())
        return {};
    MakeFolder(folder);
    return folder + "\\" + name;
}

std::string GetLogsFilePath(const std::string& name) {
    // Asking for "Logs" as if it were a file gives its path and creates the product folder above
    // it, which MakeFolder could not do itself.
    std::string folder = GetCommonDataFilePath("Logs");
    if (folder.empty())
        return {};
    MakeFolder(folder);
    return folder + "\\" + name;
}

std::string GetProfileTempFilePath(const std::string& name) {
    std::string profile = ShellFolder(CSIDL_PROFILE);
    return profile + (IsVistaOrLater() ? "\\AppData\\Local\\Temp\\" : "\\Local Settings\\Temp\\") + name;
}

bool IsVistaOrLater() {
    // Worked out once, on the first call, and then reused. Windows XP reports major version 5 and
    // Vista 6, hence the comparison with 5.
    static const bool vista = [] {
        OSVERSIONINFOA version{};
        version.dwOSVersionInfoSize = sizeof(version);
        return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
               version.dwMajorVersion > 5;
    }();
    return vista;
}

bool EnsurePrivateFolder(const std::wstring& folder) {
    if (folder.empty())
        return false;
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Makes the parent level only. Its result is not needed: if the parent is still missing,
        // the next call fails and reports it.
        CreateDirectoryW(folder.substr(0, folder.find_last_of(L'\\')).c_str(), nullptr);
        if (!Platform::CreatePrivateDirectoryW(folder.c_str()))
            return false;
    }
    // Checked for a folder just made as well as for one found. A folder that somebody else created
    // earlier under this name is refused if it has another owner, lets others write or is a link.
    Platform::FileOwnership ownership{};
    return Platform::GetFileOwnership(folder.c_str(), &ownership) && ownership.isFolder &&
           ownership.ownedBySelf && !ownership.writableByOthers && !ownership.isLink;
}

// Gives the folder without a trailing backslash, or an empty string when it fails the check, so
// callers need no test of their own beyond that.
std::string GetUploadsFolder() {
    std::string folder = GetCommonDataFilePath("Uploads");
    return !folder.empty() && EnsurePrivateFolder(AnsiToWide(folder)) ? folder : std::string();
}

void SweepUploadsFolder() {
    // Going through the check first keeps the deletes below out of a folder that the path merely
    // links to.
    std::string folder = GetUploadsFolder();
    if (folder.empty())
        return;
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        // Skips subfolders along with the "." and ".." entries. A file that cannot be deleted is
        // passed over and met again in the next sweep.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            DeleteFileA((folder + "\\" + found.cFileName).c_str());
    } while (FindNextFileA(find, &found));
    FindClose(find);
}

std::string GetCommonProgramFilePath(const std::string& name) {
    std::string folder = ProductFolder(CSIDL_PROGRAM_FILES_COMMON);
    if (folder.empty())
        return {};
    return folder + "\\" + name;
}

// Creates only the Bases level. Unlike the common data path, the product folder above it is not
// made here and must already exist.
std::string GetBasesFilePath(const std::string& name) {
    std::string folder = GetCommonProgramFilePath("Bases");
    if (folder.empty())
        return {};
    MakeFolder(folder);
    return folder + "\\" + name;
}

bool IsSafeRelativePath(const std::string& name) {
    if (name.empty() || name[0] == '\\' || name[0] == '/' || name.find(':') != std::string::npos)
        return false;
    // Goes through the name part by part, split at either slash. "a\..\b" is refused at its second
    // part, while "a..b" passes, because a part must equal ".." as a whole.
    size_t start = 0;
    for (;;) {
        size_t end = name.find_first_of("\\/", start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// Sharing for writing lets the file be read while another process has it open to write. A missing
// file and an empty first line both give an empty string.
std::string ReadFileFirstLine(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string line;
    char chunk[512];
    DWORD got = 0;
    bool done = false;
    // A line may span several chunks; without any line end the whole file is returned. The flag is
    // needed because the break leaves only the inner loop.
    while (!done && ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i) {
            if (chunk[i] == '\n' || chunk[i] == '\r') {
                done = true;
                break;
            }
            line.push_back(chunk[i]);
        }
    }
    CloseHandle(file);
    return line;
}

std::optional<SYSTEMTIME> ReadInstallDate() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return std::nullopt;
    BYTE data[16] = {};
    DWORD size = sizeof(data);
    LSTATUS status = RegQueryValueExA(key, kInstallDateValue, nullptr, nullptr, data, &size);
    RegCloseKey(key);
    // A value of any other length counts as absent, which makes CInstallDateKeeper write a new
    // one.
    if (status != ERROR_SUCCESS || size != sizeof(data))
        return std::nullopt;
    // Eight little-endian 16-bit fields in SYSTEMTIME order.
    WORD fields[8];
    // The low byte comes first: EA 07 gives 0x07EA, the year 2026.
    for (int i = 0; i < 8; ++i)
        fields[i] = static_cast<WORD>(data[2 * i] | (data[2 * i + 1] << 8));
    SYSTEMTIME time{};
    time.wYear = fields[0];
    time.wMonth = fields[1];
    time.wDayOfWeek = fields[2];
    time.wDay = fields[3];
    time.wHour = fields[4];
    time.wMinute = fields[5];
    time.wSecond = fields[6];
    time.wMilliseconds = fields[7];
    return time;
}

// All the work happens on construction: a readable install date is left alone, otherwise one is
// determined and stored.
CInstallDateKeeper::CInstallDateKeeper() {
    if (ReadInstallDate())
        return;
    SYSTEMTIME time{};
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    FILETIME local{};
    std::string actions = GetCommonDataFilePath("qactions.db");
    // Each step feeds the next, and a failure at any of them leads to the current time instead.
    // The creation time is turned into local time because LocalSeconds reads the stored date as
    // local.
    if (!actions.empty() &&
        GetFileAttributesExW(QCL::ToWide(actions).c_str(), GetFileExInfoStandard, &attributes) &&
        FileTimeToLocalFileTime(&attributes.ftCreationTime, &local) && FileTimeToSystemTime(&local, &time)) {
        // The oldest trace of an installation that predates the value.
    } else {
        GetLocalTime(&time);
    }
    const WORD fields[8] = {time.wYear, time.wMonth,  time.wDayOfWeek, time.wDay,
                            time.wHour, time.wMinute, time.wSecond,    time.wMilliseconds};
    BYTE data[16];
    // The reverse of the decoding in ReadInstallDate; both must keep the same field and byte
    // order.
    for (int i = 0; i < 8; ++i) {
        data[2 * i] = static_cast<BYTE>(fields[i] & 0xFF);
        data[2 * i + 1] = static_cast<BYTE>(fields[i] >> 8);
    }
    HKEY key = nullptr;
    // Failures are left for the next start to retry.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, kInstallDateValue, 0, REG_BINARY, data, sizeof(data));
    RegCloseKey(key);
}

// The count starts at 1 on the day of installation, and a missing date gives 1 as well.
int32_t GetApplicationWorkDays(int64_t now) {
    std::optional<SYSTEMTIME> date = ReadInstallDate();
    if (!date)
        return 1;
    int64_t installed = LocalSeconds(*date);
    SYSTEMTIME floorDate{};
    floorDate.wYear = 2009;
    floorDate.wMonth = 4;
    floorDate.wDay = 1;
    floorDate.wHour = 1;
    const int64_t floor = LocalSeconds(floorDate);
    if (installed < floor)
        installed = floor;
    // This limit comes after the floor so that it has the last word: with a clock set before 2009
    // the result is still 1, not negative.
    if (installed > now)
        installed = now;
    // Counts full spans of 24 hours, not calendar days: 86,399 seconds after installation give 1
    // and 86,400 give 2.
    return static_cast<int32_t>((now - installed) / 86400 + 1);
}

int32_t GetApplicationWorkDays() {
    return GetApplicationWorkDays(static_cast<int64_t>(std::time(nullptr)));
}
