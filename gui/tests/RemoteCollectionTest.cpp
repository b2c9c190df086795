// Mirrors of the core service's collections against the real core service: empty and quiet while it is
// down, and following its deltas as threats are found, hidden and deleted.
#include <gtest/gtest.h>

#include <functional>

#include "gui/RemoteCollection.h"
#include "gui/tests/CorePeers.h"

using GuiTest::WaitUntil;

namespace {

// Runs a task to its end through the proxy; its result.
int RunTask(CRpcProxy& proxy, int64_t task) {
    EXPECT_GT(task, 0);
    EXPECT_TRUE(proxy.StartTask(task));
    QarvinAV::TaskInfo info;
    bool ended = WaitUntil([&] {
        info.state = QarvinAV::TaskStateRunning;
        info.result = QarvinAV::TaskResultNone;
        return proxy.GetTaskInfo(info, task) && info.state == QarvinAV::TaskStateIdle &&
               info.result != QarvinAV::TaskResultNone;
    });
    EXPECT_TRUE(ended) << "task " << task << " did not end";
    return info.result;
}

// Refreshes the start-up mirrors until `done` holds; bounded.
bool RefreshUntil(CCachedCollections& caches, const std::function<bool()>& done) {
    return WaitUntil([&] {
        caches.Refresh();
        return done();
    });
}

int HiddenCount(const CThreatsCache& cache) {
    int hidden = 0;
    for (size_t i = 0; i < cache.Size(); ++i)
        hidden += cache.At(i).isHidden ? 1 : 0;
    return hidden;
}

}  // namespace

TEST(RemoteCollection, MirrorsFollowAddChangeAndRemoveOfTheActiveThreats) {
    CRpcProxy proxy;
    CCachedCollections caches(proxy);
    CThreatsCache withHidden(proxy, CollectionId::ActiveThreats, true);
    int activeSignals = 0, quarantineSignals = 0, featureSignals = 0;
    caches.ActiveThreatsChanged.connect([&] { ++activeSignals; });
    caches.QuarantineChanged.connect([&] { ++quarantineSignals; });
    caches.FeaturesChanged.connect([&] { ++featureSignals; });

    caches.Refresh();
    EXPECT_FALSE(withHidden.Update());
    EXPECT_EQ(activeSignals + quarantineSignals + featureSignals, 0) << "down from the start: no change";
    EXPECT_EQ(caches.activeThreats->Version(), 0);
    EXPECT_EQ(caches.activeThreats->Size(), 0u);

    GuiTest::CCoreService core;
    ASSERT_TRUE(core.Start());
    proxy.Connect();
    ASSERT_TRUE(proxy.IsConnected());
    caches.Refresh();
    EXPECT_EQ(activeSignals, 1) << "the first refresh after the service came up";
    EXPECT_EQ(quarantineSignals, 1);
    EXPECT_EQ(featureSignals, 1);
    EXPECT_GT(caches.features->Size(), 0u) << "the features collection lists the protection features";
    EXPECT_NE(caches.features->Find(QarvinAV::FeatureFileMonitor), nullptr);
    withHidden.Update();

    // Add: a scan finds three threats, which stay active.
    std::string folder = GuiTest::SampleFolder("active", 3);
    ASSERT_EQ(RunTask(proxy, proxy.CreateCustomScanner({folder})), QarvinAV::TaskResultFinished);
    // The service files a finished task's threats just after it reports the end.
    ASSERT_TRUE(RefreshUntil(caches, [&] { return caches.activeThreats->Size() == 3; }));
    EXPECT_GE(activeSignals, 2);
    EXPECT_TRUE(withHidden.Update());
    ASSERT_EQ(withHidden.Size(), 3u);
    EXPECT_NE(caches.activeThreats->At(0).path.find("sample"), std::string::npos);
    EXPECT_FALSE(caches.activeThreats->Update()) << "no newer snapshot";

    // Change: one is hidden. The start-up mirror leaves hidden threats out, the other keeps it marked.
    int64_t hidden = caches.activeThreats->KeyAt(0);
    int64_t deleted = caches.activeThreats->KeyAt(1);
    ASSERT_EQ(RunTask(proxy, proxy.CreateActionPerformer({{hidden, QarvinAV::ActionHide}},
                                                         CollectionId::ActiveThreats)),
              QarvinAV::TaskResultFinished);
    int before = activeSignals;
    ASSERT_TRUE(RefreshUntil(caches, [&] { return caches.activeThreats->Size() == 2; }));
    EXPECT_GT(activeSignals, before);
    EXPECT_EQ(caches.activeThreats->Find(hidden), nullptr);
    EXPECT_TRUE(withHidden.Update());
    EXPECT_EQ(withHidden.Size(), 3u);
    ASSERT_NE(withHidden.Find(hidden), nullptr);
    EXPECT_TRUE(withHidden.Find(hidden)->isHidden);
    EXPECT_EQ(HiddenCount(withHidden), 1);
    EXPECT_EQ(withHidden.KeyAt(0), hidden) << "a changed item keeps its place";

    // Remove: one is deleted and leaves both mirrors.
    ASSERT_EQ(RunTask(proxy, proxy.CreateActionPerformer({{deleted, QarvinAV::ActionDelete}},
                                                         CollectionId::ActiveThreats)),
              QarvinAV::TaskResultFinished);
    before = activeSignals;
    ASSERT_TRUE(RefreshUntil(caches, [&] { return caches.activeThreats->Size() == 1; }));
    EXPECT_GT(activeSignals, before);
    EXPECT_EQ(caches.activeThreats->Find(deleted), nullptr);
    EXPECT_TRUE(withHidden.Update());
    EXPECT_EQ(withHidden.Size(), 2u);
    EXPECT_EQ(withHidden.Find(deleted), nullptr);

    // The service goes: one change, and the items stay.
    core.Stop();
    proxy.Disconnect();
    before = activeSignals;
    caches.Refresh();
    EXPECT_EQ(activeSignals, before + 1);
    caches.Refresh();
    EXPECT_EQ(activeSignals, before + 1);
    EXPECT_EQ(caches.activeThreats->Size(), 1u);
    proxy.StopReconnect();
}
