// The kit's cutting of filtered streams into objects, fed in pieces as the proxy reads them, with a sink
// that records what it is handed and answers the part events as told.
#include <ProtocolFilters.h>
#include <gtest/gtest.h>
#include <telvar/NetkitTest.h>

#include <string>
#include <vector>

#include "../pfcutter.h"

using namespace ProtocolFilters;

namespace {

// How the recorder's filter treats mail: posted as it came or not at all, and its answer to part
// events once a message has `partAt` bytes.
struct MailPolicy {
    // When false, TakePostedMail returns false for the message, which the cutter must take as a
    // refusal.
    bool post = true;
    // With the default PF_PART_CONTINUE, Part ignores partAt and mail goes on being collected to
    // its end.
    PF_PartResult answer = PF_PART_CONTINUE;
    // Compared with the size of the object's message stream, not with the bytes on the wire; 0 is
    // met from the first part event on.
    uint64_t partAt = 0;
};

// Keeps both directions, the whole objects and the closing in one list, so a comparison with it
// checks the order across directions as well as the bytes. The Sink's destructor is protected and
// not virtual, so a recorder is owned as itself and cannot be deleted through a Sink pointer.
class CRecorder : public Netkit::CStreamCutter::Sink {
public:
    explicit CRecorder(PF_PartResult answer = PF_PART_COLLECT, MailPolicy mail = {})
        : m_answer(answer), m_mail(mail) {}
    // The object is recorded as its type number and its serialized form; the tests expect 200 for
    // an HTTP request, 201 for a response, 300 for a POP3 message and 400 for an SMTP one. An SMTP
    // message is also kept as posted, unless the policy refuses it, for the cutter to fetch
    // through TakePostedMail.
    void Whole(PFObject* object) override {
        const std::string wire = Netkit::SerializeObject(object);
        events.push_back("whole " + std::to_string(object->getType()) + ": " + wire);
        if (object->getType() == PF_OBJECT_SMTP_MAIL && m_mail.post) {
            m_posted = true;
            m_postedWire = wire;
        }
    }
    // Mail is judged by its size against the policy, HTTP by whether any content has arrived. An
    // HTTP object with an empty content stream gets PF_PART_CONTINUE whatever m_answer says, so a
    // request without a body is not passed or dropped by a test's answer.
    PF_PartResult Part(PFObject* object) override {
        ++parts;
        if (object->getType() == PF_OBJECT_SMTP_MAIL || object->getType() == PF_OBJECT_POP3_MAIL) {
            const uint64_t size = object->getStream(PF_MAIL_MESSAGE)->size();
            return size >= m_mail.partAt && m_mail.answer != PF_PART_CONTINUE ? m_mail.answer
                                                                              : PF_PART_CONTINUE;
        }
        return object->getStream(PF_HTTP_CONTENT)->size() > 0 ? m_answer : PF_PART_CONTINUE;
    }
    // Taking the mail empties the store, so one post serves one message: a second call without a
    // new Whole returns false. When nothing was posted, the caller's string comes back empty,
    // because the swap hands it the cleared store.
    bool TakePostedMail(std::string& wire) override {
        const bool posted = m_posted;
        wire.swap(m_postedWire);
        m_posted = false;
        m_postedWire.clear();
        return posted;
    }
    // Empty passes are left out, so the expected lists do not depend on whether the cutter calls
    // with no bytes. "out" means towards the server, "in" towards the client.
    void Pass(bool toRemote, const std::string& bytes) override {
        if (!bytes.empty())
            events.push_back(std::string(toRemote ? "out " : "in ") + bytes);
    }
    void Close() override { events.push_back("close"); }
    std::vector<std::string> events;
    int parts = 0;

private:
    PF_PartResult m_answer;
    MailPolicy m_mail;
    bool m_posted = false;
    std::string m_postedWire;
};

// One Feed call. The order of the pieces in a list is the order in which the two directions are
// interleaved, which matters wherever a reply must meet its request.
struct Piece {
    bool fromLocal;
    std::string bytes;
    bool end = false;
};

// Runs the pieces through one new cutter and returns what its sink recorded. Nothing is ended
// unless a piece says so, so a message still being collected after the last piece leaves no whole
// event.
std::vector<std::string> Cut(const std::vector<PF_FilterType>& filters, const std::vector<Piece>& pieces,
                             PF_PartResult answer = PF_PART_COLLECT, MailPolicy mail = {}) {
    CRecorder sink(answer, mail);
    auto cutter = Netkit::CStreamCutter::Make(filters);
    for (const Piece& piece : pieces)
        cutter->Feed(sink, piece.fromLocal, piece.bytes, piece.end);
    return sink.events;
}

// Without a mail filter the connection is held to strict HTTP, which the refusals below rely on.
const std::vector<PF_FilterType> kHttp{PF_FILTER_PROXY, PF_FILTER_HTTP};
// Both mail protocols are filtered, so the server's greeting chooses between them: the tests open
// with "220" for SMTP and "+OK" for POP3.
const std::vector<PF_FilterType> kMail{PF_FILTER_PROXY, PF_FILTER_POP3, PF_FILTER_SMTP};

}  // namespace

