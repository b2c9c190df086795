// A toy RPC service on a real pipe, shared by the RPC tests.
#pragma once

#include "Toy.h"
#include "rpc/TThreadPoolServer.h"
#include "rpc/TWin32PipeClient.h"
#include "rpc/TWin32PipeServer.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace RpcTest {

// Lets handlers blocked in Hold go on; shared by every handler of a test.
struct CHoldGate {
    std::mutex lock;
    std::condition_variable changed;
    int holding = 0;    // handlers inside Hold
    bool open = false;  // once set, Hold returns
    void Open();
    bool WaitHolding(int count);
};

// One handler per connection; each gets the next id.
class CToyHandler : public Toy::ToyIf {
public:
    CToyHandler();
    explicit CToyHandler(std::shared_ptr<CHoldGate> gate);
    ~CToyHandler() override;

    void Echo(std::string& _return, const std::string& data) override { _return = data; }
    int32_t Add(const int32_t a, const int32_t b) override { return a + b; }
    int64_t HandlerId() override { return m_id; }
    int32_t Fail(const int32_t code, const std::string& text) override;
    int32_t FailUndeclared(const int32_t code) override;
    void FailStd(const std::string& text) override;
    void GetRecord(Toy::Record& _return, const int32_t id) override;
    void Nothing() override {}
    void Hold() override;
    void Notify(const int32_t value) override;

    static std::atomic<int64_t> s_nextId;
    static std::atomic<int> s_alive;       // handler objects in existence
    static std::atomic<int> s_lastNotify;  // value of the last one-way call

private:
    int64_t m_id;
    std::shared_ptr<CHoldGate> m_gate;
};

// Captures the runtime's output lines for the whole test process.
class CLogCapture {
public:
    CLogCapture();
    ~CLogCapture();
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& text) const;
    size_t Count(const std::string& text) const;
    void Clear();
};

// A running thread-pool server over the toy service.
class CToyServer {
public:
    CToyServer(const std::string& pipeName, unsigned workers,
               std::shared_ptr<apache::thrift::server::TSessionFactory> factory = nullptr,
               unsigned reserve = 0);
    ~CToyServer();
    void Start();
    // Stops and joins; returns the milliseconds that took.
    long Stop();

    std::shared_ptr<CHoldGate> gate = std::make_shared<CHoldGate>();
    std::shared_ptr<QarvinAV::rpc::TThreadPoolServer> server;

private:
    std::string m_pipeName;
    std::thread m_serveThread;
    bool m_stopped = false;  // a restart must not take the socket of the earlier run for its own
};

// A connected client stack: pipe client, buffered transport, binary protocol, generated client.
struct CToyClient {
    explicit CToyClient(const std::string& pipeName);
    std::shared_ptr<apache::thrift::transport::TWin32PipeClient> pipe;
    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol;
    Toy::ToyClient client;
};

// Waits until a server listens on the pipe (its first accept makes the socket).
bool WaitForPipe(const std::string& pipeName);

// A pipe name; every test process has a run folder of its own.
std::string TestPipeName(const std::string& tag);

}  // namespace RpcTest
