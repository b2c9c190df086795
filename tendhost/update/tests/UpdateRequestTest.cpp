// The update request's address, and the request itself through a loopback proxy to a loopback server.
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <regex>

#include "EngineFixture.h"
#include "HttpTestServer.h"

using TestSupport::HttpTestAnswer;
using TestSupport::HttpTestRequest;
using TestSupport::HttpTestServer;
using UpdateEngine::CUpdaterEngine;
using UpdateTest::EngineTest;

namespace {

HttpTestAnswer Answer(int status, const std::string& body, const std::string& reason = "OK") {
    HttpTestAnswer answer;
    answer.status = status;
    answer.reason = reason;
    answer.body = body;
    return answer;
}

// A forwarding proxy that wants Basic credentials: it sends the absolute URL's request on to the origin.
HttpTestAnswer Forward(const HttpTestRequest& request, const std::string& credentials) {
    // Without the exact credentials the request ends here, before a connection to the origin is
    // opened. This lets a test count the origin's requests to see whether the proxy let one
    // through.
    if (request.Header("proxy-authorization") != "Basic " + credentials)
        return Answer(407, "", "Proxy Authentication Required");
    std::smatch parts;
    if (!std::regex_match(request.target, parts, std::regex(R"(http://([^/:]+):(\d+)(/.*))")))
        return Answer(400, "", "Bad Request");
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::asio::ip::tcp::resolver resolver(io);
    boost::system::error_code error;
    boost::asio::connect(socket, resolver.resolve(parts[1].str(), parts[2].str()), error);
    if (error)
        return Answer(502, "", "Bad Gateway");
    // The origin gets the path alone, and the proxy credentials are not passed on to it.
    std::string head = "GET " + parts[3].str() + " HTTP/1.0\r\nHost: " + parts[1].str() + "\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(head), error);
    // HTTP/1.0: the origin closes when its answer is complete; one that never does fails the test.
    std::string reply;
    bool ended = false;
    // With no completion condition the read goes on until an error, which is normally the end of
    // the stream. The handler therefore ignores the error code and just notes that the read is
    // over.
    boost::asio::async_read(socket, boost::asio::dynamic_buffer(reply),
                            [&](const boost::system::error_code&, size_t) { ended = true; });
    // This returns as soon as the read has completed, because no work is left then. The 30 seconds
    // are spent only if the origin keeps the connection open.
    io.run_for(std::chrono::seconds(30));
    if (!ended) {
        ADD_FAILURE() << "the origin's answer did not end within 30 s";
        return Answer(502, "", "Bad Gateway");
    }
    std::smatch status;
    size_t bodyAt = reply.find("\r\n\r\n");
    if (bodyAt == std::string::npos ||
        !std::regex_search(reply, status, std::regex(R"(^HTTP/1\.\d (\d{3}))")))
        return Answer(502, "", "Bad Gateway");
    // The body starts after the four bytes of the blank line. A new answer is built from status
    // and body, so the origin's other headers are dropped.
    return Answer(std::stoi(status[1].str()), reply.substr(bodyAt + 4));
}

class RequestTest : public EngineTest {
protected:
    // The start of a run with the command line, then the address for attempt n; the raised code or 0.
    int32_t Build(const std::string& commandLine, unsigned n, std::string& url) {
        // A code raised by the start comes back at once and leaves url as it was.
        int32_t started = Start(commandLine);
        if (started != 0)
            return started;
        try {
            url = engine.BuildRequestUrl(n);
        } catch (UpdateEngine::UpdaterReturnCodes code) {
            return code;
        }
        return 0;
    }
};

}  // namespace

