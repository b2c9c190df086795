#include "tendhost/Rpc/AuxRpcHandler.h"

#include <windows.h>

#include <exception>
#include <type_traits>

#include "qcl/Handles.h"
#include "qcl/Log.h"
#include "rpc/TWin32PipeServer.h"
#include "tendhost/Rpc/GuiRpcConnection.h"
#include "tendhost/common/Folders.h"
#include "tendhost/common/PcId.h"
#include "tendhost/common/ServiceControl.h"
#include "tendhost/executor/DelayedExecutor.h"
#include "tendhost/update/Repair.h"
#include "tendhost/update/UpdateHandler.h"
#include "tendhost/update/UpdateHistory.h"

namespace {

log4cplus::Logger Logger() {
    return QCL::Log::Get("rpc");
}

constexpr const char* kCoreServiceName = "TelvarAVCoreSvc";
constexpr const char* kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRunValue = "Telvar Fullguard";
// Planned, application, maintenance.
constexpr DWORD kShutdownReason = 0x80040001;
// The user interface's callback server; the only registration that is taken.
constexpr int32_t kGuiCallbackServer = 3;

// Runs one method: its start is logged, and anything it throws is logged and answered with `failure`,
// so that no call reaches the client as an exception.
template <class Result, class Body>
Result Frame(const char* method, Result failure, Body&& body) {
    QCL_LOG_DEBUG(Logger(), "[" << method << "] STARTED");
    try {
        return body();
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(Logger(), "[" << method << "] FAILED: " << e.what());
    } catch (...) {
        QCL_LOG_ERROR(Logger(), "[" << method << "] FAILED: Unhandled exception");
    }
    return failure;
}

template <class Body>
void Frame(const char* method, Body&& body) {
    Frame(method, 0, [&] {
        body();
        return 0;
    });
}

void NotYetAvailable(const char* method) {
    QCL_LOG_WARN(Logger(), "[" << method << "] not available in this build");
}

void DeleteRunValue(HKEY root) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, kRunKey, 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, kRunValue);
    RegCloseKey(key);
}

}  // namespace

AuxRpcHandler::AuxRpcHandler(const std::shared_ptr<apache::thrift::transport::TTransport>& transport,
                             const CAuxComponents& components, GUIRPCConnection& guiConnection)
    : m_components(components), m_guiConnection(guiConnection) {
    // A transport that is no pipe connection has no peer we could vouch for: never privileged.
    if (auto* peer = dynamic_cast<const apache::thrift::transport::TWin32PipePeer*>(transport.get())) {
        m_peerMayAdminister = peer->PeerMayAdminister();
        m_peerUid = peer->Peer().uid;
        m_peerPid = peer->Peer().pid;
        m_callbackServerUid = peer->Peer().uid;
    }
}

AuxRpcHandler::~AuxRpcHandler() {
    // Released in the reverse order of the factory's.
    m_components.repairChecker.reset();
    m_components.updateHandler.reset();
    m_components.serverData.reset();
    m_components.bannerManager.reset();
    m_components.senderManager.reset();
    m_components.virusStatSender.reset();
    m_components.delayedExecutor.reset();
}

bool AuxRpcHandler::MayAdminister(const char* method) const {
    if (m_peerMayAdminister)
        return true;
    QCL_LOG_ERROR(Logger(), "[" << method << "] refused: the caller (uid " << m_peerUid << ", pid "
                                << m_peerPid << ") is not root, the service or a member of the admin group");
    return false;
}

bool AuxRpcHandler::RegisterConnection(const QarvinAV::RpcServers type, const std::string&) {
    return Frame("RegisterConnection", false, [&] {
        if (static_cast<int32_t>(type) != kGuiCallbackServer)
            return false;
        // The name the interface sends plays no part: the callback pipe is fixed. Its server must be the
        // registering user's, so another user's process on that socket hears no callbacks.
        m_guiConnection.Reconnect(m_callbackServerUid);
        return m_guiConnection.IsConnected();
    });
}

bool AuxRpcHandler::StartAvKernelService() {
    return Frame("StartAvKernelService", false, [] { return StartServiceByName(kCoreServiceName); });
}

