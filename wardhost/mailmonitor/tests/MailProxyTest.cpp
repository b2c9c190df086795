// The mail check end to end, as root, in a network namespace of the test's own: a POP3 RETR and an SMTP
// DATA through the traffic kit's transparent proxy against small loopback servers.
#include <gtest/gtest.h>

#include <ProtocolFilters.h>
#include <telvar/NetTest.h>
#include <telvar/NetkitTest.h>

#include <memory>
#include <string>
#include <vector>

#include "MailTestServers.h"
#include "RpcInterfaces_types.h"
#include "testsupport/EngineFolders.h"
#include "testsupport/MachineValues.h"
#include "testsupport/SignalLog.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestSamples.h"
#include "wardhost/NetworkFilter/NetworkFilter.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/mailmonitor/EmailMonitor.h"
#include "wardhost/settings/Settings.h"

using namespace ProtocolFilters;

namespace {

// These constants set both the proxied port lists in SetUp and the ports the test servers listen
// on. The two must agree, or the connections would not be redirected through the proxy.
constexpr unsigned short kPop3Port = 11110;
constexpr unsigned short kSmtpPort = 11025;

// The last line starts with a dot on purpose. POP3 and SMTP send it as "..dotted line", so a
// missed or doubled unstuffing step shows up as a difference from this text.
const std::string kClean =
    "From: carol@example.org\r\nTo: dave@example.net\r\nSubject: Hello\r\n\r\nJust text.\r\n.dotted line\r\n";

// A text part and the test file as an attachment, in the given transfer encoding.
std::string InfectedMail(const std::string& encoding, const std::string& body) {
    // The body goes in unchanged, so the caller must already have encoded it to match the encoding
    // named in the header.
    return "From: carol@example.org\r\nTo: dave@example.net\r\nSubject: Invoice\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
           "--b1\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
           "--b1\r\nContent-Type: application/octet-stream; name=\"eicar.com\"\r\n"
           "Content-Transfer-Encoding: " +
           encoding +
           "\r\n"
           "Content-Disposition: attachment; filename=\"eicar.com\"\r\n\r\n" +
           body + "\r\n--b1--\r\n";
}

class MailProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // This comes before any engine, monitor or filter is created. A skip leaves the pointers
        // null, and TearDown still runs, where reset on a null pointer does nothing.
        if (!Telvar::NetTest::EnterPrivateNetwork(why))
            GTEST_SKIP() << why;
        core = std::make_shared<AvCore::CAvCore>(
            EngineFolders::WinPath(EngineFolders::InstallEngine(temp, "Bases")), 1);
        options = std::make_shared<CSettings>(EngineFolders::WinPath(temp.Path() / "settings.db"));
        options->SetBoolOption(QarvinAV::OptionMailMonitorFlag, false);  // no footer on clean mail
        monitor = std::make_unique<CEmailMonitor>(core, options);
        monitor->SetFooters("\r\n--\r\nclean\r\n", "\r\n--\r\nSome viruses detected and removed:\r\n");
        struct : TestSupport::CSignalLog {
            bool started = false;
        } state;
        // The handler is connected before Start so that the signal cannot be missed. It captures
        // state by reference, and being declared after state it is disconnected first when SetUp
        // ends.
        boost::signals2::scoped_connection started =
            monitor->Started.connect([&] { state.Add([&] { state.started = true; }); });
        monitor->Start();
        ASSERT_TRUE(state.Wait([&] { return state.started; }));
        // Only the mail ports go to the proxy: the servers of this namespace listen on these.
        TestSupport::SetProxiedPorts(L"Pop3Ports", std::to_wstring(kPop3Port));
        TestSupport::SetProxiedPorts(L"SmtpPorts", std::to_wstring(kSmtpPort));
        // The filter gets a bare pointer to the monitor and does not own it, so the monitor has to
        // outlive it. The port lists are set before the filter is created and started.
        filter = std::make_unique<CNetworkFilter>(nullptr, monitor.get(), nullptr);
        ASSERT_TRUE(filter->Start()) << "the netfilter backend did not start";
    }
    void TearDown() override {
        // The order is the reverse of SetUp: the filter goes before the monitor it points to, and
        // the monitor before the fixture's references to its options and engine.
        filter.reset();
        monitor.reset();
        options.reset();
        core.reset();
    }

    // What the check makes of the message when it is handed the object directly.
    std::string CheckedDirectly(PF_ObjectType type, const std::string& message) {
        PFObject* in =
            CEmailMonitor::MakeMailObject(type, message.data(), static_cast<DWORD>(message.size()));
        // The result can be null, the same object or a new one. Null becomes "<dropped>", which
        // equals none of the test messages, and a new object is freed separately because freeing
        // the same one twice would be an error.
        PFObject* out = monitor->CheckMessage(in);
        std::string wire = out ? Netkit::ReadStream(out->getStream(0)) : std::string("<dropped>");
        if (out && out != in)
            out->free();
        in->free();
        // Its notices are not the ones the test looks for.
        QarvinAV::MailNotification notice;
        // Notices come out oldest first, so any left here would be read in place of the one the
        // proxied message produces. The loop ends at the first invalid notice, which means the
        // queue is empty.
        do {
            monitor->GetMailNotification(notice);
        } while (notice.isValid);
        return wire;
    }

    EngineFolders::CurrentDirectoryGuard directory;  // the engine makes its folder current
    TestSupport::TempFolder temp;
    std::shared_ptr<AvCore::CAvCore> core;
    std::shared_ptr<CSettings> options;
    std::unique_ptr<CEmailMonitor> monitor;
    std::unique_ptr<CNetworkFilter> filter;
};

}  // namespace

