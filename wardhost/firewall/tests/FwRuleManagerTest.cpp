/*
 * A rule manager runs on a real SQLite file in a temporary folder, and its changes are checked in
 * several places: the return value, what the manager then reads from memory, the signals it
 * raised, and what a new manager loads from the same file. Open plays the restart by replacing
 * both storage and manager. Separate SQL sessions on the file count rows or plant triggers that
 * make writes fail. The rule held throughout is that store and memory agree: a refused write
 * changes neither and raises no signal.
 */
#include "wardhost/firewall/FwRuleManager.h"

#include <gtest/gtest.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <memory>
#include <string>

#include "LogCapture.h"
#include "TempFolder.h"
#include "qcl/ComponentLoggers.h"

using namespace Firewall;

namespace {

// Builds an enabled TCP rule for both directions. Pass id 0 for a rule that is still to be added,
// as the store hands out the real id; system rules carry the id from their file. Port text that
// does not parse is reported as a test failure, but the rule is returned all the same.
Rule MakeRule(int32_t id, const std::wstring& ports, bool allow, int32_t groupId = -1) {
    Rule rule;
    rule.id = id;
    rule.groupId = groupId;
    EXPECT_TRUE(ParsePortRanges(rule.ports, ports));
    rule.direction = DirectionBoth;
    rule.protocol = ProtocolTcp;
    rule.enabled = true;
    rule.allow = allow;
    return rule;
}

// The name is derived from the path and the icon is a fixed three bytes, so a test can tell after
// a reload that both came back from the store.
Application MakeApp(const std::wstring& path, ApplicationMode mode, RuleList rules = {}) {
    Application app;
    app.path = path;
    app.mode = mode;
    app.rules = std::move(rules);
    app.appName = L"name of " + path;
    app.icon = {1, 2, 3};
    return app;
}

// Counts every signal of a manager; the slots also read the manager, which proves the data lock is free.
struct SignalCounts {
    int ruleAdded = 0, ruleRemoved = 0, ruleUpdated = 0, appAdded = 0, appRemoved = 0, appUpdated = 0,
        groupUpdated = 0;
    // Copies of what the latest signal carried, kept so that a test can look at them after the
    // call has returned. Added and updated applications share lastApp.
    Application lastApp;
    Rule lastRule;

    // The slots capture this object's address, so it must stay in place while the manager can
    // still signal. Assigning a fresh SignalCounts to it is fine: that zeroes the counters and
    // leaves the connections alone.
    void Watch(CFwRuleManager& manager) {
        manager.RuleAdded.connect([this](long, const Rule&) { ++ruleAdded; });
        manager.RuleRemoved.connect([this](long, long) { ++ruleRemoved; });
        manager.RuleUpdated.connect([this](RuleGroup, long, const Rule& rule) {
            ++ruleUpdated;
            lastRule = rule;
        });
        // This slot calls back into the manager while AddApplication is still on the stack. If the
        // signal were raised under a lock that cannot be taken again, the test would hang here.
        manager.ApplicationAdded.connect([this, &manager](const Application& app, bool) {
            ++appAdded;
            lastApp = app;
            std::vector<int32_t> ids;
            manager.GetApplicationList(ids, GroupUser);
        });
        manager.ApplicationRemoved.connect([this](long) { ++appRemoved; });
        manager.ApplicationUpdated.connect([this](const Application& app) {
            ++appUpdated;
            lastApp = app;
        });
        manager.SysGroupUpdated.connect([this](long, bool, bool) { ++groupUpdated; });
    }
    // Compared together with a single counter, it shows that the expected signal came and no other
    // kind did.
    int Total() const {
        return ruleAdded + ruleRemoved + ruleUpdated + appAdded + appRemoved + appUpdated + groupUpdated;
    }
};

class RuleManager : public ::testing::Test {
protected:
    // Both paths name the same file: the native one is for the tests' own SQL sessions, the
    // Windows one for CFwStorage. They are built from m_temp, which must therefore be declared
    // before them.
    RuleManager()
        : m_native(m_temp.Path() / "FirewallDB.db"),
          m_path(TestSupport::WinPath(m_temp.Path()) + L"\\FirewallDB.db") {
        Open();
    }
    // The manager goes first because it works on the storage that is about to be replaced.
    // Watching begins once the new manager is constructed, with counters at zero, so loading the
    // stored entries is not counted.
    void Open() {
        m_manager.reset();
        m_storage = std::make_unique<CFwStorage>(m_path);
        m_manager = std::make_unique<CFwRuleManager>(*m_storage);
        m_signals = SignalCounts();
        m_signals.Watch(*m_manager);
    }
    // Runs one statement on a connection of its own, which closes on return, while the manager's
    // storage keeps the file open.
    void Raw(const std::string& statement) {
        soci::session s(*soci::factory_sqlite3(), "db=\"" + m_native.string() + "\"");
        s << statement;
    }
    // Rule 2 is enabled while its group 7 is not. The mismatch is deliberate: it shows whether a
    // rule carries the flags from the file or those of its group.
    static void SystemRules(ApplicationMap& apps, SysGroupMap& groups) {
        Application global;
        global.rules = {MakeRule(1, L"53", true, 5), MakeRule(2, L"135", false, 7)};
        apps[0] = global;
        apps[3] = MakeApp(L"C:\\Windows\\svchost.exe", ModeByRules, {MakeRule(4, L"80", true)});
        groups[5] = SysGroup{5, true, true};
        groups[7] = SysGroup{7, false, false};
    }

