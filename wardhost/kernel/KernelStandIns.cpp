#include "wardhost/kernel/KernelStandIns.h"

#include <utility>

CFMonitor::CFMonitor(std::shared_ptr<AvCore::CAvCore>, std::shared_ptr<Quarantine::CQuarantine>,
                     std::shared_ptr<CSettings>, CSkipList*, std::shared_ptr<CProcessAnalyser>) {}

void CFMonitor::Start() {}

void CFMonitor::Stop() {}

void CFMonitor::HandleThreatFound(const AvCore::Threat&, const std::wstring&) {}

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
