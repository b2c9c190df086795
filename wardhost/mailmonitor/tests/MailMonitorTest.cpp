// The mail check on traffic-kit objects, with the real engine stand-in and its test signatures.
#include <gtest/gtest.h>

#include <ProtocolFilters.h>
#include <telvar/NetkitTest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MailTestServers.h"
#include "RpcInterfaces_types.h"
#include "testsupport/EngineFolders.h"
#include "testsupport/LogCapture.h"
#include "testsupport/SignalLog.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestSamples.h"
#include "testsupport/ZipSample.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/mailmonitor/EmailMonitor.h"
#include "wardhost/mailmonitor/mime/MimeBody.h"
#include "wardhost/settings/Settings.h"

using namespace ProtocolFilters;
using TestSupport::LogCapture;

namespace {

// Lets unique_ptr release a PFObject through the object's own free() in place of delete.
struct ObjectFree {
    void operator()(PFObject* object) const {
        if (object)
            object->free();
    }
};
using ObjectPtr = std::unique_ptr<PFObject, ObjectFree>;

// The length is passed along with the pointer, so the bytes need no terminator. The returned
// pointer owns the new object and frees it when the test lets go.
ObjectPtr MailObject(PF_ObjectType type, const std::string& wire) {
    return ObjectPtr(CEmailMonitor::MakeMailObject(type, wire.data(), static_cast<DWORD>(wire.size())));
}

// Reads stream 0 back as a string, so that a result can be compared byte for byte with the
// expected wire text.
std::string Wire(PFObject* object) {
    return Netkit::ReadStream(object->getStream(0));
}

const std::string kCleanFooter =
    "\r\n----------------------------------------------\r\n"
    "The message was checked by Telvar Fullguard 5.1.2.3, bases 7.0.0.1 - No viruses detected\r\n";
const std::string kInfectedFooter =
    "\r\n----------------------------------------------\r\n"
    "The message was checked by Telvar Fullguard 5.1.2.3, bases 7.0.0.1 - Some viruses detected and "
    "removed:\r\n";

// Has no closing blank line, so a test can append its own Content-Type and further fields before
// ending the header. The sender, recipient and subject here are the values that the tests expect
// in the signals and notices.
const std::string kHeader =
    "From: Carol <carol@example.org>\r\n"
    "To: dave@example.net\r\n"
    "Subject: Invoice\r\n"
    "MIME-Version: 1.0\r\n";

const std::string kPlainMail = kHeader + "Content-Type: text/plain\r\n\r\nJust text.\r\n";

// A text part and one attachment part of the given head and body, in a mixed message.
std::string MixedMail(const std::string& attachmentHead, const std::string& attachmentBody) {
    // Each line of attachmentHead must end with CR LF; the "\r\n" added after it is then the blank
    // line that ends the part's header. The line end after attachmentBody belongs to the closing
    // delimiter, not to the attachment.
    return kHeader +
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
           "\r\n"
           "--b1\r\n"
           "Content-Type: text/plain\r\n"
           "\r\n"
           "See the file.\r\n"
           "--b1\r\n" +
           attachmentHead + "\r\n" + attachmentBody +
           "\r\n"
           "--b1--\r\n";
}

// Gives each test its own engine folder, settings file and monitor. A test sends mail through
// Check, or calls the monitor directly, and then looks at three things: the object that came back,
// the signals gathered in found and checks, and the captured log. The monitor is built but not
// started, so that tests can also look at its behaviour while it is off.
class MailMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        core = std::make_shared<AvCore::CAvCore>(
            EngineFolders::WinPath(EngineFolders::InstallEngine(temp, "Bases")), 1);
        options = std::make_shared<CSettings>(EngineFolders::WinPath(temp.Path() / "settings.db"));
        monitor = std::make_unique<CEmailMonitor>(core, options);
        monitor->SetFooters(kCleanFooter, kInfectedFooter);
        threats = monitor->ThreatFound.connect(
            [this](const Mailmon::MailMessage& message, const AvCore::Threat& threat) {
                // Messages may be checked on several threads at once, as the overlapping test
                // does, so the handlers touch the vectors only from inside signals.Add.
                signals.Add([&] { found.emplace_back(message, threat); });
            });
        finished = monitor->CheckFinished.connect([this](const Mailmon::MailMessage& message, bool clean) {
            signals.Add([&] { checks.emplace_back(message, clean); });
        });
    }
    void TearDown() override {
        // The monitor goes first, while the core and the options it was built on are still held.
        // It must also go before the fixture's members are destroyed: signals, found and checks
        // are declared after it and would otherwise be gone before the monitor its handlers are
        // connected to.
        monitor.reset();
        options.reset();
        core.reset();
    }

    // Waits for this start's Started, also when the monitor was started before.
    void StartMonitor() {
        // The predicate is true at once, so this Wait serves only to read the counter under the
        // same conditions as the real wait below. With one earlier start, before is 1 and the wait
        // needs to see 2.
        int before = 0;
        signals.Wait([&] {
            before = starts;
            return true;
        });
        // Connected before Start, since the start may finish before the next statement runs and
        // its signal would be missed. The connection ends with this call; if it lasted, a later
        // start would be counted twice.
        boost::signals2::scoped_connection started =
            monitor->Started.connect([this] { signals.Add([&] { ++starts; }); });
        monitor->Start();
        // A failed ASSERT leaves only this helper: the calling test is marked as failed but runs
        // on.
        ASSERT_TRUE(signals.Wait([&] { return starts > before; }));
    }

    // The result of a check; the same object comes back as null here, with `same` set.
    struct Checked {
        bool same = false;
        ObjectPtr result;
    };
    // Sends one message through CheckMessage and sorts the answer into three outcomes. The same
    // pointer sets same and leaves result null; a new object is owned by result; a null answer, as
    // for mail that is not to be sent, leaves same false and result null. Tests that need the new
    // object therefore assert on result before reading it.
    Checked Check(PF_ObjectType type, const std::string& wire) {
        ObjectPtr mail = MailObject(type, wire);
        EXPECT_TRUE(mail);
        Checked checked;
        PFObject* result = monitor->CheckMessage(mail.get());
        checked.same = result == mail.get();
        // When the same pointer comes back, mail already owns it. Putting it into result as well
        // would free the object twice, so only the flag is set, and the bytes are compared while
        // mail is still alive.
        if (checked.same) {
            EXPECT_EQ(Wire(mail.get()), wire) << "the object passed on was changed";
        } else {
            checked.result.reset(result);
        }
        return checked;
    }

    EngineFolders::CurrentDirectoryGuard directory;  // the engine makes its folder current
    TestSupport::TempFolder temp;
    std::shared_ptr<AvCore::CAvCore> core;
    std::shared_ptr<CSettings> options;
    std::unique_ptr<CEmailMonitor> monitor;
    LogCapture log{QCL::Log::Get("mailmon")};

    struct Signals : TestSupport::CSignalLog {
        int starts = 0;
    } signals;
    // A short name for the counter inside signals. It is bound when the fixture is constructed, so
    // it has to stay declared after signals.
    int& starts = signals.starts;
    std::vector<std::pair<Mailmon::MailMessage, AvCore::Threat>> found;
    std::vector<std::pair<Mailmon::MailMessage, bool>> checks;
    // The two connections are declared last and so are destroyed first, which cuts the handlers
    // off before the vectors they fill go away.
    boost::signals2::scoped_connection threats;
    boost::signals2::scoped_connection finished;
};

}  // namespace

