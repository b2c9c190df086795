// The mail monitor of the core service. This build carries no traffic filter: the monitor keeps the
// footers the kernel hands it and never starts.
#pragma once

#include <windows.h>

#include <boost/signals2/signal.hpp>

#include <memory>
#include <mutex>
#include <string>

#include "wardhost/mailmonitor/MailNotificationQueue.h"

namespace AvCore {
class CAvCore;
}
class CSettings;

// Holds the notification queue that ServiceRpc GetMailNotification reads; nothing fills it in this build.
class CEmailMonitor : public CMailNotificationQueue {
public:
    boost::signals2::signal<void()> Started;
    boost::signals2::signal<void()> Stopped;

    CEmailMonitor(std::shared_ptr<AvCore::CAvCore> core, std::shared_ptr<CSettings> options);
    void SetFooters(const std::string& cleanFooter, const std::string& infectedFooter);
    std::string GetCleanFooter();
    std::string GetInfectedFooter();
    // Does nothing: there is no traffic filter in this build.
    void Start();
    void Stop();
    LONG IsRunning() const { return 0; }

private:
    std::mutex m_footersLock;  // guards the two footers
    std::string m_cleanFooter;
    std::string m_infectedFooter;
};
