// ServiceRpc's options, information and features over the real Core pipe, with a real kernel in this
// process: every option against its settings.db row, the information texts, and the features switched
// and checked by what their components then do.
#include <gtest/gtest.h>

#include <ProtocolFilters.h>
#include <nfapi.h>
#include <telvar/NetkitTest.h>
#include <telvar/NfapiTest.h>
#include <windows.h>
#include <winsock2.h>

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CoreClient.h"
#include "KernelFixture.h"
#include "qcl/StringConv.h"
#include "testsupport/LogCapture.h"
#include "wardhost/Rpc/RpcServer.h"
#include "store/CollectionIds.h"
#include "wardhost/webfilter/WebFilter.h"

using namespace RpcTests;
using QarvinAV::OperationFailed;
using TestSupport::ServiceLogCapture;

namespace {

// Each test talks to a real kernel through a server and a connected client that the fixture
// creates, then checks one action from several sides: the reply to the client, the row in the
// database file, the collection delta since a snapshot and the service log. Collections are
// compared by taking a snapshot first and asking for the changes after it, so the snapshot has to
// come before the action. The feature tests go further and push a connection, a web request or a
// mail through the test backends to see whether it is stopped. Tests that simulate a restart
// release the client, then the server, then rebuild the kernel.
QarvinAV::OptionID Option(int id) {
    return static_cast<QarvinAV::OptionID>(id);
}

// Members are built in declaration order and destroyed in reverse, so the client goes first, then
// the server, the log capture and finally the kernel's fixture. Keep that order when adding
// members.
class ServiceRpcOptionsTest : public ::testing::Test {
protected:
    // The kernel and the server already exist here, because member initialisers run before SetUp.
    // A failed assertion keeps the test body from running, so tests may use core without checking
    // it.
    void SetUp() override {
        core = Connect();
        ASSERT_TRUE(core);
    }

    // The stored text of an option, as a person inspecting settings.db would read it; none without a row.
    std::optional<std::string> Row(int id) const {
        // A separate connection to the file sees what has been stored there, not what the kernel
        // holds in memory. That is how a test tells a default in effect from a stored value.
        soci::session session(*soci::factory_sqlite3(),
                              "db=\"" + fixture.DataFile("settings.db").string() + "\"");
        std::string data;
        session << "SELECT data FROM settings WHERE id=" + std::to_string(id), soci::into(data);
        // A missing row and a row with empty text are different results: several options have an
        // empty default, and only the missing row shows that nothing was stored.
        if (!session.got_data())
            return std::nullopt;
        return data;
    }
    // The value makes the whole trip through the pipe, and a refusal by the service leaves this
    // method as OperationFailed, which the test of unknown ids relies on.
    std::wstring Get(int id) {
        std::wstring text;
        core->client.GetOption(text, Option(id));
        return text;
    }
    // Snapshot 0 yields the whole collection. The returned delta carries a snapshot of its own,
    // and passing that to a later call yields just what changed in between.
    QarvinAV::CollectionDelta Delta(int64_t collection, int64_t snapshot) {
        QarvinAV::CollectionDelta delta;
        core->client.GetCollectionDelta(delta, collection, snapshot);
        return delta;
    }

    CKernelFixture fixture;
    ServiceLogCapture log;  // after the fixture: its paths follow the fixture's drive map
    // Held by pointer so that a test can drop the server, rebuild the kernel and create a new
    // server on it within one fixture.
    std::unique_ptr<CRpcServer> server = std::make_unique<CRpcServer>(fixture.kernel, 5);
    std::unique_ptr<CCoreClient> core;
};

// Other exception types pass through and end the test. When nothing is thrown, the failure is
// recorded without stopping the caller, which then compares against a default-constructed object.
OperationFailed FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const OperationFailed& e) {
        return e;
    }
    ADD_FAILURE() << "no OperationFailed";
    return {};
}

// newText must differ from the default and be written the way the service prints it, because the
// loop over the table expects the same text from the option and from its row. A value such as
// "+0004" would be stored as sent but read back as "4".
struct OptionCase {
    int id;
    const wchar_t* defaultText;
    const wchar_t* newText;
};

