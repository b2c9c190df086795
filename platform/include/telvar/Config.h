// The platform's configuration (TELVAR_ROOT, TELVAR_DRIVES, TELVAR_RUN_DIR) is read once; tests that
// change it in their own process read it again.
#pragma once

namespace Platform {

// Tests only: read the environment again and drop every cache that depends on it (the drive map,
// key store connections ...).
void ReloadConfiguration();

}  // namespace Platform
