/*
 * XML texts are wrapped in a package container, written to a temporary folder and parsed from
 * disk, and the tests compare the resulting maps and lists with what the text holds. System rules
 * fill an application map and a group map, while predefined rules are appended to a vector. Two
 * kinds of trouble are told apart: a wrong root, version or wrapping makes the whole call return
 * false, while a single bad element is dropped and its neighbours are kept. One test hands its
 * text straight to ParseSystemRulesText, past the container and the file.
 */
#include "wardhost/firewall/FwRuleFiles.h"

#include <gtest/gtest.h>

#include <string>

#include "TempFolder.h"
#include "wardhost/common/PackageContainer.h"

using namespace Firewall;

namespace {

class RuleFiles : public ::testing::Test {
protected:
    // Packs the XML in the form the parsers accept on disk and returns the path in Windows form. A
    // plain XML file is refused, so a text written without this step would fail for its wrapping
    // and not for its content.
    std::wstring Container(const std::string& name, const std::string& xml) {
        return TestSupport::WinPath(m_temp.WriteFile(name, MakePackageContainer(xml)));
    }
    TestSupport::TempFolder m_temp;
};

// Rules 3 to 9 and rule 0 each carry one fault: a comma between protocols where a plus is read, no
// protocol, no direction, an empty address list, no allow flag outside a group, a flag that is not
// a number, the reversed range 90-80, and id 0. The byte order mark and the mixed case of names
// and values must make no difference.
const char kSystemRules[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<FIREWALL VERSION=\"1\">\n"
    "  <applications>\n"
    "    <application path=\"\">\n"
    "      <rule id=\"1\" protocol=\"TCP\" direction=\"In+Out\" ports=\"135,445\" enabled=\"1\" "
    "allow=\"0\"/>\n"
    "      <rule id=\"2\" protocol=\"udp\" direction=\"out\" addresses=\"10.0.0.0/8\" groupId=\"3\"/>\n"
    "      <rule id=\"3\" protocol=\"tcp,udp\" direction=\"out\" enabled=\"1\" allow=\"1\"/>\n"
    "      <rule id=\"4\" direction=\"out\" enabled=\"1\" allow=\"1\"/>\n"
    "      <rule id=\"5\" protocol=\"tcp\" enabled=\"1\" allow=\"1\"/>\n"
    "      <rule id=\"6\" protocol=\"tcp\" direction=\"in\" addresses=\"\" enabled=\"1\" allow=\"1\"/>\n"
    "      <rule id=\"7\" protocol=\"tcp\" direction=\"in\" enabled=\"1\"/>\n"
    "      <rule id=\"8\" protocol=\"tcp\" direction=\"in\" enabled=\"true\" allow=\"1\"/>\n"
    "      <rule id=\"0\" protocol=\"tcp\" direction=\"in\" enabled=\"1\" allow=\"1\"/>\n"
    "      <rule id=\"9\" protocol=\"tcp\" direction=\"in\" ports=\"90-80\" enabled=\"1\" allow=\"1\"/>\n"
    "      <Rule ID=\"1\" Protocol=\"tcp+udp\" Direction=\"IN\" Addresses=\"::1\" Enabled=\"+1\" "
    "Allow=\"1\"/>\n"
    "    </application>\n"
    "    <application id=\"7\"/>\n"
    "    <application id=\"12\" path=\"%SystemRoot%\\svchost.exe\">\n"
    "      <rule id=\"20\" protocol=\"tcp\" direction=\"out\" groupId=\"4\" enabled=\"1\"/>\n"
    "    </application>\n"
    "    <application id=\"x\" path=\"C:\\other.exe\"/>\n"
    "  </applications>\n"
    "  <groups>\n"
    "    <group id=\"4\" enabled=\"1\" allow=\"1\"/>\n"
    "    <group id=\"4\" enabled=\"0\" allow=\"1\"/>\n"
    "    <group id=\"3\" enabled=\"1\"/>\n"
    "    <group id=\"0\" enabled=\"1\" allow=\"1\"/>\n"
    "    <group id=\"6\" enabled=\"0\" allow=\"0\"/>\n"
    "  </groups>\n"
    "</FIREWALL>\n";

TEST_F(RuleFiles, SystemRulesKeepWhatReadsAndSkipTheRest) {
    ApplicationMap apps;
    SysGroupMap groups;
    ASSERT_TRUE(ParseSystemRules(apps, groups, Container("FwSysRules.dat", kSystemRules)));

    // The global entry (no id, empty path) and id 12; id 7 without a path is skipped. An element with a
    // path and a bad id becomes the global entry too, replacing the first one.
    ASSERT_EQ(apps.size(), 2u);
    // Checked with ASSERT because at() below throws on a missing key.
    ASSERT_TRUE(apps.count(0) && apps.count(12));
    EXPECT_EQ(apps.at(0).path, L"C:\\other.exe");
    EXPECT_TRUE(apps.at(0).rules.empty());
    const Application& svchost = apps.at(12);
    EXPECT_EQ(svchost.path, L"%SystemRoot%\\svchost.exe");  // expanded later by the rule manager
    EXPECT_EQ(svchost.mode, ModeByRules);
    // Rule 20 has no allow flag, which cost rule 7 its place; its groupId makes the flag optional.
    ASSERT_EQ(svchost.rules.size(), 1u);
    EXPECT_EQ(svchost.rules[0].groupId, 4);
    EXPECT_TRUE(svchost.rules[0].enabled);
    EXPECT_FALSE(svchost.rules[0].allow);  // left out in a grouped rule: false until the group applies

    // Five group elements leave two entries: the two with id 4 share one key, group 3 has no allow
    // flag, and id 0 is not accepted.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_FALSE(groups.at(4).enabled);  // the second group 4 wins
    EXPECT_TRUE(groups.at(4).allow);
    EXPECT_FALSE(groups.at(6).enabled);
}

TEST_F(RuleFiles, RuleAttributes) {
    // The same document without the element that replaces the global entry.
    std::string text = kSystemRules;
    // The searched text must match the element in kSystemRules character for character. If the two
    // drift apart, find returns npos and erase throws, so the test fails here and not in a later
    // check.
    text.erase(text.find("    <application id=\"x\""),
               std::string("    <application id=\"x\" path=\"C:\\other.exe\"/>\n").size());
    ApplicationMap apps;
    SysGroupMap groups;
    // The text still begins with its byte order mark, so this entry point has to cope with it as
    // well.
    ASSERT_TRUE(ParseSystemRulesText(apps, groups, text));
    const RuleList& rules = apps.at(0).rules;
    // Kept: 1, 2 (grouped, no flags) and the capitalised second rule 1. Rule 6's empty address list is no
    // "any address": it does not parse, so the rule is skipped.
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].id, 1);
    EXPECT_EQ(rules[0].protocol, ProtocolTcp);
    // "In+Out" joins both directions with a plus sign, just as "tcp+udp" joins the protocols of
    // the last rule.
    EXPECT_EQ(rules[0].direction, DirectionBoth);
    EXPECT_FALSE(rules[0].addresses);  // no attribute: any address
    EXPECT_EQ(FormatPortRanges(rules[0].ports), L"135,445");
    EXPECT_TRUE(rules[0].enabled);
    EXPECT_FALSE(rules[0].allow);
    EXPECT_EQ(rules[1].id, 2);
    EXPECT_EQ(rules[1].protocol, ProtocolUdp);
    // The group reference is kept although group 3 itself is dropped for its missing allow flag:
    // parsing a rule does not check that its group exists.
    EXPECT_EQ(rules[1].groupId, 3);
    EXPECT_FALSE(rules[1].enabled);
    EXPECT_FALSE(rules[1].allow);
    EXPECT_EQ(FormatAddressRanges(rules[1].addresses), L"10.0.0.0/8");
    EXPECT_EQ(rules[2].id, 1);  // repeated ids are kept, in order
    EXPECT_EQ(rules[2].protocol, ProtocolTcp | ProtocolUdp);
    EXPECT_EQ(rules[2].direction, DirectionIn);
    // -1 stands for no group; 0 is not used for that.
    EXPECT_EQ(rules[2].groupId, -1);
    // Written as "+1" in the file: flags are read as numbers, so a sign is accepted while the
    // "true" of rule 8 is not.
    EXPECT_TRUE(rules[2].enabled);
    EXPECT_EQ(FormatAddressRanges(rules[2].addresses), L"::1");
}

