// XML update scripts on a temporary machine folder: files from the update archive placed now or at the next
// boot, deletions, starts and restarts, and the scripts and archives that are refused.
#include <zip.h>

#include "EngineFixture.h"
#include "tendhost/common/UserSession.h"
#include "tendhost/update/tool/XmlScriptEngine.h"
#include "testsupport/ZipSample.h"

using UpdateEngine::XmlScriptEngine;
using UpdateTest::EngineTest;

namespace {

// PendingOperations reads the value that Windows keeps under this key for file moves put off until
// the next boot.
constexpr const char* kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// Returns the delayed moves as a flat list, two strings to a move: the source, then the target.
// The value is a run of null-terminated strings closed by an empty one, so the loop ends at the
// first empty string. A key or value that can't be read gives an empty list, the same as no
// pending moves.
std::vector<std::string> PendingOperations() {
    HKEY key = nullptr;
    std::vector<std::string> strings;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return strings;
    std::vector<char> buffer(65536, 0);
    // Two bytes less than the buffer are offered, so at least two zeros follow whatever is read
    // and the loop over the strings finds its end.
    DWORD size = static_cast<DWORD>(buffer.size() - 2);
    if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, nullptr,
                         reinterpret_cast<LPBYTE>(buffer.data()), &size) == ERROR_SUCCESS)
        for (const char* s = buffer.data(); *s; s += strlen(s) + 1)
            strings.push_back(s);
    RegCloseKey(key);
    return strings;
}

// Builds a script with all five sections, since Load refuses one that lacks a section. The caller
// gives the attributes of general and the inner XML of files, runs and restarts; left out, the
// last two stay empty but present.
std::string Script(const std::string& general, const std::string& files, const std::string& runs = "",
                   const std::string& restarts = "") {
    return "<?xml version=\"1.0\"?>\r\n<update>\r\n  <general " + general + "/>\r\n  <files>" + files +
           "</files>\r\n  <registry/>\r\n  <runs>" + runs + "</runs>\r\n  <restarts>" + restarts +
           "</restarts>\r\n</update>\r\n";
}

class XmlScriptTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The command line and StartRun come before GetWorkingFolder, because the folder asked for
        // is that of the started run.
        engine.SetCommandLine("update -ProductName=Xml -Server=s");
        engine.StartRun();
        folder = engine.GetWorkingFolder();
        ASSERT_TRUE(UpdateEngine::CreateFolderPath(folder));
        // A folder of the product's: the run's working folder is one.
        app = folder + "app";
        CreateDirectoryA(app.c_str(), nullptr);
        // The value has no trailing backslash, while the scripts write %APP%name. The tests expect
        // app\name from that, so the expansion has to supply the separator.
        engine.Tool().SetVariable("APP", app);
        NewScripts();
    }
    // The archive beside the script, from native paths of the working folder.
    void Archive(const std::vector<std::pair<std::string, std::string>>& members) {
        // This comes before the zip is written: an engine takes its script and archive with it
        // when it goes, so replacing the old one afterwards would delete the new archive.
        NewScripts();
        ASSERT_TRUE(EngineSamples::WriteZip(Native(folder + "update.qaf"), members));
    }
    // The native form of a path on C:, which the drive map of the tests shows as "/".
    static std::filesystem::path Native(const std::string& winPath) {
        std::string path = winPath.substr(2);
        for (char& ch : path)
            if (ch == '\\')
                ch = '/';
        return path;
    }
    // A script engine serves one run: a new one for each script.
    void NewScripts() {
        auto owned = std::make_unique<XmlScriptEngine>();
        // The raw pointer is taken before the move, which leaves owned empty.
        scripts = owned.get();
        engine.SetScriptEngine(std::move(owned));
    }
    // False means that either Load or Run refused, and the result doesn't tell which. The tests
    // therefore look for the log message as well.
    bool Apply(const std::string& script) {
        WriteWinFile(folder + "update.xml", script);
        if (!scripts->Load(folder + "update.xml", false))
            return false;
        return scripts->Run();
    }

    std::string folder, app;
    // Owned by engine, not by the fixture. It dangles once SetScriptEngine replaces or drops the
    // script engine, so NewScripts sets it again each time.
    XmlScriptEngine* scripts = nullptr;
};

}  // namespace

