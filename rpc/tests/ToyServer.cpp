/*
 * Runs a toy Thrift service on a pipe inside the test process, with a client and a log capture to
 * observe it. Unless a test passes its own session factory, the handlers of a server share its
 * gate, so calls can be parked in Hold and released together. Handler ids, the live count and the
 * last one-way value are process-wide atomics, so they carry over from one server to the next.
 * Start launches the serve thread and waits for its socket; Stop has to come before another Start,
 * because assigning over a joinable std::thread terminates the process.
 */
#include "ToyServer.h"

#include "rpc/Protocol.h"

#include <gtest/gtest.h>
#include <thrift/TOutput.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <stdexcept>

namespace RpcTest {

using namespace std::chrono;

std::atomic<int64_t> CToyHandler::s_nextId{1};
std::atomic<int> CToyHandler::s_alive{0};
std::atomic<int> CToyHandler::s_lastNotify{0};

// The flag is set under the lock so that a waiter cannot test it and then miss the wake-up. It is
// never reset, so later Hold calls pass straight through.
void CHoldGate::Open() {
    std::lock_guard<std::mutex> guard(lock);
    open = true;
    changed.notify_all();
}

// Returns false if fewer than count handlers are inside after ten seconds. With count 2, the first
// handler's notify wakes this wait, 1 >= 2 fails, and it sleeps on.
bool CHoldGate::WaitHolding(int count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, seconds(10), [&] { return holding >= count; });
}

CToyHandler::CToyHandler() : CToyHandler(std::make_shared<CHoldGate>()) {}

CToyHandler::CToyHandler(std::shared_ptr<CHoldGate> gate) : m_id(s_nextId++), m_gate(std::move(gate)) {
    ++s_alive;
}

CToyHandler::~CToyHandler() {
    --s_alive;
}

int32_t CToyHandler::Fail(const int32_t code, const std::string& text) {
    QarvinAV::OperationFailed failure;
    failure.code = code;
    failure.description = text;
    throw failure;
}

int32_t CToyHandler::FailUndeclared(const int32_t code) {
    QarvinAV::OperationFailed failure;
    failure.code = code;
    throw failure;
}

void CToyHandler::FailStd(const std::string& text) {
    throw std::runtime_error(text);
}

void CToyHandler::GetRecord(Toy::Record& _return, const int32_t id) {
    _return.id = id;
    _return.text = "record " + std::to_string(id);
    _return.flags = {{1, true}, {2, false}};
    _return.names = {"a", "b"};
}

void CToyHandler::Hold() {
    std::unique_lock<std::mutex> guard(m_gate->lock);
    ++m_gate->holding;
    // Open and WaitHolding sleep on the same condition variable, so notify_all is needed for the
    // new count to reach the test.
    m_gate->changed.notify_all();
    m_gate->changed.wait(guard, [&] { return m_gate->open; });
    --m_gate->holding;
}

// The value is stored before the throw, so a test can see that a negative call arrived.
void CToyHandler::Notify(const int32_t value) {
    s_lastNotify = value;
    if (value < 0)
        throw std::runtime_error("negative");
}

namespace {

// Thrift takes a plain function for its output, so the captured lines live here; the lock is
// needed because server threads write while tests read.
std::mutex g_logLock;
std::vector<std::string> g_log;

void CaptureLine(const char* line) {
    std::lock_guard<std::mutex> guard(g_logLock);
    g_log.emplace_back(line);
}

// Hands each connection a handler bound to the server's hold gate.
class CGateSessionFactory : public apache::thrift::server::TSessionFactory {
public:
    explicit CGateSessionFactory(std::shared_ptr<CHoldGate> gate) : m_gate(std::move(gate)) {}
    std::shared_ptr<apache::thrift::TProcessor> create(
        std::shared_ptr<apache::thrift::transport::TTransport>) override {
        return std::make_shared<Toy::ToyProcessor>(std::make_shared<CToyHandler>(m_gate));
    }

private:
    std::shared_ptr<CHoldGate> m_gate;
};

}  // namespace

CLogCapture::CLogCapture() {
    Clear();
    apache::thrift::GlobalOutput.setOutputFunction(CaptureLine);
}

// Puts back Thrift's default writer, not whatever was set before the capture.
CLogCapture::~CLogCapture() {
    apache::thrift::GlobalOutput.setOutputFunction(apache::thrift::TOutput::errorTimeWrapper);
}

std::vector<std::string> CLogCapture::Lines() const {
    std::lock_guard<std::mutex> guard(g_logLock);
    return g_log;
}

bool CLogCapture::Contains(const std::string& text) const {
    return Count(text) > 0;
}

// Counts lines, not occurrences: a line holding the text twice adds one.
size_t CLogCapture::Count(const std::string& text) const {
    auto lines = Lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

void CLogCapture::Clear() {
    std::lock_guard<std::mutex> guard(g_logLock);
    g_log.clear();
}

CToyServer::CToyServer(const std::string& pipeName, unsigned workers,
                       std::shared_ptr<apache::thrift::server::TSessionFactory> factory, unsigned reserve)
    : m_pipeName(pipeName) {
    if (!factory)
        factory = std::make_shared<CGateSessionFactory>(gate);
    server = std::make_shared<QarvinAV::rpc::TThreadPoolServer>(
        factory, std::make_shared<apache::thrift::transport::TWin32PipeServer>(pipeName),
        std::make_shared<QarvinAV::rpc::CBufferedTransportFactory>(), QarvinAV::rpc::MakeProtocolFactory(),
        workers, reserve);
}

CToyServer::~CToyServer() {
    // Handlers parked in Hold must return first, or the join in Stop could wait for them forever.
    gate->Open();
    if (m_serveThread.joinable())
        Stop();
}

void CToyServer::Start() {
    // The socket this server left when it stopped would pass the wait before the new run replaces it.
    if (m_stopped) {
        std::error_code ignored;
        std::filesystem::remove(Platform::PipeSocketPath(m_pipeName), ignored);
    }
    m_serveThread = std::thread([this] { server->serve(); });
    // ADD_FAILURE marks the test as failed but lets it run on.
    if (!WaitForPipe(m_pipeName))
        ADD_FAILURE() << "the server made no pipe " << m_pipeName;
}

long CToyServer::Stop() {
    auto start = steady_clock::now();
    // The stop request must precede the join, which waits until serve returns.
    server->stop();
    m_serveThread.join();
    m_stopped = true;
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

CToyClient::CToyClient(const std::string& pipeName)
    : pipe(std::make_shared<apache::thrift::transport::TWin32PipeClient>(pipeName)),
      protocol(QarvinAV::rpc::MakeClientProtocol(pipe)),
      client(protocol) {}

bool WaitForPipe(const std::string& pipeName) {
    std::string path = Platform::PipeSocketPath(pipeName);
    // A loaded machine may take seconds to run the serve thread up to its first accept.
    const auto end = steady_clock::now() + seconds(20);
    while (!std::filesystem::exists(path)) {
        if (steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

// The tag "echo" gives \\.\pipe\RpcTest-echo.
std::string TestPipeName(const std::string& tag) {
    return "\\\\.\\pipe\\RpcTest-" + tag;
}

}  // namespace RpcTest