void AuxRpcHandler::StopAvKernelService() {
    Frame("StopAvKernelService", [&] {
        if (MayAdminister("StopAvKernelService"))
            StopServiceByName(kCoreServiceName);
    });
}

bool AuxRpcHandler::StartAvFirewallService() {
    // The firewall lives in the core service.
    return Frame("StartAvFirewallService", false, [] { return StartServiceByName(kCoreServiceName); });
}

void AuxRpcHandler::StopAvFirewallService() {
    Frame("StopAvFirewallService", [&] {
        if (MayAdminister("StopAvFirewallService"))
            StopServiceByName(kCoreServiceName);
    });
}

void AuxRpcHandler::StartUpdate(const std::string& cmdLine, const bool recvNotifies, const bool manual) {
    Frame("StartUpdate", [&] {
        // Options ("-Name=value") steer where the engine downloads from and what it runs: administrators
        // only.
        const bool withOptions = cmdLine.rfind("-", 0) == 0 || cmdLine.find(" -") != std::string::npos;
        if (withOptions && !MayAdminister("StartUpdate"))
            return;
        if (!m_components.updateHandler)
            return NotYetAvailable("StartUpdate");
        m_components.updateHandler->StartUpdate(cmdLine, recvNotifies, manual);
    });
}

void AuxRpcHandler::StopUpdate() {
    Frame("StopUpdate", [&] {
        if (m_components.updateHandler)
            m_components.updateHandler->StopUpdate();
    });
}

void AuxRpcHandler::ContinueUpdate() {
    Frame("ContinueUpdate", [&] {
        if (m_components.updateHandler)
            m_components.updateHandler->ContinueUpdate();
    });
}

int32_t AuxRpcHandler::GetLastUpdateSize() {
    return Frame("GetLastUpdateSize", 0, [&] {
        return m_components.updateHandler ? m_components.updateHandler->GetLastUpdateSize() : 0;
    });
}

void AuxRpcHandler::QueryUpdateStatus() {
    Frame("QueryUpdateStatus", [] {});
}

bool AuxRpcHandler::IsUpdateRunning() {
    return Frame("IsUpdateRunning", false,
                 [&] { return m_components.updateHandler && m_components.updateHandler->IsUpdateRunning(); });
}

bool AuxRpcHandler::RebootSystem() {
    return Frame("RebootSystem", false, [&] {
        if (MayAdminister("RebootSystem"))
            NotYetAvailable("RebootSystem");
        return false;
    });
}

bool AuxRpcHandler::ShutdowsSystem() {
    return Frame("ShutdowsSystem", false, [&] {
        if (!MayAdminister("ShutdowsSystem"))
            return false;
        HANDLE tokenHandle = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &tokenHandle))
            return false;
        QCL::Handle token(tokenHandle);
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
        SetLastError(ERROR_SUCCESS);
        AdjustTokenPrivileges(token.Get(), FALSE, &privileges, 0, nullptr, nullptr);
        // ERROR_NOT_ALL_ASSIGNED comes with a call that itself succeeded.
        if (GetLastError() != ERROR_SUCCESS)
            return false;
        return ExitWindowsEx(EWX_POWEROFF | EWX_FORCEIFHUNG, kShutdownReason) != FALSE;
    });
}

void AuxRpcHandler::AutoRunEnable(const bool isenable) {
    Frame("AutoRunEnable", [&] {
        // Switching the core service to manual start weakens protection.
        if (!MayAdminister("AutoRunEnable"))
            return;
        DeleteRunValue(HKEY_CURRENT_USER);
        DeleteRunValue(HKEY_LOCAL_MACHINE);
        if (isenable) {
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
                std::string command = GetProgramFilePath("telvar.exe") + " /min";
                RegSetValueExA(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                               static_cast<DWORD>(command.size() + 1));
                RegCloseKey(key);
            }
        }
        SetServiceStartType(kCoreServiceName, isenable ? SERVICE_AUTO_START : SERVICE_DEMAND_START);
    });
}

bool AuxRpcHandler::StartRepair(const int32_t) {
    // Blocks this call for the whole check and repair.
    return Frame("StartRepair", false, [&] {
        if (!m_components.repairChecker) {
            NotYetAvailable("StartRepair");
            return false;
        }
        return m_components.repairChecker->StartRepair();
    });
}

