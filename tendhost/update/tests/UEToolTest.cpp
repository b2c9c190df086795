// Variables, expansion, references and the readers of the update tool, over real files and the key store.
#include <shlobj.h>

#include "ToolFixture.h"
#include "LogCapture.h"
#include "qcl/Log.h"
#include "tendhost/update/storage/CipheredSettings.h"

using UpdateTest::ToolTest;

TEST_F(ToolTest, VariablesAndTheirLifecycle) {
    // The folder is asked from the shell and not written out, so the test holds wherever Windows
    // is installed.
    char windows[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, windows, CSIDL_WINDOWS, FALSE));
    EXPECT_EQ(tool.GetVariable("CSIDL_WINDOWS"), windows);
    // Blanks at both ends of name and value are cut, but the one inside the name belongs to it.
    tool.SetVariable("  Data Dir ", "  C:\\data  ");
    EXPECT_EQ(tool.GetVariable("data dir"), "C:\\data");
    // Names ignore case, so this replaces the value above and does not add a second variable.
    tool.SetVariable("DATA DIR", "C:\\other");
    EXPECT_EQ(tool.GetVariable("Data Dir"), "C:\\other");
    // An unknown name gives an empty string, the same as a variable that is set to nothing.
    EXPECT_EQ(tool.GetVariable("absent"), "");

    ASSERT_TRUE(tool.ReadScriptFile(File("a.script", "copy x y\n")));
    // Makes sure there is a script line to lose; otherwise the check after Reset would prove
    // nothing.
    ASSERT_EQ(tool.ScriptLines().size(), 1u);
    tool.Reset();
    // Reset drops the folder variables along with those set by hand, so a tool needs Init again
    // before its next run.
    EXPECT_EQ(tool.GetVariable("CSIDL_WINDOWS"), "");
    EXPECT_EQ(tool.GetVariable("Data Dir"), "");
    // The next run never replays the lines of this one.
    EXPECT_TRUE(tool.ScriptLines().empty());
}

TEST_F(ToolTest, Expansion) {
    // These folder values have no closing backslash. Expansion adds one, so "%A%file" gives
    // C:\x\file, while "%A%\file" ends up with two. An empty value adds nothing.
    tool.SetVariable("A", "C:\\x");
    tool.SetVariable("B", "D:\\y");
    tool.SetVariable("EMPTY", "");
    struct Case {
        const char* text;
        const char* expanded;
    } cases[] = {
        {"%A%file", "C:\\x\\file"},
        {"%A%\\file", "C:\\x\\\\file"},
        {"{A}file", "C:\\x\\file"},
        // Once no two "%" are left, expansion stops: the other form stays.
        {"%A%{B}", "C:\\x\\{B}"},
        {"{B}%A%", "{B}C:\\x\\"},
        // The delimited name is replaced, not an earlier bare copy of it, and also at the very start.
        {"A%A%", "AC:\\x\\"},
        {"%A%", "C:\\x\\"},
        {"100%%", "100%"},
        {"%UNDEFINED%x", "x"},
        {"{UNDEFINED}x", "{UNDEFINED}x"},
        {"%%A%", "C:\\x\\"},
        {"%EMPTY%end", "end"},
        {"plain", "plain"},
    };
    // The percent form goes first, as long as two "%" are left. "%%" shrinks to one "%", which can
    // then open a name: "%%A%" becomes "%A%" and then C:\x\. An undefined name vanishes in the
    // percent form but stays as written in braces.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // ExpandVariables rewrites its argument, so it works on a copy of the row's text.
        std::string text = c.text;
        EXPECT_TRUE(tool.ExpandVariables(text));
        EXPECT_EQ(text, c.expanded);
    }
    EXPECT_EQ(TextBetween("a%b%c", "%", "%"), "b");
    // Without a closing delimiter the result is empty, not the rest of the text.
    EXPECT_EQ(TextBetween("a%b", "%", "%"), "");

    // A value that names itself ends with an error instead of expanding for ever.
    tool.SetVariable("SELF", "x%SELF%");
    // These two name each other and neither names itself, so a check for a variable's own name in
    // its value would not stop the loop.
    tool.SetVariable("PING", "%PONG%");
    tool.SetVariable("PONG", "%PING%");
    for (const char* looping : {"%SELF%", "a%PING%b"}) {
        std::string text = looping;
        EXPECT_FALSE(tool.ExpandVariables(text));
        // A failed expansion leaves the text as it came in, with no half-replaced names.
        EXPECT_EQ(text, looping);
    }
    EXPECT_FALSE(log.lines.empty());
}

