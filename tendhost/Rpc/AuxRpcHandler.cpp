#include "tendhost/Rpc/AuxRpcHandler.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "OperationFailed_types.h"
#include "qcl/Handles.h"
#include "qcl/Log.h"
#include "rpc/TWin32PipeServer.h"
#include "qcl/StringConv.h"
#include "rpc/AdminRefusal.h"
#include "tendhost/Rpc/GuiRpcConnection.h"
#include "tendhost/banner/BannerManager.h"
#include "tendhost/common/Folders.h"
#include "tendhost/common/PcId.h"
#include "tendhost/common/ServiceControl.h"
#include "tendhost/executor/DelayedExecutor.h"
#include "tendhost/net/BoundedErrand.h"
#include "tendhost/net/CurlTransfer.h"
#include "tendhost/senders/SampleSenders.h"
#include "tendhost/senders/ServerData.h"
#include "tendhost/senders/UsageStatistics.h"
#include "tendhost/senders/VirusStatSender.h"
#include "tendhost/update/repair/Repair.h"
#include "tendhost/update/UpdateHandler.h"
#include "tendhost/update/storage/UpdateHistory.h"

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

// Runs one method: its start is logged, and anything it throws is logged and answered with `failure`.
// Only a refusal reaches the client, as the OperationFailed it raised, so the interface can say why.
template <class Result, class Body>
Result Frame(const char* method, Result failure, Body&& body) {
    QCL_LOG_DEBUG(Logger(), "[" << method << "] STARTED");
    try {
        return body();
    } catch (const QarvinAV::OperationFailed&) {
        throw;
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

// The connectivity check's sites, each a setting with its default and the text its home page holds.
struct ConnectivitySite {
    const char* setting;
    const char* defaultUrl;
    const char* expected;
};
constexpr ConnectivitySite kConnectivitySites[] = {
    {"WebServer", "http://www.telvarfullguard.com", "<title>Telvar"},
    {"VendorSite", "http://www.microsoft.com", "<title>Microsoft"},
    {"SearchSite", "http://www.google.com", "<title>Google"},
};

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
        m_peer = peer->Peer();
        m_callbackServerUid = peer->Peer().uid;
    }
}

AuxRpcHandler::~AuxRpcHandler() {
    *m_clientGone = true;
    // Released in the reverse order of the factory's.
    m_components.usageReporter.reset();
    m_components.repairChecker.reset();
    m_components.updateHandler.reset();
    m_components.serverData.reset();
    m_components.bannerManager.reset();
    m_components.senderManager.reset();
    m_components.virusStatSender.reset();
    m_components.delayedExecutor.reset();
}

void AuxRpcHandler::RequireAdministrator(const char* method, const char* what) const {
    if (m_peerMayAdminister)
        return;
    QarvinAV::OperationFailed failure;
    failure.code = 0;
    failure.description = QarvinAV::rpc::RefuseNonAdministrator(method, what, m_peer);
    throw failure;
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
        RequireAdministrator("StopAvKernelService", "stops the protection");
        StopServiceByName(kCoreServiceName);
    });
}

bool AuxRpcHandler::StartAvFirewallService() {
    // The firewall lives in the core service.
    return Frame("StartAvFirewallService", false, [] { return StartServiceByName(kCoreServiceName); });
}

void AuxRpcHandler::StopAvFirewallService() {
    Frame("StopAvFirewallService", [&] {
        RequireAdministrator("StopAvFirewallService", "stops the protection");
        StopServiceByName(kCoreServiceName);
    });
}

void AuxRpcHandler::StartUpdate(const std::string& cmdLine, const bool recvNotifies, const bool manual) {
    Frame("StartUpdate", [&] {
        if (m_components.virusStatSender)
            m_components.virusStatSender->StartSending();
        // Another server, a script, a folder or a variable steers what the engine downloads and runs with
        // the service's rights: beyond the plain update, administrators only. The check reads the line
        // in the engine's own grammar.
        std::string why;
        if (!CUpdateHandler::IsPlainUpdate(cmdLine, why)) {
            QCL_LOG_WARN(Logger(), "[StartUpdate] no plain update: " << why);
            RequireAdministrator("StartUpdate", "with these options");
        }
        if (!m_components.updateHandler)
            return NotYetAvailable("StartUpdate");
        m_components.updateHandler->StartUpdate(cmdLine, recvNotifies, manual);
        // The crash-report sender; whether it is there changes nothing.
        std::string reporter = GetModuleFolderFilePath(nullptr, "reporter.exe");
        if (!reporter.empty())
            ShellExecuteA(nullptr, "open", reporter.c_str(), "--send", nullptr, SW_SHOWNORMAL);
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
        RequireAdministrator("RebootSystem", "restarts the machine");
        if (!m_components.updateHandler)
            return false;
        return m_components.updateHandler->RebootSystem();
    });
}

