// The action and quarantine tasks over a real quarantine, skip list, active threats and task manager,
// with the fake engine, whose scripted objects can be disinfected.
#include <gtest/gtest.h>

#include <windows.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>

#include "telvar/FileOwner.h"
#include "wardhost/activethreats/ActiveThreatsManager.h"
#include "wardhost/avcore/AvCore.h"
#include "testsupport/EngineFolders.h"
#include "wardhost/history/StatStorage.h"
#include "wardhost/quarantine/Quarantine.h"
#include "wardhost/skiplist/SkipList.h"
#include "wardhost/tasks/ActionTask.h"
#include "wardhost/tasks/FileScannerTask.h"
#include "wardhost/tasks/QuarantineTask.h"
#include "wardhost/tasks/TaskManager.h"

namespace fs = std::filesystem;

namespace {

// Shared by Processor() and by the test that scans a file directly, so both create their scanners
// with the same options.
const DWORD kDefaultOptions[8] = {0,          0,          0xFFFFFFFF, 0xFFFFFFFF,
                                  0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

// Scripts of the fake engine: a detection that can be disinfected, and one that cannot.
const char kCurable[] = "code=2\nname=Telvar.Test.Curable\ncandisinfect=1\nperformed=1\n";
// Lacks the candisinfect and performed lines of kCurable. With action 1 the tests expect
// StatusDisinfectFailed here and StatusDisinfected for the other script.
const char kIncurable[] = "code=2\nname=Telvar.Test.Incurable\n";

// A file that neither the engine nor the system can delete, as a file in use is on Windows.
void SetImmutable(const fs::path& path, bool on) {
    // An ASSERT inside a helper leaves the helper and not the test that called it, so a failure
    // here is recorded while the caller goes on.
    ASSERT_TRUE(Platform::SetFileUndeletable(TestSupport::WinPath(path).c_str(), on)) << GetLastError();
}

// Gives a test its own drive map, engine, quarantine, lists, statistics and task manager. Tests
// put scripted files on the mapped C: drive, hand a task to Run and then look at the records, the
// files and the stores. Tasks work on threads of their own; m_results, guarded by m_lock, is how
// their end reaches the test thread.
class ActionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes first because everything below opens its files under C:\, which leads to the
        // folder "c" of the temporary folder.
        TestSupport::SetDriveMap("C=" + m_temp.Make("c").string() + ":fixed");
        // Loading an engine asks for the current folder, which must lie on a drive of the map.
        fs::current_path(m_temp.Path() / "c");
        m_core = std::make_shared<AvCore::CAvCore>(
            EngineFolders::WinPath(EngineFolders::InstallFake(m_temp, "c/Bases", "ok")), 1);
        m_quarantine = std::make_shared<Quarantine::CQuarantine>(Quarantine::CQuarantine::NoDisks{});
        m_activeThreats = std::make_shared<CActiveThreatsManager>(L"C:\\athreats.db");
        // Takes the active threats as an argument, so they have to exist before it.
        m_skipList = std::make_shared<CSkipList>(L"C:\\skiplist.db", m_activeThreats);
        m_stats = std::make_shared<CStatStorage>();
        m_stats->Open(L"C:\\stat.db");
        // The instance is global to the process. It is set before a task runs and taken back in
        // TearDown, so that one test's statistics do not reach the next.
        CStatStorage::SetInstance(m_stats);
        m_manager = std::make_shared<CTaskManager>();
        FollowFinished();
    }
    // Run returns once this slot ran; slots connected before it have run by then.
    void FollowFinished() {
        // The result is stored under m_lock before the wake-up, so Run also notices a task that
        // ended before it began to wait.
        m_finished = m_manager->TaskFinished.connect([this](int64_t id, QarvinAV::TaskResult result) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_results[id] = result;
            m_changed.notify_all();
        });
    }
    void TearDown() override {
        // Others may hold the manager (the active threats do once connected): the task threads, whose
        // last references reach the engine, end here, before the engine goes.
        m_manager->ReleaseAll();
        m_manager.reset();
        // Ends the global access to the storage; m_stats itself holds it until the fixture is
        // destroyed.
        CStatStorage::SetInstance(nullptr);
        m_skipList.reset();
        // The engine was loaded from a path on the mapped C: drive, so the fixture lets go of it
        // before the map is cleared.
        m_core.reset();
        TestSupport::SetDriveMap("");
    }

    // Writes the file through the native path and answers the path the product code uses:
    // "scan/cure.exe" is written to c/scan/cure.exe in the temporary folder and returned as
    // C:\scan\cure.exe. The content doubles as the script for the fake engine.
    std::wstring MakeFile(const std::string& relative, const std::string& content) {
        m_temp.WriteFile("c/" + relative, content);
        std::wstring path = L"C:\\";
        // Widens one char at a time, which is right for ASCII names but would break up multi-byte
        // characters.
        for (char c : relative)
            path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
        return path;
    }
    // True for folders as well as files. A failed query of whatever cause counts as absent.
    bool Exists(const std::wstring& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // Registers and runs a task to its end; answers its id and result.
    int64_t Run(std::shared_ptr<CTask> task, int32_t type, const std::vector<AvCore::Threat>& threats = {},
                int64_t parent = 0, QarvinAV::TaskResult* result = nullptr) {
        auto wrapper = std::make_shared<CTaskWrapper>(task, type, 0, threats, parent);
        // Registered before it starts: the id must be known to wait for, and the manager must
        // already follow the wrapper when the task ends.
        int64_t id = m_manager->AddTask(wrapper);
        wrapper->Start();
        std::unique_lock<std::mutex> lock(m_lock);
        // The condition is checked before the first wait, so a short task that is already in
        // m_results does not block. Ids of other tasks do not end the wait.
        m_changed.wait(lock, [&] { return m_results.count(id) != 0; });
        if (result)
            *result = m_results[id];
        return id;
    }
    // Works after the end of the task too, since the wrapper keeps its records when it releases
    // the task. The keys are threat ids, which for a quarantine task are the ids of the entries.
    std::map<uint32_t, QarvinAV::ActionStatus> Statuses(int64_t taskId) {
        std::vector<ThreatRecord> records;
        m_manager->GetTask(taskId)->GetThreats(records);
        std::map<uint32_t, QarvinAV::ActionStatus> statuses;
        for (const auto& r : records)
            statuses[r.threat.id] = r.status;
        return statuses;
    }
    // Builds a new processor with a scanner of its own over the shared quarantine, so what it
    // quarantines shows in QuarantineSize(). Without an argument the terminate function is empty.
    std::shared_ptr<CThreatProcessor> Processor(TerminateProcessesOfFileFn terminate = {}) {
        return std::make_shared<CThreatProcessor>(
            m_quarantine, m_core->CreateScanner(0xFFFFFFFF, kDefaultOptions), std::move(terminate));
    }
    size_t QuarantineSize() {
        Quarantine::EntryMap entries;
        m_quarantine->GetEntries(entries);
        return entries.size();
    }

    EngineFolders::CurrentDirectoryGuard m_currentDirectory;
    // Declared ahead of the objects that keep their files in it, so it is destroyed after them.
    TestSupport::TempFolder m_temp;
    std::shared_ptr<AvCore::CAvCore> m_core;
    std::shared_ptr<Quarantine::CQuarantine> m_quarantine;
    std::shared_ptr<CActiveThreatsManager> m_activeThreats;
    std::shared_ptr<CSkipList> m_skipList;
    std::shared_ptr<CStatStorage> m_stats;
    std::shared_ptr<CTaskManager> m_manager;
    boost::signals2::scoped_connection m_finished;
    // Guards m_results, which the TaskFinished slot fills and Run reads on the test thread.
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Result by task id. The presence of an id is what tells Run that the task has ended, so a
    // lookup with operator[] must not come before that check.
    std::map<int64_t, QarvinAV::TaskResult> m_results;
};

