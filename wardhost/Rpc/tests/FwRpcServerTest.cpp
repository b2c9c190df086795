// The FireWallRpc server and handler over the real FW pipe with a real kernel, and the firewall events sender
// over the real FWCB pipe with interfaces that read, exit or stall.
#include <gtest/gtest.h>

#include <telvar/Pipe.h>
#include <telvar/SystemTest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <thrift/transport/TTransportException.h>

#include "FireWallEvents.h"
#include "FireWallRpc.h"
#include "KernelFixture.h"
#include "OperationFailed_types.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeClient.h"
#include "testsupport/MachineValues.h"
#include "testsupport/PipeFlood.h"
#include "testsupport/TempFolder.h"
#include "wardhost/Rpc/FwCallbackSender.h"
#include "wardhost/Rpc/FwRpcServer.h"
#include "wardhost/Rpc/FwServiceRpcHandler.h"

using namespace RpcTests;
using namespace std::chrono;
using apache::thrift::transport::TTransportException;

namespace {

// An upper limit, not a pause: the waits that use it return as soon as their condition holds.
constexpr auto kWait = seconds(20);

// A connected client of the FW pipe, as the user interface has one.
struct CFwClient {
    CFwClient()
        : pipe(std::make_shared<apache::thrift::transport::TWin32PipeClient>(QarvinAV::FireWallPipeName)),
          client(QarvinAV::rpc::MakeClientProtocol(pipe)) {}
    // Has to stay above client: members are initialised in declaration order, and the protocol
    // handed to client is made from this pipe.
    std::shared_ptr<apache::thrift::transport::TWin32PipeClient> pipe;
    QarvinAV::FireWallRpcClient client;
};

// Retries the default constructor of T up to 1000 times, 10 ms apart, so about 10 s of sleeping in
// all. A TTransportException counts as "not listening yet"; any other exception leaves at once. On
// giving up it records a non-fatal failure and returns null, which is why callers assert the
// pointer before they use it.
template <class T>
std::unique_ptr<T> ConnectWhenListening() {
    // The server makes its pipe with its first accept, after its constructor returned.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        try {
            return std::make_unique<T>();
        } catch (const TTransportException&) {
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    ADD_FAILURE() << "the pipe never listened";
    return nullptr;
}

// Sessions end on the server's worker after the connection closed.
bool WaitForSessions(int32_t count) {
    const auto until = steady_clock::now() + kWait;
    while (CFwServiceRpcHandler::SessionCount() != count && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(10));
    // The count is read afresh instead of remembered from the loop, so a value reached right at
    // the deadline still passes.
    return CFwServiceRpcHandler::SessionCount() == count;
}

// The port text goes into the rule unchecked, so a test can also build a rule that the service has
// to refuse, such as "70000".
QarvinAV::FwRule AllowRule(const std::wstring& ports) {
    QarvinAV::FwRule rule;
    rule.direction = QarvinAV::FwDirectionOut;
    rule.protocol = 1;
    rule.ports = ports;
    rule.isEnabled = true;
    rule.allow = true;
    return rule;
}

class FwRpcServerTest : public ::testing::Test {
protected:
    CKernelFixture fixture;
    // Declared after the fixture because its initialiser needs the kernel. Destruction runs in
    // reverse, so the server goes before the fixture takes down its kernel and folder.
    std::unique_ptr<CFwRpcServer> server = std::make_unique<CFwRpcServer>(fixture.kernel, 5);
};

}  // namespace

TEST_F(FwRpcServerTest, SessionsApplyOptionNineteenAndTheLastOneToCloseSetsModeZero) {
    // The stored option and the live mode are made to differ, 1 against 0. The mode 1 seen below
    // then has to come from opening a session, not from what was already in force.
    fixture.kernel->SetOption(QarvinAV::OptionFirewallMode, L"1");
    fixture.kernel->Firewall().SetFirewallMode(0);

    auto first = ConnectWhenListening<CFwClient>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->client.GetFirewallMode(), 1) << "the first session applied option 19";
    auto second = ConnectWhenListening<CFwClient>();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->client.GetFirewallMode(), 1);
    ASSERT_TRUE(WaitForSessions(2));

    // Dropping the client closes its pipe, but the session ends later on a server thread. Without
    // the wait, the mode could be read before the close was handled, and the check that it is
    // still 1 would prove nothing.
    first.reset();
    ASSERT_TRUE(WaitForSessions(1));
    EXPECT_EQ(fixture.kernel->Firewall().GetFirewallMode(), 1) << "one session is still open";
    second.reset();
    ASSERT_TRUE(WaitForSessions(0));
    EXPECT_EQ(fixture.kernel->Firewall().GetFirewallMode(), 0);
}

