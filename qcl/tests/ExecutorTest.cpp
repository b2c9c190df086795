/*
 * Drives the periodic and the one-shot executor on real threads and checks when passes run, how a
 * stop ends them and when a restart is allowed. Small subclasses record what the worker thread
 * does, and the tests poll those records instead of trusting fixed sleeps. Time checks are mostly
 * lower bounds, since a busy machine may run a pass late but must not run it early.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "qcl/Executor.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Records when each pass ran; throws from the passes listed in `failOn`.
class CRecordingExecutor : public QCL::Thread::PeriodicExecutor {
public:
    // With failEvery at 0 no pass throws; at 3, passes 3, 6 and 9 would.
    CRecordingExecutor(uint32_t period, uint32_t firstDelay, int failEvery = 0)
        : PeriodicExecutor("CRecordingExecutor", period, firstDelay), m_failEvery(failEvery) {}
    // The thread has to end here, while m_lock, m_passes and this DoWork still exist; by the base
    // destructor they are gone.
    ~CRecordingExecutor() override { Stop(true); }

    std::vector<Clock::time_point> Passes() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_passes;
    }
    size_t Count() { return Passes().size(); }

protected:
    // The pass is recorded before the throw, so failing passes count too. The number is copied
    // under the lock and the throw happens after its release.
    void DoWork() override {
        size_t n;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_passes.push_back(Clock::now());
            n = m_passes.size();
        }
        if (m_failEvery && n % m_failEvery == 0)
            throw std::runtime_error("pass failed");
    }

private:
    int m_failEvery;
    std::mutex m_lock;  // guards m_passes
    std::vector<Clock::time_point> m_passes;
};

// Polls every 5 ms and gives up with false after the limit, so a hang becomes a failed assertion.
bool WaitUntil(const std::function<bool()>& done, milliseconds limit = milliseconds(10000)) {
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

TEST(PeriodicExecutor, FirstPassAfterTheDelayThenOncePerPeriod) {
    CRecordingExecutor executor(100, 400);
    // Taken before Start, so the measured delay can't come out shorter than the real one.
    auto started = Clock::now();
    ASSERT_TRUE(executor.Start());
    ASSERT_TRUE(WaitUntil([&] { return executor.Count() >= 4; }));
    executor.Stop(true);
    auto passes = executor.Passes();
    EXPECT_GE(passes[0] - started, milliseconds(400));
    for (size_t i = 1; i < passes.size(); ++i)
        EXPECT_GE(passes[i] - passes[i - 1], milliseconds(100)) << i;
}

TEST(PeriodicExecutor, StopInterruptsTheFirstDelayAtOnce) {
    auto executor = std::make_unique<CRecordingExecutor>(3600000, 3600000);
    ASSERT_TRUE(executor->Start());
    // Gives the new thread time to enter its hour-long sleep, the state that Stop must break.
    std::this_thread::sleep_for(milliseconds(50));
    auto stopping = Clock::now();
    executor->Stop(true);
    EXPECT_TRUE(executor->TimedJoin(0));
    EXPECT_LT(Clock::now() - stopping, std::chrono::seconds(10)) << "the hour-long sleep was not interrupted";
    EXPECT_EQ(executor->Count(), 0u);
    // Destroying a sleeping executor returns as promptly.
    auto second = std::make_unique<CRecordingExecutor>(3600000, 0);
    ASSERT_TRUE(second->Start());
    ASSERT_TRUE(WaitUntil([&] { return second->Count() == 1; }));
    second.reset();
}

TEST(PeriodicExecutor, FailingPassIsCalledAgainAfterThePeriod) {
    CRecordingExecutor executor(20, 0, 1);  // every pass throws
    ASSERT_TRUE(executor.Start());
    EXPECT_TRUE(WaitUntil([&] { return executor.Count() >= 3; }));
    // An exception from DoWork costs one pass and does not end the executor.
    EXPECT_TRUE(executor.IsRunning());
}

TEST(PeriodicExecutor, StoppedExecutorStaysRunningAndRefusesStart) {
    CRecordingExecutor executor(10, 0);
    ASSERT_TRUE(executor.Start());
    EXPECT_FALSE(executor.Start()) << "a second start while running";
    executor.Stop(true);
    // Being stopped leaves the running flag set, unlike a Run that ends by itself, so this object
    // can't be started again.
    EXPECT_TRUE(executor.IsRunning());
    EXPECT_FALSE(executor.Start());
}

// A Run that returns (or throws) clears the running flag, so the executor can start again.
class COneShot : public QCL::Thread::Executor {
public:
    explicit COneShot(bool fail) : Executor("COneShot"), m_fail(fail) {}
    ~COneShot() override { Stop(true); }
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};

protected:
    void Run() override {
        ++runs;
        // The Boost sleep is an interruption point, so an interrupted thread leaves the loop even
        // if release stays false.
        while (!release)
            boost::this_thread::sleep_for(boost::chrono::milliseconds(5));
        if (m_fail)
            throw std::runtime_error("run failed");
    }

private:
    bool m_fail;
};

class ExecutorEnding : public ::testing::TestWithParam<bool> {};

TEST_P(ExecutorEnding, RunThatEndsClearsTheFlagAndMayStartAgain) {
    COneShot executor(GetParam());
    EXPECT_FALSE(executor.IsRunning());
    ASSERT_TRUE(executor.Start());
    // Run can't return while release is false, so this join has to time out.
    EXPECT_FALSE(executor.TimedJoin(50)) << "still running";
    executor.release = true;
    EXPECT_TRUE(executor.TimedJoin(10000));
    EXPECT_FALSE(executor.IsRunning());
    // The release flag is still true, so the second run ends without further help.
    ASSERT_TRUE(executor.Start());
    executor.Join();
    EXPECT_EQ(executor.runs, 2);
}

INSTANTIATE_TEST_SUITE_P(ReturnsOrThrows, ExecutorEnding, ::testing::Values(false, true));

// No thread exists here, so stopping and joining must return at once instead of waiting for one.
TEST(Executor, StopOfANeverStartedExecutorReturns) {
    COneShot executor(false);
    executor.Stop(true);
    executor.Join();
    EXPECT_TRUE(executor.TimedJoin(0));
    EXPECT_FALSE(executor.IsRunning());
}

}  // namespace
