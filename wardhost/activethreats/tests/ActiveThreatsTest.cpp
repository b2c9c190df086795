// The active-threats list on a real athreats.db, fed by real task wrappers through a real task manager.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "wardhost/activethreats/ActiveThreatsManager.h"
#include "testsupport/FinishedTask.h"
#include "store/SqliteStore.h"

namespace fs = std::filesystem;
using TaskSupport::FileThreat;
using TaskSupport::Outcome;

namespace {

using TestSupport::WinPath;

// Paths come in increasing id order, as GetEntries delivers them, so a test can compare the whole
// list at once.
std::vector<std::wstring> Paths(CActiveThreatsManager& manager) {
    std::vector<CActiveThreatsManager::Entry> entries;
    manager.GetEntries(entries);
    std::vector<std::wstring> paths;
    for (const auto& entry : entries)
        paths.push_back(entry.path);
    return paths;
}

// Counts the manager's notifications.
struct Notifications {
    // Counting starts with construction; whatever the manager did earlier is not included.
    explicit Notifications(CActiveThreatsManager& manager) {
        added = manager.ThreatAdded.connect([this](const CActiveThreatsManager::Entry&) { ++adds; });
        removed = manager.ThreatRemoved.connect([this](const CActiveThreatsManager::Entry&) { ++removes; });
        changed = manager.ThreatChanged.connect([this](const CActiveThreatsManager::Entry&) { ++changes; });
    }
    int adds = 0, removes = 0, changes = 0;
    // Scoped, because the slots capture this object and must be disconnected when it goes out of
    // scope.
    boost::signals2::scoped_connection added, removed, changed;
};

// Each test has its own temporary folder, so no database or file is shared between tests.
class ActiveThreatsFixture : public ::testing::Test {
protected:
    std::wstring Db() const { return WinPath(temp.Path() / "athreats.db"); }
    // Creates the file, since the manager refuses a file threat whose path does not exist. The
    // content is plain text and no engine reads it.
    std::wstring File(const std::string& name) const { return WinPath(temp.WriteFile(name, "infected\n")); }

    TestSupport::TempFolder temp;
};

using activethreats_Manager = ActiveThreatsFixture;

TEST_F(activethreats_Manager, OnePathInAnyLetterCaseIsOneEntry) {
    // Both spellings exist as files here (the file system tells case), so only the manager's own
    // comparison can merge them.
    std::wstring lower = File("box/a.exe");
    std::wstring upper = File("box/A.EXE");
    CActiveThreatsManager manager(Db());
    Notifications seen(manager);
    // The detection ids 7 and 8 differ from any id the new table gives out here, since its first
    // row gets 1. A mix-up of the two kinds of id would therefore show.
    int32_t first = manager.AddThreat(FileThreat(7, lower));
    ASSERT_GT(first, 0);
    EXPECT_EQ(manager.AddThreat(FileThreat(8, upper)), first);
    EXPECT_EQ(seen.adds, 1);
    // The entry keeps the spelling that came first; the second call does not rewrite it.
    EXPECT_EQ(Paths(manager), std::vector<std::wstring>{lower});

    CActiveThreatsManager::Entry entry;
    ASSERT_TRUE(manager.GetEntry(first, entry));
    EXPECT_EQ(entry.id, static_cast<uint32_t>(first)) << "the row id, not the engine's detection id";
    EXPECT_FALSE(entry.isHidden);
}

// Looking for the path and inserting the row must happen as one step under the manager's lock. If
// they were separate, two threads could both miss the path and both insert it.
TEST_F(activethreats_Manager, ThreadsAddingOnePathAtOnceMakeOneEntry) {
    std::wstring a = File("race/a.exe");
    CActiveThreatsManager manager(Db());
    // Atomic because ThreatAdded is raised on the thread that called AddThreat, which is any of
    // the eight.
    std::atomic<int> adds{0};
    boost::signals2::scoped_connection counted =
        manager.ThreatAdded.connect([&](const CActiveThreatsManager::Entry&) { ++adds; });
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    // Sized in advance, so each thread writes only its own element and the vector never moves.
    std::vector<int32_t> ids(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Holds every thread until all eight have arrived, which makes their calls overlap as
            // much as possible.
            start.arrive_and_wait();
            ids[i] = manager.AddThreat(FileThreat(static_cast<uint32_t>(i), a));
        });
    for (auto& thread : threads)
        thread.join();
    // One thread inserts; the other seven get the id of the entry it made and raise no signal.
    EXPECT_EQ(adds.load(), 1);
    // Checked separately, because eight results of -1 would also be equal to each other.
    EXPECT_GT(ids[0], 0);
    for (int32_t id : ids)
        EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(Paths(manager).size(), 1u);
}

