// The logger of the firewall's code (rule store, rule manager, decisions).
#pragma once

#include "qcl/Log.h"

namespace Firewall {

// "firewall" until SetLogger installs another one.
log4cplus::Logger GetLogger();
void SetLogger(const log4cplus::Logger& logger);

}  // namespace Firewall
