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

CNetworkFilter::CNetworkFilter(Firewall::CFirewallManager* firewall, CEmailMonitor* mailMonitor,
                               WebFilter::CWebFilter* webFilter)
    : m_firewall(firewall), m_mailMonitor(mailMonitor), m_webFilter(webFilter) {}
