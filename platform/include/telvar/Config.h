// The platform's configuration (TELVAR_ROOT, TELVAR_DRIVES, TELVAR_RUN_DIR) is read once; tests that
// change it in their own process read it again.
#pragma once

#include <string>

namespace Platform {

// Native folder below the run dir, created (mode 0755 for root, 0700 otherwise) on demand.
std::string RunPath(const std::string& relative);

// Registers a cache reset that ReloadConfiguration calls (drive map, key store connections ...).
void OnConfigurationReload(void (*reset)());

// Tests only: read the environment again and drop every cache that depends on it (the drive map,
// key store connections ...).
void ReloadConfiguration();

}  // namespace Platform