using quarantine_ActionTask = ActionFixture;

// Scans a folder, then gives the detections one action apiece in a single action task. The outcome
// is checked four ways: the status in the task's records, the files on disk, the quarantine and
// skip list, and the statistics.
TEST_F(quarantine_ActionTask, ActsOnTheThreatsOfAFinishedScan) {
    const std::wstring cure = MakeFile("scan/cure.exe", kCurable);
    const std::wstring del = MakeFile("scan/del.exe", kIncurable);
    const std::wstring quar = MakeFile("scan/quar.exe", kIncurable);
    const std::wstring skip = MakeFile("scan/skip.exe", kIncurable);
    const std::wstring hide = MakeFile("scan/hide.exe", kIncurable);
    const std::wstring ignore = MakeFile("scan/ignore.exe", kIncurable);
    MakeFile("scan/clean.txt", "nothing");
    CFileScanner::OptionsBlock options{};
    int64_t scanId =
        Run(std::make_shared<CFileScanner>(L"C:\\scan\\", m_core, m_skipList, 0xFFFFFFFF, options),
            QarvinAV::TaskTypeCustomScan);
    std::vector<ThreatRecord> found;
    m_manager->GetTask(scanId)->GetThreats(found);
    // Seven files were written, but clean.txt holds no detection script and must not leave a
    // record. The checks below count on exactly six targets.
    ASSERT_EQ(found.size(), 6u);

    // The actions are bits: 1 disinfects, 2 deletes, 4 quarantines, 64 hides and 128 adds to the
    // skip list; 0 ignores. Other tests add them up, for example 5 for 1 and 4.
    const std::map<std::wstring, int32_t> actions = {{cure, 1},   {del, 2},   {quar, 4},
                                                     {skip, 128}, {hide, 64}, {ignore, 0}};
    // For threats of a scan there is no active threats manager; the test on active threats passes
    // true and a manager instead.
    auto task = std::make_shared<CActionTask>(Processor(), false, nullptr, m_skipList);
    std::vector<AvCore::Threat> threats;
    for (const auto& record : found) {
        // at() throws on a path that is not in the table, so the scan has to report paths spelled
        // exactly as MakeFile returned them.
        task->AddTarget(record.threat, actions.at(record.threat.path));
        // The wrapper gets the same threats as its initial records, entered with status No action
        // before the task starts.
        threats.push_back(record.threat);
    }
    std::vector<double> progress;
    // Connected before Run starts the task so that no value is missed. The slot fills the vector
    // on the task thread, and the test reads it after Run has returned.
    boost::signals2::scoped_connection onProgress =
        task->ProgressChanged.connect([&](double p) { progress.push_back(p); });
    QarvinAV::TaskResult result{};
    int64_t actionId = Run(task, QarvinAV::TaskTypeAction, threats, scanId, &result);
    EXPECT_EQ(result, QarvinAV::TaskResultFinished);
    // One report for each of the six targets, including those whose action changes no file.
    ASSERT_EQ(progress.size(), 6u);
    EXPECT_DOUBLE_EQ(progress.back(), 100.0);

    std::map<std::wstring, QarvinAV::ActionStatus> byPath;
    // The records are keyed by id while the expectations are by file, so the ids are traced back
    // to paths through the scan's threats.
    for (const auto& [id, status] : Statuses(actionId))
        for (const auto& t : threats)
            if (t.id == id)
                byPath[t.path] = status;
    EXPECT_EQ(byPath[cure], QarvinAV::StatusDisinfected);
    EXPECT_EQ(byPath[del], QarvinAV::StatusDeleted);
    EXPECT_EQ(byPath[quar], QarvinAV::StatusQuarantined);
    EXPECT_EQ(byPath[skip], QarvinAV::StatusSkipped);
    EXPECT_EQ(byPath[hide], QarvinAV::StatusNoAction);  // hiding is for active threats only
    EXPECT_EQ(byPath[ignore], QarvinAV::StatusIgnored);

    EXPECT_TRUE(Exists(cure));
    EXPECT_FALSE(Exists(del));
    EXPECT_FALSE(Exists(quar));
    // Holds just quar.exe: deleting del.exe leaves no copy behind.
    ASSERT_EQ(QuarantineSize(), 1u);
    EXPECT_TRUE(m_skipList->IsSkipped(skip, nullptr));
    EXPECT_EQ(m_stats->GetValue(0), 3);  // disinfected, deleted, quarantined

    // A target in the skip list is left alone, whatever its action.
    auto again = std::make_shared<CActionTask>(Processor(), false, nullptr, m_skipList);
    for (const auto& t : threats)
        if (t.path == skip)
            again->AddTarget(t, 2);
    int64_t againId = Run(again, QarvinAV::TaskTypeAction, {}, scanId);
    (void)againId;
    // Action 2 removed del.exe, with the same script, in the first task. Here the skip list entry
    // made by action 128 keeps the file in place.
    EXPECT_TRUE(Exists(skip));
}

