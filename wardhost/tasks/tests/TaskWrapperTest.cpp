// The wrapper, the manager and the task report, driven by small tasks of the test's own that emit
// chosen signals; the engine is not needed for what these check.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "OperationFailed_types.h"
#include "TempFolder.h"
#include "qcl/Log.h"
#include "wardhost/history/StatStorage.h"
#include "wardhost/tasks/OperationFailed.h"
#include "wardhost/tasks/SimpleTask.h"
#include "wardhost/tasks/TaskLogger.h"
#include "wardhost/tasks/TaskManager.h"
#include "wardhost/tasks/TaskWrapper.h"

#include "testsupport/LogCapture.h"

namespace {

// Only id, path and type vary between the tests, which tell threats apart by id. A process threat
// has to name its type, since the default is a file.
AvCore::Threat MakeThreat(uint32_t id, const std::wstring& path, int32_t type = AvCore::ObjectTypeFile) {
    AvCore::Threat t;
    t.id = id;
    t.name = L"Telvar.Test.Pattern";
    t.path = path;
    t.type = type;
    return t;
}

// A task whose work is a script of steps; each step may emit signals or reach a check point.
class CScriptTask : public CSimpleTask {
public:
    using Step = std::function<bool(CScriptTask&)>;  // false ends the work as Aborted
    explicit CScriptTask(std::vector<Step> steps) : m_steps(std::move(steps)) {}
    // The steps run in order on the task's thread. The first one that returns false skips the rest
    // and makes the result Aborted; an empty script finishes at once, which the manager tests use
    // for tasks that only need to start and end.
    QarvinAV::TaskResult Work() override {
        ++runs;
        for (auto& step : m_steps)
            if (!step(*this))
                return QarvinAV::TaskResultAborted;
        return QarvinAV::TaskResultFinished;
    }
    // Atomic because the task thread counts while the test thread reads. Two would mean that a
    // second Start ran the script again.
    std::atomic<int> runs{0};

private:
    std::vector<Step> m_steps;
};

CScriptTask::Step Progress(double p) {
    return [p](CScriptTask& t) {
        t.ProgressChanged(p);
        return true;
    };
}
// Pauses the task itself, so that the next check point holds whatever the test thread does meanwhile.
CScriptTask::Step PauseHere() {
    return [](CScriptTask& t) {
        t.Pause();
        return true;
    };
}
// CheckPoint returns true when the work must stop, hence the negation. With no pause pending it
// returns at once, so Hold blocks only if Pause came first, either from PauseHere or from the test
// before Start.
CScriptTask::Step Hold() {
    return [](CScriptTask& t) { return !t.CheckPoint(); };
}

// Waits on a condition that the task thread brings about; the deadline only guards against a hang.
template <class Condition>
bool WaitFor(Condition&& condition) {
    // A steady clock, so that a change of the system time cannot shorten or stretch the minute.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!condition()) {
        // The condition is tried before the deadline, so one that already holds returns true
        // without any sleep.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Each call takes a new snapshot. Fields that are compared with each other must come from one
// call, as two calls may fall into different seconds or states.
QarvinAV::TaskInfo Info(CTaskWrapper& wrapper) {
    QarvinAV::TaskInfo info;
    wrapper.GetInfo(info);
    return info;
}

TEST(tasks_Wrapper, TimesBeforeDuringAndAfterTheRun) {
    // Two holds with the progress step between them: the first is armed by the test's own Pause
    // before Start, the second by PauseHere inside the script. The test can therefore look at the
    // task both without progress and at 25 %.
    auto task = std::make_shared<CScriptTask>(
        std::vector<CScriptTask::Step>{Hold(), Progress(25.0), PauseHere(), Hold()});
    auto wrapper = std::make_shared<CTaskWrapper>(task, QarvinAV::TaskTypeCustomScan, 0);

    // Not started: nothing has run, so no time has passed.
    QarvinAV::TaskInfo info = Info(*wrapper);
    EXPECT_EQ(info.state, QarvinAV::TaskStateIdle);
    EXPECT_EQ(info.startTime, 0);
    EXPECT_EQ(info.timeElapsed, 0);
    EXPECT_EQ(info.timeLeft, 0);
    EXPECT_EQ(info.result, QarvinAV::TaskResultNone);

    // Paused at the first check point, with no progress yet: no time left can be told.
    wrapper->Pause();
    // The pause asked for before the start must be remembered, otherwise the first Hold would let
    // the script run straight on.
    wrapper->Start();
    EXPECT_GT(Info(*wrapper).startTime, 0) << "Start returns once the task has started";
    // The pause takes hold on the task's thread when it reaches the check point, so the state has
    // to be awaited and not read at once.
    ASSERT_TRUE(WaitFor([&] { return Info(*wrapper).state == QarvinAV::TaskStatePaused; }));
    info = Info(*wrapper);
    EXPECT_EQ(info.progress, 0);
    EXPECT_EQ(info.timeLeft, 0);

    // At 25 %, three times the elapsed time is left. Times count whole seconds: the task stays paused until
    // some have passed, so that the estimate is not 0 whatever the formula.
    wrapper->Resume();
    // The progress is awaited before the state: right after Resume the state could still be the
    // Paused of the first hold, while progress 25 proves that the script has moved on to the
    // second.
    ASSERT_TRUE(WaitFor([&] { return Info(*wrapper).progress == 25; }));
    ASSERT_TRUE(WaitFor([&] { return Info(*wrapper).state == QarvinAV::TaskStatePaused; }));
    // The script itself takes next to no time, so the seconds can only come from the pause;
    // elapsed time goes on counting while a task is paused.
    ASSERT_TRUE(WaitFor([&] { return Info(*wrapper).timeElapsed >= 2; }));
    info = Info(*wrapper);
    EXPECT_GE(info.timeElapsed, 2);
    // With 75 % to go after 25 %, the factor is 75 / 25 = 3: 2 seconds elapsed give 6 left. Both
    // fields come from the same snapshot, so a second that passes meanwhile cannot break the
    // equation.
    EXPECT_EQ(info.timeLeft, info.timeElapsed * 3);

    wrapper->Resume();
    // The wrapper lets go of its task once the run is over, so a null GetTask() is the sign of the
    // end throughout these tests. The result and times are read from the wrapper afterwards.
    ASSERT_TRUE(WaitFor([&] { return !wrapper->GetTask(); }));
    info = Info(*wrapper);
    EXPECT_EQ(info.state, QarvinAV::TaskStateIdle);
    EXPECT_EQ(info.result, QarvinAV::TaskResultFinished);
    EXPECT_GE(info.timeElapsed, 0);

    // A task runs once: a second start is ignored, and so are stop, pause and resume.
    wrapper->Start();
    wrapper->Stop();
    wrapper->Pause();
    wrapper->Resume();
    // The test's own pointer keeps the task alive after the wrapper has dropped it, so the counter
    // can still be read.
    EXPECT_EQ(task->runs, 1);
    EXPECT_EQ(Info(*wrapper).result, QarvinAV::TaskResultFinished);
}

TEST(tasks_Wrapper, ThreatRecordsAndCounters) {
    const auto a = MakeThreat(7, L"C:\\a.exe");
    const auto process = MakeThreat(9, L"C:\\p.exe", AvCore::ObjectTypeProcess);
    const auto unknown = MakeThreat(11, L"C:\\u.exe");
    auto task = std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{[&](CScriptTask& t) {
        t.ObjectProcessing(L"C:\\a.exe", AvCore::ObjectTypeFile);
        // The last argument says whether the object was skipped. The file here is skipped and the
        // process below is not, which gives filesScanned 0, itemsSkipped 1 and procScanned 1.
        t.ObjectScanned(L"C:\\a.exe", AvCore::ObjectTypeFile, true);
        t.ObjectScanned(L"p.exe", AvCore::ObjectTypeProcess, false);
        t.ThreatFound(a);
        t.ActionPerformed(a, QarvinAV::ActionQuarantine, QarvinAV::StatusQuarantined);
        t.ThreatFound(a);  // the same id again: one record, back to No action
        t.ThreatFound(process);
        // This threat was never announced by ThreatFound. Its action must make no record, yet it
        // is relayed and its start still sets the object being processed.
        t.ActionStarted(unknown, QarvinAV::ActionDelete);
        t.ActionPerformed(unknown, QarvinAV::ActionDelete, QarvinAV::StatusDeleted);
        return true;
    }});
    const auto listed = MakeThreat(3, L"C:\\listed.exe");
    // The wrapper can begin with threats already listed: id 3 gets a record without any signal
    // from the task. The last argument is the parent id.
    CTaskWrapper wrapper(task, QarvinAV::TaskTypeAction, 0, {listed}, 42);
    std::vector<std::string> relayed;
    wrapper.ThreatFound.connect(
        [&](const AvCore::Threat& t) { relayed.push_back("threat " + std::to_string(t.id)); });
    wrapper.ActionPerformed.connect([&](const AvCore::Threat& t, QarvinAV::Action, QarvinAV::ActionStatus s) {
        relayed.push_back("action " + std::to_string(t.id) + " " + std::to_string(s));
    });
    // The handlers are connected before the start, since the task thread may emit its first signal
    // at any moment after it.
    wrapper.Start();
    ASSERT_TRUE(WaitFor([&] { return !wrapper.GetTask(); }));

    std::vector<ThreatRecord> records;
    wrapper.GetThreats(records);
    // Fatal on a mismatch, because the lines below index into the vector.
    ASSERT_EQ(records.size(), 3u);
    // The listed threat comes first, then the found ones in the order of their first report; the
    // repeated id 7 keeps its place.
    EXPECT_EQ(records[0].threat.id, 3u);
    EXPECT_EQ(records[1].threat.id, 7u);
    EXPECT_EQ(records[1].status, QarvinAV::StatusNoAction);
    EXPECT_EQ(records[2].threat.id, 9u);
    ThreatRecord record;
    EXPECT_FALSE(wrapper.GetThreat(record, 11));
    // An action line is threat id, then status: "action 7 11" is threat 7 quarantined, "action 11
    // 7" is threat 11 deleted. The repeated find of threat 7 adds no record but is relayed a
    // second time.
    EXPECT_EQ(relayed,
              (std::vector<std::string>{"threat 7", "action 7 11", "threat 7", "threat 9", "action 11 7"}));

    QarvinAV::TaskInfo info = Info(wrapper);
    EXPECT_EQ(info.statistics.filesScanned, 0) << "a skipped object counts as skipped, not as scanned";
    EXPECT_EQ(info.statistics.procScanned, 1);
    // The records agree with these two counters: files 3 and 7, and process 9.
    EXPECT_EQ(info.statistics.filesFound, 2);
    EXPECT_EQ(info.statistics.procFound, 1);
    EXPECT_EQ(info.statistics.itemsSkipped, 1);
    EXPECT_EQ(info.nowProcessing, L"C:\\u.exe") << "an action's start names its object";
    EXPECT_EQ(info.taskType, QarvinAV::TaskTypeAction);
    EXPECT_EQ(wrapper.GetParentId(), 42);
}

// Gives each manager test its own statistics file, installed as the shared storage instance, and a
// capture of the report log. Both the instance and the logger outlive a single test, so TearDown
// has to put them back.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        stats = std::make_shared<CStatStorage>();
        // Opened before it is made the shared instance, so that code which asks for the instance
        // finds a storage that is ready.
        stats->Open(QCL::ToWide((temp.Path() / "stat.db").string()));
        CStatStorage::SetInstance(stats);
        log = std::make_unique<TestSupport::LogCapture>(report);
    }
    void TearDown() override {
        log.reset();
        // An unset level makes the logger inherit from its parent again. Without this, the WARN
        // level set by one test would silence the report in the tests that follow.
        report.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
        CStatStorage::SetInstance(nullptr);
    }

    // Fills in what these tests do not vary: no threats listed beforehand, and no parent unless
    // one is given.
    static std::shared_ptr<CTaskWrapper> Wrap(std::shared_ptr<CTask> task, int32_t type, int64_t parent = 0) {
        return std::make_shared<CTaskWrapper>(std::move(task), type, 0, std::vector<AvCore::Threat>{},
                                              parent);
    }

    // Declared first and therefore destroyed last, after the storage whose file lies inside it.
    TestSupport::TempFolder temp;
    std::shared_ptr<CStatStorage> stats;
    log4cplus::Logger report = QCL::Log::Get("taskReport");
    std::unique_ptr<TestSupport::LogCapture> log;
};

