/*
 * Looks the logger up by name again on each call.
 */
#include "wardhost/main/RpcStandIns.h"

#include "qcl/Log.h"

namespace Wardhost {

log4cplus::Logger MainLogger() {
    return QCL::Log::Get("main");
}

}  // namespace Wardhost