// Covers the four ways a target can leave this task: hidden, put on the skip list, not known to
// the active threats, and deleted. It also checks the order of the signals and what remains of the
// active threats once the task has ended.
TEST_F(quarantine_ActionTask, ActiveThreatsAreAnnouncedThenHiddenOrSkipped) {
    AvCore::Threat a, b;
    a.name = b.name = L"Telvar.Test.Incurable";
    a.type = b.type = AvCore::ObjectTypeFile;
    a.path = MakeFile("at/a.exe", kIncurable);
    b.path = MakeFile("at/b.exe", kIncurable);
    // The id that AddThreat answers goes into the threat, because the later lookups and the task's
    // records go by it.
    a.id = static_cast<uint32_t>(m_activeThreats->AddThreat(a));
    b.id = static_cast<uint32_t>(m_activeThreats->AddThreat(b));
    AvCore::Threat gone = a;
    gone.path = MakeFile("at/gone.exe", kIncurable);
    // The copy still carries the id of the first threat, which must be replaced; otherwise both
    // targets would share one record.
    gone.id = static_cast<uint32_t>(m_activeThreats->AddThreat(gone));
    AvCore::Threat unknown = a;
    // Not passed to AddThreat, so no active threat has this id, although its file exists.
    unknown.id = 999;
    unknown.path = MakeFile("at/c.exe", kIncurable);

    auto task = std::make_shared<CActionTask>(Processor(), true, m_activeThreats, m_skipList);
    task->AddTarget(a, 64);
    task->AddTarget(b, 128);
    task->AddTarget(unknown, 64);
    task->AddTarget(gone, 2);
    std::vector<std::string> events;
    // Both slots append to one list, so it shows how the two signals interleave and not just how
    // often they were raised.
    boost::signals2::scoped_connection onFound = task->ThreatFound.connect(
        [&](const AvCore::Threat& t) { events.push_back("found " + std::to_string(t.id)); });
    boost::signals2::scoped_connection onStarted = task->ActionStarted.connect(
        [&](const AvCore::Threat& t, QarvinAV::Action) { events.push_back("act " + std::to_string(t.id)); });
    // The end of the task settles the active threats as well, before Run returns.
    m_finished.disconnect();
    // Slots run in the order they were connected. The fixture's slot is therefore taken off first
    // and connected again after this call; left in front, it could wake Run before the active
    // threats had dealt with the finished task.
    m_activeThreats->ConnectTaskManager(m_manager);
    FollowFinished();
    // The wrapper starts without threats here, so the records checked below come from what the
    // task announces.
    int64_t id = Run(task, QarvinAV::TaskTypeAction, {}, CActiveThreatsManager::CollectionId);

    // Four targets give four "found" and four "act" events. The loop below wants the "found" ones
    // at 0 to 3, so all of them are announced before the first action begins.
    ASSERT_EQ(events.size(), 8u);
    QarvinAV::TaskInfo info;
    m_manager->GetTask(id)->GetInfo(info);
    EXPECT_EQ(info.statistics.filesFound, 4) << "every target is announced as found when the task starts";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(events[i].rfind("found", 0), 0u) << events[i];
    auto statuses = Statuses(id);
    EXPECT_EQ(statuses[a.id], QarvinAV::StatusHidden);
    EXPECT_EQ(statuses[b.id], QarvinAV::StatusSkipped);
    EXPECT_EQ(statuses[999], QarvinAV::StatusNoAction);  // nothing was hidden
    EXPECT_EQ(statuses[gone.id], QarvinAV::StatusDeleted);
    // A file that is gone leaves the active threats.
    CActiveThreatsManager::Entry removed;
    EXPECT_FALSE(m_activeThreats->GetEntry(gone.id, removed));

    CActiveThreatsManager::Entry entry;
    ASSERT_TRUE(m_activeThreats->GetEntry(a.id, entry));
    EXPECT_TRUE(entry.isHidden);
    EXPECT_TRUE(m_skipList->IsSkipped(b.path, nullptr));
    // The hidden one stays; what it did not treat is not added by a task on the active threats.
    std::vector<CActiveThreatsManager::Entry> entries;
    m_activeThreats->GetEntries(entries);
    // Of the four targets, the skipped and the deleted one have left and the one with id 999 was
    // not taken in, which leaves the hidden one.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, a.path);
}