TEST_F(FwRpcServerTest, AFailedSessionLeaksNoCountAndABadModeIsNotStored) {
    // The server was handed the same shared kernel, so both references are given up before the
    // settings file is opened separately below.
    server.reset();
    fixture.kernel.reset();
    {
        // Stored past the kernel's binding, as an older build could have left it.
        CSettings settings(fixture.DataPath("settings.db"));
        // The enclosing block destroys this settings object before Rebuild makes a kernel over the
        // same settings.db.
        settings.SetOptionText(QarvinAV::OptionFirewallMode, L"7");
    }
    fixture.Rebuild();
    // The handler is built directly, without server or pipe: its constructor opens the session, so
    // a stored mode of 7 shows up as an exception from the constructor.
    try {
        CFwServiceRpcHandler handler(nullptr, fixture.kernel);
        FAIL() << "the session opened";
    } catch (const QarvinAV::OperationFailed& e) {
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.description, "Invalid firewall mode");
    }
    // C++ runs no destructor for an object whose constructor threw, so a count taken before the
    // throw and not given back would still be here.
    EXPECT_EQ(CFwServiceRpcHandler::SessionCount(), 0);

    // Replaces the stored 7, so that the next session can open.
    fixture.kernel->SetOption(QarvinAV::OptionFirewallMode, L"1");
    {
        CFwServiceRpcHandler handler(nullptr, fixture.kernel);
        EXPECT_EQ(CFwServiceRpcHandler::SessionCount(), 1);
        EXPECT_EQ(fixture.kernel->Firewall().GetFirewallMode(), 1);
    }
    EXPECT_EQ(CFwServiceRpcHandler::SessionCount(), 0);
    // This also depends on the failed session above. Had it left a count of 1, this handler would
    // have raised it to 2 and brought it back to 1, and the mode would have stayed 1.
    EXPECT_EQ(fixture.kernel->Firewall().GetFirewallMode(), 0) << "the count came down to 0";

    server = std::make_unique<CFwRpcServer>(fixture.kernel, 5);
    auto client = ConnectWhenListening<CFwClient>();
    ASSERT_TRUE(client);
    try {
        // The option holds 1 at this point. Finding 1 again after the refusal shows that the bad
        // value never replaced it.
        client->client.SetFirewallMode(2);
        FAIL() << "mode 2 was taken";
    } catch (const QarvinAV::OperationFailed& e) {
        EXPECT_EQ(e.description, "Invalid firewall mode");
    }
    EXPECT_EQ(fixture.kernel->GetIntOption(QarvinAV::OptionFirewallMode), 1) << "checked before it is stored";
    client->client.SetFirewallMode(0);
    EXPECT_EQ(fixture.kernel->GetIntOption(QarvinAV::OptionFirewallMode), 0);
    EXPECT_EQ(client->client.GetFirewallMode(), 0);
}

