// Folders and files of the auxiliary service, the install date kept in the registry and the days the
// installation has been in use. Paths are narrow strings in the system code page.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

// The product's folder name under the shell folders.
inline constexpr const char* kProductFolderName = "Telvar Fullguard";

// Folder of the core service's registered image with a trailing backslash, + name; empty when the core
// service's image path cannot be read or does not fit a path buffer.
std::string GetProgramFilePath(const std::string& name);
// Folder of the module's file (null: the running program), a backslash, name; empty when unreadable.
std::string GetModuleFolderFilePath(HMODULE module, const std::string& name);
// <common application data>\Telvar Fullguard\name; the product folder is created.
std::string GetCommonDataFilePath(const std::string& name);
// <common data>\Logs\name; "Logs" is created.
std::string GetLogsFilePath(const std::string& name);
// <common program files>\Telvar Fullguard\name; nothing is created.
std::string GetCommonProgramFilePath(const std::string& name);
// <common program files>\Telvar Fullguard\Bases\name; "Bases" is created.
std::string GetBasesFilePath(const std::string& name);

// <user profile>\AppData\Local\Temp\name on Windows NT 6 and later, <user profile>\Local Settings\Temp\name
// before; nothing is created. The profile is the calling account's.
std::string GetProfileTempFilePath(const std::string& name);
// Whether the system is of the Windows NT platform with a major version above 5; read once per process.
bool IsVistaOrLater();

// Makes sure `folder` is a folder only this process's account may enter (created 0700 when missing, its
// parent too): false when it cannot be made, is a link, or another account owns it or may change it.
bool EnsurePrivateFolder(const std::wstring& folder);
// <common data>\Uploads: the service's private folder of upload files; empty when it cannot be made
// private.
std::string GetUploadsFolder();
// Deletes every file of the uploads folder: what uploads cut short by a crash or a kill left behind.
void SweepUploadsFolder();

// Whether a name given from outside (a zip entry, a server's file name) stays inside the folder it is put
// under: not empty, not absolute, no drive, no ".." part.
bool IsSafeRelativePath(const std::string& name);

// The first line of a text file without its line end; empty when the file cannot be opened.
std::string ReadFileFirstLine(const std::string& path);

// HKLM "Software\Telvar Fullguard" "InstallDate": one SYSTEMTIME in local time, REG_BINARY of 16 bytes.
std::optional<SYSTEMTIME> ReadInstallDate();

// Makes sure "InstallDate" exists: the creation time of qactions.db in the common data folder, else the
// current local time. Constructed once when the process starts.
class CInstallDateKeeper {
public:
    CInstallDateKeeper();
};

// Days the installation has been in use: whole days since the install date (no earlier than
// 1 April 2009 01:00 local time, no later than now), plus 1; 1 without an install date.
int32_t GetApplicationWorkDays();
// The same against a given current time (seconds since 1970), for the day boundaries.
int32_t GetApplicationWorkDays(int64_t now);
