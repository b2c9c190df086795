/*
 * Converts firewall and web filter records between the service's own types and the RPC types.
 * Enumerated values go through range or membership checks that throw on a bad number, in most
 * cases in both directions, while protocols are masked instead. Port and address lists travel as
 * text, and application modes are shifted by one. The functions keep no state, but those that fill
 * an output argument may leave it partly written when they throw.
 */
#include "wardhost/Rpc/FwRpcConversions.h"

#include "wardhost/tasks/OperationFailed.h"

namespace {

// Takes a plain integer so that one check serves both directions of conversion; the bounds are
// inclusive.
Firewall::Direction DirectionChecked(int32_t direction) {
    if (direction < Firewall::DirectionIn || direction > Firewall::DirectionBoth)
        ThrowOperationFailed(2, "Invalid direction");
    return static_cast<Firewall::Direction>(direction);
}

WebFilter::Category CategoryChecked(int32_t category) {
    if (category != WebFilter::CategoryBlocked && category != WebFilter::CategoryRestricted)
        ThrowOperationFailed(2, "Invalid WebFilter rule category");
    return static_cast<WebFilter::Category>(category);
}

}  // namespace

void FwRuleToRpc(const Firewall::Rule& rule, QarvinAV::FwRule& out) {
    out.id = rule.id;
    out.direction = static_cast<QarvinAV::FwDirection>(DirectionChecked(rule.direction));
    // Only the low two bits are kept, so an out-of-range protocol is folded rather than refused: 7
    // becomes 3 and 4 becomes 0.
    out.protocol = rule.protocol & 3;
    out.isEnabled = rule.enabled;
    out.allow = rule.allow;
    out.ports = Firewall::FormatPortRanges(rule.ports);
    out.addresses = Firewall::FormatAddressRanges(rule.addresses);
}

void FwRuleFromRpc(const QarvinAV::FwRule& in, Firewall::Rule& rule) {
    rule.id = in.id;
    rule.direction = DirectionChecked(in.direction);
    rule.protocol = static_cast<uint8_t>(in.protocol & 3);
    rule.enabled = in.isEnabled;
    rule.allow = in.allow;
    // Addresses are parsed before ports, so a bad port list throws when the other fields have
    // already been overwritten. A caller must discard the rule after a failure.
    if (!Firewall::ParseAddressRanges(rule.addresses, in.addresses))
        ThrowOperationFailed(2, "Invalid address list");
    if (!Firewall::ParsePortRanges(rule.ports, in.ports))
        ThrowOperationFailed(2, "Invalid port list");
}

void FwApplicationToRpc(const Firewall::Application& app, QarvinAV::FwApplication& out) {
    out.id = app.id;
    out.path = app.path;
    if (app.mode < Firewall::ModeAllowAll || app.mode > Firewall::ModeAllowOutbound)
        ThrowOperationFailed(2, "Invalid application mode");
    // RPC modes are one higher than the internal ones; FwApplicationModeFromRpc subtracts it
    // again, so the two must change together.
    out.mode = static_cast<QarvinAV::FwApplicationMode>(app.mode + 1);
    out.friendlyName = app.appName;
    // This appends rather than assigns, so the output must arrive with an empty icon or the old
    // bytes stay in front.
    out.icon.append(app.icon.begin(), app.icon.end());
}

void FwNotificationToRpc(const Firewall::Notification& question, QarvinAV::FwNotification& out) {
    // Keeps the low 32 bits and reads them as signed, so an id of 4294967295 goes out as -1.
    out.id = static_cast<int32_t>(static_cast<uint32_t>(question.id));
    out.direction = static_cast<QarvinAV::FwDirection>(DirectionChecked(question.direction));
    out.protocol = static_cast<QarvinAV::FwProtocol>(question.protocol & 3);
    out.address = question.address;
    out.port = static_cast<int32_t>(question.port);
    out.processId = static_cast<int32_t>(question.process.processId);
    out.processPath = question.process.imagePath;
    out.isExeSigned = question.process.isSigned;
    out.appDisplayName = question.description;
    out.appIcon.append(question.icon.begin(), question.icon.end());
    out.appSignedBy = question.signer;
    out.appId = question.process.userAppId;
}

void FwSysGroupToRpc(const Firewall::SysGroup& group, QarvinAV::FwSysGroup& out) {
    out.id = group.id;
    out.isEnabled = group.enabled;
    out.allow = group.allow;
}

void WfRuleToRpc(const WebFilter::WfRule& rule, QarvinAV::WfRule& out) {
    out.id = rule.id;
    out.domain = rule.domain;
    out.category = static_cast<QarvinAV::WfCategory>(CategoryChecked(rule.category));
}

WebFilter::WfRule WfRuleFromRpc(const QarvinAV::WfRule& in) {
    WebFilter::WfRule rule;
    rule.id = in.id;
    rule.domain = in.domain;
    rule.category = CategoryChecked(in.category);
    return rule;
}

Firewall::ApplicationMode FwApplicationModeFromRpc(int32_t mode) {
    // The check comes before the shift: 1 to 4 become 0 to 3, while 0 is refused instead of
    // turning into -1.
    if (mode < 1 || mode > 4)
        ThrowOperationFailed(2, "Invalid application mode");
    return static_cast<Firewall::ApplicationMode>(mode - 1);
}

Firewall::RuleGroup RuleGroupFromRpc(int32_t group) {
    if (group != Firewall::GroupSystem && group != Firewall::GroupUser)
        ThrowOperationFailed(2, "Invalid rule group");
    return static_cast<Firewall::RuleGroup>(group);
}

// The number is the same on both sides, so this only checks it; a group other than system or user
// throws.
int32_t RuleGroupToRpc(Firewall::RuleGroup group) {
    if (group != Firewall::GroupSystem && group != Firewall::GroupUser)
        ThrowOperationFailed(2, "Invalid rule group");
    return group;
}

WebFilter::Category WfCategoryFromRpc(int32_t category) {
    return CategoryChecked(category);
}

Firewall::Response FwResponseFromRpc(const QarvinAV::FwResponse& response) {
    Firewall::Response reply;
    // Only the mode is taken from the response, and a bad one throws before any reply is returned.
    reply.mode = FwApplicationModeFromRpc(response.mode);
    return reply;
}
