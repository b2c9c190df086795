/*
 * Runs the rule manager over a database file in a temporary folder and checks two halves of its
 * work: deciding a connection, and keeping the cached records of processes. The matching tests
 * store applications first, then fill a ConnectionInfo and a ProcessInfo by hand and ask for the
 * verdict, so the cache takes no part in them. The cache tests use process ids of started child
 * programs, of the test itself or of nobody, because the manager looks at the process behind an
 * id. The halves meet in the application ids: a cached record carries the ones that matching
 * starts from.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "TempFolder.h"
#include "wardhost/firewall/AppInfo.h"
#include "wardhost/firewall/FwRuleManager.h"

using namespace Firewall;

namespace {

// Parses addresses and ports from text, where an empty string leaves that condition open to any
// value. Direction and protocol are bit sets: 1 is inbound, 2 is outbound and 3 covers both, which
// is why the direction arrives as an int and is cast. A text that does not parse fails the test
// but still yields a rule, since a fatal assertion cannot stand in a function that returns a
// value.
Rule MakeRule(int direction, uint8_t protocol, const std::wstring& addresses, const std::wstring& ports,
              bool allow, bool enabled = true) {
    Rule rule;
    rule.direction = static_cast<Direction>(direction);
    rule.protocol = protocol;
    EXPECT_TRUE(ParseAddressRanges(rule.addresses, addresses));
    EXPECT_TRUE(ParsePortRanges(rule.ports, ports));
    rule.allow = allow;
    rule.enabled = enabled;
    return rule;
}

Application MakeApp(const std::wstring& path, ApplicationMode mode, RuleList rules = {}) {
    Application app;
    app.path = path;
    app.mode = mode;
    app.rules = std::move(rules);
    return app;
}

// A socket address from its text ("10.0.0.1:80", "[2001:db8::1]:443").
SOCKADDR_STORAGE Address(const std::wstring& text) {
    // Zeroed first, so the bytes that a shorter IPv4 address does not fill have a fixed value.
    SOCKADDR_STORAGE storage{};
    INT length = sizeof storage;
    // The conversion takes a pointer to writable characters, so it gets a copy and not the
    // caller's constant string.
    std::wstring copy = text;
    // IPv4 is tried first and a failure leads on to IPv6, so the caller need not name the family.
    if (WSAStringToAddressW(copy.data(), AF_INET, nullptr, reinterpret_cast<LPSOCKADDR>(&storage), &length) !=
        0) {
        // The length is both input and output, so it is set to the full size again before the
        // second attempt.
        length = sizeof storage;
        EXPECT_EQ(WSAStringToAddressW(copy.data(), AF_INET6, nullptr, reinterpret_cast<LPSOCKADDR>(&storage),
                                      &length),
                  0)
            << testing::PrintToString(text);
    }
    return storage;
}

class Matching : public ::testing::Test {
protected:
    Matching() : m_storage(TestSupport::WinPath(m_temp.Path()) + L"\\FirewallDB.db"), m_manager(m_storage) {}

    // The order of these members matters: the folder must exist before the storage opens its file
    // there, and the manager needs the storage. Destruction runs backwards, so the storage is gone
    // before its folder is.
    TestSupport::TempFolder m_temp;
    CFwStorage m_storage;
    CFwRuleManager m_manager;
};

// Up to four entries can take part in a decision: the process's user and system applications and
// the two globals, stored under id 0. In each decided row of the table exactly one of them
// applies, so the verdict shows which entry was reached.
TEST_F(Matching, TheFourEntryWalkDecidesConnections) {
    // User global: outbound telnet is blocked for everyone; a disabled rule takes no part.
    RuleList global = {MakeRule(2, ProtocolTcp, L"", L"23", false),
                       MakeRule(3, ProtocolTcp | ProtocolUdp, L"", L"", true, false)};
    ASSERT_TRUE(m_manager.UpdateApplication(0, nullptr, &global));
    int32_t a = m_manager.AddApplication(MakeApp(L"C:\\Apps\\a.exe", ModeByRules,
                                                 {MakeRule(2, ProtocolTcp, L"10.0.0.0/8", L"80,443", true),
                                                  MakeRule(1, ProtocolTcp, L"", L"3389", false),
                                                  MakeRule(2, ProtocolTcp, L"2001:db8::/32", L"443", true)}),
                                         false, false);
    int32_t b = m_manager.AddApplication(MakeApp(L"C:\\Apps\\b.exe", ModeAllowOutbound), false, false);
    int32_t c = m_manager.AddApplication(MakeApp(L"C:\\Apps\\c.exe", ModeBlockAll), false, false);
    int32_t d = m_manager.AddApplication(MakeApp(L"C:\\Apps\\d.exe", ModeAllowAll), false, false);
    ASSERT_GT(a, 0);
    ApplicationMap system;
    // Key 0 holds the system global entry; the other key is the id that the rows pass as
    // systemApp.
    system[0] = MakeApp(L"", ModeByRules,
                        {MakeRule(2, ProtocolUdp, L"", L"53", true),
                         MakeRule(1, ProtocolTcp, L"192.168.0.0/16", L"445", true)});
    system[3] = MakeApp(L"C:\\Apps\\a.exe", ModeByRules, {MakeRule(2, ProtocolTcp, L"", L"8080", true)});
    m_manager.SetSystemRules(system, {});

    struct Case {
        const char* what;
        int direction;
        int protocol;
        const wchar_t* remote;  // address and remote port
        USHORT localPort;
        // -1 stands for no application on that side; the globals are still consulted.
        int32_t userApp, systemApp;
        // Where decided is false, allowed says nothing about the outcome and just picks the
        // starting value of the verdict.
        bool decided, allowed;
    };
    const Case cases[] = {
        {"own rule allows", 2, 1, L"10.1.2.3:80", 40000, a, 3, true, true},
        {"user global decides first", 2, 1, L"10.1.2.3:23", 40000, a, 3, true, false},
        {"address misses, no other rule", 2, 1, L"11.0.0.1:80", 40000, a, 3, false, false},
        {"system application decides last", 2, 1, L"11.0.0.1:8080", 40000, a, 3, true, true},
        {"inbound matches the local port", 1, 1, L"10.1.2.3:5000", 3389, a, 3, true, false},
        {"inbound ignores the remote port", 1, 1, L"10.1.2.3:3389", 5000, a, 3, false, false},
        {"protocol bit of the system global", 2, 2, L"10.1.2.3:53", 40000, a, 3, true, true},
        {"mode 3 allows outbound", 2, 1, L"1.1.1.1:25", 40000, b, -1, true, true},
        {"mode 3 blocks inbound", 1, 1, L"1.1.1.1:25", 8000, b, -1, true, false},
        {"mode 1 blocks", 2, 1, L"1.1.1.1:80", 40000, c, -1, true, false},
        {"mode 0 allows inbound", 1, 1, L"1.1.1.1:80", 80, d, -1, true, true},
        {"system global inbound from its range", 1, 1, L"192.168.1.1:1234", 445, -1, -1, true, true},
        {"system global inbound from elsewhere", 1, 1, L"10.0.0.1:1234", 445, -1, -1, false, false},
        {"no application: only the globals", 2, 1, L"10.0.0.1:80", 40000, -1, -1, false, false},
        {"IPv6 in an IPv6 range", 2, 1, L"[2001:db8::5]:443", 40000, a, 3, true, true},
        {"IPv6 outside every IPv6 range", 2, 1, L"[2001:db9::5]:443", 40000, a, 3, false, false},
        {"IPv6 is not held by an IPv4 range", 2, 1, L"[::a01:203]:80", 40000, a, 3, false, false},
        {"IPv6 with a rule for any address", 2, 1, L"[2001:db9::5]:23", 40000, a, 3, true, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        SOCKADDR_STORAGE remote = Address(t.remote);
        // The local side stays an IPv4 address even in the IPv6 rows, because the rules' address
        // ranges are held against the remote side.
        SOCKADDR_STORAGE local = Address(L"10.9.9.9:" + std::to_wstring(t.localPort));
        ConnectionInfo connection;
        connection.direction = t.direction;
        connection.protocol = t.protocol;
        // The connection keeps pointers into the two locals above, so they have to live until the
        // verdict is returned.
        connection.localAddress = reinterpret_cast<const SOCKADDR*>(&local);
        connection.remoteAddress = reinterpret_cast<const SOCKADDR*>(&remote);
        ProcessInfo process;
        process.userAppId = t.userApp;
        process.systemAppId = t.systemApp;
        // Starting from the opposite of the expected answer shows that a decision was really
        // written: an allowed row starts at false and must become true, while an undecided one
        // starts at true and must stay so.
        bool verdict = !t.allowed;  // untouched when undecided
        EXPECT_EQ(m_manager.FindConnectionVerdict(verdict, connection, process), t.decided);
        EXPECT_EQ(verdict, !t.decided ? !t.allowed : t.allowed);
    }
}

TEST_F(Matching, RangesWithBytesAboveAnIpv4AddressNeverHoldIt) {
    // An IPv6 range whose last four bytes would hold 10.0.0.1: the leading bytes keep IPv4 out.
    int32_t app = m_manager.AddApplication(
        MakeApp(L"C:\\x.exe", ModeByRules,
                {MakeRule(3, ProtocolTcp, L"2001:db8::a00:0-2001:db8::a00:ff", L"", true)}),
        false, false);
    // As bytes this is 0a 00 00 01, and the range's last four run from 0a 00 00 00 to 0a 00 00 ff.
    SOCKADDR_STORAGE remote = Address(L"10.0.0.1:80");
    ConnectionInfo connection;
    connection.remoteAddress = reinterpret_cast<const SOCKADDR*>(&remote);
    connection.localAddress = reinterpret_cast<const SOCKADDR*>(&remote);
    ProcessInfo process;
    process.userAppId = app;
    bool verdict = false;
    EXPECT_FALSE(m_manager.FindConnectionVerdict(verdict, connection, process));
}

// Started programs, killed when the test ends.
struct CChild {
    PROCESS_INFORMATION pi{};
    BOOL ok = FALSE;
    // Takes the command line by value because CreateProcessW may write into the buffer it is
    // given.
    explicit CChild(std::wstring commandLine) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        ok = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &pi);
    }
    // Clearing the flag at the end makes a second call harmless, so a test may stop a child early
    // and the destructor will not close the handles twice.
    void Stop() {
        if (!ok)
            return;
        TerminateProcess(pi.hProcess, 1);
        // Termination is only requested by the call before, so the wait makes sure that the
        // process has ended.
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        ok = FALSE;
    }
    ~CChild() { Stop(); }
};

// Follows one image through the cache: a miss, a record added for the first process, a record
// derived for the second, and then changes of the applications that both must pick up.
TEST_F(Matching, ProcessCacheCopiesRecordsOfTheSameImage) {
    CChild first(L"sleep 60"), second(L"sleep 60");
    ASSERT_TRUE(first.ok && second.ok);
    DWORD p1 = first.pi.dwProcessId, p2 = second.pi.dwProcessId;
    std::wstring image;
    ASSERT_TRUE(GetProcessImagePath(image, p1));
    // Registered under the path the system reports for the child, since records find their
    // application by image path.
    int32_t app = m_manager.AddApplication(MakeApp(image, ModeAllowAll), false, false);

    // Null tells the caller to build a record and hand it to AddProcessInfo.
    EXPECT_EQ(m_manager.GetProcessInfo(p1), nullptr);  // nothing cached of this image yet
    auto built = std::make_shared<ProcessInfo>();
    built->processId = p1;
    built->imagePath = image;
    built->isSigned = true;
    // The application ids are not set in the built record; the manager looks them up while adding
    // it.
    ProcessInfoPtr cached = m_manager.AddProcessInfo(p1, built);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->userAppId, app);
    EXPECT_EQ(cached->systemAppId, -1);
    EXPECT_EQ(m_manager.GetProcessInfo(p1), cached);

    // Nothing was ever added for this id, so the signed flag can only have come from the first
    // child's record.
    ProcessInfoPtr copy = m_manager.GetProcessInfo(p2);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->processId, p2);
    EXPECT_EQ(copy->imagePath, image);
    EXPECT_TRUE(copy->isSigned);
    EXPECT_EQ(copy->userAppId, app);
    EXPECT_EQ(cached->processId, p1);  // the first record is not changed in place

    // Removing the application moves the records to none, adding one again finds them.
    ASSERT_TRUE(m_manager.RemoveApplication(app));
    // Records already handed out are snapshots: a fresh lookup shows -1, while the pointer taken
    // earlier still shows the removed id.
    EXPECT_EQ(m_manager.GetProcessInfo(p2)->userAppId, -1);
    EXPECT_EQ(cached->userAppId, app);
    int32_t again = m_manager.AddApplication(MakeApp(image, ModeBlockAll), false, false);
    EXPECT_EQ(m_manager.GetProcessInfo(p1)->userAppId, again);
    ApplicationMap system;
    system[9] = MakeApp(image, ModeAllowAll);
    // Loading system rules also renews cached records, and it leaves the lookup of user
    // applications apart.
    m_manager.SetSystemRules(system, {});
    EXPECT_EQ(m_manager.GetProcessInfo(p2)->systemAppId, 9);
}

// Unlike a readable process without a record, which yields null, one whose image cannot be read
// gets a record with no applications, so just the globals can decide for it.
TEST_F(Matching, UnreadableProcessesGetAnEmptyRecord) {
    const DWORD none = 0x7FFFFFF0;  // beyond the kernel's pid limit
    ProcessInfoPtr entry = m_manager.GetProcessInfo(none);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->processId, none);
    EXPECT_TRUE(entry->imagePath.empty());
    EXPECT_FALSE(entry->isSigned);
    EXPECT_FALSE(entry->ownProgram);
    EXPECT_EQ(entry->userAppId, -1);
    EXPECT_EQ(entry->systemAppId, -1);
    // The same pointer again, so the empty record was cached and not built anew.
    EXPECT_EQ(m_manager.GetProcessInfo(none), entry);
}

TEST_F(Matching, AReusedProcessIdDoesNotInheritAnotherProgramsRecord) {
    // A record left under this process id by a program that ended, whose id the system gave to this one.
    DWORD self = GetCurrentProcessId();
    int32_t other = m_manager.AddApplication(MakeApp(L"C:\\Apps\\ended.exe", ModeAllowAll), false, false);
    auto stale = std::make_shared<ProcessInfo>();
    stale->processId = self;
    stale->imagePath = L"C:\\Apps\\ended.exe";
    stale->startTime = 1;  // long before this process started
    // The record is accepted as given and finds its application by path, which sets up the wrong
    // owner for the lookup below.
    ASSERT_EQ(m_manager.AddProcessInfo(self, stale)->userAppId, other);

    // Two outcomes are right here: null, or a record of the program really running under the id.
    // Just the ended program's record must not return.
    ProcessInfoPtr entry = m_manager.GetProcessInfo(self);
    EXPECT_TRUE(entry == nullptr || entry->imagePath != L"C:\\Apps\\ended.exe");
    auto fresh = std::make_shared<ProcessInfo>();
    fresh->processId = self;
    ASSERT_TRUE(GetProcessImagePath(fresh->imagePath, self));
    // The first record under an id is normally kept, but a stale one gives way. No application has
    // this test's image, hence -1, and the start time was filled in by the manager.
    ProcessInfoPtr added = m_manager.AddProcessInfo(self, fresh);
    EXPECT_EQ(added->userAppId, -1);
    EXPECT_NE(added->startTime, 0u);
    EXPECT_EQ(m_manager.GetProcessInfo(self), added);  // the same process keeps its record
}

// Two threads add different records under one process id, and both must get back the same one.
// Either may win, so the test compares the results with each other and not with a path.
TEST_F(Matching, RacingAddsKeepTheFirstRecord) {
    CChild child(L"sleep 60");
    ASSERT_TRUE(child.ok);
    DWORD pid = child.pi.dwProcessId;
    ProcessInfoPtr results[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
        // The index is captured by value because the loop changes it while the threads run; each
        // thread then writes to its own slot and needs no lock.
        threads[i] = std::thread([&, i] {
            auto entry = std::make_shared<ProcessInfo>();
            entry->processId = pid;
            entry->imagePath = i == 0 ? L"C:\\one.exe" : L"C:\\two.exe";
            results[i] = m_manager.AddProcessInfo(pid, entry);
        });
    }
    // Joining comes before any read of the results, which makes both writes visible here.
    for (auto& thread : threads)
        thread.join();
    ASSERT_NE(results[0], nullptr);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(m_manager.GetProcessInfo(pid), results[0]);
}

}  // namespace
