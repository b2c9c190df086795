// The thread-pool server with the toy service over real pipes: handlers, workers, stop.
#include "ToyServer.h"

#include "rpc/Protocol.h"
#include "testsupport/MachineValues.h"
#include "testsupport/PipeFlood.h"
#include "testsupport/TempFolder.h"
#include "telvar/Pipe.h"
#include "telvar/SystemTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

using apache::thrift::TException;
using apache::thrift::transport::TTransportException;
using namespace std::chrono;
using namespace RpcTest;
namespace fs = std::filesystem;

namespace {

// Fails for the first connection it sees, then serves normally.
class CFailOnceFactory : public apache::thrift::server::TSessionFactory {
public:
    std::shared_ptr<apache::thrift::TProcessor> create(
        std::shared_ptr<apache::thrift::transport::TTransport>) override {
        if (m_calls++ == 0)
            throw TException("no session for you");
        return std::make_shared<Toy::ToyProcessor>(std::make_shared<CToyHandler>());
    }

private:
    int m_calls = 0;
};

}  // namespace

TEST(RpcThreadPoolServer, EachConnectionGetsItsOwnHandlerForItsWholeLife) {
    std::string name = TestPipeName("handlers");
    CToyServer server(name, 3);
    server.Start();
    int64_t first, second;
    {
        CToyClient a(name), b(name);
        first = a.client.HandlerId();
        second = b.client.HandlerId();
        EXPECT_NE(first, second);
        EXPECT_EQ(a.client.HandlerId(), first);
        EXPECT_EQ(CToyHandler::s_alive, 2);
    }
    // A handler dies with its connection.
    for (int i = 0; i < 200 && CToyHandler::s_alive != 0; ++i)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(CToyHandler::s_alive, 0);
    CToyClient c(name);
    EXPECT_NE(c.client.HandlerId(), first);
}

TEST(RpcThreadPoolServer, ThreeWorkersMakeAFourthClientWaitUntilOneLeaves) {
    std::string name = TestPipeName("workers");
    CToyServer server(name, 3);
    server.Start();
    std::vector<std::unique_ptr<CToyClient>> busy;
    for (int i = 0; i < 3; ++i) {
        busy.push_back(std::make_unique<CToyClient>(name));
        busy.back()->client.Nothing();  // the connection now holds a worker
    }
    CToyClient fourth(name);  // accepted and connected, but queued
    auto call = std::async(std::launch::async, [&] { return fourth.client.Add(20, 22); });
    EXPECT_EQ(call.wait_for(milliseconds(300)), std::future_status::timeout);
    busy.front().reset();  // frees one worker
    ASSERT_EQ(call.wait_for(seconds(5)), std::future_status::ready);
    EXPECT_EQ(call.get(), 42);
}

TEST(RpcThreadPoolServer, StopReturnsPromptlyWithIdleClientsAndLogsEachConnection) {
    CLogCapture log;
    std::string name = TestPipeName("stop");
    CToyServer server(name, 3);
    server.Start();
    CToyClient a(name), b(name), c(name);
    for (CToyClient* idle : {&a, &b, &c})
        idle->client.Nothing();
    EXPECT_LT(server.Stop(), 1000);
    EXPECT_EQ(log.Count("TThreadPoolServer client died: TWin32PipeServerImpl read() interrupted"), 3u);
    EXPECT_EQ(log.Count("TThreadPoolServer input close failed: TWin32PipeServerImpl flush() failed."), 3u);
    EXPECT_EQ(log.Count("TThreadPoolServer output close failed: TWin32PipeServerImpl flush() failed."), 3u);
    EXPECT_FALSE(log.Contains("died on accept"));
    // The clients find their pipes broken.
    EXPECT_THROW(a.client.Nothing(), TTransportException);
    EXPECT_THROW(c.client.Nothing(), TTransportException);
}

