// The drive map as the path and volume functions share it.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "telvar/PathMap.h"

namespace Platform {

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

// One drive with what the volume functions answer for it.
struct MappedDrive {
    DriveInfo info;
    std::wstring volumeName;  // \\?\Volume{GUID}\ .
    std::string identity;     // what keeps its letter stable: "UUID=..." or the mount source
    std::wstring label;
    DWORD serial = 0;
};

struct DriveMap {
    std::vector<MappedDrive> drives;  // in letter order

    const MappedDrive* ByLetter(wchar_t letter) const;
    // The drive whose root is the longest prefix of an absolute native path.
    const MappedDrive* ForNative(std::string_view native) const;
    const MappedDrive* ByVolumeName(std::wstring_view volumeName) const;
    const MappedDrive* ByDevice(std::wstring_view device) const;
};

// The drive map in letter order.
std::vector<DriveInfo> Drives();

// A snapshot of the current map; the automatic map is rebuilt when the mount table changes.
std::shared_ptr<const DriveMap> CurrentDriveMap();

// Parses a TELVAR_DRIVES text; malformed entries are skipped.
std::vector<DriveInfo> ParseDriveSpec(std::string_view spec);

}  // namespace Platform