bool AuxRpcHandler::ShutdowsSystem() {
    return Frame("ShutdowsSystem", false, [&] {
        RequireAdministrator("ShutdowsSystem", "shuts the machine down");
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
        RequireAdministrator("AutoRunEnable", "changes how the protection starts");
        DeleteRunValue(HKEY_CURRENT_USER);
        DeleteRunValue(HKEY_LOCAL_MACHINE);
        if (isenable) {
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) {
                // Quoted, so that a folder with spaces cannot start another program.
                std::string command = "\"" + GetProgramFilePath("telvar.exe") + "\" /min";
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
        RequireAdministrator("ExecuteDelayed", "runs a command");
        if (!m_components.delayedExecutor)
            return;
        m_components.delayedExecutor->Add(cmdline, period);
    });
}

void AuxRpcHandler::AddVirusStat(const std::string& threatName) {
    // Without a threat-statistics sender nothing happens.
    Frame("AddVirusStat", [&] {
        // The statistics carry this machine's id: only the core service (or an administrator) reports.
        RequireAdministrator("AddVirusStat", "reports a threat");
        if (m_components.virusStatSender)
            m_components.virusStatSender->AddVirusStat(AnsiToWide(threatName));
    });
}

void AuxRpcHandler::DestroySender(const int32_t sender) {
    Frame("DestroySender", [&] {
        RequireAdministrator("DestroySender", "ends an upload");
        if (m_components.senderManager)
            m_components.senderManager->DestroySender(sender);
    });
}

int32_t AuxRpcHandler::StartSending(const char* method, std::shared_ptr<ISender> sender) {
    return Frame(method, -1, [&] {
        RequireAdministrator(method, "sends a file with the service's rights");
        if (!m_components.senderManager)
            return -1;
        int32_t id = m_components.senderManager->CreateSender(std::move(sender));
        m_components.senderManager->StartSender(id);
        return id;
    });
}

int32_t AuxRpcHandler::StartSendingFile(const std::string& file) {
    return StartSending("StartSendingFile", std::make_shared<CSimpleSender>(file));
}

int32_t AuxRpcHandler::StartSendingFalse(const std::string& file, const std::string& threatName) {
    return StartSending("StartSendingFalse", std::make_shared<CSmartSender>(file, threatName, true));
}

void AuxRpcHandler::StopSending(const int32_t sender) {
    Frame("StopSending", [&] {
        RequireAdministrator("StopSending", "stops an upload");
        if (m_components.senderManager)
            m_components.senderManager->StopSender(sender);
    });
}

void AuxRpcHandler::GetSenderInfo(QarvinAV::SenderInfo& _return, const int32_t sender) {
    // An upload the manager does not hold reads as all zeros.
    _return = QarvinAV::SenderInfo();
    Frame("GetSenderInfo", [&] {
        // An upload is its starter's: the file it sends may be one only the service can read.
        RequireAdministrator("GetSenderInfo", "reads an upload");
        if (m_components.senderManager)
            m_components.senderManager->GetSenderInfo(sender, _return);
    });
}

void AuxRpcHandler::GetUpdaterHistoryEntry(QarvinAV::UpdaterHistoryEntry& _return, const int32_t num) {
    // An index out of range answers the empty entry.
    _return = QarvinAV::UpdaterHistoryEntry();
    Frame("GetUpdaterHistoryEntry", [&] { CUpdateHistory::Instance().GetEntry(num, _return); });
}

int32_t AuxRpcHandler::GetUpdaterHistorySize() {
    return Frame("GetUpdaterHistorySize", 0, [] { return CUpdateHistory::Instance().GetSize(); });
}

bool AuxRpcHandler::SendCustomerInfo(const QarvinAV::CustomerSupportInfo& info) {
    return Frame("SendCustomerInfo", false, [&] {
        if (!m_components.customerInfoErrand)
            return false;
        std::vector<std::pair<std::string, std::string>> fields = {
            {"firstname", info.FirstName},
            {"lastname", info.LastName},
            {"email", info.Email},
            {"description", info.Description},
            {"productid", std::to_string(static_cast<uint32_t>(info.ProductId))},
        };
        // Posted on the errand's thread: a server that does not answer holds this worker a bounded time.
        std::optional<int32_t> sent = m_components.customerInfoErrand->Run(
            [fields](const std::atomic<bool>& cancel) -> int32_t {
                CCurlTransfer transfer(StatisticsServerUrl() + "/pmail/");
                for (const auto& [name, value] : fields)
                    transfer.AddFormField(name, value);
                transfer.SetUploadProgress([&cancel](int32_t, int32_t) { return cancel.load(); });
                CURLcode code = transfer.Perform();
                // An error page is no delivery.
                return CCurlTransfer::Succeeded(code, transfer.Status()) ? 1 : 0;
            },
            kNetworkAnswerWaitMs);
        return sent.value_or(0) == 1;
    });
}

bool AuxRpcHandler::SendCommStats(const QarvinAV::CommStatEvent event) {
    // The post goes on the reporter's thread: a server that does not answer holds no RPC worker.
    return Frame("SendCommStats", false, [&] {
        return m_components.usageReporter && m_components.usageReporter->Report(static_cast<int32_t>(event));
    });
}

int32_t AuxRpcHandler::CheckInternetConnection() {
    return Frame("CheckInternetConnection", 0, [&] {
        if (!m_components.connectivityErrand)
            return 0;
        std::vector<std::pair<std::string, const char*>> sites;
        for (const ConnectivitySite& site : kConnectivitySites)
            sites.emplace_back(MakerServerUrl(site.setting, site.defaultUrl), site.expected);
        std::sort(sites.begin(), sites.end());
        // Sites that do not answer in time count as no connection.
        std::optional<int32_t> connected = m_components.connectivityErrand->Run(
            [sites](const std::atomic<bool>& cancel) -> int32_t {
                for (const auto& [url, expected] : sites) {
                    std::string page;
                    CCurlTransfer transfer(url);
                    if (!transfer.IsValid() || cancel)
                        return 0;
                    transfer.CollectBody(&page);
                    transfer.SetUploadProgress([&cancel](int32_t, int32_t) { return cancel.load(); });
                    if (transfer.Perform() == CURLE_OK && page.find(expected) != std::string::npos)
                        return 1;
                }
                return 0;
            },
            kNetworkAnswerWaitMs);
        return connected.value_or(0);
    });
}

void AuxRpcHandler::GetNextBanner() {
    Frame("GetNextBanner", [&] {
        if (m_components.bannerManager)
            m_components.bannerManager->GetNextBanner();
    });
}

int64_t AuxRpcHandler::GetLastUpdateTime() {
    return Frame("GetLastUpdateTime", int64_t{0}, [&] {
        return m_components.updateHandler ? m_components.updateHandler->GetLastUpdateTime() : int64_t{0};
    });
}

void AuxRpcHandler::ReplyBanner(const std::string& packageId, const std::string& fileId, const bool dontShow,
                                const bool wasClicked, const int32_t showPeriod) {
    Frame("ReplyBanner", [&] {
        // A reply may change a setting of the protection.
        RequireAdministrator("ReplyBanner", "answers a banner");
        if (m_components.bannerManager)
            m_components.bannerManager->ReplyBanner(packageId, fileId, dontShow, wasClicked, showPeriod);
    });
}

void AuxRpcHandler::DownloadFile(const std::string& url, const std::string& path) {
    Frame("DownloadFile", [&] {
        // The service writes the file with its own rights.
        RequireAdministrator("DownloadFile", "writes a file with the service's rights");
        if (m_components.serverData)
            m_components.serverData->DownloadFile(url, path, m_clientGone);
    });
}

int32_t AuxRpcHandler::GetDownloadedSize() {
    return Frame("GetDownloadedSize", -1,
                 [&] { return m_components.serverData ? m_components.serverData->GetDownloadedSize() : -1; });
}

int32_t AuxRpcHandler::GetPCID() {
    return Frame("GetPCID", 0, [] { return static_cast<int32_t>(CPcId::Instance().Value()); });
}
