// One quarantined object as the quarantine holds it in memory; copied by value wherever it goes.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Quarantine {

struct Entry {
    std::wstring OriginalPath;  // where the object came from, with its real drive letter
    int32_t Type = 0;
    std::wstring ThreatName;
    bool CanDisinfect = false;
    std::wstring ContainerPath;  // full path of the ".tlqr" file
    bool IsSuspected = false;
    int64_t QuarantineTime = 0;  // seconds since the Unix epoch
    int32_t Source = 0;          // 1 real-time file monitor, 0 on-demand action
};

using EntryMap = std::map<int32_t, Entry>;

}  // namespace Quarantine
