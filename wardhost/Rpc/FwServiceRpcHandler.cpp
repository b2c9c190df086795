/*
 * Turns each firewall and web filter request of one connection into a call on the kernel's
 * objects: RPC values are converted, calls that could let more through are checked against the
 * caller's rights, and results are converted back. The firewall calls run inside RpcFrame::Call,
 * which logs them and turns failures into OperationFailed; the Wf calls go straight to the web
 * filter. All handlers share g_sessions: the first one opened applies the stored firewall mode and
 * the last one closed sets it to 0, both under g_sessionLock.
 */
#include "wardhost/Rpc/FwServiceRpcHandler.h"

#include <mutex>

#include "OperationFailed_types.h"
#include "wardhost/Rpc/FwRpcConversions.h"
#include "wardhost/Rpc/RpcFrame.h"
#include "wardhost/firewall/AppInfo.h"
#include "wardhost/kernel/Kernel.h"
#include "wardhost/tasks/OperationFailed.h"

namespace {

using RpcFrame::Finish;

// The stored mode outlives the sessions: SetFirewallMode writes it and the first session to open
// reads it back.
constexpr int kFirewallModeOption = QarvinAV::OptionFirewallMode;

// Guards g_sessions together with the mode changes it drives, so an opening and a closing session never
// overwrite each other's mode.
std::mutex g_sessionLock;
// Only the steps from 0 to 1 and from 1 to 0 touch the firewall mode; sessions in between just
// move the count.
int32_t g_sessions = 0;

// Hands its argument back so that it can wrap a value being read as well as test one being set.
// Anything but 0 or 1, such as 2 or -1, throws code 2.
int32_t CheckedFirewallMode(int32_t mode) {
    if (mode != 0 && mode != 1)
        ThrowOperationFailed(2, "Invalid firewall mode");
    return mode;
}

// Keeps the client's order, and an empty list gives an empty result. One rule that cannot be
// converted throws and drops the whole list, so the firewall never sees a part of it.
Firewall::RuleList RulesFromRpc(const std::vector<QarvinAV::FwRule>& customRules) {
    Firewall::RuleList rules(customRules.size());
    for (size_t i = 0; i < customRules.size(); ++i)
        FwRuleFromRpc(customRules[i], rules[i]);
    return rules;
}

// Whether an application of this mode with these rules lets anything through.
bool Allows(Firewall::ApplicationMode mode, const Firewall::RuleList& rules) {
    // With this mode the rules do not matter: even a list with an allow rule lets nothing through.
    if (mode == Firewall::ModeBlockAll)
        return false;
    // Every mode other than blocking all or going by rules counts as letting traffic through, so a
    // mode added later needs administrator rights until it is handled here.
    if (mode != Firewall::ModeByRules)
        return true;
    // A single allow rule is enough. Two block rules give false, two block rules and one allow
    // rule give true, and an empty list gives false.
    for (const Firewall::Rule& rule : rules)
        if (rule.allow)
            return true;
    return false;
}

}  // namespace

// The kernel argument is moved into m_kernel, so the body must go through the member. The caller's
// rights are read from the transport here and hold for the whole connection.
CFwServiceRpcHandler::CFwServiceRpcHandler(
    const std::shared_ptr<apache::thrift::transport::TTransport>& transport, std::shared_ptr<CKernel> kernel)
    : m_kernel(std::move(kernel)), m_caller(transport) {
    QCL_LOG_DEBUG(RpcFrame::Logger(), "CFwServiceRpcHandler created");
    std::lock_guard<std::mutex> lock(g_sessionLock);
    // Later sessions join with the mode already running; reading the option again for them would
    // override a mode in use.
    if (g_sessions == 0) {
        const int32_t mode = CheckedFirewallMode(m_kernel->GetIntOption(kFirewallModeOption));
        m_kernel->Firewall().SetFirewallMode(mode);
    }
    // Counted only once the session is set up: a failed construction runs no destructor.
    ++g_sessions;
}