using tasks_Manager = ManagerTest;

TEST_F(tasks_Manager, IdsCountFromOneAndTasksStayRegistered) {
    auto manager = std::make_shared<CTaskManager>();
    EXPECT_EQ(manager->AddTask(nullptr), -1);
    auto first =
        Wrap(std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{}), QarvinAV::TaskTypeQuickScan);
    // The test keeps its own pointer to this task, so that its state and result can be read when
    // the wrapper and the manager are gone.
    auto held = std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{Hold()});
    auto second = Wrap(held, QarvinAV::TaskTypeFullScan);
    EXPECT_EQ(manager->AddTask(first), 1) << "an empty wrapper consumes no id";
    EXPECT_EQ(manager->AddTask(second), 2);
    EXPECT_EQ(manager->GetTask(2), second);
    EXPECT_FALSE(manager->GetTask(3));
    EXPECT_EQ(stats->GetValue(3), 2) << "each registered task is counted";

    std::vector<int64_t> running, active;
    manager->GetRunningTasks(running);
    manager->GetActiveTasks(active);
    EXPECT_EQ(running, (std::vector<int64_t>{1, 2})) << "never started still counts as not finished";
    // Active means started and not finished, so neither task counts yet, though both are in the
    // running list.
    EXPECT_TRUE(active.empty());

    // The wrapper has its result when the manager's end goes out.
    QarvinAV::TaskInfo seen;
    // The handler fills the snapshot on another thread and sets this flag last. Once the test sees
    // true, the snapshot is complete and is no longer written to.
    std::atomic<bool> finished{false};
    manager->TaskFinished.connect([&](int64_t id, QarvinAV::TaskResult) {
        // The handler calls back into the manager, so the signal must not go out while a lock is
        // held that GetTask would block on.
        manager->GetTask(id)->GetInfo(seen);
        finished = true;
    });
    first->Start();
    ASSERT_TRUE(WaitFor([&] { return finished.load(); }));
    EXPECT_EQ(seen.result, QarvinAV::TaskResultFinished) << "the wrapper has stored the result first";
    EXPECT_EQ(seen.state, QarvinAV::TaskStateIdle);

    held->Pause();
    second->Start();
    ASSERT_TRUE(WaitFor([&] { return held->GetState() == QarvinAV::TaskStatePaused; }));
    // Cleared so that the comparison covers only what the next two calls put in.
    running.clear();
    active.clear();
    manager->GetRunningTasks(running);
    manager->GetActiveTasks(active);
    EXPECT_EQ(running, (std::vector<int64_t>{2}));
    EXPECT_EQ(active, (std::vector<int64_t>{2}));
    // Leaving the manager with a paused task stops the task and waits for its thread.
    first.reset();
    second.reset();
    manager.reset();
    // The stop makes Hold return false, so Work ends as Aborted. Reading the result with no
    // further wait works only if the thread has already ended.
    EXPECT_EQ(held->GetResult(), QarvinAV::TaskResultAborted);
}

