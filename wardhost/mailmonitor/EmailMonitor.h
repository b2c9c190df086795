// The core service's mail monitor: the mail check steered by the core options, and the queue of threat
// notices that the user interface polls.
#pragma once

#include <windows.h>

#include <boost/signals2/connection.hpp>

#include <memory>

#include "wardhost/mailmonitor/MailMonitor.h"
#include "wardhost/mailmonitor/MailNotificationQueue.h"

class CSettings;

class CEmailMonitor : public Mailmon::CMailMonitor, public CMailNotificationQueue {
public:
    // Option 3 chooses the scan flags once; options 4 and 5 are followed as they change.
    CEmailMonitor(std::shared_ptr<AvCore::CAvCore> core, std::shared_ptr<CSettings> options);
    ~CEmailMonitor();

    void SetOption4(int32_t mode) { m_directionMode = mode; }
    int32_t GetOption4() const { return m_directionMode; }
    void SetOption5(bool footerOnClean) { m_footerOnClean = footerOnClean; }

    // The monitor's threat slot: one notice for the user interface.
    using CMailNotificationQueue::OnMailThreat;
    void OnMailThreat(const Mailmon::MailMessage& message, const AvCore::Threat& threat);

private:
    std::shared_ptr<CSettings> m_options;
    boost::signals2::scoped_connection m_threatSlot;
    boost::signals2::scoped_connection m_overLimitSlot;
    boost::signals2::scoped_connection m_option4Slot;
    boost::signals2::scoped_connection m_option5Slot;
};