TEST_F(MailMonitorTest, MailBeforeTheStartOrAfterTheStopPassesUnchangedAndIsLogged) {
    // The message is infected on purpose: a checked copy could not come back unchanged, so getting
    // the same object back shows that no check took place.
    const std::string infected = MixedMail(
        "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"eicar.com\"\r\n",
        MailTests::Base64(EngineSamples::Eicar()));
    for (PF_ObjectType type : {PF_OBJECT_POP3_MAIL, PF_OBJECT_SMTP_MAIL})
        EXPECT_TRUE(Check(type, infected).same);
    StartMonitor();
    EXPECT_TRUE(monitor->IsRunning());
    monitor->Stop();
    EXPECT_FALSE(monitor->IsRunning());
    for (PF_ObjectType type : {PF_OBJECT_POP3_MAIL, PF_OBJECT_SMTP_MAIL})
        EXPECT_TRUE(Check(type, infected).same);
    auto messages = log.Messages();
    // Two lines for each direction: one from the pass before the start and one from the pass after
    // the stop.
    EXPECT_EQ(LogCapture::Count(messages, "Mail monitor is off, incoming mail passed unchecked"), 2u);
    EXPECT_EQ(LogCapture::Count(messages, "Mail monitor is off, outgoing mail passed unchecked"), 2u);
    EXPECT_EQ(LogCapture::Count(messages, "Checking "), 0u);
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(checks.empty());
}