TEST_F(activethreats_Manager, FileThatIsGoneIsNotAdded) {
    CActiveThreatsManager manager(Db());
    Notifications seen(manager);
    // The path lies in the test's folder but no file was written there, so the lookup on disk
    // fails.
    EXPECT_EQ(manager.AddThreat(FileThreat(1, WinPath(temp.Path() / "gone.exe"))), -1);
    EXPECT_EQ(seen.adds, 0);
    // Objects other than files are not looked for on disk.
    AvCore::Threat memory = FileThreat(2, L"");
    memory.type = AvCore::ObjectTypeMemory;
    EXPECT_GT(manager.AddThreat(memory), 0);
}

// The inner block ends the first manager, so what the second one reports can only come from the
// database.
TEST_F(activethreats_Manager, EntriesSurviveARestartWithTheirHiddenFlag) {
    std::wstring a = File("a.exe"), b = File("b.exe");
    int32_t idA = 0, idB = 0;
    {
        CActiveThreatsManager manager(Db());
        AvCore::Threat threat = FileThreat(1, a, L"Telvar.Test.Pattern");
        // Flags are set to true so that a value lost on the way to the row and back is noticed.
        threat.isContainer = true;
        threat.isSuspected = true;
        threat.canDisinfect = true;
        idA = manager.AddThreat(threat);
        idB = manager.AddThreat(FileThreat(2, b));
        // Connected after both adds, so the counts cover only the calls below.
        Notifications seen(manager);
        EXPECT_TRUE(manager.HideThreat(idB));
        EXPECT_EQ(seen.changes, 1);
        // No entry has id 9999, so these calls return false and raise no signal, as the unchanged
        // counts below confirm.
        EXPECT_FALSE(manager.HideThreat(9999));
        EXPECT_FALSE(manager.RemoveThreat(9999));
        EXPECT_FALSE(manager.RemoveThreatByPath(WinPath(temp.Path() / "other.exe")));
        EXPECT_EQ(seen.changes, 1);
        EXPECT_EQ(seen.removes, 0);
    }
    CActiveThreatsManager manager(Db());
    std::vector<CActiveThreatsManager::Entry> entries;
    manager.GetEntries(entries);
    ASSERT_EQ(entries.size(), 2u);
    // The entry for a was added first and has the lower id, so it comes first in the list.
    EXPECT_EQ(entries[0].id, static_cast<uint32_t>(idA));
    EXPECT_EQ(entries[0].path, a);
    EXPECT_EQ(entries[0].name, L"Telvar.Test.Pattern");
    EXPECT_EQ(entries[0].type, AvCore::ObjectTypeFile);
    EXPECT_FALSE(entries[0].isContainer) << "not stored";
    EXPECT_TRUE(entries[0].isSuspected);
    EXPECT_TRUE(entries[0].canDisinfect);
    EXPECT_FALSE(entries[0].isHidden);
    EXPECT_EQ(entries[1].id, static_cast<uint32_t>(idB));
    EXPECT_TRUE(entries[1].isHidden);

    // Removal by path ignores letter case and reaches the file as well.
    Notifications seen(manager);
    std::wstring upperA = a;
    // Changes the folders and the drive part as well, so the whole path has to be compared without
    // regard to case.
    for (auto& c : upperA)
        c = towupper(c);
    EXPECT_TRUE(manager.RemoveThreatByPath(upperA));
    EXPECT_TRUE(manager.RemoveThreat(idB));
    EXPECT_EQ(seen.removes, 2);
    // Opened while the other manager still exists: an empty list here means the rows are gone from
    // the file, not only the entries from memory.
    CActiveThreatsManager reopened(Db());
    EXPECT_TRUE(Paths(reopened).empty());
}

