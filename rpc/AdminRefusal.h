// The refusal of a privileged call to a peer that is not root, the service or a member of the admin group,
// alike on every pipe of both services.
#pragma once

#include <telvar/Pipe.h>

#include <string>

namespace QarvinAV::rpc {

// Logs the refusal on the "rpc" logger and returns the text the client's OperationFailed (code 0) carries:
// "<method> <what>: it needs root, the service or the group "<admin group>"". The group is read at each
// refusal: an administrator may have named another one meanwhile.
std::string RefuseNonAdministrator(const char* method, const char* what, const Platform::PipePeer& peer);

}  // namespace QarvinAV::rpc
