#include "wardhost/kernel/KernelStandIns.h"

#include <utility>

void CProcessAnalyser::LoadDatabase(const std::wstring&) {}

bool CProcessAnalyser::CheckProcess(DWORD, const std::wstring&, std::wstring&) {
    return true;
}

DevNotifyWrapper::DevNotifyWrapper(std::shared_ptr<AvCore::CAvCore>, std::shared_ptr<CSettings>) {}

void DevNotifyWrapper::SetServiceHandle(SERVICE_STATUS_HANDLE) {}

DWORD DevNotifyWrapper::HandleDeviceEvent(DWORD, DWORD, LPVOID) {
    return NO_ERROR;
}

int64_t DevNotifyWrapper::RequestScan(const std::wstring& path) {
    boost::optional<int64_t> id = ScanRequest(path);
    return id ? *id : -1;
}

namespace Firewall {

CFirewallManager::CFirewallManager(const std::wstring&, ApplicationCheck check) : m_check(std::move(check)) {}

void CFirewallManager::ImportSystemRules(const std::wstring&) {}

void CFirewallManager::EnableFirewall(bool enable) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_enabled = enable;
}

bool CFirewallManager::IsFirewallEnabled() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_enabled;
}

void CFirewallManager::SetFirewallMode(int32_t mode) {
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_mode = mode;
}

int32_t CFirewallManager::GetFirewallMode() {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_mode;
}

int CFirewallManager::CheckApplication(DWORD processId, const std::wstring& imagePath) {
    return m_check ? m_check(processId, imagePath) : 0;
}

}  // namespace Firewall

void FwRulesStorageManager::Load(const std::wstring&) {}

bool FwRulesStorageManager::MatchFile(const std::wstring&, int&) {
    return false;
}

CNetworkFilter::CNetworkFilter(Firewall::CFirewallManager* firewall, CEmailMonitor* mailMonitor,
                               WebFilter::CWebFilter* webFilter)
    : m_firewall(firewall), m_mailMonitor(mailMonitor), m_webFilter(webFilter) {}
