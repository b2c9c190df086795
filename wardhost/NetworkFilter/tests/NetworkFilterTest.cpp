// The network filter on the packet filter's and the kit's test backends, with a real firewall, web filter
// and mail monitor: the rules it registers, the filters it attaches, how it routes objects and data.
#include "wardhost/NetworkFilter/NetworkFilter.h"

#include <ProtocolFilters.h>
#include <nfapi.h>
#include <telvar/NetTest.h>
#include <telvar/NetkitTest.h>
#include <telvar/NfapiTest.h>
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "qcl/Log.h"
#include "testsupport/LogCapture.h"
#include "wardhost/firewall/FirewallManager.h"
#include "wardhost/mailmonitor/EmailMonitor.h"
#include "wardhost/webfilter/WebFilter.h"

using namespace ProtocolFilters;
using TestSupport::WinPath;

namespace {

// Kit objects are released through their own free() and not with delete, so a unique_ptr needs
// this deleter.
struct ObjectFree {
    void operator()(PFObject* object) const {
        if (object)
            object->free();
    }
};
using ObjectPtr = std::unique_ptr<PFObject, ObjectFree>;

// Milliseconds; the upper bound of the waits, so that a broken step fails the test and does not
// hang it.
constexpr uint32_t kWait = 10000;

// The machine's list of HTTP ports; null removes it.
void SetHttpPorts(const wchar_t* ports) {
    // The filter reads the list when it starts, so set it before Make. The stored size counts the
    // terminating null, as a string value in the registry requires; with the value removed the
    // filter falls back to its default ports.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard\\NetworkFilter", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (ports)
        RegSetValueExW(key, L"HttpPorts", 0, REG_SZ, reinterpret_cast<const BYTE*>(ports),
                       static_cast<DWORD>((wcslen(ports) + 1) * sizeof(wchar_t)));
    else
        RegDeleteValueW(key, L"HttpPorts");
    RegCloseKey(key);
}

// An outgoing IPv4 connection to 127.0.0.1. Port and address are in network byte order, and the
// whole socket address is copied into the byte array that the packet filter uses for either
// family.
NF_TCP_CONN_INFO Connection(DWORD processId, uint16_t remotePort) {
    NF_TCP_CONN_INFO info;
    info.processId = processId;
    info.direction = NF_D_OUT;
    info.ip_family = AF_INET;
    SOCKADDR_IN remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(remotePort);
    remote.sin_addr.S_un.S_addr = htonl(0x7F000001);
    std::memcpy(info.remoteAddress, &remote, sizeof remote);
    return info;
}

// Without a body it builds a GET, otherwise a POST with its length: Request("blocked.example",
// "q=1") carries Content-Length: 3. The caller owns the object and frees it.
PFObject* Request(const std::string& host, const std::string& body = {}) {
    std::string wire =
        (body.empty() ? "GET / HTTP/1.1\r\nHost: " : "POST / HTTP/1.1\r\nHost: ") + host + "\r\n";
    if (!body.empty())
        wire += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return Netkit::ParseHttpObject(PF_OBJECT_HTTP_REQUEST, wire + "\r\n" + body);
}

// The text goes into the message stream as it is, with no doubled dots and no closing dot line;
// those appear when the object is serialized. The caller owns the result.
PFObject* Mail(PF_ObjectType type, const std::string& text) {
    PFObject* object = PFObject_Create(type, 1);
    object->getStream(PF_MAIL_MESSAGE)->write(text.data(), static_cast<uint32_t>(text.size()));
    return object;
}

class NetworkFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before a filter is made, because the filter starts the packet filter in its
        // constructor.
        ASSERT_TRUE(Telvar::NetTest::SetTrafficFilterBackend(L"test"));
        m_firewall = std::make_unique<Firewall::CFirewallManager>(
            WinPath(m_temp.Path() / "FirewallDB.db"), [](DWORD, const std::wstring&) { return 2; });
        m_webFilter = std::make_unique<WebFilter::CWebFilter>(WinPath(m_temp.Path() / "WebFilter.db"));
        // The one rule of the fixture; whether it takes effect depends on the web filter being
        // switched on, which is left to the tests.
        ASSERT_GT(m_webFilter->AddUserRule(L"blocked.example", WebFilter::CategoryBlocked), 0);
        m_mail = std::make_unique<CEmailMonitor>(nullptr, nullptr);
    }

    // The filter with the components named; mail goes through the hooks.
    std::unique_ptr<CNetworkFilter> Make(bool firewall, bool mail, bool web) {
        // The hooks capture the fixture, so a filter must not outlive it; the tests keep theirs in
        // local variables. Part checks of mail have no hook here and so go to the monitor itself.
        NetworkFilterHooks hooks;
        hooks.tickCount = [this] { return m_tick.load(); };
        hooks.mailDirections = [this] { return m_directions.load(); };
        // While m_checkMail is empty the message is handed back as it came, which means that it
        // passes.
        hooks.checkMail = [this](PFObject* object) { return m_checkMail ? m_checkMail(object) : object; };
        return std::make_unique<CNetworkFilter>(firewall ? m_firewall.get() : nullptr,
                                                mail ? m_mail.get() : nullptr,
                                                web ? m_webFilter.get() : nullptr, hooks);
    }

    // Declared first and therefore destroyed last: the databases in the folder are closed before
    // the folder goes.
    TestSupport::TempFolder m_temp;
    std::unique_ptr<Firewall::CFirewallManager> m_firewall;
    std::unique_ptr<WebFilter::CWebFilter> m_webFilter;
    std::unique_ptr<CEmailMonitor> m_mail;
    // Atomic, because the keep-alive test moves the clock while a check runs on another thread.
    std::atomic<DWORD> m_tick{1000};
    std::atomic<int32_t> m_directions{3};
    // A plain member, so set it while no delivery is running.
    std::function<PFObject*(PFObject*)> m_checkMail;
};

}  // namespace

