// The mail monitor's notices for the user interface: one per threat found in a checked message,
// handed out oldest first by ServiceRpc GetMailNotification.
#pragma once

#include <list>
#include <mutex>
#include <string>

#include "RpcInterfaces_types.h"
#include "wardhost/avcore/Threat.h"

class CMailNotificationQueue {
public:
    CMailNotificationQueue() = default;
    CMailNotificationQueue(const CMailNotificationQueue&) = delete;
    CMailNotificationQueue& operator=(const CMailNotificationQueue&) = delete;

    // The mail monitor's threat slot: queues one notice for the threat found in the message.
    // Runs on the thread that checks the mail.
    void OnMailThreat(bool incoming, const std::wstring& subject, const std::wstring& sender,
                      const std::wstring& recipient, const AvCore::Threat& threat);
    // Moves the oldest notice into `notification`; with none queued only isValid is set (false) and
    // the other fields stay as the caller gave them.
    void GetMailNotification(QarvinAV::MailNotification& notification);

private:
    std::mutex m_queueLock;                         // guards m_queue; makes each append and each pop one step
    std::list<QarvinAV::MailNotification> m_queue;  // oldest first; unbounded, as nobody may fetch them
};
