// The update engine's tables, command line, options and the start of its run.
#include <shlobj.h>

#include "EngineFixture.h"
#include "tendhost/update/http/ProxySecretStore.h"

using UpdateEngine::CUpdaterEngine;
using UpdateTest::EngineTest;

namespace {

// The start of an update is the one event counted, since the tests below check nothing else; the
// other notifications are accepted and ignored.
class RecordingDownloads : public CDownloadNotifications {
public:
    void OnStartUpdate() override { ++started; }
    void OnUpdateSize(int32_t) override {}
    void OnStartDownload() override {}
    void OnDownloadProgress(int32_t) override {}
    void OnFinishDownload() override {}
    void OnFinishUpdate(int32_t) override {}
    void OnFailed(int32_t) override {}
    void OnUpToDate() override {}
    void OnVersion(const std::string&) override {}
    int started = 0;
};

// The path comes back without a closing backslash, so callers add their own before the product
// name. The zeroed buffer makes the result an empty string if the lookup fails.
std::string CommonAppData() {
    char buffer[MAX_PATH] = {};
    EXPECT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, buffer)));
    return buffer;
}

}  // namespace

// The order is part of the contract, because a command is reported by its index: "check" is 0 and
// "executescript" is 4. A key added or moved also affects the count of 39 that is passed to Init.
TEST(EngineTables, NamesInTheirOrder) {
    const auto& keys = CUpdaterEngine::OptionKeys();
    // The size has to be asserted first, as the fixed indexes below would otherwise read past the
    // end of a shorter table.
    ASSERT_EQ(keys.size(), 39u);
    EXPECT_EQ(keys.front(), "ProductVersion");
    EXPECT_EQ(keys[28], "MultimoduleStorage");
    EXPECT_EQ(keys[35], "proxy_pass");
    EXPECT_EQ(keys.back(), "CheckUpdatesOnly");
    EXPECT_EQ(CUpdaterEngine::ResponseKeywords().size(), 14u);
    EXPECT_EQ(CUpdaterEngine::ResponseKeywords()[7], "ReturnCode");
    EXPECT_EQ(CUpdaterEngine::ResponseKeywords().back(), "Manifest");
    EXPECT_EQ(CUpdaterEngine::CommandWords(),
              (std::vector<std::string>{"check", "update", "getlanguage", "configurelanguagepacks",
                                        "executescript", "delayedlangreg"}));
}

// A command or product family that is not known yet is -1, as 0 is a valid command index. The
// appearance starts at 2, the value that "Stealth" selects.
TEST_F(EngineTest, ConstructedState) {
    EXPECT_EQ(engine.GetName(), "Updater");
    EXPECT_EQ(engine.GetResult(), 0);
    EXPECT_EQ(engine.GetCommand(), -1);
    EXPECT_EQ(engine.GetProductFamily(), -1);
    EXPECT_EQ(engine.GetAppearance(), 2);
    EXPECT_FALSE(engine.IsStopRequested());
    engine.SignalStop();
    EXPECT_TRUE(engine.IsStopRequested());
    EXPECT_TRUE(engine.StopSeen());
}