// Every option of the core service, with its default and a value it accepts.
const OptionCase kOptions[] = {
    {15, L"1", L"0"},
    {6, L"1", L"0"},
    {16, L"128", L"4"},
    {4, L"3", L"-7"},
    {5, L"1", L"0"},
    {7, L"1", L"0"},
    {9, L"1", L"0"},
    {3, L"1", L"0"},
    {8, L"0", L"1"},
    {10, L"", L"proxy.example"},
    {11, L"0", L"65535"},
    {12, L"", L"alice"},
    {13, L"", L"pass word"},
    {14, L"0", L"1"},
    {17, L"", L"\u00e9t\u00e9"},
    {18, L"1", L"0"},
    {19, L"0", L"1"},
    {20, L"1", L"0"},
    {501, L"1", L"0"},
    {502, L"1", L"0"},
    {503, L"1", L"0"},
    {504, L"1", L"0"},
    {505, L"1", L"0"},
    {506, L"1", L"0"},
    {507, L"1", L"0"},
    {102, L"", L"1,2,3"},
    {21, L"0", L"1"},
};

}  // namespace

TEST_F(ServiceRpcOptionsTest, EveryOptionIsReadSetValidatedAndResetAgainstItsRow) {
    for (const OptionCase& c : kOptions) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Get(c.id), c.defaultText);
        // Defaults are not written to the database, so an untouched option has no row.
        EXPECT_FALSE(Row(c.id));
        EXPECT_TRUE(core->client.ValidateOption(Option(c.id), c.newText));
        core->client.SetOption(Option(c.id), c.newText);
        EXPECT_EQ(Get(c.id), c.newText);
        // The row holds UTF-8 while the client sends wide text. Option 17 has accented letters to
        // exercise that conversion; for plain ASCII values a wrong encoding could go unnoticed.
        EXPECT_EQ(Row(c.id), QCL::ToUtf8(c.newText));
        core->client.ResetOption(Option(c.id));
        EXPECT_EQ(Get(c.id), c.defaultText);
        EXPECT_FALSE(Row(c.id)) << "the reset removes the row, so the default applies at the next start";
    }
    // A value set survives the service; the text is kept as the client sent it.
    core->client.SetOption(Option(16), L"+0004");
    core->client.SetOption(Option(10), L"proxy.example");
    // The client and then the server are released before the kernel is replaced, as the server was
    // created on the old kernel. The new server must be given fixture.kernel again after the
    // rebuild.
    core.reset();
    server.reset();
    fixture.Rebuild();
    server = std::make_unique<CRpcServer>(fixture.kernel, 5);
    core = Connect();
    ASSERT_TRUE(core);
    // The restarted service converts the stored text to a number and prints it afresh, so the
    // client reads "4" although the row still holds "+0004".
    EXPECT_EQ(Get(16), L"4");
    EXPECT_EQ(Row(16), "+0004");
    EXPECT_EQ(Get(10), L"proxy.example");
    // The kernel's own typed read agrees with what the client sees for option 16.
    EXPECT_EQ(fixture.kernel->GetIntOption(QarvinAV::OptionFileMonitorAction), 4);
}