TEST(RpcThreadPoolServer, StopDropsConnectionsThatStillWaitForAWorker) {
    std::string name = TestPipeName("dropqueued");
    CToyServer server(name, 1);
    server.Start();
    CToyClient holder(name);
    auto held = std::async(std::launch::async, [&] { holder.client.Hold(); });
    ASSERT_TRUE(server.gate->WaitHolding(1));
    CToyClient waiting(name);
    auto pending = std::async(std::launch::async, [&] {
        try {
            waiting.client.Add(1, 1);
            return std::string("served");
        } catch (const TTransportException& e) {
            return std::string(e.what());
        }
    });
    std::this_thread::sleep_for(milliseconds(100));
    auto stopping = std::async(std::launch::async, [&] { return server.Stop(); });
    // The queued connection is destroyed unserved; the running call finishes first.
    EXPECT_EQ(pending.get(), "TWin32PipeClient read() failed: errno = 109");
    server.gate->Open();
    held.get();
    stopping.get();
    EXPECT_EQ(CToyHandler::s_alive, 0);
}

TEST(RpcThreadPoolServer, StopWithoutConnectionsLogsNothingAndServeRunsAgain) {
    CLogCapture log;
    std::string name = TestPipeName("restart");
    CToyServer server(name, 2);
    server.Start();
    EXPECT_LT(server.Stop(), 1000);
    EXPECT_TRUE(log.Lines().empty());
    server.Start();
    CToyClient client(name);
    EXPECT_EQ(client.client.Add(1, 2), 3);
}

TEST(RpcThreadPoolServer, StopBeforeServeMakesServeReturnAtOnceAndClearsTheFlag) {
    std::string name = TestPipeName("early");
    CToyServer server(name, 1);
    server.server->stop();
    server.server->serve();  // sees the flag at its first loop test
    server.Start();
    CToyClient client(name);
    EXPECT_EQ(client.client.Add(2, 2), 4);
}

TEST(RpcThreadPoolServer, FailingSessionFactoryDropsOnlyThatConnection) {
    CLogCapture log;
    std::string name = TestPipeName("factory");
    CToyServer server(name, 2, std::make_shared<CFailOnceFactory>());
    server.Start();
    CToyClient refused(name);
    refused.pipe->setTimeout(20000);  // a failure, not a hang, when the server never answers
    try {
        refused.client.Add(1, 1);
        ADD_FAILURE() << "the connection without a session was served";
    } catch (const TTransportException& e) {
        EXPECT_NE(e.getType(), TTransportException::TIMED_OUT) << "the connection was left open";
    }
    CToyClient served(name);
    served.pipe->setTimeout(20000);
    EXPECT_NO_THROW(EXPECT_EQ(served.client.Add(1, 1), 2));
    EXPECT_TRUE(log.Contains("TThreadPoolServer: Caught TException: no session for you"));
}

TEST(RpcThreadPoolServer, ClientThatDisconnectsEndsItsConnectionWithABrokenPipe) {
    CLogCapture log;
    std::string name = TestPipeName("leave");
    CToyServer server(name, 2);
    server.Start();
    {
        CToyClient client(name);
        client.client.Nothing();
        std::this_thread::sleep_for(milliseconds(50));  // the worker waits for the next call by now
    }
    for (int i = 0; i < 200 && !log.Contains("client died"); ++i)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_TRUE(log.Contains(
        "TThreadPoolServer client died: TWin32PipeServerImpl waitForCompletion() failed: errno = 109"));
    EXPECT_FALSE(log.Contains("close failed"));
}

TEST(RpcThreadPoolServer, PipeThatCannotBeMadeFailsEachTurnWithoutSpinningAndStillStops) {
    CLogCapture log;
    std::string name = TestPipeName("taken");
    CToyServer first(name, 1);
    first.Start();
    CToyServer second(name, 1);  // the name is served already
    second.Start();
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_LT(second.Stop(), 1000);
    size_t failures = log.Count(
        "TThreadPoolServer: TServerTransport died on accept: CreateNamedPipe() failed: errno = 231");
    EXPECT_EQ(failures, 1u) << "a failure that repeats is logged once per interval";
    CToyClient client(name);
    EXPECT_EQ(client.client.Add(1, 1), 2);
}