// Ids 1 and 2 are a paused and a never started task; both are older than all the finished ones and
// must survive the trimming all the same.
TEST_F(tasks_Manager, OnlyTheMostRecentHundredFinishedTasksAreKept) {
    auto manager = std::make_shared<CTaskManager>();
    auto held = std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{Hold()});
    held->Pause();
    auto paused = Wrap(held, QarvinAV::TaskTypeFullScan);
    ASSERT_EQ(manager->AddTask(paused), 1);
    paused->Start();
    ASSERT_TRUE(WaitFor([&] { return held->GetState() == QarvinAV::TaskStatePaused; }));
    auto waiting =
        Wrap(std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{}), QarvinAV::TaskTypeQuickScan);
    ASSERT_EQ(manager->AddTask(waiting), 2) << "never started: not finished";

    std::atomic<int> finished{0};
    manager->TaskFinished.connect([&](int64_t, QarvinAV::TaskResult) { ++finished; });
    for (int i = 0; i < 150; ++i) {
        auto quick = Wrap(std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{}),
                          QarvinAV::TaskTypeQuickScan);
        manager->AddTask(quick);
        quick->Start();
        // Each task is seen to end before the next one is added, so the tasks finish in the order
        // of their ids and it is certain which are the oldest.
        ASSERT_TRUE(WaitFor([&] { return finished.load() == i + 1 && !quick->GetTask(); }));
    }
    // The next registration lets the oldest finished ones go: ids 3..52 of the tasks 3..152.
    int64_t last = manager->AddTask(
        Wrap(std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{}), QarvinAV::TaskTypeQuickScan));
    // Two unfinished tasks and 150 finished ones took ids 1 to 152. Keeping 100 of the 150 drops
    // 50, which leaves 53 to 152 and the new 153.
    EXPECT_EQ(last, 153);
    EXPECT_TRUE(manager->GetTask(1)) << "paused";
    EXPECT_TRUE(manager->GetTask(2)) << "never started";
    for (int64_t id = 3; id <= 52; ++id)
        EXPECT_FALSE(manager->GetTask(id)) << id;
    for (int64_t id = 53; id <= 153; ++id)
        EXPECT_TRUE(manager->GetTask(id)) << id;
    // Ends the paused task, whose thread would otherwise still be waiting at its check point when
    // the locals are destroyed.
    held->Stop();
}

