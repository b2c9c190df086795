// The Win32 API as far as the system uses it, implemented by the platform layer.
#pragma once

#include "win/base.h"

// Each area's header joins as it is written.
#if __has_include("win/text.h")
#include "win/text.h"
#endif
#if __has_include("win/paths.h")
#include "win/paths.h"
#endif
#if __has_include("win/folders.h")
#include "win/folders.h"
#endif
#if __has_include("win/registry.h")
#include "win/registry.h"
#endif
#if __has_include("win/files.h")
#include "win/files.h"
#endif
#if __has_include("win/sync.h")
#include "win/sync.h"
#endif
#if __has_include("win/time.h")
#include "win/time.h"
#endif
#if __has_include("win/modules.h")
#include "win/modules.h"
#endif
#if __has_include("win/process.h")
#include "win/process.h"
#endif
#if __has_include("win/services.h")
#include "win/services.h"
#endif
#if __has_include("win/crash.h")
#include "win/crash.h"
#endif
// The window layer (library platform_ui).
#if __has_include("wingdi.h")
#include "wingdi.h"
#endif
#if __has_include("winuser.h")
#include "winuser.h"
#endif