TEST_F(RuleFiles, DocumentsThatAreNotRead) {
    // In order: an unknown version around a rule that would otherwise read, no version, a version
    // that is not a number, another root element, a document that is cut off, and no text at all.
    const std::string texts[] = {
        "<firewall version=\"2\"><applications><application><rule id=\"1\" protocol=\"tcp\" direction=\"in\" "
        "enabled=\"1\" allow=\"1\"/></application></applications></firewall>",
        "<firewall><applications/></firewall>",
        "<firewall version=\"one\"/>",
        "<rules version=\"1\"/>",
        "<firewall version=\"1\"><applications>",
        "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // Fresh maps in each round, so a leftover from one text cannot hide or fake the result of
        // the next.
        ApplicationMap apps;
        SysGroupMap groups;
        EXPECT_FALSE(ParseSystemRules(apps, groups, Container("bad.dat", text)));
        EXPECT_TRUE(apps.empty());
    }
    ApplicationMap apps;
    SysGroupMap groups;
    EXPECT_FALSE(ParseSystemRules(apps, groups, TestSupport::WinPath(m_temp.Path()) + L"\\missing.dat"));
    auto plain = m_temp.WriteFile("plain.dat", "<firewall version=\"1\"/>");
    EXPECT_FALSE(ParseSystemRules(apps, groups, TestSupport::WinPath(plain)));  // not a container
    // A document with neither applications nor groups is valid: it returns true with both maps
    // empty, so callers can tell "no rules" from "not readable".
    EXPECT_TRUE(ParseSystemRules(apps, groups, Container("empty.dat", "<firewall version=\"1\"/>")));
    EXPECT_TRUE(apps.empty() && groups.empty());
}

