// The network filter on the netfilter backend, as root, in a network namespace of the test's own: real
// programs fetch pages from a loopback HTTP server through the transparent proxy.
#include "wardhost/NetworkFilter/NetworkFilter.h"

#include <telvar/NetTest.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "HttpTestServer.h"
#include "Program.h"
#include "TempFolder.h"
#include "wardhost/firewall/FirewallManager.h"
#include "wardhost/webfilter/WebFilter.h"

using TestSupport::RunProgram;
using TestSupport::WinPath;

namespace {

const std::filesystem::path kCurl = "/usr/bin/curl";

std::filesystem::path CurlCopy(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kCurl, folder / "curl");
    return folder / "curl";
}

// The whole answer (head and body) that the program got for the host's path on the server.
TestSupport::ProgramResult Fetch(const std::filesystem::path& curl, const TestSupport::HttpTestServer& server,
                                 const std::string& host, const std::string& path) {
    const std::wstring port = std::to_wstring(server.Port());
    const std::wstring name(host.begin(), host.end()), target(path.begin(), path.end());
    return RunProgram(curl,
                      L"-s -S -i --max-time 20 -H \"Host: " + name + L"\" http://127.0.0.1:" + port + target);
}

}  // namespace

TEST(NetworkFilterProxy, PagesPassUnchangedABlockedHostGetsItsPageUntilUnblockedAndABlockedProgramIsRefused) {
    if (!std::filesystem::exists(kCurl))
        GTEST_SKIP() << "curl is not installed";
    std::string why;
    if (!Telvar::NetTest::EnterPrivateNetwork(why))
        GTEST_SKIP() << why;

    TestSupport::TempFolder temp;
    const std::filesystem::path allowed = CurlCopy(temp.Path() / "allowed");
    const std::filesystem::path blocked = CurlCopy(temp.Path() / "blocked");
    TestSupport::HttpTestServer server([](const TestSupport::HttpTestRequest& request) {
        TestSupport::HttpTestAnswer answer;
        answer.headers.push_back({"Content-Type", "text/plain"});
        answer.body = "hello " + request.Header("host") + request.target;
        return answer;
    });

    Firewall::CFirewallManager firewall(WinPath(temp.Path() / "FirewallDB.db"),
                                        [](DWORD, const std::wstring&) { return 2; });
    firewall.EnableFirewall(true);
    ASSERT_GT(firewall.AddApplication(WinPath(blocked), Firewall::ModeBlockAll, nullptr), 0);
    ASSERT_GT(firewall.AddApplication(WinPath(allowed), Firewall::ModeAllowAll, nullptr), 0);
    WebFilter::CWebFilter webFilter(WinPath(temp.Path() / "WebFilter.db"));
    webFilter.Enable(true);
    webFilter.SetBlockPageTemplate("<h1>%DOMAIN%</h1><a href=\"%UNLOCK_URL%\">unblock</a>");
    ASSERT_GT(webFilter.AddUserRule(L"blocked.example", WebFilter::CategoryBlocked), 0);

    // Without the filter, for comparison.
    const TestSupport::ProgramResult direct = Fetch(allowed, server, "fine.example", "/plain?a=1");
    ASSERT_EQ(direct.exitCode, 0u) << direct.output;
    ASSERT_EQ(server.Requests().size(), 1u);

    CNetworkFilter filter(&firewall, nullptr, &webFilter);
    ASSERT_TRUE(filter.Start()) << "the netfilter backend did not start";

    const TestSupport::ProgramResult proxied = Fetch(allowed, server, "fine.example", "/plain?a=1");
    EXPECT_EQ(proxied.exitCode, 0u) << proxied.output;
    EXPECT_EQ(proxied.output, direct.output) << "the answer passes unchanged";
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].raw, requests[0].raw) << "the request passes unchanged";

    const TestSupport::ProgramResult page = Fetch(allowed, server, "blocked.example", "/x");
    EXPECT_EQ(page.output.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << page.output;
    EXPECT_EQ(server.Requests().size(), 2u) << "a blocked request never reaches the server";
    std::smatch link;
    ASSERT_TRUE(std::regex_search(page.output, link, std::regex("href=\"([^\"]+)\""))) << page.output;

    const TestSupport::ProgramResult unblocked = Fetch(allowed, server, "blocked.example", link[1].str());
    EXPECT_EQ(unblocked.output.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << unblocked.output;
    const TestSupport::ProgramResult after = Fetch(allowed, server, "blocked.example", "/x");
    EXPECT_EQ(after.exitCode, 0u) << after.output;
    EXPECT_NE(after.output.find("hello blocked.example/x"), std::string::npos) << after.output;

    const TestSupport::ProgramResult refused = Fetch(blocked, server, "fine.example", "/");
    EXPECT_EQ(refused.exitCode, 7u) << "curl could not connect: " << refused.output;

    filter.Stop();
    const TestSupport::ProgramResult again = Fetch(allowed, server, "fine.example", "/plain?a=1");
    EXPECT_EQ(again.output, direct.output);
}
