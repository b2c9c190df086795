// Connections over a real pipe server: made on request, kept through the service's refusals, dropped by a
// failing pipe, and made again by the reconnect thread.
#include "ToyServer.h"
#include "rpc/RPCConnection.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "telvar/FileOwner.h"
#include "telvar/SystemTest.h"

using namespace RpcTest;
using namespace std::chrono;

namespace {

// Drives the RPC connection classes against a toy service on real pipes, counting their connect
// and disconnect signals and reading captured log text to see what happened. The plain connection
// is opened and closed by the test itself, while the auto variant is connected by a background
// thread once reconnection is enabled. Calls go through wrappers that take a default, so a result
// equal to the default tells that the call did not complete. Each test builds its own connection
// and signal record, and a server has to be started before a connect can succeed.
const char* const kFailure = "ToyProxy failed: ";

// Counts the two signals and remembers the thread of the last one.
struct CSignalRecord {
    // Guards the counters and the thread id, because the signals can fire on the reconnect thread
    // while the test thread waits.
    std::mutex lock;
    std::condition_variable changed;
    int connected = 0;
    int disconnected = 0;
    std::thread::id lastThread;

    template <class Connection>
    void Watch(Connection& connection) {
        connection.ConnectedSignal.connect([this] { Note(connected); });
        connection.DisconnectedSignal.connect([this] { Note(disconnected); });
    }
    // The counter is one of this record's own members, passed by reference so that both signals
    // share the locked update. The count and thread id change under the same lock, so a waiter
    // that wakes sees both.
    void Note(int& counter) {
        std::lock_guard<std::mutex> guard(lock);
        ++counter;
        lastThread = std::this_thread::get_id();
        changed.notify_all();
    }
    // The count is a running total, not a number of new events: after one connection, waiting for
    // 2 ends at the second. The condition is tested before sleeping, so a signal that fired
    // earlier is not missed.
    bool WaitConnected(int count, milliseconds limit) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [&] { return connected >= count; });
    }
};

using Connection = RPCConnection<Toy::ToyClient>;
using AutoConnection = AutoRPCConnection<Toy::ToyClient>;

// The default of -1 differs from every sum these tests expect, so -1 means the call was not
// carried out.
int32_t Add(Connection& connection, int32_t a, int32_t b) {
    return connection.InvokeOn([&](Toy::ToyClient& client) { return client.Add(a, b); }, int32_t(-1));
}

}  // namespace

TEST(RpcConnection, WithoutAServerNothingRunsAndTheFailedOpenIsLogged) {
    TestSupport::LogCapture log(log4cplus::Logger::getRoot());
    Connection connection(TestPipeName("absent"), kFailure);
    CSignalRecord signals;
    signals.Watch(connection);
    connection.Connect();
    EXPECT_FALSE(connection.IsConnected());
    // Error 2 is the Windows code for a file that is not found. The newline in the expected text
    // keeps a longer number such as 21 from matching.
    EXPECT_NE(log.Text().find("ToyProxy failed: TWin32PipeClient open() failed: errno = 2\n"),
              std::string::npos)
        << log.Text();

    bool ran = false;
    // The callback would return 1, so getting 7 shows that the default was used.
    EXPECT_EQ(connection.InvokeInt(
                  [&] {
                      ran = true;
                      return 1;
                  },
                  7),
              7);
    // Callback and default both give true here, so the result alone proves little; the check of
    // the flag further down tells whether the callback ran.
    EXPECT_TRUE(connection.InvokeBool([&] { return ran = true; }, true));
    EXPECT_EQ(connection.InvokeInt64([&] { return int64_t(ran = true); }, int64_t(-1)), -1);
    connection.Invoke([&] { ran = true; });
    connection.Disconnect();
    EXPECT_FALSE(ran);
    // Neither the failed connect nor the disconnect of a link that never existed may fire a
    // signal.
    EXPECT_EQ(signals.connected + signals.disconnected, 0);
}

