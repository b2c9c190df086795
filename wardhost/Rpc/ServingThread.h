// CServingThread: one pipe's thread-pool server and the thread that runs its accept loop, as the Core and
// FW pipe servers both hold them.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "qcl/Log.h"

#include "rpc/TThreadPoolServer.h"

class CServingThread {
public:
    // Builds the server on the pipe and launches its thread; returns before the pipe listens. Failures
    // of the accept loop and of the stop are logged to `errors` as "<prefix> : <what>".
    CServingThread(const std::string& pipeName,
                   std::shared_ptr<apache::thrift::server::TSessionFactory> sessions, int32_t workers,
                   log4cplus::Logger errors, std::string prefix);
    ~CServingThread() { Stop(); }
    CServingThread(const CServingThread&) = delete;
    CServingThread& operator=(const CServingThread&) = delete;

    // Stops accepting, ends every connection and joins the thread; never throws. Must not run on the
    // serving thread or on a worker.
    void Stop();

private:
    log4cplus::Logger m_errors;
    std::string m_prefix;
    std::unique_ptr<QarvinAV::rpc::TThreadPoolServer> m_server;
    std::unique_ptr<std::thread> m_thread;  // runs the server's accept loop
};