// The older file has version 0 and a table of the same name with one unrelated column. Had it been
// kept, Load would fail, because it selects columns that the table lacks.
TEST_F(activethreats_Manager, NewOrOlderDatabaseStartsEmptyAtVersionOne) {
    {
        // A file of some older layout: its table goes.
        CSqliteStore old(Db(), SqliteLayout{0, {}});
        old.Use([](soci::session& s) {
            s << "CREATE TABLE active_threats (x INTEGER)";
            s << "INSERT INTO active_threats(x) VALUES(1)";
        });
    }
    CActiveThreatsStorage storage(Db());
    // The version now comes from the storage's own layout and replaces the 0 written above.
    EXPECT_EQ(storage.GetUserVersion(), 1);
    std::vector<ActiveThreatEntry> rows;
    storage.Load(rows);
    EXPECT_TRUE(rows.empty());
}

TEST_F(activethreats_Manager, WithoutADatabaseNothingIsAddedOrRemoved) {
    fs::create_directories(temp.Path() / "athreats.db");  // a folder where the file should be
    // The constructor does not throw here; it leaves a manager that has no storage.
    CActiveThreatsManager manager(Db());
    // The file does exist, so the -1 below is due to the absent storage and not to the check for
    // files that are gone.
    std::wstring a = File("a.exe");
    EXPECT_EQ(manager.AddThreat(FileThreat(1, a)), -1);
    EXPECT_FALSE(manager.RemoveThreatByPath(a));
    EXPECT_TRUE(Paths(manager).empty());
}

TEST_F(activethreats_Manager, ADatabaseFailureAddsNothingAndASlotsFailureIsTheCallers) {
    std::wstring a = File("a.exe"), b = File("b.exe");
    CActiveThreatsManager manager(Db());
    {
        // Another connection takes the table away under the manager.
        CSqliteStore other(Db(), SqliteLayout{1, {}});
        // The layout above carries version 1, the same as the manager's, so opening the file again
        // does not count as an upgrade. The table disappears only through this statement.
        other.Use([](soci::session& s) { s << "DROP TABLE active_threats"; });
    }
    Notifications seen(manager);
    // The insert fails in the database, and neither the list nor the signal may then show an
    // entry.
    EXPECT_EQ(manager.AddThreat(FileThreat(1, a)), -1);
    EXPECT_EQ(seen.adds, 0);
    EXPECT_TRUE(Paths(manager).empty());

    // On a sound database, a slot that throws reaches the caller, and the entry stays added.
    CActiveThreatsManager working(WinPath(temp.Path() / "other.db"));
    boost::signals2::scoped_connection throwing = working.ThreatAdded.connect(
        [](const CActiveThreatsManager::Entry&) { throw std::runtime_error("listener failed"); });
    // The signal is raised after the row and the entry are in place, so the exception reaches the
    // caller without undoing either.
    EXPECT_THROW(working.AddThreat(FileThreat(2, b)), std::runtime_error);
    EXPECT_EQ(Paths(working), std::vector<std::wstring>{b});
}

// A stand-in for the real-time monitor, which is built later: the two signals the manager follows.
struct CMonitorSignals {
    boost::signals2::signal<void(const AvCore::Threat&)> ThreatPending;
    boost::signals2::signal<void(const AvCore::Threat&, QarvinAV::Action, bool)> ActionPerformed;
};