TEST_F(NetworkFilterTest, RegistersTheRulesItsComponentsNeedAndStopsBothFilters) {
    struct Case {
        bool firewall, mail, web;
        std::vector<std::tuple<int32_t, uint8_t, uint32_t>> rules;
    };
    // Protocol, direction and filtering flag of a rule, in the order in which the loop below
    // collects them; 6 is TCP and 17 is UDP.
    const std::tuple<int32_t, uint8_t, uint32_t> tcp{6, 3, 18}, udp{17, 3, 2};
    // Any one component brings in the TCP rule, while the UDP rule depends on the firewall alone.
    // With no component the filter still runs, but without rules.
    const Case cases[] = {{false, false, false, {}},
                          {true, false, false, {tcp, udp}},
                          {false, true, false, {tcp}},
                          {false, false, true, {tcp}},
                          {true, true, true, {tcp, udp}}};
    for (const Case& c : cases) {
        // Made before the filter, since the first message is logged from the constructor. The
        // inner block then destroys the filter, so that the stop messages are captured too.
        TestSupport::LogCapture log(QCL::Log::Get("netfilter"));
        {
            auto filter = Make(c.firewall, c.mail, c.web);
            ASSERT_TRUE(Nfapi::Test::IsRunning());
            ASSERT_TRUE(Netkit::Test::IsRunning());
            std::vector<std::tuple<int32_t, uint8_t, uint32_t>> rules;
            for (const NF_RULE& rule : Nfapi::Test::Rules())
                rules.emplace_back(rule.protocol, rule.direction, rule.filteringFlag);
            EXPECT_EQ(rules, c.rules) << c.firewall << c.mail << c.web;
            // That it does nothing is proved further down: a real second start would add lines to
            // the log.
            EXPECT_TRUE(filter->Start()) << "a second start is a no-op";
        }
        EXPECT_FALSE(Nfapi::Test::IsRunning());
        EXPECT_FALSE(Netkit::Test::IsRunning());
        // The expected log is built from the case: four lines without components, five with TCP
        // alone and six with the firewall. The comparison is exact, so order and count matter.
        std::vector<std::string> lines{"Starting NetworkFilter"};
        if (!c.rules.empty())
            lines.push_back("Registering TCP filters");
        if (c.firewall)
            lines.push_back("Registering UDP filters");
        lines.insert(lines.end(),
                     {"NetworkFilter started", "Stopping NetworkFilter", "NetworkFilter stopped"});
        EXPECT_EQ(log.Messages(), lines);
    }
}

