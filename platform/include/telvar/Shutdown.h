// What the init system sends a service when the machine shuts down.
#pragma once

#include "win/base.h"

namespace Platform {

// Sends the system's shutdown to a process (SIGTERM, as the init system does): a service under the
// dispatcher sees SERVICE_CONTROL_SHUTDOWN, a console run CTRL_CLOSE_EVENT. FALSE with the last error
// set: ERROR_INVALID_PARAMETER for no such process, ERROR_ACCESS_DENIED for another user's.
BOOL SendSystemShutdown(DWORD processId);

}  // namespace Platform
