// Text update scripts on a temporary machine folder: copies (a busy file replaced at the next boot), delayed
// and direct program starts, deletes, events, stops and the break on failure.
#include <algorithm>
#include <filesystem>
#include <thread>

#include "EngineFixture.h"
#include "tendhost/update/tool/ScriptEngine.h"

using UpdateEngine::CUpdaterEngine;
using UpdateEngine::ScriptEngine;
using UpdateTest::EngineTest;

namespace {

// The key under HKEY_LOCAL_MACHINE where Windows keeps the file renames to be done at the next
// boot.
constexpr const char* kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// Keeps the numbers of progress and error calls only. It has no lock, unlike Recorder: ScriptTest
// calls Run directly and reads the lists after it has returned.
class RecordingScripts : public CScriptNotifications {
public:
    void OnStartScript() override {}
    void OnScriptProgress(int32_t percent) override { progress.push_back(percent); }
    void OnFinishScript() override {}
    void OnExecuteError(int32_t error) override { errors.push_back(error); }
    std::vector<int32_t> progress;
    std::vector<int32_t> errors;
};

// The strings of a REG_MULTI_SZ value.
std::vector<std::string> MultiString(HKEY root, const char* key, const char* name) {
    HKEY k = nullptr;
    std::vector<std::string> strings;
    // A missing key gives an empty list, the same as a missing value.
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return strings;
    std::vector<char> buffer(65536, 0);
    // Two bytes are held back from the zeroed buffer, so the list ends in a double null even when
    // the stored data lacks it.
    DWORD size = static_cast<DWORD>(buffer.size() - 2), type = 0;
    // The strings lie one after another, each with its null, and an empty one ends the walk:
    // "a\0b\0\0" yields "a" and "b".
    if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size) ==
        ERROR_SUCCESS)
        for (const char* s = buffer.data(); *s; s += strlen(s) + 1)
            strings.push_back(s);
    RegCloseKey(k);
    return strings;
}

// Names and data of the values of a key.
std::vector<std::pair<std::string, std::string>> Values(HKEY root, const char* key) {
    std::vector<std::pair<std::string, std::string>> values;
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return values;
    // The index counts up until the call reports anything but success, normally the end of the
    // values. A name or data too long for the buffers ends the list as well.
    for (DWORD i = 0;; ++i) {
        wchar_t name[256] = {};
        wchar_t data[2048] = {};
        // Both sizes are overwritten by the call and must be set anew for each value. The name is
        // measured in characters, the data in bytes.
        DWORD nameSize = 256, dataSize = sizeof(data) - sizeof(wchar_t);
        if (RegEnumValueW(k, i, name, &nameSize, nullptr, nullptr, reinterpret_cast<LPBYTE>(data),
                          &dataSize) != ERROR_SUCCESS)
            break;
        // Half the byte count is the limit in characters, and wcsnlen stops at the stored null:
        // "ab" takes 6 bytes, so the limit is 3 and the length 2.
        values.emplace_back(QCL::ToNarrow(name),
                            QCL::ToNarrow(std::wstring(data, wcsnlen(data, dataSize / 2))));
    }
    RegCloseKey(k);
    return values;
}