TEST_F(FwRpcServerTest, ApplicationsRulesAndWebRulesEditedOverThePipePersist) {
    auto client = ConnectWhenListening<CFwClient>();
    ASSERT_TRUE(client);
    // The order of the two rules matters: after the restart they are looked up by position, "80"
    // at 0 and "443" at 1.
    const int32_t id = client->client.AddApplication(L"C:\\apps\\browser.exe", QarvinAV::FwAppByRules,
                                                     {AllowRule(L"80"), AllowRule(L"443")});
    ASSERT_GT(id, 0);
    // The same path in other letter case counts as a duplicate. It is reported by the return value
    // -1, not by an exception.
    EXPECT_EQ(client->client.AddApplication(L"c:\\APPS\\browser.exe", QarvinAV::FwAppAllowAll, {}), -1);
    try {
        // Both arguments are bad: mode 9 is a forced cast and port 70000 is above 65535. The
        // description that comes back therefore tells which check runs first.
        client->client.AddApplication(L"C:\\apps\\other.exe", static_cast<QarvinAV::FwApplicationMode>(9),
                                      {AllowRule(L"70000")});
        FAIL() << "added";
    } catch (const QarvinAV::OperationFailed& e) {
        EXPECT_EQ(e.description, "Invalid port list") << "a bad rule is reported before a bad mode";
    }
    const int32_t wf = client->client.WfAddRule(QarvinAV::WfCategoryBlocked, L"blocked.test");
    ASSERT_GT(wf, 0);
    QarvinAV::FwNotification none;
    client->client.GetQueuedNotification(none);
    // An empty queue is answered with id -1 and no exception.
    EXPECT_EQ(none.id, -1);
    QarvinAV::FwResponse reply;
    reply.mode = QarvinAV::FwAppAllowAll;
    EXPECT_TRUE(client->client.ReplyNotification(12345, reply)) << "true even when no question waits";
    // Client, server and kernel go in this order so that no session or server still uses the old
    // kernel when Rebuild replaces it. Whatever is read afterwards has to come from the database
    // files.
    client.reset();
    server.reset();
    fixture.Rebuild();
    server = std::make_unique<CFwRpcServer>(fixture.kernel, 5);

    client = ConnectWhenListening<CFwClient>();
    ASSERT_TRUE(client);
    std::vector<int32_t> ids;
    client->client.GetApplicationList(ids, QarvinAV::FwGroupUser, false);
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
    QarvinAV::FwApplication app;
    client->client.GetApplication(app, QarvinAV::FwGroupUser, id);
    // The path keeps the letter case of the first call; the refused duplicate in other case
    // changed nothing.
    EXPECT_EQ(app.path, L"C:\\apps\\browser.exe");
    EXPECT_EQ(app.mode, QarvinAV::FwAppByRules);
    ASSERT_EQ(client->client.GetRulesCount(QarvinAV::FwGroupUser, id), 2);
    QarvinAV::FwRule rule;
    client->client.GetRuleByPos(rule, QarvinAV::FwGroupUser, id, 1);
    EXPECT_EQ(rule.ports, L"443");
    try {
        // Positions start at 0, so with two rules 1 is the last and 2 is the first one past the
        // end.
        client->client.GetRuleByPos(rule, QarvinAV::FwGroupUser, id, 2);
        FAIL() << "found";
    } catch (const QarvinAV::OperationFailed& e) {
        EXPECT_EQ(e.code, 4);
        EXPECT_EQ(e.description, "Rule not found");
    }
    ASSERT_EQ(client->client.WfGetRulesCount(), 1);
    QarvinAV::WfRule wfRule;
    client->client.WfGetRule(wfRule, 0);
    EXPECT_EQ(wfRule.domain, L"blocked.test");
    // Unlike GetRuleByPos, a web rule position past the end does not throw: the rule comes back
    // with id -1.
    client->client.WfGetRule(wfRule, 5);
    EXPECT_EQ(wfRule.id, -1);
}