// The folder is available as soon as the command line is set, before any run is started. The
// product name may be quoted and may stand last on the line.
TEST_F(EngineTest, ProductNameAndDataFolderComeFromTheRawCommandLine) {
    struct Case {
        const char* commandLine;
        const char* product;
    } cases[] = {
        {"update -ProductName=Fullguard -Server=a", "Fullguard"},
        {"update -ProductName=\"Telvar Fullguard\" -x=1", "Telvar Fullguard"},
        {"update -Server=a -ProductName=Last", "Last"},
        {"update -Server=a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        // One engine serves all cases, so each command line has to replace the product name of the
        // one before, even with an empty name.
        engine.SetCommandLine(c.commandLine);
        EXPECT_EQ(engine.GetCommandLine(), c.commandLine);
        EXPECT_EQ(engine.GetDataFolder(), CommonAppData() + "\\" + c.product + "\\");
    }
    // No product name: the folder ends in two backslashes.
    EXPECT_EQ(engine.GetDataFolder().substr(engine.GetDataFolder().size() - 2), "\\\\");
}

// The mask has eight asterisks whatever the length of the password, and covers a quoted value with
// its quotes and blanks. An unclosed quote is masked to the end of the line. An empty value is
// left as it is, and "my_proxy_pass" is not touched because the option name has to follow the
// switch prefix directly.
TEST(EngineCommandLine, ProxyPasswordIsMaskedWholeEveryTime) {
    struct Case {
        const char* line;
        const char* masked;
    } cases[] = {
        {"update -proxy_pass=s3cret -proxy_user=bob", "update -proxy_pass=******** -proxy_user=bob"},
        {"update -proxy_pass=\"with blank\" -x=1", "update -proxy_pass=******** -x=1"},
        {"update -proxy_pass=one -proxy_pass=two", "update -proxy_pass=******** -proxy_pass=********"},
        {"update /PROXY_PASS=upper", "update /PROXY_PASS=********"},
        {"update -proxy_pass='single quoted' end", "update -proxy_pass=******** end"},
        {"update -proxy_pass=\"never closed", "update -proxy_pass=********"},
        {"update -proxy_pass= -x=1", "update -proxy_pass= -x=1"},
        {"update -my_proxy_pass=plain", "update -my_proxy_pass=plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUpdaterEngine::MaskCommandLine(c.line), c.masked) << c.line;
}

TEST_F(EngineTest, CommandLineIsLoggedWithoutThePassword) {
    engine.SetCommandLine("check -ProductName=P -proxy_pass=\"top secret\" -proxy_use=1");
    engine.LogCommandLine();
    // An engine that was never given a command line logs a notice in place of the text.
    CUpdaterEngine empty;
    empty.LogCommandLine();
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "Command line is:", "check -ProductName=P -proxy_pass=******** -proxy_use=1",
                              "Command line is unavailable..."}));
    EXPECT_FALSE(engine.SwitchedOnline());
}

// The flag's leading digit is compared with the digit at the same place of the result. For 2100
// and 100 both hundreds digits are 1, so the flag is set; for 2100 and 10 the tens digit is 0, so
// it is not. A place the result does not have, as for 110 and 1000, counts as not set.
TEST(EngineResult, ResultHasFlagComparesDigitsFromTheRight) {
    struct Case {
        int32_t result;
        int32_t flag;
        bool has;
    } cases[] = {
        {2100, 100, true},  {2100, 2000, true}, {2100, 10, false}, {110, 10, true},    {110, 100, true},
        {110, 1000, false}, {1400, 400, true},  {1001, 10, false}, {1001, 400, false}, {0, 10, false},
    };
    for (const Case& c : cases) {
        CUpdaterEngine engine;
        engine.SetResult(c.result);
        EXPECT_EQ(engine.ResultHasFlag(c.flag), c.has) << c.result << " / " << c.flag;
    }
}

// The request is remembered in all four modes, but a restart is required in modes 1 and 2 alone.
TEST_F(EngineTest, RebootRequestsFollowTheCopyMode) {
    for (int32_t mode : {0, 1, 2, 3}) {
        CUpdaterEngine e;
        e.SetCopyMode(mode);
        e.RequestReboot();
        EXPECT_TRUE(e.IsRebootPending());
        EXPECT_EQ(e.IsRestartRequired(), mode == 1 || mode == 2) << mode;
    }
}

TEST_F(EngineTest, ServerValuesCollectAndOtherOptionsKeepTheLast) {
    CUETool& tool = engine.Tool();
    tool.Init(CUpdaterEngine::OptionKeys(), 39, CUpdaterEngine::CommandWords(), 6, "Server", "LookupDir");
    tool.SetOption("Server", " upd.example.com ", "");
    tool.SetOption("server", "https://secure.example.com/base", "");
    tool.SetOption("Server", "http://plain.example.com/", "");
    tool.SetOption("UseSSL", "yes", "");
    // The third argument is kept as the option's storage. It is replaced together with the value,
    // and the count stays at 1.
    tool.SetOption("usessl", "no", "@x");
    EXPECT_EQ(tool.GetOptionValues("SERVER"),
              (std::vector<std::string>{"http://upd.example.com/", "https://secure.example.com/base/",
                                        "http://plain.example.com/"}));
    EXPECT_EQ(tool.GetOptionCount("Server"), 3);
    EXPECT_EQ(tool.GetOption("UseSSL"), "no");
    EXPECT_EQ(tool.GetOptionStorage("UseSSL"), "@x");
    EXPECT_EQ(tool.GetOptionCount("UseSSL"), 1);
    EXPECT_EQ(tool.GetOption("Missing"), "");
}