TEST_F(ToolTest, FileReferences) {
    File("one.txt", "v\nsecond\n");
    // Only the first line counts. Its trailing blanks, tab and CR are cut but its leading blanks
    // stay, so the value is "  value".
    File("crlf.txt", "  value  \t\r\nnext");
    File("spaces.txt", "   \n");
    File("empty.txt", "");
    struct Case {
        std::string reference;
        bool ok;
        std::string value;
    } cases[] = {
        {"@one.txt", true, "v"},
        {"@crlf.txt", true, "  value"},
        {"@spaces.txt", true, "   \n"},
        {"@empty.txt", false, "file error."},
        {"@" + Win(temp.Path() / "one.txt"), true, "v"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        std::string value, source;
        // After a failure the value may hold a message or a path, so callers must look at the
        // result before they use it.
        EXPECT_EQ(tool.ReadFileReference(c.reference, value, source), c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(source.empty(), !c.ok);
    }
    std::string value = "@missing.txt", source;
    // The same string serves as reference and result, which the method has to allow. For a missing
    // file it comes back as the full path, which is what the "couldn't read" warning prints.
    EXPECT_FALSE(tool.ReadFileReference(value, value, source));
    EXPECT_EQ(value, Win(temp.Path()) + "\\missing.txt");
    // A folder variable in the reference is resolved first.
    tool.SetVariable("HERE", Win(temp.Path()));
    // No backslash is written after the variable because expansion supplies it. The source then
    // records the resolved path, not the reference as typed.
    value = "@%HERE%one.txt";
    ASSERT_TRUE(tool.ReadFileReference(value, value, source));
    EXPECT_EQ(source, "@" + Win(temp.Path()) + "\\one.txt");
}

TEST_F(ToolTest, RegistryReferences) {
    const char* key = "Software\\UpdateToolTest";
    // Both hives hold "Text" with different contents, so the value read tells which hive was used.
    SetString(HKEY_LOCAL_MACHINE, key, "Text", "machine text");
    SetString(HKEY_CURRENT_USER, key, "Text", "user text");
    // Without a hive in the reference, the machine hive is tried first and the user hive second;
    // this value can only be found by the second step. The source names the hive that answered.
    SetString(HKEY_CURRENT_USER, key, "UserOnly", "only here");
    SetNumber(HKEY_LOCAL_MACHINE, key, "Count", 42);
    // Numbers come back as signed decimal text: 0x80000001 is 2147483649, and less 4294967296 that
    // is -2147483647.
    SetNumber(HKEY_LOCAL_MACHINE, key, "Negative", 0x80000001);
    // The value exists, but a string of type REG_EXPAND_SZ is not accepted, so the read fails as
    // if it were missing.
    SetString(HKEY_LOCAL_MACHINE, key, "Expand", "%PATH%", REG_EXPAND_SZ);
    struct Case {
        std::string reference;
        bool ok;
        std::string value;
        std::string source;
    } cases[] = {
        {"#HKLM\\Software\\UpdateToolTest\\Count", true, "42", "#HKLM\\Software\\UpdateToolTest\\Count"},
        {"#HKLM\\Software\\UpdateToolTest\\Negative", true, "-2147483647",
         "#HKLM\\Software\\UpdateToolTest\\Negative"},
        {"#hkcu\\Software\\UpdateToolTest\\Text", true, "user text", "#HKCU\\Software\\UpdateToolTest\\Text"},
        {"#Software\\UpdateToolTest\\Text", true, "machine text", "#HKLM\\Software\\UpdateToolTest\\Text"},
        {"#Software\\UpdateToolTest\\UserOnly", true, "only here",
         "#HKCU\\Software\\UpdateToolTest\\UserOnly"},
        {"#HKLM\\Software\\UpdateToolTest\\Expand", false, "#HKLM\\Software\\UpdateToolTest\\Expand", ""},
        {"#HKLM\\Software\\UpdateToolTest\\Missing", false, "#HKLM\\Software\\UpdateToolTest\\Missing", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        // The source starts with a leftover text, so that a failed read has to clear it and cannot
        // merely leave it alone.
        std::string value = c.reference, source = "stale";
        EXPECT_EQ(tool.ReadRegistryReference("Name", value, source), c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(source, c.source);
    }
    EXPECT_TRUE(log.Has("Warning: unable to read from registry: #HKLM\\Software\\UpdateToolTest\\Missing"));

    // HKEY_USERS names the hive of a uid; what is read there is recorded as HKCU.
    HKEY own = nullptr;
    // Runs only where the key store has a hive named "0"; elsewhere the block is skipped and the
    // test still passes.
    if (RegOpenKeyExA(HKEY_USERS, "0\\Software\\UpdateToolTest", 0, KEY_READ, &own) == ERROR_SUCCESS) {
        RegCloseKey(own);
        std::string value = "#HKU\\0\\Software\\UpdateToolTest\\UserOnly", source;
        EXPECT_TRUE(tool.ReadRegistryReference("Name", value, source));
        EXPECT_EQ(value, "only here");
        EXPECT_EQ(source, "#HKCU\\0\\Software\\UpdateToolTest\\UserOnly");
    }

    // Malformed references fail without a warning.
    log.lines.clear();
    // Taken by value because the method writes to its argument. The three lack, in turn, a
    // backslash, a key between hive and value, and anything after the hive.
    for (std::string bad : {"#nobackslash", "#HKLM\\Value", "#HKU\\"}) {
        std::string source;
        EXPECT_FALSE(tool.ReadRegistryReference("Name", bad, source));
    }
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(ToolTest, EncipheredFallback) {
    // The names are enciphered as well as the value, so the tool finds the entry only if it works
    // with the same machine key.
    CSettingsCipher machine(CSettingsCipher::MachineKey());
    // The key name starts with its plain parent and counts on Encipher appending to what the
    // string already holds.
    std::string keyName = "Software\\", valueName, value;
    machine.Encipher("Telvar Product", keyName);
    machine.Encipher("Serial", valueName);
    machine.Encipher("AB-12-CD", value);
    SetString(HKEY_LOCAL_MACHINE, keyName.c_str(), valueName.c_str(), value);
    tool.SetSettingsName("Telvar Product");

    std::string found = "#HKLM\\Software\\NotThere\\Serial", source;
    // With encryption off the fallback is not tried, although the enciphered entry is already
    // there.
    EXPECT_FALSE(tool.ReadRegistryReference("Serial", found, source));
    EXPECT_EQ(found, "#HKLM\\Software\\NotThere\\Serial");

    tool.SetUseEncryption(true);
    // The fallback looks under the settings name for the name given as first argument; the key
    // path in the reference plays no part. The source stays empty, as the reference itself gave
    // nothing.
    EXPECT_TRUE(tool.ReadRegistryReference("Serial", found, source));
    EXPECT_EQ(found, "AB-12-CD");
    EXPECT_EQ(source, "");

    log.lines.clear();
    std::string missing = "#HKCU\\Software\\NotThere\\Other";
    EXPECT_FALSE(tool.ReadRegistryReference("Other", missing, source));
    // With encryption on, a complete miss empties the value, while without it the reference is
    // kept. That is why the warning below ends after its colon.
    EXPECT_EQ(missing, "");
    EXPECT_TRUE(log.Has("Warning: unable to read from registry: "));
}

// Equal keys must give equal output, because enciphered key and value names are looked up by their
// text; anything random in the cipher would make them impossible to find.
TEST(SettingsCipherTest, RoundTripAndMachineDependence) {
    CSettingsCipher one({1, 2, 3, 4}), other({9, 8, 7, 6}), same({1, 2, 3, 4});
    const std::string clear = "Some setting \x01\xff value";
    std::string a, b, c, back;
    one.Encipher(clear, a);
    other.Encipher(clear, b);
    same.Encipher(clear, c);
    // Each byte becomes two letters of a sixteen-letter alphabet, one for every four bits. The
    // result has no backslash, which would split a registry key name.
    EXPECT_EQ(a.size(), 2 * clear.size());
    EXPECT_NE(a, b);
    EXPECT_EQ(a, c);
    one.Decipher(a, back);
    EXPECT_EQ(back, clear);
    for (char ch : a)
        EXPECT_NE(std::string("KMPRTVXZbdfhjlnq").find(ch), std::string::npos);
}

TEST_F(ToolTest, CommandLineOverFilesAndTheKeyStore) {
    SetString(HKEY_LOCAL_MACHINE, "Software\\UpdateToolTest", "Dir", "C:\\lookup");
    SetString(HKEY_LOCAL_MACHINE, "Software\\UpdateToolTest", "Proxy", "proxy.local");
    File("lang.txt", "en\r\n");
    File("build.txt", "1234\n");
    // The file name contains a blank, so its reference has to stand in quotes on the command line.
    std::string vars = File("my vars.ini",
                            "Language=early\n"
                            "[General]\n"
                            "ProductName = \"Telvar  Fullguard\"\n"
                            "Language=@lang.txt\n"
                            "Proxy=#HKLM\\Software\\UpdateToolTest\\Proxy\n"
                            "NotAnOption=1\n"
                            "[Paths]\n"
                            "Broken=@nothing.txt\n"
                            "Data=C:\\data\n"
                            "Server=elsewhere\n");
    // Section names ignore case but are not trimmed: "[general]" counts as General, while "[
    // General ]" is some other section in which an option is refused.
    std::string second =
        File("second.ini", "[ General ]\nProductName=ignored\n[general]\nServer=second.example.com\n");

    // Only the first word can be taken as the verb here; "update" and "extra" come after switches
    // and are misplaced. "Build" is not an option, so its value becomes a variable.
    tool.ReadCommandLine(
        "check -Server=upd.example.com -LookupDir=#HKLM\\Software\\UpdateToolTest\\Dir -Flag "
        "-Language update \"@" +
        vars + "\" extra=1 /Build=@build.txt @second.ini @missing.ini");

    EXPECT_EQ(tool.VerbsFound(), std::vector<std::string>{"check"});
    const COptionStore& options = tool.Options();
    const COptionStore::Option* server = options.Find("server");
    ASSERT_NE(server, nullptr);
    // Values add up across sources in reading order, the command line first. Each server also gets
    // the scheme and closing slash it lacked.
    EXPECT_EQ(server->values,
              (std::vector<std::string>{"http://upd.example.com/", "http://second.example.com/"}));
    // An empty source marks a value typed directly on the command line.
    EXPECT_EQ(server->source, "");
    EXPECT_EQ(options.GetValue("LookupDir"), "C:\\lookup");
    EXPECT_EQ(options.GetSource("LookupDir"), "#HKLM\\Software\\UpdateToolTest\\Dir");
    // The quotes are removed but protect the two blanks between the words.
    EXPECT_EQ(options.GetValue("ProductName"), "Telvar  Fullguard");
    // A plain value from a variables file has "<" and the file's path as its source; a value
    // fetched through a reference carries that reference instead.
    EXPECT_EQ(options.GetSource("ProductName"), "<" + vars);
    EXPECT_EQ(options.GetValue("Language"), "en");
    EXPECT_EQ(options.GetSource("Language"), "@" + Win(temp.Path()) + "\\lang.txt");
    EXPECT_EQ(options.GetValue("Proxy"), "proxy.local");
    EXPECT_EQ(options.GetSource("Proxy"), "#HKLM\\Software\\UpdateToolTest\\Proxy");
    // General accepts option names only, and the other sections accept anything but options:
    // "NotAnOption" is dropped there, while "Data" under Paths becomes a variable.
    EXPECT_EQ(options.Find("NotAnOption"), nullptr);
    EXPECT_EQ(tool.GetVariable("Data"), "C:\\data");
    EXPECT_EQ(tool.GetVariable("Build"), "1234");

    // The warnings are looked up one by one, so their order is not tested. The line
    // "Language=early" stands before any section, which leaves two blanks where the section name
    // would be.
    for (const std::string& line : {
             std::string("Warning: no value specified for: Language"),
             std::string("Warning: misplaced verb: update, ignored."),
             std::string("Warning: misplaced verb: extra, ignored."),
             "Processing variables file: " + vars,
             "Warning! Language=early encountered in  section of " + vars + " file. Line ignored.",
             "Warning! NotAnOption=1 encountered in [General] section of " + vars + " file. Line ignored.",
             "Warning: couldn't read Broken from " + Win(temp.Path()) + "\\nothing.txt",
             "Warning! Server=elsewhere encountered in [Paths] section of " + vars + " file. Line ignored.",
             "Warning! ProductName=ignored encountered in [ General ] section of " + Win(temp.Path()) +
                 "\\second.ini file. Line ignored.",
             std::string("Warning: variables file not found: @missing.ini"),
         })
        EXPECT_TRUE(log.Has(line)) << line;
    // One variables file that cannot be found is just a warning as long as another was read.
    EXPECT_EQ(errors.config, 0);
}

TEST_F(ToolTest, CommandLineVerbs) {
    // Added to each command line below so that the missing-file error does not occur.
    std::string vars = File("v.ini", "[General]\n");
    struct Case {
        std::string commandLine;
        std::vector<std::string> verbs;
        std::vector<std::string> warnings;
    } cases[] = {
        {"check update", {"check"}, {"Warning: misplaced verb: update, ignored."}},
        {"UPDATE", {"UPDATE"}, {}},
        // A verb with a value is misused; no word that names no verb is accepted after it.
        {"update=1 foo",
         {},
         {"Warning: misused verb: update, ignored.", "Warning: unknown verb: foo, ignored."}},
        {"update=1 check",
         {},
         {"Warning: misused verb: update, ignored.", "Warning: misplaced verb: check, ignored."}},
        {"\"-check\"", {}, {"Warning: unknown verb: -check, ignored."}},
        {"@\"spaced name.ini\"", {}, {"Warning: unknown verb: spaced name.ini, ignored."}},
    };
    // Quotes hide the switch prefix, so "-check" in quotes is read as a word. In the last row the
    // tokenizer drops the "@" before the opening quote, and the file name is left to be taken for
    // a verb.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        log.lines.clear();
        tool.ReadCommandLine(c.commandLine + " @" + vars);
        // Each call starts a new list of verbs, and a verb keeps the case in which it was typed.
        EXPECT_EQ(tool.VerbsFound(), c.verbs);
        for (const std::string& warning : c.warnings)
            EXPECT_TRUE(log.Has(warning)) << warning;
    }

    log.lines.clear();
    tool.ReadCommandLine("check -Server=x");
    EXPECT_TRUE(log.Has("Error: No variables file specified."));
    // Exactly one, so none of the runs above reported a configuration error.
    EXPECT_EQ(errors.config, 1);
}

TEST_F(ToolTest, ProxyPasswordIsMaskedInWarnings) {
    // A second Init makes proxy_pass an option. Only then is its line under Paths refused with a
    // warning that repeats the line, which is where the password could show.
    tool.Init({"Server", "proxy_pass"}, 2, {"check"}, 1, "Server", "LookupDir");
    std::string vars = File("p.ini", "[Paths]\nPROXY_PASS=hunter2\n");
    tool.ReadCommandLine("check @" + vars);
    EXPECT_TRUE(log.Has("Warning! PROXY_PASS=******** encountered in [Paths] section of " + vars +
                        " file. Line ignored."));
    // Searches the whole log, as the password could also slip into some other line.
    for (const std::string& line : log.lines)
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

TEST_F(ToolTest, WarningsReachTheUpdateLogWithoutASink) {
    TestSupport::LogCapture capture(QCL::Log::Get("update"));
    // Both sinks may be null: the lines still reach the "update" log, and the run goes on after
    // the configuration error.
    tool.SetLogSink(nullptr);
    tool.SetErrorSink(nullptr);
    tool.ReadCommandLine("bogus");
    std::string text = capture.Text();
    EXPECT_NE(text.find("Warning: unknown verb: bogus, ignored."), std::string::npos);
    EXPECT_NE(text.find("Error: No variables file specified."), std::string::npos);
}

TEST_F(ToolTest, ScriptFiles) {
    char windows[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, windows, CSIDL_WINDOWS, FALSE));
    // LF and CR LF are mixed on purpose. The two comments and the empty line add no entry, so
    // three are left. The quotes hold the path with blanks together, and the folder variable
    // brings its own backslash.
    std::string first = File("one.script",
                             "; comment\n"
                             "copy \"C:\\Program Files\\a b.txt\" %CSIDL_WINDOWS%x.dll rebootnone\r\n"
                             "\n"
                             "// another comment\n"
                             "Name=value\n"
                             "exec  prog  wait\n");
    std::string second = File("two.script", "delete C:\\old.txt\n");
    ASSERT_TRUE(tool.ReadScriptFile(first));
    // A script read right after a server answer still splits at spaces only.
    tool.ParseResponse("File: a, b\r\n");
    // Lines are added to those of the first script, so the engine gets both files in reading
    // order.
    ASSERT_TRUE(tool.ReadScriptFile(second));
    // A missing script is reported by result and warning, and the lines already read stay.
    EXPECT_FALSE(tool.ReadScriptFile(Win(temp.Path() / "absent.script")));
    EXPECT_TRUE(log.Has("Warning: script file not found: " + Win(temp.Path() / "absent.script")));

    std::vector<std::vector<std::string>> expected = {
        {"copy", "C:\\Program Files\\a b.txt", std::string(windows) + "\\x.dll", "rebootnone"},
        {"Name=value"},
        {"exec", "prog", "wait"},
        {"delete", "C:\\old.txt"},
    };
    EXPECT_EQ(tool.ScriptLines(), expected);
}