TEST(RpcConnection, ConnectsOnceAndCallsNestOnTheSameThread) {
    std::string name = TestPipeName("calls");
    CToyServer server(name, 2);
    server.Start();
    Connection connection(name, kFailure);
    CSignalRecord signals;
    signals.Watch(connection);
    connection.Connect();
    connection.Connect();
    ASSERT_TRUE(connection.IsConnected());
    EXPECT_EQ(signals.connected, 1);
    // The signal fires inside Connect, on the calling thread, so the counters can be checked
    // without waiting.
    EXPECT_EQ(signals.lastThread, std::this_thread::get_id());
    EXPECT_EQ(Add(connection, 2, 5), 7);
    // A call made while the lock is held on this thread does not block itself.
    int32_t inner = 0;
    connection.Invoke([&] { inner = Add(connection, 40, 2); });
    EXPECT_EQ(inner, 42);
    connection.Disconnect();
    connection.Disconnect();
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(signals.disconnected, 1);
    EXPECT_EQ(Add(connection, 1, 1), -1);
}

// What each failure does to the link: the service's refusal keeps it, every other RPC failure drops it,
// and a failure that is not the RPC library's reaches the caller.
TEST(RpcConnection, TheServicesRefusalKeepsTheLinkOtherRpcFailuresDropIt) {
    struct Case {
        const char* what;
        std::function<void(Toy::ToyClient&, CToyServer&)> call;
        // Whether the link is still up after the call, which also decides if a disconnect signal
        // is expected.
        bool keeps;
        bool throwsToCaller;
    };
    const Case cases[] = {
        {"OperationFailed", [](Toy::ToyClient& c, CToyServer&) { c.Fail(4, "refused"); }, true, false},
        {"application exception", [](Toy::ToyClient& c, CToyServer&) { c.FailStd("boom"); }, false, false},
        {"broken pipe",
         [](Toy::ToyClient& c, CToyServer& s) {
             // Stopped from inside the call, so the link is up when the call begins and breaks
             // only under the request that follows.
             s.Stop();
             c.Add(1, 2);
         },
         false, false},
        {"caller's own exception", [](Toy::ToyClient&, CToyServer&) { throw std::runtime_error("own"); },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = TestPipeName("failures");
        CToyServer server(name, 2);
        server.Start();
        Connection connection(name, kFailure);
        CSignalRecord signals;
        signals.Watch(connection);
        connection.Connect();
        ASSERT_TRUE(connection.IsConnected());
        bool thrown = false;
        // Three values tell the outcomes apart: 0 if an exception left the call, 1 if the callback
        // finished, -1 if the failure was swallowed and the default returned.
        int32_t result = 0;
        try {
            result = connection.InvokeOn(
                [&](Toy::ToyClient& client) {
                    c.call(client, server);
                    return int32_t(1);
                },
                int32_t(-1));
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        EXPECT_EQ(thrown, c.throwsToCaller);
        if (!thrown) {
            EXPECT_EQ(result, -1) << "the default";
        }
        EXPECT_EQ(connection.IsConnected(), c.keeps);
        EXPECT_EQ(signals.disconnected, c.keeps ? 0 : 1);
        if (c.keeps) {
            EXPECT_EQ(Add(connection, 3, 4), 7) << "the next call goes out on the same pipe";
        }
    }
}

TEST(RpcConnection, TheReconnectThreadConnectsOnlyWhileEnabledAndWithinItsPeriod) {
    std::string name = TestPipeName("reconnect");
    AutoConnection connection(name, kFailure);
    CSignalRecord signals;
    signals.Watch(connection);
    {
        // The inner block bounds the server's life, so leaving it takes the pipe away while the
        // connection object lives on.
        CToyServer server(name, 2);
        server.Start();
        // The wait is longer than the 1000 ms allowed for connecting below, so a thread that tried
        // while disabled would have been noticed.
        EXPECT_FALSE(signals.WaitConnected(1, milliseconds(1200))) << "reconnection is off";

        auto enabled = steady_clock::now();
        connection.SetReconnectEnabled(true);
        ASSERT_TRUE(signals.WaitConnected(1, seconds(5)));
        EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - enabled).count(), 1000);
        EXPECT_NE(signals.lastThread, std::this_thread::get_id()) << "fired on the reconnect thread";
        EXPECT_EQ(Add(connection, 2, 3), 5);
    }
    // The server is gone: the first call drops the link, and the thread keeps trying.
    EXPECT_EQ(Add(connection, 2, 3), -1);
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_EQ(signals.disconnected, 1);

    CToyServer again(name, 2);
    auto up = steady_clock::now();
    again.Start();
    // Waits for 2 because the first connection is already counted; no Connect call is made here,
    // so the reconnect thread must do it.
    ASSERT_TRUE(signals.WaitConnected(2, seconds(5)));
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - up).count(), 1000);
    EXPECT_EQ(Add(connection, 2, 3), 5);

    auto stop = steady_clock::now();
    connection.StopReconnect();
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - stop).count(), 600);
    stop = steady_clock::now();
    connection.StopReconnect();
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - stop).count(), 50) << "no thread is left";
    EXPECT_TRUE(connection.IsConnected()) << "stopping the thread keeps the link";
}

