// The fixed collection ids of GetCollectionDelta and GetThreatEntry; any other id names a task's threats.
#pragma once

#include <cstdint>

namespace CollectionIds {

inline constexpr int64_t ActiveThreats = 0x4000000000000001LL;
inline constexpr int64_t Quarantine = 0x4000000000000002LL;
inline constexpr int64_t NotServed = 0x4000000000000003LL;
inline constexpr int64_t Options = 0x4000000000000004LL;
inline constexpr int64_t Features = 0x4000000000000005LL;
inline constexpr int64_t Tasks = 0x4000000000000006LL;
inline constexpr int64_t ThreatsHistory = 0x4000000000000007LL;

}  // namespace CollectionIds