TEST_F(tasks_Manager, EverySignalOfATaskIsRelayedWithItsIdAfterTheWrapperRecordedIt) {
    auto manager = std::make_shared<CTaskManager>();
    const auto found = MakeThreat(7, L"C:\\a.exe");
    const auto never = MakeThreat(8, L"C:\\b.exe");
    // The self-made pause at the beginning fixes the order of events: paused and resumed have to
    // come before the threat and the actions.
    auto task = std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{
        PauseHere(), Hold(), [&](CScriptTask& t) {
            t.ThreatFound(found);
            t.ActionPerformed(found, QarvinAV::ActionQuarantine, QarvinAV::StatusQuarantined);
            // An id the wrapper never recorded: nothing recorded, still passed on.
            t.ActionPerformed(never, QarvinAV::ActionDelete, QarvinAV::StatusDeleted);
            return true;
        }});
    // A task registered first, so that the relays must carry the second id.
    manager->AddTask(
        Wrap(std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{}), QarvinAV::TaskTypeQuickScan));
    auto wrapper = Wrap(task, QarvinAV::TaskTypeCustomScan);

    // Lines can be added from the test thread, as in AddTask, and from the task thread, so the
    // vector needs a lock.
    std::mutex lock;
    std::vector<std::string> relayed;
    auto add = [&](std::string line) {
        std::lock_guard<std::mutex> guard(lock);
        relayed.push_back(std::move(line));
    };
    // Declared after the lock and the vector, so the handlers are disconnected before the locals
    // they refer to are destroyed.
    std::vector<boost::signals2::scoped_connection> connections;
    connections.emplace_back(
        manager->TaskAdded.connect([&](int64_t id) { add("added " + std::to_string(id)); }));
    connections.emplace_back(
        manager->TaskStarted.connect([&](int64_t id) { add("started " + std::to_string(id)); }));
    connections.emplace_back(
        manager->TaskPaused.connect([&](int64_t id) { add("paused " + std::to_string(id)); }));
    connections.emplace_back(
        manager->TaskResumed.connect([&](int64_t id) { add("resumed " + std::to_string(id)); }));
    connections.emplace_back(manager->ThreatFound.connect([&](int64_t id, const AvCore::Threat& t) {
        ThreatRecord record;
        // Asked inside the handler, so the suffix appears only if the wrapper made its record
        // before the manager passed the signal on.
        bool recorded = manager->GetTask(id)->GetThreat(record, t.id);
        add("threat " + std::to_string(id) + " " + std::to_string(t.id) + (recorded ? " recorded" : ""));
    }));
    connections.emplace_back(
        manager->ActionPerformed.connect([&](int64_t id, const AvCore::Threat& t, QarvinAV::ActionStatus s) {
            ThreatRecord record;
            // The status is compared as well. A record that still said No action would show that
            // the relay had overtaken the wrapper.
            bool recorded = manager->GetTask(id)->GetThreat(record, t.id) && record.status == s;
            add("action " + std::to_string(id) + " " + std::to_string(t.id) + " " + std::to_string(s) +
                (recorded ? " recorded" : ""));
        }));
    connections.emplace_back(manager->TaskFinished.connect([&](int64_t id, QarvinAV::TaskResult r) {
        add("finished " + std::to_string(id) + " " + std::to_string(r));
    }));

    ASSERT_EQ(manager->AddTask(wrapper), 2);
    wrapper->Start();
    // Resume waits for the real pause, so that both changes of state take place and are relayed.
    ASSERT_TRUE(WaitFor([&] { return task->GetState() == QarvinAV::TaskStatePaused; }));
    wrapper->Resume();
    ASSERT_TRUE(WaitFor([&] { return !wrapper->GetTask(); }));

    std::lock_guard<std::mutex> guard(lock);
    // The first number is the task id, then come the threat id and the status: "action 2 8 7" is
    // threat 8 deleted, without a record. "finished 2 1" must already be there when GetTask()
    // turns null. There is no "added 1", as the handlers were connected after that task.
    EXPECT_EQ(relayed, (std::vector<std::string>{"added 2", "started 2", "paused 2", "resumed 2",
                                                 "threat 2 7 recorded", "action 2 7 11 recorded",
                                                 "action 2 8 7", "finished 2 1"}));
    QarvinAV::TaskInfo info = Info(*wrapper);
    EXPECT_EQ(info.statistics.filesFound, 1);
}

