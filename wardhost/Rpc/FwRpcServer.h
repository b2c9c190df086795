// CFwRpcServer: serves FireWallRpc on the FW pipe, built like the Core pipe's server; each connection gets
// its own CFwServiceRpcHandler, all sharing the one kernel.
#pragma once

#include <cstdint>
#include <memory>

#include "wardhost/Rpc/ServingThread.h"

class CKernel;

class CFwRpcServer {
public:
    // Returns once the serving thread is launched.
    CFwRpcServer(std::shared_ptr<CKernel> kernel, int32_t workers);
    // Stops accepting, ends every session (the last one sets the firewall mode back to 0) and joins the
    // serving thread; never throws. Must not run on the serving thread or on a worker.
    ~CFwRpcServer();
    CFwRpcServer(const CFwRpcServer&) = delete;
    CFwRpcServer& operator=(const CFwRpcServer&) = delete;

private:
    std::unique_ptr<CServingThread> m_serving;
};