    TestSupport::TempFolder m_temp;
    std::filesystem::path m_native;
    std::wstring m_path;
    // Declared before the manager, so that it is destroyed after it.
    std::unique_ptr<CFwStorage> m_storage;
    std::unique_ptr<CFwRuleManager> m_manager;
    SignalCounts m_signals;
};

TEST_F(RuleManager, ChangesReachStoreAndMemoryWithOneSignalEach) {
    std::vector<int32_t> ids;
    m_manager->GetApplicationList(ids, GroupUser);
    EXPECT_EQ(ids, std::vector<int32_t>{0});  // the global entry

    // The rules go in with id 0 and come back with ids from the store. The whole application,
    // rules included, is announced by one signal, with no separate one for each rule.
    int32_t id = m_manager->AddApplication(
        MakeApp(L"C:\\Apps\\mail.exe", ModeByRules, {MakeRule(0, L"25", true), MakeRule(0, L"110", false)}),
        false, true);
    ASSERT_GT(id, 0);
    EXPECT_EQ(m_signals.appAdded, 1);
    EXPECT_EQ(m_signals.Total(), 1);
    Application app;
    ASSERT_TRUE(m_manager->GetApplication(app, GroupUser, id, true));
    ASSERT_EQ(app.rules.size(), 2u);
    // The ids the store gave, in memory and in the signal alike.
    EXPECT_GT(app.rules[0].id, 0);
    EXPECT_EQ(m_signals.lastApp.rules[0].id, app.rules[0].id);
    EXPECT_EQ(m_signals.lastApp.rules[1].id, app.rules[1].id);

    int32_t ruleId = app.rules[0].id;
    ASSERT_TRUE(m_manager->EnableRule(GroupUser, id, ruleId, false));
    EXPECT_EQ(m_signals.ruleUpdated, 1);
    EXPECT_FALSE(m_signals.lastRule.enabled);

    ASSERT_TRUE(m_manager->RemoveRule(id, ruleId));
    EXPECT_EQ(m_signals.ruleRemoved, 1);
    EXPECT_EQ(m_manager->GetRulesCount(GroupUser, id), 1);
    Rule rule;
    ASSERT_TRUE(m_manager->GetRuleByPos(rule, GroupUser, id, 0));  // the positions close up
    EXPECT_EQ(FormatPortRanges(rule.ports), L"110");

    ApplicationMode mode = ModeAllowOutbound;
    // A null argument leaves that part as it is: only the mode changes here, and the remaining
    // rule is still there after the restart.
    ASSERT_TRUE(m_manager->UpdateApplication(id, &mode, nullptr));
    EXPECT_EQ(m_signals.appUpdated, 1);
    EXPECT_EQ(m_signals.lastApp.mode, ModeAllowOutbound);
    // One signal for each of the four changes so far: application added, rule updated, rule
    // removed, application updated.
    EXPECT_EQ(m_signals.Total(), 4);

    int32_t second = m_manager->AddApplication(MakeApp(L"C:\\Apps\\gone.exe", ModeBlockAll), false, false);
    ASSERT_TRUE(m_manager->RemoveApplication(second));
    EXPECT_EQ(m_signals.appRemoved, 1);

    // A restart brings back what the changes left.
    Open();
    ASSERT_TRUE(m_manager->GetApplication(app, GroupUser, id, true));
    EXPECT_EQ(app.path, L"C:\\Apps\\mail.exe");
    EXPECT_EQ(app.mode, ModeAllowOutbound);
    EXPECT_EQ(app.appName, L"name of C:\\Apps\\mail.exe");
    EXPECT_EQ(app.icon, (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(app.rules.size(), 1u);
    EXPECT_EQ(FormatPortRanges(app.rules[0].ports), L"110");
    m_manager->GetApplicationList(ids, GroupUser);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, id}));
}

