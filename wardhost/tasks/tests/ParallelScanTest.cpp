// A folder walk on several engine scanners says exactly what the walk on one says, in the same order:
// each run below is made twice on the same tree, with one thread and with eight, and compared whole.
#include <gtest/gtest.h>

#include <windows.h>

#include <telvar/SystemTest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/include/ScanwerkApi.h"
#include "qcl/LoggingSetup.h"
#include "qcl/StringConv.h"
#include "testsupport/EngineFolders.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestSamples.h"
#include "testsupport/ZipSample.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/tasks/ComplexTask.h"
#include "wardhost/tasks/FileScannerTask.h"
#include "wardhost/tasks/TaskFactory.h"
#include "wardhost/tasks/TaskLogger.h"
#include "wardhost/tasks/TaskManager.h"

namespace fs = std::filesystem;
using EngineFolders::WinPath;

namespace {

std::string Narrow(const std::wstring& text) {
    return QCL::ToNarrow(text);
}

// Paths and threat names as the tests give them; nothing is skipped by a threat name.
class CPathSkipList : public AvCore::ISkipList {
public:
    explicit CPathSkipList(std::set<std::wstring> paths) : m_paths(std::move(paths)) {}
    bool IsSkipped(const std::wstring& path, const wchar_t* threatName) override {
        return !threatName && m_paths.count(path) != 0;
    }

private:
    const std::set<std::wstring> m_paths;
};

// What one walk was heard to do.
struct Outcome {
    std::vector<std::string> signals;  // every signal of the task, in order
    std::vector<std::string> report;   // report.log without its time stamps
    std::vector<std::string> records;  // the wrapper's threat records, in id order
    std::string counters;
    bool operator==(const Outcome&) const = default;
};

// What a listener does when a given object is announced the first time.
enum class Act { None, Stop, Pause };
struct Trigger {
    std::wstring path;
    Act act = Act::None;
};

class ParallelScanTest : public ::testing::Test {
protected:
    // Nested folders, archives (one inside another), threats and a suspect, files the engine cannot open,
    // a link, a FIFO, skip-listed objects, and enough clean files that the workers finish out of order.
    void SetUp() override {
        root = temp.Make("tree");
        std::string big(6u << 20, 'b');
        temp.WriteFile("tree/0-big.bin", big);
        for (int i = 0; i < 30; ++i)
            temp.WriteFile("tree/a/f" + std::to_string(i) + ".txt", std::string(100 + 37 * i, 'a' + i % 26));
        temp.WriteFile("tree/a/f12.com", EngineSamples::Eicar());
        temp.WriteFile("tree/a/b/c/deep.com", EngineSamples::Eicar());
        temp.WriteFile("tree/a/b/c/suspect.bin", EngineSamples::SuspectPattern());
        temp.WriteFile("tree/a/b/known.bin", EngineSamples::KnownPattern());
        temp.WriteFile("tree/a/b/empty.txt", "");
        for (int i = 0; i < 10; ++i)
            temp.WriteFile("tree/a/b/g" + std::to_string(i) + ".txt", std::string(5000 + i, 'g'));
        const fs::path inner = temp.Path() / "inner.zip";
        ASSERT_TRUE(
            EngineSamples::WriteZip(inner, {{"in.txt", "inner"}, {"in.com", EngineSamples::Eicar()}}));
        std::ifstream in(inner, std::ios::binary);
        std::string innerBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(EngineSamples::WriteZip(root / "box.zip", {{"notes.txt", std::string(300, 'n')},
                                                               {"eicar.com", EngineSamples::Eicar()},
                                                               {"inner.zip", innerBytes},
                                                               {"z.txt", "last"}}));
        temp.WriteFile("tree/skipme.com", EngineSamples::Eicar());
        temp.WriteFile("tree/skipdir/hidden.com", EngineSamples::Eicar());
        temp.WriteFile("outside/away.com", EngineSamples::Eicar());
        fs::create_directory_symlink(temp.Path() / "outside", root / "link");
        ASSERT_TRUE(Platform::Test::CreateFifoFile((root / "pipe").string())) << GetLastError();
        // Beyond the path length limit: neither listed nor opened.
        temp.WriteFile("tree/long/" + std::string(200, 'd') + "/" + std::string(120, 'e') + ".com",
                       EngineSamples::Eicar());
        tree = WinPath(root);
        skipList = std::make_shared<CPathSkipList>(
            std::set<std::wstring>{tree + L"\\skipme.com", tree + L"\\skipdir\\"});
    }