TEST_F(tasks_Manager, ReportLinesForEveryKindOfTask) {
    auto manager = std::make_shared<CTaskManager>();
    // Attached before the first AddTask, or the "Task added" lines would be missing.
    CTaskLogger logger(manager);
    const auto threat = MakeThreat(5, L"C:\\a.exe");
    auto acting = std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{[&](CScriptTask& t) {
        t.ActionPerformed(threat, QarvinAV::ActionQuarantine, QarvinAV::StatusQuarantined);
        // Status 2 has no text of its own and must be reported as Unknown.
        t.ActionPerformed(threat, QarvinAV::ActionDelete, static_cast<QarvinAV::ActionStatus>(2));
        return true;
    }});
    manager->AddTask(
        Wrap(std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{}), QarvinAV::TaskTypeCustomScan));
    manager->AddTask(Wrap(acting, QarvinAV::TaskTypeAction, 1));
    // For an action task the reported type follows from the parent: 1, an ordinary task id, gives
    // Actions, this value gives Active threats, the one ending in 2 gives Quarantine, and no
    // parent gives Unknown.
    manager->AddTask(Wrap(std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{}),
                          QarvinAV::TaskTypeAction, 0x4000000000000001LL));
    manager->AddTask(Wrap(std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{}),
                          QarvinAV::TaskTypeAction, 0x4000000000000002LL));
    manager->AddTask(
        Wrap(std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{}), QarvinAV::TaskTypeAction));
    // Only this task is started, so the other four leave nothing but their "added" line.
    manager->GetTask(2)->Start();
    ASSERT_TRUE(WaitFor([&] { return !manager->GetTask(2)->GetTask(); }));

    EXPECT_EQ(log->Messages(), (std::vector<std::string>{
                                   "[ID: 1] Task added. Type: Custom scan",
                                   "[ID: 2] Task added. Type: Actions",
                                   "[ID: 3] Task added. Type: Active threats",
                                   "[ID: 4] Task added. Type: Quarantine",
                                   "[ID: 5] Task added. Type: Unknown",
                                   "[ID: 2] Task started",
                                   "[ID: 2] Action performed. Path: 'C:\\a.exe' Status: Quarantined",
                                   "[ID: 2] Action performed. Path: 'C:\\a.exe' Status: Unknown",
                                   "[ID: 2] Task stopped. Reason: Finished",
                               }));
}

