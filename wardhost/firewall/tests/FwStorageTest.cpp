/*
 * Exercises the firewall's SQLite store from both sides: the tests call CFwStorage and look at the
 * file through a second, raw connection, or plant rows and tables by that connection and see what
 * the store makes of them. Applications own ordered rules, the entry with id 0 holds the global
 * ones, and group states and signature results have tables of their own. Reopening the store on
 * the same path stands for a restart. Failures are expected as a false result and a log line that
 * names the method, not as exceptions.
 */
#include "wardhost/firewall/FwStorage.h"

#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <string>

#include "LogCapture.h"
#include "qcl/StringConv.h"
#include "TempFolder.h"
#include "qcl/ComponentLoggers.h"

using namespace Firewall;

namespace {

// The lists are parsed from text as the store does on loading; empty text is valid and means no
// restriction. The rule gets no id here, since the store assigns it when the rule is written. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value.
Rule MakeRule(const std::wstring& addresses, const std::wstring& ports, bool allow) {
    Rule rule;
    EXPECT_TRUE(ParseAddressRanges(rule.addresses, addresses));
    EXPECT_TRUE(ParsePortRanges(rule.ports, ports));
    rule.direction = DirectionOut;
    rule.protocol = ProtocolTcp;
    rule.enabled = true;
    rule.allow = allow;
    return rule;
}

class FwStorageFile : public ::testing::Test {
protected:
    // Both members name the same file, one for the standard library and one in the Windows form
    // the store takes. They are built from m_temp, which must therefore stay declared before them.
    FwStorageFile()
        : m_native(m_temp.Path() / "FirewallDB.db"),
          m_path(TestSupport::WinPath(m_temp.Path()) + L"\\FirewallDB.db") {}

    // A second connection on the same file, to see what the store wrote.
    soci::session Raw() {
        return soci::session(*soci::factory_sqlite3(), "db=\"" + m_native.string() + "\"");
    }

    // A fresh connection for each count sees only what the store has committed, not changes still
    // pending in a transaction.
    int Count(const std::string& query) {
        soci::session s = Raw();
        int n = 0;
        s << query, soci::into(n);
        return n;
    }

