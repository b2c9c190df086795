// Loggers that the logging set-up hands to the components of later parts of the core service; each
// component writes through its own, which is the logger of the same name until the set-up installs one.
#pragma once

#include "qcl/Log.h"

namespace Filemon {
// The file-monitor code's logger ("filemon").
void SetLogger(const log4cplus::Logger& logger);
log4cplus::Logger GetLogger();
}  // namespace Filemon

namespace Firewall {
// The firewall's and its rule manager's logger ("firewall").
void SetLogger(const log4cplus::Logger& logger);
log4cplus::Logger GetLogger();
}  // namespace Firewall

namespace WebFilter {
// The web filter's logger ("webfilter").
void SetLogger(const log4cplus::Logger& logger);
log4cplus::Logger GetLogger();
}  // namespace WebFilter
