/*
 * Checks the conversions between the firewall's own types and their RPC counterparts, in both
 * directions. Valid values are converted and compared field by field, with inputs chosen so that a
 * lost bit, a cut-off byte or a skipped field would show. Invalid values run through one table,
 * where a helper catches the OperationFailed and returns its text for comparison. No pipe or
 * server is involved, as the conversions are called directly.
 */
#include "wardhost/Rpc/FwRpcConversions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "OperationFailed_types.h"

using namespace Firewall;

namespace {

// The text of the OperationFailed the call throws; empty when it throws nothing.
std::string Failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const QarvinAV::OperationFailed& e) {
        // The code is checked here once for the whole table, so the rows need only their message.
        // An exception of another type is not caught and fails the test.
        EXPECT_EQ(e.code, 2);
        return e.description;
    }
    return "";
}

// Direction is a plain integer so that tests can pass numbers the enum does not define, such as 0
// and 4.
QarvinAV::FwRule RpcRule(int32_t direction, int32_t protocol, const std::wstring& addresses,
                         const std::wstring& ports) {
    QarvinAV::FwRule rule;
    rule.id = 17;
    rule.direction = static_cast<QarvinAV::FwDirection>(direction);
    rule.protocol = protocol;
    rule.addresses = addresses;
    rule.ports = ports;
    rule.isEnabled = true;
    rule.allow = true;
    return rule;
}

}  // namespace

TEST(FwRpcConversions, RulesRoundTripWithTheirBitsAndLists) {
    Rule rule;
    // Protocol 7 is binary 111; the conversion keeps the two lowest bits, which gives 3.
    FwRuleFromRpc(RpcRule(2, 7, L"10.0.0.0/8", L"80,443-444"), rule);
    EXPECT_EQ(rule.id, 17);
    EXPECT_EQ(rule.groupId, -1) << "the group id does not travel";
    EXPECT_EQ(rule.direction, DirectionOut);
    EXPECT_EQ(rule.protocol, 3) << "only the TCP and UDP bits";
    EXPECT_TRUE(rule.enabled && rule.allow);
    QarvinAV::FwRule back;
    FwRuleToRpc(rule, back);
    EXPECT_EQ(back.protocol, 3);
    EXPECT_EQ(back.direction, QarvinAV::FwDirectionOut);
    EXPECT_EQ(back.ports, L"80,443-444");
    // Compared with the formatter's output, not with the input text, because the ranges may be
    // written differently from how they were entered.
    EXPECT_EQ(back.addresses, FormatAddressRanges(rule.addresses));

    Rule any;
    // Direction 3 is accepted, while 0 and 4 are refused in the next test, so the valid numbers
    // are 1 to 3. Empty lists become unset ones, meaning no restriction.
    FwRuleFromRpc(RpcRule(3, 1, L"", L""), any);
    EXPECT_FALSE(any.addresses);
    EXPECT_FALSE(any.ports);
    // Reuses the object that still holds the first rule's lists, so the empty results also prove
    // that the conversion overwrites old values.
    FwRuleToRpc(any, back);
    EXPECT_EQ(back.addresses, L"");
    EXPECT_EQ(back.ports, L"");
}