TEST_F(ServiceRpcOptionsTest, TextsThatDoNotConvertOrPassAreRefusedAndChangeNothing) {
    struct Refused {
        int id;
        const wchar_t* text;
    };
    // The cases for option 16 cover surrounding blanks, trailing characters, empty text,
    // hexadecimal and the first values outside a signed 32-bit integer: 2147483648 is one above
    // the maximum and -2147483649 one below the minimum. Option 15 accepts neither words nor 2,
    // and option 11 ends at 65535.
    const Refused refused[] = {
        {16, L" 5"},   {16, L"5x"},   {16, L"5 "}, {16, L""},   {16, L"2147483648"}, {16, L"-2147483649"},
        {16, L"0x10"}, {15, L"true"}, {15, L"2"},  {15, L" 1"}, {15, L""},           {11, L"65536"},
        {11, L"-1"},   {14, L"2"},
    };
    // Taken before the first refused call, so that one comparison after the loop covers all of
    // them.
    QarvinAV::CollectionDelta options = Delta(CollectionIds::Options, 0);
    for (const Refused& c : refused) {
        SCOPED_TRACE(std::to_string(c.id) + " '" + QCL::ToUtf8(c.text) + "'");
        const std::wstring before = Get(c.id);
        OperationFailed e = FailureOf([&] { core->client.SetOption(Option(c.id), c.text); });
        // The code is 0 for this failure and for an unknown id alike, so only the description
        // tells the two apart.
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.description, "Settings error: Value #ZZZ validation failed");
        EXPECT_EQ(Get(c.id), before);
        // No option in this list has been set yet in this test, so a row could only come from the
        // refused call.
        EXPECT_FALSE(Row(c.id));
    }
    EXPECT_TRUE(Delta(CollectionIds::Options, options.snapshot).changeList.empty())
        << "no change was announced";

    // The ends of the ranges are taken.
    const OptionCase taken[] = {
        {16, L"128", L"-2147483648"}, {16, L"128", L"2147483647"}, {11, L"0", L"65535"}, {14, L"0", L"1"}};
    for (const OptionCase& c : taken) {
        SCOPED_TRACE(QCL::ToUtf8(c.newText));
        core->client.SetOption(Option(c.id), c.newText);
        EXPECT_EQ(Get(c.id), c.newText);
    }

    // Setting the value an option holds stores and announces nothing.
    core->client.ResetOption(Option(16));
    // The loop above left option 16 at 2147483647. It is reset to 128 first, so that setting 128
    // is no change, and the snapshot is taken again because the accepted values and the reset were
    // changes themselves.
    options = Delta(CollectionIds::Options, 0);
    core->client.SetOption(Option(16), L"128");
    EXPECT_FALSE(Row(16));
    EXPECT_TRUE(Delta(CollectionIds::Options, options.snapshot).changeList.empty());
    // The counterpart to the empty delta: against the same snapshot a real change does show up,
    // which proves that the comparison can detect one.
    core->client.SetOption(Option(16), L"5");
    EXPECT_EQ(Delta(CollectionIds::Options, options.snapshot).changeList,
              (std::map<int64_t, bool>{{16, true}}));
}

// A positive answer from ValidateOption is no promise that SetOption will accept the text. For
// option 16, " 5" is valid here, yet SetOption refuses it because the conversion to a number
// fails.
TEST_F(ServiceRpcOptionsTest, ValidationJudgesOnlyOptionsThatHaveAValidator) {
    struct Case {
        int id;
        const wchar_t* text;
        bool valid;
    };
    // Options 11 and 14 are the ones with a validator, and for them text that does not convert
    // counts as invalid instead of raising an error. Options 15, 4 and 16 have none, so
    // unconvertible text passes.
    const Case cases[] = {
        {11, L"70000", false},
        {11, L"65535", true},
        {11, L"-1", false},
        {11, L"", false},
        {11, L"1x", false},
        {14, L"2", false},
        {14, L"x", false},
        {14, L"0", true},
        // Without a validator the text is not even converted.
        {15, L"yes", true},
        {4, L"x", true},
        {16, L" 5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " '" + QCL::ToUtf8(c.text) + "'");
        EXPECT_EQ(core->client.ValidateOption(Option(c.id), c.text), c.valid);
        EXPECT_FALSE(Row(c.id)) << "validation stores nothing";
    }
    auto lines = log.Rpc();
    // This start line is unique to the first case, so its count is exact. The finish lines carry
    // just the result, which several cases share, so those are checked with a lower bound.
    EXPECT_EQ(ServiceLogCapture::Count(lines, "[ValidateOption] STARTED: { id=11 value='70000' }"), 1u);
    EXPECT_GE(ServiceLogCapture::Count(lines, "[ValidateOption] FINISHED { RET=0 }"), 1u);
    EXPECT_GE(ServiceLogCapture::Count(lines, "[ValidateOption] FINISHED { RET=1 }"), 1u);
}

// Ids below and above the known ones are tried. ValidateOption fails as well: an option without a
// validator is accepted, but an id without an option is an error.
TEST_F(ServiceRpcOptionsTest, AnIdThatNoOptionHasFailsEveryOptionCall) {
    const std::function<void()> calls[] = {
        [&] { Get(1); },
        [&] { core->client.SetOption(Option(1), L"1"); },
        [&] { core->client.ValidateOption(Option(1), L"1"); },
        [&] { core->client.ResetOption(Option(1)); },
        [&] { core->client.SetOption(Option(600), L""); },
    };
    for (const auto& call : calls) {
        OperationFailed e = FailureOf(call);
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.description, "Settings error: Invalid identifier #ZZZ");
    }
    // One entry in the list calls GetOption, so its failure is expected in the log exactly once.
    EXPECT_EQ(
        ServiceLogCapture::Count(log.Rpc(), "[GetOption] FAILED: Settings error: Invalid identifier #ZZZ"),
        1u);
}

