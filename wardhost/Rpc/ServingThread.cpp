/*
 * Runs a Thrift thread-pool server for one named pipe on a thread of its own and shuts both down
 * again. The constructor assembles the server from the pipe transport, the buffering and the
 * protocol, then starts a thread that stays in serve() until the server is stopped. Stop() ends
 * that loop, waits for the thread and releases both objects. Errors on either path go to the same
 * logger under the same prefix.
 */
#include "wardhost/Rpc/ServingThread.h"

#include <exception>

#include <thrift/Thrift.h>

#include "qcl/Log.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeServer.h"

CServingThread::CServingThread(const std::string& pipeName,
                               std::shared_ptr<apache::thrift::server::TSessionFactory> sessions,
                               int32_t workers, log4cplus::Logger errors, std::string prefix)
    : m_errors(std::move(errors)), m_prefix(std::move(prefix)) {
    auto protocolFactory = QarvinAV::rpc::MakeProtocolFactory();
    auto transportFactory = std::make_shared<QarvinAV::rpc::CBufferedTransportFactory>();
    auto serverTransport = std::make_shared<apache::thrift::transport::TWin32PipeServer>(pipeName);
    m_server = std::make_unique<QarvinAV::rpc::TThreadPoolServer>(
        std::move(sessions), serverTransport, transportFactory, protocolFactory,
        static_cast<unsigned>(workers), QarvinAV::rpc::ServiceReserve);
    // A failure that leaves the accept loop ends the thread, not the process.
    m_thread = std::make_unique<std::thread>([this, server = m_server.get()] {
        try {
            server->serve();
        } catch (const std::exception& e) {
            QCL_LOG_ERROR(m_errors, m_prefix << " : " << e.what());
        } catch (...) {
            QCL_LOG_ERROR(m_errors, m_prefix << " : Unhandled exception");
        }
    });
}

void CServingThread::Stop() {
    // The server pointer doubles as the "still running" flag. It is reset at the end of this
    // block, so the destructor's call after an explicit Stop() finds nothing left to do.
    if (m_server) {
        try {
            // The stop has to come before the join: the thread leaves serve() only once the server
            // is told to stop, so joining first would wait forever.
            m_server->stop();
            if (m_thread && m_thread->joinable())
                m_thread->join();
        } catch (const apache::thrift::TException& e) {
            QCL_LOG_ERROR(m_errors, m_prefix << " : " << e.what());
        } catch (const std::exception& e) {
            QCL_LOG_ERROR(m_errors, m_prefix << " : " << e.what());
        } catch (...) {
            QCL_LOG_ERROR(m_errors, m_prefix << " : Unhandled exception");
        }
        // A thread that could not be joined must not end the process at its destruction.
        if (m_thread && m_thread->joinable())
            m_thread->detach();
        m_server.reset();
    }
    m_thread.reset();
}
