// Scans with the real engine stand-in and its shipped bases, over real files, folders and processes.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/TestSamples.h"
#include "testsupport/ZipSample.h"
#include "qcl/Exception.h"
#include "qcl/LoggingSetup.h"
#include "qcl/Paths.h"
#include "wardhost/avcore/AvCore.h"
#include "testsupport/EngineFolders.h"
#include "testsupport/Program.h"
#include "telvar/SystemTest.h"
#include "wardhost/settings/Settings.h"
#include "wardhost/skiplist/SkipList.h"
#include "wardhost/tasks/ComplexTask.h"
#include "wardhost/tasks/FileScannerTask.h"
#include "wardhost/tasks/ProcessesScanTask.h"
#include "wardhost/tasks/TaskFactory.h"
#include "wardhost/tasks/TaskLogger.h"
#include "wardhost/tasks/TaskManager.h"

namespace fs = std::filesystem;
using EngineFolders::WinPath;

namespace {

// Builds trees of files, lets scan tasks walk them and compares the signals, counters and report
// lines with exact expectations. A test makes a task through the factory, attaches an Events
// recorder, then either registers and starts the task's wrapper with Run and waits for the
// manager's finish signal, or calls the scanner's own Run on the test's thread. The recorder has
// to be attached before the start, or the first signals are lost. Results are read after the end,
// from the recorder and from the wrapper, which by then has let its task go. A second fixture
// swaps in a drive map, which must be in place before the engine is loaded.
const char* kEicarName = "Telvar.Test.EICAR";

std::string Narrow(const std::wstring& text) {
    return QCL::ToNarrow(text);
}

// Everything the listeners of one task saw, in order.
struct Events {
    // Guards the three vectors while the task runs. The tests read the vectors directly once the
    // task has ended, so such reads belong after Run or after the runner thread is joined.
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<double> progress;
    std::vector<AvCore::Threat> threats;