    TestSupport::TempFolder m_temp;
    std::filesystem::path m_native;
    std::wstring m_path;
};

TEST_F(FwStorageFile, NewFileGetsTheExactSchemaAtVersion6) {
    {
        // The file thus exists before the store opens it, with a foreign table and SQLite's
        // default user version 0. "New" here means version 0, not a missing file.
        soci::session s = Raw();
        s << "CREATE TABLE keepme (x INTEGER)";
    }
    TestSupport::LogCapture log(GetLogger());
    CFwStorage storage(m_path);
    EXPECT_EQ(storage.GetVersion(), 6);
    std::string text = log.Text();
    // The opening line is written at debug level only, so it is expected only when that level is
    // on.
    if (GetLogger().isEnabledFor(log4cplus::DEBUG_LOG_LEVEL)) {
        EXPECT_NE(text.find("Opening storage: " + QCL::ToNarrow(m_path) + "\n"), std::string::npos) << text;
    }
    // The version is logged as found, 0, before the tables are made; GetVersion above already
    // gives 6.
    EXPECT_NE(text.find("Storage opened: \"" + QCL::ToNarrow(m_path) + "\" Version=0\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Creating internal structure\n"), std::string::npos) << text;

    // SQLite keeps the text of a CREATE TABLE statement as it was given, so even the runs of ten
    // and nine tabs have to match.
    const std::pair<const char*, std::string> expected[] = {
        {"tblApps", "CREATE TABLE tblApps (id INTEGER PRIMARY KEY, path TEXT, " + std::string(10, '\t') +
                        "rulemode INTEGER, icon BLOB, appName TEXT)"},
        {"tblRules", "CREATE TABLE tblRules (id INTEGER PRIMARY KEY, idApp INTEGER, " + std::string(9, '\t') +
                         "enabled INTEGER, allow INTEGER, direction INTEGER, " + std::string(9, '\t') +
                         "protocol INTEGER, ips TEXT, ports TEXT, orderby INTEGER)"},
        {"tblSysGroupStates",
         "CREATE TABLE tblSysGroupStates (id INTEGER UNIQUE, enabled INTEGER, allow INTEGER)"},
        {"tblSignCache", "CREATE TABLE tblSignCache (path TEXT UNIQUE, hash TEXT, signed INTEGER)"},
    };
    soci::session s = Raw();
    for (const auto& [table, ddl] : expected) {
        // The name is copied into a string because the bound variable has to be a live object when
        // the statement runs.
        std::string sql, name = table;
        s << "SELECT sql FROM sqlite_master WHERE type='table' AND name=:n", soci::use(name), soci::into(sql);
        EXPECT_EQ(sql, ddl) << table;
    }
    // Creating the structure leaves tables the store does not know in place.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE name='keepme'"), 1);
}

TEST_F(FwStorageFile, OlderFilesAreRebuiltNewerOnesKept) {
    struct Case {
        int version;
        bool rebuilt;
        const char* logged;
    };
    // Below 6 the tables are made anew and the version becomes 6; 6 is current, and 7 is left as
    // it is, number included.
    const Case cases[] = {
        {3, true, "Updating storage to version 6\n"}, {6, false, nullptr}, {7, false, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The cases share one path, so each starts by removing the file. The store of the round
        // before is already closed, as it lives inside the loop body.
        std::filesystem::remove(m_native);
        {
            soci::session s = Raw();
            // The old file already has tables under the store's own names, so rebuilding has to
            // get rid of them first.
            s << "CREATE TABLE tblApps (id INTEGER PRIMARY KEY, path TEXT, rulemode INTEGER, icon BLOB, "
                 "appName TEXT)";
            s << "CREATE TABLE tblRules (id INTEGER PRIMARY KEY, idApp INTEGER, enabled INTEGER, allow "
                 "INTEGER, "
                 "direction INTEGER, protocol INTEGER, ips TEXT, ports TEXT, orderby INTEGER)";
            // This row is the marker: after a rebuild it is gone and only the global entry loads,
            // otherwise both do.
            s << "INSERT INTO tblApps(path, rulemode) VALUES('C:\\old.exe', 1)";
            s << "PRAGMA user_version=" + std::to_string(c.version);
        }
        TestSupport::LogCapture log(GetLogger());
        CFwStorage storage(m_path);
        EXPECT_EQ(storage.GetVersion(), c.rebuilt ? 6 : c.version);
        EXPECT_NE(log.Text().find("\" Version=" + std::to_string(c.version) + "\n"), std::string::npos);
        if (c.logged) {
            EXPECT_NE(log.Text().find(c.logged), std::string::npos);
        }
        ApplicationMap apps;
        ASSERT_TRUE(storage.Load(apps));
        EXPECT_EQ(apps.size(), c.rebuilt ? 1u : 2u);  // the global entry is always there
    }
}

TEST_F(FwStorageFile, ApplicationsAndRulesRoundTrip) {
    Application app;
    app.path = L"C:\\Program Files\\Browser\\browser.exe";
    app.mode = ModeByRules;
    app.appName = L"Browser \u00e9";
    // The zero bytes would cut the icon short if it were handled as text anywhere on the way.
    app.icon = {0, 1, 0, 255, 7};
    // The three rules cover a network with a port list, no restriction at all, and an IPv6 address
    // beside an IPv4 range.
    app.rules = {MakeRule(L"10.0.0.0/8", L"80,443", true), MakeRule(L"", L"", false),
                 MakeRule(L"::1,192.168.0.1-192.168.0.9", L"1024-65535", true)};
    {
        CFwStorage storage(m_path);
        // AddApplication writes the new row ids back into app and its rules; the rest of the test
        // finds the rows by them.
        ASSERT_TRUE(storage.AddApplication(app));
        EXPECT_GT(app.id, 0);
        ASSERT_EQ(app.rules.size(), 3u);
        EXPECT_LT(app.rules[0].id, app.rules[1].id);
        EXPECT_LT(app.rules[1].id, app.rules[2].id);

        // This application has neither icon, name nor rules, to show what is stored for absent
        // values.
        Application plain;
        plain.path = L"C:\\x.exe";
        plain.mode = ModeBlockAll;
        ASSERT_TRUE(storage.AddApplication(plain));
    }
    soci::session s = Raw();
    for (int i = 0; i < 3; ++i) {
        int order = 0;
        // The position in the list is kept in orderby, counted from 1, so loading need not rely on
        // the ids for the order.
        s << "SELECT orderby FROM tblRules WHERE id=:id", soci::use(app.rules[i].id), soci::into(order);
        EXPECT_EQ(order, i + 1);
    }
    std::string iconType;
    s << "SELECT typeof(icon) FROM tblApps WHERE path='C:\\x.exe'", soci::into(iconType);
    // An empty icon becomes NULL, not a blob of length zero.
    EXPECT_EQ(iconType, "null");

    // A restart reads back what was written, the lists parsed again.
    CFwStorage storage(m_path);
    ApplicationMap apps;
    ASSERT_TRUE(storage.Load(apps));
    // The three entries are the two applications and the global one, which has no row in tblApps.
    ASSERT_EQ(apps.size(), 3u);
    const Application& loaded = apps.at(app.id);
    EXPECT_EQ(loaded.path, app.path);
    EXPECT_EQ(loaded.appName, app.appName);
    EXPECT_EQ(loaded.icon, app.icon);
    ASSERT_EQ(loaded.rules.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded.rules[i].id, app.rules[i].id);
        // The rules table has no column for a group, so a rule read from it carries -1.
        EXPECT_EQ(loaded.rules[i].groupId, -1);
        // The lists are compared in their formatted form, the same text for equal ranges however
        // they were first written.
        EXPECT_EQ(FormatAddressRanges(loaded.rules[i].addresses),
                  FormatAddressRanges(app.rules[i].addresses));
        EXPECT_EQ(FormatPortRanges(loaded.rules[i].ports), FormatPortRanges(app.rules[i].ports));
        EXPECT_EQ(loaded.rules[i].allow, app.rules[i].allow);
        EXPECT_EQ(loaded.rules[i].direction, DirectionOut);
        EXPECT_EQ(loaded.rules[i].protocol, ProtocolTcp);
    }
    // A rule without restriction reads back as one with no filter, which is not the same as a
    // filter that matches nothing.
    EXPECT_FALSE(loaded.rules[1].addresses);
    EXPECT_FALSE(loaded.rules[1].ports);

    // Replacing the rules writes every rule as a new row (SQLite may give it a freed row id) and numbers
    // them from 1; the ids written back are those rows'.
    RuleList replaced = {app.rules[2], app.rules[0]};
    ApplicationMode mode = ModeAllowOutbound;
    ASSERT_TRUE(storage.ModifyApplication(app.id, &mode, &replaced));
    // The count covers the whole table: the three old rows are gone, and x.exe never had any.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tblRules"), 2);
    for (int i = 0; i < 2; ++i) {
        int order = 0;
        std::string ips;
        s << "SELECT orderby, ips FROM tblRules WHERE id=:id", soci::use(replaced[i].id), soci::into(order),
            soci::into(ips);
        EXPECT_EQ(order, i + 1);
        EXPECT_EQ(QCL::FromUtf8(ips), FormatAddressRanges(replaced[i].addresses));
    }
    // The map still holds the earlier entries, and two rules afterwards show that loading replaces
    // them instead of adding. The reference "loaded" must not be used from here on, as its entry
    // may be gone.
    ASSERT_TRUE(storage.Load(apps));
    EXPECT_EQ(apps.at(app.id).mode, ModeAllowOutbound);
    ASSERT_EQ(apps.at(app.id).rules.size(), 2u);
    EXPECT_EQ(apps.at(app.id).rules[0].id, replaced[0].id);

    ASSERT_TRUE(storage.EnableRule(replaced[0].id, false));
    ASSERT_TRUE(storage.Load(apps));
    EXPECT_FALSE(apps.at(app.id).rules[0].enabled);
    // Deleting one rule leaves the other under its own id; the rules are not written anew as in
    // ModifyApplication.
    ASSERT_TRUE(storage.DeleteRule(replaced[0].id));
    ASSERT_TRUE(storage.Load(apps));
    ASSERT_EQ(apps.at(app.id).rules.size(), 1u);
    EXPECT_EQ(apps.at(app.id).rules[0].id, replaced[1].id);
}

TEST_F(FwStorageFile, GlobalRulesAndUnreadableRows) {
    CFwStorage storage(m_path);
    {
        // Rows are planted directly, so that filters which do not parse can get into the table.
        // Application id 0 makes them global rules, and the one with order 2 goes in before the
        // one with order 1.
        soci::session s = Raw();
        s << "INSERT INTO tblRules(idApp, enabled, allow, protocol, direction, ips, ports, orderby) "
             "VALUES(0, 1, 0, 3, 1, '', '135', 2)";
        s << "INSERT INTO tblRules(idApp, enabled, allow, protocol, direction, ips, ports, orderby) "
             "VALUES(0, 1, 1, 1, 2, '10.0.0.1', '80', 1)";
        // The port range runs backwards, from 90 to 80, and the address in the next row has three
        // parts instead of four; neither parses.
        s << "INSERT INTO tblRules(id, idApp, enabled, allow, protocol, direction, ips, ports, orderby) "
             "VALUES(77, 0, 1, 1, 1, 2, '', '90-80', 3)";
        s << "INSERT INTO tblRules(id, idApp, enabled, allow, protocol, direction, ips, ports, orderby) "
             "VALUES(78, 0, 1, 1, 1, 2, '1.2.3', '', 4)";
    }
    TestSupport::LogCapture log(GetLogger());
    ApplicationMap apps;
    // A rule that cannot be read costs only itself: loading still succeeds with the other two, and
    // the log names the skipped row by its id.
    ASSERT_TRUE(storage.Load(apps));
    ASSERT_EQ(apps.size(), 1u);
    const Application& global = apps.at(0);
    EXPECT_TRUE(global.path.empty());
    EXPECT_EQ(global.mode, ModeByRules);
    ASSERT_EQ(global.rules.size(), 2u);
    EXPECT_EQ(FormatPortRanges(global.rules[0].ports), L"80");  // order number first
    EXPECT_EQ(FormatPortRanges(global.rules[1].ports), L"135");
    EXPECT_NE(log.Text().find("Failed to parse port filter \"90-80\". Rule #77 skipped\n"),
              std::string::npos);
    EXPECT_NE(log.Text().find("Failed to parse address filter \"1.2.3\". Rule #78 skipped\n"),
              std::string::npos);
}

TEST_F(FwStorageFile, DeletingAnApplicationIsOneTransaction) {
    CFwStorage storage(m_path);
    Application app;
    app.path = L"C:\\a.exe";
    app.rules = {MakeRule(L"", L"80", true)};
    ASSERT_TRUE(storage.AddApplication(app));
    {
        soci::session s = Raw();
        // The trigger makes the deletion of rules fail. ABORT undoes only the failing statement
        // and leaves the transaction open, so restoring anything deleted before it is up to the
        // store's own rollback.
        s << "CREATE TRIGGER refuse BEFORE DELETE ON tblRules BEGIN SELECT RAISE(ABORT, 'refused'); END";
    }
    TestSupport::LogCapture log(GetLogger());
    EXPECT_FALSE(storage.DeleteApplication(app.id));
    EXPECT_NE(log.Text().find("CFwStorage::DeleteApplication failed : "), std::string::npos);
    // Both rows must still be there. An application without its rules, or rules without their
    // application, would mean the deletion was applied by halves.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tblApps"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tblRules"), 1);
    {
        soci::session s = Raw();
        s << "DROP TRIGGER refuse";
    }
    // The same store object succeeds once the trigger is gone, so the failed attempt has not left
    // it unusable.
    EXPECT_TRUE(storage.DeleteApplication(app.id));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tblApps"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tblRules"), 0);
}

