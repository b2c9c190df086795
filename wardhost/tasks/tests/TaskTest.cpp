/*
 * Tests how simple and complex tasks report events, progress, state and results when they run,
 * pause, resume, stop or fail. A scripted task does a fixed number of units and can hold its
 * thread before one of them, so that a test can act at a known point of the run. A journal
 * connects to a task's signals and turns each into a line of text, and the tests compare those
 * lines, or wait for one, to see what happened in which order. Where a test must act during a run,
 * the task runs on a second thread: the test waits at the gate, acts, lets the task go on and
 * joins the thread before it looks at the result.
 */
#include "wardhost/tasks/ComplexTask.h"
#include "wardhost/tasks/SimpleTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const AvCore::ObjectType kFile = AvCore::ObjectTypeFile;

// What a task's listeners saw, in order; the test thread waits on it while the task thread writes.
class Journal {
public:
    // The handlers keep a pointer to this journal, so it must stay alive and in place while the
    // task can still emit. Attach before the run starts, or the "started" line is missed.
    void Attach(CTask& task) {
        task.Started.connect([this] { Add("started"); });
        task.Finished.connect([this](QarvinAV::TaskResult r) { Add("finished " + std::to_string(r)); });
        task.Paused.connect([this] { Add("paused"); });
        task.Resumed.connect([this] { Add("resumed"); });
        // A stream prints six significant digits, so a third of the way gives "33.3333";
        // std::to_string would give "33.333333" and the expected lines would no longer match.
        task.ProgressChanged.connect([this](double p) {
            std::ostringstream text;
            text << "progress " << p;
            Add(text.str());
        });
        // The object type is written as its number, which is why an expected line for a file ends
        // in " 1".
        task.ObjectProcessing.connect([this](const std::wstring& path, AvCore::ObjectType type) {
            Add("processing " + std::string(path.begin(), path.end()) + " " + std::to_string(type));
        });
        task.ObjectScanned.connect([this](const std::wstring& path, AvCore::ObjectType, bool skipped) {
            Add("scanned " + std::string(path.begin(), path.end()) + (skipped ? " skipped" : ""));
        });
        task.ThreatFound.connect([this](const AvCore::Threat& t) { Add("threat " + Narrow(t.name)); });
        task.ActionStarted.connect([this](const AvCore::Threat& t, QarvinAV::Action a) {
            Add("action " + Narrow(t.path) + " " + std::to_string(a));
        });
        task.ActionPerformed.connect(
            [this](const AvCore::Threat& t, QarvinAV::Action a, QarvinAV::ActionStatus status) {
                Add("performed " + Narrow(t.path) + " " + std::to_string(a) + " " + std::to_string(status));
            });
    }
    // Returns a copy made under the lock, so a caller can go through the lines while the task
    // thread keeps adding more.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    // Only lines that start with the prefix.
    std::vector<std::string> Lines(const std::string& prefix) {
        std::vector<std::string> out;
        // The lock is taken and released inside Lines(). Holding it here as well would deadlock,
        // because std::mutex is not recursive.
        for (const auto& line : Lines())
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    // Waits (with a generous deadline against a hang) until the line has been written.
    bool WaitFor(const std::string& line) {
        // Every line written so far is searched under the lock, so a line that came before the
        // call counts too and no wake-up can be lost between the check and the wait. Returns false
        // if the deadline passes first.
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& l : m_lines)
                if (l == line)
                    return true;
            return false;
        });
    }