TEST_F(RuleManager, PathsCompareWithoutCase) {
    int32_t id = m_manager->AddApplication(MakeApp(L"C:\\Apps\\Tool.exe", ModeBlockAll), false, false);
    ASSERT_GT(id, 0);
    // With the second argument false, a known path is refused with -1 and the stored mode stays as
    // it was.
    EXPECT_EQ(m_manager->AddApplication(MakeApp(L"c:\\apps\\TOOL.EXE", ModeAllowAll), false, false), -1);
    ApplicationMode mode = ModeAllowAll;
    ASSERT_TRUE(m_manager->GetApplicationMode(mode, GroupUser, id));
    EXPECT_EQ(mode, ModeBlockAll);

    // With true, the same path overwrites the entry: the existing id is returned, and mode and
    // rules are replaced.
    EXPECT_EQ(m_manager->AddApplication(
                  MakeApp(L"c:\\apps\\TOOL.EXE", ModeByRules, {MakeRule(0, L"443", true)}), true, false),
              id);
    Application app;
    ASSERT_TRUE(m_manager->GetApplication(app, GroupUser, id, true));
    EXPECT_EQ(app.path, L"C:\\Apps\\Tool.exe");  // the stored path and name stay
    EXPECT_EQ(app.mode, ModeByRules);
    ASSERT_EQ(app.rules.size(), 1u);
    // Memory and store hold the same rule ids.
    Open();
    Application reloaded;
    ASSERT_TRUE(m_manager->GetApplication(reloaded, GroupUser, id, true));
    ASSERT_EQ(reloaded.rules.size(), 1u);
    EXPECT_EQ(reloaded.rules[0].id, app.rules[0].id);

    // The empty path belongs to the global entry, so no application can be added under it.
    EXPECT_EQ(m_manager->AddApplication(MakeApp(L"", ModeAllowAll), false, false), -1);
    soci::session s(*soci::factory_sqlite3(), "db=\"" + m_native.string() + "\"");
    int rows = 0;
    // Asks the file itself: neither refused add left a row, and the global entry has none in this
    // table.
    s << "SELECT COUNT(*) FROM tblApps", soci::into(rows);
    EXPECT_EQ(rows, 1);
}

TEST_F(RuleManager, TheGlobalEntryStays) {
    EXPECT_FALSE(m_manager->RemoveApplication(0));
    ApplicationMode allow = ModeAllowAll, byRules = ModeByRules;
    // The global entry accepts no mode but ModeByRules. Its rules may be replaced, with the mode
    // left out or given as ModeByRules.
    EXPECT_FALSE(m_manager->UpdateApplication(0, &allow, nullptr));
    RuleList rules = {MakeRule(0, L"22", false)};
    EXPECT_TRUE(m_manager->UpdateApplication(0, nullptr, &rules));
    EXPECT_TRUE(m_manager->UpdateApplication(0, &byRules, &rules));
    Open();
    // Two updates with one rule each leave one rule, since the given list replaces the old one and
    // is not added to it.
    EXPECT_EQ(m_manager->GetRulesCount(GroupUser, 0), 1);
    EXPECT_EQ(m_signals.Total(), 0);
}

