// The network filter on the netfilter backend, as root, in a network namespace of the test's own: real
// programs fetch pages from a loopback HTTP server through the transparent proxy.
#include "wardhost/NetworkFilter/NetworkFilter.h"

#include <telvar/NetTest.h>
#include <telvar/NetkitTest.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>
#include <memory>
#include <regex>
#include <string>

#include "HttpTestServer.h"
#include "Program.h"
#include "TempFolder.h"
#include "testsupport/MachineValues.h"
#include "wardhost/firewall/FirewallManager.h"
#include "wardhost/mailmonitor/EmailMonitor.h"
#include "wardhost/webfilter/WebFilter.h"

using TestSupport::RunProgram;
using TestSupport::WinPath;

namespace {

// The two curl tests skip where this binary is absent. They run copies of it, because the
// firewall's application list is kept by program path.
const std::filesystem::path kCurl = "/usr/bin/curl";

// The machine's list of the ports that the HTTP proxy serves.
void SetHttpPorts(const std::wstring& ports) {
    // Call it before the filter is built: the filter starts in its constructor and reads its ports
    // at that moment, so a later change has no effect on it.
    TestSupport::SetProxiedPorts(L"HttpPorts", ports);
}

// Copies in different folders let one binary stand for two applications with different firewall
// modes. copy_file throws when the target exists, so a folder can be used once per test.
std::filesystem::path CurlCopy(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kCurl, folder / "curl");
    return folder / "curl";
}

// The whole answer (head and body) that the program got for the host's path on the server.
TestSupport::ProgramResult Fetch(const std::filesystem::path& curl, const TestSupport::HttpTestServer& server,
                                 const std::string& host, const std::string& path) {
    // The strings are widened char by char, which holds for ASCII hosts and paths and would garble
    // anything else.
    const std::wstring port = std::to_wstring(server.Port());
    const std::wstring name(host.begin(), host.end()), target(path.begin(), path.end());
    return RunProgram(curl,
                      L"-s -S -i --max-time 20 -H \"Host: " + name + L"\" http://127.0.0.1:" + port + target);
}

}  // namespace

