// Change deltas of the collections over the real components they watch.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "TempFolder.h"
#include "wardhost/firewall/FirewallManager.h"
#include "wardhost/kernel/CollectionManager.h"
#include "wardhost/webfilter/WebFilter.h"
#include "wardhost/tasks/SimpleTask.h"

namespace fs = std::filesystem;

namespace {

using Changes = std::map<int64_t, bool>;

// Asks one collection directly, without the manager. The list starts with a stale key, so every
// comparison made through this helper also checks that GetDelta clears what the caller passed in.
// The snapshot is taken by value and the new one is written after the call, so a test may pass the
// same variable for both and poll onward from it.
Changes DeltaOf(CCollection& collection, int64_t snapshot, int64_t* newSnapshot = nullptr) {
    QarvinAV::CollectionDelta delta;
    delta.changeList[12345] = true;  // must be emptied
    collection.GetDelta(delta, snapshot);
    if (newSnapshot)
        *newSnapshot = delta.snapshot;
    return delta.changeList;
}

// Drives a bare collection by hand. The expected snapshots rest on one rule: each accepted call
// moves the serial by one, whether it adds, removes or touches a key, and a call on an unknown key
// does not move it.
TEST(kernel_collection_Delta, BookkeepingAndSnapshots) {
    CCollection c;
    int64_t snapshot = -1;
    EXPECT_TRUE(DeltaOf(c, 0, &snapshot).empty());
    EXPECT_EQ(snapshot, 0);

    // Serials 1, 2 and 3 go to the keys 3, 1 and -2, and the removal of 1 takes 4. Key 1 is then
    // listed once, with its latest state, and the snapshot is 4.
    c.MarkChanged(3);
    c.MarkChanged(1);
    c.MarkChanged(-2);
    c.MarkRemoved(1);
    c.Touch(99);        // unknown: nothing moves
    c.MarkRemoved(98);  // unknown: nothing moves
    EXPECT_EQ(DeltaOf(c, 0, &snapshot), (Changes{{-2, true}, {1, false}, {3, true}}));
    EXPECT_EQ(snapshot, 4);
    // Asking from the current serial gives an empty list and the same snapshot, so an idle poll
    // can be repeated without moving forward.
    EXPECT_TRUE(DeltaOf(c, 4, &snapshot).empty());
    EXPECT_EQ(snapshot, 4);

    // Added and removed between two polls: reported once, as removed.
    c.MarkChanged(7);
    c.MarkRemoved(7);
    // A touch keeps a removed key removed; a new change brings it back.
    c.Touch(1);
    // Adding 7, removing it and touching 1 took serials 5, 6 and 7. The keys 3 and -2 last moved
    // before snapshot 4 and stay out of the answer.
    EXPECT_EQ(DeltaOf(c, 4, &snapshot), (Changes{{1, false}, {7, false}}));
    c.MarkChanged(1);
    c.Touch(3);
    // Two more steps, the return of 1 and the touch of 3, bring the serial to 9. Key 7 is left out
    // because its removal was already part of the previous answer.
    EXPECT_EQ(DeltaOf(c, snapshot, &snapshot), (Changes{{1, true}, {3, true}}));
    EXPECT_EQ(snapshot, 9);

    // A snapshot from before a restart (above the serial) gets the full list, as snapshot 0 would;
    // the comparison is signed.
    const Changes all{{-2, true}, {1, true}, {3, true}, {7, false}};
    EXPECT_EQ(DeltaOf(c, 1000, &snapshot), all);
    // The answer carries the current serial, not the 1000 that was asked with, so the caller's
    // next poll is an ordinary delta again.
    EXPECT_EQ(snapshot, 9);
    EXPECT_EQ(DeltaOf(c, -5), all);
}

// A task that reports what it is given, as the scanning and action tasks do.
class CScriptedTask : public CSimpleTask {
public:
    // Receives the running task itself, so a test can raise ThreatFound and ActionPerformed from
    // inside Work. With no script set the task just finishes, and the result is Finished whatever
    // the script reported.
    std::function<void(CScriptedTask&)> script;
    QarvinAV::TaskResult Work() override {
        if (script)
            script(*this);
        return QarvinAV::TaskResultFinished;
    }
};

// Ids are unsigned 32-bit here while collection keys are signed 64-bit; the task test below relies
// on that difference. The two flags decide which actions an entry offers.
AvCore::Threat MakeThreat(uint32_t id, const std::wstring& path, bool container = false,
                          bool canDisinfect = false) {
    AvCore::Threat t;
    t.id = id;
    t.name = L"Telvar.Test.Pattern";
    t.path = path;
    t.type = AvCore::ObjectTypeFile;
    t.isContainer = container;
    t.canDisinfect = canDisinfect;
    return t;
}

// Puts one collection manager over a real task manager, quarantine, settings and active threats
// store, all on a drive C: that is mapped to a temporary folder. The manager gets no firewall and
// no web filter, which the feature test depends on.
class kernel_collection_Manager : public ::testing::Test {
protected:
    void SetUp() override {
        // The drive map has to stand before any component is built, because the paths below all
        // name drive C: and would otherwise not lead into the temporary folder.
        TestSupport::SetDriveMap("C=" + m_temp.Make("c").string() + ":fixed");
        m_settings = std::make_shared<CSettings>(L"C:\\settings.db");
        // Starts without disks and then attaches C: alone, so the tests that use this quarantine
        // begin with a known set of disks. The test of loading builds its own with the default
        // constructor instead.
        m_quarantine = std::make_shared<Quarantine::CQuarantine>(Quarantine::CQuarantine::NoDisks{});
        m_quarantine->AttachDisk(L'c');
        m_tasks = std::make_shared<CTaskManager>();
        // Counts finished tasks for RunTask. The lock is taken because the signal may arrive on
        // another thread than the one that waits.
        m_finished = m_tasks->TaskFinished.connect([this](int64_t, QarvinAV::TaskResult) {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_finishedCount;
            m_changed.notify_all();
        });
        m_activeThreats = std::make_shared<CActiveThreatsManager>(L"C:\\athreats.db");
        m_manager = std::make_unique<CCollectionManager>(m_tasks, m_quarantine, m_settings, m_activeThreats);
    }
    // Releases the manager while the components it watches and the drive map are still in place.
    void TearDown() override {
        m_manager.reset();
        TestSupport::SetDriveMap("");
    }