TEST_F(RuleFiles, PredefinedRules) {
    // A rule needs a numeric auto value and at least one attribute to match a program by. The
    // second element lacks auto, the third has nothing to match, and the fifth has auto="x", so
    // three of six remain.
    const char text[] =
        "<FirewallRules version=\"1\">\n"
        "  <Rule appPath=\"%ProgramFiles%\\Browser\\browser.exe\" signInfo=\"Browser Maker\" auto=\"2\"/>\n"
        "  <Rule appPath=\"\\tool.exe\"/>\n"
        "  <Rule auto=\"1\"/>\n"
        "  <rule APPNAME=\"Mailer\" AUTO=\"-3\"/>\n"
        "  <Rule appName=\"\" auto=\"x\"/>\n"
        "  <Rule appName=\"\" auto=\"4\"/>\n"
        "</FirewallRules>\n";
    std::vector<PredefinedRule> rules(1);  // appended to
    ASSERT_TRUE(ParsePredefinedRules(Container("fr001.dat", text), rules));
    // One element was there before the call and three were read, so the parsed rules start at
    // index 1.
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[1].appPath, L"%ProgramFiles%\\Browser\\browser.exe");
    EXPECT_EQ(rules[1].signInfo, L"Browser Maker");
    EXPECT_EQ(rules[1].autoValue, 2);
    EXPECT_EQ(rules[2].appName, L"Mailer");
    EXPECT_EQ(rules[2].autoValue, -3);
    // An appName that is present but empty is enough to keep the rule, unlike the element that had
    // only auto.
    EXPECT_TRUE(rules[3].appName.empty());
    EXPECT_EQ(rules[3].autoValue, 4);

    std::vector<PredefinedRule> none;
    EXPECT_FALSE(ParsePredefinedRules(
        Container("v2.dat", "<FirewallRules version=\"2\"><Rule auto=\"1\" appName=\"a\"/></FirewallRules>"),
        none));
    // The version is right here but the root belongs to the system rules, so the two formats
    // cannot be mistaken for each other.
    EXPECT_FALSE(ParsePredefinedRules(Container("other.dat", "<firewall version=\"1\"/>"), none));
    EXPECT_TRUE(none.empty());
}

}  // namespace
