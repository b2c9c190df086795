// Folder and executable paths of the class library. Paths are held with '/' separators and turned into
// native strings (backslashes) where a system call or a file name needs them.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace QCL {

using Path = std::filesystem::path;

// A path object from a Windows-form text (either separator).
Path MakePath(const std::wstring& text);
// The native form, with backslashes.
std::wstring NativePath(const Path& path);

// SHGetFolderPathW into a MAX_PATH buffer; a failing HRESULT throws HRESULTException "SHGetFolderPathW
// failed".
Path GetFolderPath(int csidl, HANDLE token, DWORD flags);
// CSIDL_COMMON_APPDATA \ "Telvar Fullguard": the product data folder with "Logs" and "CrashDumps".
Path GetCommonDataFolder();
// The running executable; a failing GetModuleFileNameW throws Win32Exception "GetModuleFileName failed".
Path GetModulePath();

// Creates a folder with every missing parent; throws Win32Exception "CreateDirectoryW failed".
void CreateFolders(const Path& path);

}  // namespace QCL