// A client that sends a call and never reads the reply leaves the server's flush waiting on it.
TEST(RpcThreadPoolServer, ClientThatNeverReadsItsReplyDoesNotKeepTheServerFromStopping) {
    std::string name = TestPipeName("unread");
    CToyServer server(name, 1);
    server.Start();
    CToyClient stalled(name);
    stalled.client.send_Echo("x");
    // Give the worker time to reach its flush; were it still reading, the stop must end that too.
    std::this_thread::sleep_for(milliseconds(300));
    auto stopping = std::async(std::launch::async, [&] { return server.Stop(); });
    ASSERT_EQ(stopping.wait_for(seconds(3)), std::future_status::ready)
        << "the stop waits on the stalled client";
    stopping.get();
}

// Stalled peers hold the only worker: each is dropped after a few seconds and the next client is served.
TEST(RpcThreadPoolServer, StalledClientsLoseTheirWorkerAndTheNextClientIsServed) {
    std::string name = TestPipeName("stalled");
    CToyServer server(name, 1);
    server.Start();
    struct Case {
        const char* what;
        std::function<std::unique_ptr<CToyClient>()> stall;
    };
    Case cases[] = {
        {"reply never read",
         [&] {
             auto stalled = std::make_unique<CToyClient>(name);
             stalled->client.send_Echo("x");
             return stalled;
         }},
        {"message never finished",
         [&] {
             auto stalled = std::make_unique<CToyClient>(name);
             const uint8_t start[] = {0x80, 0x01, 0x00};  // the first bytes of a call's header
             stalled->pipe->write(start, sizeof(start));
             return stalled;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stalled = c.stall();
        CToyClient next(name);
        next.pipe->setTimeout(20000);  // a failure, not a hang, when the worker is never freed
        auto start = steady_clock::now();
        EXPECT_EQ(next.client.Add(2, 3), 5);
        EXPECT_LT(duration_cast<seconds>(steady_clock::now() - start).count(), 15);
    }
    EXPECT_LT(server.Stop(), 1000);
}

// Idle connections of one user hold at most all workers but one: the next client of that user is refused
// and logged, and a client of another user (here root) is still served.
TEST(RpcThreadPoolServer, OneUserCannotHoldEveryWorker) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "switching a child to another user needs root";
    constexpr DWORD kStranger = 54321;  // a uid nobody uses
    const DWORD usersGid = TestSupport::ServeTheUsersGroup();

    CLogCapture log;
    std::string name = TestPipeName("peruser");
    CToyServer server(name, 5);
    server.Start();
    namespace fs = std::filesystem;
    for (fs::path p = fs::path(Platform::PipeSocketPath(name)).parent_path();
         p != TestSupport::ProcessTempDir().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    fs::permissions(Platform::PipeSocketPath(name), fs::perms::all, fs::perm_options::add);

    const Platform::Test::Account stranger{kStranger, kStranger, {usersGid}};
    Platform::Test::CForkedChild child(
        [&](Platform::Test::CForkedChild&) {
            std::vector<Platform::CPipeSocket> idle(5);
            for (auto& socket : idle)
                if (socket.Connect(name) != ERROR_SUCCESS)
                    return 98;
            Platform::Test::CForkedChild::SleepUntilKilled();  // holds its connections, silent
        },
        &stranger);
    ASSERT_NE(child.ProcessId(), 0u);
    bool refused = false;
    for (int i = 0; i < 1000 && !refused; ++i) {
        refused = log.Contains("refused a client") && log.Contains("uid = 54321 holds 4 connections");
        if (!refused)
            std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(refused) << "the fifth idle connection of one user was not refused";

    CToyClient other(name);
    other.pipe->setTimeout(5000);  // a failure, not a hang, when every worker is held
    EXPECT_NO_THROW(EXPECT_EQ(other.client.Add(2, 3), 5));

    child.Terminate();
    EXPECT_LT(server.Stop(), 1000);
}

namespace {

// CPU time this process has used so far, user and system, all threads.
microseconds ProcessCpuTime() {
    FILETIME created{}, exited{}, kernel{}, user{};
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return microseconds((ticks(kernel) + ticks(user)) / 10);  // in 100 ns ticks
}

// CPU time the process takes while it has nothing to do but wait for `window`: a loop that spins takes
// about all of it, one that waits almost none. The window is a measurement, not a wait for an event.
microseconds CpuWhileIdle(milliseconds window) {
    const microseconds before = ProcessCpuTime();
    std::this_thread::sleep_for(window);
    return ProcessCpuTime() - before;
}

// One call as the product's clients make it: a pipe that is busy at the moment is tried again, for up
// to `deadline` in all.
bool ServedWithin(const std::string& name, milliseconds deadline) {
    const auto end = steady_clock::now() + deadline;
    while (steady_clock::now() < end) {
        try {
            CToyClient client(name);
            client.pipe->setTimeout(static_cast<int>(deadline.count()));
            return client.client.Add(2, 3) == 5;
        } catch (const TTransportException&) {
            std::this_thread::yield();  // busy: the backlog was full for a moment
        }
    }
    return false;
}

}  // namespace

// Another user opens 20,000 connections and keeps them open: the server refuses all beyond that user's
// share, a client of its own keeps being served, it does not spin, and it still stops at once. The
// stranger is a child switched to another user.
TEST(RpcThreadPoolServer, AUserOpeningTwentyThousandConnectionsNeitherKeepsOthersOutNorTheServerRunning) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "switching a child to another user needs root";
    constexpr DWORD kStranger = 54322;   // a uid nobody uses
    constexpr int kConnections = 20000;  // in all
    const DWORD usersGid = TestSupport::ServeTheUsersGroup();

    CLogCapture log;
    std::string name = TestPipeName("flood");
    CToyServer server(name, 5);
    server.Start();
    TestSupport::OpenPipeFolderToOthers(name);

    // Two processes of the user, 10,000 connections each: one process may not hold that many descriptors.
    const Platform::Test::Account stranger{kStranger, kStranger, {usersGid}};
    auto children = TestSupport::HoldConnections(name, stranger, 2, kConnections / 2);
    for (auto& child : children)
        ASSERT_NE(child->ProcessId(), 0u);

    // Served while the flood goes on, and after it.
    int servedDuringFlood = 0;
    int flooders = 0;
    std::string told[2];
    bool ended = false;
    const auto end = steady_clock::now() + seconds(240);
    while (flooders < 2 && !ended && steady_clock::now() < end) {
        EXPECT_TRUE(ServedWithin(name, seconds(5))) << "a client was kept out during the flood";
        ++servedDuringFlood;
        flooders = 0;
        for (int i = 0; i < 2; ++i) {
            if (children[i]->ReadTold(&told[i], 4, 0) && told[i].size() < 4)
                ended = true;  // a flooder ended early: the checks below tell
            flooders += told[i] == "done";
        }
    }
    EXPECT_EQ(flooders, 2) << "the stranger did not open every connection";
    EXPECT_GE(servedDuringFlood, 1);
    EXPECT_TRUE(ServedWithin(name, seconds(5))) << "a client was kept out after the flood";
    EXPECT_GE(log.Count("uid = 54322 holds 4 connections already"), 1u);

    const microseconds idle = CpuWhileIdle(milliseconds(1000));
    EXPECT_LT(idle.count(), 300000) << "the server spins with the flood's connections open";
    EXPECT_LT(server.Stop(), 3000) << "the flood kept the server from stopping";
    for (auto& child : children) {
        DWORD exitCode = 0;
        EXPECT_TRUE(child->Terminate(&exitCode)) << "a flooder ended by itself, with " << exitCode;
    }
}

// Out of descriptors, an accept fails until some are free: the loop waits between tries instead of
// spinning, logs the failure once, serves the waiting client once descriptors are back, and stops at
// once while they are gone. A low descriptor limit gets there cheaply.
TEST(RpcThreadPoolServer, OutOfDescriptorsTheAcceptLoopBacksOffAndRecovers) {
    CLogCapture log;
    std::string name = TestPipeName("emfile");
    CToyServer server(name, 2);
    server.Start();  // listening; no connection yet, whose end would free a descriptor at any moment

    DWORD original = 0;
    ASSERT_TRUE(Platform::Test::GetDescriptorLimit(&original));
    Platform::Test::CDescriptorHog hogs;
    auto takeEveryDescriptor = [&] { ASSERT_TRUE(hogs.TakeEvery()) << GetLastError(); };
    ASSERT_TRUE(Platform::Test::SetDescriptorLimit(Platform::Test::CountOpenDescriptors() + 64));

    // The client takes the one descriptor given back; the server has none left to accept it with.
    takeEveryDescriptor();
    hogs.GiveBack(1);
    std::unique_ptr<CToyClient> waiting = std::make_unique<CToyClient>(name);
    waiting->pipe->setTimeout(20000);
    auto call = std::async(std::launch::async, [&] { return waiting->client.Add(20, 22); });
    EXPECT_EQ(call.wait_for(milliseconds(500)), std::future_status::timeout) << "served without descriptors";
    const microseconds idle = CpuWhileIdle(milliseconds(1000));
    EXPECT_LT(idle.count(), 300000) << "the accept loop spins while descriptors are out";
    EXPECT_EQ(log.Count("TThreadPoolServer: TServerTransport died on accept: TWin32PipeServerImpl accept() "
                        "failed"),
              1u)
        << "a failure that repeats is logged once per interval";

    hogs.GiveBack(hogs.Held());
    ASSERT_EQ(call.wait_for(seconds(20)), std::future_status::ready);
    EXPECT_EQ(call.get(), 42) << "the waiting client is served once descriptors are back";
    waiting.reset();

    // Out again, with a client in the backlog: the stop still ends the loop within its turn.
    takeEveryDescriptor();
    hogs.GiveBack(1);
    Platform::CPipeSocket queued;
    EXPECT_EQ(queued.Connect(name), static_cast<DWORD>(ERROR_SUCCESS));
    const long stopMs = server.Stop();
    hogs.GiveBack(hogs.Held());
    ASSERT_TRUE(Platform::Test::SetDescriptorLimit(original));
    EXPECT_LT(stopMs, 3000) << "out of descriptors, the server did not stop";
}

namespace {

// Lets other users reach the pipe's socket below this test's temporary folder.
void OpenPipeToOthers(const std::string& name) {
    namespace fs = std::filesystem;
    for (fs::path p = fs::path(Platform::PipeSocketPath(name)).parent_path();
         p != TestSupport::ProcessTempDir().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    fs::permissions(Platform::PipeSocketPath(name), fs::perms::all, fs::perm_options::add);
}

}  // namespace

// Two users each fill their share with idle connections (one more than it allows): together they would
// hold every worker, but the reserve beyond the users' share still serves root at once.
TEST(RpcThreadPoolServer, TwoUsersAtTheirCapsLeaveTheReserveToRoot) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "switching a child to another user needs root";
    const DWORD usersGid = TestSupport::ServeTheUsersGroup();
    CLogCapture log;
    std::string name = TestPipeName("reserve");
    CToyServer server(name, 5, nullptr, QarvinAV::rpc::ServiceReserve);
    server.Start();
    OpenPipeToOthers(name);

    std::vector<std::unique_ptr<Platform::Test::CForkedChild>> users;
    std::vector<Platform::Test::Account> accounts;
    for (DWORD uid : {54331u, 54332u})
        accounts.push_back({uid, uid, {usersGid}});
    for (const auto& account : accounts) {
        users.push_back(std::make_unique<Platform::Test::CForkedChild>(
            [&](Platform::Test::CForkedChild& self) {
                std::vector<Platform::CPipeSocket> idle(5);
                for (auto& socket : idle)
                    if (socket.Connect(name) != ERROR_SUCCESS)
                        return 98;
                self.Tell("held");
                Platform::Test::CForkedChild::SleepUntilKilled();  // holds its connections, silent
            },
            &account));
        ASSERT_NE(users.back()->ProcessId(), 0u);
        std::string told;
        ASSERT_TRUE(users.back()->ReadTold(&told, 4, 10000));
        ASSERT_EQ(told, "held");
    }
    // Every idle connection is accepted, given a worker or refused before the root's call is made.
    bool settled = false;
    for (int i = 0; i < 1000 && !settled; ++i) {
        settled = log.Count("refused a client") >= 5;  // 2 + 2 beyond each share, then the users' share
        if (!settled)
            std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_TRUE(settled) << "the connections beyond the users' share were not refused";
    EXPECT_TRUE(log.Contains("the users hold 5 connections already"));

    const auto start = steady_clock::now();
    EXPECT_TRUE(ServedWithin(name, milliseconds(1000))) << "root was kept out by the users' idle connections";
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
    for (auto& user : users)
        user->Terminate();
    EXPECT_LT(server.Stop(), 1000);
}