TEST_F(ServiceRpcOptionsTest, InformationTexts) {
    // The expected number comes from the engine the kernel has loaded, so the test does not depend
    // on a particular engine build.
    std::shared_ptr<AvCore::CAvCore> engine = CKernelTestAccess(*fixture.kernel).m_coreLoader->GetCore();
    ASSERT_TRUE(engine);
    const std::wstring bases = fixture.kernel->GetBasesVersion();
    EXPECT_FALSE(bases.empty());
    struct Case {
        int id;
        std::wstring text;
    };
    const Case cases[] = {
        {1, std::to_wstring(engine->GetInfoValue())},
        {2, L"1.0.0"},  // the first line of app.ver
        {3, bases},
        {7, L""},
        {0, L""},
        {-1, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // The text starts non-empty so that an empty answer for ids 7, 0 and -1 proves the call
        // overwrote it. Unknown ids give empty text here, where the option calls would fail.
        std::wstring text = L"not filled";
        core->client.QueryInformation(text, static_cast<QarvinAV::InformationID>(c.id));
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(ServiceLogCapture::Count(log.Rpc(), "[QueryInformation] STARTED: { id=7 }"), 1u);
}

namespace {

// A running program of its own image, ended with the object.
class CProgram {
public:
    // The copy gives the process an image path that no other program has, so a firewall rule on
    // that path applies to it alone. The parent folders are created as needed and an earlier copy
    // is overwritten.
    explicit CProgram(const std::filesystem::path& image) {
        std::filesystem::create_directories(image.parent_path());
        std::filesystem::copy_file("/usr/bin/sleep", image,
                                   std::filesystem::copy_options::overwrite_existing);
        m_path = WinPath(image);
        // The quotes keep a path with spaces in one piece. The string is a local, writable one
        // because CreateProcessW may modify its command line. The argument makes the program end
        // by itself after 120 seconds, which must outlast the test's connections.
        std::wstring commandLine = L"\"" + m_path + L"\" 120";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // An EXPECT is used because the ASSERT macros return from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &m_info));
    }
    // Termination is asynchronous, so the destructor waits up to 10 seconds for the process to
    // end, and closes the process handle only after the wait that needs it.
    ~CProgram() {
        TerminateProcess(m_info.hProcess, 0);
        WaitForSingleObject(m_info.hProcess, 10000);
        CloseHandle(m_info.hThread);
        CloseHandle(m_info.hProcess);
    }
    DWORD Pid() const { return m_info.dwProcessId; }
    const std::wstring& Path() const { return m_path; }

private:
    std::wstring m_path;
    PROCESS_INFORMATION m_info{};
};

// An outgoing connection of the process, as the packet filter's test backend reports it; what became of it.
Nfapi::Test::ConnectionState ConnectFrom(DWORD pid) {
    // The connection is synthetic: no socket is opened, and the process id is what ties it to a
    // program. Fields not set below stay zero.
    NF_TCP_CONN_INFO info{};
    info.processId = pid;
    info.direction = NF_D_OUT;
    info.ip_family = AF_INET;
    SOCKADDR_IN local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    // Ports and addresses go into the structures in network byte order, hence the conversions from
    // the host-order constants.
    local.sin_port = htons(40000);
    remote.sin_port = htons(80);
    local.sin_addr.S_un.S_addr = htonl(0x7F000001);
    remote.sin_addr.S_un.S_addr = htonl(0x0A000002);
    std::memcpy(info.localAddress, &local, sizeof local);
    std::memcpy(info.remoteAddress, &remote, sizeof remote);
    // Held while the firewall's decision thread looks at the program.
    return Nfapi::Test::WaitDecided(Nfapi::Test::ConnectTcp(info), 20000);
}

}  // namespace

TEST_F(ServiceRpcOptionsTest, FeaturesOutsideTheTableChangeNothing) {
    // The monitors change their feature status while starting. Without this wait such a change
    // could fall after the snapshot and be mistaken for an effect of the calls below.
    ASSERT_TRUE(fixture.WaitForStarts());
    const QarvinAV::CollectionDelta features = Delta(CollectionIds::Features, 0);
    const QarvinAV::CollectionDelta options = Delta(CollectionIds::Options, 0);
    // Unknown feature ids are ignored without an error, unlike unknown option ids. Switching on
    // and switching off are both tried, with ids between, below and far below the known ones.
    core->client.EnableFeature(static_cast<QarvinAV::FeatureID>(3), true);
    core->client.EnableFeature(static_cast<QarvinAV::FeatureID>(0), false);
    core->client.EnableFeature(static_cast<QarvinAV::FeatureID>(-4), false);
    EXPECT_TRUE(Delta(CollectionIds::Features, features.snapshot).changeList.empty());
    EXPECT_TRUE(Delta(CollectionIds::Options, options.snapshot).changeList.empty());
    // Status 0 is the answer for an unknown feature; known ones report 1 for on and 2 for off.
    EXPECT_EQ(core->client.GetFeatureStatus(static_cast<QarvinAV::FeatureID>(3)), 0);
    EXPECT_EQ(ServiceLogCapture::Count(log.Rpc(), "[EnableFeature] STARTED: { id=0 enable=0 }"), 1u);
}

TEST_F(ServiceRpcOptionsTest, TheFeaturesCollectionStartsFromEveryComponentsState) {
    // The monitors start on threads of their own after the kernel is built (here the filter's driver
    // cannot load, so the file monitor ends stopped); the firewall and web filter are as their options say.
    ASSERT_TRUE(fixture.WaitForStarts());
    std::shared_ptr<CFMonitor> monitor = CKernelTestAccess(*fixture.kernel).m_fileMonitor;
    // The expected status is derived from the monitor itself, since whether it could start depends
    // on the machine.
    EXPECT_EQ(core->client.GetFeatureStatus(QarvinAV::FeatureFileMonitor), monitor->IsStarted() ? 1 : 2);
    EXPECT_EQ(core->client.GetFeatureStatus(QarvinAV::FeatureMailMonitor), QarvinAV::FeatureStatusOn);
    EXPECT_NE(CKernelTestAccess(*fixture.kernel).m_mailMonitor->IsRunning(), 0);
    EXPECT_EQ(core->client.GetFeatureStatus(QarvinAV::FeatureFirewall), 1);
    EXPECT_EQ(core->client.GetFeatureStatus(QarvinAV::FeatureWebFilter), 1);
    // From snapshot 0 every feature in the table is listed by its id, whether it is on or off. Id
    // 3 is absent, matching the test above.
    EXPECT_EQ(Delta(CollectionIds::Features, 0).changeList,
              (std::map<int64_t, bool>{{1, true}, {2, true}, {4, true}, {5, true}}));

    // A kernel whose options have them off starts with them off.
    core->client.EnableFeature(QarvinAV::FeatureFirewall, false);
    core->client.EnableFeature(QarvinAV::FeatureWebFilter, false);
    // Same restart order as for the options: client, server, kernel. The new kernel can know the
    // features are off only from what the old one stored.
    core.reset();
    server.reset();
    fixture.Rebuild();
    server = std::make_unique<CRpcServer>(fixture.kernel, 5);
    core = Connect();
    ASSERT_TRUE(core);
    EXPECT_EQ(core->client.GetFeatureStatus(QarvinAV::FeatureFirewall), 2);
    EXPECT_EQ(core->client.GetFeatureStatus(QarvinAV::FeatureWebFilter), 2);
    EXPECT_FALSE(fixture.kernel->Firewall().IsFirewallEnabled());
}

TEST_F(ServiceRpcOptionsTest, TheFirewallSwitchedOffLetsABlockedProgramThroughAndOnAgainNot) {
    // The kernel's network filter puts the firewall in front of the packet filter's test backend.
    ASSERT_TRUE(Nfapi::Test::IsRunning());
    // Writing the placeholder file yields a path inside the fixture, whose folder then holds the
    // program's image.
    CProgram program(fixture.WriteFile("apps/x", "").parent_path() / "blocked");
    // The rule has to exist before the first connection. Its own mode blocks everything, so a
    // connection that gets through later can be put down to the firewall being off.
    ASSERT_GT(fixture.kernel->Firewall().AddApplication(program.Path(), Firewall::ModeBlockAll, nullptr), 0);
    EXPECT_EQ(ConnectFrom(program.Pid()), Nfapi::Test::ConnectionState::Blocked);

    // Taken after the rule is in place and before the switch, so that the delta below shows
    // exactly feature 4.
    QarvinAV::CollectionDelta features = Delta(CollectionIds::Features, 0);
    core->client.EnableFeature(QarvinAV::FeatureFirewall, false);
    EXPECT_EQ(ConnectFrom(program.Pid()), Nfapi::Test::ConnectionState::Allowed);
    // The feature is switched through its option, so the new state is stored in row 18 and would
    // survive a restart.
    EXPECT_EQ(Row(18), "0");
    EXPECT_EQ(core->client.GetFeatureStatus(QarvinAV::FeatureFirewall), 2);
    features = Delta(CollectionIds::Features, features.snapshot);
    EXPECT_EQ(features.changeList, (std::map<int64_t, bool>{{4, true}}));

    core->client.EnableFeature(QarvinAV::FeatureFirewall, true);
    EXPECT_EQ(ConnectFrom(program.Pid()), Nfapi::Test::ConnectionState::Blocked);
    // Switching on again stores "1" explicitly; unlike ResetOption it does not remove the row,
    // although 1 is the default.
    EXPECT_EQ(Row(18), "1");
    EXPECT_EQ(core->client.GetFeatureStatus(QarvinAV::FeatureFirewall), 1);
    // Switched again to the state it has: the option is unchanged, the component is still told.
    core->client.EnableFeature(QarvinAV::FeatureFirewall, true);
    EXPECT_EQ(ConnectFrom(program.Pid()), Nfapi::Test::ConnectionState::Blocked);
    EXPECT_EQ(ServiceLogCapture::Count(log.Rpc(), "[EnableFeature] STARTED: { id=4 enable=0 }"), 1u);
}

TEST_F(ServiceRpcOptionsTest, TheWebFilterSwitchedOffLetsABlockedPageThroughAndOnAgainNot) {
    // The kernel's network filter runs on the traffic kit's test backend; a page of a host the user blocked
    // reaches it as a whole object of one connection.
    ASSERT_GT(fixture.kernel->WebFilter().AddUserRule(L"blocked.test", WebFilter::CategoryBlocked), 0);
    // Sends one request through the filter and tells whether it was answered with the block page
    // instead of being passed on. Both outcomes post exactly one object, so the answer lies in its
    // content.
    auto blocked = [&] {
        // The object is released through its own free(), hence the custom deleter.
        std::unique_ptr<ProtocolFilters::PFObject, void (*)(ProtocolFilters::PFObject*)> request(
            Netkit::ParseHttpObject(ProtocolFilters::PF_OBJECT_HTTP_REQUEST,
                                    "GET / HTTP/1.1\r\nHost: blocked.test\r\n\r\n"),
            [](ProtocolFilters::PFObject* object) { object->free(); });
        EXPECT_TRUE(Netkit::Test::DeliverObject(1, request.get()));
        // Every call expects a single posted object, so the objects of one delivery must be taken
        // before the next one.
        std::vector<Netkit::Test::PostedObject> posted = Netkit::Test::TakePosted();
        EXPECT_EQ(posted.size(), 1u);
        // The emptiness check guards the index, as the EXPECT above does not stop the lambda.
        // rfind with position 0 tests for a prefix.
        return !posted.empty() && posted[0].wire.rfind("HTTP/1.1 403 Forbidden\r\n", 0) == 0;
    };
    EXPECT_TRUE(blocked());
    core->client.EnableFeature(QarvinAV::FeatureWebFilter, false);
    // The request right after the switch already passes, with no waiting: EnableFeature has taken
    // effect when it returns. The mail monitor below needs polling instead.
    EXPECT_FALSE(blocked()) << "the request goes on as it came";
    EXPECT_EQ(Row(20), "0");
    EXPECT_EQ(core->client.GetFeatureStatus(QarvinAV::FeatureWebFilter), QarvinAV::FeatureStatusOff);
    core->client.EnableFeature(QarvinAV::FeatureWebFilter, true);
    EXPECT_TRUE(blocked());
    EXPECT_EQ(Row(20), "1");
    EXPECT_EQ(core->client.GetFeatureStatus(QarvinAV::FeatureWebFilter), QarvinAV::FeatureStatusOn);
}

TEST_F(ServiceRpcOptionsTest, TheMailMonitorSwitchedOffPassesAnInfectedMailAndOnAgainCleansIt) {
    // A received message with an infected attachment, as the kernel's network filter gets it from the kit.
    const std::string message =
        "From: Carol <carol@example.org>\r\nTo: dave@example.net\r\nSubject: Invoice\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
        "--b1\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
        "--b1\r\nContent-Type: application/octet-stream; name=\"eicar.com\"\r\n"
        "Content-Disposition: attachment; filename=\"eicar.com\"\r\n\r\n" +
        EngineSamples::Eicar() + "\r\n--b1--\r\n";
    // What goes on to the mail client, and whether the interface was told of a threat.
    struct Outcome {
        std::string wire;
        bool notified = false;
    };
    // Delivers the mail once and gathers both effects, the text passed on and the notification.
    // The mail object is built anew each time, so a cleaned copy from one round cannot affect the
    // next.
    auto receive = [&] {
        std::unique_ptr<ProtocolFilters::PFObject, void (*)(ProtocolFilters::PFObject*)> mail(
            ProtocolFilters::PFObject_Create(ProtocolFilters::PF_OBJECT_POP3_MAIL, 1),
            [](ProtocolFilters::PFObject* object) { object->free(); });
        mail->getStream(ProtocolFilters::PF_MAIL_MESSAGE)
            ->write(message.data(), static_cast<uint32_t>(message.size()));
        EXPECT_TRUE(Netkit::Test::DeliverObject(7, mail.get()));
        Outcome outcome;
        std::vector<Netkit::Test::PostedObject> posted = Netkit::Test::TakePosted();
        EXPECT_EQ(posted.size(), 1u);
        if (!posted.empty())
            outcome.wire = posted[0].wire;
        // The notification is fetched in each round, even when none is expected. One left over
        // from the first round would otherwise make the round with the monitor off look as if a
        // threat had been reported.
        QarvinAV::MailNotification notice;
        core->client.GetMailNotification(notice);
        outcome.notified = notice.isValid && notice.threatName == L"Telvar.Test.EICAR";
        return outcome;
    };
    // The monitor changes state on a thread of its own, so this polls every 10 ms for up to 30
    // seconds. The state is read once more after the loop, so running out of time returns false;
    // the reported feature status must agree at that moment too.
    auto running = [&](bool on) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((CKernelTestAccess(*fixture.kernel).m_mailMonitor->IsRunning() != 0) != on &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return (CKernelTestAccess(*fixture.kernel).m_mailMonitor->IsRunning() != 0) == on &&
               core->client.GetFeatureStatus(QarvinAV::FeatureMailMonitor) ==
                   (on ? QarvinAV::FeatureStatusOn : QarvinAV::FeatureStatusOff);
    };
    // Option 6 is on by default: the kernel started the monitor.
    ASSERT_TRUE(fixture.WaitForStarts());
    // Asserted, not just expected: a mail delivered while the monitor is still in the other state
    // would say nothing about the switch.
    ASSERT_TRUE(running(true));
    Outcome cleaned = receive();
    EXPECT_TRUE(cleaned.notified);
    // Cleaning means that the sample's text is gone from what goes on to the client; the message
    // itself is still posted.
    EXPECT_EQ(cleaned.wire.find(EngineSamples::Eicar()), std::string::npos) << cleaned.wire;

    core->client.EnableFeature(QarvinAV::FeatureMailMonitor, false);
    EXPECT_EQ(Row(6), "0");
    // The row changes with the call, but the monitor stops later, so the mail must wait for this.
    ASSERT_TRUE(running(false));
    Outcome passed = receive();
    EXPECT_FALSE(passed.notified);
    EXPECT_NE(passed.wire.find(EngineSamples::Eicar()), std::string::npos) << "passed unchecked";

    core->client.EnableFeature(QarvinAV::FeatureMailMonitor, true);
    EXPECT_EQ(Row(6), "1");
    ASSERT_TRUE(running(true));
    // The same infected message is caught again, which shows that the monitor can be restarted
    // within one kernel and is not merely marked as on.
    cleaned = receive();
    EXPECT_TRUE(cleaned.notified);
    EXPECT_EQ(cleaned.wire.find(EngineSamples::Eicar()), std::string::npos) << cleaned.wire;
}
