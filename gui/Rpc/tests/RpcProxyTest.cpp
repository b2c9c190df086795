// The core-service proxy against the real core service started as a child, and the option accessors and
// the options mirror against a scripted ServiceRpc server: the core service does not serve its option
// calls yet, so a fake stands in for them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "gui/Rpc/RpcProxy.h"
#include "gui/SettingsCache.h"
#include "gui/tests/CorePeers.h"

using namespace std::chrono;
using GuiTest::WaitUntil;

namespace {

// Counts link events for the tests. The counters are atomic because the reconnect thread can raise
// ConnectedSignal while the test thread reads them. The lambdas hold `this`, so a record must stay
// where it was made for as long as the signals can fire.
struct CLinkRecord {
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    explicit CLinkRecord(CRpcProxy& proxy) {
        proxy.ConnectedSignal.connect([this] { ++connected; });
        proxy.DisconnectedSignal.connect([this] { ++disconnected; });
    }
};

// The steady clock keeps a change of the system time from distorting the measured wait.
long MsSince(steady_clock::time_point start) {
    return static_cast<long>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

}  // namespace

TEST(RpcProxy, DefaultsWhileTheCoreIsDownThenReconnectsAndKeepsTheLinkThroughRefusals) {
    CRpcProxy proxy;
    CLinkRecord link(proxy);
    CSettingsCache settings(proxy);
    // Reconnection is on before any core exists, and the test never calls Connect(), so each link
    // counted below is the reconnect thread's work.
    proxy.SetReconnectEnabled(true);

    EXPECT_EQ(proxy.CreateQuickScanner(), -1);
    EXPECT_EQ(proxy.CreateCustomScanner({"C:\\"}), -1);
    EXPECT_EQ(proxy.GetFeatureStatus(QarvinAV::FeatureFileMonitor), 0);
    EXPECT_EQ(proxy.GetTaskThreatsCount(1), 0);
    QarvinAV::TaskInfo info;
    // 77 is only a marker: had the proxy reset or overwritten the struct on failure, it would be
    // gone.
    info.progress = 77;
    EXPECT_FALSE(proxy.GetTaskInfo(info, 1));
    EXPECT_EQ(info.progress, 77) << "an output the service did not fill keeps what was passed";
    EXPECT_EQ(settings.GetServiceOption(503), "");
    // Both defaults are tried, since a read that answered a fixed false would pass with the first
    // one alone.
    EXPECT_FALSE(settings.GetServiceOptionBool(503, false));
    EXPECT_TRUE(settings.GetServiceOptionBool(503, true));
    EXPECT_FALSE(settings.SetServiceOptionBool(503, true)) << "nothing was stored";

    GuiTest::CCoreService core;
    ASSERT_TRUE(core.Start());
    // Timed from the moment Start() has returned, so the child's own start-up does not count. At
    // one try every 500 ms, 1000 ms leaves room for a missed try; the 5000 ms wait only bounds a
    // failing run.
    auto up = steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return link.connected == 1; }, 5000));
    EXPECT_LT(MsSince(up), 1000) << "the reconnect thread tries every 500 ms";

    // The service's refusal: the default, and the link stays for the next call.
    info.progress = 77;
    // An id that no task has. GetTaskInfo answers false here as it did without a link, so a caller
    // has to ask IsConnected() to tell a refusal from a lost link.
    EXPECT_FALSE(proxy.GetTaskInfo(info, 424242));
    EXPECT_EQ(info.progress, 77);
    EXPECT_TRUE(proxy.IsConnected());
    // The list starts with one element, so finding it empty proves that the proxy replaced the
    // content and did not merely return true.
    std::vector<int64_t> running{-1};
    EXPECT_TRUE(proxy.GetRunningTasks(running));
    EXPECT_TRUE(running.empty());
    EXPECT_EQ(link.disconnected, 0);

    // The pipe breaks: the first call drops the link and fires the signal once.
    core.Stop();
    // The call is what discovers the broken pipe. CreateFullScanner below then runs with no link
    // at all and must not raise DisconnectedSignal again, so the count stays at 1.
    EXPECT_FALSE(proxy.GetRunningTasks(running));
    EXPECT_FALSE(proxy.IsConnected());
    EXPECT_EQ(proxy.CreateFullScanner(), -1);
    EXPECT_EQ(link.disconnected, 1);

    ASSERT_TRUE(core.Start());
    up = steady_clock::now();
    // The count runs over the whole test, so the second link makes it 2. Reconnection was not
    // enabled again: it outlasts a lost link.
    ASSERT_TRUE(WaitUntil([&] { return link.connected == 2; }, 5000));
    EXPECT_LT(MsSince(up), 1000);
    EXPECT_TRUE(proxy.GetRunningTasks(running));
    // Stops reconnecting before the locals go: `link` is destroyed before `proxy`, and a later
    // ConnectedSignal would call into it.
    proxy.StopReconnect();
}

