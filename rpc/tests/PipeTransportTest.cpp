// The named-pipe transport over real sockets: opening, interruption, reads, writes and flushes.
#include "ToyServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
using apache::thrift::transport::TWin32PipeClient;
using apache::thrift::transport::TWin32PipeServer;
using namespace std::chrono;
using namespace RpcTest;

namespace {

struct Failure {
    bool thrown = false;
    int type = -1;
    std::string message;
};

template <class F>
Failure Catch(F&& f) {
    Failure failure;
    try {
        f();
    } catch (const TTransportException& e) {
        failure = {true, e.getType(), e.what()};
    }
    return failure;
}

long MsSince(steady_clock::time_point start) {
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

// A server transport with one accepted connection and its client.
class RpcPipeTransport : public ::testing::Test {
protected:
    void Connect() {
        server.listen();
        auto accepted = std::async(std::launch::async, [this] { return server.accept(); });
        ASSERT_TRUE(WaitForPipe(name));
        client = std::make_unique<TWin32PipeClient>(name);
        connection = accepted.get();
    }

    // Runs `wait` on another thread, interrupts the server once it waits, and returns how it ended.
    Failure InterruptDuring(const std::function<void()>& wait) {
        auto waiting = std::async(std::launch::async, [&] { return Catch(wait); });
        std::this_thread::sleep_for(milliseconds(50));
        auto start = steady_clock::now();
        server.interrupt();
        Failure f = waiting.get();
        EXPECT_LT(MsSince(start), 200);
        EXPECT_EQ(f.type, TTransportException::INTERRUPTED);
        return f;
    }

    std::string name = TestPipeName("transport");
    TWin32PipeServer server{name};
    std::shared_ptr<TTransport> connection;
    std::unique_ptr<TWin32PipeClient> client;
};

}  // namespace

TEST(RpcPipeClient, MissingPipeFailsAtOnceWithCode2) {
    Failure f = Catch([] { TWin32PipeClient client(TestPipeName("nobody")); });
    ASSERT_TRUE(f.thrown);
    EXPECT_EQ(f.type, TTransportException::NOT_OPEN);
    EXPECT_EQ(f.message, "TWin32PipeClient open() failed: errno = 2");
}

TEST(RpcPipeClient, StaleSocketOfADeadServerCountsAsMissingAndIsReplaced) {
    std::string name = TestPipeName("stale");
    {
        // A server that never accepted anyone leaves no socket behind.
        TWin32PipeServer gone(name);
    }
    std::string path = Platform::PipeSocketPath(name);
    {
        // A listener whose process died: the file stays, nobody answers.
        Platform::CPipeSocket dead;
        ASSERT_EQ(dead.Listen(name), static_cast<DWORD>(ERROR_SUCCESS));
        std::filesystem::create_hard_link(path, path + ".keep");
    }
    std::filesystem::rename(path + ".keep", path);
    Failure f = Catch([&] { TWin32PipeClient client(name); });
    EXPECT_EQ(f.message, "TWin32PipeClient open() failed: errno = 2");
    CToyServer server(name, 1);
    server.Start();
    // The old file is there at once; the server replaces it with its first accept.
    std::unique_ptr<CToyClient> toy;
    for (int i = 0; i < 200 && !toy; ++i) {
        try {
            toy = std::make_unique<CToyClient>(name);
        } catch (const TTransportException&) {
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    ASSERT_TRUE(toy);
    EXPECT_EQ(toy->client.Add(1, 1), 2);
}

TEST_F(RpcPipeTransport, InterruptEndsAWaitingAcceptWithin200ms) {
    server.listen();
    Failure f = InterruptDuring([this] { server.accept(); });
    EXPECT_EQ(f.message, "TWin32PipeServerImpl accept() interrupted");
    // Nobody accepts now, so nobody can connect either.
    EXPECT_EQ(Catch([this] { TWin32PipeClient late(name); }).message,
              "TWin32PipeClient open() failed: errno = 2");
    // The event stays set until the next listen: a new accept ends in its first turn.
    EXPECT_EQ(Catch([this] { server.accept(); }).message, "TWin32PipeServerImpl accept() interrupted");
}

TEST_F(RpcPipeTransport, InterruptEndsAWaitingReadWithin200msAndClosesTheConnection) {
    Connect();
    uint8_t buffer[16];
    Failure f = InterruptDuring([&] { connection->read(buffer, 16); });
    EXPECT_EQ(f.message, "TWin32PipeServerImpl read() interrupted");
    EXPECT_FALSE(connection->isOpen());
    Failure again = Catch([&] { connection->read(buffer, 16); });
    EXPECT_EQ(again.type, TTransportException::NOT_OPEN);
    EXPECT_EQ(again.message, "TWin32PipeServerImpl read() failed.");
    EXPECT_EQ(Catch([&] { connection->flush(); }).message, "TWin32PipeServerImpl flush() failed.");
    EXPECT_EQ(Catch([&] { connection->write(buffer, 1); }).message, "TWin32PipeServerImpl write() failed.");
    // The client sees its pipe broken.
    EXPECT_EQ(Catch([&] { client->read(buffer, 16); }).message,
              "TWin32PipeClient read() failed: errno = 109");
}

TEST_F(RpcPipeTransport, ClientThatLeavesEndsTheServersRead) {
    struct Case {
        bool leaveBeforeRead;
        const char* message;
    };
    for (Case c : {Case{false, "TWin32PipeServerImpl waitForCompletion() failed: errno = 109"},
                   Case{true, "TWin32PipeServerImpl read() failed: errno = 109"}}) {
        Connect();
        uint8_t buffer[16];
        if (c.leaveBeforeRead)
            client.reset();
        auto reading =
            std::async(std::launch::async, [&] { return Catch([&] { connection->read(buffer, 16); }); });
        if (!c.leaveBeforeRead) {
            std::this_thread::sleep_for(milliseconds(50));
            client.reset();
        }
        Failure f = reading.get();
        EXPECT_EQ(f.type, TTransportException::UNKNOWN) << c.message;
        EXPECT_EQ(f.message, c.message);
    }
}

TEST_F(RpcPipeTransport, ReadReturnsWhatHasArrivedAndCloseStillLetsBufferedDataThrough) {
    Connect();
    client->write(reinterpret_cast<const uint8_t*>("abc"), 3);
    uint8_t buffer[100];
    EXPECT_EQ(connection->read(buffer, 100), 3u);
    client->write(reinterpret_cast<const uint8_t*>("defgh"), 5);
    std::this_thread::sleep_for(milliseconds(20));
    connection->close();
    EXPECT_TRUE(connection->isOpen());
    EXPECT_EQ(connection->read(buffer, 100), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "defgh");
    // A read that has to wait sees the close in its first turn.
    Failure f = Catch([&] { connection->read(buffer, 100); });
    EXPECT_EQ(f.message, "TWin32PipeServerImpl read() interrupted");
    EXPECT_FALSE(connection->isOpen());
}

TEST_F(RpcPipeTransport, FlushWaitsUntilThePeerHasReadEverything) {
    Connect();
    std::string payload(100000, 'x');
    std::atomic<bool> flushed{false};
    auto writing = std::async(std::launch::async, [&] {
        client->write(reinterpret_cast<const uint8_t*>(payload.data()),
                      static_cast<uint32_t>(payload.size()));
        client->flush();
        flushed = true;
    });
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_FALSE(flushed);
    std::string received(payload.size(), '\0');
    connection->readAll(reinterpret_cast<uint8_t*>(received.data()), static_cast<uint32_t>(received.size()));
    writing.get();
    EXPECT_TRUE(flushed);
    EXPECT_EQ(received, payload);
}

TEST_F(RpcPipeTransport, ClosedClientRefusesEveryOperation) {
    Connect();
    client->close();
    EXPECT_FALSE(client->isOpen());
    client->close();
    uint8_t buffer[4] = {};
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    for (const Case& c : {Case{[&] { client->read(buffer, 4); }, "TWin32PipeClient read() failed."},
                          Case{[&] { client->write(buffer, 4); }, "TWin32PipeClient write() failed"},
                          Case{[&] { client->flush(); }, "TWin32PipeClient flush() failed"}}) {
        Failure f = Catch(c.call);
        EXPECT_EQ(f.type, TTransportException::NOT_OPEN) << c.message;
        EXPECT_EQ(f.message, c.message);
    }
    // The server sees the client gone; open works again on the same object.
    EXPECT_EQ(Catch([&] { connection->read(buffer, 4); }).message,
              "TWin32PipeServerImpl read() failed: errno = 109");
    auto accepted = std::async(std::launch::async, [this] { return server.accept(); });
    client->open();
    EXPECT_TRUE(client->isOpen());
    accepted.get();
}

class RpcPipePayload : public ::testing::TestWithParam<size_t> {};

TEST_P(RpcPipePayload, ToyEchoMovesThePayloadUnchanged) {
    std::string name = TestPipeName("payload");
    CToyServer server(name, 2);
    server.Start();
    CToyClient toy(name);
    std::string payload(GetParam(), '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7 + 3);
    std::string echoed;
    toy.client.Echo(echoed, payload);
    EXPECT_EQ(echoed, payload);
    // The connection stays usable after a large message.
    EXPECT_EQ(toy.client.Add(2, 3), 5);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RpcPipePayload, ::testing::Values(1, 4096, 1024 * 1024));
