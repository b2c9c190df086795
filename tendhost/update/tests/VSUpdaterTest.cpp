// The engine starter: the engine thread's exit codes, the log banners, and stop and continue from other
// threads.
#include <atomic>
#include <stdexcept>
#include <thread>

#include "EngineFixture.h"
#include "tendhost/update/repair/VSUpdater.h"

using UpdateTest::EngineTest;

namespace {

// Holds the run in its first notification until the test lets it go; can raise from there.
class GatedDownloads : public CDownloadNotifications {
public:
    GatedDownloads() {
        // Both events are manual-reset and start unset: once entered is set it stays set, so a
        // test can ask later, with a zero timeout, whether the run got this far.
        entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    // The handles go with the object, so a run that uses it must have ended before it is
    // destroyed.
    ~GatedDownloads() override {
        CloseHandle(entered);
        CloseHandle(release);
    }
    void OnStartUpdate() override {
        // Set before the wait; the other way round, the test would wait for entered while the run
        // waits for release.
        SetEvent(entered);
        if (gated) {
            // The 20-second limit turns a gate that nobody opens into a failed check instead of a
            // hung test.
            EXPECT_EQ(WaitForSingleObject(release, 20000), WAIT_OBJECT_0);
        }
        if (raise)
            throw std::runtime_error("notification failed");
    }
    void OnUpdateSize(int32_t) override {}
    void OnStartDownload() override {}
    void OnDownloadProgress(int32_t) override {}
    void OnFinishDownload() override {}
    void OnFinishUpdate(int32_t) override {}
    void OnFailed(int32_t) override {}
    void OnUpToDate() override {}
    void OnVersion(const std::string&) override {}
    HANDLE entered = nullptr;
    HANDLE release = nullptr;
    // Plain flags that the engine's thread reads: the tests set them before the run starts and
    // leave them alone afterwards.
    bool gated = false;
    bool raise = false;
};

class StarterTest : public EngineTest {
protected:
    std::string LogFile() { return Win(m_logPath); }
};

}  // namespace

// The codes are checked on three levels: through the starter with one or two phases, on both bare
// thread procedures with no engine, and on EngineThreadProc with an engine the test owns.
TEST_F(StarterTest, EngineThreadExitCodes) {
    struct Case {
        bool multiModule;
        bool raise;
        const char* commandLine;
        int32_t result;
    } cases[] = {
        {false, false, "check -ProductName=Codes", -1},
        {true, false, "check -ProductName=Codes", -1},
        // No product code: the request is refused before anything is sent.
        {false, false, "check -ProductName=Codes -Server=s", -4},
        // A notification that throws ends the run as an unexpected failure.
        {false, true, "check -ProductName=Codes -Server=s", -18},
        {true, true, "check -ProductName=Codes -Server=s", -18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        CVSUpdater updater(LogFile(), 77);
        GatedDownloads downloads;
        downloads.raise = c.raise;
        updater.SetNotifications(&downloads, nullptr);
        updater.SetMultiModule(c.multiModule);
        EXPECT_EQ(updater.Execute(c.commandLine), c.result);
        EXPECT_FALSE(updater.IsRunning());
    }

    // The thread procedures themselves: no engine, a raised code, another exception.
    for (LPTHREAD_START_ROUTINE procedure : {EngineThreadProc, EngineThreadProcV2}) {
        HANDLE thread = CreateThread(nullptr, 0, procedure, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
        DWORD exitCode = 0;
        ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
        // Thread exit codes are unsigned, so -100 comes back as 4294967196 until the cast restores
        // the sign.
        EXPECT_EQ(static_cast<int32_t>(exitCode), -100);
        CloseHandle(thread);
    }
    struct Direct {
        const char* commandLine;
        bool raise;
        int32_t exitCode;
        int32_t result;
    } direct[] = {
        {"check -ProductName=Direct", false, -1, -1},
        {"check -ProductName=Direct -Server=s", true, -18, -18},
        {"check -ProductName=Direct -Server=s", false, -4, -4},
    };
    for (const Direct& d : direct) {
        SCOPED_TRACE(d.commandLine);
        UpdateEngine::CUpdaterEngine engine;
        GatedDownloads downloads;
        downloads.raise = d.raise;
        engine.SetNotifications(&downloads, nullptr);
        engine.SetCommandLine(d.commandLine);
        // The thread gets a bare pointer to a local engine, so the wait below must see it end
        // before the loop body destroys engine and downloads.
        HANDLE thread = CreateThread(nullptr, 0, EngineThreadProc, &engine, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
        DWORD exitCode = 0;
        ASSERT_TRUE(GetExitCodeThread(thread, &exitCode));
        EXPECT_EQ(static_cast<int32_t>(exitCode), d.exitCode);
        EXPECT_EQ(engine.GetResult(), d.result);
        CloseHandle(thread);
    }
}

TEST_F(StarterTest, RunIsFramedByBannersAndTheCommandLine) {
    {
        // The inner block destroys the updater before the log is read, so its closing lines are in
        // the file by then.
        CVSUpdater updater(LogFile(), 1);
        updater.Execute("check -ProductName=Banner -Server=s -proxy_pass=hidden");
    }
    std::vector<std::string> lines = LogLines();
    // Five opening and three closing lines are compared from the two ends; with fewer than eight,
    // the ranges would overlap or run outside the list.
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{
                  "   ", "*******     Updater engine started     *******", "   ",
                  "Command line is:", "check -ProductName=Banner -Server=s -proxy_pass=********"}));
    EXPECT_EQ(lines[5], "Engine thread was started.");
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"    ", "*******     Updater engine finished     *******", "    "}));
    EXPECT_EQ(LogText().find("hidden"), std::string::npos);
}

