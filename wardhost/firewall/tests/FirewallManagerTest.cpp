// The firewall facade over a real rule store: the relayed signals, the loading of the system rules, and the
// operations that refuse.
#include "wardhost/firewall/FirewallManager.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempFolder.h"
#include "wardhost/common/PackageContainer.h"

using namespace Firewall;
using TestSupport::WinPath;

namespace {

// One global rule that blocks outbound TCP port 25 and belongs to group 4, which is enabled and
// blocking. Rule and group start out agreeing, so a later change of the rule must come from the
// group.
const char kSystemRules[] =
    "<?xml version=\"1.0\"?>\n<firewall version=\"1\">\n<applications>\n<application path=\"\">\n"
    "<rule id=\"1\" protocol=\"tcp\" direction=\"out\" ports=\"25\" groupId=\"4\" enabled=\"1\" "
    "allow=\"0\"/>\n"
    "</application>\n</applications>\n<groups>\n<group id=\"4\" enabled=\"1\" allow=\"0\"/>\n</groups>\n"
    "</firewall>\n";

// Connects a recorder to the facade's signals and turns each one into a short text with its
// arguments, so a test can compare both what was raised and in which order.
class Facade : public ::testing::Test {
protected:
    // The second argument is the classifier of new programs; these tests make no connections, so
    // none is given.
    Facade() : m_firewall(WinPath(m_temp.Path() / "FirewallDB.db"), nullptr) {
        // The slots below copy this lambda, which holds only the fixture's pointer, so they stay
        // valid after the constructor returns.
        auto note = [this](const std::string& what) { m_signals.push_back(what); };
        m_connections.emplace_back(m_firewall.FirewallEnabled.connect(
            [note](bool on) { note(on ? "FirewallEnabled(1)" : "FirewallEnabled(0)"); }));
        m_connections.emplace_back(
            m_firewall.ApplicationAdded.connect([note](const Application& app, bool automatic) {
                note("ApplicationAdded(" + std::to_string(app.id) + (automatic ? ",auto)" : ")"));
            }));
        m_connections.emplace_back(m_firewall.ApplicationUpdated.connect(
            [note](const Application& app) { note("ApplicationUpdated(" + std::to_string(app.id) + ")"); }));
        m_connections.emplace_back(m_firewall.ApplicationRemoved.connect(
            [note](int32_t id) { note("ApplicationRemoved(" + std::to_string(id) + ")"); }));
        m_connections.emplace_back(m_firewall.GroupReloaded.connect(
            [note](RuleGroup group) { note("GroupReloaded(" + std::to_string(group) + ")"); }));
        m_connections.emplace_back(
            m_firewall.SysGroupUpdated.connect([note](int32_t id, bool enabled, bool allow) {
                note("SysGroupUpdated(" + std::to_string(id) + "," + std::to_string(enabled) + "," +
                     std::to_string(allow) + ")");
            }));
    }

    // Hands over the texts and leaves the list empty, so every check sees just what was raised
    // since the one before.
    std::vector<std::string> TakeSignals() {
        std::vector<std::string> taken;
        taken.swap(m_signals);
        return taken;
    }

    TestSupport::TempFolder m_temp;
    CFirewallManager m_firewall;
    std::vector<std::string> m_signals;
    // Declared last and so destroyed first: the slots are disconnected while the signal list and
    // the facade still exist.
    std::vector<boost::signals2::scoped_connection> m_connections;
};

}  // namespace

