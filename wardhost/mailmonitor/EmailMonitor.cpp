#include "wardhost/mailmonitor/EmailMonitor.h"

CEmailMonitor::CEmailMonitor(std::shared_ptr<AvCore::CAvCore>, std::shared_ptr<CSettings>) {}

void CEmailMonitor::SetFooters(const std::string& cleanFooter, const std::string& infectedFooter) {
    std::lock_guard<std::mutex> lock(m_footersLock);
    m_cleanFooter = cleanFooter;
    m_infectedFooter = infectedFooter;
}

std::string CEmailMonitor::GetCleanFooter() {
    std::lock_guard<std::mutex> lock(m_footersLock);
    return m_cleanFooter;
}

std::string CEmailMonitor::GetInfectedFooter() {
    std::lock_guard<std::mutex> lock(m_footersLock);
    return m_infectedFooter;
}

void CEmailMonitor::Start() {}

void CEmailMonitor::Stop() {}