// Runs the same file through both transfer encodings. The part must be found by its decoded
// content and cut out, and the remaining text part must carry the footer and the report.
TEST_F(MailMonitorTest, InfectedAttachmentIsRemovedAndTheFooterNamesIt) {
    struct Case {
        const char* name;
        std::string head;
        std::string body;
    };
    // "=5B" is the quoted-printable "[", so only the decoded content is the test file.
    std::string quoted = EngineSamples::Eicar();
    quoted.replace(quoted.find('['), 1, "=5B");
    const Case cases[] = {
        {"base64",
         "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"eicar.com\"\r\n",
         MailTests::Base64(EngineSamples::Eicar())},
        {"quoted-printable",
         "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n"
         "Content-Disposition: attachment; filename=\"eicar.com\"\r\n",
         quoted + "\r\n"},
    };
    StartMonitor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One monitor serves both cases, so the signals of the first would otherwise be counted in
        // the second.
        found.clear();
        checks.clear();
        Checked checked = Check(PF_OBJECT_POP3_MAIL, MixedMail(c.head, c.body));
        ASSERT_FALSE(checked.same);
        ASSERT_TRUE(checked.result);
        EXPECT_EQ(checked.result->getType(), PF_OBJECT_POP3_MAIL);
        // The whole message is compared, so a leftover delimiter or header of the removed part
        // fails the test, and so does any change to the message's own header.
        EXPECT_EQ(Wire(checked.result.get()),
                  kHeader +
                      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                      "\r\n"
                      "--b1\r\n"
                      "Content-Type: text/plain\r\n"
                      "\r\n"
                      "See the file." +
                      // "\r\n", the footer, "\r\n", the report, "\r\n\r\n"; then the closing delimiter.
                      "\r\n" + kInfectedFooter + "\r\n" + "eicar.com - Telvar.Test.EICAR\r\n" + "\r\n\r\n" +
                      "\r\n--b1--\r\n");
        // An ASSERT, because the next lines read found[0].
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].second.name, L"Telvar.Test.EICAR");
        EXPECT_TRUE(found[0].first.incoming);
        EXPECT_EQ(found[0].first.subject, L"Invoice");
        EXPECT_EQ(found[0].first.from, L"Carol <carol@example.org>");
        EXPECT_EQ(found[0].first.to, L"dave@example.net");
        ASSERT_EQ(checks.size(), 1u);
        // The second value of a finished check is its clean flag.
        EXPECT_FALSE(checks[0].second);
    }
    std::string text = log.Text();
    EXPECT_NE(text.find("Mail is infected!\n\neicar.com - Telvar.Test.EICAR\r\n"), std::string::npos) << text;
}

