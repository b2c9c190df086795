/*
 * Hands out threat ids from one atomic counter shared by all threads.
 */
#include "wardhost/avcore/Threat.h"

#include <atomic>

namespace AvCore {

uint32_t NextThreatId() {
    static std::atomic<uint32_t> counter{1};
    return ++counter;
}

}  // namespace AvCore