    // The slots capture this and the connections are not kept, so the recorder must stay alive for
    // as long as the task can still signal. Attach before the task starts, since signals sent
    // earlier are not replayed.
    void Attach(CTask& task) {
        task.Started.connect([this] { Add("started"); });
        task.Finished.connect([this](QarvinAV::TaskResult r) { Add("finished " + std::to_string(r)); });
        // Progress goes to a list of its own, so a test can compare lines as a whole without
        // percentages in between.
        task.ProgressChanged.connect([this](double p) {
            std::lock_guard<std::mutex> guard(lock);
            progress.push_back(p);
        });
        task.ObjectProcessing.connect([this](const std::wstring& path, AvCore::ObjectType type) {
            Add("processing " + std::to_string(type) + " " + Narrow(path));
        });
        task.ObjectScanned.connect([this](const std::wstring& path, AvCore::ObjectType type, bool skipped) {
            Add("scanned " + std::to_string(type) + " " + Narrow(path) + (skipped ? " skipped" : ""));
        });
        // The threat and its line are stored under one lock. Calling Add here would lock the same
        // non-recursive mutex twice on one thread.
        task.ThreatFound.connect([this](const AvCore::Threat& t) {
            std::lock_guard<std::mutex> guard(lock);
            threats.push_back(t);
            lines.push_back("threat " + Narrow(t.path));
        });
    }
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
    }
    // Counts lines that begin with the prefix: rfind with position 0 can match nowhere but at the
    // start. "scanned 1 " therefore counts skipped objects too, and a folder's path as prefix
    // takes in what lies below it.
    size_t Count(const std::string& prefix) {
        std::lock_guard<std::mutex> guard(lock);
        return static_cast<size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    // Compares the whole line. As a skipped object's line ends in " skipped", finding "scanned 1
    // path" without that ending also shows that the object was not passed over.
    bool Has(const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// Waits for the manager's end of a task; the deadline only guards against a hang.
class FinishWaiter {
public:
    // Build the waiter before the task is started: a task that ends at once is then still noted,
    // and a later Wait finds its id in the list without sleeping.
    explicit FinishWaiter(CTaskManager& manager) {
        m_connection = manager.TaskFinished.connect([this](int64_t id, QarvinAV::TaskResult) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_finished.push_back(id);
            m_changed.notify_all();
        });
    }
    // The predicate is tested before sleeping and after each wake-up, so an early finish, a
    // spurious wake-up or the end of another task does no harm. Returns false when the limit
    // passes first.
    bool Wait(int64_t id, std::chrono::seconds limit = std::chrono::minutes(4)) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] {
            return std::find(m_finished.begin(), m_finished.end(), id) != m_finished.end();
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Ids are kept instead of a single flag, because the manager's signal tells of whichever of
    // its tasks has ended.
    std::vector<int64_t> m_finished;
    // Declared last so that it is destroyed first: the slot is disconnected before the mutex, the
    // condition and the list it uses are gone.
    boost::signals2::scoped_connection m_connection;
};

// Gives a test its own engine, settings database, manager and factory, with their files in a
// temporary folder. A derived fixture can leave SetUp empty and call Load itself when something
// must be arranged before the engine is loaded.
class ScanTest : public ::testing::Test {
protected:
    void SetUp() override { Load(""); }
    // The engine and the settings in folders below `under` (empty or ending in "/").
    void Load(const std::string& under) {
#ifdef TELVAR_TEST_SCAN_THREADS
        // The flavour that runs every walk with the given count of engine scanners.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // Written before a scanner exists. The tests here do not call SetScanThreads, so the count
        // in the registry is the one that can take effect.
        const DWORD threads = TELVAR_TEST_SCAN_THREADS;
        RegSetValueExW(key, L"ScanThreads", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&threads),
                       sizeof(threads));
        RegCloseKey(key);
#endif
        // With an empty prefix this gives "Bases" and "db" in the temporary folder, with "m/" it
        // gives "m/Bases" and "m/db". The prefix is simply put in front, which is why it must
        // bring its own slash.
        const fs::path engine = EngineFolders::InstallEngine(temp, under + "Bases");
        core = std::make_shared<AvCore::CAvCore>(WinPath(engine), 1);
        settings = std::make_shared<CSettings>(WinPath(temp.Make(under + "db") / "settings.db"));
        manager = std::make_shared<CTaskManager>();
        // Built last, from the three objects above, and without a skip list. A test that needs one
        // replaces this factory by another.
        factory = std::make_shared<CTaskFactory>(core, settings, manager);
    }
    // Lets go in the reverse order of Load, so the factory goes before the objects it was built
    // from. The temporary folder is a member and is destroyed after this, when the fixture itself
    // goes.
    void TearDown() override {
        factory.reset();
        manager.reset();
        settings.reset();
        core.reset();
    }

    // Registers, starts and waits for the end of a wrapper's task.
    int64_t Run(const std::shared_ptr<CTaskWrapper>& wrapper) {
        // The waiter listens before the task is registered, and the task is registered before it
        // starts, so that the manager hears the whole run. The id to wait for comes from AddTask.
        FinishWaiter waiter(*manager);
        int64_t id = manager->AddTask(wrapper);
        wrapper->Start();
        // EXPECT rather than ASSERT, because an ASSERT needs a function that returns void. After a
        // timeout the test is marked failed but goes on with the id.
        EXPECT_TRUE(waiter.Wait(id));
        return id;
    }

    EngineFolders::CurrentDirectoryGuard currentDirectory;
    TestSupport::TempFolder temp;
    std::shared_ptr<AvCore::CAvCore> core;
    std::shared_ptr<CSettings> settings;
    std::shared_ptr<CTaskManager> manager;
    std::shared_ptr<CTaskFactory> factory;
};

using tasks_Scan = ScanTest;

TEST_F(tasks_Scan, CustomScanOfATreeReportsThreatsCountersAndProgress) {
    temp.WriteFile("tree/readme.txt", "nothing to see\n");
    temp.WriteFile("tree/docs/letter.txt", std::string(2000, 'l'));
    temp.WriteFile("tree/docs/deep/er/eicar.com", EngineSamples::Eicar());
    ASSERT_TRUE(EngineSamples::WriteZip(temp.Make("tree/box") / "box.zip",
                                        {{"notes.txt", std::string(300, 'n')},
                                         {"eicar.com", EngineSamples::Eicar() + std::string(100, ' ')}}));
    // A link out of the tree, to a folder with a threat of its own: it is not followed, only counted as
    // not scanned.
    temp.WriteFile("outside/hidden-eicar.com", EngineSamples::Eicar());
    fs::create_directory_symlink(temp.Path() / "outside", temp.Path() / "tree" / "link");
    const std::wstring tree = WinPath(temp.Path() / "tree");

    auto wrapper = factory->CreateComplexTask({tree}, 0);
    Events events;
    // The task must be fetched while it has not yet finished; after the run GetTask gives null, as
    // is checked below.
    events.Attach(*wrapper->GetTask());
    int64_t id = Run(wrapper);
    // The manager is new for this test, and its first task gets the number 1.
    EXPECT_EQ(id, 1);

    QarvinAV::TaskInfo info;
    wrapper->GetInfo(info);
    EXPECT_EQ(info.state, QarvinAV::TaskStateIdle);
    EXPECT_EQ(info.result, QarvinAV::TaskResultFinished);
    EXPECT_EQ(info.progress, 100);
    EXPECT_EQ(info.taskType, QarvinAV::TaskTypeCustomScan);
    EXPECT_GT(info.startTime, 0);
    EXPECT_FALSE(wrapper->GetTask()) << "a finished task is let go";

    const std::wstring eicar = tree + L"\\docs\\deep\\er\\eicar.com";
    const std::wstring zip = tree + L"\\box\\box.zip";
    // One infected archive gives two records, one for the archive itself and one for its member.
    // With the plain infected file that makes three.
    std::vector<ThreatRecord> records;
    wrapper->GetThreats(records);
    std::vector<std::wstring> paths;
    for (const auto& r : records) {
        paths.push_back(r.threat.path);
        EXPECT_EQ(r.status, QarvinAV::StatusNoAction);
        EXPECT_EQ(Narrow(r.threat.name), kEicarName);
    }
    // Sorting the copied paths makes the comparison independent of the order in which the walk met
    // the files. The archive's path sorts before its member's, being a prefix of it. The records
    // themselves stay untouched, so their order by id can still be checked afterwards.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::wstring>{tree + L"\\box\\box.zip", zip + L"//eicar.com", eicar}));
    EXPECT_EQ(wrapper->GetThreatsCount(), 3u);
    EXPECT_TRUE(std::is_sorted(
        records.begin(), records.end(),
        [](const ThreatRecord& a, const ThreatRecord& b) { return a.threat.id < b.threat.id; }));

    // Every folder, every file and every object the engine reports (archive members among them) counts.
    EXPECT_EQ(info.statistics.filesScanned, static_cast<int64_t>(events.Count("scanned 1 ")) - 1)
        << "all but the link";
    // The list holds five folders and six files or members, eleven names. The link's skipped line
    // and the second line of the infected member bring the count of "scanned 1 " lines to 13, and
    // filesScanned, which leaves out the link, is 12.
    for (const std::wstring& scanned :
         {tree + L"\\", tree + L"\\docs\\", tree + L"\\docs\\deep\\", tree + L"\\docs\\deep\\er\\",
          tree + L"\\box\\", tree + L"\\readme.txt", tree + L"\\docs\\letter.txt", eicar, zip,
          zip + L"//notes.txt", zip + L"//eicar.com"})
        EXPECT_TRUE(events.Has("scanned 1 " + Narrow(scanned))) << Narrow(scanned);
    // Each of them once, though the engine also reports the file it was handed; only the infected member
    // comes twice, as an object and again with its detection.
    EXPECT_EQ(events.Count("scanned 1 "), 13u);
    EXPECT_EQ(info.statistics.filesFound, 3);
    EXPECT_EQ(info.statistics.itemsSkipped, 1) << "the link, passed over";
    EXPECT_EQ(info.statistics.procScanned, 0);
    EXPECT_TRUE(events.Has("processing 1 " + Narrow(tree) + "\\"));
    EXPECT_TRUE(events.Has("scanned 1 " + Narrow(zip) + "//notes.txt"));
    // Taken as prefixes, these two also cover whatever would be named below the link if the walk
    // had followed it.
    EXPECT_EQ(events.Count("processing 1 " + Narrow(tree) + "\\link"), 0u);
    EXPECT_EQ(events.Count("threat " + Narrow(tree) + "\\link"), 0u);

    // Has to be an ASSERT: back() on an empty vector further down would be undefined.
    ASSERT_FALSE(events.progress.empty());
    EXPECT_TRUE(std::is_sorted(events.progress.begin(), events.progress.end()));
    EXPECT_EQ(events.progress.back(), 100.0);
    EXPECT_EQ(events.lines.front(), "started");
    EXPECT_EQ(events.lines.back(), "finished 1");
}

TEST_F(tasks_Scan, SubfoldersShareTheirFolderRangeAndTheTrailingBackslashIsOptional) {
    for (const char* name : {"a", "b", "c", "d"})
        temp.WriteFile(std::string("four/") + name + "/file.txt", "x");
    const std::wstring folder = WinPath(temp.Path() / "four");
    // Both spellings must give the same names. If the backslash were added blindly, the second
    // target would show up with two of them and the lines looked for below would be missing.
    for (const std::wstring& target : {folder, folder + L"\\"}) {
        SCOPED_TRACE(Narrow(target));
        auto scanner = factory->CreateFileScanner(target, false);
        Events events;
        events.Attach(*scanner);
        // Run works on the calling thread and returns the result, so neither a manager nor a
        // waiter is needed.
        EXPECT_EQ(scanner->Run(), QarvinAV::TaskResultFinished);
        // The same value may be reported more than once, so repeats are dropped. The four
        // subfolders share the range 0 to 100 in steps of 100 / 4 = 25. Quarters of 100 are exact
        // in a double, which is why the values can be compared without a tolerance.
        std::vector<double> progress = events.progress;
        std::sort(progress.begin(), progress.end());
        progress.erase(std::unique(progress.begin(), progress.end()), progress.end());
        EXPECT_EQ(progress, (std::vector<double>{0.0, 25.0, 50.0, 75.0, 100.0}));
        for (const char* name : {"\\", "\\a\\", "\\b\\", "\\c\\", "\\d\\", "\\d\\file.txt"})
            EXPECT_TRUE(events.Has("scanned 1 " + Narrow(folder) + name)) << name;
    }
}

// A listed folder hides all that is in it, a listed file just itself: of three infected files one
// is left to be found.
TEST_F(tasks_Scan, SkipListExcludesFilesAndWholeFolders) {
    temp.WriteFile("t/skipped/eicar.com", EngineSamples::Eicar());
    temp.WriteFile("t/plain/eicar.com", EngineSamples::Eicar());
    temp.WriteFile("t/plain/other.com", EngineSamples::Eicar());
    const std::wstring root = WinPath(temp.Path() / "t");
    auto skipList = std::make_shared<CSkipList>(WinPath(temp.Path() / "skiplist.db"), nullptr);
    // The folder is entered with its closing backslash, the form in which the walk names folders
    // in its signals. A result above zero shows that the item was stored.
    ASSERT_GT(skipList->AddItem(root + L"\\skipped\\", true, true), 0);
    ASSERT_GT(skipList->AddItem(root + L"\\plain\\other.com", false, false), 0);
    // The factory from Load knows of no skip list, so it is replaced by one that does. The engine,
    // the settings and the manager stay the same.
    factory = std::make_shared<CTaskFactory>(core, settings, manager, nullptr, nullptr, skipList);

    auto scanner = factory->CreateFileScanner(root, false);
    Events events;
    events.Attach(*scanner);
    EXPECT_EQ(scanner->Run(), QarvinAV::TaskResultFinished);
    // Stops the test here if the count is wrong, since the next line reads the first element.
    ASSERT_EQ(events.threats.size(), 1u);
    EXPECT_EQ(events.threats[0].path, root + L"\\plain\\eicar.com");
    EXPECT_TRUE(events.Has("scanned 1 " + Narrow(root) + "\\skipped\\ skipped"));
    EXPECT_TRUE(events.Has("scanned 1 " + Narrow(root) + "\\plain\\other.com skipped"));
    EXPECT_EQ(events.Count("processing 1 " + Narrow(root) + "\\skipped\\eicar"), 0u);

    // A skipped target folder: nothing below it, no progress, and the scan still finishes.
    auto skippedTarget = factory->CreateFileScanner(root + L"\\skipped", false);
    Events skippedEvents;
    skippedEvents.Attach(*skippedTarget);
    EXPECT_EQ(skippedTarget->Run(), QarvinAV::TaskResultFinished);
    // The target is announced first and then reported as skipped. It was given without a backslash
    // but is named with one, and so it meets the folder's entry in the list.
    EXPECT_EQ(skippedEvents.lines,
              (std::vector<std::string>{"started", "processing 1 " + Narrow(root) + "\\skipped\\",
                                        "scanned 1 " + Narrow(root) + "\\skipped\\ skipped", "finished 1"}));
    EXPECT_TRUE(skippedEvents.progress.empty());
}

// Hands the kernel's skip list on and writes down every question put to it.
class CRecordingSkipList : public AvCore::ISkipList {
public:
    explicit CRecordingSkipList(std::shared_ptr<CSkipList> list) : m_list(std::move(list)) {}
    // The question is written down under the lock, and the lock is released before the real list
    // is asked, so callers on several threads do not wait for each other's lookups here. A null
    // threat name means the question is about the object itself, otherwise it is about a detection
    // in it.
    bool IsSkipped(const std::wstring& path, const wchar_t* threatName) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_questions.push_back(Narrow(path) + " " + (threatName ? Narrow(threatName) : "<null>"));
        }
        return m_list->IsSkipped(path, threatName);
    }
    // Returns a sorted copy, so that a comparison does not depend on the order in which the
    // questions came.
    std::vector<std::string> Questions() {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> sorted = m_questions;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

private:
    std::shared_ptr<CSkipList> m_list;
    std::mutex m_lock;
    std::vector<std::string> m_questions;
};