    // Registers and runs a scripted task to its end; answers its id.
    int64_t RunTask(std::function<void(CScriptedTask&)> script) {
        auto task = std::make_shared<CScriptedTask>();
        task->script = std::move(script);
        // The task has to be registered before it starts: the id comes from AddTask, and Start is
        // reached through the registered wrapper.
        int64_t id = m_tasks->AddTask(std::make_shared<CTaskWrapper>(task, QarvinAV::TaskTypeCustomScan, 0));
        std::unique_lock<std::mutex> lock(m_lock);
        // The target is fixed before Start, so a task that ends before the wait begins is not
        // missed. With a count of 0 the target is 1, and the wait returns at once if the count is
        // already 1. The lock is let go before Start because the TaskFinished slot needs it. This
        // counts any task's end, so only one task may run at a time.
        int target = m_finishedCount + 1;
        lock.unlock();
        m_tasks->GetTask(id)->Start();
        lock.lock();
        m_changed.wait(lock, [&] { return m_finishedCount >= target; });
        return id;
    }

    // Asks through the manager, as an RPC handler does by way of the kernel. An unknown collection
    // id fails the test here but still returns the list, so the caller's own comparison runs too.
    Changes Delta(int64_t collectionId, int64_t snapshot, int64_t* newSnapshot = nullptr) {
        QarvinAV::CollectionDelta delta;
        EXPECT_TRUE(m_manager->GetCollectionDelta(delta, collectionId, snapshot));
        if (newSnapshot)
            *newSnapshot = delta.snapshot;
        return delta.changeList;
    }

    // Writes under the folder mapped as C: and answers the native path: "a.exe" is stored as
    // c/a.exe and comes back as C:\a.exe. The name is widened character by character, so it must
    // be plain ASCII.
    std::wstring MakeFile(const std::string& name, const std::string& content) {
        m_temp.WriteFile("c/" + name, content);
        return L"C:\\" + std::wstring(name.begin(), name.end());
    }