TEST_F(RuleManager, MissingObjectsAreLogged) {
    TestSupport::LogCapture log(GetLogger());
    Application app;
    Rule rule;
    EXPECT_FALSE(m_manager->GetApplication(app, GroupUser, 42, false));
    EXPECT_EQ(m_manager->GetRulesCount(GroupUser, 42), 0);
    // The global entry exists but has no rules, so the message is about the position and not about
    // the application.
    EXPECT_FALSE(m_manager->GetRuleByPos(rule, GroupUser, 0, 0));
    EXPECT_FALSE(m_manager->RemoveApplication(42));
    EXPECT_FALSE(m_manager->UpdateApplication(42, nullptr, nullptr));
    // The application is looked up before the rule: an unknown application is reported as such,
    // and only a known one leads to the message about the rule.
    EXPECT_FALSE(m_manager->RemoveRule(42, 1));
    EXPECT_FALSE(m_manager->RemoveRule(0, 9));
    EXPECT_FALSE(m_manager->EnableRule(GroupUser, 42, 1, true));
    EXPECT_FALSE(m_manager->EnableRule(GroupUser, 0, 9, true));
    EXPECT_FALSE(m_manager->EnableSysGroup(9, nullptr, nullptr));
    ApplicationMode mode;
    // The one failing call here that logs nothing. The expected text has a line for each of the
    // ten calls before it and none for this one.
    EXPECT_FALSE(m_manager->GetApplicationMode(mode, GroupUser, 42));
    EXPECT_EQ(log.Text(),
              "GetApplication : Application #42 not found\n"
              "GetRulesCount : Application #42 not found\n"
              "GetRuleByPos : Rule pos 0 is out of range\n"
              "RemoveApplication : Application #42 not found\n"
              "UpdateApplication : Application #42 not found\n"
              "RemoveRule : Application #42 not found\n"
              "RemoveRule : Rule #9 not found\n"
              "EnableRule : Application #42 not found\n"
              "EnableRule : Rule #9 not found\n"
              "EnableSysGroup : Sys group #9 not found\n");
    EXPECT_EQ(m_signals.Total(), 0);
}

TEST_F(RuleManager, RefusedStoreWritesChangeNothing) {
    int32_t id = m_manager->AddApplication(MakeApp(L"C:\\a.exe", ModeByRules, {MakeRule(0, L"80", true)}),
                                           false, false);
    ASSERT_GT(id, 0);
    ApplicationMap sysApps;
    SysGroupMap groups;
    SystemRules(sysApps, groups);
    m_manager->SetSystemRules(sysApps, groups);
    Application before;
    ASSERT_TRUE(m_manager->GetApplication(before, GroupUser, id, true));
    // The setup has raised signals of its own; they are cleared so that the zero below speaks for
    // the refused calls alone.
    m_signals = SignalCounts();
    // Nine triggers, one for each pair of table and statement. They are part of the database file,
    // so they also stop writes on the connection the manager already has open.
    for (const char* table : {"tblApps", "tblRules", "tblSysGroupStates"})
        for (const char* what : {"INSERT", "UPDATE", "DELETE"})
            Raw(std::string("CREATE TRIGGER refuse_") + what + "_" + table + " BEFORE " + what + " ON " +
                table + " BEGIN SELECT RAISE(ABORT, 'refused'); END");

    EXPECT_EQ(m_manager->AddApplication(MakeApp(L"C:\\b.exe", ModeAllowAll), false, false), -1);
    // Matches C:\a.exe apart from case, so with overwriting on this takes the update path, where
    // the call above tried a new entry.
    EXPECT_EQ(m_manager->AddApplication(MakeApp(L"C:\\A.exe", ModeAllowAll), true, false), -1);
    ApplicationMode mode = ModeBlockAll;
    EXPECT_FALSE(m_manager->UpdateApplication(id, &mode, nullptr));
    EXPECT_FALSE(m_manager->RemoveRule(id, before.rules[0].id));
    EXPECT_FALSE(m_manager->EnableRule(GroupUser, id, before.rules[0].id, false));
    EXPECT_FALSE(m_manager->RemoveApplication(id));
    bool off = false;
    // Group 5 is enabled, so switching it off is a real change that has to be stored. Passing its
    // current value would return true without a write and prove nothing.
    EXPECT_FALSE(m_manager->EnableSysGroup(5, &off, nullptr));
    EXPECT_EQ(m_signals.Total(), 0);

    Application after;
    ASSERT_TRUE(m_manager->GetApplication(after, GroupUser, id, true));
    EXPECT_EQ(after.mode, before.mode);
    ASSERT_EQ(after.rules.size(), 1u);
    EXPECT_TRUE(after.rules[0].enabled);
    std::vector<int32_t> ids;
    m_manager->GetApplicationList(ids, GroupUser);
    EXPECT_EQ(ids, (std::vector<int32_t>{0, id}));
    std::vector<SysGroup> states;
    m_manager->GetSysGroups(states);
    EXPECT_TRUE(states[0].enabled);
}

