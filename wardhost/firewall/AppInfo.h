// What the firewall reads about programs and processes: version texts, icons, image paths, addresses.
// None of these throws or logs; each reports failure through its result and closes what it opened.
#pragma once

#include <windows.h>
#include <winsock2.h>

#include <cstdint>
#include <string>
#include <vector>

// The version-information text `key` of the first translation that has it; a found but empty text gives
// the file's name.
bool GetVersionString(std::wstring& out, const std::wstring& file, const std::wstring& key);
// The FileDescription, or the file's name; false only for a path without a name.
bool GetFileDescription(std::wstring& out, const std::wstring& path);
// The raw image of the icon that best fits cx x cy, from the first icon group that yields one.
bool ExtractIconResource(std::vector<uint8_t>& out, const std::wstring& file, int cx, int cy);
bool GetProcessImagePath(std::wstring& out, DWORD processId);
// "\Device\Mup\..." and "\Device\LanmanRedirector\..." become UNC paths, a volume device a drive path.
bool DevicePathToDrivePath(std::wstring& out, const std::wstring& devicePath);
bool ExpandEnvironment(std::wstring& path);
// Expands for the token's user, then takes the long form of the path when the file exists.
bool ExpandEnvironmentForUser(std::wstring& path, HANDLE token);
// The address as text; the port is cleared unless withPort. Empty on failure.
std::wstring FormatSocketAddress(std::wstring& out, const SOCKADDR* address, bool withPort);
bool CanOpenProcess(DWORD processId);
// The creation time of a process (FILETIME ticks); false when it cannot be opened.
bool GetProcessStartTime(uint64_t& startTime, DWORD processId);
// Whether the file name is one of the product's own helper programs.
bool IsOwnProcess(const std::wstring& path);
