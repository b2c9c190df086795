/*
 * Sends the auxiliary service's events to the interface's callback server. Every On... method
 * hands InvokeOn a lambda that makes the one client call of the same name, so connection handling
 * stays in the RPCConnection base. Reconnect picks the user whose server is accepted and has to
 * succeed before an event can reach anyone.
 */
#include "tendhost/Rpc/GuiRpcConnection.h"

#include "rpc/PipeNames.h"

using QarvinAV::GUIRpcClient;

GUIRPCConnection::GUIRPCConnection()
    : RPCConnection<GUIRpcClient>(QarvinAV::GuiCallbackPipeName, "GUIRPCConnection failed: ") {}

// The order matters: the old connection goes first, and the expected uid is set before Connect so
// the new pipe is judged against this registrant and not the previous one. If Connect finds no
// server of that user, the connection stays down, because the old one is already gone.
void GUIRPCConnection::Reconnect(DWORD registrantUid) {
    Disconnect();
    SetExpectedServerUid(registrantUid);
    Connect();
}

void GUIRPCConnection::OnStartUpdate() {
    InvokeOn([](GUIRpcClient& client) { client.OnStartUpdate(); });
}

void GUIRPCConnection::OnUpdateSize(int32_t dwTotalSize) {
    InvokeOn([=](GUIRpcClient& client) { client.OnUpdateSize(dwTotalSize); });
}

void GUIRPCConnection::OnStartDownload() {
    InvokeOn([](GUIRpcClient& client) { client.OnStartDownload(); });
}

void GUIRPCConnection::OnDownloadProgress(int32_t dwTotalPercent) {
    InvokeOn([=](GUIRpcClient& client) { client.OnDownloadProgress(dwTotalPercent); });
}

void GUIRPCConnection::OnFinishDownload() {
    InvokeOn([](GUIRpcClient& client) { client.OnFinishDownload(); });
}

void GUIRPCConnection::OnFinishUpdate(int32_t RetCode) {
    InvokeOn([=](GUIRpcClient& client) { client.OnFinishUpdate(RetCode); });
}

void GUIRPCConnection::OnFailed(int32_t RetCode) {
    InvokeOn([=](GUIRpcClient& client) { client.OnFailed(RetCode); });
}

void GUIRPCConnection::OnUpToDate() {
    InvokeOn([](GUIRpcClient& client) { client.OnUpToDate(); });
}

void GUIRPCConnection::OnVersion(const char* szVersion) {
    // A null szVersion becomes an empty string, since building a std::string from a null pointer
    // is undefined. The lambda captures this local by reference, so it relies on InvokeOn running
    // it before returning.
    std::string version = szVersion ? szVersion : "";
    InvokeOn([&](GUIRpcClient& client) { client.OnVersion(version); });
}

void GUIRPCConnection::OnRepairProcess(int32_t dwRepairProgress) {
    InvokeOn([=](GUIRpcClient& client) { client.OnRepairProcess(dwRepairProgress); });
}

void GUIRPCConnection::OnStartScript() {
    InvokeOn([](GUIRpcClient& client) { client.OnStartScript(); });
}

void GUIRPCConnection::OnScriptProgress(int32_t dwTotalPercent) {
    InvokeOn([=](GUIRpcClient& client) { client.OnScriptProgress(dwTotalPercent); });
}

void GUIRPCConnection::OnFinishScript() {
    InvokeOn([](GUIRpcClient& client) { client.OnFinishScript(); });
}

void GUIRPCConnection::OnExecuteError(int32_t dwLastError) {
    InvokeOn([=](GUIRpcClient& client) { client.OnExecuteError(dwLastError); });
}

void GUIRPCConnection::OnBanner(const QarvinAV::BannerInfo& bannerInfo) {
    InvokeOn([&](GUIRpcClient& client) { client.OnBanner(bannerInfo); });
}

void GUIRPCConnection::OnNewAvUpdateTime(int64_t updateTime) {
    InvokeOn([=](GUIRpcClient& client) { client.OnNewAvUpdateTime(updateTime); });
}
