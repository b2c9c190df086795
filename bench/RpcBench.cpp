// A small call over the pipe (pipe transport, buffered transport, binary protocol, generated
// client and processor, thread-pool server) beside a bare socket echo that moves the same bytes.
#include "Toy.h"
#include "rpc/Protocol.h"
#include "rpc/TThreadPoolServer.h"
#include "rpc/TWin32PipeClient.h"
#include "rpc/TWin32PipeServer.h"
#include "testsupport/TempFolder.h"

#include <telvar/Pipe.h>
#include <thrift/transport/TBufferTransports.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

using apache::thrift::transport::TMemoryBuffer;

class CBenchHandler : public Toy::ToyNull {
public:
    int32_t Add(const int32_t a, const int32_t b) override { return a + b; }
};

// The byte counts of one Add call and its reply, as the binary protocol writes them.
std::pair<uint32_t, uint32_t> AddCallSizes() {
    // Both messages go into memory buffers, so the bytes waiting to be read are the message's
    // size. With 4-byte integers the request takes 15 bytes of header (version 4, name length 4,
    // "Add" 3, sequence number 4), two fields of 7 and a stop byte: 30.
    auto request = std::make_shared<TMemoryBuffer>();
    Toy::ToyClient writer(std::make_shared<apache::thrift::protocol::TBinaryProtocol>(request));
    writer.send_Add(1, 2);
    Toy::Toy_Add_result result;
    result.success = 3;
    // The generated writer leaves out a result field whose flag is not set; with it the reply is
    // 15 + 7 + 1 = 23 bytes.
    result.__isset.success = true;
    auto reply = std::make_shared<TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol out(reply);
    out.writeMessageBegin("Add", apache::thrift::protocol::T_REPLY, 0);
    result.write(&out);
    out.writeMessageEnd();
    return {request->available_read(), reply->available_read()};
}

// Spins until the socket file exists. It has no time limit, so call it only after the serving
// thread has been started.
void WaitForPipe(const std::string& name) {
    while (!std::filesystem::exists(Platform::PipeSocketPath(name)))
        std::this_thread::yield();
}

void BM_RpcSmallCall(benchmark::State& state) {
    const std::string name = "\\\\.\\pipe\\bench-rpc";
    using Factory = apache::thrift::server::TSessionFactory_0<Toy::ToyProcessor, CBenchHandler, Toy::ToyIf>;
    auto server = std::make_shared<QarvinAV::rpc::TThreadPoolServer>(
        std::make_shared<Factory>(), std::make_shared<apache::thrift::transport::TWin32PipeServer>(name),
        std::make_shared<QarvinAV::rpc::CBufferedTransportFactory>(), QarvinAV::rpc::MakeProtocolFactory(),
        1);
    std::thread serving([&] { server->serve(); });
    WaitForPipe(name);
    {
        // The inner scope destroys the client and its pipe before the server is stopped and
        // joined, so the connection is not held while the server winds down.
        auto pipe = std::make_shared<apache::thrift::transport::TWin32PipeClient>(name);
        Toy::ToyClient client(QarvinAV::rpc::MakeClientProtocol(pipe));
        int32_t i = 0;
        for (auto _ : state)
            benchmark::DoNotOptimize(client.Add(i++, 1));
    }
    server->stop();
    serving.join();
    state.SetItemsProcessed(state.iterations());
}
// Part of each call runs on the server's threads, which the CPU time of the benchmark thread would
// not show, so wall time is used.
BENCHMARK(BM_RpcSmallCall)->UseRealTime();

void BM_BareSocketEcho(benchmark::State& state) {
    const std::string name = "\\\\.\\pipe\\bench-echo";
    auto [requestSize, replySize] = AddCallSizes();
    Platform::CPipeSocket listener;
    // Listening starts before the echo thread and the client exist, so the connection below needs
    // no wait for the socket.
    if (listener.Listen(name) != ERROR_SUCCESS) {
        state.SkipWithError("listen failed");
        return;
    }
    // The sizes are structured bindings, so they are copied into captures of their own instead of
    // being captured by reference.
    std::thread echo([&, requestSize = requestSize, replySize = replySize] {
        Platform::CPipeSocket peer;
        while (listener.Accept(peer) != ERROR_SUCCESS)
            listener.Wait(false, nullptr, -1);
        std::vector<char> buffer(requestSize);
        for (;;) {
            // A read may return only part of the request: if 12 of 30 bytes arrive, the next read
            // asks for 18 at offset 12. A failed read ends the thread.
            for (DWORD got = 0, n = 0; got < requestSize; got += n)
                if (peer.Read(buffer.data() + got, requestSize - got, n, true) != ERROR_SUCCESS)
                    return;
            DWORD sent = 0;
            // The reply is sent out of the request's buffer, which works because a reply (23
            // bytes) is no longer than a request (30).
            if (peer.Write(buffer.data(), replySize, sent, true) != ERROR_SUCCESS)
                return;
        }
    });
    Platform::CPipeSocket client;
    client.Connect(name);
    std::vector<char> request(requestSize, 'r'), reply(replySize);
    for (auto _ : state) {
        DWORD sent = 0;
        client.Write(request.data(), requestSize, sent, true);
        // The whole reply is taken before the next request goes out, so one call is in flight at a
        // time, as with the RPC client.
        for (DWORD got = 0, n = 0; got < replySize; got += n)
            client.Read(reply.data() + got, replySize - got, n, true);
    }
    // Closing makes the echo thread's pending read fail, which is its way out of the loop; joining
    // first would wait for ever.
    client.Close();
    echo.join();
    state.SetItemsProcessed(state.iterations());
    state.counters["bytes_out"] = requestSize;
    state.counters["bytes_back"] = replySize;
}
BENCHMARK(BM_BareSocketEcho)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The sockets go to the run folder of the process's own folder.
    TestSupport::InitProcessTempDir();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TestSupport::RemoveProcessTempDir();
    return 0;
}