private:
    // Cuts each wide character down to a char, which keeps ASCII text intact; names and paths used
    // in these tests must stay within ASCII.
    static std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }
    void Add(const std::string& line) {
        {
            // The inner scope releases the lock before the notification, so a woken waiter does
            // not at once block on it again.
            std::lock_guard<std::mutex> lock(m_lock);
            m_lines.push_back(line);
        }
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// A simple task of `steps` units: each reports an object and its progress, then asks a check point.
// It can hold its thread before a given unit until the test lets it go on.
class CScriptedTask : public CSimpleTask {
public:
    // The tests fill this by position, as in {3, TaskResultFinished, false, 1}, so a new field
    // belongs at the end; one put in between would shift the meaning of the existing lists.
    struct Script {
        int steps = 2;
        QarvinAV::TaskResult result = QarvinAV::TaskResultFinished;
        bool ignoresStop = false;  // like a scan of one file, it finishes whatever the check point says
        // Index of the unit to hold before, counted from 0; -1 matches no unit, so the task runs
        // straight through. A task with a hold needs a WhileHeld call from another thread, or its
        // run never ends.
        int holdAt = -1;
        std::string name = "t";
        bool deletesAThreat = false;  // its first object is a threat that it deletes
    };
    explicit CScriptedTask(Script script) : m_script(std::move(script)) {}

    // Reports each unit as processing, progress, an optional threat with its deletion, then
    // scanned, and asks the check point last. A pause or stop requested while held before unit 1
    // therefore still lets unit 1 report in full: with three units the journal reaches "progress
    // 66.6667" before the task reacts.
    QarvinAV::TaskResult Work() override {
        m_worked = true;
        // Kept for the test, since by the time Run has returned the state is idle again.
        m_stateInWork = GetState();
        for (int i = 0; i < m_script.steps; ++i) {
            if (i == m_script.holdAt)
                Hold();
            std::wstring path =
                L"C:\\" + std::wstring(m_script.name.begin(), m_script.name.end()) + std::to_wstring(i);
            ObjectProcessing(path, kFile);
            // Counts the current unit as done: with two units the values are 50 and 100, so the
            // last unit always reports 100.
            ProgressChanged((i + 1) * 100.0 / m_script.steps);
            if (i == 0 && m_script.deletesAThreat) {
                AvCore::Threat threat;
                threat.name = L"Test.Threat";
                threat.path = path;
                threat.type = AvCore::ObjectTypeFile;
                ThreatFound(threat);
                ActionStarted(threat, QarvinAV::ActionDelete);
                ActionPerformed(threat, QarvinAV::ActionDelete, QarvinAV::StatusDeleted);
            }
            ObjectScanned(path, kFile, true);
            // The check point is asked first even when stops are ignored, so a pause can still
            // take hold there; ignoresStop discards just its answer.
            if (CheckPoint() && !m_script.ignoresStop)
                return QarvinAV::TaskResultAborted;
        }
        return m_script.result;
    }

    bool Worked() const { return m_worked; }
    int32_t StateInWork() const { return m_stateInWork; }
    // Waits until the task thread holds, then lets it go on after `whileHeld` ran.
    template <class F>
    void WhileHeld(F&& whileHeld) {
        // The gate's lock stays held while the callback runs, so the task thread cannot leave its
        // wait until the callback is done and m_released is set. The callback must not call
        // WhileHeld on the same task, which would lock the mutex twice.
        std::unique_lock<std::mutex> lock(m_gateLock);
        ASSERT_TRUE(m_gate.wait_for(lock, std::chrono::seconds(20), [&] { return m_held; }));
        whileHeld();
        m_released = true;
        m_gate.notify_all();
    }

private:
    // Announces the hold before waiting, and both sides wait on a flag, so it does not matter
    // which thread gets to the gate first. The flags are never reset: the gate works for one hold
    // per task object.
    void Hold() {
        std::unique_lock<std::mutex> lock(m_gateLock);
        m_held = true;
        m_gate.notify_all();
        m_gate.wait(lock, [&] { return m_released; });
    }

    Script m_script;
    // Atomic because the task thread writes these two while the test thread may read them.
    std::atomic<bool> m_worked{false};
    std::atomic<int32_t> m_stateInWork{-1};
    std::mutex m_gateLock;
    std::condition_variable m_gate;
    bool m_held = false;
    bool m_released = false;
};

std::shared_ptr<CScriptedTask> Scripted(CScriptedTask::Script script) {
    return std::make_shared<CScriptedTask>(std::move(script));
}

// Runs the task on a thread of its own, as its wrapper does.
class Runner {
public:
    // The lambda has its own shared pointer, which keeps the task alive for the run. It also
    // writes through this, so the runner must not move while the thread runs.
    explicit Runner(std::shared_ptr<CTask> task) : m_thread([this, task] { m_result = task->Run(); }) {}
    // Must be called once before the runner goes away, since destroying a std::thread that is
    // still joinable terminates the program. The join also orders the thread's write to m_result
    // before the read here, so no lock is needed.
    QarvinAV::TaskResult Join() {
        m_thread.join();
        return m_result;
    }

private:
    // Declared before m_thread because members are initialised in declaration order: the thread
    // starts in the constructor, and a later initialisation of this field could overwrite its
    // result.
    QarvinAV::TaskResult m_result = QarvinAV::TaskResultNone;
    std::thread m_thread;
};

// Runs on the test's own thread, since nothing has to happen in the middle. Both a finished and a
// failed result must come back unchanged from Run, from GetResult and in the "finished" line, and
// a failed work still reports its objects.
TEST(tasks_SimpleTask, RunReportsItsObjectsProgressAndResult) {
    for (QarvinAV::TaskResult expected : {QarvinAV::TaskResultFinished, QarvinAV::TaskResultFailed}) {
        auto task = Scripted({2, expected});
        Journal journal;
        journal.Attach(*task);
        EXPECT_EQ(task->GetResult(), 0);
        EXPECT_EQ(task->Run(), expected);
        EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"started", "processing C:\\t0 1", "progress 50",
                                                             "scanned C:\\t0 skipped", "processing C:\\t1 1",
                                                             "progress 100", "scanned C:\\t1 skipped",
                                                             "finished " + std::to_string(expected)}));
        EXPECT_EQ(task->StateInWork(), QarvinAV::TaskStateRunning);
        EXPECT_EQ(task->GetState(), QarvinAV::TaskStateIdle);
        EXPECT_EQ(task->GetResult(), expected);
    }
}

