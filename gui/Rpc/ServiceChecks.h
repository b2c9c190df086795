// Start-up checks that bring a service up when its pipe cannot be reached: through the auxiliary service
// where it runs, else through the service manager. While a check runs, the connection it is about does
// not reconnect on its own.
#pragma once

#include <windows.h>

#include "AuxServiceRpc.h"
#include "FireWallRpc.h"
#include "gui/Rpc/RpcProxy.h"
#include "rpc/RPCConnection.h"

using CAuxConnection = AutoRPCConnection<QarvinAV::AuxServiceRpcClient>;
using CFirewallConnection = AutoRPCConnection<QarvinAV::FireWallRpcClient>;

// TRUE once the service runs. Waits out a stop under way, starts it and waits while it starts, polling at a
// tenth of its wait hint (1 to 5 s). Failures are printed to the console.
BOOL StartServiceAndWait(const wchar_t* serviceName);

bool EnsureAuxServiceRunning(CAuxConnection& aux);
bool EnsureCoreServiceRunning(CRpcProxy& core, CAuxConnection& aux);
bool EnsureFirewallServiceRunning(CFirewallConnection& firewall, CAuxConnection& aux);
// The repair action: asks the auxiliary service to repair the core service's installation.
bool RepairCoreService(CRpcProxy& core, CAuxConnection& aux);