int32_t AuxRpcHandler::GetApplicationWorkDays() {
    return Frame("GetApplicationWorkDays", 1, [] { return ::GetApplicationWorkDays(); });
}

void AuxRpcHandler::ExecuteDelayed(const std::string& cmdline, const int32_t period) {
    Frame("ExecuteDelayed", [&] {
        if (!MayAdminister("ExecuteDelayed") || !m_components.delayedExecutor)
            return;
        m_components.delayedExecutor->Add(cmdline, period);
    });
}

void AuxRpcHandler::AddVirusStat(const std::string&) {
    // Without a threat-statistics sender nothing happens.
    Frame("AddVirusStat", [] {});
}

void AuxRpcHandler::DestroySender(const int32_t) {
    Frame("DestroySender", [] {});
}

int32_t AuxRpcHandler::StartSendingFile(const std::string&) {
    return Frame("StartSendingFile", -1, [&] {
        if (MayAdminister("StartSendingFile"))
            NotYetAvailable("StartSendingFile");
        return -1;
    });
}

int32_t AuxRpcHandler::StartSendingFalse(const std::string&, const std::string&) {
    return Frame("StartSendingFalse", -1, [&] {
        if (MayAdminister("StartSendingFalse"))
            NotYetAvailable("StartSendingFalse");
        return -1;
    });
}

void AuxRpcHandler::StopSending(const int32_t) {
    Frame("StopSending", [] {});
}

void AuxRpcHandler::GetSenderInfo(QarvinAV::SenderInfo& _return, const int32_t) {
    // An upload the manager does not hold reads as all zeros.
    _return = QarvinAV::SenderInfo();
}

void AuxRpcHandler::GetUpdaterHistoryEntry(QarvinAV::UpdaterHistoryEntry& _return, const int32_t num) {
    // An index out of range answers the empty entry.
    _return = QarvinAV::UpdaterHistoryEntry();
    Frame("GetUpdaterHistoryEntry", [&] { CUpdateHistory::Instance().GetEntry(num, _return); });
}

int32_t AuxRpcHandler::GetUpdaterHistorySize() {
    return Frame("GetUpdaterHistorySize", 0, [] { return CUpdateHistory::Instance().GetSize(); });
}

bool AuxRpcHandler::SendCustomerInfo(const QarvinAV::CustomerSupportInfo&) {
    return Frame("SendCustomerInfo", false, [] {
        NotYetAvailable("SendCustomerInfo");
        return false;
    });
}

bool AuxRpcHandler::SendCommStats(const QarvinAV::CommStatEvent) {
    return Frame("SendCommStats", false, [] {
        NotYetAvailable("SendCommStats");
        return false;
    });
}

int32_t AuxRpcHandler::CheckInternetConnection() {
    return Frame("CheckInternetConnection", 0, [] {
        NotYetAvailable("CheckInternetConnection");
        return 0;
    });
}

void AuxRpcHandler::GetNextBanner() {
    Frame("GetNextBanner", [] {});
}

int64_t AuxRpcHandler::GetLastUpdateTime() {
    return Frame("GetLastUpdateTime", int64_t{0}, [&] {
        return m_components.updateHandler ? m_components.updateHandler->GetLastUpdateTime() : int64_t{0};
    });
}

void AuxRpcHandler::ReplyBanner(const std::string&, const std::string&, const bool, const bool,
                                const int32_t) {
    Frame("ReplyBanner", [] {});
}

void AuxRpcHandler::DownloadFile(const std::string&, const std::string&) {
    Frame("DownloadFile", [&] {
        if (MayAdminister("DownloadFile"))
            NotYetAvailable("DownloadFile");
    });
}

int32_t AuxRpcHandler::GetDownloadedSize() {
    // No download is under way.
    return Frame("GetDownloadedSize", -1, [] { return -1; });
}

int32_t AuxRpcHandler::GetPCID() {
    return Frame("GetPCID", 0, [] { return static_cast<int32_t>(CPcId::Instance().Value()); });
}