// The steps build on each other: the server's request count runs through the whole test, and the
// unblock step changes what the web filter does with blocked.example afterwards.
TEST(NetworkFilterProxy, PagesPassUnchangedABlockedHostGetsItsPageUntilUnblockedAndABlockedProgramIsRefused) {
    if (!std::filesystem::exists(kCurl))
        GTEST_SKIP() << "curl is not installed";
    std::string why;
    if (!Telvar::NetTest::EnterPrivateNetwork(why))
        GTEST_SKIP() << why;

    TestSupport::TempFolder temp;
    const std::filesystem::path allowed = CurlCopy(temp.Path() / "allowed");
    const std::filesystem::path blocked = CurlCopy(temp.Path() / "blocked");
    // The body names the host and target the server saw, for instance "hello blocked.example/x",
    // so an answer from the server can be told from a page made by the filter.
    TestSupport::HttpTestServer server([](const TestSupport::HttpTestRequest& request) {
        TestSupport::HttpTestAnswer answer;
        answer.headers.push_back({"Content-Type", "text/plain"});
        answer.body = "hello " + request.Header("host") + request.target;
        return answer;
    });

    Firewall::CFirewallManager firewall(WinPath(temp.Path() / "FirewallDB.db"),
                                        [](DWORD, const std::wstring&) { return 2; });
    firewall.EnableFirewall(true);
    // ASSERT rather than EXPECT, because every later result depends on both programs being known
    // to the firewall under their own modes.
    ASSERT_GT(firewall.AddApplication(WinPath(blocked), Firewall::ModeBlockAll, nullptr), 0);
    ASSERT_GT(firewall.AddApplication(WinPath(allowed), Firewall::ModeAllowAll, nullptr), 0);
    WebFilter::CWebFilter webFilter(WinPath(temp.Path() / "WebFilter.db"));
    webFilter.Enable(true);
    // The quotes around the href matter: the test later cuts the unblock address out of the page
    // with a regular expression that looks for them.
    webFilter.SetBlockPageTemplate("<h1>%DOMAIN%</h1><a href=\"%UNLOCK_URL%\">unblock</a>");
    ASSERT_GT(webFilter.AddUserRule(L"blocked.example", WebFilter::CategoryBlocked), 0);

    // Only the HTTP ports go through the proxy: the server's, and one where nothing listens.
    TestSupport::HttpTestServer other(
        [](const TestSupport::HttpTestRequest&) { return TestSupport::HttpTestAnswer{}; });
    // If the second server happens to hold 65000, the list takes 65001 instead, so that the
    // connect to the closed port does not reach that server.
    const std::wstring closedPort = std::to_wstring(other.Port() == 65000 ? 65001 : 65000);
    // The second server's port is left out of the list on purpose; it stands for traffic that the
    // proxy does not serve.
    SetHttpPorts(std::to_wstring(server.Port()) + L", " + closedPort);

    // Without the filter, for comparison.
    const TestSupport::ProgramResult direct = Fetch(allowed, server, "fine.example", "/plain?a=1");
    ASSERT_EQ(direct.exitCode, 0u) << direct.output;
    ASSERT_EQ(server.Requests().size(), 1u);

    // Building the filter already starts it, so the Start that follows just reports whether it
    // runs. The null is the mail monitor, which this test does not need.
    CNetworkFilter filter(&firewall, nullptr, &webFilter);
    ASSERT_TRUE(filter.Start()) << "the netfilter backend did not start";

    const TestSupport::ProgramResult proxied = Fetch(allowed, server, "fine.example", "/plain?a=1");
    EXPECT_EQ(proxied.exitCode, 0u) << proxied.output;
    // The whole output is compared, headers included, so an added, dropped or reordered header
    // would show as well as a changed body.
    EXPECT_EQ(proxied.output, direct.output) << "the answer passes unchanged";
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Index 0 is the direct request and index 1 the proxied one; raw holds the bytes as the server
    // received them.
    EXPECT_EQ(requests[1].raw, requests[0].raw) << "the request passes unchanged";

    const TestSupport::ProgramResult page = Fetch(allowed, server, "blocked.example", "/x");
    // rfind with position 0 matches just at the start, so this is a prefix test: the 403 must be
    // the first thing curl received.
    EXPECT_EQ(page.output.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << page.output;
    EXPECT_EQ(server.Requests().size(), 2u) << "a blocked request never reaches the server";
    std::smatch link;
    // The match keeps iterators into page.output, so page has to outlive link; group 1 is the
    // address without its quotes.
    ASSERT_TRUE(std::regex_search(page.output, link, std::regex("href=\"([^\"]+)\""))) << page.output;

    // The link is appended to the server's address, so it has to be a path, and it is asked for
    // under the blocked host's own name.
    const TestSupport::ProgramResult unblocked = Fetch(allowed, server, "blocked.example", link[1].str());
    EXPECT_EQ(unblocked.output.rfind("HTTP/1.1 200 OK\r\n", 0), 0u)
        << unblocked.exitCode << " " << unblocked.output;
    const TestSupport::ProgramResult after = Fetch(allowed, server, "blocked.example", "/x");
    EXPECT_EQ(after.exitCode, 0u) << after.output;
    EXPECT_NE(after.output.find("hello blocked.example/x"), std::string::npos) << after.output;

    // Exit code 7 is curl's failure to connect. The firewall's refusal thus shows at the connect
    // and not as an HTTP answer, unlike the web filter's 403.
    const TestSupport::ProgramResult refused = Fetch(blocked, server, "fine.example", "/");
    EXPECT_EQ(refused.exitCode, 7u) << "curl could not connect: " << refused.output;

    // A closed port on a proxied port fails the connect itself, as without the filter.
    const TestSupport::ProgramResult closed = RunProgram(
        allowed, L"-s -S -i --max-time 20 -H \"Host: fine.example\" http://127.0.0.1:" + closedPort + L"/");
    EXPECT_EQ(closed.exitCode, 7u) << "curl could not connect: " << closed.output;

    // Any other port is decided in the queue and passes by the proxy: the web filter sees nothing of it.
    const TestSupport::ProgramResult unfiltered = Fetch(allowed, other, "blocked.example", "/x");
    EXPECT_EQ(unfiltered.output.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << unfiltered.output;
    EXPECT_EQ(other.Requests().size(), 1u);

    // After the stop the same fetch must give the reference answer again, which shows that nothing
    // of the redirection stays behind.
    filter.Stop();
    const TestSupport::ProgramResult again = Fetch(allowed, server, "fine.example", "/plain?a=1");
    EXPECT_EQ(again.output, direct.output);
}

namespace {

// A one-connection SMTP server on the loopback's port 25, as a program of its own: it writes the message it
// got (as it travelled) to `received` and its port to `ready`.
const char kSmtpServer[] = R"(import socket, sys
s = socket.socket(); s.bind(('127.0.0.1', 25)); s.listen(1)
open(sys.argv[1], 'w').write(str(s.getsockname()[1]))
c = s.accept()[0]; f = c.makefile('rb'); c.sendall(b'220 test ready\r\n')
while True:
    line = f.readline()
    if not line: break
    word = line.strip().upper()
    if word == b'DATA':
        c.sendall(b'354 go on\r\n'); data = b''
        while not data.endswith(b'\r\n.\r\n') and data != b'.\r\n':
            more = f.readline()
            if not more: break
            data += more
        open(sys.argv[2], 'wb').write(data); c.sendall(b'250 queued\r\n')
    elif word == b'QUIT':
        c.sendall(b'221 bye\r\n'); break
    else:
        c.sendall(b'250 ok\r\n')
)";

// A program that ends with the object at the latest.
struct CServerProcess {
    // The command line is taken by value because CreateProcessW may write into its buffer. A
    // failed start is reported with EXPECT, since a fatal assertion cannot be used in a
    // constructor.
    explicit CServerProcess(std::wstring commandLine) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &info));
    }
    ~CServerProcess() {
        // The server may have ended by itself already; terminating it then changes nothing, and
        // the bounded wait returns at once. The handles are closed last because the wait still
        // needs one.
        TerminateProcess(info.hProcess, 0);
        WaitForSingleObject(info.hProcess, 10000);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    // Public because the test waits on the process handle, both while the server starts and for
    // its end.
    PROCESS_INFORMATION info{};
};

}  // namespace

