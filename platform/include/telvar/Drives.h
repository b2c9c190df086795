// The drive map as the path and volume functions share it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "paths/pathmap.h"

namespace Platform {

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
