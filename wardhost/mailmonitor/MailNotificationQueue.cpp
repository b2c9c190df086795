/*
 * Passes notices from the thread that checks mail to the caller of GetMailNotification, through
 * one list under one lock.
 */
#include "wardhost/mailmonitor/MailNotificationQueue.h"

void CMailNotificationQueue::OnMailThreat(bool incoming, const std::wstring& subject,
                                          const std::wstring& sender, const std::wstring& recipient,
                                          const AvCore::Threat& threat) {
    QarvinAV::MailNotification notice;
    notice.isValid = true;
    notice.isIncoming = incoming;
    notice.subject = subject;
    notice.from = sender;
    notice.to = recipient;
    notice.threatName = threat.name;
    notice.fileName = threat.path;
    // Taken only once the notice is built, so the string copies above do not hold up a reader.
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_queue.push_back(std::move(notice));
}

void CMailNotificationQueue::GetMailNotification(QarvinAV::MailNotification& notification) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_queue.empty()) {
        notification.isValid = false;
        return;
    }
    // The move leaves an emptied notice at the front, so the pop must follow under the same lock.
    notification = std::move(m_queue.front());
    m_queue.pop_front();
}