TEST_F(EngineTest, StartFillsTheOptionsAndSetsUpTheSession) {
    RecordingDownloads downloads;
    engine.SetNotifications(&downloads, nullptr);
    ASSERT_EQ(
        Start("check -ProductName=Fullguard -Server=upd.example.com -AppID=FG-7 -Appearance=invisible "
              "-DetailedLog=YES -BreakScriptIfFail=yes -proxy_use=1 -proxy_auth=1 -proxy_host=127.0.0.1 "
              "-proxy_port=3128 -proxy_user=bob -proxy_pass=pa55word -no_auth_dialog=1 -UseSSL=auto "
              "-ProductFamily=7"),
        0);
    EXPECT_EQ(downloads.started, 1);
    // The name was "Updater" after construction; the AppID option takes its place.
    EXPECT_EQ(engine.GetName(), "FG-7");
    EXPECT_EQ(engine.GetAppearance(), 1);
    EXPECT_TRUE(engine.IsDetailedLog());
    EXPECT_TRUE(engine.BreakScriptIfFail());
    EXPECT_EQ(engine.GetProductFamily(), 7);
    CHttpSession& session = engine.Tool().Session();
    EXPECT_EQ(session.SettingsSource(), 4);
    EXPECT_EQ(session.ProxyHost(), "127.0.0.1");
    EXPECT_EQ(session.ProxyPort(), 3128);
    EXPECT_EQ(session.ProxyLogin(), "bob");
    // The session needs the real password, while the log lines checked below must show the mask
    // alone.
    EXPECT_EQ(session.ProxyPassword(), "pa55word");
    EXPECT_TRUE(session.ProxyAuthentication());
    EXPECT_EQ(engine.Tool().GetOption("UseSSL"), "auto");
    EXPECT_EQ(engine.Tool().GetOption("Appearance"), "invisible");
    // This option is not on the command line, so the value is a default filled in by the start.
    EXPECT_EQ(engine.Tool().GetOption("VersionFile"), "pv.dat");

    EXPECT_TRUE(Logged("Engine thread was started."));
    EXPECT_TRUE(Logged("List of updater options:"));
    // The list shows the server as it is stored, with scheme and closing slash added.
    EXPECT_TRUE(Logged("Server = http://upd.example.com/"));
    EXPECT_TRUE(Logged("proxy_pass = ********"));
    EXPECT_TRUE(Logged("List of updater variables:"));
    EXPECT_TRUE(Logged("PUBLIC_APPDATA = " + CommonAppData()));
    EXPECT_EQ(LogText().find("pa55word"), std::string::npos);
}

TEST_F(EngineTest, StartWithoutAServerRaisesMinusOne) {
    RecordingDownloads downloads;
    engine.SetNotifications(&downloads, nullptr);
    EXPECT_EQ(Start("check -ProductName=Nowhere"), UpdateEngine::UPDATER_NO_SERVER);
    // The start is announced before the servers are checked, so a listener hears of a run that
    // then fails.
    EXPECT_EQ(downloads.started, 1);
    EXPECT_TRUE(Logged("Fatal error: no update servers specified."));
}

// Names match in any case. A missing option gives 0 and not the 2 from construction, and an
// unknown name also gives 0 but leaves a warning in the log.
TEST_F(EngineTest, AppearanceNames) {
    struct Case {
        const char* value;
        int32_t mode;
        bool warned;
    } cases[] = {{"Stealth", 2, false}, {"NORMAL", 0, false}, {"", 0, false}, {"Loud", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        UpdateEngine::CUpdaterEngine e;
        std::string line = "check -ProductName=A -Server=s";
        // An empty value stands for leaving the option out, not for "-Appearance=" with nothing
        // behind it.
        if (*c.value)
            line += std::string(" -Appearance=") + c.value;
        e.SetCommandLine(line);
        e.StartRun();
        EXPECT_EQ(e.GetAppearance(), c.mode);
        EXPECT_EQ(Logged("Warning: unknown appearence option specified: " + std::string(c.value)), c.warned);
    }
}

TEST_F(EngineTest, ResumeEventThatIsSetLetsTheRunGoOn) {
    // The event's name starts with the product name from the command line below. It is a
    // manual-reset event that is already set, so a wait on it returns at once and does not clear
    // it.
    HANDLE resume = CreateEventA(nullptr, TRUE, TRUE, "ResumableResumeUpdaterEvent");
    ASSERT_NE(resume, nullptr);
    EXPECT_EQ(Start("check -ProductName=Resumable -Server=s -Appearance=Stealth"), 0);
    EXPECT_EQ(engine.GetAppearance(), 2);
    // The handle stays open until the start is over, because a named event disappears with its
    // last handle.
    CloseHandle(resume);
}
