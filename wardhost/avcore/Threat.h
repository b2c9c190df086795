// One object that the scanning engine reported.
#pragma once

#include <cstdint>
#include <string>

namespace AvCore {

// Object types of threat records and progress notifications.
enum ObjectType : int32_t {
    ObjectTypeFile = 1,
    ObjectTypeMemory = 5,
    ObjectTypeProcess = 6,
};

struct Threat {
    uint32_t id = 0;
    std::wstring name;
    std::wstring path;  // empty for memory-buffer detections
    int32_t type = 0;
    bool isContainer = false;  // reported for an object inside the scanned one
    bool isSuspected = false;
    bool canDisinfect = false;
    // The file the scan found under the path (0 and 0: not known), so that an action can tell it
    // from another file that took its name since.
    uint64_t device = 0;
    uint64_t inode = 0;
    bool inProcess = false;  // a file found as a running process's module: a process found
};

// Ids from the process-wide counter: it starts at 1 and is incremented before use, so the first id is 2.
uint32_t NextThreatId();

}  // namespace AvCore