TEST_F(activethreats_Manager, RealTimeDetectionsFollowTheMonitorsSignals) {
    std::wstring a = File("a.exe"), inside = File("box.zip");
    // The test keeps its own reference, so the monitor is still there once the manager is gone.
    auto monitor = std::make_shared<CMonitorSignals>();
    auto manager = std::make_unique<CActiveThreatsManager>(Db());
    manager->ConnectFileMonitor(monitor);

    // This file exists on disk, so only the container flag set below can be what keeps it out of
    // the list.
    AvCore::Threat member = FileThreat(2, inside);
    member.isContainer = true;
    monitor->ThreatPending(member);
    monitor->ThreatPending(FileThreat(1, a));
    EXPECT_EQ(Paths(*manager), std::vector<std::wstring>{a}) << "a detection inside an archive is no entry";

    // Carries success false, so the entry stays; the quarantine below reports true and removes it.
    monitor->ActionPerformed(FileThreat(1, a), QarvinAV::ActionIgnore, false);
    EXPECT_EQ(Paths(*manager).size(), 1u) << "an unanswered or failed action leaves it";
    monitor->ActionPerformed(FileThreat(1, a), QarvinAV::ActionQuarantine, true);
    EXPECT_TRUE(Paths(*manager).empty());

    // The manager's end cuts its connections: the monitor may outlive it.
    manager.reset();
    // The slots captured the manager's address, so this call would reach a destroyed object if the
    // connection were still in place.
    monitor->ThreatPending(FileThreat(1, a));
    EXPECT_EQ(monitor->ThreatPending.num_slots(), 0u);
}

// One finished task and what the active threats hold afterwards.
struct TaskCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    int threatType;
    bool container;
    bool unc;
    QarvinAV::ActionStatus status;
    // Tells a scan from an action task on the active threats; the same status can lead to a
    // different result.
    int64_t parentId;
    bool activeBefore;  // the object was an active threat before the task
    bool activeAfter;
};

// GoogleTest finds this function by argument type and prints the case name in place of the raw
// bytes of the struct.
void PrintTo(const TaskCase& c, std::ostream* out) {
    *out << c.name;
}

class activethreats_FinishedTask : public ActiveThreatsFixture,
                                   public ::testing::WithParamInterface<TaskCase> {};

TEST_P(activethreats_FinishedTask, LeavesTheActiveThreatsAsItsOutcomeSays) {
    const TaskCase& c = GetParam();
    auto taskManager = std::make_shared<CTaskManager>();
    CActiveThreatsManager manager(Db());
    // Connected before the task runs, because the manager learns of a task only through the
    // TaskFinished signal.
    manager.ConnectTaskManager(taskManager);

    AvCore::Threat threat = FileThreat(5, File("target.exe"));
    threat.type = c.threatType;
    threat.isContainer = c.container;
    // A share path: only the task rule keeps it out, since a process object is not looked for on disk.
    if (c.unc)
        threat.path = L"\\\\server\\share\\target.exe";
    if (c.activeBefore) {
        AvCore::Threat earlier = threat;
        // The entry stands for the file itself. The container flag then belongs only to what the
        // task reports under the same path.
        earlier.isContainer = false;
        ASSERT_GT(manager.AddThreat(earlier), 0);
    }

    TaskSupport::RunTask(*taskManager, {Outcome{threat, c.status}}, c.parentId);
    // Each case involves a single path, so the list holds one entry or none.
    EXPECT_EQ(Paths(manager).size(), c.activeAfter ? 1u : 0u);
}

constexpr int64_t kScanTask = 0;
// An action task with this parent works on entries that are already listed, so a failed deletion
// there adds nothing, whereas a failed disinfection in a scan does.
constexpr int64_t kOnActiveThreats = CActiveThreatsManager::CollectionId;
constexpr int kFile = AvCore::ObjectTypeFile;
constexpr int kProcess = AvCore::ObjectTypeProcess;