TEST(RpcConnection, AServerOfAnotherUserIsNeverTalkedTo) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "running a server as another user needs root";
    constexpr DWORD kStranger = 54322;
    TestSupport::LogCapture log(log4cplus::Logger::getRoot());
    TestSupport::TempFolder folder;
    // The stranger serves from a run folder of its own, so it may create its socket there.
    std::filesystem::path runDir = folder.Make("stranger-run");
    std::filesystem::path pipeDir = folder.Make("stranger-run/pipe");
    ASSERT_TRUE(Platform::SetFileOwnerAccount(TestSupport::WinPath(runDir).c_str(), kStranger, kStranger));
    ASSERT_TRUE(Platform::SetFileOwnerAccount(TestSupport::WinPath(pipeDir).c_str(), kStranger, kStranger));
    // Opens each folder from the test's own up to and including the process's temporary folder,
    // since another user needs execute permission on every parent to reach the socket.
    for (std::filesystem::path p = folder.Path(); p != TestSupport::ProcessTempDir().parent_path();
         p = p.parent_path())
        std::filesystem::permissions(p, std::filesystem::perms::others_exec,
                                     std::filesystem::perm_options::add);
    // Copied into a string before the variable is changed, because setenv may invalidate the
    // pointer that getenv returned.
    std::string savedRunDir = getenv("TELVAR_RUN_DIR") ? getenv("TELVAR_RUN_DIR") : "";
    // Set before the child is forked, so that both processes inherit the same run folder.
    setenv("TELVAR_RUN_DIR", runDir.c_str(), 1);
    TestSupport::SetDriveMap("");  // the automatic map, as before; the platform reads the run folder again

    std::string name = TestPipeName("stranger");
    const Platform::Test::Account stranger{kStranger, kStranger, {}};
    Platform::Test::CForkedChild child(
        [&](Platform::Test::CForkedChild&) {
            Platform::CPipeSocket listener;
            if (listener.Listen(name) != ERROR_SUCCESS)
                return 98;
            Platform::Test::CForkedChild::SleepUntilKilled();
        },
        &stranger);
    std::string path = Platform::PipeSocketPath(name);
    // Waits up to 500 times 10 ms, about 5 seconds, for the socket to appear. Connecting sooner
    // could fail because the pipe is absent, which is not the refusal under test.
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
        ASSERT_TRUE(child.IsRunning()) << "the stranger's server ended";
        std::this_thread::sleep_for(milliseconds(10));
    }
    Connection connection(name, kFailure);
    connection.Connect();
    EXPECT_FALSE(connection.IsConnected());
    // Error 5 is access denied, where an absent pipe gives 2, so this shows that the server was
    // found and turned down because of its owner.
    EXPECT_NE(log.Text().find("ToyProxy failed: TWin32PipeClient open() failed: errno = 5\n"),
              std::string::npos)
        << log.Text();
    child.Terminate();
    setenv("TELVAR_RUN_DIR", savedRunDir.c_str(), 1);
    TestSupport::SetDriveMap("");
}