CFwServiceRpcHandler::~CFwServiceRpcHandler() {
    {
        std::lock_guard<std::mutex> lock(g_sessionLock);
        // With two sessions open, the first to close takes the count to 1 and leaves the mode
        // alone; the second takes it to 0 and resets the mode. The stored option is not touched,
        // so the next session to open brings the mode back.
        if (--g_sessions == 0)
            m_kernel->Firewall().SetFirewallMode(0);
    }
    QCL_LOG_DEBUG(RpcFrame::Logger(), "CFwServiceRpcHandler destroyed");
}

// The count is exact while the lock is held; a session may open or close before the caller looks
// at the result.
int32_t CFwServiceRpcHandler::SessionCount() {
    std::lock_guard<std::mutex> lock(g_sessionLock);
    return g_sessions;
}

// Gives all firewall and web filter refusals the same wording; only the method name differs. It
// throws for a caller without the rights, so it must stand before the first change a method makes.
void CFwServiceRpcHandler::RequireAdministrator(const char* method) const {
    m_caller.RequireAdministrator(method, "weakens protection");
}

void CFwServiceRpcHandler::EnableFirewall(const bool enable) {
    RpcFrame::Call(
        "EnableFirewall", Finish::Plain, [&](QCL::Log::CLine& args) { args << "Enable=" << enable; },
        [&] {
            // Switching the firewall on needs no rights, since it only tightens protection.
            if (!enable)
                RequireAdministrator("EnableFirewall");
            m_kernel->Firewall().EnableFirewall(enable);
        });
}

bool CFwServiceRpcHandler::IsFirewallEnabled() {
    return RpcFrame::Call("IsFirewallEnabled", Finish::Result, RpcFrame::NoArguments,
                          [&] { return m_kernel->Firewall().IsFirewallEnabled(); });
}

void CFwServiceRpcHandler::SetFirewallMode(const int32_t mode) {
    RpcFrame::Call(
        "SetFirewallMode", Finish::Plain, [&](QCL::Log::CLine& args) { args << "Mode=" << mode; },
        [&] {
            // Comes before the range check, so a caller without the rights gets code 0 whatever
            // mode was sent.
            RequireAdministrator("SetFirewallMode");
            // Checked before it is stored, so a bad value cannot break every later session.
            CheckedFirewallMode(mode);
            // The option is written before the running firewall is changed: if storing throws, the
            // live mode stays as it was. The number is kept as text, so mode 1 is stored as "1"
            // and read back through GetIntOption.
            m_kernel->SetOption(kFirewallModeOption, std::to_wstring(mode));
            m_kernel->Firewall().SetFirewallMode(mode);
        });
}

int32_t CFwServiceRpcHandler::GetFirewallMode() {
    // The same check guards the way out: a running mode other than 0 or 1 reaches the client as
    // code 2, not as a number it does not know.
    return RpcFrame::Call("GetFirewallMode", Finish::Result, RpcFrame::NoArguments,
                          [&] { return CheckedFirewallMode(m_kernel->Firewall().GetFirewallMode()); });
}

int32_t CFwServiceRpcHandler::AddApplication(const std::wstring& path, const QarvinAV::FwApplicationMode mode,
                                             const std::vector<QarvinAV::FwRule>& customRules) {
    return RpcFrame::Call(
        "AddApplication", Finish::Result,
        [&](QCL::Log::CLine& args) {
            args << "Path=" << path << " Mode=" << static_cast<int32_t>(mode)
                 << " CustomRules=" << customRules.size();
        },
        [&] {
            // Both conversions come first because the rights check needs their results. A bad rule
            // or mode therefore fails with code 2 before the caller's rights matter.
            Firewall::RuleList rules = RulesFromRpc(customRules);
            const Firewall::ApplicationMode internal = FwApplicationModeFromRpc(mode);
            // Anyone on the pipe may add an application that is blocked entirely or has block
            // rules only; one allow rule or a permissive mode asks for an administrator.
            if (Allows(internal, rules))
                RequireAdministrator("AddApplication");
            return m_kernel->Firewall().AddApplication(path, internal, &rules);
        });
}

void CFwServiceRpcHandler::RemoveApplication(const int32_t appId) {
    RpcFrame::Call(
        "RemoveApplication", Finish::Plain, [&](QCL::Log::CLine& args) { args << "AppId=" << appId; },
        [&] {
            // Asked for every application, without looking at its mode or rules, because the entry
            // being removed may be one that blocks.
            RequireAdministrator("RemoveApplication");
            m_kernel->Firewall().RemoveApplication(appId);
        });
}