TEST_F(FwRpcServerTest, CallsThatWeakenProtectionNeedAnAdministrator) {
    // A session whose transport is no pipe connection vouches for nobody.
    CFwServiceRpcHandler handler(nullptr, fixture.kernel);
    // The starting state is set on the kernel directly, since the handler under test would refuse
    // part of it. The firewall is on, one application is blocked and one domain is blocked, so
    // each refused call has something to weaken.
    fixture.kernel->Firewall().EnableFirewall(true);
    const int32_t app =
        fixture.kernel->Firewall().AddApplication(L"C:\\apps\\tool.exe", Firewall::ModeBlockAll, nullptr);
    const int32_t wf = fixture.kernel->WebFilter().AddUserRule(L"blocked.test", WebFilter::CategoryBlocked);
    // True when the call throws OperationFailed with a text that names telvar-admin. A call that
    // succeeds, or fails with another description, gives false, so an unrelated error such as a
    // bad argument does not pass as a refusal. Other exception types escape and fail the test.
    auto refused = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const QarvinAV::OperationFailed& e) {
            return e.description.find("telvar-admin") != std::string::npos;
        }
        return false;
    };
    EXPECT_TRUE(refused([&] { handler.EnableFirewall(false); }));
    EXPECT_TRUE(refused([&] { handler.SetFirewallMode(0); }));
    EXPECT_TRUE(refused([&] { handler.AddApplication(L"C:\\apps\\new.exe", QarvinAV::FwAppAllowAll, {}); }));
    EXPECT_TRUE(refused([&] { handler.SetApplicationMode(app, QarvinAV::FwAppAllowAll); }));
    // Going from block-all to by-rules with an allow rule would open the application up, so it is
    // refused like a plain allow-all.
    EXPECT_TRUE(refused([&] { handler.ModifyApplication(app, QarvinAV::FwAppByRules, {AllowRule(L"")}); }));
    EXPECT_TRUE(refused([&] { handler.RemoveApplication(app); }));
    EXPECT_TRUE(refused([&] { handler.WfDeleteRule(wf); }));
    EXPECT_TRUE(refused([&] { handler.WfAddRule(QarvinAV::WfCategoryOther, L"blocked.test"); }));
    EXPECT_TRUE(refused([&] { handler.WfAddRule(QarvinAV::WfCategoryBlocked, L"more.test"); }));
    // The refusals have to come before any change: the firewall is still on, and the single web
    // rule was neither deleted nor joined by another.
    EXPECT_TRUE(fixture.kernel->Firewall().IsFirewallEnabled());
    EXPECT_EQ(fixture.kernel->WebFilter().GetUserRulesCount(), 1);

    // Reading, answering questions and tightening stay open.
    EXPECT_TRUE(handler.IsFirewallEnabled());
    std::vector<int32_t> ids;
    handler.GetApplicationList(ids, QarvinAV::FwGroupUser, true);
    EXPECT_FALSE(ids.empty());
    QarvinAV::FwResponse response;
    response.mode = QarvinAV::FwAppBlockAll;
    EXPECT_TRUE(handler.ReplyNotification(1, response));
    // The counterpart of the refused allow-all: the same call with block-all and no rules goes
    // through and returns a positive id.
    EXPECT_GT(handler.AddApplication(L"C:\\apps\\blocked.exe", QarvinAV::FwAppBlockAll, {}), 0);
    handler.EnableFirewall(true);
}

namespace {

// One user interface on the FWCB pipe: reads the events on its own thread, or none at all (stalled).
class CEventsClient : public QarvinAV::FireWallEventsIf {
public:
    // The connection is made in the initialiser list on the caller's thread. If the pipe is not
    // there, the exception reaches Attach before any thread exists, and Attach can try again. With
    // reads false the pipe stays open and nothing takes data from it.
    explicit CEventsClient(bool reads)
        : m_pipe(std::make_shared<apache::thrift::transport::TWin32PipeClient>(
              QarvinAV::FireWallEventsPipeName)) {
        if (!reads)
            return;
        // Started in the constructor's body, when the lock, the condition and the list declared
        // after m_thread already exist; the events handled on this thread use all three.
        m_thread = std::thread([this] {
            auto protocol = QarvinAV::rpc::MakeClientProtocol(m_pipe);
            // The deleter does nothing because the object belongs to the test's unique_ptr; the
            // processor going away must not delete it.
            QarvinAV::FireWallEventsProcessor processor(
                std::shared_ptr<QarvinAV::FireWallEventsIf>(this, [](QarvinAV::FireWallEventsIf*) {}));
            try {
                while (processor.process(protocol, protocol, nullptr)) {
                }
            } catch (const std::exception&) {
                // The connection ended.
            }
        });
    }
    ~CEventsClient() override {
        // Closing comes before joining: the thread may be blocked reading the pipe, and the close
        // is what ends its loop. Joining first could wait forever. A stalled client has no thread
        // to join.
        m_pipe->close();
        if (m_thread.joinable())
            m_thread.join();
    }
    // Returns a copy of whatever has arrived once count ids are there or 20 s have passed. A
    // timeout is not reported here; it shows as a shorter list in the caller's comparison.
    std::vector<int32_t> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, kWait, [&] { return m_ids.size() >= count; });
        return m_ids;
    }

    void ApplicationRemoved(const QarvinAV::FwGroup group, const int32_t appId) override {
        EXPECT_EQ(group, QarvinAV::FwGroupUser);
        Add(appId);
    }
    // Web rule ids are stored negated, so one list shows both kinds of event and their order:
    // deleting web rule 7 is recorded as -7.
    void WfRuleDeleted(const int32_t id) override { Add(-id); }
    // The events from here on leave nothing in the list, so the tests compare removals and
    // deletions alone.
    void RuleAdded(const QarvinAV::FwGroup, const int32_t, const QarvinAV::FwRule&) override {}
    void RuleRemoved(const QarvinAV::FwGroup, const int32_t, const int32_t) override {}
    void RuleUpdated(const QarvinAV::FwGroup, const int32_t, const QarvinAV::FwRule&) override {}
    void ApplicationAdded(const QarvinAV::FwGroup, const QarvinAV::FwApplication&, const bool) override {}
    void ApplicationUpdated(const QarvinAV::FwGroup, const QarvinAV::FwApplication&) override {}
    void GroupReloaded(const QarvinAV::FwGroup) override {}
    void NotificationQueued() override {}
    void FirewallEnabled(const bool) override {}
    void FirewallModeChanged(const int32_t) override {}
    void SysGroupUpdated(const int32_t, const bool, const bool) override {}
    void WfRuleAdded(const QarvinAV::WfRule&) override {}
    void WfRuleUpdated(const QarvinAV::WfRule&) override {}
    void WfSysRulesReloaded() override {}

