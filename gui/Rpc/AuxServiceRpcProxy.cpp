/*
 * Wraps each remote call in a lambda and hands it to InvokeOn, together with the value to answer
 * when the call cannot be made. Where that value could mislead the caller, the connection is
 * checked afterwards and its loss raised as an exception. A new connection first registers the
 * callback pipe through the same route, and listeners hear of it only if that succeeds.
 */
#include "gui/Rpc/AuxServiceRpcProxy.h"

#include "rpc/PipeNames.h"

#include <stdexcept>

using QarvinAV::AuxServiceRpcClient;
using QarvinAV::RpcString;

namespace {
constexpr int32_t kGuiCallbackServer = 3;  // RegisterConnection type of the GUIRpc pipe
}

CAuxServiceRpcProxy::CAuxServiceRpcProxy()
    : AutoRPCConnection(QarvinAV::AuxPipeName, "CAuxServiceRpcProxy failed: ") {}

// Leaving this to the base destructor would be too late, since virtual calls no longer reach this
// class's OnConnected by then.
CAuxServiceRpcProxy::~CAuxServiceRpcProxy() {
    // The reconnect thread calls our OnConnected: it must end before this object does.
    StopReconnect();
}

void CAuxServiceRpcProxy::OnConnected() {
    // False means either that the service refused or that the call itself did not get through.
    // Both drop the client, so ConnectedSignal is raised only for a registered connection.
    if (RegisterConnection(static_cast<QarvinAV::RpcServers>(kGuiCallbackServer),
                           QarvinAV::GuiCallbackPipeName))
        ConnectedSignal();
    else
        ReleaseClient();
}

// Belongs after InvokeOn: it looks at the connection the attempt left behind, so a client lost
// during the call raises as well as one that was never there.
void CAuxServiceRpcProxy::ThrowWhenDisconnected() const {
    if (!IsConnected())
        throw std::runtime_error("no QauxSvc connection");
}

bool CAuxServiceRpcProxy::RegisterConnection(const QarvinAV::RpcServers type, const RpcString& connectInfo) {
    // The false given as the second argument is the answer without a connection, so a caller
    // cannot tell it from a refusal by the service.
    return InvokeOn([&](AuxServiceRpcClient& c) { return c.RegisterConnection(type, connectInfo); }, false);
}

bool CAuxServiceRpcProxy::StartAvKernelService() {
    return InvokeOn([](AuxServiceRpcClient& c) { return c.StartAvKernelService(); }, false);
}

void CAuxServiceRpcProxy::StopAvKernelService() {
    // A call without a result has no fallback either, so the caller gets no word on whether it
    // reached the service.
    InvokeOn([](AuxServiceRpcClient& c) { c.StopAvKernelService(); });
}

bool CAuxServiceRpcProxy::StartAvFirewallService() {
    return InvokeOn([](AuxServiceRpcClient& c) { return c.StartAvFirewallService(); }, false);
}

void CAuxServiceRpcProxy::StopAvFirewallService() {
    InvokeOn([](AuxServiceRpcClient& c) { c.StopAvFirewallService(); });
}

void CAuxServiceRpcProxy::StartUpdate(const RpcString& cmdLine, const bool recvNotifies, const bool manual) {
    // The lambda refers to the caller's string instead of copying it, so it must not be kept
    // beyond this method.
    InvokeOn([&](AuxServiceRpcClient& c) { c.StartUpdate(cmdLine, recvNotifies, manual); });
    ThrowWhenDisconnected();
}

void CAuxServiceRpcProxy::StopUpdate() {
    InvokeOn([](AuxServiceRpcClient& c) { c.StopUpdate(); });
}

void CAuxServiceRpcProxy::ContinueUpdate() {
    InvokeOn([](AuxServiceRpcClient& c) { c.ContinueUpdate(); });
}

int32_t CAuxServiceRpcProxy::GetLastUpdateSize() {
    // Without a connection the answer is 0, the same as a size of 0 reported by the service.
    return InvokeOn([](AuxServiceRpcClient& c) { return c.GetLastUpdateSize(); }, int32_t{0});
}

void CAuxServiceRpcProxy::QueryUpdateStatus() {
    InvokeOn([](AuxServiceRpcClient& c) { c.QueryUpdateStatus(); });
}

bool CAuxServiceRpcProxy::IsUpdateRunning() {
    // The result is held until the connection has been checked. A false that only stands for a
    // lost service thus becomes an exception and is not read as "no update running".
    bool running = InvokeOn([](AuxServiceRpcClient& c) { return c.IsUpdateRunning(); }, false);
    ThrowWhenDisconnected();
    return running;
}

bool CAuxServiceRpcProxy::RebootSystem() {
    return InvokeOn([](AuxServiceRpcClient& c) { return c.RebootSystem(); }, false);
}

bool CAuxServiceRpcProxy::ShutdowsSystem() {
    return InvokeOn([](AuxServiceRpcClient& c) { return c.ShutdowsSystem(); }, false);
}

