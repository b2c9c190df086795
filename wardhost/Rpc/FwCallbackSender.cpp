/*
 * Turns the firewall's and web filter's change notices into calls that are made later, on other
 * threads, to each connected client. A handler converts its arguments on the caller's thread,
 * captures the results by value in a lambda and hands it to PostEvent. The base's worker then
 * copies the lambda into the queue of each client connected at that moment, and that client's own
 * thread runs it. Order holds from PostEvent onward, since both queues are first in, first out.
 */
#include "wardhost/Rpc/FwCallbackSender.h"

#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TWin32PipeServer.h"
#include "wardhost/Rpc/FwRpcConversions.h"

namespace {

// Application and rule events always name the user applications.
constexpr QarvinAV::FwGroup kUserGroup = QarvinAV::FwGroupUser;
// An interface takes an event at once or has stopped reading: it is dropped after this.
constexpr int kEventStallMs = 1000;

}  // namespace

// The base constructor listens and starts the accept and sweep threads, so clients can connect
// before Start is called. Events posted in that time stay in the queue, and a client that connects
// before the worker runs receives them too.
CFwCallbackSender::CFwCallbackSender()
    : CCallbackEventSenderT(
          std::make_shared<apache::thrift::transport::TWin32PipeServer>(
              QarvinAV::FireWallEventsPipeName, Platform::PipePeers::ProductGroup, kEventStallMs),
          std::make_shared<QarvinAV::rpc::CBufferedTransportFactory>(),
          QarvinAV::rpc::MakeProtocolFactory()) {}

void CFwCallbackSender::OnFirewallEnabled(bool enabled) {
    PostEvent([enabled](QarvinAV::FireWallEventsClient& client) { client.FirewallEnabled(enabled); });
}

void CFwCallbackSender::OnRuleAdded(int32_t appId, const Firewall::Rule& rule) {
    // The rule is converted into a local that the lambda copies, because the reference may no
    // longer be valid when a client's thread makes the call. If the conversion throws, nothing has
    // been queued.
    QarvinAV::FwRule out;
    FwRuleToRpc(rule, out);
    PostEvent(
        [appId, out](QarvinAV::FireWallEventsClient& client) { client.RuleAdded(kUserGroup, appId, out); });
}

void CFwCallbackSender::OnRuleRemoved(int32_t appId, int32_t ruleId) {
    PostEvent([appId, ruleId](QarvinAV::FireWallEventsClient& client) {
        client.RuleRemoved(kUserGroup, appId, ruleId);
    });
}

void CFwCallbackSender::OnRuleUpdated(Firewall::RuleGroup group, int32_t appId, const Firewall::Rule& rule) {
    // The group is checked and converted here, not in the lambda: an exception there would end the
    // client's delivery thread and get the client dropped.
    const auto rpcGroup = static_cast<QarvinAV::FwGroup>(RuleGroupToRpc(group));
    QarvinAV::FwRule out;
    FwRuleToRpc(rule, out);
    PostEvent([rpcGroup, appId, out](QarvinAV::FireWallEventsClient& client) {
        client.RuleUpdated(rpcGroup, appId, out);
    });
}

void CFwCallbackSender::OnApplicationAdded(const Firewall::Application& app, bool automatic) {
    // The copy includes the icon bytes, and each client's queue holds its own copy until delivery.
    QarvinAV::FwApplication out;
    FwApplicationToRpc(app, out);
    PostEvent([out, automatic](QarvinAV::FireWallEventsClient& client) {
        client.ApplicationAdded(kUserGroup, out, automatic);
    });
}

void CFwCallbackSender::OnApplicationRemoved(int32_t appId) {
    PostEvent(
        [appId](QarvinAV::FireWallEventsClient& client) { client.ApplicationRemoved(kUserGroup, appId); });
}

void CFwCallbackSender::OnApplicationUpdated(const Firewall::Application& app) {
    QarvinAV::FwApplication out;
    FwApplicationToRpc(app, out);
    PostEvent([out](QarvinAV::FireWallEventsClient& client) { client.ApplicationUpdated(kUserGroup, out); });
}

void CFwCallbackSender::OnGroupReloaded(Firewall::RuleGroup group) {
    const auto rpcGroup = static_cast<QarvinAV::FwGroup>(RuleGroupToRpc(group));
    PostEvent([rpcGroup](QarvinAV::FireWallEventsClient& client) { client.GroupReloaded(rpcGroup); });
}

void CFwCallbackSender::OnNotificationQueued() {
    // The event carries no data, only the fact that something was queued.
    PostEvent([](QarvinAV::FireWallEventsClient& client) { client.NotificationQueued(); });
}

void CFwCallbackSender::OnSysGroupUpdated(int32_t groupId, bool enabled, bool allow) {
    PostEvent([groupId, enabled, allow](QarvinAV::FireWallEventsClient& client) {
        client.SysGroupUpdated(groupId, enabled, allow);
    });
}

void CFwCallbackSender::OnWfRuleAdded(const WebFilter::WfRule& rule) {
    QarvinAV::WfRule out;
    WfRuleToRpc(rule, out);
    PostEvent([out](QarvinAV::FireWallEventsClient& client) { client.WfRuleAdded(out); });
}

void CFwCallbackSender::OnWfRuleDeleted(int32_t id) {
    PostEvent([id](QarvinAV::FireWallEventsClient& client) { client.WfRuleDeleted(id); });
}

void CFwCallbackSender::OnWfRuleUpdated(const WebFilter::WfRule& rule) {
    QarvinAV::WfRule out;
    WfRuleToRpc(rule, out);
    PostEvent([out](QarvinAV::FireWallEventsClient& client) { client.WfRuleUpdated(out); });
}