// All of these are refused by Load, before any file operation. One engine can serve the whole
// table because none of the scripts gets as far as Run.
TEST_F(XmlScriptTest, ScriptsWithoutTheirSectionsAreRefused) {
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"<update><general version=\"1\"/><files/><runs/><restarts/></update>",
         "Update failed! No 'registry' section in XML-script!"},
        {"<other/>", "Update failed! No 'update' section in XML-script!"},
        {"<update><files/><registry/><runs/><restarts/></update>",
         "Update failed! No 'general' section in XML-script!"},
        {"", "Update failed! Unable to load XML-script file!"},
    };
    for (const Case& c : cases) {
        WriteWinFile(folder + "update.xml", c.text);
        EXPECT_FALSE(scripts->Load(folder + "update.xml", false)) << c.message;
        EXPECT_TRUE(Logged(c.message)) << c.message;
    }
    WriteWinFile(folder + "update.xml", "<update><general");
    EXPECT_FALSE(scripts->Load(folder + "update.xml", false));
    EXPECT_NE(LogText().find("Update failed! "), std::string::npos);
    // A complete script is refused too when its file isn't called update.xml, the name that
    // ScriptFileName gives.
    WriteWinFile(folder + "other.xml", Script("version=\"1\"", ""));
    EXPECT_FALSE(scripts->Load(folder + "other.xml", false));
    EXPECT_EQ(scripts->ScriptFileName(), "update.xml");
}

// One script with five entries, each taking another path: a new file in new folders, a file that
// is already there, a name in other case, a removal and an entry for 64-bit systems. Only the file
// already there has to wait for the boot.
TEST_F(XmlScriptTest, FilesArePlacedNowOrAtTheNextBoot) {
    WriteWinFile(app + "\\existing.dll", "old existing");
    WriteWinFile(app + "\\obsolete.dll", "obsolete");
    // The members use forward slashes and Deep.DAT has capitals, while the script writes
    // bin\new.dll and deep.dat. Both spellings have to find their member.
    Archive({{"bin/new.dll", "new file"}, {"bin/existing.dll", "new existing"}, {"Deep.DAT", "deep"}});
    ASSERT_TRUE(Apply(Script("version=\"2.0.0.0\" archive=\"update.qaf\"",
                             "<file source=\"bin\\new.dll\" destination=\"%APP%sub\\tree\\new.dll\"/>"
                             "<file source=\"bin\\existing.dll\" destination=\"%APP%existing.dll\"/>"
                             "<file source=\"deep.dat\" destination=\"%APP%deep.dat\"/>"
                             "<file source=\"gone.dll\" destination=\"%APP%obsolete.dll\" remove=\"\"/>"
                             "<file source=\"x.dll\" destination=\"%CSIDL_SYSTEM_X64%x.dll\"/>")));
    EXPECT_EQ(ReadWinFile(app + "\\sub\\tree\\new.dll"), "new file");
    EXPECT_EQ(ReadWinFile(app + "\\deep.dat"), "deep");
    EXPECT_EQ(ReadWinFile(app + "\\existing.dll"), "old existing");
    // The new version waits under the added .qaf ending, and the old file keeps its content until
    // the boot.
    EXPECT_EQ(ReadWinFile(app + "\\existing.dll.qaf"), "new existing");
    EXPECT_EQ(ReadWinFile(app + "\\obsolete.dll"), "<missing>");
    std::vector<std::string> pending = PendingOperations();
    // One delayed move makes two strings. The removal of obsolete.dll adds none, as it is done at
    // once, although gone.dll is not in the archive and the remove attribute is empty.
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_NE(pending[0].find("existing.dll.qaf"), std::string::npos);
    // Windows puts an exclamation mark before the target when the move may replace an existing
    // file. Without it the move at boot would fail on the old existing.dll.
    EXPECT_EQ(pending[1].rfind("!", 0), 0u);
    EXPECT_TRUE(scripts->NeedReboot());
    EXPECT_TRUE(scripts->Finished());
    EXPECT_TRUE(engine.IsRestartRequired());
    EXPECT_TRUE(engine.IsRebootPending());
    EXPECT_TRUE(Logged("File is targeted for x64-bit IS: '%CSIDL_SYSTEM_X64%x.dll', skipping..."));
    EXPECT_TRUE(Logged("File 'bin\\new.dll' updated successfully.."));

    // With a reboot pending the new version waits beside the version file.
    std::string versionFile = app + "\\app.ver";
    WriteWinFile(versionFile, "1.0.0.0");
    // The third argument names the file that holds the version, marked by the leading @.
    // WriteVersion reaches it through the engine's StoreProductVersion.
    engine.Tool().SetOption("ProductVersion", "1.0.0.0", "@" + versionFile);
    scripts->WriteVersion("2.0.0.0");
    EXPECT_EQ(ReadWinFile(versionFile), "1.0.0.0");
    EXPECT_EQ(ReadWinFile(versionFile + ".qaf"), "2.0.0.0");
    // The two strings of existing.dll and two more for the version file.
    EXPECT_EQ(PendingOperations().size(), 4u);

    // The script and its archive go with the engine.
    engine.SetScriptEngine(nullptr);
    EXPECT_EQ(ReadWinFile(folder + "update.qaf"), "<missing>");
    EXPECT_EQ(ReadWinFile(folder + "update.xml"), "<missing>");
}