// Hides the same infected file behind missing names, split or escaped names, nesting, bare line
// feeds and damaged base64. Each shape has to end the same way: one threat, one unclean check, a
// rewritten incoming message and a refused outgoing one.
TEST_F(MailMonitorTest, EveryLeafIsScannedWhateverItsHeadersSay) {
    const std::string eicar = EngineSamples::Eicar();
    const std::string encoded = MailTests::Base64(eicar);
    // Base64 with spaces, stray bytes and short lines, as some senders write it and readers still decode.
    std::string junk;
    // The index counts positions in encoded, its skipped line ends included. Unless a line end
    // sits there, " *" follows positions 3, 10, 17 and so on, and a line break follows 18, 37 and
    // so on. Neither the space nor the star belongs to the base64 alphabet, so the decoder has to
    // step over them without losing its place in the groups of four.
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '\r' || encoded[i] == '\n')
            continue;
        junk += encoded[i];
        if (i % 7 == 3)
            junk += " *";
        if (i % 19 == 18)
            junk += "\r\n";
    }
    // Each pass removes the CR of the first CR LF left, so the search can begin again from the
    // start and still comes to an end.
    auto lfOnly = [](std::string text) {
        for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
            text.erase(at, 1);
        return text;
    };
    struct Case {
        const char* label;
        std::string mail;
        std::wstring name;  // as the notice names the part
    };
    // Names no file and ends with CR LF, so a case can append a Content-Disposition line to it or
    // use it alone as an unnamed part.
    const std::string octet =
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n";
    // The name forms show how a notice gets its name: "eic%61r.com" has %61 decoded to "a", and
    // the sections "ei" and "car.com" are joined, so both give "eicar.com". Cases without a name
    // expect an empty one. The nested case expects "inner.com", the name of the innermost part and
    // not one of the message around it.
    const Case cases[] = {
        {"no file name", MixedMail(octet, encoded), L""},
        {"filename*=",
         MixedMail(octet + "Content-Disposition: attachment; filename*=utf-8''eic%61r.com\r\n", encoded),
         L"eicar.com"},
        {"name*0=",
         MixedMail("Content-Type: application/octet-stream;\r\n name*0=\"ei\"; name*1=\"car.com\"\r\n"
                   "Content-Transfer-Encoding: base64\r\n",
                   encoded),
         L"eicar.com"},
        {"single-part base64 body", kHeader + octet + "\r\n" + encoded, L""},
        {"inline text body", kHeader + "Content-Type: text/plain\r\n\r\n" + eicar + "\r\n", L""},
        {"inside message/rfc822",
         MixedMail("Content-Type: message/rfc822\r\n",
                   "Subject: inner\r\nContent-Type: multipart/mixed; boundary=\"in\"\r\n\r\n--in\r\n"
                   "Content-Type: text/plain\r\n\r\nhi\r\n--in\r\n" +
                       octet + "Content-Disposition: attachment; filename=\"inner.com\"\r\n\r\n" + encoded +
                       "\r\n--in--\r\n"),
         L"inner.com"},
        {"LF-only line ends",
         lfOnly(MixedMail(octet + "Content-Disposition: attachment; filename=\"lf.com\"\r\n", encoded)),
         L"lf.com"},
        {"base64 with junk",
         MixedMail(octet + "Content-Disposition: attachment; filename=\"j.com\"\r\n", junk), L"j.com"},
    };
    StartMonitor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        found.clear();
        checks.clear();
        Checked checked = Check(PF_OBJECT_POP3_MAIL, c.mail);
        ASSERT_FALSE(checked.same);
        ASSERT_TRUE(checked.result);
        const std::string out = Wire(checked.result.get());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].second.name, L"Telvar.Test.EICAR");
        EXPECT_EQ(found[0].second.path, c.name);
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_FALSE(checks[0].second);
        // The content is gone in every form, and the footer says why.
        EXPECT_EQ(out.find(eicar), std::string::npos) << out;
        // The first 40 characters are enough to recognise the encoded file, and they also catch a
        // copy that was cut short.
        EXPECT_EQ(out.find(encoded.substr(0, 40)), std::string::npos) << out;
        EXPECT_NE(out.find(kInfectedFooter), std::string::npos) << out;
        // An outgoing message of that shape is not sent.
        ObjectPtr sent = MailObject(PF_OBJECT_SMTP_MAIL, c.mail);
        // Null tells the caller to send nothing; sent still owns the input and frees it. This
        // second check raises its own signals, which the clearing at the top of the loop discards.
        EXPECT_EQ(monitor->CheckMessage(sent.get()), nullptr);
    }
}

TEST_F(MailMonitorTest, TheFooterGoesIntoTextPartsOrANewOneAndBinaryPartsStayByteIdentical) {
    // A fixed formula keeps failures repeatable. It gives bytes that text handling would damage: i
    // = 0 gives a zero byte, and i = 1 gives 989, cut to 221, which is outside ASCII. The largest
    // product, 4999 * 7919, still fits an int.
    std::string binary;
    for (int i = 0; i < 5000; ++i)
        binary += static_cast<char>((i * 7919) >> 3);
    const std::string encoded = MailTests::Base64(binary);
    const std::string octet =
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n";
    struct Case {
        const char* label;
        std::string mail;
        int textParts;  // that carry the footer afterwards
    };
    // In the first case the existing text part takes the footer. The other two have no text part,
    // so the one counted here must have been added by the monitor.
    const Case cases[] = {
        {"unnamed binary beside a text part", MixedMail(octet, encoded), 1},
        {"multipart without text",
         kHeader + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n" + octet + "\r\n" +
             encoded + "\r\n--b1--\r\n",
         1},
        {"single binary part", kHeader + octet + "\r\n" + encoded, 1},
    };
    // Clean mail gets a footer only with this option on; without it these messages would come back
    // unchanged.
    options->SetBoolOption(QarvinAV::OptionMailMonitorFlag, true);
    StartMonitor();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Checked checked = Check(PF_OBJECT_POP3_MAIL, c.mail);
        ASSERT_TRUE(checked.result);
        const std::string out = Wire(checked.result.get());
        // The binary part is written back byte for byte, and nothing was appended to it.
        EXPECT_NE(out.find("\r\n\r\n" + encoded + "\r\n--"), std::string::npos) << out;
        // The output is parsed again so that each leaf can be judged by its decoded content,
        // whatever the layout around it.
        Mailmon::CMimeMessage message;
        ASSERT_GT(message.Load(out.data(), static_cast<int>(out.size())), 0);
        std::vector<Mailmon::CMimeBody*> leaves;
        message.GetBodyPartList(leaves);
        int withFooter = 0;
        for (Mailmon::CMimeBody* leaf : leaves) {
            // A std::string must not be built from a null pointer, so a part without content is
            // read from "" instead. The length is given explicitly because the binary content
            // holds zero bytes, which would otherwise end the copy early.
            const std::string content(leaf->GetContent() ? leaf->GetContent() : "",
                                      static_cast<size_t>(leaf->GetContentLength()));
            // A leaf either carries the footer and is text, or equals the original binary exactly.
            // There is no third choice, so a text part that missed its footer fails here as well.
            if (content.find(kCleanFooter) != std::string::npos) {
                ++withFooter;
                EXPECT_EQ(leaf->GetMediaType(), Mailmon::MEDIA_TEXT);
            } else {
                EXPECT_EQ(content, binary);
            }
        }
        EXPECT_EQ(withFooter, c.textParts);
    }
}

