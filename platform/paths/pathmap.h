// The drive map and name mapping behind the public path conversions.
#pragma once

#include <windows.h>

#include "telvar/Drives.h"
#include "telvar/PathMap.h"

#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// One name component: characters Windows forbids map to U+F000 + code and back; bytes of a native name
// that are not UTF-8 map to U+F000 + byte (U+F080..U+F0FF), so every native name survives a round trip.
std::wstring NativeNameToWindows(std::string_view name);
std::string WindowsNameToNative(std::wstring_view name);

}  // namespace Platform
