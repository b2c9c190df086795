// The engine option blocks that scanners are created with.
#pragma once

#include <windows.h>

#include <array>

namespace AvCore {

// The largest file the engine scans; it passes over a larger one as if it were clean.
inline constexpr unsigned long long MaxScannedFileSize = 2147483647ULL;

// The eight values handed to the engine with the flags mask when a scanner is created.
using ScanOptionsBlock = std::array<DWORD, 8>;

// Every engine option on: 0, 0, then six times -1.
inline constexpr ScanOptionsBlock FullScanOptions = {0,           0,           0xFFFFFFFFu, 0xFFFFFFFFu,
                                                     0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

}  // namespace AvCore