// Gives each test an engine with a working folder and an empty folder "machine" inside it.
// RunScript then takes a script's text through file, Load and Run, and the tests look at files,
// registry, events and log afterwards.
class ScriptTest : public EngineTest {
protected:
    void SetUp() override {
        // Comes first because it points the update log at this test's file.
        EngineTest::SetUp();
        // The data folder: relative paths of the scripts and the folder programs start in.
        engine.SetCommandLine("update -ProductName=Scripted -Server=s");
        // The command line has to be set before the folder is asked for. RunScript passes the same
        // product name again.
        ASSERT_TRUE(UpdateEngine::CreateFolderPath(engine.GetWorkingFolder()));
        // Inside the run's working folder: scripts act nowhere but in the product's folders.
        machine = engine.GetWorkingFolder() + "machine";
        // Clears what an earlier test left at this path, since the working folder is not made
        // under temp here.
        UpdateEngine::DeleteFolderTree(machine);
        ASSERT_TRUE(UpdateEngine::CreateFolderPath(machine));
    }
    // Starts a run with the options, then loads and runs the script text; the raised code, or 0.
    int32_t RunScript(const std::string& script, bool& result, const std::string& options = std::string()) {
        // A raised code here is a test failure of its own, so that it is not mistaken for an
        // outcome of the script.
        EXPECT_EQ(Start("update -ProductName=Scripted -Server=s " + options), 0);
        // The engine takes ownership below, so a plain pointer is kept for Load and Run. It is
        // valid as long as the engine holds this script engine.
        auto engineOwned = std::make_unique<ScriptEngine>();
        ScriptEngine* scripts = engineOwned.get();
        engine.SetScriptEngine(std::move(engineOwned));
        engine.SetNotifications(nullptr, &notifications);
        std::string path = machine + "\\update.script";
        // Replaces the script of an earlier call, so a test can run several in turn.
        WriteWinFile(path, script);
        EXPECT_TRUE(scripts->Load(path, false));
        // There are two ways to fail. A script that ran but failed returns 0 with result false; a
        // raised code is returned as a number and leaves result as the caller set it.
        try {
            result = scripts->Run();
        } catch (UpdateEngine::UpdaterReturnCodes code) {
            return code;
        }
        return 0;
    }
    std::string machine;
    // Not cleared by RunScript: a second script in the same test adds to the lists.
    RecordingScripts notifications;
};

}  // namespace