// A task whose work throws, as a defective Work would.
class CThrowingTask : public CSimpleTask {
public:
    QarvinAV::TaskResult Work() override { throw std::runtime_error("broken work"); }
};

TEST(tasks_SimpleTask, AWorkThatThrowsEndsTheTaskFailedInsteadOfEscapingRun) {
    auto task = std::make_shared<CThrowingTask>();
    Journal journal;
    journal.Attach(*task);
    QarvinAV::TaskResult result = QarvinAV::TaskResultNone;
    EXPECT_NO_THROW(result = task->Run());
    EXPECT_EQ(result, QarvinAV::TaskResultFailed);
    EXPECT_EQ(task->GetResult(), QarvinAV::TaskResultFailed);
    EXPECT_EQ(task->GetState(), QarvinAV::TaskStateIdle);
    // The listeners still get their closing line, where 3 is the number of TaskResultFailed, so
    // whoever waits for the end of the task is not left hanging.
    EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"started", "finished 3"}));

    // Inside a complex task it ends the scan like any failed sub-task.
    auto complex = std::make_shared<CComplexTask>();
    auto after = Scripted({1});
    complex->AddTask(std::make_shared<CThrowingTask>(), 1);
    complex->AddTask(after, 1);
    // The failure of the first sub-task becomes the result of the whole, and the second one is
    // never started.
    EXPECT_EQ(complex->Run(), QarvinAV::TaskResultFailed);
    EXPECT_FALSE(after->Worked());
}

