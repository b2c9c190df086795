/*
 * Creates the driver proxy on a start, destroys it on a stop, and lets calls on the proxy through
 * only while one exists. Detections and gap lines reach the monitor's signals through two
 * callbacks handed to the proxy. One mutex puts starts and stops in sequence; a shared mutex lets
 * calls use the proxy side by side and makes a swap of the pointer wait for them.
 */
#include "wardhost/filemonitor/FileMonitor.h"

#include "qcl/ComponentLoggers.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/filemonitor/DrvManager.h"

namespace Filemon {

CFileMonitor::CFileMonitor(std::shared_ptr<AvCore::CAvCore> core, int32_t scanFlags, uint32_t workers)
    : m_workers(workers), m_core(std::move(core)), m_scanFlags(scanFlags) {
    if (workers == 0)
        throw InvalidParameter();
}

CFileMonitor::~CFileMonitor() {
    Stop();
    m_core.reset();
}

void CFileMonitor::Start() {
    std::lock_guard<std::mutex> lock(m_lock);
    DrvManager drivers;
    if (m_proxy)
        return;
    if (!drivers.CheckDrivers())
        drivers.InstallDrivers();
    auto proxy = std::make_unique<CDriverProxy>(
        m_core, m_scanFlags, m_workers,
        [this](const AvCore::Threat& threat, const std::wstring& path) { ThreatFound(threat, path); },
        [this](const std::wstring& line) { ProtectionGap(line); });
    proxy->SetExtFilter(m_extList, m_extSeparator, m_extMode);
    // Taken only once the proxy is complete: an exception above leaves m_proxy null, and calls
    // from other threads return false during the creation instead of waiting.
    std::unique_lock<std::shared_mutex> swap(m_proxyInUse);
    m_proxy = std::move(proxy);
}

void CFileMonitor::Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    QCL_LOG_INFO(GetLogger(), "Stopping file monitor");
    std::unique_ptr<CDriverProxy> proxy;
    {
        // Waits for the calls in WithProxy to end; later ones find null and return false.
        std::unique_lock<std::shared_mutex> swap(m_proxyInUse);
        proxy = std::move(m_proxy);
    }
    // Destroyed outside the swap lock: its workers' detections may still reach listeners that call back.
    proxy.reset();
    QCL_LOG_INFO(GetLogger(), "File monitor stopped");
}

bool CFileMonitor::IsStarted() {
    std::shared_lock<std::shared_mutex> use(m_proxyInUse);
    return m_proxy != nullptr;
}

template <class Call>
bool CFileMonitor::WithProxy(Call call) {
    // Held through the call, so a Stop cannot destroy the proxy under it.
    std::shared_lock<std::shared_mutex> use(m_proxyInUse);
    return m_proxy && call(*m_proxy);
}

bool CFileMonitor::ReleaseBlockedFile(const std::wstring& path, BYTE flag) {
    return WithProxy([&](CDriverProxy& proxy) { return proxy.ReleaseBlockedFile(path, flag); });
}

bool CFileMonitor::AddSkipThread(DWORD threadId) {
    return WithProxy([&](CDriverProxy& proxy) { return proxy.AddSkipThread(threadId); });
}

bool CFileMonitor::RemoveSkipThread(DWORD threadId) {
    return WithProxy([&](CDriverProxy& proxy) { return proxy.RemoveSkipThread(threadId); });
}

bool CFileMonitor::ForgetVerdicts(bool blockedToo) {
    return WithProxy([blockedToo](CDriverProxy& proxy) { return proxy.ForgetVerdicts(blockedToo); });
}

}  // namespace Filemon