private:
    // Runs on the reading thread while the test thread may be in WaitFor, so both go through
    // m_lock.
    void Add(int32_t id) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ids.push_back(id);
        m_changed.notify_all();
    }
    std::shared_ptr<apache::thrift::transport::TWin32PipeClient> m_pipe;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int32_t> m_ids;
};

// Connects and waits until the sender holds the connection.
std::unique_ptr<CEventsClient> Attach(CFwCallbackSender& sender, bool reads) {
    // A successful connect on the client's side does not mean that the sender has registered it
    // yet, and an event sent in between could pass it by. The count is therefore taken first, and
    // Attach returns after it rose, or after about 10 s with a failed check.
    const size_t before = sender.ClientCount();
    std::unique_ptr<CEventsClient> client;
    for (int attempt = 0; attempt < 1000 && !client; ++attempt) {
        try {
            client = std::make_unique<CEventsClient>(reads);
        } catch (const TTransportException&) {
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    for (int i = 0; i < 2000 && sender.ClientCount() == before; ++i)
        std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(sender.ClientCount(), before + 1);
    return client;
}

}  // namespace

TEST(FwCallbackSenderTest, EveryInterfaceGetsTheEventsInOrderAndADeadOrStalledOneHoldsNobody) {
    auto sender = std::make_unique<CFwCallbackSender>();
    sender->Start();
    // Attached before the two readers, so that a sender serving its clients one after another
    // would meet the stalled one first.
    auto stalled = Attach(*sender, false);
    auto first = Attach(*sender, true);
    auto second = Attach(*sender, true);
    ASSERT_TRUE(stalled && first && second);

    for (int32_t id = 1; id <= 3; ++id)
        sender->OnApplicationRemoved(id);
    sender->OnWfRuleDeleted(7);
    const std::vector<int32_t> expected = {1, 2, 3, -7};
    EXPECT_EQ(first->WaitFor(4), expected) << "behind a client that reads nothing";
    EXPECT_EQ(second->WaitFor(4), expected);
    for (int i = 0; i < 1000 && sender->ClientCount() != 2u; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(sender->ClientCount(), 2u) << "the stalled one was dropped";

    first.reset();
    // Sent without waiting for the closed client to be dropped: the event has to reach the second
    // reader whether or not the sender has noticed the first one's end.
    sender->OnApplicationRemoved(4);
    EXPECT_EQ(second->WaitFor(5), (std::vector<int32_t>{1, 2, 3, -7, 4}));

    // A stop does not wait for a client that stopped reading.
    auto another = Attach(*sender, false);
    sender->OnApplicationRemoved(5);
    const auto start = steady_clock::now();
    // Destroying the sender is the stop being timed. Event 5 has just been sent to a client that
    // reads nothing, and both that client and the second reader are still connected.
    sender.reset();
    EXPECT_LT(steady_clock::now() - start, seconds(4)) << "ended before the transport's own 5 s stall limit";
}

// Twenty interfaces that read nothing do not delay the one that reads: each gets its events on its own.
// One that closes its end is dropped by itself, before any event would find it gone.
TEST(FwCallbackSenderTest, ClientsThatReadNothingDelayNobodyAndAClosedOneIsDroppedAtOnce) {
    auto sender = std::make_unique<CFwCallbackSender>();
    sender->Start();
    std::vector<std::unique_ptr<CEventsClient>> stalled;
    for (int i = 0; i < 20; ++i)
        stalled.push_back(Attach(*sender, false));
    auto reader = Attach(*sender, true);
    ASSERT_TRUE(reader);

    // The limit of 1 s tells separate delivery from delivery in turn: if each of the twenty held
    // the sender for its 5 s stall limit, the reader would wait about 100 s.
    const auto start = steady_clock::now();
    for (int32_t id = 1; id <= 3; ++id)
        sender->OnApplicationRemoved(id);
    EXPECT_EQ(reader->WaitFor(3), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_LT(steady_clock::now() - start, seconds(1)) << "the reader waited behind the stalled clients";

    for (int i = 0; i < 1000 && sender->ClientCount() != 1u; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(sender->ClientCount(), 1u) << "the stalled clients were not dropped";
    // Cleared after the count has come down to 1, so it was the sender that dropped these clients
    // and not their own closing.
    stalled.clear();

    // No event follows this one's close: only its hang-up can tell the server.
    Attach(*sender, true).reset();
    for (int i = 0; i < 1000 && sender->ClientCount() != 1u; ++i)
        std::this_thread::sleep_for(milliseconds(10));
    EXPECT_EQ(sender->ClientCount(), 1u) << "a closed client stayed until the next event";
    sender->OnApplicationRemoved(4);
    EXPECT_EQ(reader->WaitFor(4), (std::vector<int32_t>{1, 2, 3, 4}));
}

// A user of the pipe group opens 24,000 connections to the FWCB pipe: all beyond its cap are refused at
// once, so the service keeps its descriptors, and an interface of root still gets its events.
TEST(FwCallbackSenderTest, AConnectionFloodOfOneUserIsRefusedPastItsCap) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "switching a child to another user needs root";
    constexpr DWORD kStranger = 54341;
    constexpr int kConnections = 24000;
    const DWORD usersGid = TestSupport::ServeTheUsersGroup();

    auto sender = std::make_unique<CFwCallbackSender>();
    sender->Start();
    auto reader = Attach(*sender, true);
    ASSERT_TRUE(reader);
    // Done after the reader has attached, when the pipe is known to exist.
    TestSupport::OpenPipeFolderToOthers(QarvinAV::FireWallEventsPipeName);
    // Taken with the reader already connected, so its descriptors belong to the baseline.
    const DWORD descriptorsBefore = Platform::Test::CountOpenDescriptors();

    // Each connection beyond the cap is closed once refused.
    const Platform::Test::Account stranger{kStranger, kStranger, {usersGid}};
    // Two children with 12,000 connections each make up the 24,000.
    auto children =
        TestSupport::HoldConnections(QarvinAV::FireWallEventsPipeName, stranger, 2, kConnections / 2);
    for (auto& child : children) {
        std::string told;
        EXPECT_TRUE(child->ReadTold(&told, 4, 240000));
        EXPECT_EQ(told, "done") << "the stranger did not open every connection";
    }
    // The 1 is the reader, which runs as another user than the stranger and so does not count
    // against the stranger's cap.
    EXPECT_LE(sender->ClientCount(), 1u + CCallbackCaps{}.perUser);
    EXPECT_LT(Platform::Test::CountOpenDescriptors(), descriptorsBefore + 100)
        << "the refused connections kept the service's descriptors";
    sender->OnApplicationRemoved(9);
    EXPECT_EQ(reader->WaitFor(1), (std::vector<int32_t>{9}));
    // Ended last, so the flooding processes are still there while the descriptors are counted and
    // the reader gets its event.
    for (auto& child : children)
        child->Terminate();
}