// Values are percent-encoded, so the '&' of "R&D" becomes %26 and cannot start a new parameter. In
// the additional parameters '&' and '=' keep their meaning as separators and the values between
// them are encoded: "path=a/b" becomes "path=a%2Fb", and "flag" without a value stays as it is.
TEST_F(RequestTest, AddressHasEveryPieceInOrderWithEncodedValues) {
    // The id is above 2147483647, the largest signed 32-bit number, so treating it as signed would
    // show as a negative pcid.
    engine.SetMachineId(4000000000u);
    std::string url;
    ASSERT_EQ(
        Build("check -ProductName=Fullguard -Server=upd.example.com -ProductCode=ABCDEF-1234-5678 "
              "-ProductVersion=2.0.0.0 -ProductAbbreviation=R&D -OID=\"o id\" -Suspicious=1 -AppID=FG+1 "
              "-AdditionalParams=\"&lang=en us&path=a/b&flag\"",
              0, url),
        0);
    // The expected address below contains this version as a literal, so a differing system version
    // is reported here on its own.
    EXPECT_EQ(CUpdaterEngine::GetOsVersionString(), "6.1.7601.0.0");
    EXPECT_EQ(url,
              "http://upd.example.com/?proto=3&rc=ABCDEF-1234-5678&v=2.0.0.0&abbr=R%26D&platform=nt"
              "&os_version=6.1.7601.0.0&oid=o%20id&suspicious=1&appid=FG%2B1&pcid=4000000000"
              "&lang=en%20us&path=a%2Fb&flag");
    EXPECT_EQ(engine.GetRequestUrl(), url);
    // The command is the index in CommandWords: "check" is 0, and "update" in the next test is 1.
    EXPECT_EQ(engine.GetCommand(), 0);
    EXPECT_EQ(engine.GetMachineIdText(), "4000000000");

    // The installation piece takes the variable, when one is defined.
    engine.Tool().SetVariable("pizdata", "z9/");
    // The variable is put in front of the machine id and the two are encoded together. It takes
    // effect without a new start because the address is built afresh on each call.
    EXPECT_NE(engine.BuildRequestUrl(0).find("&pcid=z9%2F4000000000&lang"), std::string::npos);
}

// The abbreviation, OID, suspicious flag, application id and additional parameters are not given,
// so their names are missing from the address too, instead of standing there with empty values. A
// server that already names https keeps its scheme.
TEST_F(RequestTest, EmptyOptionalPiecesAreLeftOut) {
    engine.SetMachineId(7);
    std::string url;
    ASSERT_EQ(Build("update -ProductName=P -Server=https://secure.example.com -ProductCode=1234 "
                    "-ProductVersion=1.2.3.4.5",
                    0, url),
              0);
    EXPECT_EQ(url, "https://secure.example.com/?proto=3&rc=1234&v=1.2.3.4.5&platform=nt&os_version=" +
                       CUpdaterEngine::GetOsVersionString() + "&pcid=7");
    EXPECT_EQ(engine.GetCommand(), 1);
}

TEST_F(RequestTest, AttemptsPastTheLastServerUseTheFirst) {
    std::string url;
    ASSERT_EQ(Build("check -ProductName=P -Server=one.example -Server=two.example -ProductCode=1234 "
                    "-ProductVersion=1.0.0.0",
                    0, url),
              0);
    // Attempt 7 tells this rule from going round the list: 7 modulo 2 would pick the second
    // server, but the first is expected.
    for (unsigned n : {0u, 1u, 2u, 7u}) {
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix.
        std::string expected = n == 1 ? "http://two.example/?" : "http://one.example/?";
        EXPECT_EQ(engine.BuildRequestUrl(n).rfind(expected, 0), 0u) << n;
    }
}