TEST_F(tasks_Scan, EachObjectIsPutToTheSkipListOnceAndADetectionAgainByName) {
    temp.WriteFile("q/clean.txt", "nothing here\n");
    temp.WriteFile("q/eicar.com", EngineSamples::Eicar());
    temp.WriteFile("q/sub/skipped.com", EngineSamples::Eicar());
    const std::wstring root = WinPath(temp.Path() / "q");
    auto list = std::make_shared<CSkipList>(WinPath(temp.Path() / "skiplist.db"), nullptr);
    ASSERT_GT(list->AddItem(root + L"\\sub\\skipped.com", false, false), 0);
    // As the kernel wires it: the engine binding and the file scanner consult the same list.
    auto recording = std::make_shared<CRecordingSkipList>(list);
    // The engine is given a plain pointer and so does not share ownership. The list must outlive
    // its use there.
    core->SetSkipList(recording.get());
    CFileScanner scanner(root, core, recording, 0xFFFFFFFFu, {});
    Events events;
    events.Attach(scanner);
    EXPECT_EQ(scanner.Run(), QarvinAV::TaskResultFinished);
    // The engine lives on until TearDown while the recording list ends with this test, so the
    // pointer is taken back before that.
    core->SetSkipList(nullptr);

    ASSERT_EQ(events.threats.size(), 1u);
    EXPECT_TRUE(events.Has("scanned 1 " + Narrow(root) + "\\sub\\skipped.com skipped"));
    const std::string r = Narrow(root);
    // Six questions for five objects: the infected file is asked about a second time, by threat
    // name. The skipped file has no such second question, because it was not scanned and so
    // nothing was detected in it. In the sorted list "<null>" comes before the threat name, as "<"
    // sorts before "T".
    EXPECT_EQ(recording->Questions(),
              (std::vector<std::string>{r + "\\ <null>", r + "\\clean.txt <null>", r + "\\eicar.com <null>",
                                        r + "\\eicar.com " + kEicarName, r + "\\sub\\ <null>",
                                        r + "\\sub\\skipped.com <null>"}));
}

