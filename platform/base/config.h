// The platform's own configuration: TELVAR_ROOT, TELVAR_DRIVES and TELVAR_RUN_DIR, read once.
#pragma once

#include <string>

#include "telvar/Config.h"

namespace Platform {

struct Configuration {
    std::string root;    // prefix of every machine folder and of the key store ("" = /)
    std::string drives;  // the drive map as given, "" for the automatic map
    bool drivesGiven = false;
    std::string runDir;   // service state and named objects
    std::string pipeDir;  // the machine's one pipe folder: the same for every user
};

// Read from the environment at first use.
const Configuration& Config();

// Native machine folder below the root, e.g. RootPath("/var/lib") -> "<root>/var/lib".
std::string RootPath(const std::string& absolute);

}  // namespace Platform
