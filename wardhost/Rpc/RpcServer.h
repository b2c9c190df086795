// CRpcServer: serves ServiceRpc on the Core pipe. A thread-pool server with a fixed number of workers
// (the service passes 5); each connection gets its own CServiceRpcHandler, all sharing the one kernel.
#pragma once

#include <cstdint>
#include <memory>

#include "wardhost/Rpc/ServingThread.h"

class CKernel;

class CRpcServer {
public:
    // Returns once the serving thread is launched, before the pipe listens. The kernel is only handed
    // to the session factory; the server keeps no reference of its own.
    CRpcServer(std::shared_ptr<CKernel> kernel, int32_t workers);
    // Stops accepting, ends every connection and joins the serving thread; never throws. Must not run
    // on the serving thread or on a worker.
    ~CRpcServer();
    CRpcServer(const CRpcServer&) = delete;
    CRpcServer& operator=(const CRpcServer&) = delete;

private:
    std::unique_ptr<CServingThread> m_serving;
};
