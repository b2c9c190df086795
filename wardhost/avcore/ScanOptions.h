// The engine option blocks that scanners are created with.
#pragma once

#include <windows.h>

#include <array>

namespace AvCore {

// The eight values handed to the engine with the flags mask when a scanner is created.
using ScanOptionsBlock = std::array<DWORD, 8>;

// Every engine option on: 0, 0, then six times -1.
inline constexpr ScanOptionsBlock FullScanOptions = {0,           0,           0xFFFFFFFFu, 0xFFFFFFFFu,
                                                     0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

}  // namespace AvCore