TEST_F(tasks_Scan, StopWhilePausedAbortsAFolderButNotASingleFile) {
    ASSERT_TRUE(EngineSamples::WriteZip(
        temp.Make("s") / "box.zip", {{"a.txt", std::string(300, 'a')}, {"b.txt", std::string(300, 'b')}}));
    // The same archive is scanned twice, once as the target itself and once as an entry of the
    // folder target. Stop ends the folder walk as aborted, while a single file is still carried
    // through to a finished result.
    struct Case {
        std::wstring target;
        QarvinAV::TaskResult result;
    } cases[] = {{WinPath(temp.Path() / "s" / "box.zip"), QarvinAV::TaskResultFinished},
                 {WinPath(temp.Path() / "s"), QarvinAV::TaskResultAborted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.target));
        auto scanner = factory->CreateFileScanner(c.target, false);
        Events events;
        events.Attach(*scanner);
        std::mutex lock;
        std::condition_variable paused;
        bool isPaused = false;
        // Connected before the pause is asked for, so the signal cannot be missed. The flag is set
        // under the lock that the waiting side holds while it tests it, so the notification cannot
        // fall between the test and the sleep.
        scanner->Paused.connect([&] {
            std::lock_guard<std::mutex> guard(lock);
            isPaused = true;
            paused.notify_all();
        });
        // Paused before it runs: the first check point (an archive member, or the first folder entry) holds.
        scanner->Pause();
        // Run blocks its thread while the task is paused, so it needs a thread other than the one
        // that will call Stop.
        std::thread runner([&] { scanner->Run(); });
        {
            std::unique_lock<std::mutex> guard(lock);
            ASSERT_TRUE(paused.wait_for(guard, std::chrono::minutes(1), [&] { return isPaused; }));
        }
        // Stop has to release the held scan by itself. There is no Resume here, so the join would
        // hang if the pause outlived the stop.
        scanner->Stop();
        runner.join();
        // The lambda drops the value Run returns, so the result is read from the scanner, after
        // the join has made sure that it is final.
        EXPECT_EQ(scanner->GetResult(), c.result);
    }
}

TEST_F(tasks_Scan, MissingTargetOrMissingEngineScannerFails) {
    auto missing = factory->CreateFileScanner(WinPath(temp.Path() / "nowhere"), false);
    Events events;
    events.Attach(*missing);
    EXPECT_EQ(missing->Run(), QarvinAV::TaskResultFailed);
    // A failing task still opens and closes with its two signals, 3 being the number of the failed
    // result. The missing target is not announced as an object.
    EXPECT_EQ(events.lines, (std::vector<std::string>{"started", "finished 3"}));

    // A separate engine that gives out no scanner. Both kinds of task must then fail, and not end
    // as finished with nothing scanned.
    auto noScanner = std::make_shared<AvCore::CAvCore>(
        WinPath(EngineFolders::InstallFake(temp, "FakeBases", "scanner_0")), 1);
    CFileScanner scanner(WinPath(temp.Path()), noScanner, nullptr, 0xFFFFFFFFu, {});
    EXPECT_EQ(scanner.Run(), QarvinAV::TaskResultFailed);
    CProcessesScanTask processes(noScanner, 0xFFFFFFFFu);
    EXPECT_EQ(processes.Run(), QarvinAV::TaskResultFailed);
}

