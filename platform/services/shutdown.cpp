// The system's shutdown as a signal to one process.
#include "telvar/Shutdown.h"

#include <signal.h>

#include <cerrno>

#include "base/errno_map.h"

namespace Platform {

BOOL SendSystemShutdown(DWORD processId) {
    // 0 and negative pids would reach a whole process group.
    if (processId == 0 || processId > 0x7FFFFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (::kill(static_cast<pid_t>(processId), SIGTERM) != 0) {
        SetLastError(errno == ESRCH ? ERROR_INVALID_PARAMETER : Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

}  // namespace Platform
