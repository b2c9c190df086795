// Filemon::CFileMonitor turns real-time file scanning on and off: a start makes sure the drivers are
// installed and creates the driver proxy (which loads the driver); a stop destroys it.
#pragma once

#include <windows.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "wardhost/avcore/Threat.h"
#include "wardhost/filemonitor/DriverProxy.h"
#include "wardhost/filemonitor/FilemonException.h"

namespace Filemon {

class CFileMonitor {
public:
    // A detection of a worker: the threat record and the DOS path; fired on the workers' threads.
    boost::signals2::signal<void(const AvCore::Threat&, const std::wstring&)> ThreatFound;
    // The filter's line about time without protection; fired on the proxy's reporter thread.
    boost::signals2::signal<void(const std::wstring&)> ProtectionGap;

    // workers 0 throws InvalidParameter.
    CFileMonitor(std::shared_ptr<AvCore::CAvCore> core, int32_t scanFlags, uint32_t workers);
    virtual ~CFileMonitor();
    CFileMonitor(const CFileMonitor&) = delete;
    CFileMonitor& operator=(const CFileMonitor&) = delete;

    // The proxy's exceptions leave Start, which then leaves the monitor stopped.
    void Start();
    void Stop();
    bool IsStarted();

    // False while stopped. A Stop waits for a call in progress and then destroys the proxy.
    bool ReleaseBlockedFile(const std::wstring& path, BYTE flag);
    bool AddSkipThread(DWORD threadId);
    bool RemoveSkipThread(DWORD threadId);
    // After a change of the rules (bases, scan options; exemptions, which also let blocked files go).
    bool ForgetVerdicts(bool blockedToo = false);

private:
    template <class Call>
    bool WithProxy(Call call);

    std::unique_ptr<CDriverProxy> m_proxy;  // written under both locks, read under either
    const uint32_t m_workers;
    std::shared_ptr<AvCore::CAvCore> m_core;
    const int32_t m_scanFlags;
    std::mutex m_lock;               // start, stop and the proxy's creation
    std::shared_mutex m_proxyInUse;  // shared by the calls on the proxy, exclusive while it is swapped
    const std::wstring m_extList;
    const int32_t m_extMode = 0;
    const wchar_t m_extSeparator = L';';
};

}  // namespace Filemon
