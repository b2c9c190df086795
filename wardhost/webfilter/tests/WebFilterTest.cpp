/*
 * Drives the web filter the way traffic does: the fixture opens a CWebFilterImpl over a temporary
 * store, loads a small category database and registers a sink with the kit's test backend, so that
 * a wire message sent with an id comes back as the object the filter chose to post. Requests are
 * remembered by that id, which ties a response to its request. Tests of links, rules and threading
 * also call the filter directly. Closing and reopening the fixture keeps the store file but makes
 * a new filter, as a restart would. The last test covers the CWebFilter front.
 */
#include "wardhost/webfilter/WebFilterImpl.h"

#include <gtest/gtest.h>
#include <telvar/NetkitTest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "testsupport/LogCapture.h"
#include "testsupport/TempFolder.h"
#include "qcl/ComponentLoggers.h"
#include "wardhost/common/PackageContainer.h"
#include "wardhost/webfilter/WebFilter.h"

using namespace ProtocolFilters;
using WebFilter::CWebFilterImpl;
using WebFilter::WfRule;

namespace {

struct ObjectFree {
    void operator()(PFObject* object) const {
        if (object)
            object->free();
    }
};
using ObjectPtr = std::unique_ptr<PFObject, ObjectFree>;

// The b.c.d entry is blocked here so that a user rule on c.d can be shown to override it;
// files.example is the restricted host, whose responses are judged by type.
const char kDatabase[] =
    "<webfilter version=\"1\"><domains>"
    "<domain category=\"1\">blocked.example</domain>"
    "<domain category=\"1\">second.example</domain>"
    "<domain category=\"1\">b.c.d</domain>"
    "<domain category=\"2\">files.example</domain>"
    "</domains></webfilter>";

void SetBackend(const wchar_t* name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // REG_SZ data includes the terminator in its size: for "test" that is 5 characters of 2 bytes,
    // or 10.
    const DWORD bytes = static_cast<DWORD>((wcslen(name) + 1) * sizeof(wchar_t));
    ASSERT_EQ(
        RegSetValueExW(key, L"TrafficFilterBackend", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), bytes),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

// Stands where the network filter stands: every whole object goes through the web filter, and what it
// answers is posted back on the connection.
class FilterSink : public PFEvents {
public:
    explicit FilterSink(CWebFilterImpl& filter) : m_filter(filter) {}
    // The sink frees a result only when the filter made a new object; the one passed in still
    // belongs to the caller. A null result means that nothing is posted.
    void dataAvailable(uint64_t id, PFObject* object) override {
        PFObject* result = m_filter.FilterHttp(id, object);
        if (!result)
            return;
        pf_postObject(id, result);
        if (result != object)
            result->free();
    }
    PF_PartResult dataPartAvailable(uint64_t, PFObject*) override { return PF_PART_COLLECT; }

private:
    CWebFilterImpl& m_filter;
};

// Gives a repeatable key: the bytes run 1, 8, 15 and so on, up to 218 for the last of the key's 32
// bytes.
bool FixedRandom(uint8_t* buffer, size_t size) {
    for (size_t i = 0; i < size; ++i)
        buffer[i] = static_cast<uint8_t>(i * 7 + 1);
    return true;
}

class WebFilterTest : public ::testing::Test {
protected:
    void SetUp() override { Open(WebFilter::SystemRandom); }
    void TearDown() override { Close(); }

    // The sink holds a reference to the filter, so the filter is made first, and the backend is
    // chosen before pf_init starts the kit with the sink. A test may call this again after Close
    // with another random source; the rules in the store file carry over.
    void Open(const WebFilter::RandomSource& random) {
        m_filter = std::make_unique<CWebFilterImpl>(StorePath(), random);
        ASSERT_TRUE(m_filter->LoadCategoryDatabase(
            TestSupport::WinPath(m_folder.WriteFile("wf001.dat", MakePackageContainer(kDatabase)))));
        m_filter->Enable(true);
        m_sink = std::make_unique<FilterSink>(*m_filter);
        SetBackend(L"test");
        ASSERT_TRUE(pf_init(m_sink.get(), L""));
    }
    // The kit is stopped first because it was given the sink's raw pointer; then the sink goes
    // before the filter it refers to.
    void Close() {
        pf_free();
        m_sink.reset();
        m_filter.reset();
    }
    std::wstring StorePath() const { return TestSupport::WinPath(m_folder.Path()) + L"\\WebFilter.db"; }

    // Sends the wire message through the kit's test backend; the one object posted back.
    Netkit::Test::PostedObject Send(uint64_t id, PF_ObjectType type, const std::string& wire) {
        ObjectPtr object(Netkit::ParseHttpObject(type, wire));
        EXPECT_TRUE(object);
        EXPECT_TRUE(Netkit::Test::DeliverObject(id, object.get()));
        // Delivery runs the sink before it returns, so the answer can be taken at once. A count
        // other than one fails the test, but this helper returns a value and so cannot use ASSERT;
        // it hands back an empty object instead of reading an empty list.
        auto posted = Netkit::Test::TakePosted();
        EXPECT_EQ(posted.size(), 1u);
        return posted.empty() ? Netkit::Test::PostedObject{} : posted[0];
    }
    std::string Get(uint64_t id, const std::string& host, const std::string& target = "/") {
        return Send(id, PF_OBJECT_HTTP_REQUEST, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n")
            .wire;
    }
    // This looks at the status line alone, so it is also true for a refused response of a
    // restricted host, which carries the same 403.
    static bool IsBlockPage(const std::string& wire) {
        return wire.rfind("HTTP/1.1 403 Forbidden\r\n", 0) == 0;
    }

    TestSupport::TempFolder m_folder;
    std::unique_ptr<CWebFilterImpl> m_filter;
    std::unique_ptr<FilterSink> m_sink;
};

std::string Body(const std::string& wire) {
    const size_t end = wire.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : wire.substr(end + 4);
}

}  // namespace

TEST_F(WebFilterTest, BlockedHostGetsTheBlockPageWithEscapedValuesFilledOnce) {
    m_filter->SetProductVersion(L"1.2<3>");
    m_filter->SetBlockPageTemplate(
        "<h1>%DOMAIN%</h1><a href=\"%UNLOCK_URL%\">go</a> %DOMAIN% [%URL_OPENED%] %TLV_VER% "
        "%CUR_DATE% %CUR_TIME% 100%");
    // The query carries markup and two placeholders. The markup must come out as character
    // references, while the placeholders must stay as typed, which shows that a filled-in value is
    // not scanned again.
    const std::string wire = Get(1, "Blocked.Example", "/a?q=<script>\"x\"&%CUR_DATE%%DOMAIN%");
    ASSERT_TRUE(IsBlockPage(wire)) << wire;
    const std::string body = Body(wire);
    EXPECT_EQ(wire, "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    const std::string unblock = m_filter->MakeUnblockUrl("blocked.example");
    // The domain is printed in lower case, but the opened URL keeps the spelling of the request.
    // Date and time are matched by their shape, and the lone percent sign at the end passes
    // through.
    const std::regex page("<h1>blocked\\.example</h1><a href=\"" + unblock +
                          "\">go</a> blocked\\.example "
                          "\\[Blocked\\.Example/a\\?q=&lt;script&gt;&quot;x&quot;&amp;%CUR_DATE%%DOMAIN%\\] "
                          "1\\.2&lt;3&gt; \\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d 100%");
    EXPECT_TRUE(std::regex_match(body, page)) << body;
}

TEST_F(WebFilterTest, BlockPageWithoutTemplateIsAnEmpty403) {
    EXPECT_EQ(Get(1, "blocked.example"),
              "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\nContent-Length: 0\r\nConnection: "
              "close\r\n\r\n");
}

TEST_F(WebFilterTest, LongBlockPageCarriesItsLength) {
    m_filter->SetBlockPageTemplate(std::string(1500, 'x'));
    const std::string wire = Get(1, "blocked.example");
    EXPECT_NE(wire.find("\r\nContent-Length: 1500\r\n"), std::string::npos);
    EXPECT_EQ(Body(wire).size(), 1500u);
}

struct HostCase {
    const char* request;  // what follows "GET "
    const char* host;     // the Host field, or null for none
    bool blocked;
};

void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.request << " Host: " << (c.host ? c.host : "(none)");
}

class WebFilterHostTest : public WebFilterTest, public ::testing::WithParamInterface<HostCase> {};

// The database lists b.c.d as blocked, but the user rule on c.d is consulted first and makes it
// restricted, so its request passes; a restricted host is held back at the response.
TEST_P(WebFilterHostTest, HostDecidesByItsLongestListedSuffix) {
    // A user rule on a shorter suffix beats the database's longer one.
    ASSERT_GT(m_filter->AddUserRule(L"c.d", WebFilter::CategoryRestricted), 0);
    ASSERT_GT(m_filter->AddUserRule(L"user.example", WebFilter::CategoryBlocked), 0);
    const HostCase& c = GetParam();
    std::string wire = std::string("GET ") + c.request + " HTTP/1.1\r\n";
    if (c.host)
        wire += std::string("Host: ") + c.host + "\r\n";
    wire += "\r\n";
    const std::string answer = Send(5, PF_OBJECT_HTTP_REQUEST, wire).wire;
    EXPECT_EQ(IsBlockPage(answer), c.blocked) << answer;
    if (!c.blocked) {
        EXPECT_EQ(answer, wire);
    }
}

// Suffixes match at label borders: deep.sub.user.example falls under user.example, but
// xuser.example does not. The last row has an empty target, so the request line holds two spaces
// in a row, and the Host field still decides.
INSTANTIATE_TEST_SUITE_P(
    Hosts, WebFilterHostTest,
    ::testing::Values(HostCase{"/", "blocked.example", true}, HostCase{"/", "www.blocked.example", true},
                      HostCase{"/", "BLOCKED.example", true}, HostCase{"/", "notblocked.example", false},
                      HostCase{"/", "example", false}, HostCase{"/", "b.c.d", false},
                      HostCase{"/", "x.c.d", false}, HostCase{"/", "xc.d", false},
                      HostCase{"/", "deep.sub.user.example", true}, HostCase{"/", "xuser.example", false},
                      // The port does not take a blocked host past its rule.
                      HostCase{"/", "blocked.example:8080", true}, HostCase{"/", "user.example:443", true},
                      // Nor does the dot of a fully qualified name.
                      HostCase{"/", "blocked.example.", true}, HostCase{"/", "Blocked.Example..:80", true},
                      HostCase{"http://www.blocked.example./", "fine.example", true},
                      // An absolute URL names the host; the field is not read then.
                      HostCase{"http://blocked.example/x", "fine.example", true},
                      HostCase{"http://fine.example:81/x", "blocked.example", false},
                      HostCase{"http://user@www.blocked.example:8080/", nullptr, true},
                      HostCase{"/", nullptr, false}, HostCase{"", "blocked.example", true}));

// A CONNECT target is a bare host and port without a scheme, a form that CrackHttpUrl refuses, as
// it does a.b:8080. The two halves swap the names, so a check that read the Host field would fail
// both.
TEST_F(WebFilterTest, ATunnelIsJudgedByItsTargetNotItsHostField) {
    const std::string blocked = "CONNECT blocked.example.:443 HTTP/1.1\r\nHost: fine.example\r\n\r\n";
    EXPECT_TRUE(IsBlockPage(Send(6, PF_OBJECT_HTTP_REQUEST, blocked).wire));
    const std::string fine = "CONNECT fine.example:443 HTTP/1.1\r\nHost: blocked.example\r\n\r\n";
    EXPECT_EQ(Send(7, PF_OBJECT_HTTP_REQUEST, fine).wire, fine);
}

TEST_F(WebFilterTest, RestrictedHostPassesOnlyTextImagesAndScripts) {
    // A type needs something after the slash, so "text/" is refused, and a missing header counts
    // as not allowed. Letter case makes no difference.
    struct {
        const char* header;
        bool refused;
    } cases[] = {{"Content-Type: text/html; charset=utf-8\r\n", false},
                 {"Content-Type: image/png\r\n", false},
                 {"Content-Type: APPLICATION/X-JAVASCRIPT\r\n", false},
                 {"Content-Type: application/octet-stream\r\n", true},
                 {"Content-Type: text/\r\n", true},
                 {"Content-Type: text/plain+long\r\n", false},
                 {"", true}};
    uint64_t id = 10;
    for (const auto& c : cases) {
        // Each case has a fresh id and sends its own request first, because the response is judged
        // by the host recorded for that id.
        ++id;
        EXPECT_EQ(Get(id, "dl.files.example"), "GET / HTTP/1.1\r\nHost: dl.files.example\r\n\r\n");
        const std::string response = std::string("HTTP/1.1 200 OK\r\nX-Case: 1\r\n") + c.header + "\r\nbytes";
        const std::string answer = Send(id, PF_OBJECT_HTTP_RESPONSE, response).wire;
        if (c.refused) {
            EXPECT_EQ(answer,
                      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\nContent-Length: 0\r\n"
                      "Connection: close\r\n\r\n")
                << c.header;
        } else {
            EXPECT_EQ(answer, response) << c.header;
        }
    }
}

TEST_F(WebFilterTest, OverlongContentTypeOfARestrictedHostIsRefusedWithoutFault) {
    EXPECT_EQ(Get(9, "dl.files.example"), "GET / HTTP/1.1\r\nHost: dl.files.example\r\n\r\n");
    // The value has the form of an allowed text type, as text/plain+long has, so the refusal comes
    // from its length. Common std::regex implementations can recurse for each character matched,
    // and 60000 of them could exhaust the stack.
    const std::string huge = "HTTP/1.1 200 OK\r\nContent-Type: text/" + std::string(60000, 'a') + "\r\n\r\n";
    EXPECT_TRUE(IsBlockPage(Send(9, PF_OBJECT_HTTP_RESPONSE, huge).wire));
}

TEST_F(WebFilterTest, RedirectToABlockedHostGetsItsBlockPage) {
    m_filter->SetBlockPageTemplate("%DOMAIN% %URL_OPENED%");
    EXPECT_EQ(Get(3, "fine.example"), "GET / HTTP/1.1\r\nHost: fine.example\r\n\r\n");
    // The request to fine.example passed, so the decision here comes from the Location host,
    // matched through its parent blocked.example. The page names that host in lower case and shows
    // the location as received.
    const std::string answer = Send(3, PF_OBJECT_HTTP_RESPONSE,
                                    "HTTP/1.1 302 Found\r\nLocation: http://www.Blocked.example/p\r\n\r\n")
                                   .wire;
    EXPECT_EQ(Body(answer), "www.blocked.example http://www.Blocked.example/p");
    // A relative location keeps the request's host.
    EXPECT_EQ(Get(4, "fine.example"), "GET / HTTP/1.1\r\nHost: fine.example\r\n\r\n");
    const std::string relative = "HTTP/1.1 302 Found\r\nX-Case: 2\r\nLocation: /elsewhere\r\n\r\n";
    EXPECT_EQ(Send(4, PF_OBJECT_HTTP_RESPONSE, relative).wire, relative);
}

TEST_F(WebFilterTest, SwitchingOffForgetsTheRecordedRequests) {
    EXPECT_EQ(Get(8, "dl.files.example"), "GET / HTTP/1.1\r\nHost: dl.files.example\r\n\r\n");
    int changes = 0;
    // Only a real change fires the signal: of the four calls below, the repeated off and the
    // repeated on do nothing, which leaves 2.
    m_filter->EnabledChanged.connect([&](bool) { ++changes; });
    m_filter->Enable(false);
    m_filter->Enable(false);
    m_filter->Enable(true);
    m_filter->Enable(true);
    EXPECT_EQ(changes, 2);
    // Without its request, the response is judged by its own (empty) host: it passes.
    const std::string response = "HTTP/1.1 200 OK\r\nX-Case: 3\r\nContent-Type: application/zip\r\n\r\n";
    // With the recorded request still there, this type would be refused, since dl.files.example is
    // restricted.
    EXPECT_EQ(Send(8, PF_OBJECT_HTTP_RESPONSE, response).wire, response);
}

TEST_F(WebFilterTest, UnblockLinkLetsThatHostAndItsSubdomainsPass) {
    // This name ends in the same letters as the host to be unblocked without being a subdomain of
    // it, so it must still be blocked at the end.
    ASSERT_GT(m_filter->AddUserRule(L"xblocked.example", WebFilter::CategoryBlocked), 0);
    const std::string link = m_filter->MakeUnblockUrl("blocked.example");
    EXPECT_TRUE(IsBlockPage(Get(1, "blocked.example")));
    // The link is requested on the blocked host itself, so it must be recognised before the block
    // decision; otherwise it would get the 403 page and could not work.
    EXPECT_EQ(Get(1, "blocked.example", link),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(m_filter->GetHostCategory("blocked.example"), 0);
    EXPECT_FALSE(IsBlockPage(Get(2, "blocked.example")));
    EXPECT_FALSE(IsBlockPage(Get(2, "www.blocked.example")));
    EXPECT_TRUE(IsBlockPage(Get(2, "second.example")));
    EXPECT_TRUE(IsBlockPage(Get(2, "xblocked.example")));
}

// The host in the link decides what is unblocked, not the host of the request that carries it:
// second.example gets the 200 answer but stays blocked.
TEST_F(WebFilterTest, LinkForOneHostOnAnotherHostsConnectionUnblocksTheNamedHost) {
    EXPECT_EQ(
        Get(1, "second.example", m_filter->MakeUnblockUrl("blocked.example")).rfind("HTTP/1.1 200 OK", 0),
        0u);
    EXPECT_FALSE(IsBlockPage(Get(2, "blocked.example")));
    EXPECT_TRUE(IsBlockPage(Get(2, "second.example")));
}

TEST_F(WebFilterTest, MalformedLinksAreRefused) {
    const std::string link = m_filter->MakeUnblockUrl("blocked.example");
    const std::string token = link.substr(link.rfind('/') + 1);
    std::string lower = token;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Each path differs from the valid link in one respect: a trailing slash, the case of the
    // prefix, the case of the token, another host, a missing digit or a doubled leading slash. The
    // match is exact, so each is treated as an ordinary request to a blocked host.
    for (const std::string& path :
         {link + "/", "/tlv-unblock/blocked.example/" + token, "/TLV-unblock/blocked.example/" + lower,
          "/TLV-unblock/second.example/" + token, "/TLV-unblock/blocked.example/" + token.substr(1),
          "//TLV-unblock/blocked.example/" + token}) {
        std::string host;
        EXPECT_FALSE(m_filter->ParseUnblockLink(path, host)) << path;
        EXPECT_TRUE(IsBlockPage(Get(1, "blocked.example", path))) << path;
    }
    EXPECT_TRUE(IsBlockPage(Get(1, "blocked.example")));
}

TEST_F(WebFilterTest, TokenHasThirtyTwoHexDigitsPerStartedBlock) {
    const std::regex hex("[0-9A-F]+");
    // PKCS #7 padding adds 1 to 16 bytes, so a full last block brings one more: 15 bytes give 32
    // digits, 16 give 64 and 47 give 96. Even an empty host gives one block.
    for (size_t length : {0, 1, 15, 16, 17, 31, 32, 47}) {
        const std::string token =
            WebFilter::MakeUnblockToken(WebFilter::UnblockKey{}, std::string(length, 'h'));
        EXPECT_EQ(token.size(), 32 * (length / 16 + 1)) << length;
        EXPECT_TRUE(std::regex_match(token, hex));
    }
    // The same host gives the same link within a run, and another in the next.
    const std::string link = m_filter->MakeUnblockUrl("blocked.example");
    EXPECT_EQ(m_filter->MakeUnblockUrl("blocked.example"), link);
    Close();
    // A new filter makes a new random key, so a link from before the restart is refused and the
    // host stays blocked.
    Open(WebFilter::SystemRandom);
    EXPECT_NE(m_filter->MakeUnblockUrl("blocked.example"), link);
    EXPECT_TRUE(IsBlockPage(Get(1, "blocked.example", link)));
}

TEST_F(WebFilterTest, WithoutARandomKeyEveryLinkIsRefused) {
    Close();
    Open([](uint8_t*, size_t) { return false; });
    const std::string link = m_filter->MakeUnblockUrl("blocked.example");
    // The link is still built, and its token fits the key in use, so the refusals below come from
    // the filter knowing that it has no random key, not from a token that differs.
    EXPECT_EQ(link, "/TLV-unblock/blocked.example/" +
                        WebFilter::MakeUnblockToken(WebFilter::UnblockKey{}, "blocked.example"));
    std::string host;
    EXPECT_FALSE(m_filter->ParseUnblockLink(link, host));
    EXPECT_TRUE(IsBlockPage(Get(1, "blocked.example", link)));
    EXPECT_TRUE(IsBlockPage(Get(2, "blocked.example")));

    // With a key, the same check accepts its own links.
    Close();
    Open(FixedRandom);
    EXPECT_TRUE(m_filter->ParseUnblockLink(m_filter->MakeUnblockUrl("blocked.example"), host));
    EXPECT_EQ(host, "blocked.example");
}

TEST_F(WebFilterTest, OtherObjectsPassUntouched) {
    ObjectPtr mail(PFObject_Create(PF_OBJECT_POP3_MAIL, 1));
    // Getting the same pointer back means that the object goes on unchanged and there is nothing
    // new to free.
    EXPECT_EQ(m_filter->FilterHttp(1, mail.get()), mail.get());
    EXPECT_EQ(m_filter->FilterHttp(1, nullptr), nullptr);
}

TEST_F(WebFilterTest, UserRulesAreTrimmedLoweredPersistedAndUnique) {
    TestSupport::LogCapture log(WebFilter::GetLogger());
    std::vector<WfRule> added;
    m_filter->RuleAdded.connect([&](const WfRule& rule) { added.push_back(rule); });
    // Outer blanks and the tab are cut and the text is lowered before the rule is stored and
    // compared, so the second spelling below counts as a duplicate whatever its category and
    // yields -1.
    const int32_t first = m_filter->AddUserRule(L"  Mixed.Example \t", WebFilter::CategoryBlocked);
    ASSERT_GT(first, 0);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].domain, L"mixed.example");
    EXPECT_EQ(added[0].id, first);
    EXPECT_EQ(m_filter->AddUserRule(L"MIXED.example", WebFilter::CategoryRestricted), -1);
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"ERROR - AddUserRule failed : Domain 'mixed.example' already exists"});
    const int32_t second = m_filter->AddUserRule(L"other.example", WebFilter::CategoryRestricted);
    ASSERT_GT(second, first);
    EXPECT_TRUE(IsBlockPage(Get(1, "www.mixed.example")));

    // A rule may change its category under its own domain, but not take another rule's.
    EXPECT_TRUE(m_filter->ModifyUserRule({first, L"mixed.example", WebFilter::CategoryRestricted}));
    EXPECT_FALSE(IsBlockPage(Get(1, "www.mixed.example")));
    // The name is lowered before the comparison here as well, and a refused change leaves the rule
    // as it was: after reopening, the first rule is still mixed.example and restricted.
    EXPECT_FALSE(m_filter->ModifyUserRule({first, L"Other.Example", WebFilter::CategoryBlocked}));
    EXPECT_FALSE(m_filter->ModifyUserRule({777, L"x.example", WebFilter::CategoryBlocked}));
    EXPECT_TRUE(m_filter->ModifyUserRule({second, L"renamed.example", WebFilter::CategoryBlocked}));
    EXPECT_TRUE(IsBlockPage(Get(1, "renamed.example")));
    EXPECT_FALSE(IsBlockPage(Get(1, "other.example")));

    m_filter->DeleteUserRule(555);
    WfRule rule;
    EXPECT_FALSE(m_filter->GetUserRuleByPos(-1, rule));
    // Two rules exist, so positions 0 and 1 are valid; a refused position leaves the caller's rule
    // at its default id of -1.
    EXPECT_FALSE(m_filter->GetUserRuleByPos(2, rule));
    EXPECT_EQ(rule.id, -1);
    for (const char* line :
         {"ERROR - ModifyUserRule : Domain other.example already exists",
          "ERROR - ModifyUserRule : Rule #777 not found", "ERROR - DeleteUserRule : Rule #555 not found",
          "ERROR - GetUserRuleByPos failed : index -1 is out of range",
          "ERROR - GetUserRuleByPos failed : index 2 is out of range"})
        EXPECT_EQ(TestSupport::LogCapture::Count(log.Lines(), line), 1u) << line;

    // A new filter over the same store finds the rules, ordered by id.
    Close();
    Open(WebFilter::SystemRandom);
    ASSERT_EQ(m_filter->GetUserRulesCount(), 2);
    ASSERT_TRUE(m_filter->GetUserRuleByPos(0, rule));
    EXPECT_EQ(rule.id, first);
    EXPECT_EQ(rule.domain, L"mixed.example");
    EXPECT_EQ(rule.category, WebFilter::CategoryRestricted);
    ASSERT_TRUE(m_filter->GetUserRuleByPos(1, rule));
    EXPECT_EQ(rule.domain, L"renamed.example");

    std::vector<int32_t> deleted;
    m_filter->RuleDeleted.connect([&](int32_t id) { deleted.push_back(id); });
    m_filter->DeleteUserRule(second);
    EXPECT_EQ(deleted, std::vector<int32_t>{second});
    EXPECT_EQ(m_filter->GetUserRulesCount(), 1);
    EXPECT_FALSE(IsBlockPage(Get(1, "renamed.example")));
}