void CAuxServiceRpcProxy::AutoRunEnable(const bool isenable) {
    InvokeOn([=](AuxServiceRpcClient& c) { c.AutoRunEnable(isenable); });
}

bool CAuxServiceRpcProxy::StartRepair(const int32_t params) {
    return InvokeOn([=](AuxServiceRpcClient& c) { return c.StartRepair(params); }, false);
}

int32_t CAuxServiceRpcProxy::GetApplicationWorkDays() {
    // The fallback here is 1, unlike the 0 or -1 of the other numeric calls, so an absent service
    // reads as one day.
    return InvokeOn([](AuxServiceRpcClient& c) { return c.GetApplicationWorkDays(); }, int32_t{1});
}

void CAuxServiceRpcProxy::ExecuteDelayed(const RpcString& cmdline, const int32_t period) {
    InvokeOn([&](AuxServiceRpcClient& c) { c.ExecuteDelayed(cmdline, period); });
}

void CAuxServiceRpcProxy::DestroySender(const int32_t sender) {
    InvokeOn([=](AuxServiceRpcClient& c) { c.DestroySender(sender); });
}

int32_t CAuxServiceRpcProxy::StartSendingFile(const RpcString& file) {
    // A file that could not be handed over gives -1, which keeps it apart from a result of 0.
    return InvokeOn([&](AuxServiceRpcClient& c) { return c.StartSendingFile(file); }, int32_t{-1});
}

int32_t CAuxServiceRpcProxy::StartSendingFalse(const RpcString& file, const RpcString& threatName) {
    return InvokeOn([&](AuxServiceRpcClient& c) { return c.StartSendingFalse(file, threatName); },
                    int32_t{-1});
}

void CAuxServiceRpcProxy::StopSending(const int32_t sender) {
    InvokeOn([=](AuxServiceRpcClient& c) { c.StopSending(sender); });
}

void CAuxServiceRpcProxy::GetSenderInfo(QarvinAV::SenderInfo& _return, const int32_t sender) {
    // Read into a copy: a call that fails half way leaves the caller's object as it was.
    InvokeOn([&](AuxServiceRpcClient& c) {
        // The copy starts from the caller's values, so a field that the reply does not set keeps
        // what it held.
        QarvinAV::SenderInfo got = _return;
        c.GetSenderInfo(got, sender);
        // Reached only when the call did not throw. As nothing is returned, the caller sees a
        // failed call only as an unchanged object.
        _return = std::move(got);
    });
}

bool CAuxServiceRpcProxy::SendCustomerInfo(const QarvinAV::CustomerSupportInfo& info) {
    return InvokeOn([&](AuxServiceRpcClient& c) { return c.SendCustomerInfo(info); }, false);
}

bool CAuxServiceRpcProxy::SendCommStats(const QarvinAV::CommStatEvent event) {
    return InvokeOn([=](AuxServiceRpcClient& c) { return c.SendCommStats(event); }, false);
}

int32_t CAuxServiceRpcProxy::CheckInternetConnection() {
    // An answer of 0 may come from the service or from the missing connection; the caller sees no
    // difference.
    return InvokeOn([](AuxServiceRpcClient& c) { return c.CheckInternetConnection(); }, int32_t{0});
}

void CAuxServiceRpcProxy::GetNextBanner() {
    InvokeOn([](AuxServiceRpcClient& c) { c.GetNextBanner(); });
}

int64_t CAuxServiceRpcProxy::GetLastUpdateTime() {
    // -1 marks a time that could not be asked for, so callers must test for it before using the
    // value as a time.
    return InvokeOn([](AuxServiceRpcClient& c) { return c.GetLastUpdateTime(); }, int64_t{-1});
}

void CAuxServiceRpcProxy::ReplyBanner(const RpcString& packageId, const RpcString& fileId,
                                      const bool dontShow, const bool wasClicked, const int32_t showPeriod) {
    InvokeOn(
        [&](AuxServiceRpcClient& c) { c.ReplyBanner(packageId, fileId, dontShow, wasClicked, showPeriod); });
}

void CAuxServiceRpcProxy::DownloadFile(const RpcString& url, const RpcString& path) {
    InvokeOn([&](AuxServiceRpcClient& c) { c.DownloadFile(url, path); });
}

int32_t CAuxServiceRpcProxy::GetDownloadedSize() {
    // With -1 as the fallback, a lost connection stays distinct from a download that has 0 bytes
    // so far.
    return InvokeOn([](AuxServiceRpcClient& c) { return c.GetDownloadedSize(); }, int32_t{-1});
}

int32_t CAuxServiceRpcProxy::GetPCID() {
    // Without the service the answer is 0, so callers should not take 0 as a real id.
    return InvokeOn([](AuxServiceRpcClient& c) { return c.GetPCID(); }, int32_t{0});
}