// The hold is before unit 1 of three, so the pause is requested in the middle of the run at a
// known place.
TEST(tasks_SimpleTask, PauseTakesEffectAtTheNextCheckPointAndResumeGoesOn) {
    auto task = Scripted({3, QarvinAV::TaskResultFinished, false, 1});
    Journal journal;
    journal.Attach(*task);
    Runner runner(task);
    task->WhileHeld([&] {
        task->Pause();
        EXPECT_EQ(task->GetState(), QarvinAV::TaskStateRunning);  // not before the check point
    });
    // The pause happens on the task thread some time after the gate opens, so the state can be
    // checked only once this line has arrived.
    ASSERT_TRUE(journal.WaitFor("paused"));
    EXPECT_EQ(task->GetState(), QarvinAV::TaskStatePaused);
    task->Resume();
    EXPECT_EQ(runner.Join(), QarvinAV::TaskResultFinished);
    // The prefix "p" picks the processing, progress and paused lines together, which shows that
    // the pause falls between units 1 and 2 and that no unit is repeated or lost after it.
    EXPECT_EQ(journal.Lines("p"), (std::vector<std::string>{
                                      "processing C:\\t0 1", "progress 33.3333", "processing C:\\t1 1",
                                      "progress 66.6667", "paused", "processing C:\\t2 1", "progress 100"}));
    EXPECT_EQ(journal.Lines("resumed").size(), 1u);

    // A pause before the run holds the task at its first check point.
    auto early = Scripted({2});
    Journal earlyJournal;
    earlyJournal.Attach(*early);
    early->Pause();
    Runner earlyRunner(early);
    ASSERT_TRUE(earlyJournal.WaitFor("paused"));
    // Run does not clear a pause requested earlier: one unit of two is reported, then the task
    // waits at the check point behind it.
    EXPECT_EQ(earlyJournal.Lines("progress"), std::vector<std::string>{"progress 50"});
    early->Resume();
    EXPECT_EQ(earlyRunner.Join(), QarvinAV::TaskResultFinished);
}

enum class StopAt { BeforeRun, Running, Paused, AfterEnd };
// Indexed by the enumerator's value, so the order must match StopAt.
const char* const kStopAtNames[] = {"before the run", "running", "paused", "after the end"};

struct StopCase {
    StopAt when;
    QarvinAV::TaskResult result;
    bool worked;
    // Only the end of the journal is compared, so a case lists just the lines that matter for its
    // stop.
    std::vector<std::string> tail;  // the last lines of the journal
};
// GoogleTest finds this overload by the argument's type and uses it to describe the parameter,
// instead of printing the raw bytes of the struct.
void PrintTo(const StopCase& c, std::ostream* out) {
    *out << kStopAtNames[static_cast<int>(c.when)];
}

class tasks_SimpleTaskStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(tasks_SimpleTaskStop, StopEndsTheTaskWithTheRightResult) {
    const StopCase& c = GetParam();
    // A stop before the run is tested on the test's own thread, where nobody could open the gate,
    // so that case has no hold.
    auto task = Scripted({3, QarvinAV::TaskResultFinished, false, c.when == StopAt::BeforeRun ? -1 : 1});
    Journal journal;
    journal.Attach(*task);
    QarvinAV::TaskResult result;
    if (c.when == StopAt::BeforeRun) {
        task->Stop();
        result = task->Run();
    } else if (c.when == StopAt::AfterEnd) {
        Runner runner(task);
        // Nothing to do while held, but the script holds before unit 1 here too and the gate must
        // be opened for the run to end.
        task->WhileHeld([] {});
        result = runner.Join();
        task->Stop();
    } else {
        Runner runner(task);
        if (c.when == StopAt::Running) {
            task->WhileHeld([&] { task->Stop(); });
        } else {
            task->WhileHeld([&] { task->Pause(); });
            ASSERT_TRUE(journal.WaitFor("paused"));
            task->Stop();
        }
        result = runner.Join();
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(task->GetResult(), c.result);
    EXPECT_EQ(task->GetState(), QarvinAV::TaskStateIdle);
    EXPECT_EQ(task->Worked(), c.worked);
    auto lines = journal.Lines();
    // Guards the iterator arithmetic below, which would step before the first line if the journal
    // were shorter than the tail.
    ASSERT_GE(lines.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - c.tail.size(), lines.end()), c.tail);
}