TEST_F(WebFilterTest, DuplicateDomainsInTheStoreShareOneEntryUntilTheLastGoes) {
    Close();
    {
        // AddUserRule would refuse the second spelling, so the rows are written straight to the
        // store, which accepts both. When the filter loads them, they are lowered to one map key.
        CWFStorage store(StorePath());
        WfRule one{-1, L"dup.example", WebFilter::CategoryBlocked};
        WfRule two{-1, L"DUP.example", WebFilter::CategoryRestricted};
        ASSERT_TRUE(store.AddRule(one));
        ASSERT_TRUE(store.AddRule(two));
    }
    Open(WebFilter::SystemRandom);
    ASSERT_EQ(m_filter->GetUserRulesCount(), 2);
    WfRule first, second;
    // Both rules take their category from the shared entry, so the second reads as blocked
    // although its own row says restricted.
    ASSERT_TRUE(m_filter->GetUserRuleByPos(0, first));
    ASSERT_TRUE(m_filter->GetUserRuleByPos(1, second));
    // The entry that was there first stays.
    EXPECT_EQ(second.category, WebFilter::CategoryBlocked);
    // The second rule still refers to the entry, so deleting the first must leave it in place; the
    // host is let through once the last rule goes.
    m_filter->DeleteUserRule(first.id);
    ASSERT_TRUE(m_filter->GetUserRuleByPos(0, second));
    EXPECT_EQ(second.domain, L"dup.example");
    EXPECT_TRUE(IsBlockPage(Get(1, "dup.example")));
    m_filter->DeleteUserRule(second.id);
    EXPECT_FALSE(IsBlockPage(Get(1, "dup.example")));
}