void CFwServiceRpcHandler::ModifyApplication(const int32_t appId, const QarvinAV::FwApplicationMode mode,
                                             const std::vector<QarvinAV::FwRule>& customRules) {
    RpcFrame::Call(
        "ModifyApplication", Finish::Plain,
        [&](QCL::Log::CLine& args) {
            args << "Id=" << appId << " Mode=" << static_cast<int32_t>(mode)
                 << " CustomRules=" << customRules.size();
        },
        [&] {
            Firewall::RuleList rules = RulesFromRpc(customRules);
            const Firewall::ApplicationMode internal = FwApplicationModeFromRpc(mode);
            // Judged by the new mode and rules alone, as in AddApplication; what the application
            // had before is not looked up.
            if (Allows(internal, rules))
                RequireAdministrator("ModifyApplication");
            m_kernel->Firewall().ModifyApplication(appId, internal, &rules);
        });
}

void CFwServiceRpcHandler::SetApplicationMode(const int32_t appId, const QarvinAV::FwApplicationMode mode) {
    RpcFrame::Call(
        "SetApplicationMode", Finish::Plain,
        [&](QCL::Log::CLine& args) { args << "AppId=" << appId << " Mode=" << static_cast<int32_t>(mode); },
        [&] {
            // This call brings no rule list, so Allows cannot be used here and blocking everything
            // is the one mode open to every caller.
            const Firewall::ApplicationMode internal = FwApplicationModeFromRpc(mode);
            // Mode 2 lets the application's stored rules decide, which may allow.
            if (internal != Firewall::ModeBlockAll)
                RequireAdministrator("SetApplicationMode");
            m_kernel->Firewall().SetApplicationMode(appId, internal);
        });
}

// Answers -1 to every call and leaves the firewall untouched; the rule is neither read nor logged.
int32_t CFwServiceRpcHandler::AddRule(const int32_t appId, const QarvinAV::FwRule&) {
    // The firewall has no operation that adds a single rule.
    return RpcFrame::Call(
        "AddRule", Finish::Result, [&](QCL::Log::CLine& args) { args << "AppId=" << appId; },
        [] { return -1; });
}

void CFwServiceRpcHandler::RemoveRule(const int32_t appId, const int32_t ruleId) {
    RpcFrame::Call(
        "RemoveRule", Finish::Plain,
        [&](QCL::Log::CLine& args) { args << "AppId=" << appId << " RuleId=" << ruleId; },
        [&] {
            // The rule's kind is not looked up first: it may be a block rule, and dropping that
            // one would let traffic through.
            RequireAdministrator("RemoveRule");
            m_kernel->Firewall().RemoveRule(appId, ruleId);
        });
}

void CFwServiceRpcHandler::UpdateRule(const int32_t appId, const int32_t ruleId, const QarvinAV::FwRule&) {
    // The firewall has no operation that replaces a single rule.
    RpcFrame::Call(
        "UpdateRule", Finish::Plain,
        [&](QCL::Log::CLine& args) { args << "AppId=" << appId << " RuleId=" << ruleId; }, [] {});
}

void CFwServiceRpcHandler::EnableRule(const QarvinAV::FwGroup group, const int32_t appId,
                                      const int32_t ruleId, const bool enable) {
    RpcFrame::Call(
        "EnableRule", Finish::Plain,
        [&](QCL::Log::CLine& args) {
            args << "Group=" << static_cast<int32_t>(group) << " AppId=" << appId << " RuleId=" << ruleId
                 << " Enable=" << enable;
        },
        [&] {
            // An unknown group fails here with code 2, ahead of the rights check and before the
            // firewall is called.
            const Firewall::RuleGroup internal = RuleGroupFromRpc(group);
            // Switching a rule either way can let traffic through (an allow rule on, a block rule off).
            RequireAdministrator("EnableRule");
            m_kernel->Firewall().EnableRule(internal, appId, ruleId, enable);
        });
}