TEST_F(Facade, ChangesAreRelayedAndRefusedOnesRaiseNothing) {
    using Signals = std::vector<std::string>;
    // Enabling twice and then changing the mode must give one signal, as only the first call
    // changes the flag.
    m_firewall.EnableFirewall(true);
    m_firewall.EnableFirewall(true);
    m_firewall.SetFirewallMode(1);
    EXPECT_EQ(m_firewall.GetFirewallMode(), 1);
    EXPECT_EQ(TakeSignals(), Signals{"FirewallEnabled(1)"}) << "only a change of the flag, never the mode";

    Rule rule;
    rule.direction = DirectionOut;
    rule.protocol = ProtocolTcp;
    rule.enabled = true;
    RuleList rules{rule};
    const int32_t id = m_firewall.AddApplication(L"C:\\Apps\\Editor.exe", ModeByRules, &rules);
    ASSERT_GT(id, 0);
    // Paths are compared without regard to case, so this is the application just added; the
    // refusal returns -1 and raises no signal.
    EXPECT_EQ(m_firewall.AddApplication(L"c:\\apps\\EDITOR.EXE", ModeAllowAll, nullptr), -1);
    EXPECT_EQ(m_firewall.AddApplication(L"", ModeAllowAll, nullptr), -1);
    EXPECT_EQ(TakeSignals(), Signals{"ApplicationAdded(" + std::to_string(id) + ")"});

    Application app;
    ASSERT_TRUE(m_firewall.GetApplication(app, GroupUser, id));
    EXPECT_EQ(app.path, L"C:\\Apps\\Editor.exe");
    EXPECT_EQ(app.appName, L"Editor.exe") << "no version resource: the file's name";
    EXPECT_TRUE(app.rules.empty()) << "without its rules";
    // The rule was stored after all: the application's record comes without its rules, and they
    // are counted separately.
    EXPECT_EQ(m_firewall.GetRulesCount(GroupUser, id), 1);

    EXPECT_FALSE(m_firewall.SetApplicationMode(0, ModeAllowAll)) << "the global entry decides by rules only";
    EXPECT_FALSE(m_firewall.RemoveApplication(0));
    EXPECT_FALSE(m_firewall.EnableRule(GroupSystem, 0, 1, true)) << "system rules follow their group";
    EXPECT_TRUE(TakeSignals().empty());

    EXPECT_TRUE(m_firewall.SetApplicationMode(id, ModeBlockAll));
    EXPECT_TRUE(m_firewall.RemoveApplication(id));
    // Compared as a whole list, so the order counts too, and the refused calls above must not have
    // left anything in it.
    EXPECT_EQ(TakeSignals(), (Signals{"ApplicationUpdated(" + std::to_string(id) + ")",
                                      "ApplicationRemoved(" + std::to_string(id) + ")"}));
}

TEST_F(Facade, SystemRulesLoadOnlyFromAGoodFileAndGroupsFollowTheirState) {
    // Starts with a foreign id to show that the list is replaced and not appended to, even when
    // there is nothing to return.
    std::vector<int32_t> ids{42};
    m_firewall.GetApplicationList(ids, GroupSystem);
    EXPECT_TRUE(ids.empty());
    // A missing file and a well-formed container with rules of version 2 are both refused, and
    // neither raises a signal.
    EXPECT_FALSE(m_firewall.ImportSystemRules(WinPath(m_temp.Path() / "FwSysRules.dat")));
    EXPECT_FALSE(m_firewall.ImportSystemRules(
        WinPath(m_temp.WriteFile("bad.dat", MakePackageContainer("<firewall version=\"2\"/>")))));
    EXPECT_TRUE(TakeSignals().empty());

    ASSERT_TRUE(m_firewall.ImportSystemRules(
        WinPath(m_temp.WriteFile("FwSysRules.dat", MakePackageContainer(kSystemRules)))));
    // One signal stands for the whole load, however many applications and rules the file holds.
    EXPECT_EQ(TakeSignals(), std::vector<std::string>{"GroupReloaded(0)"});
    m_firewall.GetApplicationList(ids, GroupSystem);
    // The entry with the empty path became the global one, under id 0.
    EXPECT_EQ(ids, std::vector<int32_t>{0});
    Rule rule;
    ASSERT_TRUE(m_firewall.GetRuleByPos(rule, GroupSystem, 0, 0));
    EXPECT_FALSE(rule.allow);

    // The file already has the group enabled, so the call succeeds without a change and stays
    // silent.
    EXPECT_TRUE(m_firewall.EnableSysGroup(4, true));
    EXPECT_TRUE(TakeSignals().empty()) << "unchanged";
    EXPECT_TRUE(m_firewall.SetSysGroupMode(4, true));
    // The arguments are the id, the enabled flag and the allow flag: the mode changed from block
    // to allow and the group stayed enabled.
    EXPECT_EQ(TakeSignals(), std::vector<std::string>{"SysGroupUpdated(4,1,1)"});
    std::vector<SysGroup> groups;
    m_firewall.GetSysGroups(groups);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_TRUE(groups[0].enabled && groups[0].allow);
    // Read again because the rule fetched earlier is a copy and would not show the change.
    ASSERT_TRUE(m_firewall.GetRuleByPos(rule, GroupSystem, 0, 0));
    EXPECT_TRUE(rule.allow) << "the group's state reaches its rules";
    // The file defines no group 9, and an unknown group is refused.
    EXPECT_FALSE(m_firewall.EnableSysGroup(9, true));
}