// An engine that cannot scan (out of descriptors, say) never makes a clean scan: the task fails and
// counts the files it could not scan, on one thread and on several alike.
TEST_F(tasks_Scan, FilesTheEngineCannotScanFailTheTaskAndAreCounted) {
    temp.WriteFile("unreadable/a.txt", "a");
    temp.WriteFile("unreadable/sub/b.txt", "b");
    auto failing = std::make_shared<AvCore::CAvCore>(
        WinPath(EngineFolders::InstallFake(temp, "FailBases", "scan_error")), 1);
    // The folder case expects 2, which shows that the walk goes on past the first file it could
    // not scan and enters the subfolder too. The single file gives 1.
    struct Case {
        std::string target;
        uint64_t unscanned;
    } cases[] = {{"unreadable", 2}, {"unreadable/a.txt", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        CFileScanner scanner(WinPath(temp.Path() / c.target), failing, nullptr, 0xFFFFFFFFu, {});
        Events events;
        events.Attach(scanner);
        EXPECT_EQ(scanner.Run(), QarvinAV::TaskResultFailed);
        EXPECT_EQ(scanner.UnscannedFiles(), c.unscanned);
        // The failure also reaches the listeners: the last signal carries the same result that Run
        // returned.
        EXPECT_EQ(events.lines.back(), "finished 3");
    }
}

TEST_F(tasks_Scan, ScanMaskAndOptionsFollowOptionsThreeAndNine) {
    // Eight words: the first two are zero and the other six have all bits set. With both options
    // still at their defaults in a new settings file, a custom scan must get exactly this block.
    const CFileScanner::OptionsBlock full = {0,           0,           0xFFFFFFFFu, 0xFFFFFFFFu,
                                             0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    // The wrapper is a temporary and is gone after this statement; the shared pointer keeps the
    // task alive. The target path need not exist, since the task is inspected but not run.
    auto first =
        std::dynamic_pointer_cast<CComplexTask>(factory->CreateComplexTask({L"C:\\x"}, 0)->GetTask());
    std::vector<std::shared_ptr<CTask>> subTasks;
    first->GetSubTasks(subTasks);
    // at() throws if there is no sub-task, where operator[] would read past the end of an empty
    // vector.
    auto scanner = std::dynamic_pointer_cast<CFileScanner>(subTasks.at(0));
    ASSERT_TRUE(scanner);
    EXPECT_EQ(scanner->GetScanMask(), 0xFFFFFFFFu);
    EXPECT_EQ(scanner->GetScanOptions(), full);

    // Changed between the two calls: the factory must take up the options when it makes the second
    // task, without being rebuilt.
    settings->SetBoolOption(QarvinAV::OptionScanMaskFull, false);
    settings->SetBoolOption(QarvinAV::OptionEngineOptionsFull, false);
    auto second =
        std::dynamic_pointer_cast<CComplexTask>(factory->CreateComplexTask({L"C:\\x"}, 0)->GetTask());
    // Emptied first, so that element 0 below cannot be the scanner of the first task.
    subTasks.clear();
    second->GetSubTasks(subTasks);
    scanner = std::dynamic_pointer_cast<CFileScanner>(subTasks.at(0));
    EXPECT_EQ(scanner->GetScanMask(), 0x0000FFFFu);
    EXPECT_EQ(scanner->GetScanOptions(), CFileScanner::OptionsBlock{});
}

// Paths given together weigh the same, so with three of them the first ends at 100 / 3 and the
// second at 200 / 3.
TEST_F(tasks_Scan, CustomScanOfThreePathsGivesEachAThird) {
    for (const char* name : {"p1", "p2", "p3"})
        temp.WriteFile(std::string(name) + "/f.txt", "x");
    auto wrapper = factory->CreateComplexTask(
        {WinPath(temp.Path() / "p1"), WinPath(temp.Path() / "p2"), WinPath(temp.Path() / "p3")}, 0);
    Events events;
    events.Attach(*wrapper->GetTask());
    Run(wrapper);
    // Thirds have no exact double and may come out slightly different depending on how the sum is
    // formed, hence the small tolerance. The final 100 is compared exactly.
    auto near = [&](double value) {
        return std::any_of(events.progress.begin(), events.progress.end(),
                           [&](double p) { return std::abs(p - value) < 1e-9; });
    };
    EXPECT_TRUE(near(100.0 / 3));
    EXPECT_TRUE(near(200.0 / 3));
    EXPECT_EQ(events.progress.back(), 100.0);
}

// report.log as the logging set-up writes it: one line per event, the text after the layout's " - ".
std::vector<std::string> ReportLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // The log may end its lines with a carriage return and a line feed. getline removes just
        // the line feed, and a leftover carriage return would spoil the comparison with the
        // expected text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Cuts at the first separator, so a " - " inside the message itself is kept. A line
        // without a separator is left out of the result.
        size_t dash = line.find(" - ");
        if (dash != std::string::npos)
            lines.push_back(line.substr(dash + 3));
    }
    return lines;
}

TEST_F(tasks_Scan, ReportLogHoldsTheLinesOfAScanWithOneDetection) {
    const fs::path report = temp.Make("Logs") / "report.log";
    // The appender is added and the task logger is connected to the manager before a task is
    // registered. In another order the "Task added" line would be lost.
    log4cplus::Logger logger = QCL::Log::Get("taskReport");
    QCL::AddFileAppender(logger, WinPath(report));
    CTaskLogger taskLogger(manager);

    const std::wstring bad = WinPath(temp.WriteFile("one/a.exe", EngineSamples::Eicar()));
    temp.WriteFile("one/clean.txt", "clean");
    Run(factory->CreateComplexTask({WinPath(temp.Path() / "one")}, 0));
    // Takes the appender off before the file is read, so that nothing is still held back in it.
    // The logger is found by name and shared within the process, so a later test would otherwise
    // go on writing into this file.
    logger.removeAllAppenders();

    // The list is compared as a whole, so it also shows that the clean file leaves no line in the
    // report. The path is the full one that WriteFile returned for the infected file.
    EXPECT_EQ(ReportLines(report), (std::vector<std::string>{
                                       "[ID: 1] Task added. Type: Custom scan",
                                       "[ID: 1] Task started",
                                       "[ID: 1] Threat found. Path: '" + Narrow(bad) + "' Name: '" +
                                           kEicarName + "' Container: 0 Suspected: 0 CanDisinfect: 0",
                                       "[ID: 1] Task stopped. Reason: Finished",
                                   }));
}

// A sparse 3 GiB file is beyond what the engine reads: it is reported "not scanned (too large)" and counted
// skipped, in a folder's walk and as a target of its own, and never reaches the engine as clean.
TEST_F(tasks_Scan, AFileAboveTheEnginesLimitIsNotScannedTooLargeNeverClean) {
    const fs::path report = temp.Make("Logs") / "report.log";
    // No CTaskLogger is made in this test, so the line looked for at the end is written to this
    // logger by the scan itself and not by way of the manager's signals.
    log4cplus::Logger logger = QCL::Log::Get("taskReport");
    QCL::AddFileAppender(logger, WinPath(report));
    const fs::path big = temp.WriteFile("large/big.bin", "");
    // Three times 2 to the 30th is 3221225472 bytes. The constant is unsigned long long because
    // the shift would overflow an int. The file is lengthened without writing data.
    fs::resize_file(big, 3ULL << 30);
    temp.WriteFile("large/small.txt", "x");
    for (const fs::path& target : {big.parent_path(), big}) {
        SCOPED_TRACE(target.string());
        auto wrapper = factory->CreateComplexTask({WinPath(target)}, 0);
        Events events;
        events.Attach(*wrapper->GetTask());
        Run(wrapper);
        QarvinAV::TaskInfo info;
        wrapper->GetInfo(info);
        EXPECT_EQ(info.statistics.itemsSkipped, 1);
        EXPECT_TRUE(events.Has("scanned 1 " + Narrow(WinPath(big)) + " skipped"));
        // The file is passed over before it is announced, so it has a scanned line with the
        // skipped mark but no processing line.
        EXPECT_EQ(events.Count("processing 1 " + Narrow(WinPath(big))), 0u);
    }
    logger.removeAllAppenders();
    const std::string line = Narrow(WinPath(big)) + ": not scanned (too large)";
    const auto lines = ReportLines(report);
    // The same file is met once in the folder's walk and once as a target of its own, which makes
    // two equal lines in one report.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2);
}

