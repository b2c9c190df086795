// The tokens behind OpenProcessToken.
#pragma once

#include <windows.h>

#include <sys/types.h>

#include <vector>

namespace Platform {

// Whether this process's own token holds the privilege with that locally unique id, enabled.
bool OwnPrivilegeEnabled(DWORD luid);

// The user a token belongs to; false when the handle is not a token.
bool TokenUserId(HANDLE token, uid_t& uid);

// Who a process started with a token runs as: the user, group and supplementary groups of the process the
// token was opened on, read when asked.
struct CUserIdentity {
    DWORD pid = 0;  // the token's process
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};
// Fails with ERROR_INVALID_HANDLE for no token, ERROR_ACCESS_DENIED without `access` on it or when its
// process has ended.
bool TokenIdentity(HANDLE token, DWORD access, CUserIdentity& identity);
// The process a token was opened on (this process for its own token); false when the handle is not a token.
bool TokenProcessId(HANDLE token, DWORD& pid);

}  // namespace Platform
