// The tokens behind OpenProcessToken.
#pragma once

#include <windows.h>

#include <sys/types.h>

namespace Platform {

// The user a token belongs to; false when the handle is not a token.
bool TokenUserId(HANDLE token, uid_t& uid);

}  // namespace Platform
