// Both ends of one real connection on a pipe of the test's own, made by this process (root): the server
// end, handed to a handler, vouches for its peer as the Core pipe's connections do.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <thrift/transport/TTransportException.h>

#include "rpc/TWin32PipeClient.h"
#include "rpc/TWin32PipeServer.h"

namespace RpcTests {

class CPipeEnds {
public:
    explicit CPipeEnds(const std::string& pipeName) : m_listener(pipeName) {
        m_listener.listen();
        // The listening socket is made by the accept itself, so the client retries until it is there.
        std::future<std::shared_ptr<apache::thrift::transport::TTransport>> accepted =
            std::async(std::launch::async, [this] { return m_listener.accept(); });
        for (int attempt = 0; attempt < 1000 && !client; ++attempt) {
            try {
                client = std::make_shared<apache::thrift::transport::TWin32PipeClient>(pipeName);
            } catch (const apache::thrift::transport::TTransportException&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (accepted.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the connection was never accepted";
            m_listener.interrupt();
        }
        server = accepted.get();
    }
    ~CPipeEnds() { m_listener.interrupt(); }

private:
    // Declared first: the accepted end borrows its socket and event, so it goes last.
    apache::thrift::transport::TWin32PipeServer m_listener;

public:
    std::shared_ptr<apache::thrift::transport::TWin32PipeClient> client;
    std::shared_ptr<apache::thrift::transport::TTransport> server;
};

}  // namespace RpcTests