INSTANTIATE_TEST_SUITE_P(
    States, tasks_SimpleTaskStop,
    ::testing::Values(
        StopCase{StopAt::BeforeRun, QarvinAV::TaskResultAborted, false, {"started", "finished 2"}},
        StopCase{
            StopAt::Running, QarvinAV::TaskResultAborted, true, {"scanned C:\\t1 skipped", "finished 2"}},
        StopCase{StopAt::Paused, QarvinAV::TaskResultAborted, true, {"paused", "resumed", "finished 2"}},
        StopCase{StopAt::AfterEnd, QarvinAV::TaskResultFinished, true, {"finished 1"}}));

// One entry per sub-task in weights, results and worked, which must have the same length; progress
// lists every progress line of the complex task in order.
struct ProgressCase {
    std::vector<double> weights;
    std::vector<QarvinAV::TaskResult> results;
    std::vector<std::string> progress;
    QarvinAV::TaskResult result;
    std::vector<bool> worked;
};
void PrintTo(const ProgressCase& c, std::ostream* out) {
    *out << "weights";
    for (size_t i = 0; i < c.weights.size(); ++i)
        *out << " " << c.weights[i] << ":" << c.results[i];
}

class tasks_ComplexTaskProgress : public ::testing::TestWithParam<ProgressCase> {};