// The state before the task is chosen so that a wrong effect shows. Cases that expect a removal
// start with an entry, as an empty list would pass without any work. Cases that expect no removal
// start with one too, and those that expect no addition start without. For example,
// ContainerMemberRemovesNothing starts with 1 entry, the task quarantines a member under the same
// path, and 1 must remain.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, activethreats_FinishedTask,
    ::testing::Values(
        TaskCase{"UntreatedScanThreatBecomesActive", kFile, false, false, QarvinAV::StatusNoAction, kScanTask,
                 false, true},
        TaskCase{"FailedDisinfectionBecomesActive", kFile, false, false, QarvinAV::StatusDisinfectFailed,
                 kScanTask, false, true},
        TaskCase{"QuarantinedIsRemoved", kFile, false, false, QarvinAV::StatusQuarantined, kScanTask, true,
                 false},
        TaskCase{"DisinfectedIsRemoved", kFile, false, false, QarvinAV::StatusDisinfected, kScanTask, true,
                 false},
        TaskCase{"DeletedIsRemoved", kFile, false, false, QarvinAV::StatusDeleted, kScanTask, true, false},
        TaskCase{"DeletionAtRestartIsRemoved", kFile, false, false, QarvinAV::StatusDeleteOnReboot, kScanTask,
                 true, false},
        TaskCase{"SkippedIsRemoved", kFile, false, false, QarvinAV::StatusSkipped, kScanTask, true, false},
        TaskCase{"ContainerMemberIsNeverAdded", kFile, true, false, QarvinAV::StatusNoAction, kScanTask,
                 false, false},
        TaskCase{"ContainerMemberRemovesNothing", kFile, true, false, QarvinAV::StatusQuarantined, kScanTask,
                 true, true},
        TaskCase{"RestoredIsLeftAlone", kFile, false, false, QarvinAV::StatusRestored, kScanTask, false,
                 false},
        TaskCase{"RestoreFailedIsLeftAlone", kFile, false, false, QarvinAV::StatusRestoreFailed, kScanTask,
                 true, true},
        TaskCase{"ShareThreatIsNeverAdded", kProcess, false, true, QarvinAV::StatusNoAction, kScanTask, false,
                 false},
        TaskCase{"ShareThreatIsNeverRemoved", kProcess, false, true, QarvinAV::StatusDeleted, kScanTask, true,
                 true},
        TaskCase{"ActionOnActiveThreatsThatFailsAddsNothing", kFile, false, false,
                 QarvinAV::StatusDeleteFailed, kOnActiveThreats, false, false},
        TaskCase{"ActionOnActiveThreatsThatHidesKeepsIt", kFile, false, false, QarvinAV::StatusHidden,
                 kOnActiveThreats, true, true},
        TaskCase{"ActionOnActiveThreatsThatQuarantinesRemoves", kFile, false, false,
                 QarvinAV::StatusQuarantined, kOnActiveThreats, true, false}),
    [](const ::testing::TestParamInfo<TaskCase>& info) { return std::string(info.param.name); });

// An aborted task still reports the threats it had found, and these count like those of a
// completed one.
TEST_F(activethreats_Manager, StoppedScanAddsItsThreatsAndRepeatsAddNothing) {
    auto taskManager = std::make_shared<CTaskManager>();
    CActiveThreatsManager manager(Db());
    manager.ConnectTaskManager(taskManager);
    Notifications seen(manager);
    std::wstring a = File("scan/a.exe"), upperA = File("scan/A.EXE"),
                 gone = WinPath(temp.Path() / "scan/gone.exe");
    TaskSupport::RunTask(
        *taskManager,
        {Outcome{FileThreat(1, a)}, Outcome{FileThreat(2, upperA)}, Outcome{FileThreat(3, gone)}}, kScanTask,
        QarvinAV::TaskResultAborted);
    // Of three outcomes one entry remains: the first is added, the second differs from it only in
    // letter case, and the third has no file.
    EXPECT_EQ(Paths(manager), std::vector<std::wstring>{a});
    // An action task on that scan's threats whose deletion fails finds the entry that is there.
    TaskSupport::RunTask(*taskManager, {Outcome{FileThreat(1, a), QarvinAV::StatusDeleteFailed}}, 1);
    // Four unresolved outcomes in two tasks raised the signal once; the failed deletion led back
    // to the existing entry.
    EXPECT_EQ(seen.adds, 1);
    // An id the manager does not know changes nothing.
    manager.HandleTaskFinished(999, QarvinAV::TaskResultFinished);
    // The handler was called directly, since no task with id 999 exists to raise the signal.
    EXPECT_EQ(Paths(manager).size(), 1u);
}

}  // namespace