void CFwServiceRpcHandler::GetApplicationList(std::vector<int32_t>& _return, const QarvinAV::FwGroup group,
                                              const bool) {
    // The group is converted while the arguments are evaluated, so an unknown one throws before
    // the firewall starts to fill the list.
    RpcFrame::Call(
        "GetApplicationList", Finish::Plain,
        [&](QCL::Log::CLine& args) { args << "Group=" << static_cast<int32_t>(group); },
        [&] { m_kernel->Firewall().GetApplicationList(_return, RuleGroupFromRpc(group)); });
}

void CFwServiceRpcHandler::GetApplication(QarvinAV::FwApplication& _return, const QarvinAV::FwGroup group,
                                          const int32_t appId) {
    RpcFrame::Call(
        "GetApplication", Finish::Plain,
        [&](QCL::Log::CLine& args) { args << "Group=" << static_cast<int32_t>(group) << " AppId=" << appId; },
        [&] {
            const Firewall::RuleGroup internal = RuleGroupFromRpc(group);
            Firewall::Application app;
            // A false return becomes code 4, which lets a client tell a missing application from a
            // bad group (code 2). The reply is filled only after the lookup succeeded.
            if (!m_kernel->Firewall().GetApplication(app, internal, appId))
                ThrowOperationFailed(4, "Application not found");
            FwApplicationToRpc(app, _return);
        });
}

int32_t CFwServiceRpcHandler::GetRulesCount(const QarvinAV::FwGroup group, const int32_t appId) {
    // The count goes with GetRuleByPos: a client reads it for a group and application, then asks
    // for the rules by position.
    return RpcFrame::Call(
        "GetRulesCount", Finish::Result,
        [&](QCL::Log::CLine& args) { args << "Group=" << static_cast<int32_t>(group) << " AppId=" << appId; },
        [&] { return m_kernel->Firewall().GetRulesCount(RuleGroupFromRpc(group), appId); });
}

void CFwServiceRpcHandler::GetRuleByPos(QarvinAV::FwRule& _return, const QarvinAV::FwGroup group,
                                        const int32_t appId, const int32_t pos) {
    RpcFrame::Call(
        "GetRuleByPos", Finish::Plain,
        [&](QCL::Log::CLine& args) {
            args << "Group=" << static_cast<int32_t>(group) << " AppId=" << appId << " Pos=" << pos;
        },
        [&] {
            const Firewall::RuleGroup internal = RuleGroupFromRpc(group);
            Firewall::Rule rule;
            // The list can change between the client's count and this call, so a position without
            // a rule is an expected outcome and is answered with code 4.
            if (!m_kernel->Firewall().GetRuleByPos(rule, internal, appId, pos))
                ThrowOperationFailed(4, "Rule not found");
            FwRuleToRpc(rule, _return);
        });
}

void CFwServiceRpcHandler::GetQueuedNotification(QarvinAV::FwNotification& _return) {
    RpcFrame::Call("GetQueuedNotification", Finish::Plain, RpcFrame::NoArguments, [&] {
        Firewall::Notification question;
        // Nothing waiting is the normal case for a client that polls, so it gets id -1 in an
        // ordinary reply and not an exception as in GetApplication.
        if (m_kernel->Firewall().GetQueuedNotification(question))
            FwNotificationToRpc(question, _return);
        else
            _return.id = -1;
    });
}

bool CFwServiceRpcHandler::ReplyNotification(const int32_t id, const QarvinAV::FwResponse& response) {
    return RpcFrame::Call(
        "ReplyNotification", Finish::Result, [&](QCL::Log::CLine& args) { args << "Id=" << id; },
        [&] {
            // The reply is converted before the firewall is called, so a bad one leaves the
            // question unanswered. True means only that nothing threw.
            m_kernel->Firewall().ReplyNotification(static_cast<int64_t>(id), FwResponseFromRpc(response));
            return true;
        });
}

void CFwServiceRpcHandler::ReadAppDescription(std::wstring& _return, const std::wstring& path) {
    RpcFrame::Call(
        "ReadAppDescription", Finish::Plain, [&](QCL::Log::CLine& args) { args << "Path=" << path; },
        [&] { GetFileDescription(_return, path); });
}

