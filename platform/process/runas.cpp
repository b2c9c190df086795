// A forked child under another account.
#include "telvar/RunAs.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/errno_map.h"

namespace Platform {

BOOL RunAsAccount(DWORD userId, DWORD groupId, const std::function<int()>& body, DWORD* exitCode,
                  DWORD* processId) {
    if (!body || !exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pid_t child = ::fork();
    if (child < 0)
        return FailWithErrno(errno);
    if (child == 0) {
        // Groups first: once the user is switched the process may no longer drop them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(groupId)) != 0 ||
            ::setuid(static_cast<uid_t>(userId)) != 0)
            ::_exit(99);
        ::_exit(body());
    }
    if (processId)
        *processId = static_cast<DWORD>(child);
    int status = -1;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return FailWithErrno(errno);
    }
    if (!WIFEXITED(status)) {
        SetLastError(ERROR_PROCESS_ABORTED);
        return FALSE;
    }
    *exitCode = static_cast<DWORD>(WEXITSTATUS(status));
    return TRUE;
}

}  // namespace Platform
