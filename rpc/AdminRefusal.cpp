/*
 * Reads the admin group's name once, so that the log line and the returned text name the same
 * group; the caller's uid and pid go to the log alone.
 */
#include "rpc/AdminRefusal.h"

#include "qcl/Log.h"

namespace QarvinAV::rpc {

std::string RefuseNonAdministrator(const char* method, const char* what, const Platform::PipePeer& peer) {
    const std::string group = Platform::AdminGroupName();
    QCL_LOG_ERROR(QCL::Log::Get("rpc"),
                  "[" << method << "] refused: the caller (uid " << peer.uid << ", pid " << peer.pid
                      << ") is not root, the service or a member of the group \"" << group << "\"");
    return std::string(method) + " " + what + ": it needs root, the service or the group \"" + group + "\"";
}

}  // namespace QarvinAV::rpc