// The three table cases fail while the file list is built, so they share the second log message.
// They cover a source that climbs out of the folder, a member the archive lacks and a variable
// nobody has set, which leaves only '\a.dll' of the path.
TEST_F(XmlScriptTest, RefusedArchivesAndEntries) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> members;
        std::string files;
        const char* message;
    } cases[] = {
        {{{"../evil.dll", "x"}},
         "<file source=\"..\\evil.dll\" destination=\"%APP%evil.dll\"/>",
         "Bad file name in XML-script! '..\\evil.dll'"},
        {{{"a.dll", "x"}},
         "<file source=\"b.dll\" destination=\"%APP%b.dll\"/>",
         "File 'b.dll' is missing in update archive!"},
        {{{"a.dll", "x"}},
         "<file source=\"a.dll\" destination=\"%NOWHERE%\\a.dll\"/>",
         "Bad system variable in path! '\\a.dll'"},
    };
    for (const Case& c : cases) {
        Archive(c.members);
        EXPECT_FALSE(Apply(Script("version=\"2\" archive=\"update.qaf\"", c.files))) << c.message;
        EXPECT_TRUE(Logged(c.message)) << c.message;
        EXPECT_TRUE(Logged("ERROR obtaining update file list!"));
    }
    EXPECT_EQ(ReadWinFile(Win(temp.Path()) + "\\evil.dll"), "<missing>");

    // An entry that fails its CRC-32 is not placed, and nothing of it stays.
    NewScripts();
    zipFile zip = zipOpen64(Native(folder + "update.qaf").c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    zip_fileinfo info{};
    // The last argument opens the entry in raw mode with method 0, plain storing. In raw mode the
    // library takes the size and the CRC-32 from the caller instead of computing them.
    ASSERT_EQ(zipOpenNewFileInZip2(zip, "bad.dll", &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1), ZIP_OK);
    zipWriteInFileInZip(zip, "data", 4);
    // The size of 4 is right for "data", but 12345 is not its CRC-32. The entry can thus be read
    // in full and fails only at the check.
    zipCloseFileInZipRaw(zip, 4, 12345);
    zipClose(zip, nullptr);
    EXPECT_FALSE(Apply(Script("version=\"2\" archive=\"update.qaf\"",
                              "<file source=\"bad.dll\" destination=\"%APP%bad.dll\"/>")));
    EXPECT_TRUE(Logged("Unable to extract file from archive 'bad.dll'!"));
    EXPECT_EQ(ReadWinFile(app + "\\bad.dll"), "<missing>");
    // The working folder is looked at as well as the target, since a partly extracted file could
    // have stayed in either.
    EXPECT_EQ(ReadWinFile(folder + "bad.dll"), "<missing>");

    // Without an archive there is nothing to update.
    NewScripts();
    EXPECT_FALSE(Apply(Script("version=\"2\"", "")));
    EXPECT_TRUE(Logged("Update archive specified but no files listed for update!.."));
    // Here the archive is named and the version left out, which is refused with a message of its
    // own.
    EXPECT_FALSE(Apply(Script("archive=\"update.qaf\"", "")));
    EXPECT_TRUE(Logged("ERROR obtaining update version!"));
}