TEST_F(MailProxyTest, ReceivedMailArrivesAsTheCheckLeavesItAndTheThreatIsQueued) {
    std::string quoted = EngineSamples::Eicar();
    // 5B is the hex code of '[', so the test string is no longer present literally in the message
    // and is found only if the quoted-printable text is decoded.
    quoted.replace(quoted.find('['), 1, "=5B");
    struct Case {
        const char* name;
        std::string message;
        bool infected;
    };
    const Case cases[] = {
        {"clean", kClean, false},
        {"base64", InfectedMail("base64", MailTests::Base64(EngineSamples::Eicar())), true},
        {"quoted-printable", InfectedMail("quoted-printable", quoted + "\r\n"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = CheckedDirectly(PF_OBJECT_POP3_MAIL, c.message);
        // This guards the comparison below: a clean message must come back unchanged and an
        // infected one altered. Otherwise a check that did nothing would still give equal results
        // on both paths.
        EXPECT_EQ(expected == c.message, !c.infected);
        // Each round has its own server on the same port, and it is destroyed at the end of the
        // round before the next one is created.
        MailTests::MailTestServer server(MailTests::MailTestServer::Kind::Pop3, c.message, "127.0.0.1",
                                         kPop3Port);
        EXPECT_EQ(MailTests::Pop3Retrieve("127.0.0.1", server.Port()), expected);
        QarvinAV::MailNotification notice;
        monitor->GetMailNotification(notice);
        EXPECT_EQ(notice.isValid, c.infected);
        if (c.infected) {
            EXPECT_TRUE(notice.isIncoming);
            EXPECT_EQ(notice.subject, L"Invoice");
            EXPECT_EQ(notice.threatName, L"Telvar.Test.EICAR");
        }
    }
}

TEST_F(MailProxyTest, AnInfectedSentMessageGets554AndTheNextOneOnTheConnectionIsDelivered) {
    MailTests::MailTestServer server(MailTests::MailTestServer::Kind::Smtp, "", "127.0.0.1", kSmtpPort);
    MailTests::MailTestClient client("127.0.0.1", server.Port());
    // An SMTP server speaks first, so nothing is sent here and only the 220 greeting is read.
    EXPECT_EQ(client.Exchange("").substr(0, 3), "220");
    client.Exchange("EHLO client\r\n");
    // Sends one message over the open connection and returns the reply to its body. The commands
    // before it must succeed for the infected message too, since the verdict can only come once
    // the content has been seen.
    auto send = [&](const std::string& message) {
        EXPECT_EQ(client.Exchange("MAIL FROM:<carol@example.org>\r\n"), "250 OK\r\n");
        EXPECT_EQ(client.Exchange("RCPT TO:<dave@example.net>\r\n"), "250 OK\r\n");
        EXPECT_EQ(client.Exchange("DATA\r\n").substr(0, 4), "354 ");
        return client.Exchange(MailTests::Stuffed(message));
    };
    EXPECT_EQ(send(InfectedMail("base64", MailTests::Base64(EngineSamples::Eicar()))),
              "554 5.7.1 Message refused: a threat was found in it\r\n");
    EXPECT_EQ(send(kClean), "250 OK queued\r\n");
    EXPECT_EQ(client.Exchange("QUIT\r\n"), "221 bye\r\n");
    EXPECT_FALSE(client.failed);
    std::vector<std::string> received;
    // Only the clean message may have reached the server, with its dotted line back to a single
    // dot. The refused one must leave no trace there, not even an empty message.
    ASSERT_TRUE(server.WaitForMessages(1, received));
    EXPECT_EQ(received, std::vector<std::string>{kClean});
    QarvinAV::MailNotification notice;
    monitor->GetMailNotification(notice);
    EXPECT_TRUE(notice.isValid);
    EXPECT_FALSE(notice.isIncoming);
    EXPECT_EQ(notice.threatName, L"Telvar.Test.EICAR");
    EXPECT_EQ(notice.fileName, L"eicar.com");
}

TEST_F(MailProxyTest, MailOverTheSizeLimitGoesOnUncheckedOrIsRefused) {
    MailTests::SetMachineValue(L"MailSizeLimitMB", 1);
    // The test file lies beyond the limit, where nothing is checked any more.
    std::string big = "Subject: big\r\n\r\n";
    // Each round adds 72 + 6 = 78 bytes to the 16 of the header, so the loop stops at 3,145,756
    // bytes, just past 3 MB and well over the limit of 1. The ".dot" lines test dot handling on
    // the unchecked path as well.
    while (big.size() < (3u << 20))
        big += std::string(70, 'a') + "\r\n.dot\r\n";
    big += EngineSamples::Eicar() + "\r\n";
    MailTests::MailTestServer pop3(MailTests::MailTestServer::Kind::Pop3, big, "127.0.0.1", kPop3Port);
    EXPECT_EQ(MailTests::Pop3Retrieve("127.0.0.1", pop3.Port()), big);
    QarvinAV::MailNotification notice;
    monitor->GetMailNotification(notice);
    // Passing unchecked is still reported: the notice carries an explanation in threatName instead
    // of the name of a threat, and the subject is still filled in.
    EXPECT_TRUE(notice.isValid);
    EXPECT_EQ(notice.threatName, L"Not checked: the message is over the mail size limit");
    EXPECT_EQ(notice.subject, L"big");

    MailTests::MailTestServer smtp(MailTests::MailTestServer::Kind::Smtp, "", "127.0.0.1", kSmtpPort);
    EXPECT_EQ(MailTests::SmtpSend("127.0.0.1", smtp.Port(), big, true), "250 OK queued\r\n");
    // The value changes while the filter is running, and the next message must already follow it:
    // the same mail that was just delivered is now refused with 552.
    MailTests::SetMachineValue(L"MailOverLimitRefuse", 1);
    EXPECT_EQ(MailTests::SmtpSend("127.0.0.1", smtp.Port(), big, true),
              "552 5.3.4 Message too big to be checked, not sent\r\n");
    std::vector<std::string> received;
    ASSERT_TRUE(smtp.WaitForMessages(1, received));
    // Two sends but one stored message: the first arrived whole, and the refused one did not reach
    // the server.
    EXPECT_EQ(received, std::vector<std::string>{big});
    MailTests::SetMachineValue(L"MailSizeLimitMB", -1);
    MailTests::SetMachineValue(L"MailOverLimitRefuse", -1);
}