// The kit is started before the packet filter. Each block occupies one of the two in advance, so
// that the filter's own attempt to start it fails.
TEST_F(NetworkFilterTest, AKitOrPacketFilterThatCannotStartLeavesItOff) {
    PFEventsDefault* other = nullptr;
    struct Other : PFEventsDefault {
    } sink;
    other = &sink;
    {
        // The kit now belongs to another sink, so the filter cannot have it and must not go on to
        // the packet filter.
        ASSERT_TRUE(pf_init(other, L""));
        TestSupport::LogCapture log(QCL::Log::Get("netfilter"));
        { auto filter = Make(true, true, true); }
        // Two lines and no stop message, although the filter was destroyed in between.
        EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Starting NetworkFilter",
                                                            "Failed to initialize ProtocolFilters"}));
        EXPECT_FALSE(Nfapi::Test::IsRunning());
        pf_free();
    }
    {
        // Here the kit starts and the packet filter then refuses, so the filter has to undo the
        // step that did succeed.
        ASSERT_EQ(nf_init("Qnf", pf_getNFEventHandler()), NF_STATUS_SUCCESS);
        TestSupport::LogCapture log(QCL::Log::Get("netfilter"));
        auto filter = Make(false, false, true);
        EXPECT_FALSE(Netkit::Test::IsRunning()) << "the kit is freed again";
        EXPECT_EQ(log.Messages(), (std::vector<std::string>{"Starting NetworkFilter",
                                                            "Failed to init netfilter driver : -1"}));
        // The test's own packet filter is released before the filter object goes, and the
        // destructor must then find nothing to stop.
        nf_free();
        filter.reset();
        EXPECT_EQ(log.Messages().size(), 2u) << "a filter that never started stops nothing";
    }
}