TEST_F(ScriptTest, CopiesIntoAFolderOrKeepTheDestinationAsWritten) {
    // The sources lie in "t"; the destination folders "app" and "y" do not exist yet and are made
    // by the copies.
    WriteWinFile(machine + "\\t\\a.dll", "new a");
    WriteWinFile(machine + "\\t\\b.dll", "new b");
    bool result = false;
    ASSERT_EQ(RunScript("copy " + machine + "\\t\\a.dll " + machine +
                            "\\app\\\r\n"
                            "copy " +
                            machine + "\\t\\b.dll " + machine +
                            "\\y\\b.dll\r\n"
                            "copy " +
                            machine + "\\t\\missing.dll " + machine +
                            "\\app\\\r\n"
                            "copy onlyone\r\n",
                        result),
              0);
    // Two lines failed: the script goes on without the break, but it failed.
    EXPECT_FALSE(result) << LogText();
    EXPECT_TRUE(Logged("Script failed: a line of it failed."));
    // The backslash at the end of the destination marks a folder, so the file keeps its own name
    // in it.
    EXPECT_EQ(ReadWinFile(machine + "\\app\\a.dll"), "new a");
    // The destination as written became a folder, so the copy onto it failed.
    EXPECT_NE(GetFileAttributesA((machine + "\\y\\b.dll").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_TRUE(Logged("Copy file " + machine + "\\t\\a.dll to " + machine + "\\app\\a.dll"));
    EXPECT_TRUE(Logged("Script error: file is missing : " + machine + "\\t\\missing.dll, line: copy " +
                       machine + "\\t\\missing.dll " + machine + "\\app\\ "));
    EXPECT_TRUE(Logged("Script error: invalid number of arguments, line: copy onlyone "));
    // The position of each of the four lines times 100 / 4. Failed lines count like the others,
    // and 100 is not reported.
    EXPECT_EQ(notifications.progress, (std::vector<int32_t>{0, 25, 50, 75}));
    // No destination was in use, so nothing had to wait for a boot.
    EXPECT_FALSE(engine.IsRebootPending());
}

TEST_F(ScriptTest, BusyFileIsReplacedAtTheNextBootAndLaterStartsGoToRunOnce) {
    WriteWinFile(machine + "\\t\\core.dll", "new core");
    WriteWinFile(machine + "\\app\\core.dll", "old core");
    // Share mode 0 refuses other opens of the file, which makes it busy for the script's copy.
    HANDLE busy = CreateFileA((machine + "\\app\\core.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    bool result = false;
    // Plain text, not a program: started directly it would fail, so the script's success also
    // shows that this start was put off.
    WriteWinFile(engine.GetWorkingFolder() + "setup.exe", "setup");
    ASSERT_TRUE(CopyFileA("C:\\bin\\true", (machine + "\\true.exe").c_str(), FALSE));
    ASSERT_EQ(RunScript("copy " + machine + "\\t\\core.dll " + machine +
                            "\\app\\ rebootnormal\r\n"
                            "exec setup.exe /s wait\r\n"
                            "exec " +
                            machine + "\\true.exe\r\n",
                        result),
              0);
    // Held until the script has ended; closed earlier, the copy could replace the file at once.
    CloseHandle(busy);
    EXPECT_TRUE(result);
    EXPECT_TRUE(engine.IsRebootPending());
    EXPECT_TRUE(engine.IsRestartRequired());
    // The old file is untouched, and the new content waits beside it under the added ending
    // ".upd".
    EXPECT_EQ(ReadWinFile(machine + "\\app\\core.dll"), "old core");
    EXPECT_EQ(ReadWinFile(machine + "\\app\\core.dll.upd"), "new core");
    // Windows stores these renames as pairs of source and target. A "!" before the target means
    // that an existing file may be replaced.
    std::vector<std::string> pending =
        MultiString(HKEY_LOCAL_MACHINE, kSessionManager, "PendingFileRenameOperations");
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_NE(pending[0].find("core.dll.upd"), std::string::npos);
    EXPECT_EQ(pending[1].front(), '!');
    EXPECT_NE(pending[1].find("core.dll"), std::string::npos);

    // Both starts wait for the next logon, each under a name of its own.
    auto runOnce = Values(HKEY_CURRENT_USER, ScriptEngine::kRunOnceKey);
    // The count is exact, so entries left over from elsewhere would fail it. Names must differ
    // because a second value of the same name would overwrite the first.
    ASSERT_EQ(runOnce.size(), 2u);
    EXPECT_NE(runOnce[0].first, runOnce[1].first);
    std::vector<std::string> commands{runOnce[0].second, runOnce[1].second};
    // The order in which registry values are listed is not fixed, so both lists are sorted before
    // they are compared.
    std::sort(commands.begin(), commands.end());
    // The stored command has the full path in quotes, even for the relative "setup.exe", and ends
    // with a space. The word "wait" directs the script and is not passed on.
    std::vector<std::string> expected{"\"" + engine.GetWorkingFolder() + "setup.exe\" /s ",
                                      "\"" + machine + "\\true.exe\" "};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(commands, expected);
}

TEST_F(ScriptTest, RebootNoneStillDelaysTheNextStartButNeedsNoRestart) {
    WriteWinFile(machine + "\\t\\x.dll", "x");
    WriteWinFile(machine + "\\app\\x.dll", "old");
    // Opened without sharing and closed only after the run, so the copy finds the file busy.
    HANDLE busy =
        CreateFileA((machine + "\\app\\x.dll").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    bool result = false;
    ASSERT_TRUE(CopyFileA("C:\\bin\\true", (machine + "\\true.exe").c_str(), FALSE));
    ASSERT_EQ(RunScript("copy " + machine + "\\t\\x.dll " + machine +
                            "\\app\\x.dll rebootnone\r\n"
                            "exec " +
                            machine + "\\true.exe\r\n",
                        result),
              0);
    CloseHandle(busy);
    // The two flags part here: the replacement still waits for a boot, but "rebootnone" does not
    // ask for a restart. The later start depends on the first flag and goes to RunOnce.
    EXPECT_TRUE(engine.IsRebootPending());
    EXPECT_FALSE(engine.IsRestartRequired());
    EXPECT_EQ(Values(HKEY_CURRENT_USER, ScriptEngine::kRunOnceKey).size(), 1u);
}

TEST_F(ScriptTest, StartsDeletesAndEvents) {
    WriteWinFile(engine.GetWorkingFolder() + "old.txt", "x");
    // Starts unset, so finding it set after the run shows that the script set it.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "ScriptDone");
    // Starts set, so the script's wait returns at once. It is a manual-reset event: the wait
    // leaves it set, and only the "reset" line can clear it.
    HANDLE ready = CreateEventA(nullptr, TRUE, TRUE, "ScriptReady");
    ASSERT_TRUE(event && ready);
    bool result = false;
    // Programs of the product's folders only: the update delivered this one.
    ASSERT_TRUE(CopyFileA("C:\\bin\\true", (engine.GetWorkingFolder() + "true.exe").c_str(), FALSE));
    ASSERT_EQ(RunScript("exec true.exe wait\r\n"
                        "delete old.txt\r\n"
                        "delete never.txt\r\n"
                        "setevent ScriptDone\r\n"
                        "waitforevent ScriptReady\r\n"
                        "setevent ScriptReady reset\r\n"
                        "exec such.exe\r\n",
                        result),
              0);
    // The missing never.txt gives only a warning; the failed start of such.exe is what makes the
    // result false.
    EXPECT_FALSE(result) << "the program that could not start failed the script";
    EXPECT_EQ(GetFileAttributesA((engine.GetWorkingFolder() + "old.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    // A timeout of 0 asks for the state without waiting: set for the first event, unset for the
    // second.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ready, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // One error for the failed start. The delete that found no file is logged but not notified.
    ASSERT_EQ(notifications.errors.size(), 1u);
    EXPECT_EQ(LogText().find("Script warning: file not deleted : never.txt, error: ") != std::string::npos,
              true);
    // The text must match the log letter for letter, including the two spaces before the comma.
    EXPECT_NE(LogText().find("Script error: coldn't execute file, line :exec such.exe  , error code = "),
              std::string::npos);
    CloseHandle(event);
    CloseHandle(ready);
}

TEST_F(ScriptTest, StopWhileWaitingForAnEventThatNeverComes) {
    EXPECT_EQ(Start("update -ProductName=Scripted -Server=s"), 0);
    auto owned = std::make_unique<ScriptEngine>();
    ScriptEngine* scripts = owned.get();
    engine.SetScriptEngine(std::move(owned));
    WriteWinFile(machine + "\\update.script", "waitforevent NeverThere\r\n");
    ASSERT_TRUE(scripts->Load(machine + "\\update.script", false));
    // The stop is signalled before Run, so the wait ends at its start. This needs no second thread
    // and explains the "0 seconds" in the message.
    engine.SignalStop();
    EXPECT_THROW(scripts->Run(), UpdateEngine::UpdaterReturnCodes);
    EXPECT_TRUE(Logged("Warning: canceled by user after 0 seconds of opening event: NeverThere"));
}

// The same unknown verb is run twice: with the break option it ends the script as failed, without
// it the script goes on and succeeds.
TEST_F(ScriptTest, UnknownVerbFailsOnlyWithTheBreak) {
    // Starts as true, so the false checked below must come from the run.
    bool result = true;
    ASSERT_EQ(RunScript("frobnicate x\r\ndelete nothing.txt\r\n", result, "-BreakScriptIfFail=yes"), 0);
    EXPECT_FALSE(result);
    EXPECT_TRUE(Logged("Script failed. Terminating script execution."));
    // The delete of a file that does not exist would have logged this warning, so its absence
    // shows that the second line was not reached.
    EXPECT_EQ(LogText().find("file not deleted"), std::string::npos);

    // A second engine for the run without the option. It uses the same product folder and writes
    // to the same log file.
    CUpdaterEngine other;
    other.SetCommandLine("update -ProductName=Scripted -Server=s");
    other.StartRun();
    auto owned = std::make_unique<ScriptEngine>();
    ScriptEngine* scripts = owned.get();
    other.SetScriptEngine(std::move(owned));
    WriteWinFile(machine + "\\second.script", "frobnicate x\r\n; a comment\r\n");
    ASSERT_TRUE(scripts->Load(machine + "\\second.script", false));
    // Neither the unknown verb nor the comment line counts as a failed line.
    EXPECT_TRUE(scripts->Run());
    EXPECT_FALSE(scripts->Load(machine + "\\absent.script", false));
    EXPECT_TRUE(Logged("Warning: script file not found: " + machine + "\\absent.script"));
    // The name does not follow the path given to Load: second.script was the last file loaded.
    EXPECT_EQ(scripts->ScriptFileName(), "update.script");
}

// A script acts only inside the product's folders: ".." that climbs out, an absolute path elsewhere, a
// source elsewhere, a program elsewhere and a link to elsewhere each fail the whole script, and nothing
// outside is written, read into the product or deleted.
TEST_F(ScriptTest, FileOperationsOutsideTheProductsFoldersFailTheScript) {
    // A sibling of the log file in the temporary folder, not under the engine's working folder.
    const std::string outside = Win(temp.Make("outside"));
    WriteWinFile(machine + "\\t\\a.dll", "new a");
    WriteWinFile(outside + "\\secret.txt", "secret");
    // By its path the link lies inside the product's folder; only resolving it shows that it leads
    // out.
    ASSERT_TRUE(LinkFolder(machine + "\\link", temp.Path() / "outside"));
    // One line that must be refused, with the part of the log message that tells why. In the
    // climbing path, substr(3) drops the drive and its backslash, so the rest can follow the row
    // of "..".
    struct Case {
        std::string line;
        const char* reason;
    } cases[] = {
        {"copy " + machine + "\\t\\a.dll " + machine + "\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\" +
             outside.substr(3) + "\\",
         "is outside the product's folders"},
        {"copy " + machine + "\\t\\a.dll " + outside + "\\", "is outside the product's folders"},
        {"copy " + outside + "\\secret.txt " + machine + "\\app\\", "is outside the product's folders"},
        {"delete " + outside + "\\secret.txt", "is outside the product's folders"},
        {"exec C:\\bin\\true", "is outside the product's folders"},
        {"copy " + machine + "\\t\\a.dll " + machine + "\\link\\", "a link on the way of the copy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        bool result = true;
        // The log grows over the cases. Only the text after this mark is searched, so a reason
        // logged by an earlier case cannot satisfy a later one.
        const size_t before = LogText().size();
        // The added second line would delete a.dll, which later cases still need as their source.
        // The refusal is reported through result, not as a raised code, hence the 0.
        ASSERT_EQ(RunScript(c.line + "\r\ndelete " + machine + "\\t\\a.dll\r\n", result), 0);
        EXPECT_FALSE(result);
        const std::string logged = LogText().substr(before);
        EXPECT_NE(logged.find(c.reason), std::string::npos) << logged;
        EXPECT_NE(logged.find("Script failed: it reaches outside the product's folders."), std::string::npos);
        EXPECT_EQ(ReadWinFile(machine + "\\t\\a.dll"), "new a") << "the lines after it never ran";
        EXPECT_EQ(ReadWinFile(outside + "\\secret.txt"), "secret");
        // Where a.dll would land if the plain copy outside, the climbing one or the one through
        // the link went through.
        EXPECT_EQ(GetFileAttributesA((outside + "\\a.dll").c_str()), INVALID_FILE_ATTRIBUTES);
        // Where the outside file would land if it were copied into the product.
        EXPECT_EQ(GetFileAttributesA((machine + "\\app\\secret.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    }
}
