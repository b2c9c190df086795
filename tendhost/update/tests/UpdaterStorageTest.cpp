// The defaults step and the storages options are written back to: files, registry values and the
// [General] section of a variables file.
#include <shlobj.h>

#include "EngineFixture.h"

using UpdateEngine::CUpdaterEngine;
using UpdateTest::EngineTest;

namespace {

// Drives the engine's defaults step and its write-back calls against real files and registry
// values, then compares the option store with what was stored. Each option has a value and a
// storage string whose first character picks the kind of place: @ for a file, # for a registry
// value, < for a variables file. ApplyDefaults fills both, and the Store and Write calls use the
// storage to find where a new value goes. The script engine here is a stub that gives a file name
// and remembers its owner.
class NamedScripts : public UpdateEngine::IScriptEngine {
public:
    explicit NamedScripts(std::string name) : m_name(std::move(name)) {}
    std::string ScriptFileName() const override { return m_name; }
    bool Load(const std::string&, bool) override { return false; }
    bool Run() override { return false; }
    void WriteVersion(const std::string&) override {}
    // Keeps the pointer without owning it, so a test can check which engine SetScriptEngine passed
    // on.
    void SetEngine(CUpdaterEngine* engine) override { owner = engine; }
    CUpdaterEngine* owner = nullptr;

private:
    std::string m_name;
};

class StorageTest : public EngineTest {
protected:
    // A tool set up as the run's start does it, for the product given.
    void Prepare(const std::string& commandLine) {
        engine.SetCommandLine(commandLine);
        CUETool& tool = engine.Tool();
        tool.Reset();
        tool.Init(CUpdaterEngine::OptionKeys(), 39, CUpdaterEngine::CommandWords(), 6, "Server", "LookupDir");
        tool.SetBaseFolder(engine.GetDataFolder());
        // The engine already has the line from SetCommandLine; this turns it into options, after
        // Init has given the tool its keys.
        tool.ReadCommandLine(commandLine);
    }
    std::string VariablesFile(const std::string& content) {
        std::filesystem::path file = temp.WriteFile("vars.ini", content);
        return Win(file);
    }
};

}  // namespace

TEST_F(StorageTest, DefaultsComeFromTheRegistryAndTheDataFolder) {
    SetString(HKEY_LOCAL_MACHINE, "Software", "ProductCode", "ABCD-1234");
    SetString(HKEY_CURRENT_USER, "Software", "Abbr", "RIVAZ");
    SetString(HKEY_LOCAL_MACHINE, "Software\\Fullguard", "CustomerEmail", "a@b.c");
    // Present but empty: the value still counts as set, and its storage is kept for a later
    // write-back.
    SetString(HKEY_LOCAL_MACHINE, "Software", "oid", "");
    SetString(HKEY_CURRENT_USER, "Software\\Fullguard", "suspicious", "3");
    Prepare("check -ProductName=Fullguard -ProductFamily=\" 12 \"");
    WriteWinFile(engine.GetDataFolder() + "up.dat", "upd.example.com  \r\nsecond line\r\n");
    WriteWinFile(engine.GetDataFolder() + "pv.dat", "1.2.3.4\n");
    engine.SetScriptEngine(std::make_unique<NamedScripts>("update.script"));
    engine.ApplyDefaults();

    CUETool& tool = engine.Tool();
    // An empty storage marks a default that came from no file or registry value; the others name
    // the exact place that supplied the value.
    struct Expect {
        const char* option;
        std::string value;
        std::string storage;
    } expected[] = {
        {"ProductCode", "ABCD-1234", "#HKLM\\Software\\ProductCode"},
        {"ProductAbbreviation", "RIVAZ", "#HKCU\\Software\\Abbr"},
        {"CustomerEmail", "a@b.c", "#HKLM\\Software\\Fullguard\\CustomerEmail"},
        {"OID", "", "#HKLM\\Software\\oid"},
        {"Suspicious", "3", "#HKCU\\Software\\Fullguard\\suspicious"},
        {"Server", "http://upd.example.com/", "@" + engine.GetDataFolder() + "up.dat"},
        {"ProductVersion", "1.2.3.4", "@" + engine.GetDataFolder() + "pv.dat"},
        {"UseSSL", "no", ""},
        {"Appearance", "Normal", ""},
        {"DefaultScript", "update.script", ""},
        {"VersionFile", "pv.dat", ""},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.option);
        EXPECT_EQ(tool.GetOption(e.option), e.value);
        EXPECT_EQ(tool.GetOptionStorage(e.option), e.storage);
    }
    // An empty registry value still counts as read for OID.
    EXPECT_EQ(tool.GetOptionCount("OID"), 1);
    EXPECT_EQ(engine.GetProductFamily(), 12);
}