// Exercises CheckMessagePart, which gives its answer from the type and size of the object so far.
// The order of its reasons shows in the table: a monitor that is off or a direction that is off
// passes the mail with its own log line, and an oversize message is passed or refused with a
// notice.
TEST_F(MailMonitorTest, AMessageOverTheSizeLimitGoesOnUncheckedOrIsRefusedWithANotice) {
    struct Case {
        const char* label;
        const char* mode;  // option 4
        bool started;
        long long refuse;  // HKLM "MailOverLimitRefuse", -1 unset
        PF_ObjectType type;
        size_t size;
        PF_PartResult answer;
        const char* logged;
        const wchar_t* notice;  // null: none
    };
    // The limit is inclusive: with 1 MB, 1048576 bytes continue and 1048577 are over. The refusal
    // setting works on sent mail alone; the received case has it set to 1 and still passes.
    const Case cases[] = {
        {"below the limit", "3", true, -1, PF_OBJECT_POP3_MAIL, 1000, PF_PART_CONTINUE, nullptr, nullptr},
        {"exactly the limit", "3", true, 1, PF_OBJECT_SMTP_MAIL, 1 << 20, PF_PART_CONTINUE, nullptr, nullptr},
        {"direction off", "1", true, -1, PF_OBJECT_SMTP_MAIL, 10, PF_PART_PASS, "Skip checking outgoing mail",
         nullptr},
        {"not started", "3", false, -1, PF_OBJECT_POP3_MAIL, 10, PF_PART_PASS,
         "Mail monitor is off, incoming mail passed unchecked", nullptr},
        {"over, received", "3", true, 1, PF_OBJECT_POP3_MAIL, (1 << 20) + 1, PF_PART_PASS,
         "Mail is over the size limit of 1048576 bytes, incoming mail passed unchecked",
         L"Not checked: the message is over the mail size limit"},
        {"over, sent", "3", true, 0, PF_OBJECT_SMTP_MAIL, (1 << 20) + 1, PF_PART_PASS,
         "Mail is over the size limit of 1048576 bytes, outgoing mail passed unchecked",
         L"Not checked: the message is over the mail size limit"},
        {"over, sent, refused", "3", true, 1, PF_OBJECT_SMTP_MAIL, 2 << 20, PF_PART_DROP,
         "Outgoing mail is over the size limit of 1048576 bytes and is refused",
         L"Not sent: the message is over the mail size limit"},
    };
    // These values are machine settings and do not go away with the fixture, so they are unset
    // again after the loop. The loop body itself uses EXPECT only, so a failing case does not skip
    // that.
    MailTests::SetMachineValue(L"MailSizeLimitMB", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The running state carries over from case to case, so the monitor is started or stopped
        // only to reach the state this case asks for.
        if (c.started && !monitor->IsRunning())
            StartMonitor();
        if (!c.started)
            monitor->Stop();
        options->SetOptionText(QarvinAV::OptionMailFilterMode, QCL::ToWide(c.mode));
        MailTests::SetMachineValue(L"MailOverLimitRefuse", c.refuse);
        std::string mail = kPlainMail;
        // Brings the mail to exactly c.size bytes: short mail is padded with 'x', and longer mail
        // is cut by the second call. Size 10 leaves just "From: Caro", which will do where the
        // answer does not depend on the content.
        mail.resize(std::max(c.size, mail.size()), 'x');
        mail.resize(c.size);
        ObjectPtr object = MailObject(c.type, mail);
        // Taken after any start or stop above, so that only lines written by this one call are
        // counted below.
        const size_t before = log.Messages().size();
        EXPECT_EQ(monitor->CheckMessagePart(object.get()), c.answer);
        auto messages = log.Messages();
        messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(before));
        if (c.logged) {
            EXPECT_EQ(LogCapture::Count(messages, c.logged), 1u);
        } else {
            EXPECT_TRUE(messages.empty());
        }
        QarvinAV::MailNotification notice;
        monitor->GetMailNotification(notice);
        // A notice is expected for oversize mail whether it was passed on or refused, and for
        // nothing else.
        EXPECT_EQ(notice.isValid, c.notice != nullptr);
        if (c.notice) {
            // No threat was found in these messages; the field carries the reason instead.
            EXPECT_EQ(notice.threatName, c.notice);
            EXPECT_EQ(notice.subject, L"Invoice");
            EXPECT_EQ(notice.isIncoming, c.type == PF_OBJECT_POP3_MAIL);
        }
    }
    MailTests::SetMachineValue(L"MailSizeLimitMB", -1);
    MailTests::SetMachineValue(L"MailOverLimitRefuse", -1);
    // Checked after both values are unset, so it sees the built-in limit of 64 MB, which is
    // 67108864 bytes.
    EXPECT_EQ(Mailmon::CMailMonitor::MailSizeLimit(), 64u << 20) << "the default";
}

