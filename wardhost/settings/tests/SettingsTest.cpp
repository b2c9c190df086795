/*
 * Runs CSettings against a real settings.db in a temporary folder that is mapped as drive C:. A
 * test changes options through the registry, then reads the row back over a second SOCI
 * connection, so memory and disk are checked separately. Listeners append to one shared event
 * list, which also fixes the order of the two signals. Stored values are read only while a
 * CSettings is constructed, so a test prepares the file first and builds the registry afterwards,
 * and proves persistence by building another one on the same path.
 */
#include "wardhost/settings/Settings.h"

#include <gtest/gtest.h>

// log4cplus is the narrow build: its headers must not see UNICODE (qcl/Log.h guards only its own).
#pragma push_macro("UNICODE")
#undef UNICODE
#include <log4cplus/logger.h>
#pragma pop_macro("UNICODE")
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "qcl/Log.h"
#include "qcl/StringConv.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Must name the same file as DbFile(): the registry goes through the drive map, the checks go
// straight to the temporary folder.
const wchar_t kPath[] = L"C:\\Telvar Fullguard\\settings.db";

// Every option: id, default text, and a valid text that differs from the default.
struct OptionCase {
    int id;
    const wchar_t* defaultText;
    // Must be in the form that ToText gives, because the reopen test compares it with text made
    // from the parsed value: 007 would come back as 7.
    const wchar_t* otherText;
};
const OptionCase kOptions[] = {
    {15, L"1", L"0"},
    {6, L"1", L"0"},
    {16, L"128", L"-7"},
    {4, L"3", L"42"},
    {5, L"1", L"0"},
    {7, L"1", L"0"},
    {9, L"1", L"0"},
    {3, L"1", L"0"},
    {8, L"0", L"1"},
    {10, L"", L"proxy.local"},
    {11, L"0", L"8080"},
    {12, L"", L"bob"},
    {13, L"", L"pa ss;\u00e9"},
    {14, L"0", L"1"},
    {17, L"", L"x"},
    {18, L"1", L"0"},
    {19, L"0", L"1"},
    {20, L"1", L"0"},
    {501, L"1", L"0"},
    {502, L"1", L"0"},
    {503, L"1", L"0"},
    {504, L"1", L"0"},
    {505, L"1", L"2"},
    {506, L"1", L"0"},
    {507, L"1", L"0"},
    {102, L"", L"pkg1;pkg2"},
    {21, L"0", L"1"},
};

// settings.db lives in the product folder of drive C:, which is a fresh folder of each test.
class settings_Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // The mapping has to be in place before a test constructs CSettings(kPath). The folder is
        // created as well, since SQLite creates a missing file but not a missing directory.
        TestSupport::SetDriveMap("C=" + m_folder.Path().string() + ":fixed");
        fs::create_directories(DbFile().parent_path());
    }
    void TearDown() override { TestSupport::SetDriveMap(""); }

    fs::path DbFile() const { return m_folder.Path() / "Telvar Fullguard" / "settings.db"; }

    // A second connection to settings.db, as a person inspecting the file would open it.
    std::unique_ptr<soci::session> Raw() const {
        // The path is quoted because the folder name contains a space, at which SOCI would
        // otherwise end the db parameter.
        return std::make_unique<soci::session>(*soci::factory_sqlite3(), "db=\"" + DbFile().string() + "\"");
    }
    // No row gives nullopt, which is distinct from a row holding an empty text. A NULL data would
    // throw, as no indicator is bound.
    std::optional<std::string> Row(int id) const {
        auto s = Raw();
        std::string data;
        *s << "SELECT data FROM settings WHERE id=" + std::to_string(id), soci::into(data);
        if (!s->got_data())
            return std::nullopt;
        return data;
    }
    int UserVersion() const {
        auto s = Raw();
        int v = 0;
        *s << "PRAGMA user_version", soci::into(v);
        return v;
    }
    // A file written by an earlier run: the given rows at the given version.
    void Store(int version, const std::vector<std::pair<int, std::string>>& rows) const {
        // Also works on a file that a registry has already laid out: the table is then kept and
        // rows with the same id are replaced. Call it before constructing the CSettings that
        // should see the rows.
        auto s = Raw();
        *s << "CREATE TABLE IF NOT EXISTS settings(id INTEGER PRIMARY KEY, data TEXT)";
        for (const auto& [id, data] : rows)
            *s << "INSERT OR REPLACE INTO settings VALUES(:id, :d)", soci::use(id), soci::use(data);
        *s << "PRAGMA user_version=" + std::to_string(version);
    }

    TestSupport::TempFolder m_folder;
};

