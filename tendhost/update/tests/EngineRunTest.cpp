// The engine's run against a loopback server that gives fixed answers: the server loop, the dispatch by
// command, the answers to "check" and "update", and the codes and notifications of the exit step.
#include <algorithm>

#include "EngineFixture.h"
#include "HttpTestServer.h"

using TestSupport::HttpTestAnswer;
using TestSupport::HttpTestRequest;
using TestSupport::HttpTestServer;
using UpdateTest::EngineTest;

namespace {

// Runs the whole engine over real HTTP. A test sets answer and calls RunEngine with Url() as the
// server; the handler sends answer back as the body, and the outcome is read from the result code,
// the recorder and the log.
class EngineRunTest : public EngineTest {
protected:
    // One engine serves several runs of a test, so the recorder is emptied and the command line
    // set again each time. The recorder takes both roles, download and script, which puts the two
    // kinds of calls into one ordered list.
    int32_t RunEngine(const std::string& commandLine) {
        recorder.Clear();
        engine.SetNotifications(&recorder, &recorder);
        engine.SetCommandLine(commandLine);
        engine.Run();
        return engine.GetResult();
    }
    std::string Url() const { return server.BaseUrl() + "/update"; }

    // Read by the server's handler when a request arrives, so change it only between runs. It is
    // declared before the server and therefore outlives it.
    std::string answer;
    UpdateTest::Recorder recorder;
    // Each request gets the same body, whatever its path or content; what was asked for is kept in
    // server.Requests().
    HttpTestServer server{[this](const HttpTestRequest&) {
        HttpTestAnswer reply;
        reply.body = answer;
        return reply;
    }};
};

// Nothing listens on the discard port of the loopback address.
constexpr const char* kDeadServer = "http://127.0.0.1:9/update";
// Starts with a space because it is appended directly to the command, or to the command's last
// option.
constexpr const char* kProduct = " -ProductVersion=1.0.0.1 -ProductName=Runs -ProductCode=TF-1234-5678";

// The cases share one engine and one log file. The log is not emptied between them, so a message
// looked for in one case must not be one that an earlier case writes.
TEST_F(EngineRunTest, CommandsAndAnswers) {
    struct Case {
        const char* what;
        // Stands before the shared options and may bring its own, as in "update
        // -CheckUpdatesOnly=1".
        std::string command;
        std::string answer;
        int32_t result;
        std::vector<std::string> calls;
        // A full log message, or null where the log is not looked at.
        const char* logged;
    } cases[] = {
        {"a newer version",
         "check",
         "ReturnCode: 0\r\nProductVersion: 2.0.0.0\r\n",
         25,
         {"StartUpdate", "Version 2.0.0.0", "FinishUpdate 25"},
         nullptr},
        {"up to date",
         "check",
         "ReturnCode: 1\r\n",
         24,
         {"StartUpdate", "UpToDate", "FinishUpdate 24"},
         nullptr},
        {"server error code",
         "update",
         "ReturnCode: 2\r\nFile: a.dat,1,1," + Url() + "\r\n",
         2,
         {"StartUpdate", "Failed 2"},
         nullptr},
        {"no return code",
         "check",
         "ProductVersion: 2.0.0.0\r\n",
         -11,
         {"StartUpdate", "Failed -11"},
         "Fatal error: return code not found in response. Exiting."},
        {"nothing to download",
         "update",
         "ReturnCode: 0\r\nProductVersion: 2.0.0.0 beta\r\n",
         21,
         {"StartUpdate", "Version 2.0.0.0", "UpdateSize 0", "FinishUpdate 21"},
         "Strange situation: nothing to download. Exiting."},
        {"version of letters only",
         "update",
         "ReturnCode: 0\r\nProductVersion: beta\r\nFile: a.dat,1,1,x\r\n",
         21,
         {"StartUpdate", "FinishUpdate 21"},
         "Strange situation: version is empty. Exiting."},
        {"check only",
         "update -CheckUpdatesOnly=1",
         "ReturnCode: 0\r\nProductVersion: 2.0.0.0\r\nFile: a.dat,5,1,x\r\nFile: b.dat,7,1,x\r\n",
         25,
         {"StartUpdate", "Version 2.0.0.0", "UpdateSize 12", "FinishUpdate 25"},
         nullptr},
        {"line ends of LF alone",
         "update -CheckUpdatesOnly=1",
         "ReturnCode: 0\nProductVersion: 2.0.0.0\nFile: a.dat,5,1,x\nFile: b.dat,7,1,x\n",
         25,
         {"StartUpdate", "Version 2.0.0.0", "UpdateSize 12", "FinishUpdate 25"},
         nullptr},
        {"invalid request type",
         "delayedlangreg",
         "ReturnCode: 0\r\n",
         -3,
         {"StartUpdate", "Failed -3", "Failed -3"},
         "ERROR: Invalid request type: 5."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Must be set before the run, since the handler reads it during the request.
        answer = c.answer;
        EXPECT_EQ(RunEngine(c.command + kProduct + " -Server=" + Url()), c.result);
        EXPECT_EQ(recorder.Calls(), c.calls);
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged)) << LogText();
        }
    }
}

