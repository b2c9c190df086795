// Code run as another account, for tests of what a stranger to the product may do.
#pragma once

#include "win/base.h"

#include <functional>

namespace Platform {

// Runs `body` in a child process switched to the account (user and group ids, no supplementary groups)
// and waits for it. The child is a fork of a possibly threaded process: `body` keeps to the platform's
// socket calls and plain memory. TRUE when the child ended on its own, with its exit code (body's result;
// 99 when the switch was refused) and its process id; FALSE with the last error set otherwise. Needs root.
BOOL RunAsAccount(DWORD userId, DWORD groupId, const std::function<int()>& body, DWORD* exitCode,
                  DWORD* processId);

}  // namespace Platform