TEST_F(StorageTest, EmptyProductCodeAndNoProductNameLeaveOptionsEmpty) {
    // Unlike OID, an empty ProductCode is treated as absent, so its option count stays 0.
    SetString(HKEY_LOCAL_MACHINE, "Software", "ProductCode", "");
    SetString(HKEY_LOCAL_MACHINE, "Software", "Abbr", "FG");
    Prepare("check -ProductName=Fullguard");
    engine.ApplyDefaults();
    EXPECT_EQ(engine.Tool().GetOptionCount("ProductCode"), 0);
    EXPECT_EQ(engine.Tool().GetOption("ProductAbbreviation"), "FG");

    // Abbr is still in the registry here, so the empty abbreviation below comes from the missing
    // product name and not from a missing value.
    CUpdaterEngine unnamed;
    unnamed.SetCommandLine("check");
    unnamed.Tool().Init(CUpdaterEngine::OptionKeys(), 39, CUpdaterEngine::CommandWords(), 6, "Server",
                        "LookupDir");
    unnamed.ApplyDefaults();
    EXPECT_EQ(unnamed.Tool().GetOption("ProductAbbreviation"), "");
    EXPECT_EQ(unnamed.Tool().GetOption("Server"), "");
    EXPECT_EQ(unnamed.Tool().GetOption("UseSSL"), "no");
    // The text script engine the engine starts with names the default script.
    EXPECT_EQ(unnamed.Tool().GetOption("DefaultScript"), "update.script");
}

TEST_F(StorageTest, DefaultScriptAndProductFamilyForms) {
    // Script and family are separate checks sharing a row. A script name starting with @ is a file
    // in the data folder that holds the name, so @script.txt gives update.xml and a missing file
    // gives an empty option. A family that is no number, is negative or does not fit 32 bits, such
    // as 99999999999, becomes 0 with a warning.
    struct Case {
        const char* script;
        const char* family;
        std::string defaultScript;
        int32_t number;
        bool warned;
    } cases[] = {
        {"@script.txt", "", "update.xml", 0, false},
        {"@missing.txt", "abc", "", 0, true},
        {"plain.script", "-3", "plain.script", 0, true},
        {"", "99999999999", "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        CUpdaterEngine e;
        e.SetCommandLine("check -ProductName=Fam");
        CUETool& tool = e.Tool();
        tool.Init(CUpdaterEngine::OptionKeys(), 39, CUpdaterEngine::CommandWords(), 6, "Server", "LookupDir");
        tool.SetBaseFolder(e.GetDataFolder());
        if (*c.family)
            tool.SetOption("ProductFamily", c.family, "");
        WriteWinFile(e.GetDataFolder() + "script.txt", "update.xml\r\n");
        auto scripts = std::make_unique<NamedScripts>(c.script);
        NamedScripts* raw = scripts.get();
        e.SetScriptEngine(std::move(scripts));
        EXPECT_EQ(raw->owner, &e);
        // The log grows over all rows, so a warning shows as more lines than before, not as a
        // fixed count.
        std::vector<std::string>::size_type before = LogLines().size();
        e.ApplyDefaults();
        EXPECT_EQ(tool.GetOption("DefaultScript"), c.defaultScript);
        EXPECT_EQ(e.GetProductFamily(), c.number);
        EXPECT_EQ(LogLines().size() > before, c.warned);
    }
    EXPECT_TRUE(Logged("Warning: incorrect value for ProductFamily option, defaulting to 0."));
}

TEST_F(StorageTest, FileAndRegistryWriteBack) {
    Prepare("check -ProductName=Back");
    CUETool& tool = engine.Tool();
    // The folder new does not exist yet, so storing the version has to create it first.
    std::string file = Win(temp.Path()) + "\\new\\pv.dat";
    tool.SetOption("ProductVersion", "1.0.0.0", "@" + file);
    tool.SetOption("ProductAbbreviation", "A", "#HKCU\\Software\\Back\\Abbr");
    tool.SetOption("OID", "o", "#Software\\Back\\oid");
    // An empty storage here and an unknown first character on the next option name no place to
    // write to; the test asks just that storing them returns.
    tool.SetOption("ProductCode", "1234", "");
    tool.SetOption("Suspicious", "s", "?elsewhere");
    engine.StoreProductVersion("2.0.0.0");
    engine.StoreProductAbbreviation("RIVAZ");
    engine.StoreOid("new-oid");
    engine.StoreProductCode("9999");
    engine.StoreSuspicious("x");
    EXPECT_EQ(ReadWinFile(file), "2.0.0.0");
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, "Software\\Back", "Abbr"), "RIVAZ");
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, "Software\\Back", "oid"), "new-oid");
    // The option store itself keeps the old values.
    EXPECT_EQ(tool.GetOption("ProductVersion"), "1.0.0.0");

    // The stored value holds no terminating zero.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Back", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "Abbr", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // RIVAZ is five characters; a stored terminator would make this 6.
    EXPECT_EQ(size, 5u);
    RegCloseKey(key);
}