// Servers are tried in the order of the command line. The first refuses the connection, and the
// second says "up to date", which gives 24.
TEST_F(EngineRunTest, AServerThatCannotBeReachedPassesToTheNext) {
    answer = "ReturnCode: 1\r\n";
    EXPECT_EQ(RunEngine(std::string("check") + kProduct + " -Server=" + kDeadServer + " -Server=" + Url()),
              24);
    // Counted before the second run, which writes to the same log. One entry means that only the
    // dead server failed to open.
    std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Error: failed to open URL. See updater's error code for details."),
              1);

    // With no server left the run ends in -11. The list below covers this run alone, because
    // RunEngine cleared the recorder.
    EXPECT_EQ(
        RunEngine(std::string("check") + kProduct + " -Server=" + kDeadServer + " -Server=" + kDeadServer),
        -11);
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"StartUpdate", "Failed -11", "Failed -11"}));
}

// A signed local script runs (SignedUpdateTest); an unsigned one is refused before any line of it runs.
TEST_F(EngineRunTest, ExecuteScriptRefusesAnUnsignedLocalScriptWithoutARequest) {
    // Without a script path the command fails with -18, although a working server is given.
    EXPECT_EQ(RunEngine(std::string("executescript") + kProduct + " -Server=" + Url()), -18);
    EXPECT_TRUE(Logged("Very strange situation: no script is given. Exiting."));
    EXPECT_TRUE(server.Requests().empty());

    // The script would delete kept.txt, so the file's survival shows that its line did not run.
    std::string script =
        Win(temp.WriteFile("local.script", "delete " + Win(temp.Path() / "kept.txt") + "\r\n"));
    temp.WriteFile("kept.txt", "x");
    EXPECT_EQ(RunEngine("executescript " + script + kProduct + " -Server=" + Url()), -2);
    EXPECT_TRUE(std::filesystem::exists(temp.Path() / "kept.txt"));
    // The reason for the refusal follows the colon and is not fixed here, so the search is by part
    // rather than through Logged.
    EXPECT_NE(LogText().find("Fatal error: the script " + script + " is refused: "), std::string::npos)
        << LogText();
    // The server has lived through both runs, so the empty list covers them together.
    EXPECT_TRUE(server.Requests().empty());
}

// Sets a result by hand and calls Finish without a run, so just the exit step is tested. The sign
// of the code does not decide: 21 and -17 discard the folder, 0 and -18 keep it.
TEST(EngineExit, TheResultDecidesWhetherDownloadsAreDiscarded) {
    struct Case {
        int32_t code;
        bool discarded;
    } cases[] = {{21, true},
                 {22, true},
                 {-17, true},
                 {-14, true},
                 {-18, false},
                 {-11, false},
                 {-13, false},
                 {-16, false},
                 {1400, true},
                 {1001, false},
                 {2010, true},
                 {0, false},
                 // Failed runs whose files no later run resumes.
                 {-21, true},
                 {-2, true},
                 {-5, true},
                 {-1, true},
                 {-30, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        TestSupport::TempFolder temp;
        UpdateEngine::CUpdaterEngine engine;
        engine.SetCommandLine("update -ProductName=Exits");
        ASSERT_TRUE(engine.PrepareWorkingFolder());
        // Copied before Finish, as the path is needed after the folder may be gone.
        std::string created = engine.CreatedFolders().front();
        engine.SetResult(c.code);
        engine.Finish();
        // Compares both ways: the folder must be gone for 1400 and must still be there for 1001.
        EXPECT_EQ(GetFileAttributesA(created.c_str()) == INVALID_FILE_ATTRIBUTES, c.discarded);
        // Cases that keep the folder leave it on disk; removing it lets the next case begin
        // without it.
        UpdateEngine::DeleteFolderTree(created);
    }
}

}  // namespace