// A scan for a user outside the admin group keeps to what that user could read: a 0700 folder of root's
// is counted skipped, but nothing in it is scanned or named, its threat neither. Root's own scan sees all.
TEST_F(tasks_Scan, AScanForAUserCoversOnlyWhatTheUserCouldRead) {
    const fs::path tree = temp.Make("mixed");
    temp.WriteFile("mixed/open.txt", "x");
    temp.WriteFile("mixed/private/secret-name.txt", "x");
    temp.WriteFile("mixed/private/hidden.com", EngineSamples::Eicar());
    temp.WriteFile("mixed/closed.com", EngineSamples::Eicar());
    // The modes are set after the files are written. The tree itself stays open to all, so a skip
    // can come from just two places: the closed file and the closed folder.
    fs::permissions(tree / "closed.com", fs::perms(0600));
    fs::permissions(tree / "private", fs::perms(0700));
    fs::permissions(tree, fs::perms(0755));
    // A user reaches a file only if all folders above it grant the search permission, so it is
    // added on each one from the temporary folder upwards. The loop ends before the root folder,
    // which is its own parent and would keep it going for ever.
    for (fs::path p = temp.Path(); p != p.root_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);

    struct Case {
        const char* who;
        // Without a value the scan is not limited to what an account may read.
        std::optional<Platform::AccountIds> reader;
        int64_t skipped;
        size_t threats;
    };
    // For the user, the closed file and the closed folder are the 2 skips, and no threat is left.
    // Without a reader nothing is skipped and both infected files are found, the one in the closed
    // folder included.
    for (const Case& c : {Case{"a user", Platform::AccountIds{54351, 54351, {}}, 2, 0},
                          Case{"root's own scan", std::nullopt, 0, 2}}) {
        SCOPED_TRACE(c.who);
        auto wrapper = factory->CreateComplexTask({WinPath(tree)}, 0, c.reader);
        Events events;
        events.Attach(*wrapper->GetTask());
        Run(wrapper);
        QarvinAV::TaskInfo info;
        wrapper->GetInfo(info);
        EXPECT_EQ(info.statistics.itemsSkipped, c.skipped);
        EXPECT_EQ(events.threats.size(), c.threats);
        EXPECT_TRUE(events.Has("scanned 1 " + Narrow(WinPath(tree / "open.txt"))));
        if (!c.reader)
            continue;
        // Searches all recorded lines, the skipped ones too: a skip that named the object would
        // tell the user that it exists.
        for (const std::string& line : events.lines)
            for (const char* name : {"private", "secret-name", "hidden", "closed"})
                EXPECT_EQ(line.find(name), std::string::npos) << line;
    }
}

// Quick and full scans over a drive map of the test's own.
class DriveMapScanTest : public ScanTest {
protected:
    // The engine comes with the drives: it maps paths with a copy of the platform's own, which takes the
    // drive map once, when the engine is loaded. Loaded before the map, it would read the machine's drives.
    void SetUp() override {}
    // The test's drives, and M: (not fixed, so no full scan takes it) for the engine and the settings. The
    // engine's loader starts from the current folder, which must lie on a drive too.
    void UseDrives(const std::string& drives) {
        // An entry reads letter, path and kind: "C=/:fixed" becomes "C=/:fixed;M=...:remote" with
        // the test's own folder in it. The map, the current folder and the load must follow in
        // this order, as the load depends on both of the others.
        TestSupport::SetDriveMap(drives + ";M=" + temp.Make("m").string() + ":remote");
        fs::current_path(temp.Path() / "m");
        Load("m/");
    }
    // The engine and the settings have their files on M:, so they are let go while the map still
    // names that drive.
    void TearDown() override {
        ScanTest::TearDown();
        TestSupport::SetDriveMap("");
    }
    // Call this before the task runs. A wrapper whose task has finished gives a null task, and
    // there would be nothing left to ask for sub-tasks.
    std::vector<std::shared_ptr<CTask>> SubTasks(const std::shared_ptr<CTaskWrapper>& wrapper) {
        std::vector<std::shared_ptr<CTask>> tasks;
        std::dynamic_pointer_cast<CComplexTask>(wrapper->GetTask())->GetSubTasks(tasks);
        return tasks;
    }
    // A task of another kind gives a text that equals no path, so a wrong sub-task shows up as a
    // readable mismatch instead of a null access.
    static std::wstring Target(const std::shared_ptr<CTask>& task) {
        auto scanner = std::dynamic_pointer_cast<CFileScanner>(task);
        return scanner ? scanner->GetTargetPath() : L"(not a file scanner)";
    }
};

using tasks_DriveMapScan = DriveMapScanTest;

// A running program whose executable carries a test threat; the process scan finds it in memory's list.
class CThreatProcess {
public:
    explicit CThreatProcess(const fs::path& exe) {
        fs::copy_file("/bin/sleep", exe);
        // Bytes after the end of an ELF image do not keep it from running, so the copy still works
        // as the sleep program. The stream is a temporary and closes at the end of this statement;
        // Linux refuses to execute a file that is still open for writing.
        std::ofstream(exe, std::ios::binary | std::ios::app) << EngineSamples::KnownPattern();
        fs::permissions(exe, fs::perms::owner_all);
        path = WinPath(exe);
        // The path is quoted in case it holds a space. The string is not const because
        // CreateProcessW may write to the command line it is given. The program would sleep for
        // 600 seconds, and the destructor ends it sooner.
        std::wstring commandLine = L"\"" + path + L"\" 600";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        started = CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &m_info) != FALSE;
    }
    // Waits up to ten seconds for the process to be gone, so that its executable is no longer in
    // use when the test's folder is removed. If the start failed there are no handles to close.
    ~CThreatProcess() {
        if (started) {
            TerminateProcess(m_info.hProcess, 1);
            WaitForSingleObject(m_info.hProcess, 10000);
            CloseHandle(m_info.hProcess);
            CloseHandle(m_info.hThread);
        }
    }
    std::wstring path;
    bool started = false;

private:
    PROCESS_INFORMATION m_info{};
};