TEST(FwRpcConversions, ValuesOutsideTheirTablesAreRefused) {
    const struct {
        const char* name;
        std::function<void()> call;
        const char* failure;
    } cases[] = {
        {"direction 0 in",
         [] {
             Rule r;
             FwRuleFromRpc(RpcRule(0, 1, L"", L""), r);
         },
         "Invalid direction"},
        {"direction 4 in",
         [] {
             Rule r;
             FwRuleFromRpc(RpcRule(4, 1, L"", L""), r);
         },
         "Invalid direction"},
        {"direction 0 out",
         [] {
             Rule r;
             r.direction = static_cast<Direction>(0);
             QarvinAV::FwRule out;
             FwRuleToRpc(r, out);
         },
         "Invalid direction"},
        {"address list",
         [] {
             Rule r;
             // The two commas in a row leave an empty item, which makes the whole list invalid; it
             // is not skipped.
             FwRuleFromRpc(RpcRule(1, 1, L"10.0.0.1,,10.0.0.2", L""), r);
         },
         "Invalid address list"},
        {"port list",
         [] {
             Rule r;
             // 70000 is above 65535, the highest port number.
             FwRuleFromRpc(RpcRule(1, 1, L"", L"70000"), r);
         },
         "Invalid port list"},
        {"mode 0 in", [] { FwApplicationModeFromRpc(0); }, "Invalid application mode"},
        {"mode 5 in", [] { FwApplicationModeFromRpc(5); }, "Invalid application mode"},
        {"mode 4 out",
         [] {
             Application app;
             // The firewall's own modes run from 0 to 3, one below the RPC numbers, so 4 is valid
             // coming in but not going out.
             app.mode = static_cast<ApplicationMode>(4);
             QarvinAV::FwApplication out;
             FwApplicationToRpc(app, out);
         },
         "Invalid application mode"},
        {"group 2", [] { RuleGroupFromRpc(2); }, "Invalid rule group"},
        {"group -1", [] { RuleGroupToRpc(static_cast<RuleGroup>(-1)); }, "Invalid rule group"},
        {"category 0", [] { WfCategoryFromRpc(0); }, "Invalid WebFilter rule category"},
        {"category 3 in",
         [] {
             QarvinAV::WfRule in;
             in.category = static_cast<QarvinAV::WfCategory>(3);
             WfRuleFromRpc(in);
         },
         "Invalid WebFilter rule category"},
        {"category 0 out",
         [] {
             QarvinAV::WfRule out;
             // A value-initialized rule has a category that is not valid yet, so a rule nobody
             // filled in cannot be sent.
             WfRuleToRpc(WebFilter::WfRule{}, out);
         },
         "Invalid WebFilter rule category"},
        {"question direction",
         [] {
             QarvinAV::FwNotification out;
             // The same holds for a question whose direction was never set.
             FwNotificationToRpc(Notification{}, out);
         },
         "Invalid direction"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the row's name tells which case failed.
    for (const auto& c : cases)
        EXPECT_EQ(Failure(c.call), c.failure) << c.name;
}

TEST(FwRpcConversions, ModesAreShiftedByOneAndGroupsKept) {
    for (int32_t rpc = 1; rpc <= 4; ++rpc) {
        Application app;
        app.mode = FwApplicationModeFromRpc(rpc);
        // RPC mode 1 becomes 0 and RPC mode 4 becomes 3; the way back adds the one again.
        EXPECT_EQ(app.mode, rpc - 1);
        QarvinAV::FwApplication out;
        FwApplicationToRpc(app, out);
        EXPECT_EQ(out.mode, rpc);
    }
    EXPECT_EQ(RuleGroupFromRpc(0), GroupSystem);
    EXPECT_EQ(RuleGroupFromRpc(1), GroupUser);
    EXPECT_EQ(RuleGroupToRpc(GroupUser), 1);

    Application app;
    app.id = 5;
    app.path = L"C:\\Apps\\x.exe";
    app.appName = L"X";
    app.icon = {1, 0, 2};
    QarvinAV::FwApplication out;
    FwApplicationToRpc(app, out);
    // The mode was not set above, so this also pins the default of a new Application.
    EXPECT_EQ(out.mode, QarvinAV::FwAppByRules);
    EXPECT_EQ(out.friendlyName, L"X");
    // The length is given because the icon holds a zero byte; without it the string would end
    // after the first byte.
    EXPECT_EQ(out.icon, std::string("\x01\x00\x02", 3));
}

TEST(FwRpcConversions, AQuestionCarriesItsLowIdBitsAndAnUnsignedPort) {
    Notification question;
    // The id needs 33 bits. Its low 32 are 0x80000005, which read as a signed number is
    // -2147483643, so the client sees a negative id.
    question.id = 0x180000005ull;
    question.direction = DirectionIn;
    question.protocol = 7;
    question.address = L"10.0.0.2";
    // The highest port shows a sign error: kept in a signed 16-bit field it would come out as -1.
    question.port = 65535;
    question.process.processId = 4321;
    question.process.imagePath = L"C:\\Apps\\x.exe";
    question.process.isSigned = true;
    question.process.userAppId = 9;
    question.description = L"X";
    question.signer = L"Telvar Test Signer";
    question.icon = {7};
    QarvinAV::FwNotification out;
    FwNotificationToRpc(question, out);
    EXPECT_EQ(out.id, static_cast<int32_t>(0x80000005u));
    EXPECT_EQ(out.protocol, 3);
    EXPECT_EQ(out.port, 65535);
    EXPECT_EQ(out.direction, QarvinAV::FwDirectionIn);
    EXPECT_EQ(out.processId, 4321);
    EXPECT_EQ(out.processPath, L"C:\\Apps\\x.exe");
    EXPECT_TRUE(out.isExeSigned);
    EXPECT_EQ(out.appDisplayName, L"X");
    EXPECT_EQ(out.appSignedBy, L"Telvar Test Signer");
    EXPECT_EQ(out.appIcon, std::string("\x07", 1));
    EXPECT_EQ(out.appId, 9);
}

TEST(FwRpcConversions, AnAnswerCarriesItsModeAloneAndWebRulesTheirFields) {
    QarvinAV::FwResponse response;
    response.mode = QarvinAV::FwAppBlockAll;
    // Added only to show that a rule sent with the answer does not reach the reply.
    response.customRules.push_back(RpcRule(2, 1, L"", L"80"));
    Response reply = FwResponseFromRpc(response);
    EXPECT_EQ(reply.mode, ModeBlockAll);
    EXPECT_TRUE(reply.rules.empty()) << "the custom rules are not read";

    QarvinAV::WfRule in;
    in.id = 3;
    in.domain = L"example.test";
    in.category = QarvinAV::WfCategoryOther;
    WebFilter::WfRule rule = WfRuleFromRpc(in);
    EXPECT_EQ(rule.id, 3);
    EXPECT_EQ(rule.domain, L"example.test");
    // The category has different names on the two sides: WfCategoryOther in the RPC type is
    // CategoryRestricted in the web filter.
    EXPECT_EQ(rule.category, WebFilter::CategoryRestricted);
    QarvinAV::WfRule out;
    WfRuleToRpc(rule, out);
    EXPECT_EQ(out.category, QarvinAV::WfCategoryOther);
    EXPECT_EQ(out.domain, L"example.test");
    QarvinAV::FwSysGroup group;
    // The two flags differ so that swapping them in the conversion would fail the test.
    FwSysGroupToRpc(SysGroup{4, true, false}, group);
    EXPECT_EQ(group.id, 4);
    EXPECT_TRUE(group.isEnabled);
    EXPECT_FALSE(group.allow);
}
