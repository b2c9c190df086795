// Windows-form paths <-> native paths through the drive map, for code that hands a path to a native
// library (the engine, SQLite) or gets one back from it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace Platform {

// How a path will be used: an open falls back to a case-insensitive match of every component;
// a create does so for the parent components and keeps the last one as spelled.
enum class PathUse { Open, Create };

// Converts a Windows-form path (C:\a\b, \\?\C:\a, relative to the current folder) to a native one.
// UNC paths fail with ERROR_BAD_NETPATH, a letter outside the map with ERROR_PATH_NOT_FOUND.
bool ToNativePath(std::wstring_view windowsPath, std::string& nativePath, PathUse use = PathUse::Open);

// Converts a native absolute path to its Windows form through the drive with the longest matching root.
bool ToWindowsPath(std::string_view nativePath, std::wstring& windowsPath);

}  // namespace Platform
