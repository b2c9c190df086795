// The delayed executor: its queue of one command per due second, and commands run as the logged-on
// user (a process of an unused uid that the test starts as the user's interface).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "qcl/StringConv.h"
#include "tendhost/executor/DelayedExecutor.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UserProcess.h"

namespace fs = std::filesystem;

namespace {

// The user and group id the session process runs under; the expected probe output below spells out
// the same number.
constexpr uid_t kUser = 54323;

// Polls every 20 ms and tests the condition first; false means the limit passed without it
// holding.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The periods of about 1000 seconds keep the worker from taking anything out while the entries are
// counted.
TEST(DelayedExecutor, CommandsDueInTheSameSecondKeepOnlyTheLastOne) {
    // The two calls must fall into one second; a second boundary between them gives a fresh try.
    for (int attempt = 0; attempt < 5; ++attempt) {
        CDelayedExecutor executor;
        time_t before = std::time(nullptr);
        ASSERT_TRUE(executor.Add("first", 1000));
        ASSERT_TRUE(executor.Add("second", 1000));
        // The clock was read before the first Add, so an unchanged second here proves that both
        // calls computed the same due time.
        if (std::time(nullptr) != before)
            continue;
        EXPECT_EQ(executor.QueuedCount(), 1u);
        // If the clock moves on just before this call, the entry lands one second later still, so
        // it has its own key either way.
        ASSERT_TRUE(executor.Add("later", 1001));
        EXPECT_EQ(executor.QueuedCount(), 2u);
        return;
    }
    FAIL() << "no two calls fell into one second";
}

// The limit itself is allowed: 2048 bytes are refused and logged, 2047 are queued.
TEST(DelayedExecutor, OverLongCommandIsRefusedWithoutCutting) {
    CDelayedExecutor executor;
    TestSupport::LogCapture log(QCL::Log::Get("main"));
    EXPECT_FALSE(executor.Add(std::string(CDelayedExecutor::kMaxCommandLine + 1, 'x'), 1000));
    EXPECT_EQ(executor.QueuedCount(), 0u);
    EXPECT_NE(log.Text().find("command line of 2048 bytes refused"), std::string::npos) << log.Text();
    EXPECT_TRUE(executor.Add(std::string(CDelayedExecutor::kMaxCommandLine, 'x'), 1000));
    EXPECT_EQ(executor.QueuedCount(), 1u);
}

TEST(DelayedExecutor, DueCommandWithoutAUserIsDroppedAtTheNextTick) {
    CDelayedExecutor executor;
    TestSupport::LogCapture log(QCL::Log::Get("main"));
    // Due 30 seconds ago, so the worker's next tick takes it.
    ASSERT_TRUE(executor.Add("C:\\nothing.exe", -30));
    EXPECT_TRUE(WaitFor([&] { return executor.QueuedCount() == 0; }, std::chrono::seconds(5)));
    // The worker removes the entry before it tries to start the command, so an empty queue does
    // not yet mean the log line is written. It needs its own wait.
    EXPECT_TRUE(
        WaitFor([&] { return log.Text().find("No user session: command dropped") != std::string::npos; }));
    EXPECT_FALSE(executor.Execute("C:\\nothing.exe"));
}

TEST(DelayedExecutor, StoppingDiscardsTheQueue) {
    auto executor = std::make_unique<CDelayedExecutor>();
    ASSERT_TRUE(executor->Add("C:\\later.exe", 3600));
    auto begin = std::chrono::steady_clock::now();
    // Destroying the executor stops its worker, which may be in its tick's sleep; the hour left on
    // the queued command must not matter.
    executor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2))
        << "the tick's sleep is interrupted";
}

// Sets up a logged-on user for the tests: a probe process under another uid that the session
// lookup finds as the user's interface. A skip in SetUp also keeps the test body from running.
class SessionCommand : public ::testing::Test {
protected:
    void SetUp() override {
        if (!IsUserAnAdmin())
            GTEST_SKIP() << "running a process as another user needs root";
        if (fs::exists("/run/systemd/sessions") && !fs::is_empty("/run/systemd/sessions"))
            GTEST_SKIP() << "a login manager's sessions decide the user on this machine";
        fs::path ui = m_folder.Make("ui");
        fs::create_directories(ui);
        fs::copy_file(SESSION_PROBE_PATH, ui / "telvar");
        m_out = m_folder.Make("out");
        fs::create_directories(m_out);
        // The command runs under the other uid and writes its result here, so that user needs
        // access to this folder and to the folders above it.
        fs::permissions(m_out, fs::perms::all);
        TestSupport::CUserProcess::OpenPathToOthers(m_out, fs::path("/"));
        const char* runDir = getenv("TELVAR_RUN_DIR");
        m_user = std::make_unique<TestSupport::CUserProcess>(
            ui / "telvar", std::vector<std::string>{"wait"}, kUser, kUser, std::vector<gid_t>{kUser},
            std::vector<std::string>{"HOME=/home/delayed", "PROBE_MARK=delayed",
                                     std::string("TELVAR_RUN_DIR=") + (runDir ? runDir : "")});
        ASSERT_NE(m_user->Pid(), 0);
        // Until the lookup returns this very process, a command would be dropped for lack of a
        // session, so the tests start only after that.
        ASSERT_TRUE(
            WaitFor([&] { return FindExplorerProcessId() == static_cast<unsigned long>(m_user->Pid()); }));
    }

    // The probe is a native program: its argument is a native path.
    std::string ProbeCommand(const fs::path& result) {
        return "\"" + QCL::ToNarrow(TestSupport::WinPath(SESSION_PROBE_PATH)) + "\" write \"" +
               result.string() + "\"";
    }

    // Declared first and so destroyed last: the user process object goes before the folder that
    // holds its program.
    TestSupport::TempFolder m_folder;
    fs::path m_out;
    std::unique_ptr<TestSupport::CUserProcess> m_user;
};

TEST_F(SessionCommand, QueuedCommandRunsAsTheSessionUserWithItsEnvironment) {
    CDelayedExecutor executor;
    fs::path result = m_out / "delayed.txt";
    ASSERT_TRUE(executor.Add(ProbeCommand(result), 0));
    ASSERT_TRUE(WaitFor([&] { return TestSupport::ReadFile(result).find("env:") != std::string::npos; }));
    // The probe may still be writing: wait for its environment's end mark, the variable set last here.
    ASSERT_TRUE(WaitFor(
        [&] { return TestSupport::ReadFile(result).find("env:PROBE_MARK=delayed") != std::string::npos; }));
    std::string text = TestSupport::ReadFile(result);
    // The ids must be those of the session user, not of the root account that the test itself
    // needs.
    EXPECT_NE(text.find("uid=54323\ngid=54323\n"), std::string::npos) << text;
    EXPECT_NE(text.find("env:HOME=/home/delayed\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("env:TELVAR_SERVICE="), std::string::npos) << text;
}

// The user session is present in both calls, so the second false comes from the missing program
// and not from a missing user.
TEST_F(SessionCommand, ExecuteReportsWhetherTheCommandStarted) {
    CDelayedExecutor executor;
    EXPECT_TRUE(executor.Execute(ProbeCommand(m_out / "now.txt")));
    EXPECT_FALSE(executor.Execute("C:\\no\\such\\program.exe"));
}

}  // namespace