// The text after # splits into an optional hive, a key path and, after the last backslash, the
// value name. Without a hive it means HKEY_LOCAL_MACHINE, hive names match in any case, and a
// storage with no key path writes nothing.
TEST_F(StorageTest, RegistryStorageForms) {
    struct Case {
        const char* storage;
        HKEY root;
        const char* key;
        const char* name;
        bool written;
    } cases[] = {
        {"#HKCU\\Software\\R1\\v", HKEY_CURRENT_USER, "Software\\R1", "v", true},
        {"#hklm\\Software\\R2\\v", HKEY_LOCAL_MACHINE, "Software\\R2", "v", true},
        {"#Software\\R3\\v", HKEY_LOCAL_MACHINE, "Software\\R3", "v", true},
        {"#HKU\\v", HKEY_USERS, "", "v", false},
        {"#HKCU\\v", HKEY_CURRENT_USER, "", "v", false},
        {"#novalue", HKEY_LOCAL_MACHINE, "", "novalue", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storage);
        engine.WriteRegistryStorage(c.storage, "value");
        EXPECT_EQ(GetString(c.root, c.key, c.name) == "value", c.written);
    }
}

// The name must match whole, in any letter case, on a line under [General], so MyProductVersionOld
// and lines starting with ; stay as they are. Everything after the equals sign is replaced,
// including a leading blank, while the indent and the line end are kept. If [General] has no such
// line, a blank line and a further [General] section go to the end of the file, even when one
// exists already.
TEST_F(StorageTest, VariablesFileLinesAreReplacedOnlyInGeneral) {
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"[General]\r\nProductVersion=1.0.0.0\r\n[Other]\r\nX=1\r\n",
         "[General]\r\nProductVersion=2.0.0.0\r\n[Other]\r\nX=1\r\n"},
        {"[general]\r\nProductVersion= 1.0.0.0\r\n", "[general]\r\nProductVersion=2.0.0.0\r\n"},
        {"[General]\r\nMyProductVersionOld=5\r\nProductVersion  =1\r\n",
         "[General]\r\nMyProductVersionOld=5\r\nProductVersion  =2.0.0.0\r\n"},
        {"[Vars]\r\nProductVersion=9\r\n[General]\r\nproductversion=1",
         "[Vars]\r\nProductVersion=9\r\n[General]\r\nproductversion=2.0.0.0"},
        {"[General]\r\n;ProductVersion=0\r\n  ProductVersion=1\n; ProductVersion=x\n",
         "[General]\r\n;ProductVersion=0\r\n  ProductVersion=2.0.0.0\n; ProductVersion=x\n"},
        {"[Variables]\r\nA=1\r\n", "[Variables]\r\nA=1\r\n\r\n[General]\r\nProductVersion=2.0.0.0\r\n"},
        {"ProductVersion=1\r\n[General]\r\nServer=x\r\n",
         "ProductVersion=1\r\n[General]\r\nServer=x\r\n\r\n[General]\r\nProductVersion=2.0.0.0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        std::string path = VariablesFile(c.before);
        engine.WriteVariablesFileStorage(" <" + path + " ", " ProductVersion ", " 2.0.0.0 ");
        EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "vars.ini"), c.after);
        // What was written is what the next run reads.
        CUETool reader;
        reader.Init(CUpdaterEngine::OptionKeys(), 39, CUpdaterEngine::CommandWords(), 6, "Server",
                    "LookupDir");
        // In the last row the file now has two [General] sections, and the reader must find the
        // variable in the second.
        ASSERT_TRUE(reader.ReadVariablesFile(path));
        EXPECT_EQ(reader.GetOption("ProductVersion"), "2.0.0.0");
        // The reader records the storage in the form the writer takes, so a value read from this
        // file can be written back to it.
        EXPECT_EQ(reader.GetOptionStorage("ProductVersion"), "<" + path);
    }
}