TEST_F(FwStorageFile, GroupStatesAndSignCacheKeepOneRowPerKey) {
    CFwStorage storage(m_path);
    ASSERT_TRUE(storage.SetSysGroupState(5, true, false));
    // The id is UNIQUE, so a plain second insert would fail; the later state has to take the place
    // of the first, giving disabled and allowed for group 5.
    ASSERT_TRUE(storage.SetSysGroupState(5, false, true));
    ASSERT_TRUE(storage.SetSysGroupState(2, true, true));
    SysGroupStateMap states;
    ASSERT_TRUE(storage.LoadSysGroupStates(states));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_FALSE(states[5].enabled);
    EXPECT_TRUE(states[5].allow);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tblSysGroupStates WHERE id=5"), 1);

    ASSERT_TRUE(storage.AddToSignCache(L"C:\\a.exe", L"abc", false));
    // The path is the key of the cache: "def" and signed replace "abc" and unsigned, and no second
    // row appears.
    ASSERT_TRUE(storage.AddToSignCache(L"C:\\a.exe", L"def", true));
    SignCacheMap cache;
    ASSERT_TRUE(storage.LoadSignCache(cache));
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache[L"C:\\a.exe"].hash, L"def");
    EXPECT_TRUE(cache[L"C:\\a.exe"].isSigned);
}

TEST_F(FwStorageFile, AStoreThatDidNotOpenFailsEveryOperation) {
    // A folder where the file should be.
    std::filesystem::create_directories(m_native);
    TestSupport::LogCapture log(GetLogger());
    // The constructor logs the failure and does not throw, so the caller gets an object whose
    // operations report false.
    CFwStorage storage(m_path);
    EXPECT_NE(log.Text().find("CFwStorage::CFwStorage failed : "), std::string::npos);
    ApplicationMap apps;
    EXPECT_FALSE(storage.Load(apps));
    Application app;
    app.path = L"C:\\a.exe";
    EXPECT_FALSE(storage.AddApplication(app));
    EXPECT_FALSE(storage.SetSysGroupState(1, true, true));
    SysGroupStateMap states;
    EXPECT_FALSE(storage.LoadSysGroupStates(states));
    std::string text = log.Text();
    // Each line starts with its own method, so the log tells which operations were lost, not only
    // that the opening failed.
    for (const char* line :
         {"CFwStorage::Load failed : ", "CFwStorage::AddApplication failed : ",
          "CFwStorage::SetSysGroupState failed : ", "CFwStorage::LoadSysGroupStates failed : "})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

}  // namespace