TEST_F(tasks_DriveMapScan, QuickScanBuildsItsFoldersAndFindsAThreatInARunningProcess) {
    UseDrives("C=/:fixed;D=" + temp.Make("d").string() + ":removable");
    const int folders[] = {CSIDL_SYSTEM, CSIDL_PROFILE, CSIDL_COMMON_APPDATA, CSIDL_COMMON_DESKTOPDIRECTORY,
                           CSIDL_COMMON_DOCUMENTS};
    // The quick scan leaves out folders that do not exist, so all five are created first to get
    // the full set of sub-tasks.
    for (int csidl : folders) {
        wchar_t made[MAX_PATH];
        ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, 0, made)));
    }
    const fs::path root = TestSupport::ProcessTempDir() / "root";
    temp.WriteFile("clean.txt", "clean");
    // Started before the scan, so that the program is already running when the processes are
    // listed, and kept until the test ends.
    CThreatProcess child(temp.Path() / "threat-sleep");
    ASSERT_TRUE(child.started);

    auto wrapper = factory->CreateQuickScanner(0);
    auto subTasks = SubTasks(wrapper);
    ASSERT_EQ(subTasks.size(), 6u);
    auto processes = std::dynamic_pointer_cast<CProcessesScanTask>(subTasks[0]);
    ASSERT_TRUE(processes);
    EXPECT_EQ(processes->GetScanMask(), 0xFFFFFFFFu);
    EXPECT_EQ(Target(subTasks[1]), WinPath(root / "usr" / "bin"));
    EXPECT_EQ(Target(subTasks[2]), WinPath(fs::path(std::getenv("HOME"))));
    EXPECT_EQ(Target(subTasks[3]), WinPath(root / "var" / "lib"));
    // Sub-task 0 is the process scan, so folder i - 1 belongs to sub-task i. The factory has to
    // keep to the order of the array above.
    for (size_t i = 1; i < subTasks.size(); ++i) {
        auto scanner = std::dynamic_pointer_cast<CFileScanner>(subTasks[i]);
        ASSERT_TRUE(scanner);
        EXPECT_EQ(scanner->GetTargetPath(), QCL::NativePath(QCL::GetFolderPath(folders[i - 1], nullptr, 0)));
        EXPECT_EQ(scanner->GetScanOptions(), CFileScanner::OptionsBlock{})
            << "quick scans use the zero block";
    }

    Events events;
    events.Attach(*wrapper->GetTask());
    Run(wrapper);
    QarvinAV::TaskInfo info;
    wrapper->GetInfo(info);
    EXPECT_EQ(info.result, QarvinAV::TaskResultFinished);
    EXPECT_EQ(info.taskType, QarvinAV::TaskTypeQuickScan);
    EXPECT_GT(info.statistics.procScanned, 0);
    EXPECT_GE(info.statistics.procFound, 1)
        << "the running program's threat counts among the processes found";

    // Other programs of the machine (tests running beside this one) may carry test threats too.
    std::vector<AvCore::Threat> found;
    std::copy_if(events.threats.begin(), events.threats.end(), std::back_inserter(found),
                 [&](const AvCore::Threat& t) { return t.path == child.path; });
    ASSERT_EQ(found.size(), 1u) << "the executable is scanned once";
    EXPECT_EQ(Narrow(found[0].name), "Telvar.Test.Pattern");
    ThreatRecord record;
    // The id carried by the signal must also find the threat in the wrapper after the task has
    // ended.
    EXPECT_TRUE(wrapper->GetThreat(record, found[0].id));
    // Objects of type 6 are processes and are announced by the program's name alone, while the
    // threat above carries the full path.
    EXPECT_TRUE(events.Has("processing 6 threat-sleep"));

    // Each sub-task's share ends where its weight says: 5, 50, 50, 20, 5 and 5 of 135.
    std::vector<double> boundaries;
    // These are the running sums of the weights. The process scan ends at 5 * 100 / 135, about
    // 3.70, the first folder at 55 * 100 / 135, about 40.74, and the last one at 100.
    for (double sum : {5.0, 55.0, 105.0, 125.0, 130.0, 135.0})
        boundaries.push_back(sum * 100.0 / 135.0);
    size_t next = 0;
    // The index moves on just when the awaited boundary comes by, so a boundary that is missing or
    // out of order leaves it short of the end. Values in between are passed over.
    for (double p : events.progress)
        if (next < boundaries.size() && std::abs(p - boundaries[next]) < 1e-9)
            ++next;
    EXPECT_EQ(next, boundaries.size()) << "every boundary reached, in order";
}

TEST_F(tasks_DriveMapScan, FullScanTakesTheFixedDrivesInLowerCase) {
    UseDrives("C=" + temp.Make("c").string() + ":fixed;D=" + temp.Make("d").string() +
              ":removable;E=" + temp.Make("e").string() + ":fixed;F=" + temp.Make("f").string() + ":cdrom");
    temp.WriteFile("c/a.txt", "a");
    temp.WriteFile("e/b.txt", "b");
    temp.WriteFile("e/eicar.com", EngineSamples::Eicar());
    temp.WriteFile("d/eicar.com", EngineSamples::Eicar());
    auto wrapper = factory->CreateFullScanner(0);
    auto subTasks = SubTasks(wrapper);
    // The process scan and the two fixed drives. The removable drive, the CD drive and the
    // fixture's remote M: get no sub-task.
    ASSERT_EQ(subTasks.size(), 3u);
    EXPECT_TRUE(std::dynamic_pointer_cast<CProcessesScanTask>(subTasks[0]));
    EXPECT_EQ(Target(subTasks[1]), L"c:\\");
    EXPECT_EQ(Target(subTasks[2]), L"e:\\");

    Events events;
    events.Attach(*wrapper->GetTask());
    Run(wrapper);
    QarvinAV::TaskInfo info;
    wrapper->GetInfo(info);
    EXPECT_EQ(info.result, QarvinAV::TaskResultFinished);
    EXPECT_EQ(info.taskType, QarvinAV::TaskTypeFullScan);
    EXPECT_TRUE(events.Has("scanned 1 c:\\a.txt"));
    EXPECT_TRUE(events.Has("scanned 1 e:\\b.txt"));
    // The engine reads the file the scanner names on the test's drive, not one of the machine's.
    EXPECT_TRUE(std::any_of(events.threats.begin(), events.threats.end(),
                            [](const AvCore::Threat& t) { return t.path == L"e:\\eicar.com"; }));
    // Looks for one path instead of comparing a count, because the process scan may report threats
    // in other programs of the machine.
    for (const AvCore::Threat& t : events.threats)
        EXPECT_NE(t.path, L"d:\\eicar.com") << "the removable drive is left out";
    EXPECT_EQ(events.Count("processing 1 d:"), 0u);
}

