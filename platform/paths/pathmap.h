// The drive map and name mapping behind the public path conversions.
#pragma once

#include <windows.h>

#include "telvar/PathMap.h"

#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// One name component: characters Windows forbids map to U+F000 + code and back; bytes of a native name
// that are not UTF-8 map to U+F000 + byte (U+F080..U+F0FF), so every native name survives a round trip.
std::wstring NativeNameToWindows(std::string_view name);
std::string WindowsNameToNative(std::wstring_view name);

struct DriveInfo {
    wchar_t letter;       // L'C'
    std::string root;     // native folder, without a trailing slash ("" for /)
    UINT type;            // DRIVE_FIXED, DRIVE_REMOVABLE ...
    std::string source;   // mount source (device), "" when given by TELVAR_DRIVES
    std::string fsType;   // file-system type, "" when unknown
    std::wstring device;  // \Device\HarddiskVolumeN, numbered in map order
};

// Native absolute path <-> the kernel's device form "\Device\HarddiskVolumeN\a\b" (the filter's paths).
bool ToDevicePath(std::string_view nativePath, std::wstring& devicePath);
// "\Device\HarddiskVolumeN\a" -> "C:\a"; false (ERROR_PATH_NOT_FOUND) for a device outside the map.
bool DevicePathToDosPath(std::wstring_view devicePath, std::wstring& dosPath);

// A name for a file this process holds open ("\Device\OpenFile\N"): opening it reaches that very file,
// whatever its path names meanwhile. The file filter hands it to the scanner.
std::wstring OpenedFileName(int descriptor);

}  // namespace Platform