TEST_F(MailMonitorTest, MailOfADirectionThatIsOffOrAnotherObjectOrCleanMailPassesUnchanged) {
    struct Case {
        const char* mode;  // option 4
        PF_ObjectType type;
        const char* logged;  // null: no line at all
        bool checked;
    };
    // The mode works as two bits, 1 for incoming and 2 for outgoing mail: "2" skips POP3 mail but
    // checks SMTP mail, and "3" checks both. An object that is not mail is handed back without a
    // log line, even with both directions on.
    const Case cases[] = {
        {"2", PF_OBJECT_POP3_MAIL, "Skip checking incoming mail", false},
        {"1", PF_OBJECT_SMTP_MAIL, "Skip checking outgoing mail", false},
        {"0", PF_OBJECT_POP3_MAIL, "Skip checking incoming mail", false},
        {"3", PF_OBJECT_HTTP_REQUEST, nullptr, false},
        {"3", PF_OBJECT_POP3_MAIL, "Mail is clean", true},
        {"2", PF_OBJECT_SMTP_MAIL, "Mail is clean", true},
    };
    options->SetBoolOption(QarvinAV::OptionMailMonitorFlag, false);  // no footer on clean mail
    StartMonitor();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.type));
        options->SetOptionText(QarvinAV::OptionMailFilterMode, QCL::ToWide(c.mode));
        // The monitor is already running here, so this also shows that a changed mode takes effect
        // without a restart.
        EXPECT_EQ(monitor->GetOption4(), std::stoi(c.mode));
        checks.clear();
        const size_t before = log.Messages().size();
        EXPECT_TRUE(Check(c.type, kPlainMail).same);
        auto messages = log.Messages();
        messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(before));
        if (!c.logged) {
            EXPECT_TRUE(messages.empty());
        } else {
            EXPECT_EQ(LogCapture::Count(messages, c.logged), 1u);
        }
        // A skipped message must not raise CheckFinished, or listeners would take it for a checked
        // one.
        ASSERT_EQ(checks.size(), c.checked ? 1u : 0u);
        if (c.checked) {
            EXPECT_TRUE(checks[0].second);
            EXPECT_EQ(checks[0].first.incoming, c.type == PF_OBJECT_POP3_MAIL);
            EXPECT_EQ(checks[0].first.subject, L"Invoice");
        }
    }
    EXPECT_TRUE(found.empty());
}

TEST_F(MailMonitorTest, InfectedOutgoingMailIsNotSent) {
    StartMonitor();
    const std::string mail = MixedMail(
        "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"eicar.com\"\r\n",
        MailTests::Base64(EngineSamples::Eicar()));
    ObjectPtr sent = MailObject(PF_OBJECT_SMTP_MAIL, mail);
    // Sent mail is not cleaned and passed on as received mail is: an infected message is refused
    // as a whole, and no new object is made.
    EXPECT_EQ(monitor->CheckMessage(sent.get()), nullptr);
    // The object stays its owner's, untouched.
    EXPECT_EQ(Wire(sent.get()), mail);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].first.incoming);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_FALSE(checks[0].second);
    EXPECT_EQ(LogCapture::Count(log.Messages(), "Mail is infected!\n\neicar.com - Telvar.Test.EICAR\r\n"),
              1u);
    // The closing line is logged for a refused message too, and only once.
    EXPECT_EQ(LogCapture::Count(log.Messages(), "Checking outgoing mail end"), 1u);
}