TEST_F(WebFilterTest, CategoryDatabaseIsReplacedOnlyByAValidFile) {
    EXPECT_FALSE(m_filter->LoadCategoryDatabase(TestSupport::WinPath(m_folder.WriteFile("bad.dat", "QPKG"))));
    EXPECT_TRUE(IsBlockPage(Get(1, "blocked.example")));
    const std::string other =
        "<webfilter version=\"1\"><domains><domain category=\"1\">new.example</domain></domains></webfilter>";
    // A good file replaces the whole map rather than adding to it, so blocked.example is no longer
    // listed afterwards. The bad file above left the old map in force.
    ASSERT_TRUE(m_filter->LoadCategoryDatabase(
        TestSupport::WinPath(m_folder.WriteFile("new.dat", MakePackageContainer(other)))));
    EXPECT_FALSE(IsBlockPage(Get(1, "blocked.example")));
    EXPECT_TRUE(IsBlockPage(Get(1, "new.example")));
}

TEST_F(WebFilterTest, ChecksOnSeveralThreadsStayRightWhileRulesChange) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> checkers;
    for (int t = 0; t < 4; ++t) {
        checkers.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                // The thread number times 1000 keeps the ids apart: thread 3 uses 3000 to 3299, so
                // no thread overwrites another's recorded request.
                const uint64_t id = static_cast<uint64_t>(t) * 1000 + static_cast<uint64_t>(i);
                ObjectPtr blocked(Netkit::ParseHttpObject(PF_OBJECT_HTTP_REQUEST,
                                                          "GET / HTTP/1.1\r\nHost: blocked.example\r\n\r\n"));
                ObjectPtr answer(m_filter->FilterHttp(id, blocked.get()));
                if (answer.get() == blocked.get() || !answer)
                    ++wrong;
                // An object that came back unchanged would be owned by both pointers, so one of
                // them must let go to avoid a double free.
                if (answer.get() == blocked.get())
                    answer.release();
                ObjectPtr fine(Netkit::ParseHttpObject(PF_OBJECT_HTTP_REQUEST,
                                                       "GET / HTTP/1.1\r\nHost: fine.example\r\n\r\n"));
                if (m_filter->FilterHttp(id, fine.get()) != fine.get())
                    ++wrong;
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        const int32_t id =
            m_filter->AddUserRule(L"rule" + std::to_wstring(i) + L".example", WebFilter::CategoryBlocked);
        ASSERT_GT(id, 0);
        // Odd numbers are deleted again, 25 of the 50, which leaves the 25 counted at the end.
        if (i % 2)
            m_filter->DeleteUserRule(id);
    }
    for (std::thread& checker : checkers)
        checker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(m_filter->GetUserRulesCount(), 25);
}