TEST(NetkitCutterTest, HttpMessagesAreCutWhateverThePiecesAndPipelined) {
    // The first cut falls inside a header name and the second inside the body: "ab" and "c" make
    // up the 3 bytes of Content-Length, so the next request starts right after the "c". The two
    // responses share a piece, and the 204 ends with its head.
    EXPECT_EQ(
        Cut(kHttp,
            {{true, "POST /a HTTP/1.1\r\nHost: h\r\nContent-Len"},
             {true, "gth: 3\r\n\r\nab"},
             {true, "cGET /b HTTP/1.1\r\nHost: h\r\n\r\n"},
             {false, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 204 No Content\r\n\r\n"}}),
        (std::vector<std::string>{"whole 200: POST /a HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc",
                                  "whole 200: GET /b HTTP/1.1\r\nHost: h\r\n\r\n",
                                  "whole 201: HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                                  "whole 201: HTTP/1.1 204 No Content\r\n\r\n"}));
}

// Responses are matched to the requests in order. If the first were not tied to the HEAD, 9 bytes
// of the next response would be taken as its body. The third has neither a length nor chunks, so
// it is reported when the server's direction ends. The HTTP/1.0 request is accepted without a
// Host.
TEST(NetkitCutterTest, ResponsesEndByTheirFramingOrTheClose) {
    // A HEAD answer carries no body though it names a length; a chunked one keeps its chunks.
    EXPECT_EQ(
        Cut(kHttp,
            {{true,
              "HEAD / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.0\r\n\r\nGET /c HTTP/1.1\r\nHost: h\r\n\r\n"},
             {false, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"},
             {false, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
             {false, "HTTP/1.1 200 OK\r\n\r\nuntil"},
             {false, " the end", true}}),
        (std::vector<std::string>{
            "whole 200: HEAD / HTTP/1.1\r\nHost: h\r\n\r\n", "whole 200: GET / HTTP/1.0\r\n\r\n",
            "whole 200: GET /c HTTP/1.1\r\nHost: h\r\n\r\n",
            "whole 201: HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n",
            "whole 201: HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
            "whole 201: HTTP/1.1 200 OK\r\n\r\nuntil the end"}));
}

TEST(NetkitCutterTest, APassedOrDroppedBodyGoesOnAsItComesOrNotAtAll) {
    // The body is 6 bytes, "ab", "cd" and "ef", and the last piece already holds the next request,
    // so the cutter has to count the body even when it no longer collects it.
    const std::vector<Piece> upload{{true, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\n\r\nab"},
                                    {true, "cd"},
                                    {true, "efGET / HTTP/1.0\r\n\r\n"}};
    // The answer comes at the first part event with content, so the head and "ab" go out together,
    // then the other 4 bytes as they arrive. The GET after them is cut as usual.
    EXPECT_EQ(Cut(kHttp, upload, PF_PART_PASS),
              (std::vector<std::string>{"out POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\n\r\nab",
                                        "out cd", "out ef", "whole 200: GET / HTTP/1.0\r\n\r\n"}));
    // Not even the head of the dropped request goes out, yet its 6 bytes are still counted off, or
    // "ef" would be read as the start of the next request.
    EXPECT_EQ(Cut(kHttp, upload, PF_PART_DROP),
              (std::vector<std::string>{"whole 200: GET / HTTP/1.0\r\n\r\n"}));
}

// The cutter's own answer, sent to the client, as the "in" prefix shows. The tests expect "close"
// right after it, matching its Connection header.
const std::string kRefused = "in HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

TEST(NetkitCutterTest, WhatIsNotHttpIsRefusedAndOnlyAnUpgradeLeavesHttp) {
    // The server's bytes come after the close and leave no event.
    EXPECT_EQ(Cut(kHttp, {{true, "\x16\x03\x01 tls"}, {false, "reply"}}),
              (std::vector<std::string>{kRefused, "close"}));
    // A server that speaks first has its greeting passed on, but that does not take the connection
    // out of HTTP: the client's first line must still be a request.
    EXPECT_EQ(Cut(kHttp, {{false, "220 mail ready\r\n"}, {true, "EHLO x\r\n"}}),
              (std::vector<std::string>{"in 220 mail ready\r\n", kRefused, "close"}))
        << "no SMTP filter on the connection";
    // An upgrade leaves HTTP in both directions.
    EXPECT_EQ(Cut(kHttp, {{true, "GET / HTTP/1.1\r\nHost: h\r\nUpgrade: x\r\n\r\n"},
                          {false, "HTTP/1.1 101 Switching\r\n\r\nraw"},
                          {true, "GET / HTTP/1.1\r\n\r\n"}}),
              (std::vector<std::string>{"whole 200: GET / HTTP/1.1\r\nHost: h\r\nUpgrade: x\r\n\r\n",
                                        "whole 201: HTTP/1.1 101 Switching\r\n\r\n", "in raw",
                                        "out GET / HTTP/1.1\r\n\r\n"}));
    // A response the kit cannot frame passes as it comes, but the requests after it are still cut.
    EXPECT_EQ(Cut(kHttp, {{true, "GET /1 HTTP/1.1\r\nHost: h\r\n\r\n"},
                          {false, "junk\r\n\r\n"},
                          {true, "GET /2 HTTP/1.1\r\nHost: b\r\n\r\n"}}),
              (std::vector<std::string>{"whole 200: GET /1 HTTP/1.1\r\nHost: h\r\n\r\n", "in junk\r\n\r\n",
                                        "whole 200: GET /2 HTTP/1.1\r\nHost: b\r\n\r\n"}));
}

// The name becomes the suffix of the GoogleTest test name, so it must be unique in the list and
// made of letters and digits.
struct StrictCase {
    const char* name;
    std::string wire;
    bool refused;  // else cut into one whole request and nothing else
};

class NetkitStrictRequestTest : public ::testing::TestWithParam<StrictCase> {};

// The whole wire is fed as one client piece with no end, so a request that is merely waited for
// would give no event and fail in either branch.
TEST_P(NetkitStrictRequestTest, ARequestIsCutWholeOrRefusedNeverPassedRaw) {
    const StrictCase& c = GetParam();
    const std::vector<std::string> events = Cut(kHttp, {{true, c.wire}});
    if (c.refused) {
        EXPECT_EQ(events, (std::vector<std::string>{kRefused, "close"}));
        return;
    }
    // Exactly one event, so bytes passed raw or a close beside the whole object fail too.
    ASSERT_EQ(events.size(), 1u) << events[0];
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(events[0].rfind("whole 200: ", 0), 0u) << events[0];
}

// Neighbouring cases mark the borders. "1, 1" is one agreed length and takes one body byte, while
// 1 and 2 in two fields are refused. The long line holds 71680 letters. BadChunkLine has a valid
// head, so there the refusal must come from the chunk size line "zz".
INSTANTIATE_TEST_SUITE_P(
    Heads, NetkitStrictRequestTest,
    ::testing::Values(
        StrictCase{"LeadingEmptyLinesAreSkipped", "\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", false},
        StrictCase{"LowerCaseMethodIsARequestToo", "get / HTTP/1.1\r\nHost: h\r\n\r\n", false},
        StrictCase{"BareLineFeeds", "GET / HTTP/1.1\nHost: h\n\n", false},
        StrictCase{"ChunkedUpload",
                   "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
                   false},
        StrictCase{"EqualLengths", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1, 1\r\n\r\na", false},
        StrictCase{"NoHost", "GET / HTTP/1.1\r\n\r\n", true},
        StrictCase{"TwoHosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", true},
        StrictCase{"HostWithSpace", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", true},
        StrictCase{"LongHeaderLine",
                   "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(70 * 1024, 'a') + "\r\n\r\n", true},
        StrictCase{"BadLineBeforeHost", "GET / HTTP/1.1\r\nNot a field\r\nHost: h\r\n\r\n", true},
        StrictCase{"SpaceBeforeColon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", true},
        StrictCase{"FoldedLine", "GET / HTTP/1.1\r\nHost: h\r\n x\r\n\r\n", true},
        StrictCase{"BareCarriageReturn", "GET / HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", true},
        StrictCase{"TwoSpaces", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", true},
        StrictCase{"OtherVersion", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", true},
        StrictCase{"TwoTransferEncodings",
                   "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: x\r\n\r\n",
                   true},
        StrictCase{"EncodingAndLength",
                   "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
                   true},
        StrictCase{"DifferentLengths",
                   "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", true},
        StrictCase{"SignedLength", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +1\r\n\r\n", true},
        StrictCase{"BadChunkLine", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
                   true}),
    [](const ::testing::TestParamInfo<StrictCase>& info) { return info.param.name; });

// PF_PART_PASS is the answer for content that arrives in parts, but the 2 bytes of the first body
// are there at once, so that request is expected whole. The requests behind it are checked in
// turn: the second is cut, and the third, lacking a Host, is refused after both have been
// reported.
TEST(NetkitCutterTest, EveryPipelinedRequestIsCut) {
    EXPECT_EQ(
        Cut(kHttp,
            {{true,
              "POST /a HTTP/1.1\r\nHost: ok\r\nContent-Length: 2\r\n\r\nab"
              "GET /b HTTP/1.1\r\nHost: blocked\r\n\r\nGET /c HTTP/1.1\r\n\r\n"}},
            PF_PART_PASS),
        (std::vector<std::string>{"whole 200: POST /a HTTP/1.1\r\nHost: ok\r\nContent-Length: 2\r\n\r\nab",
                                  "whole 200: GET /b HTTP/1.1\r\nHost: blocked\r\n\r\n", kRefused, "close"}));
}

// Written by the cutter, not the server: the client must send its message before the server has
// seen the DATA. The server's own "354 go" appears in no expected list.
const std::string k354 = "in 354 Start mail input; end with <CRLF>.<CRLF>\r\n";

TEST(NetkitCutterTest, MailMessagesAreCutUndottedAndSentOnStuffed) {
    // The DATA reaches the server once the message is checked; a command after the message waits for it.
    EXPECT_EQ(
        Cut(kMail, {{false, "220 ready\r\n"},
                    {true, "DATA\r\n"},
                    {true, "Subject: s\r\n\r\n..dot\r\nlast"},
                    {true, "\r\n.\r\nQUIT\r\n"},
                    {false, "354 go\r\n"},
                    {false, "250 queued\r\n"}}),
        (std::vector<std::string>{
            "in 220 ready\r\n", k354, "whole 400: Subject: s\r\n\r\n..dot\r\nlast\r\n.\r\n", "out DATA\r\n",
            "out Subject: s\r\n\r\n..dot\r\nlast\r\n.\r\n", "out QUIT\r\n", "in 250 queued\r\n"}));
    // The server answers the held DATA with 554 instead of 354, so the posted text is not sent on.
    // The client, which already had its 354, gets the 554 where it expects the result of its
    // message.
    EXPECT_EQ(Cut(kMail, {{false, "220 ready\r\n"},
                          {true, "DATA\r\n"},
                          {true, "x\r\n.\r\n"},
                          {false, "554 no recipients\r\n"},
                          {true, "QUIT\r\n"}}),
              (std::vector<std::string>{"in 220 ready\r\n", k354, "whole 400: x\r\n.\r\n", "out DATA\r\n",
                                        "in 554 no recipients\r\n", "out QUIT\r\n"}))
        << "the server's refusal of the DATA is the reply to the message";
    // BDAT would go around the check: the server's offer of it does not reach the client.
    EXPECT_EQ(Cut(kMail, {{false, "220 ready\r\n"},
                          {true, "EHLO c\r\n"},
                          {false, "250-mx\r\n250-chunking\r\n250-CHUNKINGX\r\n250 BINARYMIME\r\n"}}),
              (std::vector<std::string>{"in 220 ready\r\n", "out EHLO c\r\n", "in 250-mx\r\n",
                                        "in 250-X-TELVAR-OFF-chunking\r\n", "in 250-CHUNKINGX\r\n",
                                        "in 250 X-TELVAR-OFF-BINARYMIME\r\n"}));
    // The +OK line of a RETR passes on its own and the message is cut from the line after it up to
    // the lone dot. An -ERR starts no message and passes as a plain reply.
    EXPECT_EQ(Cut(kMail, {{false, "+OK pop\r\n"},
                          {true, "RETR 1\r\n"},
                          {false, "+OK 9 octets\r\nSubject: p\r\n"},
                          {false, "\r\nbody\r\n.\r\n"},
                          {true, "RETR 2\r\n"},
                          {false, "-ERR none\r\n"}}),
              (std::vector<std::string>{"in +OK pop\r\n", "out RETR 1\r\n", "in +OK 9 octets\r\n",
                                        "whole 300: Subject: p\r\n\r\nbody\r\n.\r\n", "out RETR 2\r\n",
                                        "in -ERR none\r\n"}));
}

TEST(NetkitCutterTest, ARefusedSmtpMessageGets554AndTheSessionGoesOn) {
    // The message is reported whole but not posted, so the refusal comes from TakePostedMail and
    // not from a part answer.
    MailPolicy refuse;
    refuse.post = false;
    // Replies are matched to commands by order, so a 354 sent early would look like the answer to
    // MAIL FROM. After the 554, RSET clears the sender and recipient the server has already
    // accepted. Of the two replies in the last piece, "250 reset" answers that RSET and is kept
    // back, and "250 sender" answers the client's next MAIL FROM.
    EXPECT_EQ(Cut(kMail,
                  {{false, "220 ready\r\n"},
                   {true, "MAIL FROM:<a@x>\r\nRCPT TO:<b@y>\r\nDATA\r\n"},
                   {false, "250 sender\r\n"},
                   {false, "250 recipient\r\n"},
                   {true, "bad\r\n.\r\nMAIL FROM:<a@x>\r\n"},
                   {false, "250 reset\r\n250 sender\r\n"}},
                  PF_PART_COLLECT, refuse),
              (std::vector<std::string>{"in 220 ready\r\n", "out MAIL FROM:<a@x>\r\n",
                                        "out RCPT TO:<b@y>\r\n", "in 250 sender\r\n", "in 250 recipient\r\n",
                                        k354, "whole 400: bad\r\n.\r\n",
                                        "in 554 5.7.1 Message refused: a threat was found in it\r\n",
                                        "out RSET\r\n", "out MAIL FROM:<a@x>\r\n", "in 250 sender\r\n"}))
        << "the 354 waits for the earlier replies; the server's reply to RSET is the cutter's";
}

TEST(NetkitCutterTest, AMessageThatTheFilterPassesOrDropsGoesOnAsItCameOrIsRefused) {
    // Lines of the message, every other one stuffed; long enough for a second part event, and cut in
    // pieces that split the stuffed dots from their lines.
    std::string wire;
    // A round adds 24 bytes, 14 and 10, so the loop stops after 12800 rounds at exactly 307200
    // bytes. The text ends in a line break, which lets the ".\r\n" added later end the message.
    while (wire.size() < 300 * 1024)
        wire += "line of text\r\n..dotted\r\n";
    // Builds the same message for either protocol. An SMTP message comes from the client and a
    // POP3 one from the server, so `smtp` also serves as the fromLocal flag of the message pieces.
    // serverAfter is used for SMTP alone.
    auto pieces = [&](bool smtp, const char* serverAfter = "354 go\r\n") {
        std::vector<Piece> list;
        if (smtp) {
            list = {{false, "220 ready\r\n"}, {true, "DATA\r\n"}};
        } else {
            // The first +OK is the greeting and the second the reply to RETR, which is why the
            // expected text below starts with two.
            list = {{false, "+OK\r\n"}, {true, "RETR 1\r\n"}, {false, "+OK\r\n"}};
        }
        // 999 is 41 rounds of 24 bytes and 15 more, so the first cut falls between the two dots of
        // a stuffed line. Later cuts shift by 15 within the round and return to that place every
        // eighth piece.
        for (size_t at = 0; at < wire.size(); at += 999)
            list.push_back({smtp, wire.substr(at, 999)});
        // The final dot has a piece of its own, after the answer to the part event has long taken
        // effect.
        list.push_back({smtp, ".\r\n"});
        if (smtp)
            list.push_back({false, serverAfter});
        return list;
    };
    // Joins the bytes of one direction without the prefixes, since how the cutter splits passed
    // bytes into events is not what is tested here.
    auto joined = [](const std::vector<std::string>& events, const std::string& prefix) {
        std::string all;
        for (const std::string& event : events)
            if (event.rfind(prefix, 0) == 0 && event.rfind("whole", 0) != 0)
                all += event.substr(prefix.size());
        return all;
    };
    MailPolicy pass;
    pass.answer = PF_PART_PASS;
    // 102400 bytes is about a third of the message, so the answer comes while part of it is
    // collected and the rest is still to arrive.
    pass.partAt = 100 * 1024;
    // Passed: the wire bytes go on unchanged, and no whole object is reported.
    std::vector<std::string> events = Cut(kMail, pieces(false), PF_PART_COLLECT, pass);
    EXPECT_EQ(joined(events, "in "), "+OK\r\n+OK\r\n" + wire + ".\r\n");
    events = Cut(kMail, pieces(true), PF_PART_COLLECT, pass);
    // DATA was held back while the message was collected, so it must go out before the text once
    // the filter lets the message pass.
    EXPECT_EQ(joined(events, "out "), "DATA\r\n" + wire + ".\r\n");
    for (const std::string& event : events)
        EXPECT_NE(event.rfind("whole", 0), 0u);

    // Dropped: an SMTP message is refused, a POP3 one (its +OK already sent) passes.
    MailPolicy drop = pass;
    drop.answer = PF_PART_DROP;
    // The server sees an RSET instead of the DATA here, so its scripted reply is "250 reset" and
    // not a 354.
    events = Cut(kMail, pieces(true, "250 reset\r\n"), PF_PART_COLLECT, drop);
    // Neither DATA nor any of the message has reached the server.
    EXPECT_EQ(joined(events, "out "), "RSET\r\n");
    // substr(3) takes the "in " off k354, as joined does with the events. The code is 552 here,
    // unlike the 554 for a message that was checked whole and not posted.
    EXPECT_EQ(joined(events, "in "),
              "220 ready\r\n" + k354.substr(3) + "552 5.3.4 Message too big to be checked, not sent\r\n")
        << "the server's reply to RSET is the cutter's";
    // The client has been promised the message by the +OK, so the expected bytes are the same as
    // for PF_PART_PASS.
    events = Cut(kMail, pieces(false), PF_PART_COLLECT, drop);
    EXPECT_EQ(joined(events, "in "), "+OK\r\n+OK\r\n" + wire + ".\r\n");
}