// SMTP doubles a dot at the start of a line and ends the message with a lone dot. The monitor must
// see the text without either, while the server must receive both as curl sent them.
TEST(NetworkFilterProxy, AnSmtpMessageIsCutForTheMailMonitorAndTravelsOnAsItWasSent) {
    if (!std::filesystem::exists(kCurl) || !std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "curl or python3 is not installed";
    std::string why;
    if (!Telvar::NetTest::EnterPrivateNetwork(why))
        GTEST_SKIP() << why;

    TestSupport::TempFolder temp;
    const std::filesystem::path client = CurlCopy(temp.Path() / "client");
    const std::filesystem::path script = temp.WriteFile("smtp.py", kSmtpServer);
    const std::filesystem::path ready = temp.Path() / "port", received = temp.Path() / "received";
    // The line with the leading dot is the point of the message: it differs between the wire and
    // the monitor's view.
    const std::string message = "Subject: hi\r\n\r\n.leading dot\r\nbody\r\n";
    const std::filesystem::path mail = temp.WriteFile("mail.txt", message);

    Firewall::CFirewallManager firewall(WinPath(temp.Path() / "FirewallDB.db"),
                                        [](DWORD, const std::wstring&) { return 2; });
    firewall.EnableFirewall(true);
    ASSERT_GT(firewall.AddApplication(WinPath(client), Firewall::ModeAllowAll, nullptr), 0);
    CEmailMonitor monitor(nullptr, nullptr);
    std::mutex lock;
    std::vector<std::string> checked;
    NetworkFilterHooks hooks;
    // With 2 the filter serves port 25 but not port 110.
    hooks.mailDirections = [] { return 2; };
    // The hook need not run on the test's thread, so the mutex guards the list. Returning the same
    // object lets the message go on as it is. Both captured variables are declared before the
    // filter and so outlive it.
    hooks.checkMail = [&](ProtocolFilters::PFObject* object) {
        std::lock_guard<std::mutex> held(lock);
        checked.push_back(std::to_string(object->getType()) + " " +
                          Netkit::ReadStream(object->getStream(ProtocolFilters::PF_MAIL_MESSAGE)));
        return object;
    };
    CNetworkFilter filter(&firewall, &monitor, nullptr, hooks);
    ASSERT_TRUE(filter.Start());

    // The script takes its port file as the first argument and the file for the received message
    // as the second.
    std::wstring commandLine = L"\"C:\\usr\\bin\\python3\" \"" + script.wstring() + L"\" \"" +
                               ready.wstring() + L"\" \"" + received.wstring() + L"\"";
    // Started after the test entered its private network, so that the server's port 25 lies on the
    // same loopback that the client uses.
    CServerProcess server(commandLine);
    // Bounded: the server writes its port within this or the test fails.
    std::error_code error;
    // Up to 1000 waits of 10 ms, about 10 s. Waiting on the process doubles as the sleep and ends
    // the loop early if the server dies. The size is checked too, because the file exists for a
    // moment before the port is in it.
    for (int i = 0;
         i < 1000 && (!std::filesystem::exists(ready) || std::filesystem::file_size(ready, error) == 0) &&
         WaitForSingleObject(server.info.hProcess, 10) == WAIT_TIMEOUT;
         ++i) {
    }
    std::string port;
    std::ifstream(ready) >> port;
    ASSERT_FALSE(port.empty()) << "the SMTP server did not start";

    const TestSupport::ProgramResult sent = RunProgram(
        client, L"-s -S --max-time 20 smtp://127.0.0.1:" + std::wstring(port.begin(), port.end()) +
                    L" --mail-from a@example.org --mail-rcpt b@example.org -T \"" + mail.wstring() + L"\"");
    EXPECT_EQ(sent.exitCode, 0u) << sent.output;
    // The server ends after QUIT, so its exit shows that the session was completed and the message
    // file can be read.
    EXPECT_EQ(WaitForSingleObject(server.info.hProcess, 20000), static_cast<DWORD>(WAIT_OBJECT_0));

    std::ifstream in(received, std::ios::binary);
    const std::string wire((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The server stores the lines undecoded, so ".leading dot" arrives as "..leading dot" and the
    // closing dot line is still there.
    EXPECT_EQ(wire, "Subject: hi\r\n\r\n..leading dot\r\nbody\r\n.\r\n");
    std::lock_guard<std::mutex> held(lock);
    // Comparing the whole list also proves that the message was checked exactly once. The 400 is
    // the object's type as the hook printed it.
    EXPECT_EQ(checked, std::vector<std::string>{"400 " + message});
}

namespace {

// A private network for a test whose programs are Python scripts; false, with the reason, without either.
bool EnterPrivateNetworkWithPython(std::string& why) {
    // Python is looked for first, so a test that cannot run leaves the process in the network it
    // was in.
    if (!std::filesystem::exists("/usr/bin/python3")) {
        why = "python3 is not installed";
        return false;
    }
    return Telvar::NetTest::EnterPrivateNetwork(why);
}

// The firewall (automatic mode, allowing every program) and the web filter, both on.
struct CWebProtection {
    // Both databases lie in the temporary folder, so the folder has to outlive this object.
    // Declare the network filter after it: the filter uses both components and must be destroyed
    // first.
    explicit CWebProtection(const TestSupport::TempFolder& temp)
        : firewall(WinPath(temp.Path() / "FirewallDB.db"), [](DWORD, const std::wstring&) { return 2; }),
          webFilter(WinPath(temp.Path() / "WebFilter.db")) {
        firewall.EnableFirewall(true);
        webFilter.Enable(true);
    }
    Firewall::CFirewallManager firewall;
    WebFilter::CWebFilter webFilter;
};

// Sends the request file's bytes as they are to the port, half-closes, and prints all that came back.
const char kRawClient[] = R"(import socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
s.sendall(open(sys.argv[2], 'rb').read()); s.shutdown(socket.SHUT_WR)
out = b''
while True:
    try:
        more = s.recv(65536)
    except ConnectionResetError:
        break
    if not more: break
    out += more
sys.stdout.write(out.decode('latin-1'))
)";

// One raw request stream with its expected outcome. The wire is a std::string because one case is
// built at run time with a header line of more than 70 KB.
struct BypassCase {
    const char* name;
    std::string wire;
    const char* answer;  // what the answer holds
    size_t reached;      // requests the server got
};

}  // namespace

// A request has to be either understood, and then judged by its host, or refused; in neither case
// may the blocked host's content come back.
TEST(NetworkFilterProxy, RequestsThatOnceSlippedPastTheWebFilterAreBlockedOrRefused) {
    std::string why;
    if (!EnterPrivateNetworkWithPython(why))
        GTEST_SKIP() << why;

    TestSupport::TempFolder temp;
    const std::filesystem::path script = temp.WriteFile("raw.py", kRawClient);
    TestSupport::HttpTestServer server([](const TestSupport::HttpTestRequest& request) {
        TestSupport::HttpTestAnswer answer;
        answer.body = "hello " + request.Header("host");
        return answer;
    });
    SetHttpPorts(std::to_wstring(server.Port()));
    CWebProtection protection(temp);
    Firewall::CFirewallManager& firewall = protection.firewall;
    WebFilter::CWebFilter& webFilter = protection.webFilter;
    ASSERT_GT(webFilter.AddUserRule(L"blocked.example", WebFilter::CategoryBlocked), 0);
    CNetworkFilter filter(&firewall, nullptr, &webFilter);
    ASSERT_TRUE(filter.Start());

    // Ends with the blank line that closes a header, so a case can append it as the last part of a
    // request.
    const std::string blocked = "Host: blocked.example\r\n\r\n";
    // A 403 means that the host was recognised in spite of the odd form; a 400 means that the
    // request was refused as malformed. In the pipelined case the first request is allowed and
    // reaches the server, hence 1, and the second is still judged by itself. In the last case the
    // POST names an allowed host, yet nothing reaches the server, neither it nor the GET behind
    // its body.
    const BypassCase cases[] = {
        {"leading CRLF", "\r\nGET / HTTP/1.1\r\n" + blocked, "HTTP/1.1 403", 0},
        {"lower-case method", "get / HTTP/1.1\r\n" + blocked, "HTTP/1.1 403", 0},
        {"long header line", "GET / HTTP/1.1\r\nX: " + std::string(70 * 1024, 'a') + "\r\n" + blocked,
         "HTTP/1.1 400", 0},
        {"trailing dot", "GET / HTTP/1.1\r\nHost: blocked.example.\r\n\r\n", "HTTP/1.1 403", 0},
        {"bad line before Host", "GET / HTTP/1.1\r\nbad line\r\n" + blocked, "HTTP/1.1 400", 0},
        {"pipelined after an allowed one",
         "GET / HTTP/1.1\r\nHost: fine.example\r\n\r\nGET / HTTP/1.1\r\n" + blocked, "HTTP/1.1 403", 1},
        {"two Transfer-Encodings",
         "POST / HTTP/1.1\r\nHost: fine.example\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: x\r\n\r\n"
         "0\r\n\r\nGET / HTTP/1.1\r\n" +
             blocked,
         "HTTP/1.1 400", 0},
    };
    for (const BypassCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The server is shared by the cases and its list keeps growing, so each case counts from
        // here.
        const size_t before = server.Requests().size();
        const std::filesystem::path request = temp.WriteFile("request", c.wire);
        const TestSupport::ProgramResult result = RunProgram(
            "/usr/bin/python3", L"\"" + script.wstring() + L"\" " + std::to_wstring(server.Port()) + L" \"" +
                                    request.wstring() + L"\"");
        // Searched anywhere in the output, because the pipelined case has the allowed request's
        // answer in front of the 403.
        EXPECT_NE(result.output.find(c.answer), std::string::npos) << result.output.substr(0, 300);
        EXPECT_EQ(result.output.find("hello blocked.example"), std::string::npos) << result.output;
        EXPECT_EQ(server.Requests().size() - before, c.reached);
    }
}

namespace {

// Opens five connections through the proxy to a listener of its own, prints how each went, waits until the
// proxy ends the idle ones, and tries once more.
const char kCapClient[] = R"(import socket, sys
port = int(sys.argv[1])
listener = socket.socket(); listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', port)); listener.listen(64)
def attempt():
    c = socket.socket(); c.settimeout(20)
    try:
        c.connect(('127.0.0.1', port)); return c
    except ConnectionRefusedError:
        return None
held = [attempt() for i in range(5)]
print(' '.join('ok' if c else 'refused' for c in held))
for c in held:
    if c:
        try:
            print('closed' if c.recv(1) == b'' else 'data')
        except ConnectionResetError:
            print('closed')
        except socket.timeout:
            print('open')
print('again ' + ('ok' if attempt() else 'refused'))
)";

// Creates the key if it is missing. The ASSERT leaves just this helper, not the test that called
// it. Set the numbers before the filter is built.
void SetMachineNumber(const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
}

}  // namespace

// The script is client and listener in one, so the refusals it prints come from the proxy's limit
// and not from a missing server.
TEST(NetworkFilterProxy, AUserGetsNoMoreThanItsShareOfTheProxyAndIdleConnectionsEnd) {
    std::string why;
    if (!EnterPrivateNetworkWithPython(why))
        GTEST_SKIP() << why;

    TestSupport::TempFolder temp;
    const std::filesystem::path script = temp.WriteFile("cap.py", kCapClient);
    // Fixed in advance, because the filter needs the port at its start, before the script binds
    // it.
    constexpr int kPort = 18090;
    SetHttpPorts(std::to_wstring(kPort));
    SetMachineNumber(L"TrafficProxyPerUser", 3);
    // Far below the script's 20 s socket timeout, so an idle connection ended by the proxy prints
    // "closed"; one left alone would print "open".
    SetMachineNumber(L"TrafficProxyIdleSeconds", 1);
    CWebProtection protection(temp);
    Firewall::CFirewallManager& firewall = protection.firewall;
    WebFilter::CWebFilter& webFilter = protection.webFilter;
    CNetworkFilter filter(&firewall, nullptr, &webFilter);
    ASSERT_TRUE(filter.Start());

    const TestSupport::ProgramResult result =
        RunProgram("/usr/bin/python3", L"\"" + script.wstring() + L"\" " + std::to_wstring(kPort));
    // With a share of 3, attempts one to three succeed and four and five are refused. The script
    // keeps its three sockets open, so the three "closed" lines are the proxy's doing, and "again
    // ok" shows that ended connections give their places back.
    EXPECT_EQ(result.output, "ok ok ok refused refused\nclosed\nclosed\nclosed\nagain ok\n");
}
