/*
 * Fetches loggers from log4cplus by name, creating them on first use.
 */
#include "qcl/Log.h"

namespace QCL::Log {

log4cplus::Logger Get(const char* name) {
    return log4cplus::Logger::getInstance(name);
}

}  // namespace QCL::Log
