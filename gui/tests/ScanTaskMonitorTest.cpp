// The scan manager and the scan task monitor: two queued scans run in the real core service in order and
// report through the monitor's signals; the task states that a real scan cannot be steered into (pause,
// unknown states, refusals, a lost link) come from a scripted ServiceRpc server.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "gui/ScanTaskMonitor.h"
#include "gui/tests/CorePeers.h"

using GuiTest::WaitUntil;

namespace {

// Everything the monitor's six signals said, in order.
struct CMonitorRecord {
    // Holds only starts, ends, pauses and resumes. Info and threat signals can repeat with the
    // polls and are kept apart, so that the order of events can be compared as one string.
    std::vector<std::string> events;
    std::vector<CScanManager::Task> started;
    std::vector<QarvinAV::TaskResult> results;
    std::vector<QarvinAV::TaskInfo> infos;
    int threatChanges = 0;

    // The slots capture this object's address, so a record must not be copied or moved once it is
    // connected.
    explicit CMonitorRecord(CScanTaskMonitor& monitor) {
        monitor.TaskStartedSignal.connect(
            [this](const CScanManager::Task& task, std::shared_ptr<CThreatsCache>) {
                events.push_back("started");
                started.push_back(task);
            });
        monitor.TaskFinishedSignal.connect([this](const CScanManager::Task&, QarvinAV::TaskResult result) {
            events.push_back("finished " + std::to_string(result));
            results.push_back(result);
        });
        monitor.TaskPausedSignal.connect([this] { events.push_back("paused"); });
        monitor.TaskResumedSignal.connect([this] { events.push_back("resumed"); });
        monitor.TaskInfoSignal.connect([this](const QarvinAV::TaskInfo& info) { infos.push_back(info); });
        monitor.TaskThreatsChangedSignal.connect([this] { ++threatChanges; });
    }
    // The events other than info, in order.
    std::string Events() const {
        std::string text;
        for (const std::string& event : events)
            text += (text.empty() ? "" : ", ") + event;
        return text;
    }
};

// The monitor uses Thrift's __isset flags to mark the fields that changed since the last
// publication, not merely those that are present.
bool AllChanged(const QarvinAV::TaskInfo& info) {
    return info.__isset.nowProcessing && info.__isset.progress && info.__isset.timeElapsed;
}

// The main window's 50 ms timer, until `done` holds; bounded.
bool RefreshUntil(CScanTaskMonitor& monitor, const std::function<bool()>& done) {
    // The condition is tested before each poll, so if it already holds no Refresh is made and no
    // further signal is recorded.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        monitor.Refresh();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace

TEST(ScanTaskMonitor, TwoQueuedScansStartInOrderAndReportProgressCountersAndThreats) {
    GuiTest::CCoreService core;
    ASSERT_TRUE(core.Start());
    CRpcProxy proxy;
    proxy.Connect();
    ASSERT_TRUE(proxy.IsConnected());
    CScanManager manager(proxy);
    CScanTaskMonitor monitor(proxy, manager);
    CMonitorRecord record(monitor);
    int messages = 0;  // the main window's start messages
    // Stands in for the window that would get the start message; the test then pops the tasks
    // itself, once per message.
    manager.SetTarget([&] { ++messages; });

    std::list<std::string> first{GuiTest::SampleFolder("first", 2)};
    std::list<std::string> second{GuiTest::SampleFolder("second", 3)};
    manager.QueueTask(2, &first);
    manager.QueueTask(2, &second);
    EXPECT_EQ(messages, 2);

    std::vector<int64_t> ids;
    std::vector<size_t> threats;
    for (int message = 0; message < 2; ++message) {
        CScanManager::Task task;
        ASSERT_TRUE(manager.PopTask(task));
        // Remembered so that the checks below look at the first info this start published, not at
        // one left by the previous scan.
        size_t infosBefore = record.infos.size();
        EXPECT_TRUE(monitor.StartQueuedTask(task));
        ASSERT_GT(monitor.TaskId(), 0);
        // Kept now, because the monitor's id goes back to 0 when the task ends.
        ids.push_back(monitor.TaskId());
        EXPECT_EQ(manager.GetCurrentTaskId(), ids.back());
        EXPECT_EQ(monitor.DisplayMode(), 1);
        ASSERT_GT(record.infos.size(), infosBefore);
        EXPECT_TRUE(AllChanged(record.infos[infosBefore])) << "the start resets the progress display";
        EXPECT_EQ(record.infos[infosBefore].progress, 0);

        // One result per scan: the first pass waits for a total of 1, the second for 2.
        ASSERT_TRUE(RefreshUntil(monitor, [&] { return record.results.size() == size_t(message + 1); }));
        // The threats the service files at the end reach the list on the polls after it.
        ASSERT_TRUE(
            RefreshUntil(monitor, [&] { return monitor.Threats()->Size() == (message == 0 ? 2u : 3u); }));
        threats.push_back(monitor.Threats()->Size());
        EXPECT_EQ(record.results.back(), QarvinAV::TaskResultFinished);
        EXPECT_EQ(monitor.TaskId(), 0);
        EXPECT_EQ(monitor.DisplayMode(), 1) << "a scan the user started that found threats stays shown";
        const QarvinAV::TaskInfo& last = record.infos.back();
        EXPECT_EQ(last.statistics.filesFound, message == 0 ? 2 : 3);
        EXPECT_GE(last.statistics.filesScanned, message == 0 ? 2 : 3);
        EXPECT_GE(record.threatChanges, message + 1);
    }
    CScanManager::Task none;
    // An arbitrary mark that shows whether a failed PopTask writes to its output.
    none.kind = 7;
    EXPECT_FALSE(manager.PopTask(none)) << "a start message without a queued task does nothing";
    EXPECT_EQ(none.kind, 7) << "the output is left as it was";
    ASSERT_EQ(record.started.size(), 2u);
    EXPECT_EQ(record.started[0].paths, first) << "the first queued starts first";
    EXPECT_EQ(record.started[1].paths, second);
    EXPECT_TRUE(record.started[0].interactive);
    // The service gives the later task the higher id.
    EXPECT_LT(ids[0], ids[1]);
    EXPECT_EQ(record.Events(), "started, finished 1, started, finished 1");

    // An action on the second scan's threats names that scan as its parent, finished as it is.
    std::map<int64_t, int32_t> targets{{monitor.Threats()->KeyAt(0), QarvinAV::ActionDelete}};
    // Kind 3 takes targets in place of paths. The key is read from the monitor's list, which still
    // shows the second scan's threats after that scan has ended.
    manager.QueueTask(3, nullptr, &targets);
    CScanManager::Task action;
    ASSERT_TRUE(manager.PopTask(action));
    monitor.StartQueuedTask(action);
    // Mode 2 is the display of an action, where a scan has mode 1 and no display is 0.
    EXPECT_EQ(monitor.DisplayMode(), 2);
    ASSERT_GT(monitor.TaskId(), 0);
    ASSERT_TRUE(RefreshUntil(monitor, [&] { return record.results.size() == 3; }));
    EXPECT_EQ(record.results.back(), QarvinAV::TaskResultFinished);
    EXPECT_EQ(monitor.DisplayMode(), 0) << "an action task ends its display whatever it found";
}

using CFakeState = GuiTest::CFakeCoreState;

// The user interface's side over a scripted core service.
struct CScripted {
    CScripted() {
        // Start returns after waiting for the pipe to listen, so the Connect that follows has a
        // server to reach.
        fake.Start();
        proxy.Connect();
        EXPECT_TRUE(proxy.IsConnected());
    }
    // The change runs while the state is locked. It must not call Script, SetState or Calls
    // itself, as the lock is not recursive and the thread would wait for itself.
    void Script(const std::function<void(CFakeState&)>& change) {
        std::lock_guard<std::mutex> lock(fake.state->lock);
        change(*fake.state);
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(fake.state->lock);
        return fake.state->calls;
    }
    // Takes plain numbers, so a test can script a state the interface does not know. In these
    // tests 0 is ended, 1 running, 2 paused and 3 unknown.
    void SetState(int state, int result = 0) {
        Script([&](CFakeState& s) {
            s.taskInfo.state = static_cast<QarvinAV::TaskState>(state);
            s.taskInfo.result = static_cast<QarvinAV::TaskResult>(result);
        });
    }
    // A running quick scan, id 7.
    void StartScan(bool interactive = true) {
        // Scripted before the start, so the first poll finds the task running. The state begins as
        // idle, which is also how a finished task looks.
        Script([](CFakeState& s) {
            s.nextTaskId = 7;
            s.taskInfo.state = QarvinAV::TaskStateRunning;
        });
        CScanManager::Task task;
        task.kind = 0;
        task.interactive = interactive;
        monitor.StartQueuedTask(task);
        EXPECT_EQ(monitor.TaskId(), 7);
    }

    // The order of these members matters. The manager uses the proxy, the monitor uses both and
    // the record connects to the monitor, so each is built after what it depends on and destroyed
    // before it.
    GuiTest::CFakeCore fake;
    CRpcProxy proxy;
    CScanManager manager{proxy};
    CScanTaskMonitor monitor{proxy, manager};
    CMonitorRecord record{monitor};
};

TEST(ScanTaskMonitorScripted, AScanThatCannotBeCreatedShowsNothingAndIsNeverStarted) {
    CScripted t;
    t.Script([](CFakeState& s) { s.nextTaskId = 0; });  // the service refuses the creation
    CScanManager::Task task;
    // The task is left at its defaults, which select a quick scan, as the recorded call shows.
    t.monitor.StartQueuedTask(task);
    // A failed creation leaves -1, while 0 means that there is no task, as after a normal end or
    // for an unknown kind.
    EXPECT_EQ(t.monitor.TaskId(), -1);
    EXPECT_EQ(t.monitor.DisplayMode(), 0);
    EXPECT_EQ(t.monitor.Threats(), nullptr);
    EXPECT_TRUE(t.record.events.empty() && t.record.infos.empty());
    EXPECT_EQ(t.manager.GetCurrentTaskId(), -1);
    EXPECT_FALSE(t.manager.IsTaskActive());
    EXPECT_EQ(t.Calls(), std::vector<std::string>{"CreateQuickScanner"}) << "no StartTask for id -1";

    task.kind = 9;  // no such kind: no creation, id 0, nothing started
    t.monitor.StartQueuedTask(task);
    EXPECT_EQ(t.monitor.TaskId(), 0);
    // Still the single call from the first attempt: an unknown kind does not reach the service.
    EXPECT_EQ(t.Calls().size(), 1u);

    // This creation fails for want of a link and not by a refusal, and must look the same to the
    // user interface.
    t.fake.Stop();
    t.proxy.Disconnect();
    task.kind = 0;
    t.monitor.StartQueuedTask(task);
    EXPECT_EQ(t.monitor.TaskId(), -1) << "the service is down";
    EXPECT_TRUE(t.record.events.empty());
}

TEST(ScanTaskMonitorScripted, TheManagerStartsStopsPausesAndResumesTheTaskItStartedLast) {
    CScripted t;
    // With no task started, the manager has no id to send, so these must not reach the service at
    // all.
    t.manager.StopTask();
    t.manager.PauseTask();
    t.manager.ResumeTask();
    EXPECT_TRUE(t.Calls().empty()) << "no task started yet";

    t.Script([](CFakeState& s) { s.nextTaskId = 41; });
    CScanManager::Task scan;
    scan.kind = 1;
    // Goes straight to the manager without the queue or the monitor, and gives back the id the
    // service assigned.
    EXPECT_EQ(t.manager.StartTask(scan), 41);
    t.manager.PauseTask();
    t.manager.ResumeTask();
    t.manager.StopTask();
    t.Script([](CFakeState& s) { s.nextTaskId = 42; });
    // Queued by kind alone, the task counts as scheduled and not as the user's. It is popped but
    // not started, so no second scanner shows among the calls and 41 remains the last started
    // task.
    t.manager.QueueTaskOfKind(0);
    CScanManager::Task scheduled;
    ASSERT_TRUE(t.manager.PopTask(scheduled));
    EXPECT_FALSE(scheduled.interactive);
    std::map<int64_t, int32_t> targets{{5, QarvinAV::ActionQuarantine}};
    t.manager.QueueTask(3, nullptr, &targets);
    CScanManager::Task action;
    ASSERT_TRUE(t.manager.PopTask(action));
    EXPECT_TRUE(action.interactive);
    EXPECT_EQ(t.manager.StartTask(action), 42);
    // The action names 41, the last started task, as its parent. The tail "5:4" is target 5 with
    // ActionQuarantine, which prints as 4.
    EXPECT_EQ(t.Calls(), (std::vector<std::string>{"CreateFullScanner", "StartTask 41", "PauseTask 41",
                                                   "ResumeTask 41", "StopTask 41",
                                                   "CreateActionPerformer parent=41 5:4", "StartTask 42"}));
    // The fake answers for 42 since that creation, so the manager's question about its own last
    // task finds a match.
    t.SetState(1);
    EXPECT_TRUE(t.manager.IsTaskActive());
    t.SetState(0);
    EXPECT_FALSE(t.manager.IsTaskActive());
}

TEST(ScanTaskMonitorScripted, PauseAndResumeAreSignalledAndAResumeRepublishesEverything) {
    CScripted t;
    t.StartScan();
    // Changes two of the three watched fields, so the next poll must flag these and leave
    // timeElapsed unflagged.
    t.Script([](CFakeState& s) {
        s.taskInfo.progress = 40;
        s.taskInfo.nowProcessing = "C:\\a.txt";
    });
    t.monitor.Refresh();
    ASSERT_FALSE(t.record.infos.empty());
    EXPECT_TRUE(t.record.infos.back().__isset.progress);
    EXPECT_FALSE(t.record.infos.back().__isset.timeElapsed) << "unchanged";
    // Nothing changed since the last poll, so this one compares equal in each field.
    t.monitor.Refresh();
    EXPECT_FALSE(t.record.infos.back().__isset.progress || t.record.infos.back().__isset.nowProcessing)
        << "an unchanged poll still publishes, with no change flag";

    t.SetState(2);
    t.monitor.Refresh();
    // Counted after the poll that notices the pause, so only the second paused poll is judged.
    size_t infos = t.record.infos.size();
    t.monitor.Refresh();
    EXPECT_EQ(t.record.infos.size(), infos) << "a paused task does not publish";
    t.SetState(1);
    t.monitor.Refresh();
    EXPECT_EQ(t.record.Events(), "started, paused, resumed");
    // Progress is still 40, yet it is flagged as changed: after a resume the display is filled
    // again from the start.
    EXPECT_TRUE(AllChanged(t.record.infos.back()));
    EXPECT_EQ(t.record.infos.back().progress, 40);
}

// How a followed task ends: (what the service does, the result reported, the display mode after).
TEST(ScanTaskMonitorScripted, EveryWayATaskEndsIsReportedOnce) {
    struct Case {
        const char* what;
        std::function<void(CScripted&)> end;
        bool interactive;
        QarvinAV::TaskResult result;
        int displayAfter;
        // 0 where the task is given up, but still 7 after an unknown state, because the service
        // has not said that the task is gone.
        int64_t taskIdAfter;
    };
    const Case cases[] = {
        {"ended, started by the user, no threats", [](auto& t) { t.SetState(0, 2); }, true,
         QarvinAV::TaskResultAborted, 0, 0},
        {"ended, scheduled", [](auto& t) { t.SetState(0, 1); }, false, QarvinAV::TaskResultFinished, 0, 0},
        {"a state the interface does not know", [](auto& t) { t.SetState(3); }, true,
         QarvinAV::TaskResultFailed, 0, 7},
        {"GetTaskInfo refused", [](auto& t) { t.Script([](CFakeState& s) { s.refuseTaskInfo = true; }); },
         true, QarvinAV::TaskResultFailed, 0, 0},
        {"the link breaks", [](auto& t) { t.fake.Stop(); }, true, QarvinAV::TaskResultFailed, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs its own peer, since a refusal or a stopped server would carry over. The
        // previous one is destroyed at the end of its pass, which stops its server before the next
        // takes the same pipe name.
        CScripted t;
        t.StartScan(c.interactive);
        // One poll while the task still runs, so the ending is seen as a change and not as the
        // first state.
        t.monitor.Refresh();
        c.end(t);
        // Polls beyond the first would add another "finished" to the events if an ending were
        // reported twice.
        for (int poll = 0; poll < 4; ++poll)
            t.monitor.Refresh();
        EXPECT_EQ(t.record.Events(), "started, finished " + std::to_string(c.result));
        EXPECT_EQ(t.monitor.DisplayMode(), c.displayAfter);
        EXPECT_EQ(t.monitor.TaskId(), c.taskIdAfter);
        // A refused GetTaskInfo is an answer from a working service, so it ends the task but must
        // keep the connection.
        EXPECT_TRUE(t.proxy.IsConnected() || std::string(c.what) == "the link breaks")
            << "only a broken pipe drops the link";
    }
}

TEST(ScanTaskMonitorScripted, AttachingToARunningFullScanShowsItAsTheUsersScan) {
    CScripted t;
    t.Script([](CFakeState& s) {
        // No creation call sets the id here, so it is written by hand; otherwise GetTaskInfo would
        // refuse task 12.
        s.taskId = 12;
        s.taskInfo.state = QarvinAV::TaskStateRunning;
        s.taskInfo.taskType = QarvinAV::TaskTypeFullScan;
    });
    t.monitor.AttachToRunningTask(12);
    // The kind comes from the task type the service reports: a full scan becomes kind 1, as if the
    // user had started it here.
    EXPECT_EQ(t.monitor.CurrentTask().kind, 1);
    EXPECT_TRUE(t.monitor.CurrentTask().interactive);
    EXPECT_EQ(t.monitor.DisplayMode(), 1);
    // The manager takes over the id as well, so a later stop or pause is aimed at the attached
    // task.
    EXPECT_EQ(t.manager.GetCurrentTaskId(), 12);
    EXPECT_EQ(t.record.Events(), "started");
    t.SetState(0, 1);
    // From here the attached task ends like one started by the monitor, and one poll is enough to
    // report it.
    t.monitor.Refresh();
    EXPECT_EQ(t.record.Events(), "started, finished 1");
}