// Calls the processor directly, without a task or manager, and checks for each row the status,
// whether the file is still there and how many entries the quarantine gained.
TEST_F(quarantine_ActionTask, ProcessorSteps) {
    struct Case {
        const char* what;
        const char* script;
        // 1 for the file rows and 5 for the memory object, which cannot be disinfected even with
        // the curable script.
        int32_t type;
        int32_t action;
        int32_t terminate;  // what ending the file's processes answers
        QarvinAV::ActionStatus status;
        bool fileStays;
        size_t quarantined;
    };
    // Combined bits fall back in order. Action 5 on the incurable file fails to disinfect and
    // quarantines it; 7 on the curable one stops after disinfecting, so nothing is quarantined.
    // Action 6 ends as quarantined, with the file gone and one entry added. Action 8 has none of
    // the three bits and leaves No action.
    const std::vector<Case> cases = {
        {"ignore", kIncurable, 1, 0, 0, QarvinAV::StatusIgnored, true, 0},
        {"disinfect", kCurable, 1, 1, 0, QarvinAV::StatusDisinfected, true, 0},
        {"disinfect fails", kIncurable, 1, 1, 0, QarvinAV::StatusDisinfectFailed, true, 0},
        {"disinfect of a memory object", kCurable, 5, 1, 0, QarvinAV::StatusDisinfectFailed, true, 0},
        {"disinfect, else quarantine", kIncurable, 1, 5, 0, QarvinAV::StatusQuarantined, false, 1},
        {"delete and quarantine", kIncurable, 1, 6, 0, QarvinAV::StatusQuarantined, false, 1},
        {"all three", kCurable, 1, 7, 0, QarvinAV::StatusDisinfected, true, 0},
        {"only other bits", kIncurable, 1, 8, 0, QarvinAV::StatusNoAction, true, 0},
        {"in use: deletion at restart", kCurable, 1, 7, 2, QarvinAV::StatusDeleteOnReboot, true, 0},
        {"in use: quarantine fails", kIncurable, 1, 4, 2, QarvinAV::StatusQuarantineFailed, true, 0},
        {"processes ended", kIncurable, 1, 2, 1, QarvinAV::StatusDeleted, false, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring path = MakeFile("p/f" + std::to_string(n++) + ".exe", c.script);
        AvCore::Threat threat;
        threat.name = L"Telvar.Test";
        threat.path = path;
        threat.type = c.type;
        // Entries of earlier rows stay in the quarantine, so a row is judged by the difference.
        size_t before = QuarantineSize();
        int32_t answer = c.terminate;
        // Copies the processor out of the shared pointer, which is a temporary that ends with this
        // statement. The lambda takes the answer by value, so it depends on nothing outside
        // itself.
        CThreatProcessor processor = *Processor([answer](const std::wstring&) { return answer; });
        EXPECT_EQ(processor.Process(threat, c.action), c.status);
        EXPECT_EQ(Exists(path), c.fileStays);
        EXPECT_EQ(QuarantineSize() - before, c.quarantined);
    }
}

TEST_F(quarantine_ActionTask, FilesThatStayAreNotReportedAsGone) {
    // The engine's and the system's deletion both fail: the deletion is left to the next restart.
    std::wstring stuck = MakeFile("stuck/del.exe", kIncurable);
    // The same file as the path above, named natively, as SetImmutable converts a native path
    // itself.
    fs::path native = m_temp.Path() / "c/stuck/del.exe";
    SetImmutable(native, true);
    AvCore::Threat threat;
    threat.name = L"Telvar.Test";
    threat.path = stuck;
    threat.type = 1;
    CThreatProcessor processor = *Processor();
    EXPECT_EQ(processor.Process(threat, QarvinAV::ActionDelete), QarvinAV::StatusDeleteOnReboot);

    // A quarantined copy beside a file that cannot go is not "quarantined".
    EXPECT_EQ(processor.Process(threat, QarvinAV::ActionQuarantine), QarvinAV::StatusDeleteOnReboot);
    // The entry comes from the second call: the copy was made even though the status reports the
    // pending deletion.
    EXPECT_EQ(QuarantineSize(), 1u);
    EXPECT_TRUE(Exists(stuck));
    // Undone before the ASSERT below, which could leave the test early, so the file can be deleted
    // again with its folder.
    SetImmutable(native, false);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    // With no data buffer the query answers only the size. Windows keeps the renames and deletions
    // due at the next start in this value, so a size above 0 means one was scheduled.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_GT(size, 0u);
    RegCloseKey(key);
}

// Between the scan and the deletion the detected file's name comes to lead elsewhere: through its folder
// swapped for a link to another folder, or to another file moved in under the name. Nothing is deleted,
// neither now nor at the next start, and the detected file's own name is no way to a file outside.
TEST_F(quarantine_ActionTask, ADeletionOfAFileWhoseNameLeadsElsewhereSinceTheScanDeletesNothing) {
    struct Case {
        const char* what;
        // Called between the scan and the deletion, with the folder of the detected file and a
        // second folder that holds a clean del.exe.
        std::function<void(const fs::path& folder, const fs::path& outside)> swap;
    };
    const std::vector<Case> cases = {
        {"folder swapped for a link",
         [](const fs::path& folder, const fs::path& outside) {
             // Moving the folder away frees its name for the link. The detected path then resolves
             // to del.exe in the outside folder, while the detected file lies under ".old".
             fs::rename(folder, folder.string() + ".old");
             fs::create_directory_symlink(outside, folder);
         }},
        {"another file under the name",
         [](const fs::path& folder, const fs::path& outside) {
             // Rename replaces an existing target, so the detected file is gone and its path names
             // the clean one.
             fs::rename(outside / "del.exe", folder / "del.exe");
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tag = std::to_string(n++);
        std::wstring path = MakeFile("swap" + tag + "/del.exe", kIncurable);
        const fs::path outside = m_temp.Make("c/outside" + tag);
        m_temp.WriteFile("c/outside" + tag + "/del.exe", "clean");
        AvCore::Threat threat;
        auto scanner = m_core->CreateScanner(0xFFFFFFFF, kDefaultOptions);
        // ScanFile answers false for a detected file and fills in the threat. A real scan is
        // needed here, as a threat put together by hand would lack the inode.
        ASSERT_FALSE(scanner->ScanFile(path, &threat));
        // The inode ties the threat to the file that was scanned and not merely to its name. With
        // 0 the rows would have nothing to tell the two files apart by.
        ASSERT_NE(threat.inode, 0u);

        c.swap(m_temp.Path() / ("c/swap" + tag), outside);
        CThreatProcessor processor = *Processor();
        EXPECT_EQ(processor.Process(threat, QarvinAV::ActionDelete), QarvinAV::StatusDeleteFailed);
        EXPECT_TRUE(Exists(path)) << "the file under the name now was deleted";
        HKEY key = nullptr;
        DWORD size = 0;
        // A key or value that is not there is a good outcome, so neither call is asserted; the
        // size then stays 0.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                          KEY_READ, &key) == ERROR_SUCCESS) {
            RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr, nullptr, &size);
            RegCloseKey(key);
        }
        EXPECT_EQ(size, 0u) << "a deletion at the next start was scheduled";
    }
}

using quarantine_QuarantineTask = ActionFixture;

// Quarantines one file per row, removes the originals and lets a single task act on all the
// entries. Records are matched to rows through the entry ids.
TEST_F(quarantine_QuarantineTask, RestoresDeletesAndDisinfectsEntries) {
    struct Case {
        const char* what;
        const char* script;
        int32_t action;
        QarvinAV::ActionStatus status;
        // Tests only that some file is at the path. For the blocked row it is true because of the
        // file in the way, while the status and the remaining entry show that nothing was
        // restored.
        bool restored;  // the original path holds the file afterwards
        bool entryStays;
        bool blockDestination;  // a file is already at the original path
    };
    const std::vector<Case> cases = {
        {"restore", kIncurable, 8, QarvinAV::StatusRestored, true, false, false},
        {"restore onto an existing file", kIncurable, 8, QarvinAV::StatusRestoreFailed, true, true, true},
        {"restore and disinfect", kCurable, 1, QarvinAV::StatusDisinfected, true, false, false},
        {"restore and disinfect fails", kIncurable, 1, QarvinAV::StatusDisinfectFailed, false, true, false},
        {"delete the copy", kIncurable, 2, QarvinAV::StatusDeleted, false, false, false},
        {"quarantine: nothing to do", kIncurable, 4, QarvinAV::StatusQuarantined, false, true, false},
        {"ignore", kIncurable, 0, QarvinAV::StatusIgnored, false, true, false},
    };
    auto task = std::make_shared<CQuarantineTask>(m_quarantine, m_core, 0xFFFFFFFF);
    std::vector<std::pair<int32_t, std::wstring>> entries;
    int n = 0;
    for (const auto& c : cases) {
        std::wstring path = MakeFile("q/f" + std::to_string(n++) + ".exe", c.script);
        AvCore::Threat threat;
        threat.name = L"Telvar.Test";
        threat.path = path;
        threat.type = 1;
        // Set for the incurable rows too, so the row that fails to disinfect does so because of
        // its script and not for want of this flag.
        threat.canDisinfect = true;
        int32_t id = m_quarantine->Add(threat, 0);
        // The original must be gone, or the check of the path afterwards could not tell a restored
        // file from one that had stayed.
        DeleteFileW(path.c_str());
        // n has already moved on, so n - 1 names this row's file again. Written after Add, the new
        // content leaves the quarantined copy with its script.
        if (c.blockDestination)
            MakeFile("q/f" + std::to_string(n - 1) + ".exe", "in the way");
        task->AddTarget(id, c.action);
        entries.emplace_back(id, path);
    }
    task->AddTarget(4242, 8);  // no such entry: left out

    QarvinAV::TaskResult result{};
    int64_t taskId = Run(task, QarvinAV::TaskTypeAction, {}, 0x4000000000000002LL, &result);
    EXPECT_EQ(result, QarvinAV::TaskResultFinished);
    auto statuses = Statuses(taskId);
    // Eight targets were added for seven rows; the count shows that the unknown id left no record.
    EXPECT_EQ(statuses.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const auto& [id, path] = entries[i];
        EXPECT_EQ(statuses[static_cast<uint32_t>(id)], cases[i].status);
        EXPECT_EQ(Exists(path), cases[i].restored);
        Quarantine::Entry entry;
        EXPECT_EQ(m_quarantine->GetEntry(id, entry), cases[i].entryStays);
    }
}

// The task must fail before it announces or touches an entry when the engine gives it no scanner.
TEST_F(quarantine_QuarantineTask, WithoutAScannerNothingHappens) {
    auto noScanner = std::make_shared<AvCore::CAvCore>(
        EngineFolders::WinPath(EngineFolders::InstallFake(m_temp, "c/NoScanner", "scanner_0")), 1);
    AvCore::Threat threat;
    threat.name = L"Telvar.Test";
    threat.path = MakeFile("n/x.exe", kIncurable);
    threat.type = 1;
    int32_t id = m_quarantine->Add(threat, 0);
    auto task = std::make_shared<CQuarantineTask>(m_quarantine, noScanner, 0xFFFFFFFF);
    // Action 2 removes the entry in the test above, so finding it afterwards shows that the task
    // did not act.
    task->AddTarget(id, 2);
    int signals = 0;
    boost::signals2::scoped_connection onFound =
        task->ThreatFound.connect([&](const AvCore::Threat&) { ++signals; });
    QarvinAV::TaskResult result{};
    Run(task, QarvinAV::TaskTypeAction, {}, 0, &result);
    EXPECT_EQ(result, QarvinAV::TaskResultFailed);
    EXPECT_EQ(signals, 0);
    Quarantine::Entry entry;
    EXPECT_TRUE(m_quarantine->GetEntry(id, entry));

    // The mapping is static and needs no task. An action of 16 comes out as ignored whatever the
    // engine-independent bits above do; action 2 with the second argument 3 comes out as a failed
    // deletion.
    EXPECT_EQ(CQuarantineTask::MapActionStatus(16, 2), QarvinAV::StatusIgnored);
    EXPECT_EQ(CQuarantineTask::MapActionStatus(2, 3), QarvinAV::StatusDeleteFailed);
}

}  // namespace