TEST_F(RuleManager, SystemGroupsDriveTheirRules) {
    ApplicationMap sysApps;
    SysGroupMap groups;
    SystemRules(sysApps, groups);
    sysApps[0].rules[0].enabled = false;  // as the file gave it: group 5 has no stored state yet
    sysApps[0].rules[0].allow = false;
    m_manager->SetSystemRules(sysApps, groups);
    Rule rule;
    ASSERT_TRUE(m_manager->GetRuleByPos(rule, GroupSystem, 0, 0));
    EXPECT_FALSE(rule.enabled);
    // A system rule cannot be switched by itself, even one whose flags still differ from its
    // group's.
    EXPECT_FALSE(m_manager->EnableRule(GroupSystem, 0, 1, true));  // only through the group
    EXPECT_EQ(m_signals.Total(), 0);

    bool on = true;
    EXPECT_TRUE(m_manager->EnableSysGroup(5, &on, nullptr));  // equal to the group's flags: nothing to do
    EXPECT_EQ(m_signals.groupUpdated, 0);
    bool off = false;
    // Only allow is passed, yet the rule receives both group flags. Group 5 goes from enabled and
    // allowing to enabled and blocking, and rule 1 goes from disabled to enabled with allow still
    // false.
    ASSERT_TRUE(m_manager->EnableSysGroup(5, nullptr, &off));
    EXPECT_EQ(m_signals.groupUpdated, 1);
    ASSERT_TRUE(m_manager->GetRuleByPos(rule, GroupSystem, 0, 0));
    EXPECT_TRUE(rule.enabled);  // the group's current enabled flag
    EXPECT_FALSE(rule.allow);

    // A later import, and a restart, apply the stored state again.
    Open();
    ApplicationMap again;
    SysGroupMap againGroups;
    // The fresh import has allow set to true in both group 5 and its rule, so the false found
    // below can only come from the stored state.
    SystemRules(again, againGroups);
    // Application 3 was part of the import before the restart. The list below holds only the
    // global entry, so imported system rules are not carried over; only group states are.
    again.erase(3);
    m_manager->SetSystemRules(again, againGroups);
    std::vector<int32_t> ids;
    m_manager->GetApplicationList(ids, GroupSystem);
    EXPECT_EQ(ids, std::vector<int32_t>{0});
    std::vector<SysGroup> states;
    m_manager->GetSysGroups(states);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].id, 5);
    EXPECT_TRUE(states[0].enabled);
    EXPECT_FALSE(states[0].allow);
    ASSERT_TRUE(m_manager->GetRuleByPos(rule, GroupSystem, 0, 0));
    EXPECT_TRUE(rule.enabled);
    EXPECT_FALSE(rule.allow);
    // Group 7 is disabled in the import, yet its rule stays enabled: without a stored state, the
    // group's flags are not applied to its rules.
    ASSERT_TRUE(m_manager->GetRuleByPos(rule, GroupSystem, 0, 1));  // group 7 never changed: the file's flags
    EXPECT_TRUE(rule.enabled);
}

}  // namespace