// Both alternatives must carry the footer, since a mail reader shows just one of them. The HTML
// part needs it inside the body and with its own line breaks.
TEST_F(MailMonitorTest, WithTheFooterOnCleanMailEveryTextPartGetsIt) {
    options->SetBoolOption(QarvinAV::OptionMailMonitorFlag, true);
    StartMonitor();
    const std::string mail = kHeader +
                             "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
                             "\r\n"
                             "--alt\r\n"
                             "Content-Type: text/plain\r\n"
                             "\r\n"
                             "Hello\r\n"
                             "--alt\r\n"
                             "Content-Type: text/html\r\n"
                             "\r\n"
                             "<html><body>Hello</BODY>\r\n</HTML>\r\n"
                             "--alt--\r\n";
    Checked checked = Check(PF_OBJECT_SMTP_MAIL, mail);
    ASSERT_FALSE(checked.same);
    ASSERT_TRUE(checked.result);
    // The HTML form of the footer has "<BR>" for each of its three line ends. The replacement
    // contains no CR LF, so the loop finishes.
    std::string html = kCleanFooter;
    for (size_t at; (at = html.find("\r\n")) != std::string::npos;)
        html.replace(at, 2, "<BR>");
    // Plain text gets the footer at its end. In HTML it goes in front of "</BODY>", which is
    // written here in other case than its opening tag so that the search for it has to ignore
    // case.
    EXPECT_EQ(Wire(checked.result.get()), kHeader +
                                              "Content-Type: multipart/alternative; boundary=\"alt\"\r\n"
                                              "\r\n"
                                              "--alt\r\n"
                                              "Content-Type: text/plain\r\n"
                                              "\r\n"
                                              "Hello" +
                                              kCleanFooter + "\r\n\r\n" +
                                              "\r\n--alt\r\n"
                                              "Content-Type: text/html\r\n"
                                              "\r\n"
                                              "<html><body>Hello" +
                                              html + "</BODY>\r\n</HTML>" + "\r\n\r\n" + "\r\n--alt--\r\n");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].second);
}

TEST_F(MailMonitorTest, ArchiveMembersAndUnnamedAttachmentsAreReported) {
    StartMonitor();
    const std::filesystem::path zip = temp.Path() / "box.zip";
    // The members are reported in the order given here. The clean notes.txt must not appear in the
    // report, and b.com, with two spaces added, must still be detected.
    ASSERT_TRUE(EngineSamples::WriteZip(zip, {{"notes.txt", std::string(300, 'n')},
                                              {"a.com", EngineSamples::Eicar()},
                                              {"b.com", EngineSamples::Eicar() + "  "}}));
    const std::string mail = kHeader +
                             "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
                             "\r\n"
                             "--b1\r\n"
                             "Content-Type: text/plain\r\n"
                             "\r\n"
                             "Two files.\r\n"
                             "--b1\r\n"
                             "Content-Type: application/zip; name=\"box.zip\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n"
                             "Content-Disposition: attachment; filename=\"box.zip\"\r\n"
                             "\r\n" +
                             MailTests::Base64(TestSupport::ReadFile(zip)) +
                             "\r\n"
                             "--b1\r\n"
                             "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n"
                             "\r\n" +
                             MailTests::Base64(EngineSamples::Eicar()) +
                             "\r\n"
                             "--b1--\r\n";
    Checked checked = Check(PF_OBJECT_POP3_MAIL, mail);
    ASSERT_TRUE(checked.result);
    const std::string out = Wire(checked.result.get());
    // The closing quote in the search text makes it match only a header parameter. The bare names
    // are still expected in the report, where no quote follows them.
    EXPECT_EQ(out.find("box.zip\""), std::string::npos) << out;
    EXPECT_EQ(out.find("eicar.com\""), std::string::npos) << out;
    // The archive's name heads its members; the attachment named only by its type has that name.
    const std::string report =
        "box.zip\r\n"
        "a.com - Telvar.Test.EICAR\r\n"
        "b.com - Telvar.Test.EICAR\r\n"
        "box.zip - Telvar.Test.EICAR\r\n"
        "eicar.com - Telvar.Test.EICAR\r\n";
    // The closing delimiter comes right after the report, so both attachments are gone and nothing
    // is left between.
    EXPECT_NE(out.find("Two files.\r\n" + kInfectedFooter + "\r\n" + report + "\r\n\r\n\r\n--b1--\r\n"),
              std::string::npos)
        << out;
    // Each notice names the attachment, and the member of the archive.
    std::vector<std::wstring> names;
    for (const auto& [message, threat] : found)
        names.push_back(threat.path);
    // Two attachments give four notices: one for each infected member, with the archive's name in
    // front of its path, one for the archive itself and one for the plain file.
    EXPECT_EQ(names,
              (std::vector<std::wstring>{L"box.zip/a.com", L"box.zip/b.com", L"box.zip", L"eicar.com"}));
    EXPECT_EQ(LogCapture::Count(log.Messages(), "Mail is infected!\n\n" + report), 1u);
}

