// A one-shot ServiceRpc connection to the core service on the Core pipe, for one exchange: the auxiliary
// service keeps no standing connection there.
#pragma once

#include <memory>

#include "ServiceRpc.h"

// Opens the pipe at once; throws the transport's exception when the core service does not answer.
std::unique_ptr<QarvinAV::ServiceRpcClient> ConnectCoreService();