TEST_F(tasks_DriveMapScan, FullScanPassesOverFifosSocketsDevicesAndLinkLoopsAsNotScanned) {
    temp.WriteFile("c/tree/a.txt", "a");
    temp.WriteFile("c/tree/eicar.com", EngineSamples::Eicar());
    const fs::path tree = temp.Path() / "c" / "tree";
    ASSERT_TRUE(Platform::Test::CreateFifoFile((tree / "fifo").string())) << GetLastError();
    // These four are made in any case. The device node and the socket join the list if the helper
    // program succeeded, so the checks at the end ask for no more than what really exists.
    std::vector<std::string> special = {"fifo", "link", "loop-a", "loop-b"};
    // A device node needs root; the null device stays harmless if it ever were read.
    if (TestSupport::RunProgram("/usr/bin/mknod", L"\"" + (tree / "null").wstring() + L"\" c 1 3").exitCode ==
        0)
        special.push_back("null");
    // A socket, bound by a small program (the test itself reads as Windows code).
    if (TestSupport::RunProgram(
            "/usr/bin/python3",
            L"-c \"import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])\" \"" +
                (tree / "socket").wstring() + L"\"")
            .exitCode == 0)
        special.push_back("socket");
    // The link points back to the folder it lies in, so a walk that followed it would go round in
    // circles. The two links made next point at each other and lead to no file at all.
    fs::create_directory_symlink(tree, tree / "link");
    fs::create_symlink(tree / "loop-b", tree / "loop-a");
    fs::create_symlink(tree / "loop-a", tree / "loop-b");
    // The nodes were made through the machine's own drive map; the scan sees only the tree's drive.
    UseDrives("C=" + temp.Make("c").string() + ":fixed");

    auto wrapper = factory->CreateFullScanner(0);
    Events events;
    events.Attach(*wrapper->GetTask());
    // Run is not used here, as its limit of four minutes is too long for a likely hang and the
    // test has to act between the timeout and the failure.
    FinishWaiter waiter(*manager);
    int64_t id = manager->AddTask(wrapper);
    wrapper->Start();
    // A reader stuck in the FIFO's open is let go by a writer, so that a failing run still ends.
    bool finished = waiter.Wait(id, std::chrono::seconds(60));
    if (!finished)
        std::ofstream(tree / "fifo") << "x";
    ASSERT_TRUE(finished) << "the scan hangs on a special file";

    QarvinAV::TaskInfo info;
    wrapper->GetInfo(info);
    EXPECT_EQ(info.result, QarvinAV::TaskResultFinished);
    EXPECT_TRUE(events.Has("scanned 1 c:\\tree\\a.txt"));
    EXPECT_TRUE(std::any_of(events.threats.begin(), events.threats.end(),
                            [](const AvCore::Threat& t) { return t.path == L"c:\\tree\\eicar.com"; }));
    // Each of them must be reported as skipped without having been announced, for an announced
    // object is one that is about to be opened.
    for (const std::string& name : special) {
        EXPECT_TRUE(events.Has("scanned 1 c:\\tree\\" + name + " skipped")) << name;
        EXPECT_EQ(events.Count("processing 1 c:\\tree\\" + name), 0u) << name;
    }
    // An exact count: four, plus one each for the device node and the socket if they were made. It
    // also shows that no ordinary file was passed over.
    EXPECT_EQ(info.statistics.itemsSkipped, static_cast<int64_t>(special.size()));
    EXPECT_EQ(events.Count("threat c:\\tree\\link"), 0u);
}

TEST_F(tasks_DriveMapScan, QuickScanLeavesOutAFolderThatDoesNotExistYet) {
    UseDrives("C=/:fixed");
    const int folders[] = {CSIDL_SYSTEM, CSIDL_PROFILE, CSIDL_COMMON_APPDATA, CSIDL_COMMON_DESKTOPDIRECTORY};
    for (int csidl : folders) {
        wchar_t made[MAX_PATH];
        ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, 0, made)));
    }
    // A fresh machine root has no common documents; an earlier test of this process may have made it, empty.
    wchar_t documents[MAX_PATH];
    // Success here includes S_FALSE, which this call returns together with the path when the
    // folder is missing. The path is needed in both cases.
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, 0, documents)));
    // Removes the folder if it is there and empty. The result is not looked at, since a missing
    // folder is just as good; the next check decides.
    RemoveDirectoryW(documents);
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, 0, documents), S_FALSE)
        << "the path is known, the folder is not there";

    auto wrapper = factory->CreateQuickScanner(0);
    auto subTasks = SubTasks(wrapper);
    // The process scan and four folders. The weights that remain are 5, 50, 50, 20 and 5, which
    // add up to 130.
    ASSERT_EQ(subTasks.size(), 5u);
    EXPECT_TRUE(std::dynamic_pointer_cast<CProcessesScanTask>(subTasks[0]));
    for (size_t i = 1; i < subTasks.size(); ++i)
        EXPECT_EQ(Target(subTasks[i]), QCL::NativePath(QCL::GetFolderPath(folders[i - 1], nullptr, 0)));

    Events events;
    events.Attach(*wrapper->GetTask());
    Run(wrapper);
    QarvinAV::TaskInfo info;
    wrapper->GetInfo(info);
    EXPECT_EQ(info.result, QarvinAV::TaskResultFinished);
    // The share of the missing folder is not left open at the end: progress still reaches 100. The
    // process scan now ends at 500 / 130, about 3.85, instead of the 3.70 it has with all five
    // folders.
    EXPECT_EQ(info.progress, 100);
    // The others keep their weights: the process scan ends at 5 of 130.
    EXPECT_TRUE(std::any_of(events.progress.begin(), events.progress.end(),
                            [](double p) { return std::abs(p - 500.0 / 130.0) < 1e-9; }));
}

TEST_F(tasks_DriveMapScan, QuickScanFailsWhenAFolderCannotBeFound) {
    // The machine folders lie outside every drive of this map, so no Windows path names them.
    UseDrives("C=" + temp.Make("c").string() + ":fixed");
    // A folder that cannot be named at all is an error, unlike one that merely does not exist yet
    // and is left out. The exception comes while the task is being made, before it could be
    // registered.
    EXPECT_THROW(factory->CreateQuickScanner(0), QCL::HRESULTException);
    std::vector<int64_t> ids;
    manager->GetRunningTasks(ids);
    // The failed call must leave no half-made task with the manager.
    EXPECT_TRUE(ids.empty());
}

}  // namespace