// Four threads check mail on one monitor at the same time, each with its own file name, so a
// report that strayed into another thread's message shows by its name.
TEST_F(MailMonitorTest, OverlappingChecksKeepTheirOwnReports) {
    StartMonitor();
    auto infected = [](const std::string& name) {
        return MixedMail("Content-Type: application/octet-stream; name=\"" + name +
                             "\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n"
                             "Content-Disposition: attachment; filename=\"" +
                             name + "\"\r\n",
                         MailTests::Base64(EngineSamples::Eicar()));
    };
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed. The results are checked on the main thread after the joins.
    std::vector<std::string> failures(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string name = "file" + std::to_string(t) + ".com";
            const std::string mail = infected(name);
            for (int i = 0; i < 25; ++i) {
                ObjectPtr in = MailObject(PF_OBJECT_POP3_MAIL, mail);
                ObjectPtr out(monitor->CheckMessage(in.get()));
                const std::string wire = out && out.get() != in.get() ? Wire(out.get()) : std::string();
                // If the input came back, in and out would both own it; out gives it up so that it
                // is freed once.
                if (out.get() == in.get())
                    out.release();
                // The blank line before the name and the closing delimiter after the report leave
                // no room for a second entry, so a report that also lists another thread's file
                // does not match.
                if (wire.find("\r\n\r\n" + name + " - Telvar.Test.EICAR\r\n\r\n\r\n\r\n--b1--") ==
                    std::string::npos)
                    failures[static_cast<size_t>(t)] = wire;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& failure : failures)
        EXPECT_EQ(failure, "");
    // Four threads with 25 messages each, and one threat in each message.
    EXPECT_EQ(found.size(), 100u);
}

TEST_F(MailMonitorTest, AMessageThatIsItselfAnInfectedAttachmentBecomesTheFooterText) {
    StartMonitor();
    const std::string head = kHeader +
                             "Content-Type: application/octet-stream; name=\"eicar.com\"\r\n"
                             "Content-Transfer-Encoding: base64\r\n"
                             "\r\n";
    Checked checked = Check(PF_OBJECT_POP3_MAIL, head + MailTests::Base64(EngineSamples::Eicar()));
    ASSERT_TRUE(checked.result);
    // The attachment is the message itself, so there is no part to cut out and its content is
    // replaced. The old Content-Type and the base64 field have to go as well: left in place, they
    // would make a reader decode the footer text. The other header fields stay.
    EXPECT_EQ(Wire(checked.result.get()), kHeader + "Content-Type: text/plain\r\n\r\n\r\n" + kInfectedFooter +
                                              "\r\neicar.com - Telvar.Test.EICAR\r\n\r\n\r\n");
    EXPECT_EQ(found.size(), 1u);
}

TEST_F(MailMonitorTest, ADestroyedMonitorEndsAStartStillWaitingForAnEngineHandle) {
    std::vector<std::shared_ptr<AvCore::CAvCoreScanner>> held;
    const DWORD settings[8] = {};
    // Takes scanners until the core has none left, so that the start below has to wait for one.
    // The cap turns an endless supply into a failure instead of an endless loop.
    while (std::shared_ptr<AvCore::CAvCoreScanner> scanner =
               core->TryCreateScanner(0xFFFFFFFFu, settings, 0)) {
        held.push_back(std::move(scanner));
        ASSERT_LT(held.size(), 10000u);
    }
    // At least one handle must have been given out; otherwise a core that gives none at all would
    // look like one that is used up.
    ASSERT_FALSE(held.empty());
    monitor->Start();
    // Returns only once the start thread has given up; a hang fails the test by its time-out.
    monitor.reset();
    EXPECT_EQ(starts, 0);
    // The handles in held are still taken at this point, so the start could not have completed,
    // and its line must be absent from the log.
    EXPECT_EQ(LogCapture::Count(log.Messages(), "Mail monitor working !"), 0u);
}