TEST(WebFilterFrontTest, RelaysTheImplementationsSignals) {
    TestSupport::TempFolder folder;
    WebFilter::CWebFilter filter(TestSupport::WinPath(folder.Path()) + L"\\WebFilter.db");
    std::vector<std::string> heard;
    filter.EnabledChanged.connect([&](bool on) { heard.push_back(on ? "on" : "off"); });
    filter.RuleAdded.connect(
        [&](const WfRule& rule) { heard.push_back("added " + std::to_string(rule.id)); });
    filter.RuleUpdated.connect(
        [&](const WfRule& rule) { heard.push_back("updated " + std::to_string(rule.id)); });
    filter.RuleDeleted.connect([&](int32_t id) { heard.push_back("deleted " + std::to_string(id)); });
    filter.Enable(true);
    const int32_t id = filter.AddUserRule(L"a.b", WebFilter::CategoryBlocked);
    ASSERT_GT(id, 0);
    EXPECT_TRUE(filter.ModifyUserRule({id, L"a.b", WebFilter::CategoryRestricted}));
    filter.DeleteUserRule(id);
    const std::string n = std::to_string(id);
    // The list is complete without any waiting, so the slots run within the calls that cause them.
    // The update keeps its domain, which is allowed because the name is the rule's own.
    EXPECT_EQ(heard, (std::vector<std::string>{"on", "added " + n, "updated " + n, "deleted " + n}));
    EXPECT_TRUE(filter.IsEnabled());
}