TEST_F(StarterTest, StopDuringTheRunWaitsForTheThread) {
    CVSUpdater updater(LogFile(), 1);
    GatedDownloads downloads;
    downloads.gated = true;
    updater.SetNotifications(&downloads, nullptr);
    std::atomic<int> result{1};
    std::thread runner([&] { result = updater.Execute("check -ProductName=Stopping"); });
    ASSERT_EQ(WaitForSingleObject(downloads.entered, 20000), WAIT_OBJECT_0);
    EXPECT_TRUE(updater.IsRunning());
    // A stop and a continue while the engine runs: the starter keeps waiting for the thread either way.
    EXPECT_TRUE(updater.Continue());
    // Stop gets a thread of its own because it may wait for the engine's thread, which is held at
    // the gate, and this thread has to stay free to open it. Whether Stop or the release comes
    // first is left open; the checks below hold for both.
    std::thread stopper([&] { EXPECT_TRUE(updater.Stop()); });
    SetEvent(downloads.release);
    stopper.join();
    runner.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_FALSE(updater.IsRunning());
    EXPECT_EQ(updater.GetLastUpdateSize(), 0);
}

TEST_F(StarterTest, ScriptEngineOfTheChosenKindIsHandedToTheRun) {
    struct Recorder : UpdateEngine::IScriptEngine {
        // Notes the kind asked for in the test's own list, held by reference so that the record
        // outlives the script engine.
        explicit Recorder(bool xml, std::vector<bool>& kinds) : m_kinds(kinds) { m_kinds.push_back(xml); }
        std::string ScriptFileName() const override { return "chosen.script"; }
        bool Load(const std::string&, bool) override { return false; }
        bool Run() override { return false; }
        void WriteVersion(const std::string&) override {}
        void SetEngine(UpdateEngine::CUpdaterEngine* engine) override { EXPECT_NE(engine, nullptr); }
        std::vector<bool>& m_kinds;
    };
    std::vector<bool> kinds;
    CVSUpdater updater(LogFile(), 1);
    updater.SetScriptEngineFactory([&](bool xml) { return std::make_unique<Recorder>(xml, kinds); });
    updater.Execute("check -ProductName=S -Server=s");
    updater.SetXmlScripts(true);
    updater.Execute("check -ProductName=S -Server=s");
    // Two entries for two runs: the factory is called once per Execute, with the flag as it stands
    // then.
    EXPECT_EQ(kinds, (std::vector<bool>{false, true}));
}

TEST_F(StarterTest, StopBeforeTheRunStartsEndsThatRun) {
    for (bool multiModule : {false, true}) {
        SCOPED_TRACE(multiModule ? "two-phase" : "one-phase");
        CVSUpdater updater(LogFile(), 1);
        GatedDownloads downloads;
        updater.SetNotifications(&downloads, nullptr);
        updater.SetMultiModule(multiModule);
        // The run is asked for and its thread started; the Stop comes before that thread reaches Execute.
        updater.PrepareRun();
        // The event fixes the order: the runner's thread exists early, but it reaches Execute
        // after Stop has returned.
        HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::atomic<int> result{1};
        std::thread runner([&] {
            EXPECT_EQ(WaitForSingleObject(go, 20000), WAIT_OBJECT_0);
            result = updater.Execute("check -ProductName=Early -Server=s");
        });
        EXPECT_TRUE(updater.Stop());
        SetEvent(go);
        runner.join();
        CloseHandle(go);
        // The same command line gives -4 when it is allowed to run, so 26 marks a run ended by the
        // early stop.
        EXPECT_EQ(result.load(), 26);
        // A zero timeout just polls the event; still unset, it shows that no start notification
        // was sent.
        EXPECT_EQ(WaitForSingleObject(downloads.entered, 0), WAIT_TIMEOUT);
        EXPECT_FALSE(updater.IsRunning());
        // The stop was that run's: the next one runs.
        EXPECT_EQ(updater.Execute("check -ProductName=Early -Server=s"), -4);
        EXPECT_EQ(WaitForSingleObject(downloads.entered, 0), WAIT_OBJECT_0);
        // A stop from while nothing was asked for is forgotten when the next run is asked for.
        EXPECT_TRUE(updater.Stop());
        updater.PrepareRun();
        EXPECT_EQ(updater.Execute("check -ProductName=Early -Server=s"), -4);
    }
    EXPECT_NE(LogText().find("The update was stopped before its engine started."), std::string::npos);
}
