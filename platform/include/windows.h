// The Win32 API as far as the system uses it, implemented by the platform layer.
#pragma once

#include "win/base.h"

// In dependency order: later areas use the types of earlier ones.
#include "win/text.h"
#include "win/paths.h"
#include "win/folders.h"
#include "win/registry.h"
#include "win/files.h"
#include "win/sync.h"
#include "win/iocp.h"
#include "win/time.h"
#include "win/modules.h"
#include "win/process.h"
#include "win/services.h"
#include "win/crash.h"
#include "win/sysinfo.h"
#include "win/resources.h"
// The window layer's declarations come with its library (platform_ui), whose include folder only the targets
// that link it see: elsewhere windows.h reads as on Windows without USER and GDI to parse.
#if __has_include(<winuser.h>)
#include <wingdi.h>
#include <winuser.h>
#endif