    // One custom scan of the tree with the given engine scanner count, on a fresh engine (its cache of
    // clean files would otherwise shorten the second run).
    Outcome Scan(unsigned threads, const Trigger& trigger = {}) {
        const std::string run = "run" + std::to_string(++runs);
        EngineFolders::CurrentDirectoryGuard currentDirectory;
        auto core = std::make_shared<AvCore::CAvCore>(WinPath(EngineFolders::InstallEngine(temp, run)), 1);
        if (beforeScan)
            beforeScan(*core);
        auto manager = std::make_shared<CTaskManager>();
        auto taskLogger = std::make_shared<CTaskLogger>(manager);
        const fs::path reportFile = temp.Make(run + "-logs") / "report.log";
        log4cplus::Logger logger = QCL::Log::Get("taskReport");
        QCL::AddFileAppender(logger, WinPath(reportFile));

        auto scanner =
            std::make_shared<CFileScanner>(tree, core, skipList, 0xFFFFFFFFu, AvCore::FullScanOptions);
        scanner->SetScanThreads(threads);
        auto complex = std::make_shared<CComplexTask>();
        complex->AddTask(scanner, 10.0);
        auto wrapper = std::make_shared<CTaskWrapper>(complex, QarvinAV::TaskTypeCustomScan, 0,
                                                      std::vector<AvCore::Threat>(), 0);

        Outcome outcome;
        std::mutex lock;
        std::condition_variable changed;
        bool paused = false, finished = false, fired = false;
        auto add = [&](const std::string& line) { outcome.signals.push_back(line); };
        auto announced = [&](const std::wstring& path) {
            if (fired || path != trigger.path)
                return;
            fired = true;
            if (trigger.act == Act::Stop)
                wrapper->Stop();
            else if (trigger.act == Act::Pause)
                wrapper->Pause();
        };
        // After the manager's relays, so that the report's line of an event is written when it is heard here.
        manager->AddTask(wrapper);
        std::vector<boost::signals2::scoped_connection> connections;
        connections.emplace_back(complex->Started.connect([&] { add("started"); }));
        connections.emplace_back(complex->Paused.connect([&] {
            add("paused");
            std::lock_guard<std::mutex> guard(lock);
            paused = true;
            changed.notify_all();
        }));
        connections.emplace_back(complex->Resumed.connect([&] { add("resumed"); }));
        connections.emplace_back(complex->ProgressChanged.connect([&](double p) {
            char text[40];
            std::snprintf(text, sizeof(text), "%.17g", p);
            add(std::string("progress ") + text);
        }));
        connections.emplace_back(
            complex->ObjectProcessing.connect([&](const std::wstring& path, AvCore::ObjectType type) {
                add("processing " + std::to_string(type) + " " + Narrow(path));
                announced(path);
            }));
        connections.emplace_back(complex->ObjectScanned.connect(
            [&](const std::wstring& path, AvCore::ObjectType type, bool skipped) {
                add("scanned " + std::to_string(type) + " " + Narrow(path) + (skipped ? " skipped" : ""));
            }));
        uint32_t lastId = 0;
        connections.emplace_back(complex->ThreatFound.connect([&](const AvCore::Threat& t) {
            EXPECT_GT(t.id, lastId) << "ids follow the order of the reports";
            lastId = t.id;
            add("threat " + Narrow(t.path) + " " + Narrow(t.name) + " type " + std::to_string(t.type) +
                " container " + std::to_string(t.isContainer) + " suspected " +
                std::to_string(t.isSuspected) + " disinfect " + std::to_string(t.canDisinfect));
        }));
        connections.emplace_back(complex->Finished.connect([&](QarvinAV::TaskResult r) {
            add("finished " + std::to_string(r));
            std::lock_guard<std::mutex> guard(lock);
            finished = true;
            changed.notify_all();
        }));

        wrapper->Start();
        {
            std::unique_lock<std::mutex> guard(lock);
            if (trigger.act == Act::Pause) {
                EXPECT_TRUE(
                    changed.wait_for(guard, std::chrono::minutes(2), [&] { return paused || finished; }));
                guard.unlock();
                if (whilePaused)
                    whilePaused(*core);
                wrapper->Resume();
                guard.lock();
            }
            EXPECT_TRUE(changed.wait_for(guard, std::chrono::minutes(4), [&] { return finished; }));
        }
        EXPECT_TRUE(fired || trigger.act == Act::None) << "the trigger object was announced";
        connections.clear();

        QarvinAV::TaskInfo info;
        wrapper->GetInfo(info);
        outcome.counters = "result " + std::to_string(info.result) + " progress " +
                           std::to_string(info.progress) + " scanned " +
                           std::to_string(info.statistics.filesScanned) + " found " +
                           std::to_string(info.statistics.filesFound) + " skipped " +
                           std::to_string(info.statistics.itemsSkipped);
        std::vector<ThreatRecord> records;
        wrapper->GetThreats(records);
        for (const ThreatRecord& r : records)
            outcome.records.push_back(Narrow(r.threat.path) + " " + Narrow(r.threat.name));
        if (afterScan)
            afterScan(*core);

        wrapper.reset();
        manager.reset();
        taskLogger.reset();
        logger.removeAllAppenders();
        std::ifstream report(reportFile);
        for (std::string line; std::getline(report, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t dash = line.find(" - ");
            outcome.report.push_back(dash == std::string::npos ? line : line.substr(dash + 3));
        }
        return outcome;
    }

    TestSupport::TempFolder temp;
    fs::path root;
    std::wstring tree;
    std::shared_ptr<AvCore::ISkipList> skipList;
    int runs = 0;
    // Hooks on the run's engine: before the task starts, while it is paused, after it ended.
    std::function<void(AvCore::CAvCore&)> beforeScan, whilePaused, afterScan;
};

// Scanners that the engine can still give out at once; they are released again.
size_t FreeHandles(AvCore::CAvCore& core) {
    std::vector<std::shared_ptr<AvCore::CAvCoreScanner>> held;
    while (auto scanner = core.TryCreateScanner(0xFFFFFFFFu, nullptr, 0))
        held.push_back(std::move(scanner));
    return held.size();
}

using tasks_ParallelScan = ParallelScanTest;

TEST_F(tasks_ParallelScan, EightThreadsSayWhatOneSaysInTheSameOrder) {
    const Outcome one = Scan(1);
    // The tree's content shows in the one-thread run; the eight-thread run must match it line for line.
    EXPECT_EQ(one.counters.rfind("result 1 progress 100", 0), 0u) << one.counters;
    EXPECT_GE(one.records.size(), 7u);
    EXPECT_NE(std::find(one.signals.begin(), one.signals.end(),
                        "scanned 1 " + Narrow(tree) + "\\box.zip//inner.zip//in.com"),
              one.signals.end());
    EXPECT_NE(std::find(one.signals.begin(), one.signals.end(),
                        "scanned 1 " + Narrow(tree) + "\\skipme.com skipped"),
              one.signals.end());
    EXPECT_EQ(one.report.front(), "[ID: 1] Task added. Type: Custom scan");
    EXPECT_EQ(one.report.back(), "[ID: 1] Task stopped. Reason: Finished");

    const Outcome eight = Scan(8);
    EXPECT_EQ(eight.signals, one.signals);
    EXPECT_EQ(eight.report, one.report);
    EXPECT_EQ(eight.records, one.records);
    EXPECT_EQ(eight.counters, one.counters);
}

TEST_F(tasks_ParallelScan, StopAndPauseTakeHoldWhereTheyDoOnOneThread) {
    const std::wstring box = tree + L"\\box.zip";
    const struct Case {
        const char* name;
        Trigger trigger;
    } cases[] = {
        {"stop at a clean file", {tree + L"\\a\\f7.txt", Act::Stop}},
        {"stop at an infected file", {tree + L"\\a\\f12.com", Act::Stop}},
        {"stop at an archive member", {box + L"//eicar.com", Act::Stop}},
        {"stop at a nested archive", {box + L"//inner.zip", Act::Stop}},
        {"stop at a folder", {tree + L"\\a\\b\\", Act::Stop}},
        {"pause at an archive member", {box + L"//notes.txt", Act::Pause}},
        {"pause at a folder", {tree + L"\\a\\b\\c\\", Act::Pause}},
        {"pause at the big file", {tree + L"\\0-big.bin", Act::Pause}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome one = Scan(1, c.trigger);
        const Outcome eight = Scan(8, c.trigger);
        EXPECT_EQ(eight.signals, one.signals);
        EXPECT_EQ(eight.report, one.report);
        EXPECT_EQ(eight.records, one.records);
        EXPECT_EQ(eight.counters, one.counters);
        const bool stopped = c.trigger.act == Act::Stop;
        EXPECT_EQ(one.counters.rfind(stopped ? "result 2" : "result 1", 0), 0u) << one.counters;
    }
}

// Other users of the engine (real-time workers, other tasks) hold some handles: a walk that asks for 64
// scanners takes only what leaves the others their share, and gives it all back when it ends. With just
// one handle to spare it runs on that one, and says the same.
TEST_F(tasks_ParallelScan, ExtraScannersComeOnlyFromSpareHandlesAndGoBackAtTheEnd) {
    const Outcome one = Scan(1);
    const struct Case {
        size_t othersLeave;  // handles left free by the other users
        size_t freeWhilePaused;
    } cases[] = {{40, CFileScanner::kHandlesLeftFree},
                 {CFileScanner::kHandlesLeftFree + 3, CFileScanner::kHandlesLeftFree},
                 {1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.othersLeave);
        std::vector<std::shared_ptr<AvCore::CAvCoreScanner>> others;
        size_t before = 0, paused = 0, after = 0;
        beforeScan = [&](AvCore::CAvCore& core) {
            const size_t total = FreeHandles(core);
            ASSERT_GT(total, c.othersLeave);
            while (others.size() < total - c.othersLeave)
                others.push_back(core.CreateScanner(0xFFFFFFFFu, nullptr));
            before = FreeHandles(core);
        };
        whilePaused = [&](AvCore::CAvCore& core) { paused = FreeHandles(core); };
        afterScan = [&](AvCore::CAvCore& core) {
            after = FreeHandles(core);
            others.clear();  // before their engine goes
        };
        const Outcome many = Scan(64, {tree + L"\\a\\f3.txt", Act::Pause});
        EXPECT_EQ(before, c.othersLeave);
        EXPECT_EQ(paused, c.freeWhilePaused);
        EXPECT_EQ(after, c.othersLeave);
        // The pause adds its two lines; the rest is the one-thread walk's.
        std::vector<std::string> signals = many.signals;
        signals.erase(std::remove_if(signals.begin(), signals.end(),
                                     [](const std::string& l) { return l == "paused" || l == "resumed"; }),
                      signals.end());
        EXPECT_EQ(signals, one.signals);
        EXPECT_EQ(many.records, one.records);
        EXPECT_EQ(many.counters, one.counters);
    }
}

// HKLM "Software\Telvar Fullguard" "ScanThreads" sets the count when the task is not given one; without
// a usable value there is one scanner per core. Either way no more than the spare handles.
TEST_F(tasks_ParallelScan, ScanThreadsComesFromTheRegistryElseOnePerCore) {
    const size_t spare = Scanwerk::MaxHandle - 1 - CFileScanner::kHandlesLeftFree;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const struct Case {
        const char* name;
        bool set;
        DWORD value;
        size_t used;
    } cases[] = {{"no value", false, 0, std::min(cores, spare)},
                 {"zero", true, 0, std::min(cores, spare)},
                 {"one", true, 1, 1},
                 {"three", true, 3, 3},
                 {"more than the handles", true, 1000, spare}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (c.set)
            RegSetValueExW(key, L"ScanThreads", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.value),
                           sizeof(c.value));
        else
            RegDeleteValueW(key, L"ScanThreads");
        RegCloseKey(key);
        size_t before = 0, paused = 0;
        beforeScan = [&](AvCore::CAvCore& core) { before = FreeHandles(core); };
        whilePaused = [&](AvCore::CAvCore& core) { paused = FreeHandles(core); };
        afterScan = nullptr;
        Scan(0, {tree + L"\\a\\f3.txt", Act::Pause});
        EXPECT_EQ(before - paused, c.used);
    }
}

}  // namespace
