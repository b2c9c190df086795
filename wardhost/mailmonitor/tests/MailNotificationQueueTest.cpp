// The mail monitor's notification queue: one notice per threat, oldest first, and an empty queue.
#include <gtest/gtest.h>

#include "wardhost/mailmonitor/MailNotificationQueue.h"

namespace {

// Only name and path are filled in. The queue hands them back as threatName and fileName, so the
// expectations below compare against these two arguments.
AvCore::Threat MailThreat(const wchar_t* name, const wchar_t* path) {
    AvCore::Threat threat;
    threat.name = name;
    threat.path = path;
    return threat;
}

}  // namespace

TEST(RpcHandlerMailQueue, TwoThreatsOfOneMessageComeOutInTheOrderFound) {
    CMailNotificationQueue queue;
    // Both calls carry the same direction, subject and addresses and differ only in the threat. A
    // queue that merged notices of one message would fail the second read below.
    queue.OnMailThreat(true, L"Invoice", L"a@example.org", L"b@example.org",
                       MailThreat(L"First", L"invoice.zip"));
    queue.OnMailThreat(true, L"Invoice", L"a@example.org", L"b@example.org",
                       MailThreat(L"Second", L"readme.exe"));

    QarvinAV::MailNotification notice;
    queue.GetMailNotification(notice);
    EXPECT_TRUE(notice.isValid);
    EXPECT_TRUE(notice.isIncoming);
    EXPECT_EQ(notice.subject, L"Invoice");
    EXPECT_EQ(notice.from, L"a@example.org");
    EXPECT_EQ(notice.to, L"b@example.org");
    EXPECT_EQ(notice.threatName, L"First");
    EXPECT_EQ(notice.fileName, L"invoice.zip");
    // The same notice object is passed again, so this also shows that a valid result overwrites
    // the threat and file name of the one before.
    queue.GetMailNotification(notice);
    EXPECT_TRUE(notice.isValid);
    EXPECT_EQ(notice.threatName, L"Second");
    EXPECT_EQ(notice.fileName, L"readme.exe");

    // Drained: only the valid flag changes.
    queue.GetMailNotification(notice);
    // A caller has to look at isValid before using the text, because the fields still hold the
    // second notice after an empty read.
    EXPECT_FALSE(notice.isValid);
    EXPECT_EQ(notice.subject, L"Invoice");
    EXPECT_EQ(notice.threatName, L"Second");
}