TEST_F(tasks_Manager, ReportTextsAndTheInfoSwitch) {
    // Numbers without a text give Unknown and not an empty string, so a report line is never left
    // with a gap.
    EXPECT_EQ(TaskResultText(0), L"Unknown");
    EXPECT_EQ(TaskResultText(2), L"Aborted");
    EXPECT_EQ(ActionStatusText(9), L"Unknown");
    EXPECT_EQ(ActionStatusText(25), L"Hidden");
    EXPECT_EQ(TaskTypeText(4), L"Unknown");

    // With INFO off for the report, nothing is written.
    report.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    auto manager = std::make_shared<CTaskManager>();
    CTaskLogger logger(manager);
    auto wrapper =
        Wrap(std::make_shared<CScriptTask>(std::vector<CScriptTask::Step>{}), QarvinAV::TaskTypeQuickScan);
    manager->AddTask(wrapper);
    wrapper->Start();
    // The task runs to its end, so the added, started and stopped lines would all have had their
    // chance to be written.
    ASSERT_TRUE(WaitFor([&] { return !wrapper->GetTask(); }));
    EXPECT_TRUE(log->Messages().empty());
}

TEST(tasks_OperationFailed, CarriesCodeAndText) {
    try {
        ThrowOperationFailed(2, "Task not found");
        // Reached only if nothing was thrown. An exception of another type passes the handler
        // below and fails the test too.
        FAIL();
    } catch (const QarvinAV::OperationFailed& e) {
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.description, "Task not found");
    }
}

}  // namespace