    // Declared first and therefore destroyed last, after the components that keep their files in
    // it.
    TestSupport::TempFolder m_temp;
    std::shared_ptr<CSettings> m_settings;
    std::shared_ptr<Quarantine::CQuarantine> m_quarantine;
    std::shared_ptr<CTaskManager> m_tasks;
    std::shared_ptr<CActiveThreatsManager> m_activeThreats;
    std::unique_ptr<CCollectionManager> m_manager;
    boost::signals2::scoped_connection m_finished;
    // Guards m_finishedCount, which the TaskFinished slot raises and RunTask waits on through
    // m_changed.
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_finishedCount = 0;
};

// A refused delta and a refused entry are both reported by the return value. The quarantine's id
// is known for deltas, yet asking it for a ThreatEntry gives false; its entries are read as
// QuarantineEntry in the next test.
TEST_F(kernel_collection_Manager, UnknownIdsAreRefused) {
    QarvinAV::CollectionDelta delta;
    EXPECT_FALSE(m_manager->GetCollectionDelta(delta, CollectionIds::NotServed, 0));
    EXPECT_FALSE(m_manager->GetCollectionDelta(delta, 77, 0));
    QarvinAV::ThreatEntry entry;
    EXPECT_FALSE(m_manager->GetThreatEntry(entry, CollectionIds::Quarantine, 1));
    EXPECT_FALSE(m_manager->GetThreatEntry(entry, 77, 1));
}

TEST_F(kernel_collection_Manager, QuarantineEntriesComeAndGo) {
    int64_t snapshot = 0;
    AvCore::Threat a = MakeThreat(1, MakeFile("a.exe", "a"), false, true);
    AvCore::Threat b = MakeThreat(2, MakeFile("b.exe", "b"));
    int32_t ida = m_quarantine->Add(a, 0);
    int32_t idb = m_quarantine->Add(b, 1);
    m_quarantine->Delete(idb);

    // Two additions and one deletion make the snapshot 3. The entry that was added and deleted
    // between polls is still listed, as removed, so that a client holding it can drop it.
    EXPECT_EQ(Delta(CollectionIds::Quarantine, 0, &snapshot), (Changes{{ida, true}, {idb, false}}));
    EXPECT_EQ(snapshot, 3);
    EXPECT_TRUE(Delta(CollectionIds::Quarantine, snapshot, &snapshot).empty());
    EXPECT_EQ(snapshot, 3);
    m_quarantine->Delete(ida);
    EXPECT_EQ(Delta(CollectionIds::Quarantine, snapshot, &snapshot), (Changes{{ida, false}}));
    EXPECT_TRUE(Delta(CollectionIds::Quarantine, snapshot).empty());

    // The same threat added again gets a new id; the last check of this test shows that the
    // deleted id still leads to no entry.
    int32_t idc = m_quarantine->Add(a, 0);
    QarvinAV::QuarantineEntry entry;
    ASSERT_TRUE(m_manager->GetQuarantineCollection()->GetEntry(entry, idc));
    EXPECT_EQ(entry.id, idc);
    EXPECT_EQ(entry.path, L"C:\\a.exe");
    EXPECT_EQ(entry.name, L"Telvar.Test.Pattern");
    EXPECT_EQ(entry.type, QarvinAV::ObjectFile);
    // The sum is 11. The lowest bit goes with canDisinfect, which is set for this threat; the
    // active threats test shows the same bit as the difference between 199 and 198.
    EXPECT_EQ(entry.actionMask, 2 | 8 | 1);
    EXPECT_EQ(entry.status, QarvinAV::StatusNoAction);
    EXPECT_TRUE(entry.originalPath.empty());
    EXPECT_FALSE(m_manager->GetQuarantineCollection()->GetEntry(entry, ida));
}

TEST_F(kernel_collection_Manager, EntriesLoadedWhileTheCollectionIsBuiltAreAllReported) {
    for (int i = 0; i < 20; ++i)
        m_quarantine->Add(MakeThreat(1, MakeFile("f" + std::to_string(i), "x")), 0);
    // The manager goes first, so that no reference it may hold keeps the old quarantine alive when
    // the new one opens the same entries.
    m_manager.reset();
    m_quarantine.reset();

    // The loader runs while the collection connects and reads the current entries.
    m_quarantine = std::make_shared<Quarantine::CQuarantine>();
    // Built without waiting for the loader, so some entries may arrive as signals and others
    // through the initial read. An entry that falls between the two would be absent from the
    // delta.
    m_manager = std::make_unique<CCollectionManager>(m_tasks, m_quarantine, m_settings, m_activeThreats);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits for both the loader's end, shown by a progress of -1, and all 20 keys. If a key is
    // lost the loop runs into the deadline instead of hanging, and the comparison with the
    // quarantine's own entries fails.
    while ((m_quarantine->GetProgress() != -1 || Delta(CollectionIds::Quarantine, 0).size() < 20) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(m_quarantine->GetProgress(), -1) << "the loaders did not finish";
    Quarantine::EntryMap entries;
    m_quarantine->GetEntries(entries);
    Changes expected;
    for (const auto& e : entries)
        expected[e.first] = true;
    EXPECT_EQ(Delta(CollectionIds::Quarantine, 0), expected);
}

TEST_F(kernel_collection_Manager, ActiveThreatsAddedHiddenAndRemoved) {
    int64_t snapshot = 0;
    EXPECT_TRUE(Delta(CollectionIds::ActiveThreats, 0, &snapshot).empty());
    int32_t curable = m_activeThreats->AddThreat(MakeThreat(1, MakeFile("curable.exe", "x"), false, true));
    int32_t plain = m_activeThreats->AddThreat(MakeThreat(2, MakeFile("plain.exe", "y")));
    ASSERT_GT(curable, 0);
    ASSERT_GT(plain, 0);
    EXPECT_EQ(Delta(CollectionIds::ActiveThreats, snapshot, &snapshot),
              (Changes{{curable, true}, {plain, true}}));

    QarvinAV::ThreatEntry entry;
    ASSERT_TRUE(m_manager->GetThreatEntry(entry, CollectionIds::ActiveThreats, curable));
    EXPECT_EQ(entry.actionMask, 199);
    EXPECT_FALSE(entry.isHidden);
    EXPECT_EQ(entry.path, L"C:\\curable.exe");
    ASSERT_TRUE(m_manager->GetThreatEntry(entry, CollectionIds::ActiveThreats, plain));
    EXPECT_EQ(entry.actionMask, 198);

    // Hiding is a change, not a removal: both keys are reported again as present. The mask loses
    // 64, so 199 becomes 135 and 198 becomes 134.
    ASSERT_TRUE(m_activeThreats->HideThreat(curable));
    ASSERT_TRUE(m_activeThreats->HideThreat(plain));
    EXPECT_EQ(Delta(CollectionIds::ActiveThreats, snapshot, &snapshot),
              (Changes{{curable, true}, {plain, true}}));
    ASSERT_TRUE(m_manager->GetThreatEntry(entry, CollectionIds::ActiveThreats, curable));
    EXPECT_EQ(entry.actionMask, 135);
    EXPECT_TRUE(entry.isHidden);
    ASSERT_TRUE(m_manager->GetThreatEntry(entry, CollectionIds::ActiveThreats, plain));
    EXPECT_EQ(entry.actionMask, 134);

    ASSERT_TRUE(m_activeThreats->RemoveThreat(plain));
    // Only the removed key is listed, because the snapshot was moved past the two hidings by the
    // poll before.
    EXPECT_EQ(Delta(CollectionIds::ActiveThreats, snapshot), (Changes{{plain, false}}));
    EXPECT_FALSE(m_manager->GetThreatEntry(entry, CollectionIds::ActiveThreats, plain));
}

TEST_F(kernel_collection_Manager, OptionChangesTouchTheirIds) {
    int64_t snapshot = 0;
    Changes initial = Delta(CollectionIds::Options, 0, &snapshot);
    std::vector<int> ids;
    m_settings->GetOptionIds(ids);
    // The first poll must list every option the settings know, so a client can fill its view from
    // snapshot 0 without asking for the ids separately.
    ASSERT_EQ(initial.size(), ids.size());
    for (int id : ids)
        EXPECT_TRUE(initial.at(id));

    // Negates the current value so that the call is a real change whatever the default is.
    m_settings->SetBoolOption(QarvinAV::OptionFirewallEnabled,
                              !m_settings->GetBoolOption(QarvinAV::OptionFirewallEnabled));
    EXPECT_EQ(Delta(CollectionIds::Options, snapshot, &snapshot),
              (Changes{{QarvinAV::OptionFirewallEnabled, true}}));
    EXPECT_TRUE(Delta(CollectionIds::Options, snapshot).empty());
}

TEST_F(kernel_collection_Manager, FeatureStatesAndTheirKeys) {
    auto features = m_manager->GetFeaturesCollection();
    int64_t snapshot = 0;
    // Without a firewall or web filter only the two monitors have items, both off.
    EXPECT_EQ(Delta(CollectionIds::Features, 0, &snapshot), (Changes{{1, true}, {2, true}}));
    // Status 1 means on and 2 means off, as the switches further down show. The ids 4 and 5 answer
    // 2 although they have no item to report, while 3 answers 0.
    for (int32_t id : {1, 2, 4, 5})
        EXPECT_EQ(features->GetStatus(id), 2) << id;
    EXPECT_EQ(features->GetStatus(3), 0);

    features->SetState(1, true);
    EXPECT_EQ(features->GetStatus(1), 1);
    EXPECT_EQ(Delta(CollectionIds::Features, snapshot, &snapshot), (Changes{{1, true}}));
    features->SetState(4, true);  // no firewall item: stored, not reported
    EXPECT_EQ(features->GetStatus(4), 1);
    EXPECT_TRUE(Delta(CollectionIds::Features, snapshot).empty());

    // With a firewall and a web filter present, their own switches report keys 4 and 5.
    auto firewall = std::make_shared<Firewall::CFirewallManager>(
        L"C:\\FirewallDB.db", [](DWORD, const std::wstring&) { return 0; });
    auto webFilter = std::make_shared<WebFilter::CWebFilter>(L"C:\\WebFilter.db");
    // Both components are switched before the collection exists, so the statuses 1 and 2 checked
    // below must come from reading them at creation, not from a signal.
    firewall->EnableFirewall(true);
    webFilter->Enable(false);
    std::shared_ptr<CFeaturesCollection> followed =
        CFeaturesCollection::Create(nullptr, nullptr, firewall, webFilter);
    EXPECT_EQ(DeltaOf(*followed, 0, &snapshot), (Changes{{1, true}, {2, true}, {4, true}, {5, true}}));
    EXPECT_EQ(followed->GetStatus(4), 1);
    EXPECT_EQ(followed->GetStatus(5), 2);
    firewall->EnableFirewall(false);
    EXPECT_EQ(DeltaOf(*followed, snapshot, &snapshot), (Changes{{4, true}}));
    EXPECT_EQ(followed->GetStatus(4), 2);
    webFilter->Enable(true);
    EXPECT_EQ(DeltaOf(*followed, snapshot, &snapshot), (Changes{{5, true}}));
    EXPECT_EQ(followed->GetStatus(5), 1);
    // A collection that is gone hears nothing more, and the components outlive it unharmed.
    followed.reset();
    // Both calls are real changes, the firewall from off to on and the filter from on to off.
    // There is nothing to compare afterwards; the test passes if neither switch reaches the
    // destroyed collection.
    firewall->EnableFirewall(true);
    webFilter->Enable(false);
}

TEST_F(kernel_collection_Manager, TasksTheirThreatsAndTheHistory) {
    int64_t tasksSnapshot = 0, historySnapshot = 0;
    EXPECT_TRUE(Delta(CollectionIds::Tasks, 0, &tasksSnapshot).empty());
    EXPECT_TRUE(Delta(CollectionIds::ThreatsHistory, 0, &historySnapshot).empty());

    const AvCore::Threat plain = MakeThreat(10, L"C:\\plain.exe", false, true);
    const AvCore::Threat plainNoCure = MakeThreat(11, L"C:\\other.exe");
    const AvCore::Threat inArchive = MakeThreat(12, L"C:\\a.zip//x.exe", true, true);
    const AvCore::Threat onShare = MakeThreat(0xFFFFFFF0u, L"\\\\server\\share\\x.exe", false, true);
    // The script may capture the local threats by reference because RunTask does not return until
    // the task has finished.
    int64_t id = RunTask([&](CScriptedTask& t) {
        for (const auto& threat : {plain, plainNoCure, inArchive, onShare})
            t.ThreatFound(threat);
        t.ActionPerformed(plain, QarvinAV::ActionQuarantine, QarvinAV::StatusQuarantined);
    });

    EXPECT_EQ(Delta(CollectionIds::Tasks, tasksSnapshot), (Changes{{id, true}}));
    int64_t snapshot = 0;
    // Threat ids become keys by sign extension.
    EXPECT_EQ(Delta(id, 0, &snapshot), (Changes{{10, true}, {11, true}, {12, true}, {-16, true}}));
    EXPECT_EQ(snapshot, 5);  // four found, one touched by the action

    struct Case {
        int64_t key;
        int32_t mask;
        QarvinAV::ActionStatus status;
    };
    // A curable file gets 7 and one that cannot be disinfected 6. The object in a container and
    // the one on a network share get 0 although both are marked curable. Only key 10 had an action
    // performed, so it alone has another status.
    for (const Case& c : {Case{10, 7, QarvinAV::StatusQuarantined}, Case{11, 6, QarvinAV::StatusNoAction},
                          Case{12, 0, QarvinAV::StatusNoAction}, Case{-16, 0, QarvinAV::StatusNoAction}}) {
        QarvinAV::ThreatEntry entry;
        ASSERT_TRUE(m_manager->GetThreatEntry(entry, id, c.key)) << c.key;
        EXPECT_EQ(entry.id, c.key);
        EXPECT_EQ(entry.actionMask, c.mask) << c.key;
        EXPECT_EQ(entry.status, c.status) << c.key;
    }
    QarvinAV::ThreatEntry entry;
    EXPECT_FALSE(m_manager->GetThreatEntry(entry, id, 13));

    // The history holds every detection and outcome in order, by position.
    EXPECT_EQ(Delta(CollectionIds::ThreatsHistory, historySnapshot),
              (Changes{{0, true}, {1, true}, {2, true}, {3, true}, {4, true}}));
    // Position 4 is the quarantine action, after the four detections at 0 to 3. It repeats the
    // threat's path with the outcome as its status, and its mask is 0 although the same threat
    // offers 7 in the task's collection.
    ASSERT_TRUE(m_manager->GetThreatEntry(entry, CollectionIds::ThreatsHistory, 4));
    EXPECT_EQ(entry.id, 4);
    EXPECT_EQ(entry.path, L"C:\\plain.exe");
    EXPECT_EQ(entry.status, QarvinAV::StatusQuarantined);
    EXPECT_EQ(entry.actionMask, 0);
    ASSERT_TRUE(m_manager->GetThreatEntry(entry, CollectionIds::ThreatsHistory, 2));
    EXPECT_TRUE(entry.isContainer);
    EXPECT_EQ(entry.status, QarvinAV::StatusNoAction);
    // Positions run from 0 to 4 here, so -1 and 5 are the nearest values outside on either side.
    EXPECT_FALSE(m_manager->GetThreatEntry(entry, CollectionIds::ThreatsHistory, -1));
    EXPECT_FALSE(m_manager->GetThreatEntry(entry, CollectionIds::ThreatsHistory, 5));

    // The monitors' reports, as their components will deliver them.
    auto history = m_manager->GetThreatsHistoryCollection();
    // The false result turns the delete into StatusDeleteFailed at position 5. The restore is
    // skipped, so the mail report lands at position 6, and the refusal of 7 confirms that three
    // reports made two entries.
    history->OnFileMonitorAction(plain, QarvinAV::ActionDelete, false);
    history->OnFileMonitorAction(plain, QarvinAV::ActionRestore, true);  // adds nothing
    history->OnInfectedMail(true, L"eve@example.test", plain);
    ASSERT_TRUE(m_manager->GetThreatEntry(entry, CollectionIds::ThreatsHistory, 5));
    EXPECT_EQ(entry.status, QarvinAV::StatusDeleteFailed);
    ASSERT_TRUE(m_manager->GetThreatEntry(entry, CollectionIds::ThreatsHistory, 6));
    // A mail has no file path, so the history shows the sender in its place; the true flag becomes
    // StatusDeleted.
    EXPECT_EQ(entry.path, L"<< Mail from: eve@example.test");
    EXPECT_EQ(entry.status, QarvinAV::StatusDeleted);
    EXPECT_FALSE(m_manager->GetThreatEntry(entry, CollectionIds::ThreatsHistory, 7));
}

}  // namespace