// Files are placed and deleted only inside the product's folders, walked without following links: each
// escape fails the script before any file of it is placed, and nothing outside changes.
TEST_F(XmlScriptTest, FileOperationsOutsideTheProductsFoldersFailTheScript) {
    const std::string outside = Win(temp.Make("outside"));
    WriteWinFile(outside + "\\secret.txt", "secret");
    // The link lies inside app, so a path through it looks like one of the product's and only a
    // walk that checks each folder can notice it.
    ASSERT_TRUE(LinkFolder(app + "\\link", temp.Path() / "outside"));
    struct Case {
        std::string destination;
        bool remove;
        const char* reason;
    } cases[] = {
        {outside + "\\a.dll", false, "is outside the product's folders"},
        {"%APP%..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\" + outside.substr(3) + "\\a.dll", false,
         "is outside the product's folders"},
        {outside + "\\secret.txt", true, "is outside the product's folders"},
        {"%APP%link\\a.dll", false, "Script error: a link on the way to"},
    };
    // The second destination climbs with .. up to the drive root, where further steps have no
    // effect, and goes down again into outside; substr(3) cuts the drive and its backslash. The
    // third tries to remove a file instead of placing one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        Archive({{"a.dll", "new a"}, {"b.dll", "new b"}});
        // Three cases share one reason, so the search starts where the log ended before this
        // script. Otherwise the message of the first case would satisfy the later ones.
        const size_t before = LogText().size();
        std::string files = "<file source=\"b.dll\" destination=\"%APP%b.dll\"/>";
        // The escaping entry goes in front of the harmless b.dll. If b.dll turned up in app, the
        // script would have gone on past the refusal.
        files = "<file source=\"a.dll\" destination=\"" + c.destination + "\"" +
                (c.remove ? " remove=\"\"" : "") + "/>" + files;
        EXPECT_FALSE(Apply(Script("version=\"2\" archive=\"update.qaf\"", files)));
        EXPECT_NE(LogText().substr(before).find(c.reason), std::string::npos) << LogText().substr(before);
        EXPECT_EQ(ReadWinFile(outside + "\\secret.txt"), "secret");
        EXPECT_EQ(ReadWinFile(outside + "\\a.dll"), "<missing>");
        EXPECT_EQ(ReadWinFile(app + "\\b.dll"), "<missing>") << "the script stopped at its first entry";
    }
}

TEST_F(XmlScriptTest, RunsAndRestarts) {
    Archive({{"a.dll", "a"}});
    std::string files = "<file source=\"a.dll\" destination=\"%APP%a.dll\"/>";
    // C:\bin\true is the system's true program seen through the drive map. It ends at once with
    // success whatever its parameters, so only the starting is tested.
    ASSERT_TRUE(
        Apply(Script("version=\"2\" archive=\"update.qaf\" need_reboot=\"yes\"", files,
                     "<run path=\"C:\\bin\\true\" params=\"--x\"/>",
                     "<restart path=\"C:\\bin\\true\" unload_params=\"unload\" load_params=\"load\"/>")));
    // No reboot is expected in spite of need_reboot="yes": a.dll was not there before and could be
    // placed at once.
    EXPECT_FALSE(scripts->NeedReboot());
    EXPECT_FALSE(engine.IsRestartRequired());
    EXPECT_EQ(ReadWinFile(app + "\\a.dll"), "a");

    // run_as_user with any value, "0" too, needs a user's session; here nobody is logged on.
    if (FindExplorerProcessId() == 0) {
        // Checked only where no Explorer process is found, because with a user logged on the
        // program could start and the script succeed.
        Archive({{"a.dll", "a"}});
        EXPECT_FALSE(Apply(Script("version=\"2\" archive=\"update.qaf\"", files,
                                  "<run path=\"C:\\bin\\true\" params=\"p\" run_as_user=\"0\"/>")));
        EXPECT_TRUE(Logged("Unable to run 'C:\\bin\\true' with params 'p'!"));
    }
    Archive({{"a.dll", "a"}});
    EXPECT_FALSE(Apply(Script("version=\"2\" archive=\"update.qaf\"", files, "",
                              "<restart path=\"C:\\no\\such.exe\" load_params=\"l\"/>")));
    EXPECT_TRUE(Logged("Unable to start process 'C:\\no\\such.exe' with params 'l'"));
    Archive({{"a.dll", "a"}});
    // An empty path is refused while the section is read, unlike the missing program above, which
    // fails only when it is started.
    EXPECT_FALSE(Apply(Script("version=\"2\" archive=\"update.qaf\"", files, "", "<restart path=\"\"/>")));
    EXPECT_TRUE(Logged("ERROR reading 'restarts' section of XML-script!"));
}

TEST(ScriptEngineFactory, TypeTwoIsTheXmlEngine) {
    // The script file name is what tells the two kinds of engine apart here, so no run has to be
    // set up.
    EXPECT_EQ(UpdateEngine::CreateScriptEngine(2)->ScriptFileName(), "update.xml");
    EXPECT_EQ(UpdateEngine::CreateScriptEngine(1)->ScriptFileName(), "update.script");
}