TEST_F(NetworkFilterTest, EachConnectionGetsTheFiltersOfItsComponentsPortAndProcess) {
    const std::filesystem::path system = m_temp.Make("sys");
    // Both programs are copies of sleep and differ just in name: one is the exact name in
    // capitals, the other merely begins with it.
    std::filesystem::copy_file("/usr/bin/sleep", system / "SVCHOST.EXE");
    std::filesystem::copy_file("/usr/bin/sleep", system / "svchost.exe.old");
    // Sleeps for 30 s, so that the process is still alive when the filter looks up its program.
    // The lambda returns a value, so a fatal assertion cannot be used in it.
    auto start = [&](const char* name) {
        std::wstring commandLine = L"\"" + WinPath(system / name) + L"\" 30";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &info));
        return info;
    };
    PROCESS_INFORMATION svchost = start("SVCHOST.EXE"), lookalike = start("svchost.exe.old");
    const DWORD self = GetCurrentProcessId();

    struct Case {
        bool firewall, mail, web;
        DWORD process;
        uint16_t port;
        int32_t directions;
        std::vector<PF_FilterType> filters;
        const wchar_t* httpPorts = nullptr;  // the machine's setting, when not the default
    };
    const std::vector<PF_FilterType> http{PF_FILTER_PROXY, PF_FILTER_HTTP};
    // Direction 1 brings POP3, 2 brings SMTP, 3 both and 0 neither. Ports 995, 465 and 5432 get
    // nothing even with the mail monitor present. The svchost process is left alone, but the
    // lookalike is not, nor is a connection whose process id is 999999. A configured list replaces
    // the default, so with 9000-9001 port 80 is no longer served and the range's upper end is; a
    // list that cannot be read leaves the default in place.
    const Case cases[] = {
        {true, false, false, self, 80, 3, {}},
        {false, true, true, self, 80, 3, http},
        {false, true, true, self, 8080, 3, http},
        {true, true, false, self, 110, 1, {PF_FILTER_PROXY, PF_FILTER_POP3}},
        {true, true, false, self, 110, 2, {}},
        {true, true, false, self, 25, 2, {PF_FILTER_PROXY, PF_FILTER_SMTP}},
        {true, true, true, self, 587, 3, {PF_FILTER_PROXY, PF_FILTER_SMTP}},
        {true, true, false, self, 25, 0, {}},
        {true, true, true, self, 995, 3, {}},
        {true, true, false, self, 465, 3, {}},
        {true, true, true, self, 5432, 3, {}},
        {true, false, true, svchost.dwProcessId, 80, 3, {}},
        {true, false, true, lookalike.dwProcessId, 80, 3, http},
        {false, false, true, 999999, 80, 3, http},
        {false, false, true, self, 9001, 3, http, L"9000-9001"},
        {false, false, true, self, 80, 3, {}, L"9000-9001"},
        {false, false, true, self, 80, 3, http, L"bad, list"},
    };
    for (const Case& c : cases) {
        // Written for each case, null included, so that one case's list does not carry over into
        // the next.
        SetHttpPorts(c.httpPorts);
        auto filter = Make(c.firewall, c.mail, c.web);
        // Set after the filter was made: the directions are asked for when a connection arrives,
        // not at the start.
        m_directions = c.directions;
        const ENDPOINT_ID id = Nfapi::Test::ConnectTcp(Connection(c.process, c.port));
        ASSERT_NE(id, 0u);
        EXPECT_EQ(Netkit::Test::Filters(id), c.filters) << c.process << " " << c.port << " " << c.directions;
        // A connection without a filter leaves user mode at its first data; the data goes on either way.
        Nfapi::Test::SendData(id, "abc");
        Nfapi::Test::ReceiveData(id, "de");
        EXPECT_EQ(Nfapi::Test::TakeSent(id), "abc");
        EXPECT_EQ(Nfapi::Test::TakeDelivered(id), "de");
        // Filtering is switched off for exactly those connections that got no filter.
        EXPECT_EQ(Nfapi::Test::FilteringDisabled(id), c.filters.empty());
    }
    // The programs are ended and waited for before the fixture removes the folder they were
    // started from.
    for (PROCESS_INFORMATION* info : {&svchost, &lookalike}) {
        TerminateProcess(info->hProcess, 0);
        WaitForSingleObject(info->hProcess, kWait);
        CloseHandle(info->hThread);
        CloseHandle(info->hProcess);
    }
}