// A sub-task's own percentage is scaled to its weight's part of the total and added to the parts
// already done. With weights 1 and 3, half of the second sub-task gives 25 + 0.5 * 75 = 62.5.
TEST_P(tasks_ComplexTaskProgress, ProgressFollowsTheWeightedShares) {
    const ProgressCase& c = GetParam();
    auto complex = std::make_shared<CComplexTask>();
    std::vector<std::shared_ptr<CScriptedTask>> subs;
    for (size_t i = 0; i < c.weights.size(); ++i) {
        subs.push_back(Scripted({2, c.results[i]}));
        complex->AddTask(subs.back(), c.weights[i]);
    }
    Journal journal;
    journal.Attach(*complex);
    EXPECT_EQ(complex->Run(), c.result);
    EXPECT_EQ(complex->GetResult(), c.result);
    EXPECT_EQ(journal.Lines("progress"), c.progress);
    EXPECT_EQ(journal.Lines().front(), "started");
    EXPECT_EQ(journal.Lines().back(), "finished " + std::to_string(c.result));
    for (size_t i = 0; i < subs.size(); ++i)
        EXPECT_EQ(subs[i]->Worked(), c.worked[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Weights, tasks_ComplexTaskProgress,
    ::testing::Values(ProgressCase{{1, 3},
                                   {QarvinAV::TaskResultFinished, QarvinAV::TaskResultFinished},
                                   {"progress 12.5", "progress 25", "progress 25", "progress 62.5",
                                    "progress 100", "progress 100", "progress 100"},
                                   QarvinAV::TaskResultFinished,
                                   {true, true}},
                      ProgressCase{{0, 0},
                                   {QarvinAV::TaskResultFinished, QarvinAV::TaskResultFinished},
                                   {"progress 100"},
                                   QarvinAV::TaskResultFinished,
                                   {true, true}},
                      ProgressCase{{}, {}, {"progress 100"}, QarvinAV::TaskResultNone, {}},
                      ProgressCase{{1, 1, 2},
                                   {QarvinAV::TaskResultFinished, QarvinAV::TaskResultFailed,
                                    QarvinAV::TaskResultFinished},
                                   {"progress 12.5", "progress 25", "progress 25", "progress 37.5",
                                    "progress 50", "progress 100"},
                                   QarvinAV::TaskResultFailed,
                                   {true, true, false}}));

// The skipped flag travels with the object, so that the wrapper's items-skipped counter moves.
TEST(tasks_ComplexTask, RelaysObjectsWithTheirSkippedFlagAndReportsItsOwnRun) {
    auto complex = std::make_shared<CComplexTask>();
    complex->AddTask(Scripted({1, QarvinAV::TaskResultFinished, false, -1, "a", true}), 1);
    complex->AddTask(Scripted({1, QarvinAV::TaskResultFinished, false, -1, "b"}), 1);
    Journal journal;
    journal.Attach(*complex);
    ASSERT_EQ(complex->Run(), QarvinAV::TaskResultFinished);
    // There is one "started" and one "finished" although two sub-tasks ran, so theirs are not
    // passed on. Each has a single unit and half of the weight, so its own 100 arrives as 50 and
    // then 100. In the action lines, 2 is the delete action and 7 the deleted status.
    EXPECT_EQ(journal.Lines(),
              (std::vector<std::string>{
                  "started", "processing C:\\a0 1", "progress 50", "threat Test.Threat", "action C:\\a0 2",
                  "performed C:\\a0 2 7", "scanned C:\\a0 skipped", "progress 50", "processing C:\\b0 1",
                  "progress 100", "scanned C:\\b0 skipped", "progress 100", "progress 100", "finished 1"}));
    // Starts with one null entry, so a GetSubTasks that cleared the vector would give 2 instead of
    // 3.
    std::vector<std::shared_ptr<CTask>> subs{nullptr};
    complex->GetSubTasks(subs);
    EXPECT_EQ(subs.size(), 3u);  // appended after what was there

    // A sub-task that outlives its complex task no longer reaches it.
    auto survivor = Scripted({1});
    {
        CComplexTask shortLived;
        shortLived.AddTask(survivor, 1);
    }
    EXPECT_EQ(survivor->Run(), QarvinAV::TaskResultFinished);
}

TEST(tasks_ComplexTask, PauseFollowsTheRunningSubTaskAndResumeGoesOn) {
    // Held before its last unit, so the pause takes hold at the final check point of the first
    // sub-task, with the second one still to come.
    auto first = Scripted({2, QarvinAV::TaskResultFinished, false, 1, "a"});
    auto second = Scripted({2, QarvinAV::TaskResultFinished, false, -1, "b"});
    auto complex = std::make_shared<CComplexTask>();
    complex->AddTask(first, 1);
    complex->AddTask(second, 1);
    Journal journal;
    journal.Attach(*complex);
    Runner runner(complex);
    first->WhileHeld([&] { complex->Pause(); });
    ASSERT_TRUE(journal.WaitFor("paused"));
    EXPECT_EQ(complex->GetState(), QarvinAV::TaskStatePaused);
    EXPECT_EQ(first->GetState(), QarvinAV::TaskStatePaused);
    complex->Resume();
    EXPECT_EQ(runner.Join(), QarvinAV::TaskResultFinished);
    // Resume reaches the sub-tasks in list order, so the second one may pause for a moment at its first
    // check point before its own resume arrives; every pause is followed by a resume.
    const auto lines = journal.Lines();
    int open = 0;
    for (const auto& line : lines) {
        if (line == "paused") {
            // The old value is compared before the counter changes, so this fails on a second
            // "paused" without a "resumed" in between, and the check below on a "resumed" without
            // an open pause. Counting pairs instead of comparing whole journals allows for one
            // pause or two.
            EXPECT_EQ(open++, 0);
        }
        if (line == "resumed") {
            EXPECT_EQ(open--, 1);
        }
    }
    EXPECT_EQ(open, 0);
    EXPECT_TRUE(second->Worked());
    EXPECT_EQ(lines.back(), "finished 1");
    EXPECT_EQ(complex->GetState(), QarvinAV::TaskStateIdle);
}

enum class ComplexStopAt { BeforeRun, Running, Paused, BetweenSubTasks, DuringTheLast };
// Same order as ComplexStopAt, whose values index it.
const char* const kComplexStopAtNames[] = {"before the run", "running", "paused", "between sub-tasks",
                                           "during the last sub-task"};

struct ComplexStopCase {
    ComplexStopAt when;
    QarvinAV::TaskResult result;
    bool firstWorked;
    bool secondWorked;
};
void PrintTo(const ComplexStopCase& c, std::ostream* out) {
    *out << kComplexStopAtNames[static_cast<int>(c.when)];
}

class tasks_ComplexTaskStop : public ::testing::TestWithParam<ComplexStopCase> {};

TEST_P(tasks_ComplexTaskStop, StopEndsTheTaskWithTheRightResult) {
    const ComplexStopCase& c = GetParam();
    const bool lastHolds = c.when == ComplexStopAt::DuringTheLast;
    // The first sub-task finishes despite a stop where the case is about what comes after it.
    auto first = Scripted({2, QarvinAV::TaskResultFinished, c.when == ComplexStopAt::BetweenSubTasks,
                           c.when == ComplexStopAt::BeforeRun || lastHolds ? -1 : 1, "a"});
    auto second = Scripted({2, QarvinAV::TaskResultFinished, lastHolds, lastHolds ? 1 : -1, "b"});
    auto complex = std::make_shared<CComplexTask>();
    complex->AddTask(first, 1);
    complex->AddTask(second, 1);
    Journal journal;
    journal.Attach(*complex);

    QarvinAV::TaskResult result;
    if (c.when == ComplexStopAt::BeforeRun) {
        complex->Stop();
        result = complex->Run();
    } else {
        Runner runner(complex);
        // Must be the sub-task whose script has the hold; waiting at the other one's gate would
        // run into its deadline.
        auto& held = lastHolds ? second : first;
        if (c.when == ComplexStopAt::Paused) {
            held->WhileHeld([&] { complex->Pause(); });
            ASSERT_TRUE(journal.WaitFor("paused"));
            complex->Stop();
        } else {
            // Three cases share this step and differ in their scripts. When running, the first
            // sub-task obeys the stop and returns aborted itself. Between sub-tasks it returns
            // finished, so the complex task has to notice the stop before it starts the second.
            // During the last, the second returns finished and nothing is left to cut off.
            held->WhileHeld([&] { complex->Stop(); });
        }
        result = runner.Join();
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(complex->GetResult(), c.result);
    EXPECT_EQ(first->Worked(), c.firstWorked);
    EXPECT_EQ(second->Worked(), c.secondWorked);
    auto lines = journal.Lines();
    // Progress is brought to 100 just before the end in every case, aborted runs included, so 100
    // alone does not tell that all the work was done.
    EXPECT_EQ(lines[lines.size() - 2], "progress 100");
    EXPECT_EQ(lines.back(), "finished " + std::to_string(c.result));
    if (c.when == ComplexStopAt::Paused) {
        // The stop ends the pause with a single "resumed" from the complex task, even though it
        // has two sub-tasks.
        EXPECT_EQ(journal.Lines("resumed").size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, tasks_ComplexTaskStop,
    ::testing::Values(
        ComplexStopCase{ComplexStopAt::BeforeRun, QarvinAV::TaskResultAborted, false, false},
        ComplexStopCase{ComplexStopAt::Running, QarvinAV::TaskResultAborted, true, false},
        ComplexStopCase{ComplexStopAt::Paused, QarvinAV::TaskResultAborted, true, false},
        ComplexStopCase{ComplexStopAt::BetweenSubTasks, QarvinAV::TaskResultAborted, true, false},
        ComplexStopCase{ComplexStopAt::DuringTheLast, QarvinAV::TaskResultFinished, true, true}));

}  // namespace