void CFwServiceRpcHandler::ReadAppIcon(std::string& _return, const std::wstring& path) {
    RpcFrame::Call(
        "ReadAppIcon", Finish::Plain, [&](QCL::Log::CLine& args) { args << "Path=" << path; },
        [&] {
            std::vector<uint8_t> icon;
            // A file without a usable icon gives an empty string, not an error. The string carries
            // raw bytes, and copying by iterators keeps any zero bytes among them.
            if (ExtractIconResource(icon, path, 32, 32))
                _return.append(icon.begin(), icon.end());
        });
}

void CFwServiceRpcHandler::GetSysGroups(std::vector<QarvinAV::FwSysGroup>& _return) {
    RpcFrame::Call("GetSysGroups", Finish::Plain, RpcFrame::NoArguments, [&] {
        std::vector<Firewall::SysGroup> groups;
        m_kernel->Firewall().GetSysGroups(groups);
        for (const Firewall::SysGroup& group : groups) {
            // A fresh object for each group, so no field of the group before can carry over into
            // this one.
            QarvinAV::FwSysGroup out;
            FwSysGroupToRpc(group, out);
            _return.push_back(out);
        }
    });
}

void CFwServiceRpcHandler::EnableSysGroup(const int32_t sysGroupId, const bool enable) {
    RpcFrame::Call(
        "EnableSysGroup", Finish::Plain,
        [&](QCL::Log::CLine& args) { args << "Id=" << sysGroupId << " Enable=" << enable; },
        [&] {
            // Needed both ways, since a group can be set to allow or to block: switching on an
            // allowing group or switching off a blocking one lets traffic through.
            RequireAdministrator("EnableSysGroup");
            m_kernel->Firewall().EnableSysGroup(sysGroupId, enable);
        });
}

void CFwServiceRpcHandler::SetSysGroupMode(const int32_t sysGroupId, const bool allow) {
    RpcFrame::Call(
        "SetSysGroupMode", Finish::Plain,
        [&](QCL::Log::CLine& args) { args << "Id=" << sysGroupId << " Allow=" << allow; },
        [&] {
            // Here the direction is known from the argument, so setting a group to block stays
            // open to every caller.
            if (allow)
                RequireAdministrator("SetSysGroupMode");
            m_kernel->Firewall().SetSysGroupMode(sysGroupId, allow);
        });
}

// This and the other Wf methods run outside RpcFrame::Call: they write no STARTED or FINISHED
// line, and an exception leaves them unconverted.
int32_t CFwServiceRpcHandler::WfGetRulesCount() {
    return m_kernel->WebFilter().GetUserRulesCount();
}

void CFwServiceRpcHandler::WfGetRule(QarvinAV::WfRule& _return, const int32_t index) {
    WebFilter::WfRule rule;
    // An index without a rule is answered with id -1, the same sign GetQueuedNotification uses for
    // nothing found.
    if (m_kernel->WebFilter().GetUserRuleByPos(index, rule))
        WfRuleToRpc(rule, _return);
    else
        _return.id = -1;
}

int32_t CFwServiceRpcHandler::WfAddRule(const QarvinAV::WfCategory category, const std::wstring& domain) {
    // A user rule wins over the category database, so any new rule may free a blocked domain.
    RequireAdministrator("WfAddRule");
    // The category is converted only after the rights check, so a caller without rights is refused
    // before a bad category is reported.
    return m_kernel->WebFilter().AddUserRule(domain, WfCategoryFromRpc(category));
}

void CFwServiceRpcHandler::WfDeleteRule(const int32_t id) {
    // A user rule may be what blocks a domain, so deleting one needs the same rights as adding
    // one.
    RequireAdministrator("WfDeleteRule");
    m_kernel->WebFilter().DeleteUserRule(id);
}

void CFwServiceRpcHandler::WfModifyRule(const QarvinAV::WfRule& rule) {
    // Converted first, so a malformed rule is reported with code 2 to any caller, unlike in
    // WfAddRule, where the rights come first.
    const WebFilter::WfRule internal = WfRuleFromRpc(rule);
    // A changed rule may free a domain that another rule or category blocked.
    RequireAdministrator("WfModifyRule");
    m_kernel->WebFilter().ModifyUserRule(internal);
}
