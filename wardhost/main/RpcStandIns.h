// The service's own logger.
#pragma once

#include <cstdint>

#include "qcl/Log.h"

namespace Wardhost {

// The service's own logger, "main" (wardhost.log).
log4cplus::Logger MainLogger();

}  // namespace Wardhost