// The calls fail for different reasons: a storage without <, an empty variable name and a file
// that does not exist. None throws, and each adds one warning.
TEST_F(StorageTest, VariablesFileFailuresAreOnlyLogged) {
    engine.WriteVariablesFileStorage("@not-a-variables-file", "ProductVersion", "1");
    engine.WriteVariablesFileStorage("<x", "", "1");
    std::string missing = Win(temp.Path()) + "\\missing.ini";
    engine.WriteVariablesFileStorage("<" + missing, "ProductVersion", "1");
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "Warning: can't write value to file, storage name: \"@not-a-variables-file\", variable name: "
              "\"ProductVersion\"");
    EXPECT_EQ(lines[1], "Warning: can't write value to file, storage name: \"<x\", variable name: \"\"");
    EXPECT_EQ(
        lines[2].rfind(
            "Warning: can't write \"ProductVersion\" variable into file " + missing + ", error code: ", 0),
        0u);
    EXPECT_FALSE(std::filesystem::exists(temp.Path() / "missing.ini"));
}

// One call replaces one name: %A%%B%file becomes C:\a\%B%file, with a backslash added after the
// value. An unknown name, a variable with an empty value or a lone percent sign leaves the path
// unchanged.
TEST_F(StorageTest, ExpandVariableReplacesTheFirstNameOnly) {
    CUETool& tool = engine.Tool();
    tool.SetVariable("A", "C:\\a");
    tool.SetVariable("B", "C:\\b");
    tool.SetVariable("EMPTY", "");
    struct Case {
        const char* path;
        const char* expanded;
    } cases[] = {
        {"%A%%B%file", "C:\\a\\%B%file"}, {"x%A%y", "xC:\\a\\y"},       {"%UNKNOWN%f", "%UNKNOWN%f"},
        {"%EMPTY%f", "%EMPTY%f"},         {"only % one", "only % one"},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        engine.ExpandVariable(path);
        EXPECT_EQ(path, c.expanded) << c.path;
    }
}

TEST_F(StorageTest, ToolsVersionInAFileOrARegistryValue) {
    Prepare("update -ProductName=Tools");
    CUETool& tool = engine.Tool();
    std::string publicData = Win(temp.Path()) + "\\public";
    tool.SetVariable("PUBLIC_APPDATA", publicData);
    // Nothing is stored yet, so the read gives an empty text; afterwards the option holds the
    // default storage with the product name in it, as the next check shows.
    EXPECT_EQ(engine.ReadToolsVersion(), "");
    EXPECT_EQ(tool.GetOption("MultimoduleStorage"), ".@%PUBLIC_APPDATA%Tools\\ToolsVersion.dat");
    // Just the public folder is made here; the Tools folder under it is left for WriteToolsVersion
    // to create.
    CreateDirectoryA(publicData.c_str(), nullptr);
    engine.WriteToolsVersion("engine=1.2.3.4\r\nbases=5");
    EXPECT_EQ(ReadWinFile(publicData + "\\Tools\\ToolsVersion.dat"), "engine=1.2.3.4\r\nbases=5");
    EXPECT_EQ(engine.ReadToolsVersion(), "engine=1.2.3.4\r\nbases=5");

    // After the leading dot comes the same registry form as in other storages. The value does not
    // exist yet, and the text in the file is not used instead.
    tool.SetOption("MultimoduleStorage", ".#HKLM\\Software\\Tools\\ToolsVersion", "");
    EXPECT_EQ(engine.ReadToolsVersion(), "");
    engine.WriteToolsVersion("tools=7");
    EXPECT_EQ(engine.ReadToolsVersion(), "tools=7");
    tool.SetOption("MultimoduleStorage", ".xother", "");
    EXPECT_EQ(engine.ReadToolsVersion(), "");
}
