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

class CRecorder : public Netkit::CStreamCutter::Sink {
public:
    explicit CRecorder(PF_PartResult answer = PF_PART_COLLECT) : m_answer(answer) {}
    void Whole(PFObject* object) override {
        events.push_back("whole " + std::to_string(object->getType()) + ": " +
                         Netkit::SerializeObject(object));
    }
    PF_PartResult Part(PFObject* object) override {
        ++parts;
        return object->getStream(PF_HTTP_CONTENT)->size() > 0 ? m_answer : PF_PART_CONTINUE;
    }
    void Pass(bool toRemote, const std::string& bytes) override {
        if (!bytes.empty())
            events.push_back(std::string(toRemote ? "out " : "in ") + bytes);
    }
    void Close() override { events.push_back("close"); }
    std::vector<std::string> events;
    int parts = 0;

private:
    PF_PartResult m_answer;
};

struct Piece {
    bool fromLocal;
    std::string bytes;
    bool end = false;
};

std::vector<std::string> Cut(const std::vector<PF_FilterType>& filters, const std::vector<Piece>& pieces,
                             PF_PartResult answer = PF_PART_COLLECT) {
    CRecorder sink(answer);
    auto cutter = Netkit::CStreamCutter::Make(filters);
    for (const Piece& piece : pieces)
        cutter->Feed(sink, piece.fromLocal, piece.bytes, piece.end);
    return sink.events;
}

const std::vector<PF_FilterType> kHttp{PF_FILTER_PROXY, PF_FILTER_HTTP};
const std::vector<PF_FilterType> kMail{PF_FILTER_PROXY, PF_FILTER_POP3, PF_FILTER_SMTP};

}  // namespace

TEST(NetkitCutterTest, HttpMessagesAreCutWhateverThePiecesAndPipelined) {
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
    const std::vector<Piece> upload{{true, "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\n\r\nab"},
                                    {true, "cd"},
                                    {true, "efGET / HTTP/1.0\r\n\r\n"}};
    EXPECT_EQ(Cut(kHttp, upload, PF_PART_PASS),
              (std::vector<std::string>{"out POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 6\r\n\r\nab",
                                        "out cd", "out ef", "whole 200: GET / HTTP/1.0\r\n\r\n"}));
    EXPECT_EQ(Cut(kHttp, upload, PF_PART_DROP),
              (std::vector<std::string>{"whole 200: GET / HTTP/1.0\r\n\r\n"}));
}

const std::string kRefused = "in HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

TEST(NetkitCutterTest, WhatIsNotHttpIsRefusedAndOnlyAnUpgradeLeavesHttp) {
    EXPECT_EQ(Cut(kHttp, {{true, "\x16\x03\x01 tls"}, {false, "reply"}}),
              (std::vector<std::string>{kRefused, "close"}));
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

struct StrictCase {
    const char* name;
    std::string wire;
    bool refused;  // else cut into one whole request and nothing else
};

class NetkitStrictRequestTest : public ::testing::TestWithParam<StrictCase> {};

TEST_P(NetkitStrictRequestTest, ARequestIsCutWholeOrRefusedNeverPassedRaw) {
    const StrictCase& c = GetParam();
    const std::vector<std::string> events = Cut(kHttp, {{true, c.wire}});
    if (c.refused) {
        EXPECT_EQ(events, (std::vector<std::string>{kRefused, "close"}));
        return;
    }
    ASSERT_EQ(events.size(), 1u) << events[0];
    EXPECT_EQ(events[0].rfind("whole 200: ", 0), 0u) << events[0];
}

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

TEST(NetkitCutterTest, MailMessagesAreCutUndottedAndSentOnStuffed) {
    EXPECT_EQ(
        Cut(kMail, {{false, "220 ready\r\n"},
                    {true, "DATA\r\n"},
                    {false, "354 go\r\n"},
                    {true, "Subject: s\r\n\r\n..dot\r\nlast"},
                    {true, "\r\n.\r\nQUIT\r\n"}}),
        (std::vector<std::string>{"in 220 ready\r\n", "out DATA\r\n", "in 354 go\r\n",
                                  "whole 400: Subject: s\r\n\r\n..dot\r\nlast\r\n.\r\n", "out QUIT\r\n"}));
    EXPECT_EQ(
        Cut(kMail,
            {{false, "220 ready\r\n"}, {true, "DATA\r\n"}, {false, "554 no\r\n"}, {true, "x\r\n.\r\n"}}),
        (std::vector<std::string>{"in 220 ready\r\n", "out DATA\r\n", "in 554 no\r\n", "out x\r\n.\r\n"}))
        << "a refused DATA starts no message";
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
