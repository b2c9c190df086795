#include "wardhost/kernel/KernelStandIns.h"

#include <utility>

CFMonitor::CFMonitor(std::shared_ptr<AvCore::CAvCore>, std::shared_ptr<Quarantine::CQuarantine>,
                     std::shared_ptr<CSettings>, CSkipList*, std::shared_ptr<CProcessAnalyser>) {}

void CFMonitor::Start() {}

void CFMonitor::Stop() {}

void CFMonitor::HandleThreatFound(const AvCore::Threat&, const std::wstring&) {}

CNetworkFilter::CNetworkFilter(Firewall::CFirewallManager* firewall, CEmailMonitor* mailMonitor,
                               WebFilter::CWebFilter* webFilter)
    : m_firewall(firewall), m_mailMonitor(mailMonitor), m_webFilter(webFilter) {}