TEST_F(NetworkFilterTest, TheWebFilterJudgesOnlyWhileItAndTheFirewallAreOn) {
    auto filter = Make(true, false, true);
    struct Case {
        bool web, firewall;
        bool judged;
    };
    // The case with both on comes last on purpose: the checks after the loop need that state.
    for (const Case c : {Case{false, true, false}, Case{true, false, false}, Case{true, true, true}}) {
        m_webFilter->Enable(c.web);
        m_firewall->EnableFirewall(c.firewall);
        ObjectPtr blocked(Request("blocked.example", "q=1"));
        // Taken before the delivery, to compare with what is posted afterwards.
        const std::string wire = Netkit::SerializeObject(blocked.get());
        // The request has a body, so a verdict is due at the first part: drop when judged, pass
        // when nobody judges.
        EXPECT_EQ(Netkit::Test::DeliverPart(1, blocked.get()), c.judged ? PF_PART_DROP : PF_PART_PASS)
            << "what nobody judges streams on";
        auto posted = Netkit::Test::TakePosted();
        if (c.judged) {
            ASSERT_EQ(posted.size(), 1u);
            EXPECT_EQ(posted[0].type, PF_OBJECT_HTTP_RESPONSE);
            EXPECT_EQ(posted[0].wire.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << posted[0].wire;
        } else {
            EXPECT_TRUE(posted.empty());
        }
        // Something is posted in either case, the request itself or the page in its place, so the
        // count alone does not tell them apart and the bytes are compared.
        ASSERT_TRUE(Netkit::Test::DeliverObject(1, blocked.get()));
        posted = Netkit::Test::TakePosted();
        ASSERT_EQ(posted.size(), 1u);
        // The equality must hold exactly when the request is not judged, hence the negation.
        EXPECT_EQ(posted[0].wire == wire, !c.judged) << "the object itself goes on unless it is judged";
    }

    // A part without content waits for more; one that passes is let through as it streams.
    ObjectPtr head(Request("fine.example"));
    // A GET without a body has no content in its part, so the verdict is put off even though the
    // host is allowed.
    EXPECT_EQ(Netkit::Test::DeliverPart(1, head.get()), PF_PART_CONTINUE);
    ObjectPtr fine(Request("fine.example", "x"));
    EXPECT_EQ(Netkit::Test::DeliverPart(1, fine.get()), PF_PART_PASS);
    ObjectPtr mail(Mail(PF_OBJECT_SMTP_MAIL, "Subject: s\r\n\r\nbody\r\n"));
    // Mail is collected whole even though this filter has no mail monitor.
    EXPECT_EQ(Netkit::Test::DeliverPart(1, mail.get()), PF_PART_COLLECT);
    EXPECT_TRUE(Netkit::Test::TakePosted().empty());
}

TEST_F(NetworkFilterTest, MailGoesThroughTheMonitorAndARewrittenMessageReplacesIt) {
    auto filter = Make(false, true, true);
    // Replaces incoming mail with a new object and returns outgoing mail as it came, which covers
    // both answers of a monitor that lets mail through.
    m_checkMail = [](PFObject* object) -> PFObject* {
        if (object->getType() != PF_OBJECT_POP3_MAIL)
            return object;
        return Mail(PF_OBJECT_POP3_MAIL, "Subject: cleaned\r\n\r\n");
    };
    ObjectPtr incoming(Mail(PF_OBJECT_POP3_MAIL, "Subject: infected\r\n\r\n.dot\r\n"));
    ASSERT_TRUE(Netkit::Test::DeliverObject(4, incoming.get()));
    ObjectPtr outgoing(Mail(PF_OBJECT_SMTP_MAIL, "Subject: fine\r\n\r\n.dot\r\n"));
    ASSERT_TRUE(Netkit::Test::DeliverObject(5, outgoing.get()));
    auto posted = Netkit::Test::TakePosted();
    ASSERT_EQ(posted.size(), 2u);
    // Nothing of the original message is left; the closing dot line is added when the message is
    // written out.
    EXPECT_EQ(posted[0].wire, "Subject: cleaned\r\n\r\n.\r\n");
    // ".dot" becomes "..dot" on the wire, as SMTP and POP3 require for a line that starts with a
    // dot.
    EXPECT_EQ(posted[1].wire, "Subject: fine\r\n\r\n..dot\r\n.\r\n");

    // Null is the monitor's way to drop a message. The same object can be delivered again because
    // the test still owns it.
    m_checkMail = [](PFObject*) -> PFObject* { return nullptr; };
    ASSERT_TRUE(Netkit::Test::DeliverObject(5, outgoing.get()));
    EXPECT_TRUE(Netkit::Test::TakePosted().empty()) << "a dropped message sends nothing";
}

TEST_F(NetworkFilterTest, AnSmtpClientWaitingOnAHeldScanGetsOneKeepAliveLinePerFifteenSeconds) {
    auto filter = Make(false, true, false);
    m_directions = 2;
    const ENDPOINT_ID id = Nfapi::Test::ConnectTcp(Connection(GetCurrentProcessId(), 25));
    ASSERT_EQ(Netkit::Test::Filters(id), (std::vector<PF_FilterType>{PF_FILTER_PROXY, PF_FILTER_SMTP}));

    // The lock guards the two flags, through which the test and the thread that delivers the
    // message take turns.
    std::mutex lock;
    std::condition_variable changed;
    bool scanning = false, release = false;
    // Reports that the check has begun, then blocks until the test lets it go or kWait runs out,
    // so a failed test still ends.
    m_checkMail = [&](PFObject* object) {
        std::unique_lock<std::mutex> held(lock);
        scanning = true;
        changed.notify_all();
        changed.wait_for(held, std::chrono::milliseconds(kWait), [&] { return release; });
        return object;
    };
    ObjectPtr message(Mail(PF_OBJECT_SMTP_MAIL, "Subject: long\r\n\r\nbody\r\n"));
    // Starts a check of the message that waits until it is let go.
    auto holdScan = [&] {
        {
            std::lock_guard<std::mutex> held(lock);
            // Both flags are reset before the thread starts; a reset after that could wipe out the
            // signal of a check already under way.
            scanning = release = false;
        }
        std::thread scan([&] { Netkit::Test::DeliverObject(id, message.get()); });
        std::unique_lock<std::mutex> held(lock);
        // Once the hook has been entered the waiting period has begun, so the test may move the
        // clock from here on.
        EXPECT_TRUE(changed.wait_for(held, std::chrono::milliseconds(kWait), [&] { return scanning; }));
        return scan;
    };
    auto letGo = [&](std::thread& scan) {
        {
            std::lock_guard<std::mutex> held(lock);
            // Changed under the lock, so that the notification cannot fall between the hook's test
            // of the flag and its wait.
            release = true;
        }
        changed.notify_all();
        // After the join the delivery is over, so what it posted can be read.
        scan.join();
    };
    // Sets the clock, sends a command toward the server and returns what the client was given. The
    // command itself must go through unchanged, whether or not a line is due.
    auto keepAliveAfter = [&](DWORD tick, const char* command) {
        m_tick = tick;
        Nfapi::Test::SendData(id, command);
        EXPECT_EQ(Nfapi::Test::TakeSent(id), command);
        return Nfapi::Test::TakeDelivered(id);
    };

    std::thread scan = holdScan();
    // The tick at which the check began, read before the steps move the clock.
    const DWORD start = m_tick;
    struct Step {
        DWORD after;
        bool keepAlive;
    };
    // Due only once its deadline has passed, and then not again for another 15 s.
    for (const Step step :
         {Step{15000, false}, Step{15001, true}, Step{16000, false}, Step{30001, false}, Step{30002, true}}) {
        EXPECT_EQ(keepAliveAfter(start + step.after, "RSET\r\n"),
                  step.keepAlive ? "250-Transmission in progress\r\n" : "")
            << step.after;
    }
    Nfapi::Test::ReceiveData(id, "250 OK\r\n");
    EXPECT_EQ(Nfapi::Test::TakeDelivered(id), "250 OK\r\n") << "only data toward the server brings the line";
    letGo(scan);
    auto posted = Netkit::Test::TakePosted();
    // The held message is posted once; the keep-alive lines went straight to the client and do not
    // appear among the posted objects.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].type, PF_OBJECT_SMTP_MAIL);

    // Once the check is done the client waits no more: no line before the replies that follow.
    EXPECT_EQ(keepAliveAfter(start + 100000, "QUIT\r\n"), "");

    // The deadline survives the tick count's wrap.
    m_tick = 0xFFFFF000u;
    scan = holdScan();
    EXPECT_EQ(keepAliveAfter(0xFFFFF000u + 15001, "NOOP\r\n"), "250-Transmission in progress\r\n");
    letGo(scan);
    Netkit::Test::TakePosted();

    // The close forgets the connection: no line for it any more.
    Nfapi::Test::CloseTcp(id);
    // The sum wraps to 95904, far beyond 25905, the deadline after the last line, so timing cannot
    // be what keeps the answer empty.
    m_tick = 0xFFFFF000u + 100000;
    Nfapi::Test::SendData(id, "QUIT\r\n");
    EXPECT_EQ(Nfapi::Test::TakeDelivered(id), "");
}