class RpcProxyOptions : public ::testing::Test {
protected:
    // The fake has to listen before Connect() is called, because reconnection is off here and
    // nothing would try again. A failed ASSERT in SetUp keeps the test body from running.
    void SetUp() override {
        fake.Start();
        proxy.Connect();
        ASSERT_TRUE(proxy.IsConnected());
    }
    // Puts a text straight into the fake's store, past the setters, so that malformed numbers can
    // be tested too.
    void SetText(int id, const std::string& text) {
        std::lock_guard<std::mutex> lock(fake.state->lock);
        fake.state->options[id] = text;
    }
    std::string Stored(int id) {
        std::lock_guard<std::mutex> lock(fake.state->lock);
        // The marker tells an option that is absent from one stored as an empty text.
        return fake.state->options.count(id) ? fake.state->options[id] : "<none>";
    }

    GuiTest::CFakeCore fake;
    CRpcProxy proxy;
    CSettingsCache settings{proxy};
};

TEST_F(RpcProxyOptions, TypedReadsTakeOnlyAWholeNumberInRange) {
    struct Case {
        const char* text;
        int asBool;  // -1: the default
        int64_t asUnsigned;
        int64_t asSigned;
    };
    // No case expects -99 as a real value, so it can mark the default. The columns are 64-bit so
    // that 4294967295 and a negative marker fit side by side.
    constexpr int64_t D = -99;  // the default
    // The large numbers sit on the type limits: 4294967295 is the last unsigned 32-bit value and
    // 4294967296 one too many; 2147483647 is the last signed one and 2147483648 fits only the
    // unsigned read. Blanks and a plus sign, which strtol would accept, make the text no number
    // here. A bool is only "0" or "1".
    const Case cases[] = {
        {"1", 1, 1, 1},
        {"0", 0, 0, 0},
        {" 1", -1, D, D},
        {"1 ", -1, D, D},
        {"2", -1, 2, 2},
        {"true", -1, D, D},
        {"", -1, D, D},
        {"4294967295", -1, 4294967295LL, D},
        {"2147483648", -1, 2147483648LL, D},
        {"2147483647", -1, 2147483647LL, 2147483647LL},
        {"-5", -1, D, -5},
        {"4294967296", -1, D, D},
        {"12x", -1, D, D},
        {"+1", -1, D, D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        SetText(503, c.text);
        EXPECT_EQ(settings.GetServiceOption(503), c.text);
        // For "2" asBool is -1, so the two reads must differ, each giving back its own default;
        // for "1" both must be true.
        bool expectedWithFalse = c.asBool == -1 ? false : c.asBool == 1;
        bool expectedWithTrue = c.asBool == -1 ? true : c.asBool == 1;
        EXPECT_EQ(settings.GetServiceOptionBool(503, false), expectedWithFalse);
        EXPECT_EQ(settings.GetServiceOptionBool(503, true), expectedWithTrue);
        // The defaults 7 and -7 appear nowhere in the table. "-5", for example, must give 7
        // unsigned and -5 signed.
        EXPECT_EQ(settings.GetServiceOptionInt(503, 7u), c.asUnsigned == D ? 7u : uint32_t(c.asUnsigned));
        EXPECT_EQ(settings.GetServiceOptionSigned(503, -7), c.asSigned == D ? -7 : int(c.asSigned));
    }
    EXPECT_EQ(settings.GetServiceOptionSigned(777, 5), 5) << "an option the service refuses";
}

TEST_F(RpcProxyOptions, WritesReportWhetherTheServiceTookThem) {
    // Flags are stored as "1" and "0", the two texts that the bool read accepts.
    EXPECT_TRUE(settings.SetServiceOptionBool(503, true));
    EXPECT_EQ(Stored(503), "1");
    EXPECT_TRUE(settings.SetServiceOptionBool(503, false));
    EXPECT_EQ(Stored(503), "0");
    EXPECT_TRUE(settings.SetServiceOptionInt(505, -7));
    EXPECT_EQ(Stored(505), "-7");
    EXPECT_TRUE(settings.SetServiceOption(506, "text"));
    EXPECT_EQ(settings.GetServiceOption(506), "text");
    {
        // Scripts the fake: 505 gets a default to be reset to, 600 is refused. The inner block
        // gives the lock back before the calls below, which the fake answers from this same state.
        std::lock_guard<std::mutex> lock(fake.state->lock);
        fake.state->defaults[505] = "0";
        fake.state->refusedOptions.insert(600);
    }
    // The reset replaces the "-7" written above with the scripted default.
    EXPECT_TRUE(settings.ResetServiceOption(505));
    EXPECT_EQ(Stored(505), "0");

    EXPECT_FALSE(settings.SetServiceOptionBool(600, true)) << "the service refused";
    EXPECT_FALSE(settings.ResetServiceOption(600));
    EXPECT_TRUE(proxy.IsConnected()) << "a refusal keeps the link";

    // Two ways to fail follow: the first write finds the pipe broken and drops the link, the
    // second finds no link to write to.
    fake.Stop();
    EXPECT_FALSE(settings.SetServiceOptionInt(505, 1)) << "the pipe broke during the call";
    EXPECT_FALSE(proxy.IsConnected());
    EXPECT_FALSE(settings.SetServiceOptionBool(503, true)) << "no connection";
}

TEST_F(RpcProxyOptions, TheOptionsMirrorFollowsDeltasAndTheLinkState) {
    int signals = 0;
    settings.ChangedSignal.connect([&] { ++signals; });
    // A change of the link state alone counts as a change, even with an empty list; the second
    // Refresh sees nothing new and stays silent.
    EXPECT_TRUE(settings.Refresh()) << "the link came up: one change";
    EXPECT_FALSE(settings.Refresh());
    EXPECT_EQ(signals, 1);
    EXPECT_EQ(settings.Size(), 0u);

    // Two writes before one Refresh arrive together and raise a single signal.
    ASSERT_TRUE(settings.SetServiceOption(503, "1"));
    ASSERT_TRUE(settings.SetServiceOption(505, "2"));
    EXPECT_TRUE(settings.Refresh());
    ASSERT_EQ(settings.Size(), 2u);
    EXPECT_EQ(*settings.Find(503), "1");
    EXPECT_EQ(*settings.Find(505), "2");
    int64_t version = settings.Version();
    EXPECT_GT(version, 0);

    ASSERT_TRUE(settings.SetServiceOption(503, "0"));
    EXPECT_TRUE(settings.Refresh());
    EXPECT_EQ(*settings.Find(503), "0");
    EXPECT_EQ(settings.KeyAt(0), 503) << "a changed item keeps its place";
    EXPECT_GT(settings.Version(), version);

    ASSERT_TRUE(settings.ResetServiceOption(505));  // no default: the option goes
    EXPECT_TRUE(settings.Refresh());
    EXPECT_EQ(settings.Size(), 1u);
    EXPECT_EQ(settings.Find(505), nullptr);
    EXPECT_FALSE(settings.Refresh());

    {
        std::lock_guard<std::mutex> lock(fake.state->lock);
        // Makes the fake answer with a delta whose version is not newer; option 999 must not get
        // into the mirror from it.
        fake.state->staleDelta = true;
    }
    EXPECT_FALSE(settings.Refresh()) << "a delta that is not newer is ignored, list and all";
    EXPECT_EQ(settings.Find(999), nullptr);
    // Four signals so far: the link came up, two options were added, 503 changed, 505 was removed.
    // The refreshes that answered false raised none.
    EXPECT_EQ(signals, 4);

    fake.Stop();
    EXPECT_TRUE(settings.Refresh()) << "the link went: one change";
    EXPECT_FALSE(settings.Refresh());
    // The one item left is 503, since 505 was removed before the link went.
    EXPECT_EQ(settings.Size(), 1u) << "the items stay while the service is away";
    EXPECT_EQ(signals, 5);
}