// Records both signals in the order they arrive.
struct Recorder {
    std::vector<std::wstring> events;
    // Connects to OptionChanged only; tests that also want an option's own signal connect a slot
    // that appends to events. The slot captures this, so the Recorder must stay in place for as
    // long as the registry may raise signals.
    void Attach(CSettings& settings) {
        settings.OptionChanged.connect([this](int id, const std::wstring& text) {
            events.push_back(L"changed " + std::to_wstring(id) + L"=" + text);
        });
    }
};

TEST_F(settings_Registry, FreshFileHasEveryDefaultAndTheLayout) {
    CSettings settings(kPath);
    for (const OptionCase& option : kOptions)
        EXPECT_EQ(settings.GetOptionText(option.id), option.defaultText) << option.id;
    EXPECT_EQ(UserVersion(), 1);
    // Defaults live in memory only: starting on an empty file writes no rows.
    EXPECT_EQ(Row(15), std::nullopt);
    // The proxy password lives in this file: nobody but its owner may read it.
    EXPECT_EQ(fs::status(DbFile()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The 99 shows that GetOptionIds clears the vector before filling it.
    std::vector<int> ids{99};
    settings.GetOptionIds(ids);
    // Three ascending runs: integers from 4 to 505, strings from 10 to 102, then booleans from 3
    // to 507. A newly registered option has to be added to the run of its kind and to kOptions.
    EXPECT_EQ(ids, (std::vector<int>{4, 11, 14, 16, 19, 505, 10, 12,  13,  17,  102, 3,   5,  6,
                                     7, 8,  9,  15, 18, 20,  21, 501, 502, 503, 504, 506, 507}));
}

TEST_F(settings_Registry, EveryOptionRoundTripsAcrossAReopen) {
    {
        // The inner scope destroys the first registry, so what the next one returns can only come
        // from the file.
        CSettings settings(kPath);
        for (const OptionCase& option : kOptions)
            settings.SetOptionText(option.id, option.otherText);
    }
    CSettings reopened(kPath);
    for (const OptionCase& option : kOptions) {
        EXPECT_EQ(reopened.GetOptionText(option.id), option.otherText) << option.id;
        // A reset deletes the row instead of storing the default, so the third registry below
        // starts from defaults with nothing to load.
        reopened.ResetOption(option.id);
        EXPECT_EQ(Row(option.id), std::nullopt) << option.id;
    }
    CSettings afterReset(kPath);
    for (const OptionCase& option : kOptions)
        EXPECT_EQ(afterReset.GetOptionText(option.id), option.defaultText);
}

TEST_F(settings_Registry, TypedAccessAndTheCallersTextIsWhatIsStored) {
    CSettings settings(kPath);
    // 0064 parses to 64. The row keeps the four characters given, while GetOptionText renders the
    // number and so answers 64.
    settings.SetOptionText(16, L"0064");
    EXPECT_EQ(settings.GetIntOption(16), 64);
    EXPECT_EQ(settings.GetOptionText(16), L"64");
    EXPECT_EQ(Row(16), "0064");

    settings.SetBoolOption(3, false);
    EXPECT_FALSE(settings.GetBoolOption(3));
    EXPECT_EQ(Row(3), "0");
    settings.SetOptionText(13, L"s\u00e9cret");
    EXPECT_EQ(settings.GetStringOption(13), L"s\u00e9cret");
    // The e with acute accent is the two UTF-8 bytes C3 A9. The literal is split because a hex
    // escape takes as many hex digits as follow, and the c of "cret" is one.
    EXPECT_EQ(Row(13),
              "s\xc3\xa9"
              "cret");
}

struct TextCase {
    int id;
    const wchar_t* text;
    // The verdict of the method under test, so it can differ for the same input: abc for option 16
    // is refused by SetOptionText but passes ValidateOptionText.
    bool accepted;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TextCase; without it a failing case would be printed as raw bytes.
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << "option " << c.id << " text '" << QCL::ToNarrow(c.text) << "'";
}

class settings_SetText : public settings_Registry, public ::testing::WithParamInterface<TextCase> {};

TEST_P(settings_SetText, InvalidTextsAreRefusedAndChangeNothing) {
    const TextCase& c = GetParam();
    CSettings settings(kPath);
    // The first value must differ from the default, or no row is written. Option 3 defaults to
    // true and therefore gets 0; the other ids used here get 1.
    settings.SetOptionText(c.id, c.id == 3 ? L"0" : L"1");  // a stored value that must survive a refusal
    const std::wstring before = settings.GetOptionText(c.id);
    const auto rowBefore = Row(c.id);
    if (c.accepted) {
        // An accepted text must also parse to something other than the value set above, because an
        // equal value returns early and leaves the old row.
        EXPECT_NO_THROW(settings.SetOptionText(c.id, c.text));
        EXPECT_EQ(Row(c.id), QCL::ToUtf8(c.text));
    } else {
        // Both refusals, by parsing and by validator, are thrown before Commit, so neither the
        // value nor the row has been touched.
        EXPECT_THROW(settings.SetOptionText(c.id, c.text), Settings::ValidationError);
        EXPECT_EQ(settings.GetOptionText(c.id), before);
        EXPECT_EQ(Row(c.id), rowBefore);
    }
}

// The cases sit on the limits of FromText and the validators. For -2147483648 the magnitude
// 2147483648 is just allowed and fits once negated; without the sign the same digits exceed the
// maximum and are refused. For option 11, -1 parses but falls outside 0 to 65535, while "80 "
// already fails at the blank. Option 3 takes 01 since it equals 1, but not 2.
INSTANTIATE_TEST_SUITE_P(
    Texts, settings_SetText,
    ::testing::Values(TextCase{11, L"65535", true}, TextCase{11, L"65536", false}, TextCase{11, L"-1", false},
                      TextCase{11, L"80 ", false}, TextCase{11, L" 80", false}, TextCase{11, L"", false},
                      TextCase{11, L"0x50", false}, TextCase{14, L"2", false}, TextCase{16, L"abc", false},
                      TextCase{16, L"-2147483648", true}, TextCase{16, L"2147483648", false},
                      TextCase{16, L"+5", true}, TextCase{16, L"-", false}, TextCase{3, L"true", false},
                      TextCase{3, L"2", false}, TextCase{3, L"01", true}, TextCase{13, L" any text ", true}));

TEST_F(settings_Registry, ValidateAnswersWithoutChanging) {
    // Options 16 and 3 have no validator, so even abc and true pass. Option 11 has one: abc does
    // not parse, and 70000 parses but lies above 65535.
    const TextCase cases[] = {{16, L"abc", true}, {11, L"abc", false}, {11, L"70000", false},
                              {11, L"80", true},  {14, L"2", false},   {3, L"true", true}};
    CSettings settings(kPath);
    for (const TextCase& c : cases)
        EXPECT_EQ(settings.ValidateOptionText(c.id, c.text), c.accepted) << c.id;
    EXPECT_EQ(settings.GetOptionText(11), L"0");
    EXPECT_EQ(Row(11), std::nullopt);
}

TEST_F(settings_Registry, UnknownIdsAndWrongKindsAreInvalidIdentifiers) {
    CSettings settings(kPath);
    // The text operations search the three maps and fail only for an id that is in none of them.
    // The typed calls look in a single map, so an existing id of another kind fails too, such as
    // the integer option 16 read as a boolean.
    const std::function<void()> calls[] = {
        [&] { settings.GetOptionText(1000); },
        [&] { settings.SetOptionText(1000, L"1"); },
        [&] { settings.ValidateOptionText(1000, L"1"); },
        [&] { settings.ResetOption(1000); },
        [&] { settings.GetBoolOption(16); },
        [&] { settings.GetIntOption(13); },
        [&] { settings.GetStringOption(3); },
        [&] { settings.SetBoolOption(19, true); },
        [&] { settings.GetIntSignal(3); },
    };
    for (const auto& call : calls) {
        // Caught by hand so that the text can be checked; an exception of another type leaves the
        // loop and fails the test.
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const Settings::InvalidIdentifier& e) {
            EXPECT_STREQ(e.what(), "Settings error: Invalid identifier #ZZZ");
        }
    }
    Settings::ValidationError refused(11);
    EXPECT_STREQ(refused.what(), "Settings error: Value #ZZZ validation failed");
    const Settings::SettingsError& base = refused;
    EXPECT_NE(dynamic_cast<const std::runtime_error*>(&base), nullptr);
}

TEST_F(settings_Registry, StoredValuesThatNoLongerPassAreDroppedAtLoad) {
    // Four rows fail: abc and true are not numbers, 70000 is out of range, and "1 " ends in a
    // blank. Option 505 has no validator, so 7 loads. No option has id 4000, so loading does not
    // look at that row.
    Store(1,
          {{16, "abc"}, {11, "70000"}, {3, "true"}, {14, "1 "}, {505, "7"}, {12, "kept"}, {4000, "stray"}});
    CSettings settings(kPath);
    EXPECT_EQ(settings.GetIntOption(16), 128);
    EXPECT_EQ(settings.GetIntOption(11), 0);
    EXPECT_TRUE(settings.GetBoolOption(3));
    EXPECT_EQ(settings.GetIntOption(14), 0);
    EXPECT_EQ(settings.GetIntOption(505), 7);
    EXPECT_EQ(settings.GetStringOption(12), L"kept");
    for (int dropped : {16, 11, 3, 14})
        EXPECT_EQ(Row(dropped), std::nullopt) << dropped;
    EXPECT_EQ(Row(505), "7");
}

TEST_F(settings_Registry, OlderLayoutsAreRebuiltNewerOnesUsedAsTheyAre) {
    // A table of another shape, at version 0, is replaced by the current layout.
    *Raw() << "CREATE TABLE settings(name TEXT, value TEXT)";
    {
        // The temporary session above closes at the end of its statement, so it holds no lock when
        // the registry opens the file.
        CSettings settings(kPath);
        settings.SetOptionText(16, L"9");
    }
    EXPECT_EQ(Row(16), "9");
    *Raw() << "PRAGMA user_version=0";

    // This table has the current shape but is marked version 0. It is rebuilt all the same, so the
    // 5 is lost and option 16 returns to 128.
    Store(0, {{16, "5"}});
    {
        CSettings settings(kPath);
        EXPECT_EQ(settings.GetIntOption(16), 128);
    }
    EXPECT_EQ(UserVersion(), 1);
    EXPECT_EQ(Row(16), std::nullopt);

    // Version 2 is above the layout's 1: the rows are read and the number is not lowered.
    Store(2, {{16, "5"}});
    CSettings newer(kPath);
    EXPECT_EQ(newer.GetIntOption(16), 5);
    EXPECT_EQ(UserVersion(), 2);
}

TEST_F(settings_Registry, AFileThatIsNoDatabaseFailsStorageInit) {
    // SQLite checks the file header only on first access, so the file has to hold bytes that are
    // not a database; an empty one would count as a new database. The temporary stream is flushed
    // and closed by the end of the statement.
    std::ofstream(DbFile()) << std::string(4096, 'x');
    try {
        CSettings settings(kPath);
        ADD_FAILURE() << "no exception";
    } catch (const Settings::SettingsError& e) {
        EXPECT_STREQ(e.what(), "Settings error: Storage init failed");
    }
    EXPECT_THROW(CSettings(L"C:\\missing folder\\settings.db"), Settings::SettingsError);
}

TEST_F(settings_Registry, ChangesRaiseBothSignalsOnceAndOnlyForNewValues) {
    CSettings settings(kPath);
    Recorder recorder;
    recorder.Attach(settings);
    // These slots append to the recorder's list, so the comparison below also proves that
    // OptionChanged comes before the option's own signal.
    settings.GetBoolSignal(3).connect(
        [&](bool v) { recorder.events.push_back(L"own 3=" + std::to_wstring(v)); });
    settings.GetIntSignal(16).connect(
        [&](int v) { recorder.events.push_back(L"own 16=" + std::to_wstring(v)); });

    // Values are compared after parsing, so 1 for a true option and 0128 for 128 return before
    // Commit: no signal and no row.
    settings.SetOptionText(3, L"1");  // already true
    settings.SetBoolOption(3, true);
    settings.SetOptionText(16, L"0128");  // already 128
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(Row(3), std::nullopt);

    settings.SetBoolOption(3, false);
    // OptionChanged carries the caller's text 064, the own signal the number 64.
    settings.SetOptionText(16, L"064");
    EXPECT_EQ(recorder.events,
              (std::vector<std::wstring>{L"changed 3=0", L"own 3=0", L"changed 16=064", L"own 16=64"}));
}

TEST_F(settings_Registry, ResetAnnouncesTheDefaultAndKeepsARowAtTheDefault) {
    // The text 00 parses to 0, the default of option 19, so loading accepts it and leaves the row
    // alone. ResetOption compares values, not rows, and therefore has nothing to do.
    Store(1, {{19, "00"}});
    CSettings settings(kPath);
    Recorder recorder;
    recorder.Attach(settings);
    settings.GetIntSignal(19).connect(
        [&](int v) { recorder.events.push_back(L"own 19=" + std::to_wstring(v)); });

    settings.ResetOption(19);  // already the default: nothing happens, the row stays
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(Row(19), "00");

    settings.SetOptionText(19, L"1");
    // Drops the events of the set to 1, leaving just those of the reset.
    recorder.events.clear();
    settings.ResetOption(19);
    EXPECT_EQ(recorder.events, (std::vector<std::wstring>{L"changed 19=0", L"own 19=0"}));
    EXPECT_EQ(settings.GetIntOption(19), 0);
    EXPECT_EQ(Row(19), std::nullopt);
}

// The kernel's firewall-mode slot refuses every mode but 0 and 1.
TEST_F(settings_Registry, AChangeThatAListenerRefusesIsRolledBack) {
    CSettings settings(kPath);
    std::vector<int> applied;
    // Connected to the own signal, which is raised after OptionChanged; that is why the recorder
    // hears of mode 2 before this slot refuses it.
    settings.GetIntSignal(19).connect([&](int mode) {
        if (mode != 0 && mode != 1)
            throw std::runtime_error("Invalid firewall mode");
        applied.push_back(mode);
    });
    Recorder recorder;
    recorder.Attach(settings);

    settings.SetOptionText(19, L"1");
    // The inner handler checks the text and rethrows for EXPECT_THROW: the caller gets the
    // listener's own exception, not a SettingsError.
    EXPECT_THROW(
        try { settings.SetOptionText(19, L"2"); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid firewall mode");
            throw;
        },
        std::runtime_error);
    EXPECT_EQ(settings.GetIntOption(19), 1);
    EXPECT_EQ(Row(19), "1");
    // Listeners saw 2 announced, then the old value again.
    EXPECT_EQ(recorder.events,
              (std::vector<std::wstring>{L"changed 19=1", L"changed 19=2", L"changed 19=1"}));
    // The first 1 is the accepted change, the second is the old value announced again by the
    // rollback. Mode 2 threw before it was recorded.
    EXPECT_EQ(applied, (std::vector<int>{1, 1}));

    // Without an earlier row, the rollback removes the row that the refused value wrote.
    settings.ResetOption(19);
    EXPECT_THROW(settings.SetOptionText(19, L"5"), std::runtime_error);
    EXPECT_EQ(Row(19), std::nullopt);
    // Reads the file afresh, which shows that the refused 5 did not stay on disk.
    CSettings reopened(kPath);
    EXPECT_EQ(reopened.GetIntOption(19), 0);
}

TEST_F(settings_Registry, AFailedWriteIsReportedAndTheOldValueStays) {
    CSettings settings(kPath);
    settings.SetOptionText(11, L"80");
    Recorder recorder;
    recorder.Attach(settings);

    // Another connection holds the write lock, so every write of the registry fails.
    auto holder = Raw();
    *holder << "BEGIN EXCLUSIVE";
    // Commit writes before it raises signals, so a failed write throws with the old value back in
    // memory and no listener called. ResetOption fails the same way, through its delete.
    EXPECT_THROW(settings.SetOptionText(11, L"81"), Settings::SettingsError);
    EXPECT_THROW(settings.SetBoolOption(3, false), Settings::SettingsError);
    EXPECT_THROW(settings.ResetOption(11), Settings::SettingsError);
    EXPECT_EQ(settings.GetIntOption(11), 80);
    EXPECT_TRUE(settings.GetBoolOption(3));
    EXPECT_TRUE(recorder.events.empty());
    *holder << "ROLLBACK";

    // The same registry object works again once the lock is gone; a failed write leaves no lasting
    // state in it.
    settings.SetOptionText(11, L"81");
    EXPECT_EQ(Row(11), "81");
}

// Collects what reaches the "main" logger.
TEST_F(settings_Registry, TheProxyPasswordNeverReachesALog) {
    log4cplus::Logger main = QCL::Log::Get("main");
    // Commit logs the new value at debug level, so the logger has to let that level through for
    // the test to see the line.
    main.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    TestSupport::LogCapture log(main);
    {
        CSettings settings(kPath);
        // This slot throws on the old value too, so the first attempt passes through the set,
        // refusal and failed re-announcement messages of Commit.
        settings.GetStringSignal(13).connect(
            [](const std::wstring&) { throw std::runtime_error("refused"); });
        settings.SetOptionText(12, L"bob");
        EXPECT_THROW(settings.SetOptionText(13, L"hunter2"), std::runtime_error);
        // With the slot gone the same password is accepted, which covers the ordinary set and the
        // reset as well.
        settings.GetStringSignal(13).disconnect_all_slots();
        settings.SetOptionText(13, L"hunter2");
        settings.ResetOption(13);
    }
    const std::string text = log.Text();
    // Shows that option values are logged and captured here; without this the missing password
    // would prove nothing.
    EXPECT_NE(text.find("Option #12 set to bob"), std::string::npos) << text;
    EXPECT_NE(text.find("Option #13"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

}  // namespace