// A missing or malformed product code gives -4, a malformed version -5, and a missing or unknown
// command -3. The third case lacks both code and version and expects -4, so the product code is
// checked before the version.
TEST_F(RequestTest, FailuresRaiseTheirCodes) {
    struct Case {
        const char* commandLine;
        int32_t code;
    } cases[] = {
        {"check -ProductName=P -Server=s -ProductCode=ABC -ProductVersion=1.0.0.0", -4},
        {"check -ProductName=P -Server=s -ProductCode=1234 -ProductVersion=1.2.3", -5},
        {"check -ProductName=P -Server=s", -4},
        {"fetch -ProductName=P -Server=s -ProductCode=1234 -ProductVersion=1.0.0.0", -3},
        {"-ProductName=P -Server=s -ProductCode=1234 -ProductVersion=1.0.0.0", -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        // A new engine for each case keeps the options and the address of the case before out of
        // the result.
        CUpdaterEngine e;
        e.SetCommandLine(c.commandLine);
        int32_t code = 0;
        // Either call may raise the code, and the test accepts it from both; a code still at 0
        // afterwards means that nothing was raised.
        try {
            e.StartRun();
            e.BuildRequestUrl(0);
        } catch (UpdateEngine::UpdaterReturnCodes raised) {
            code = raised;
        }
        EXPECT_EQ(code, c.code);
        // A failed attempt leaves no address behind.
        EXPECT_EQ(e.GetRequestUrl(), "");
    }

    // No server: -1 from the address too, and "executescript" needs none.
    CUpdaterEngine e;
    // The tool is set up directly because StartRun would already raise the code for the missing
    // server. The numbers 39 and 6 are the sizes of the two tables and have to change with them.
    e.Tool().Init(CUpdaterEngine::OptionKeys(), 39, CUpdaterEngine::CommandWords(), 6, "Server", "LookupDir");
    e.Tool().ReadCommandLine("check");
    EXPECT_THROW(e.BuildRequestUrl(0), UpdateEngine::UpdaterReturnCodes);
    // Reading another command line replaces the command, so the same engine now stands at
    // "executescript", index 4.
    e.Tool().ReadCommandLine("executescript");
    EXPECT_EQ(e.BuildRequestUrl(0), "");
    EXPECT_EQ(e.GetCommand(), 4);
}

// The version needs four or five parts that are all numbers. This is stricter than
// CUETool::ParseVersion, which takes "1..3.4" and "1.2.x.4".
TEST(RequestForms, ProductCodeAndVersion) {
    struct Case {
        const char* text;
        bool code;
        bool version;
    } cases[] = {
        {"ABCDEF-1234-5678", true, false}, {"1234", true, false},      {"ABC", false, false},
        {"AB-123", false, false},          {"-1234", false, false},    {"", false, false},
        {"2.0.0.0", false, true},          {"1.2.3.4.5", false, true}, {"1.2.3", false, false},
        {"1..2.3", false, false},          {"1.2.3.4.", false, false}, {".1.2.3", false, false},
        {"1.2.3.4.5.6", false, false},     {"1.2.a.4", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CUpdaterEngine::IsValidProductCode(c.text), c.code) << c.text;
        EXPECT_EQ(CUpdaterEngine::IsValidProductVersion(c.text), c.version) << c.text;
    }
    // Letters, digits and "-_.~" stay as they are. The byte E4 is negative where char is signed,
    // so it must be treated as unsigned to give %E4 with two digits.
    EXPECT_EQ(CUpdaterEngine::PercentEncode("a-Z_0.~ &=/%\xE4"), "a-Z_0.~%20%26%3D%2F%25%E4");
}

TEST_F(RequestTest, GetThroughAnAuthenticatingProxyReachesTheServer) {
    HttpTestServer origin(
        [](const HttpTestRequest&) { return Answer(200, "ReturnCode: 0\r\nProductVersion: 2.0.0.0\r\n"); });
    // The proxy lets a single credential text through, the one the engine sends for alice with the
    // right password.
    HttpTestServer proxy([](const HttpTestRequest& r) { return Forward(r, "YWxpY2U6czNjcmV0"); });
    std::string common = "check -ProductName=Fullguard -Server=127.0.0.1:" + std::to_string(origin.Port()) +
                         " -ProductCode=1234 -ProductVersion=1.0.0.0 -proxy_use=1 -proxy_auth=1 "
                         "-proxy_host=127.0.0.1 -proxy_port=" +
                         std::to_string(proxy.Port()) +
                         " -proxy_user=alice -no_auth_dialog=1 -DetailedLog=yes";
    engine.SetMachineId(5);
    std::string url;
    ASSERT_EQ(Build(common + " -proxy_pass=s3cret", 0, url), 0);
    ASSERT_TRUE(engine.Tool().SendRequest(url, false));
    EXPECT_EQ(engine.Tool().FindResponse("ReturnCode").at(0).at(0), "0");
    ASSERT_EQ(origin.Requests().size(), 1u);
    EXPECT_EQ(origin.Requests()[0].target, url.substr(url.find("/?")));
    // A single request at the proxy means that the credentials went out with the first attempt,
    // without a 407 answer before it.
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].target, url);

    // A wrong password ends at the proxy, and no dialogue is shown.
    CUpdaterEngine wrong;
    wrong.SetCommandLine(common + " -proxy_pass=nope");
    wrong.StartRun();
    EXPECT_FALSE(wrong.Tool().SendRequest(wrong.BuildRequestUrl(0), false));
    // The count is still the one from the successful request, so the refused one never got past
    // the proxy.
    EXPECT_EQ(origin.Requests().size(), 1u);

    std::string log = LogText();
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(log.find("nope"), std::string::npos);
    // The masked entry proves that the options were logged at all; without it the two searches
    // above would also pass on an empty log.
    EXPECT_NE(log.find("proxy_pass = ********"), std::string::npos);
}

TEST_F(RequestTest, HttpsServerIsSpokenToOverTls) {
    HttpTestServer plain([](const HttpTestRequest&) { return Answer(200, "ReturnCode: 0\r\n"); });
    std::string url;
    ASSERT_EQ(Build("check -ProductName=P -Server=https://127.0.0.1:" + std::to_string(plain.Port()) +
                        " -ProductCode=1234 -ProductVersion=1.0.0.0",
                    0, url),
              0);
    ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u);
    // A server without TLS never gets the request in the clear.
    EXPECT_FALSE(engine.Tool().SendRequest(url, false));
    // The server may have recorded nothing, or something it made out of the handshake bytes. Both
    // are accepted as long as no GET arrived.
    for (const HttpTestRequest& request : plain.Requests())
        EXPECT_NE(request.method, "GET");
}
