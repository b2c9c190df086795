// The AuxServiceRpc server of the application object on a real Aux pipe: what it reads back, the
// callback connection to the interface's GUIRpc server, and the calls it keeps from unprivileged peers.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "AuxServiceRpc.h"
#include "GUIRpc.h"
#include "rpc/PipeNames.h"
#include "rpc/Protocol.h"
#include "rpc/TSessionFactory.h"
#include "rpc/TThreadPoolServer.h"
#include "rpc/TWin32PipeClient.h"
#include "rpc/TWin32PipeServer.h"
#include "qcl/StringConv.h"
#include "tendhost/Rpc/AuxApp.h"
#include "tendhost/banner/BannerManager.h"
#include "tendhost/common/Folders.h"
#include "tendhost/common/PcId.h"
#include "tendhost/common/ServiceControl.h"
#include "tendhost/executor/DelayedExecutor.h"
#include "tendhost/senders/SenderManager.h"
#include "tendhost/senders/ServerData.h"
#include "tendhost/senders/VirusStatSender.h"
#include "tendhost/update/UpdateHandler.h"
#include "tendhost/update/storage/UpdateHistory.h"
#include "telvar/Pipe.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UserProcess.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <thrift/transport/TTransportException.h>

#include <mutex>
#include <vector>

#include "HttpTestServer.h"
#include "publish/UpdatePublisher.h"
#include "publish/UpdateServerAnswer.h"
#include "wardhost/avcore/CoreLoader.h"

namespace fs = std::filesystem;
using apache::thrift::transport::TWin32PipeClient;

namespace {

// Polls the condition every 10 ms and gives up after 20 seconds. The condition runs at least once,
// on the calling thread, so it may make RPC calls through the test's client. It suits results that
// a background thread delivers after the RPC call has returned.
bool WaitFor(const std::function<bool()>& condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A client's pipe; the server listens a moment after it started, so the client retries.
std::shared_ptr<TWin32PipeClient> OpenPipe(const char* name) {
    // Attempts 0 to 200 make 201 tries with 200 pauses of 25 ms, about 5 seconds in all, before
    // the last exception is passed on to the caller.
    for (int attempt = 0;; ++attempt) {
        try {
            return std::make_shared<TWin32PipeClient>(name);
        } catch (const apache::thrift::transport::TTransportException&) {
            if (attempt == 200)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
}

// Writes one text setting of the product, or deletes it when the value is empty, so passing ""
// puts the setting back to absent. The result of the deletion is dropped: deleting a setting that
// was not there still returns ERROR_SUCCESS.
LONG SetProductText(const char* name, const std::string& value) {
    HKEY key = nullptr;
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Telvar Fullguard", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    // The stored size counts the terminating zero, as REG_SZ expects: "users" is written as 6
    // bytes.
    if (value.empty())
        RegDeleteValueA(key, name);
    else
        status = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return status;
}

// The number counterpart of SetProductText. It has no way to delete: 0 is stored as a value like
// the others.
LONG SetProductDword(const char* name, DWORD value) {
    HKEY key = nullptr;
    LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Telvar Fullguard", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    status = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
    return status;
}

// The RPC methods take narrow strings with Windows paths, while the tests build native ones; paths
// passed to the service go through here.
std::string Winish(const fs::path& native) {
    return WideToAnsi(TestSupport::WinPath(native));
}

// Runs the whole service object inside the test process, with a loopback HTTP server in place of
// the product's sites and one client connected as the test's own user. Tests act through m_client
// and then look at three places: the service's components, the requests the web server recorded,
// and the registry or files.
class AuxServer : public ::testing::Test {
protected:
    // The web server calls this lambda for its requests, so a test can change the answers later
    // through Answer without restarting the server. The lock is held while the answer is being
    // made; an answer function that called Answer itself would deadlock.
    AuxServer()
        : m_web([this](const TestSupport::HttpTestRequest& request) {
              std::lock_guard<std::mutex> lock(m_webLock);
              return m_webAnswer(request);
          }) {
        fs::create_directories(TestSupport::ProcessTempDir() / "root/var/lib");
        // The maker's servers are the loopback server; the statistics cache starts empty.
        for (const char* setting : {"UploadServer", "StatServer", "WebServer"})
            SetProductText(setting, m_web.BaseUrl());
        // The two extra sites are different paths on the same server, so the connectivity test can
        // tell from the request target which site was asked.
        SetProductText("VendorSite", m_web.BaseUrl() + "/vendor");
        SetProductText("SearchSite", m_web.BaseUrl() + "/search");
        fs::create_directories(m_temp.Path() / "tmp");
        SetEnvironmentVariableW(L"TMPDIR", (m_temp.Path() / "tmp").wstring().c_str());
        fs::remove(TestSupport::ProcessTempDir() / "root/var/lib/Telvar Fullguard/stats_cache.db");
        CInstallDateKeeper keeper;
        // The pipe group is set before the service starts, as an installation sets it: its sockets are the
        // group's. The tests' users of the pipes are in group "users".
        SetProductText("PipeGroup", "users");
        m_app = std::make_unique<CAuxApp>(QarvinAV::AuxPipeName);
        m_app->StartServer(2);
        // Connected after StartServer. OpenPipe covers the short time in which the pipe isn't
        // listening yet.
        m_client = std::make_unique<QarvinAV::AuxServiceRpcClient>(
            QarvinAV::rpc::MakeClientProtocol(OpenPipe(QarvinAV::AuxPipeName)));
    }

    // "Stat" is cleared because one test switches it on. AdminGroup is not reset here, so a test
    // whose outcome depends on it sets it itself.
    ~AuxServer() override {
        // The client and the service go before the folder their temporary files were in.
        m_client.reset();
        m_app.reset();
        SetProductText("Stat", "");
        SetEnvironmentVariableW(L"TMPDIR", nullptr);
    }

    // The service lives in this process, so tests can read a component directly and see what a
    // call left behind even when its RPC answer says nothing.
    CDelayedExecutor& Executor() { return *m_app->SessionFactory()->Components().delayedExecutor; }
    const CAuxComponents& Components() { return m_app->SessionFactory()->Components(); }
    // Replaces the answer function under the lock, since the server may be reading it for a
    // request at that moment. What the new function captures by reference must stay alive while
    // requests can still come in.
    void Answer(std::function<TestSupport::HttpTestAnswer(const TestSupport::HttpTestRequest&)> answer) {
        std::lock_guard<std::mutex> lock(m_webLock);
        m_webAnswer = std::move(answer);
    }
    // Filters the recorded requests by exact target, so a query string would make a request miss.
    // It returns copies, which stay valid while further requests arrive.
    std::vector<TestSupport::HttpTestRequest> RequestsTo(const std::string& target) {
        std::vector<TestSupport::HttpTestRequest> found;
        for (const TestSupport::HttpTestRequest& request : m_web.Requests())
            if (request.target == target)
                found.push_back(request);
        return found;
    }

    // Members are destroyed in reverse order, so the temporary folder goes last. The lock and the
    // answer function stand before m_web for the same reason: they exist before the server can
    // call them and outlive it.
    TestSupport::TempFolder m_temp;
    std::mutex m_webLock;  // guards m_webAnswer
    std::function<TestSupport::HttpTestAnswer(const TestSupport::HttpTestRequest&)> m_webAnswer =
        [](const TestSupport::HttpTestRequest&) { return TestSupport::HttpTestAnswer(); };
    TestSupport::HttpTestServer m_web;
    std::unique_ptr<CAuxApp> m_app;
    std::unique_ptr<QarvinAV::AuxServiceRpcClient> m_client;
};

TEST_F(AuxServer, ReadsBackTheMachineIdentifierAndTheDaysOfUse) {
    // The identifier is an unsigned 32-bit value but travels as int32_t, so it is cast back before
    // comparing; 0xFFFFFFFE, for example, would arrive as -2.
    EXPECT_EQ(static_cast<uint32_t>(m_client->GetPCID()), CPcId::Instance().Value());
    EXPECT_EQ(m_client->GetPCID(), m_client->GetPCID());
    // The day of installation itself counts, so the answer on the first day is 1 and not 0.
    EXPECT_EQ(m_client->GetApplicationWorkDays(), 1);
    EXPECT_TRUE(ReadInstallDate().has_value());
}

TEST_F(AuxServer, UpdateHistoryEntriesReadBack) {
    // The history is one object for the whole process, so the test can write an entry directly and
    // read it back over the pipe without running an update. The size check below needs the history
    // to have been empty before.
    CUpdateHistory& history = CUpdateHistory::Instance();
    // The abbreviation and the old version are taken out of this command line, the version without
    // its quotes; the new version comes separately through SetNewVersion.
    history.Begin("update -ProductVersion=\"1.2.3.4\" -ProductAbbreviation=RIVAZ -WriteVersion=1");
    history.SetNewVersion("1.2.3.5");
    history.End(true);
    ASSERT_EQ(m_client->GetUpdaterHistorySize(), 1);
    QarvinAV::UpdaterHistoryEntry entry;
    m_client->GetUpdaterHistoryEntry(entry, 0);
    EXPECT_EQ(entry.abbr, "RIVAZ");
    EXPECT_EQ(entry.oldVersion, "1.2.3.4");
    EXPECT_EQ(entry.newVersion, "1.2.3.5");
    EXPECT_TRUE(entry.succeeded);
    // Past the end: the empty entry.
    m_client->GetUpdaterHistoryEntry(entry, 1);
    // The variable still held the first entry, so equality with an empty one also proves that an
    // index past the end overwrites the result instead of leaving it alone.
    EXPECT_EQ(entry, QarvinAV::UpdaterHistoryEntry());
}

TEST_F(AuxServer, ShutdownFromAnAdministratorEnablesThePrivilegeAndAsksForPowerOff) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "only root holds the shutdown privilege";
    // The test's own machine only records the request; set before the call that could end it.
    ASSERT_EQ(SetProductDword("DryShutdown", 1), ERROR_SUCCESS);
    EXPECT_TRUE(m_client->ShutdowsSystem());
    // The file is compared as a whole, so it must hold this one request and nothing from an
    // earlier run. The restart test reads it before and after instead.
    EXPECT_EQ(TestSupport::ReadFile(TestSupport::ProcessTempDir() / "run/shutdown.requests"),
              "flags=0x18 reason=0x80040001\n");
}

// An over-long command raises no error at the client: the call returns normally, and the refusal
// shows only in the log and in the unchanged queue. The short command afterwards shows that the
// queue still accepts work.
TEST_F(AuxServer, OverLongDelayedCommandIsRefusedAndLogged) {
    TestSupport::LogCapture log(QCL::Log::Get("main"));
    m_client->ExecuteDelayed(std::string(3000, 'x'), 3600);
    EXPECT_EQ(Executor().QueuedCount(), 0u);
    EXPECT_NE(log.Text().find("command line of 3000 bytes refused"), std::string::npos) << log.Text();
    m_client->ExecuteDelayed("C:\\later.exe", 3600);
    EXPECT_EQ(Executor().QueuedCount(), 1u) << "root may queue commands";
}

// The interface's GUIRpc callback server, counting what reaches it.
class CGuiRecorder : public QarvinAV::GUIRpcNull {
public:
    void OnStartUpdate() override {
        ++s_startUpdate;
        Add("StartUpdate");
    }
    // Keeps the latest percentage and stays out of the call list, because the number of progress
    // calls can vary and would spoil an exact comparison of the list.
    void OnDownloadProgress(const int32_t percent) override { s_progress = percent; }
    void OnUpToDate() override {
        ++s_upToDate;
        Add("UpToDate");
    }
    // Only the fact is recorded, not the size, so expected lists don't depend on the byte count of
    // a published update.
    void OnUpdateSize(const int32_t) override { Add("UpdateSize"); }
    void OnStartDownload() override { Add("StartDownload"); }
    void OnFinishDownload() override { Add("FinishDownload"); }
    // The code follows the name after a space, so a test can match the start, "FinishUpdate", or
    // the full text with its code.
    void OnFinishUpdate(const int32_t code) override { Add("FinishUpdate " + std::to_string(code)); }
    void OnFailed(const int32_t code) override { Add("Failed " + std::to_string(code)); }
    void OnVersion(const QarvinAV::RpcString& version) override { Add("Version " + std::string(version)); }
    void OnStartScript() override { Add("StartScript"); }
    void OnFinishScript() override { Add("FinishScript"); }
    void OnBanner(const QarvinAV::BannerInfo& banner) override {
        std::lock_guard<std::mutex> guard(s_lock);
        s_banners.push_back(banner);
    }
    // Returns a copy made under the lock, since the callback server's threads may add a banner
    // while the test is reading.
    static std::vector<QarvinAV::BannerInfo> Banners() {
        std::lock_guard<std::mutex> guard(s_lock);
        return s_banners;
    }
    // The update calls in arrival order.
    static std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(s_lock);
        return s_calls;
    }
    static void Add(const std::string& call) {
        std::lock_guard<std::mutex> guard(s_lock);
        s_calls.push_back(call);
    }
    // The session factory creates the recorder from its type, so a test has no instance to ask and
    // the results have to be static. They therefore carry over between tests in one process: a
    // test that counts must clear them first or compare with an earlier size.
    static std::mutex s_lock;
    static std::vector<std::string> s_calls;
    static std::vector<QarvinAV::BannerInfo> s_banners;
    static std::atomic<int> s_startUpdate;
    static std::atomic<int> s_progress;
    static std::atomic<int> s_upToDate;
};
std::mutex CGuiRecorder::s_lock;
std::vector<std::string> CGuiRecorder::s_calls;
std::vector<QarvinAV::BannerInfo> CGuiRecorder::s_banners;
std::atomic<int> CGuiRecorder::s_startUpdate{0};
std::atomic<int> CGuiRecorder::s_progress{0};
std::atomic<int> CGuiRecorder::s_upToDate{0};

// Plays the interface: while an object of this class exists, a real GUIRpc server listens on the
// callback pipe under the test's own user. Destroying it is how a test makes the interface go
// away.
class CGuiServer {
public:
    CGuiServer() {
        auto factory =
            std::make_shared<apache::thrift::server::TSessionFactory_0<QarvinAV::GUIRpcProcessor,
                                                                       CGuiRecorder, QarvinAV::GUIRpcIf>>();
        m_server = std::make_unique<QarvinAV::rpc::TThreadPoolServer>(
            factory,
            std::make_shared<apache::thrift::transport::TWin32PipeServer>(QarvinAV::GuiCallbackPipeName),
            std::make_shared<QarvinAV::rpc::CBufferedTransportFactory>(),
            QarvinAV::rpc::MakeProtocolFactory(), 2);
        // serve() blocks until the server is stopped, so it needs its own thread. The constructor
        // then waits for a connection to succeed, so a test can register right after it without
        // racing the start.
        m_thread = std::thread([this] { m_server->serve(); });
        // Listening once a probe connection gets through.
        OpenPipe(QarvinAV::GuiCallbackPipeName);
    }
    // Stop has to come before join: serve() would not return otherwise and join would wait
    // forever. Without the join, destroying a running std::thread would terminate the program.
    ~CGuiServer() {
        m_server->stop();
        m_thread.join();
    }

private:
    std::unique_ptr<QarvinAV::rpc::TThreadPoolServer> m_server;
    std::thread m_thread;
};

TEST_F(AuxServer, RegisterConnectionTakesOnlyTheInterfacesCallbackServer) {
    GUIRPCConnection& gui = m_app->GetGuiConnection();
    gui.OnStartUpdate();  // before any registration: skipped, no error
    // Type 3 is the right type, but with no server behind the callback pipe the registration
    // answers false instead of raising an error.
    EXPECT_FALSE(
        m_client->RegisterConnection(static_cast<QarvinAV::RpcServers>(3), QarvinAV::GuiCallbackPipeName))
        << "nobody listens yet";
    {
        CGuiServer server;
        // The server is listening by now, so these refusals come from the type alone.
        for (int type : {0, 1, 2, 4})
            EXPECT_FALSE(m_client->RegisterConnection(static_cast<QarvinAV::RpcServers>(type), "x")) << type;
        EXPECT_FALSE(gui.IsConnected());
        // The connect string is ignored: the service opens its fixed callback pipe whatever the
        // client sends here.
        EXPECT_TRUE(m_client->RegisterConnection(static_cast<QarvinAV::RpcServers>(3), "any name at all"));
        EXPECT_TRUE(gui.IsConnected());
        EXPECT_FALSE(m_client->RegisterConnection(static_cast<QarvinAV::RpcServers>(1), "x"));
        EXPECT_TRUE(gui.IsConnected()) << "another type leaves the connection as it was";

        gui.OnStartUpdate();
        EXPECT_EQ(CGuiRecorder::s_startUpdate, 1) << "a two-way call has its answer when it returns";
        gui.OnDownloadProgress(42);
        // Polled, unlike the call above: the return of OnDownloadProgress is not taken as proof
        // that the value has arrived.
        EXPECT_TRUE(WaitFor([] { return CGuiRecorder::s_progress == 42; }));
    }
    // The interface went: the next call fails on the pipe and drops the connection; later ones are skipped.
    gui.OnUpToDate();
    // The server's end is noticed by the call that fails on the pipe, not at the moment the server
    // stops, so OnUpToDate has to be made before this check.
    EXPECT_FALSE(gui.IsConnected());
    gui.OnUpToDate();
    EXPECT_EQ(CGuiRecorder::s_upToDate, 0);
}

// Every privileged call raises OperationFailed with the core pipes' text and changes nothing; the plain
// update and the reading calls stay open to the pipe group.
TEST_F(AuxServer, PrivilegedCallsAreRefusedToAPeerOutsideTheAdminGroup) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "a client of another user needs root to start";
    // The stranger may use the pipes (group "users"), but is no administrator.
    ASSERT_EQ(SetProductText("PipeGroup", "users"), ERROR_SUCCESS);
    // An earlier test may have left AdminGroup set. Deleting it brings back the default group,
    // "telvar-admin", which the expected refusal text names.
    SetProductText("AdminGroup", "");
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    // Something for AutoRunEnable(false) to remove: if the refusal came too late, the query at the
    // end of the test would no longer find it.
    const char entry[] = "C:\\telvar.exe /min";
    RegSetValueExA(run, "Telvar Fullguard", 0, REG_SZ, reinterpret_cast<const BYTE*>(entry), sizeof(entry));

    // The probe runs as another user and must be able to walk down to the socket, so the folders
    // from the socket's own up to the root are opened to others.
    TestSupport::CUserProcess::OpenPathToOthers(
        fs::path(Platform::PipeSocketPath(QarvinAV::AuxPipeName)).parent_path(), fs::path("/"));
    TestSupport::TempFolder folder;
    fs::path output = folder.WriteFile("client.txt", "");
    // The probe's output goes to this file under the other user's rights, hence the wide
    // permissions on the file and on the way to it.
    fs::permissions(output, fs::perms::all);
    TestSupport::CUserProcess::OpenPathToOthers(output.parent_path(), fs::path("/"));
    TestSupport::LogCapture log(QCL::Log::Get("rpc"));
    // Handed to the probe explicitly, so that it resolves the pipe name to the same socket as the
    // service under test.
    const char* runDir = getenv("TELVAR_RUN_DIR");
    // One row per probe argument. "probe" is the name printed before "=", "method" the one the
    // service puts into its refusal; they differ for StartUpdateScript, which yields
    // "StartUpdateScript=refused: StartUpdate with these options: ...".
    struct Refused {
        const char* probe;
        const char* method;
        const char* what;
    } refused[] = {
        {"ExecuteDelayed", "ExecuteDelayed", "runs a command"},
        {"StopAvKernelService", "StopAvKernelService", "stops the protection"},
        {"StopAvFirewallService", "StopAvFirewallService", "stops the protection"},
        {"ShutdowsSystem", "ShutdowsSystem", "shuts the machine down"},
        {"RebootSystem", "RebootSystem", "restarts the machine"},
        {"AutoRunEnable", "AutoRunEnable", "changes how the protection starts"},
        {"StartSendingFile", "StartSendingFile", "sends a file with the service's rights"},
        {"GetSenderInfo", "GetSenderInfo", "reads an upload"},
        {"StopSending", "StopSending", "stops an upload"},
        {"DestroySender", "DestroySender", "ends an upload"},
        {"AddVirusStat", "AddVirusStat", "reports a threat"},
        {"ReplyBanner", "ReplyBanner", "answers a banner"},
        {"DownloadFile", "DownloadFile", "writes a file with the service's rights"},
        {"StartUpdate", "StartUpdate", "with these options"},
        {"StartUpdateScript", "StartUpdate", "with these options"},
    };
    std::vector<std::string> probes;
    std::string expected;
    for (const Refused& r : refused) {
        probes.push_back(r.probe);
        expected += std::string(r.probe) + "=refused: " + r.method + " " + r.what +
                    ": it needs root, the service or the group \"telvar-admin\"\n";
    }
    // The reading calls come last on the same connection, so their answers show both that they are
    // open to this peer and that fifteen refusals did not end the session.
    probes.insert(probes.end(), {"GetPCID", "GetApplicationWorkDays"});
    expected += "GetPCID=" + std::to_string(static_cast<int32_t>(CPcId::Instance().Value())) +
                "\nGetApplicationWorkDays=1\n";
    // User and group 54324 with the extra group 100, which is "users": enough to open the pipe,
    // not enough to administer.
    TestSupport::CUserProcess client(AUX_CLIENT_PROBE_PATH, probes, 54324, 54324, {100},
                                     {std::string("TELVAR_RUN_DIR=") + (runDir ? runDir : "")}, output);
    ASSERT_EQ(client.Wait(), 0) << TestSupport::ReadFile(output);
    // Compared as one text, so the rows' order and wording both count. The effects are checked
    // separately below, because a refusal text alone would not prove that nothing was done.
    EXPECT_EQ(TestSupport::ReadFile(output), expected);
    EXPECT_EQ(Executor().QueuedCount(), 0u);
    EXPECT_FALSE(m_client->IsUpdateRunning()) << "neither update was started";
    // The log names the RPC method, not the probe argument, so the two StartUpdate rows look for
    // the same text and one log line satisfies both.
    for (const Refused& r : refused)
        EXPECT_NE(log.Text().find(std::string("[") + r.method + "] refused: the caller (uid 54324"),
                  std::string::npos)
            << r.method << "\n"
            << log.Text();
    // Only the presence of the value is checked. The entry takes 19 bytes with its terminating
    // zero and fits the buffer, so the query can't fail for lack of room.
    char value[64] = {};
    DWORD size = sizeof(value);
    EXPECT_EQ(
        RegQueryValueExA(run, "Telvar Fullguard", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size),
        ERROR_SUCCESS)
        << "the refused AutoRunEnable changed nothing";
    RegCloseKey(run);
}

TEST_F(AuxServer, PeerInTheAdminGroupMayQueueCommands) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "a client of another user needs root to start";
    // Group "users" (100) both lets the peer in and makes it an administrator.
    ASSERT_EQ(SetProductText("PipeGroup", "users"), ERROR_SUCCESS);
    // Set before the probe connects: the rights of a peer are settled when the pipe server accepts
    // it, so a change made later would not reach an open connection.
    ASSERT_EQ(SetProductText("AdminGroup", "users"), ERROR_SUCCESS);
    TestSupport::CUserProcess::OpenPathToOthers(
        fs::path(Platform::PipeSocketPath(QarvinAV::AuxPipeName)).parent_path(), fs::path("/"));
    TestSupport::TempFolder folder;
    fs::path output = folder.WriteFile("client.txt", "");
    fs::permissions(output, fs::perms::all);
    TestSupport::CUserProcess::OpenPathToOthers(output.parent_path(), fs::path("/"));
    const char* runDir = getenv("TELVAR_RUN_DIR");
    TestSupport::CUserProcess client(AUX_CLIENT_PROBE_PATH, {"ExecuteDelayed"}, 54328, 54328, {100},
                                     {std::string("TELVAR_RUN_DIR=") + (runDir ? runDir : "")}, output);
    ASSERT_EQ(client.Wait(), 0) << TestSupport::ReadFile(output);
    // The queue is the evidence here. The probe exits with 0 for a refused call too, so its exit
    // code alone would not show that the command was taken.
    EXPECT_EQ(Executor().QueuedCount(), 1u);
}

TEST_F(AuxServer, CallbacksGoOnlyToAServerOfTheUserWhoRegisteredThePipe) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "a client of another user needs root to start";
    ASSERT_EQ(SetProductText("PipeGroup", "users"), ERROR_SUCCESS);
    TestSupport::CUserProcess::OpenPathToOthers(
        fs::path(Platform::PipeSocketPath(QarvinAV::AuxPipeName)).parent_path(), fs::path("/"));
    TestSupport::TempFolder folder;
    fs::path output = folder.WriteFile("client.txt", "");
    fs::permissions(output, fs::perms::all);
    TestSupport::CUserProcess::OpenPathToOthers(output.parent_path(), fs::path("/"));
    const char* runDir = getenv("TELVAR_RUN_DIR");

    // The callback pipe is served by root (this test), but a user of the pipe group registers it: the
    // service must not take root's server for that user's interface.
    CGuiServer server;
    // The call itself is open to the pipe group, so the answer is a plain false and not a refusal.
    // The service does try the pipe, but it expects a server run by user 54329 and finds the
    // test's own.
    TestSupport::CUserProcess stranger(AUX_CLIENT_PROBE_PATH, {"RegisterConnection"}, 54329, 54329, {100},
                                       {std::string("TELVAR_RUN_DIR=") + (runDir ? runDir : "")}, output);
    ASSERT_EQ(stranger.Wait(), 0) << TestSupport::ReadFile(output);
    EXPECT_EQ(TestSupport::ReadFile(output), "RegisterConnection=0\n");
    EXPECT_FALSE(m_app->GetGuiConnection().IsConnected());

    // Same pipe and same server as before; only the registering user differs, and now it matches
    // the user running the server.
    EXPECT_TRUE(
        m_client->RegisterConnection(static_cast<QarvinAV::RpcServers>(3), QarvinAV::GuiCallbackPipeName))
        << "root registered it: root's server is the one";
    EXPECT_TRUE(m_app->GetGuiConnection().IsConnected());
}

// The probe gets no extra group at all, so it can't use the pipe that the fixture gave to "users".
// The failure appears at the transport and not as OperationFailed, which is why the probe ends
// with exit code 1.
TEST_F(AuxServer, PeerOutsideThePipeGroupIsRefusedAsOnTheCorePipe) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "a client of another user needs root to start";
    TestSupport::CUserProcess::OpenPathToOthers(
        fs::path(Platform::PipeSocketPath(QarvinAV::AuxPipeName)).parent_path(), fs::path("/"));
    TestSupport::TempFolder folder;
    fs::path output = folder.WriteFile("client.txt", "");
    fs::permissions(output, fs::perms::all);
    TestSupport::CUserProcess::OpenPathToOthers(output.parent_path(), fs::path("/"));
    const char* runDir = getenv("TELVAR_RUN_DIR");
    TestSupport::CUserProcess client(AUX_CLIENT_PROBE_PATH, {"GetPCID"}, 54327, 54327, {},
                                     {std::string("TELVAR_RUN_DIR=") + (runDir ? runDir : "")}, output);
    EXPECT_EQ(client.Wait(), 1) << TestSupport::ReadFile(output);
    // rfind with position 0 tests whether the text starts with "error="; the rest of the message
    // is left open.
    EXPECT_EQ(TestSupport::ReadFile(output).rfind("error=", 0), 0u) << TestSupport::ReadFile(output);
    EXPECT_EQ(m_client->GetApplicationWorkDays(), 1) << "others are still served";
}

}  // namespace

namespace {

// A fresh RSA key: the private half as a PEM file, the public half as PEM text.
std::string MakeUpdateKey(const fs::path& privatePath) {
    // A new key for each run means the signature check really depends on the public half stored in
    // the registry by the test.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    FILE* out = fopen(privatePath.c_str(), "w");
    // Written without a passphrase, as the null cipher says, so the publisher can read the file
    // without asking for one.
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(out);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    // The data pointer refers to memory owned by the BIO, so the text is copied into the string
    // before BIO_free.
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

// Reads the first line only, which is where avbd.cur holds the path of the current bases folder.
std::wstring ReadWide(const std::wstring& path) {
    return AnsiToWide(ReadFileFirstLine(QCL::ToNarrow(path)));
}

}  // namespace

// The interface's manual update: StartUpdate over the Aux pipe downloads and verifies a new bases version
// from the loopback update server, reports its size, installs it after ContinueUpdate, and the core's
// loader (what ReloadCore runs) takes the new folder up. A tampered file changes nothing.
TEST_F(AuxServer, ManualUpdateInstallsSignedBasesThatTheCoreTakesUpOnReload) {
    TestSupport::TempFolder temp;
    // The private half stays in a file for the publisher and the public half goes into the
    // registry. The fixture has already started the service, so the test relies on the key being
    // read when an update runs.
    std::string publicKey = MakeUpdateKey(temp.Path() / "update.key");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Telvar Fullguard", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "UpdatePublicKey", 0, REG_SZ, reinterpret_cast<const BYTE*>(publicKey.c_str()),
                   static_cast<DWORD>(publicKey.size() + 1));
    RegCloseKey(key);

    // The installed engine at 1.0.0.1: the fake engine library in base-1, named by avbd.cur.
    std::wstring bases = AnsiToWide(GetBasesFilePath(""));
    // Folder names are appended with their own backslash and later compared as text with what the
    // loader reports; a doubled separator would make equal folders look different.
    if (!bases.empty() && bases.back() == L'\\')
        bases.pop_back();
    std::wstring first = bases + L"\\base-1";
    // The result is not looked at, since the folder may already exist; the asserted copies below
    // fail if it doesn't.
    CreateDirectoryW(first.c_str(), nullptr);
    std::wstring library = TestSupport::WinPath(fs::path(SCANWERK_FAKES_DIR) / "ok" / "Scanwerk.DLL");
    ASSERT_TRUE(CopyFileW(library.c_str(), (first + L"\\Scanwerk.DLL").c_str(), FALSE));
    fs::path firstNative = temp.WriteFile("v1", "1.0.0.1\r\n");
    ASSERT_TRUE(CopyFileW(TestSupport::WinPath(firstNative).c_str(), (first + L"\\avbd.ver").c_str(), FALSE));
    AvCore::CCoreLoader loader(bases, false);
    // The starting point must be base-1, so that a later move to base-2 can be put down to the
    // update.
    ASSERT_EQ(loader.GetCoreFolder(), first);

    fs::path fresh = temp.Make("new-bases");
    temp.WriteFile("new-bases/vs000001.dat", std::string(200000, 'S'));
    fs::path tree = temp.Path() / "tree";
    // An empty string means the tree was published; any other text is the reason it was not and
    // appears in the failure message.
    ASSERT_EQ(Publish::PublishUpdate({fresh, tree, "1.0.0.2", temp.Path() / "update.key"}), "");
    // Captured by reference while still empty, because the address is known only once the server
    // is running. It has to be filled before the first update request comes in.
    std::string base;
    TestSupport::HttpTestServer server([&](const TestSupport::HttpTestRequest& request) {
        // The Range header is passed along so that the publisher's answer can depend on it, with
        // the status taken from that answer. Apart from 404, every status gets the reason "OK".
        Publish::ServedAnswer served =
            Publish::AnswerUpdateRequest(tree, base, request.target, request.Header("range"));
        TestSupport::HttpTestAnswer answer;
        answer.status = served.status;
        answer.reason = served.status == 404 ? "Not Found" : "OK";
        answer.body = served.body;
        return answer;
    });
    base = server.BaseUrl();
    const std::string commandLine =
        "update -ProductVersion=\"1.0.0.1\" -ProductAbbreviation=RIVAZ -ProductName=\"Telvar Fullguard\""
        " -ProductCode=TF-1234-5678 -BreakScriptIfFail=yes -Server=" +
        base + "/update";

    CGuiServer gui;
    ASSERT_TRUE(m_client->RegisterConnection(static_cast<QarvinAV::RpcServers>(3), "gui"));
    // Either ending stops the wait, so an update that ends the wrong way fails at the next check
    // instead of using up the 20 seconds. It searches the whole recorded list, which is why the
    // list is cleared before the second update.
    auto finished = [] {
        for (const std::string& call : CGuiRecorder::Calls())
            if (call.rfind("FinishUpdate", 0) == 0 || call.rfind("Failed", 0) == 0)
                return true;
        return false;
    };

    // A tampered bases file with a CRC to match: refused, the old bases stay.
    std::string original;
    {
        // Kept as raw bytes so that the second half of the test can restore the published file
        // exactly.
        std::ifstream in(tree / "files" / "vs000001.dat", std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), {});
    }
    {
        // The same 200000 bytes in length, so the size gives nothing away and only the contents
        // differ.
        std::ofstream out(tree / "files" / "vs000001.dat", std::ios::binary | std::ios::trunc);
        out << std::string(200000, 'E');
    }
    std::ifstream answerIn(tree / "answer.txt", std::ios::binary);
    std::string answer((std::istreambuf_iterator<char>(answerIn)), {});
    answerIn.close();
    // The checksums are swapped as decimal text in the answer file, so the tampered file agrees
    // with its listed CRC and has to be caught by another check. If the good CRC were not in the
    // text, find would return npos and replace would throw.
    std::string goodCrc = std::to_string(Publish::FileCrc32(fresh / "vs000001.dat"));
    std::string badCrc = std::to_string(Publish::FileCrc32(tree / "files" / "vs000001.dat"));
    std::string tampered = answer;
    tampered.replace(tampered.find(goodCrc), goodCrc.size(), badCrc);
    std::ofstream(tree / "answer.txt", std::ios::binary | std::ios::trunc) << tampered;
    // The last argument, manual, is false: this run doesn't stop for a confirmation, so no
    // ContinueUpdate is sent.
    m_client->StartUpdate(commandLine, true, false);
    ASSERT_TRUE(WaitFor(finished));
    EXPECT_EQ(CGuiRecorder::Calls().back(), "Failed -21");
    // The failure callback can arrive before the update has fully ended. Waiting for the idle
    // state keeps the next StartUpdate from meeting one that is still running.
    ASSERT_TRUE(WaitFor([&] { return !m_client->IsUpdateRunning(); }));
    // Reload still succeeds with nothing new to take up; the version and avbd.cur then show that
    // the old bases stayed in use.
    ASSERT_TRUE(loader.Reload());
    EXPECT_EQ(loader.GetBasesVersion(), L"1.0.0.1");
    EXPECT_EQ(ReadWide(bases + L"\\avbd.cur"), first);

    // The published tree again: downloaded, sized, and installed only after ContinueUpdate.
    std::ofstream(tree / "files" / "vs000001.dat", std::ios::binary | std::ios::trunc) << original;
    std::ofstream(tree / "answer.txt", std::ios::binary | std::ios::trunc) << answer;
    {
        // Without this the "Failed" entry of the first run would satisfy the finished check at
        // once, and the exact list further down would not match.
        std::lock_guard<std::mutex> guard(CGuiRecorder::s_lock);
        CGuiRecorder::s_calls.clear();
    }
    m_client->StartUpdate(commandLine, true, true);
    // A size above zero shows that the download part has been worked out and the update is waiting
    // for its confirmation. It still counts as running while it waits.
    ASSERT_TRUE(WaitFor([&] { return m_client->GetLastUpdateSize() > 0; }));
    EXPECT_TRUE(m_client->IsUpdateRunning());
    EXPECT_EQ(ReadWide(bases + L"\\avbd.cur"), first) << "nothing is installed before the confirmation";
    m_client->ContinueUpdate();
    ASSERT_TRUE(WaitFor(finished));
    // An exact list in arrival order: both the download and the script must start and finish once,
    // in this sequence. Progress calls may have happened in between, as the recorder leaves them
    // out.
    std::vector<std::string> calls = CGuiRecorder::Calls();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"StartUpdate", "Version 1.0.0.2", "UpdateSize", "StartDownload",
                                        "FinishDownload", "StartScript", "FinishScript", "FinishUpdate 21"}));
    ASSERT_TRUE(WaitFor([&] { return !m_client->IsUpdateRunning(); }));
    // Polled, because the time may be set slightly after the update has stopped counting as
    // running.
    EXPECT_TRUE(WaitFor([&] { return m_client->GetLastUpdateTime() > 0; }))
        << "an engine update sets the time";
    ASSERT_TRUE(loader.Reload());
    // The new version went into the next numbered folder beside base-1, and the loader follows it
    // there after Reload.
    EXPECT_EQ(loader.GetCoreFolder(), bases + L"\\base-2");
    EXPECT_EQ(loader.GetBasesVersion(), L"1.0.0.2");
}

namespace {

// Joins the five fields so that one comparison covers them and a failure prints them together:
// state 1, result 0, progress 50 and 10 of 20 bytes give "1/0/50/10/20".
std::string SenderText(const QarvinAV::SenderInfo& info) {
    return std::to_string(info.state) + "/" + std::to_string(info.result) + "/" +
           std::to_string(info.progress) + "/" + std::to_string(info.bytesSent) + "/" +
           std::to_string(info.bytesTotal);
}

// Lists the form's parts in the order they were sent, without escaping, so a comparison pins
// names, contents and order at once, as in "bannerid=8;dontshow=0;".
std::string Fields(const TestSupport::HttpTestRequest& request) {
    std::string text;
    for (const TestSupport::HttpTestFormPart& part : request.FormParts())
        text += part.name + "=" + part.contents + ";";
    return text;
}

}  // namespace

// Each method over the Aux pipe against what its component or process-wide object answers in the service.
TEST_F(AuxServer, EveryMethodAnswersWhatItsComponentSays) {
    // The page at "/" carries the title that the connectivity check looks for, which is why that
    // row below expects 1.
    Answer([](const TestSupport::HttpTestRequest& request) {
        TestSupport::HttpTestAnswer answer;
        if (request.target == "/")
            answer.body = "<html><head><title>Telvar Fullguard</title></head></html>";
        else if (request.target == "/upload_viri/")
            answer.body = "known\n";  // the server has the sample
        return answer;
    });
    fs::path sample = m_temp.WriteFile("in/sample.bin", "sample");
    // The Run key exists on an installed system.
    HKEY runKey = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &runKey, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(runKey);
    // Fits calls without a result into the table. "done" proves only that the call came back
    // without an exception; what it changed is checked after the loop. The inner lambda copies the
    // function, because the parameter is gone by the time a row is run.
    auto done = [](const std::function<void()>& call) {
        return [call] {
            call();
            return std::string("done");
        };
    };
    // Numbers and bools alike become text, so true appears as "1" and false as "0" in the expected
    // column.
    auto text = [](auto value) { return std::to_string(value); };
    CUpdateHandler& update = *Components().updateHandler;
    QarvinAV::CustomerSupportInfo customer;
    customer.FirstName = "Ann";
    // The apostrophe, the ampersand and the line break in the description must reach the server
    // unchanged as contents of form parts.
    customer.LastName = "O'Neil & Co";
    customer.Email = "ann@example.org";
    customer.Description = "line 1\r\nline 2";
    // A negative id is posted as an unsigned 32-bit number: -2 becomes 4294967296 - 2 =
    // 4294967294, as the expected form shows.
    customer.ProductId = -2;
    // The expected value is a function as well, so it is worked out when its row is compared and
    // sees what earlier rows have changed.
    struct Row {
        const char* method;
        std::function<std::string()> call;
        std::function<std::string()> expected;
    };
    // The rows run from top to bottom on one service, and some depend on that: StartSendingFile
    // gets id 1 and StartSendingFalse id 2 because nothing has asked for an upload before. A new
    // row that starts an upload above them would shift the ids.
    const Row rows[] = {
        {"RegisterConnection",
         [&] { return text(m_client->RegisterConnection(static_cast<QarvinAV::RpcServers>(1), "x")); },
         [] { return std::string("0"); }},
        {"StartAvKernelService", [&] { return text(m_client->StartAvKernelService()); },
         [] { return std::to_string(StartServiceByName("TelvarAVCoreSvc")); }},
        {"StopAvKernelService", done([&] { m_client->StopAvKernelService(); }),
         [] { return std::string("done"); }},
        {"StartAvFirewallService", [&] { return text(m_client->StartAvFirewallService()); },
         [] { return std::to_string(StartServiceByName("TelvarAVCoreSvc")); }},
        {"StopAvFirewallService", done([&] { m_client->StopAvFirewallService(); }),
         [] { return std::string("done"); }},
        {"StopUpdate", done([&] { m_client->StopUpdate(); }), [] { return std::string("done"); }},
        {"ContinueUpdate", done([&] { m_client->ContinueUpdate(); }), [] { return std::string("done"); }},
        {"GetLastUpdateSize", [&] { return text(m_client->GetLastUpdateSize()); },
         [&] { return text(update.GetLastUpdateSize()); }},
        {"QueryUpdateStatus", done([&] { m_client->QueryUpdateStatus(); }),
         [] { return std::string("done"); }},
        {"IsUpdateRunning", [&] { return text(m_client->IsUpdateRunning()); },
         [&] { return text(update.IsUpdateRunning()); }},
        {"AutoRunEnable", done([&] { m_client->AutoRunEnable(true); }), [] { return std::string("done"); }},
        {"GetApplicationWorkDays", [&] { return text(m_client->GetApplicationWorkDays()); },
         [] { return std::to_string(GetApplicationWorkDays()); }},
        {"ExecuteDelayed", done([&] { m_client->ExecuteDelayed("C:\\later.exe", 3600); }),
         [] { return std::string("done"); }},
        {"AddVirusStat", done([&] { m_client->AddVirusStat("EICAR-Test-File"); }),
         [] { return std::string("done"); }},
        {"StartSendingFile", [&] { return text(m_client->StartSendingFile(Winish(sample))); },
         [] { return std::string("1"); }},
        {"StartSendingFalse", [&] { return text(m_client->StartSendingFalse(Winish(sample), "Fp.Test")); },
         [] { return std::string("2"); }},
        {"StopSending", done([&] { m_client->StopSending(99); }), [] { return std::string("done"); }},
        {"GetSenderInfo",
         [&] {
             // Id 99 was not handed out, so the answer must equal an untouched SenderInfo and no
             // error is raised.
             QarvinAV::SenderInfo info;
             m_client->GetSenderInfo(info, 99);
             return SenderText(info);
         },
         [] { return SenderText(QarvinAV::SenderInfo()); }},
        {"DestroySender", done([&] { m_client->DestroySender(99); }), [] { return std::string("done"); }},
        {"GetUpdaterHistoryEntry",
         [&] {
             // Index 1000 lies past the end of the history, so the entry must be the empty one and
             // the comparison gives "1".
             QarvinAV::UpdaterHistoryEntry entry;
             m_client->GetUpdaterHistoryEntry(entry, 1000);
             return text(entry == QarvinAV::UpdaterHistoryEntry());
         },
         [] { return std::string("1"); }},
        {"GetUpdaterHistorySize", [&] { return text(m_client->GetUpdaterHistorySize()); },
         [] { return std::to_string(CUpdateHistory::Instance().GetSize()); }},
        {"SendCustomerInfo", [&] { return text(m_client->SendCustomerInfo(customer)); },
         [] { return std::string("1"); }},
        {"SendCommStats",
         [&] { return text(m_client->SendCommStats(static_cast<QarvinAV::CommStatEvent>(2))); },
         [] { return std::string("0"); }},
        {"CheckInternetConnection", [&] { return text(m_client->CheckInternetConnection()); },
         [] { return std::string("1"); }},
        {"GetNextBanner", done([&] { m_client->GetNextBanner(); }), [] { return std::string("done"); }},
        {"GetLastUpdateTime", [&] { return text(m_client->GetLastUpdateTime()); },
         [&] { return text(update.GetLastUpdateTime()); }},
        {"ReplyBanner", done([&] { m_client->ReplyBanner("8", "f", false, true, 30); }),
         [] { return std::string("done"); }},
        {"GetDownloadedSize", [&] { return text(m_client->GetDownloadedSize()); },
         [&] { return text(Components().serverData->GetDownloadedSize()); }},
        {"GetPCID", [&] { return text(m_client->GetPCID()); },
         [] { return std::to_string(static_cast<int32_t>(CPcId::Instance().Value())); }},
    };
    // EXPECT and not ASSERT, so one wrong method doesn't hide the others; the method name tells
    // which row failed.
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), row.expected()) << row.method;

    // What the calls left behind.
    EXPECT_EQ(Executor().QueuedCount(), 1u);
    std::vector<TestSupport::HttpTestRequest> support = RequestsTo("/pmail/");
    ASSERT_EQ(support.size(), 1u);
    EXPECT_EQ(Fields(support[0]),
              "firstname=Ann;lastname=O'Neil & Co;email=ann@example.org;"
              "description=line 1\r\nline 2;productid=4294967294;");
    char run[512] = {};
    // One byte less than the buffer, which starts zeroed, so the text is terminated even if the
    // stored value were not.
    DWORD size = sizeof(run) - 1;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(
        RegQueryValueExA(key, "Telvar Fullguard", nullptr, nullptr, reinterpret_cast<BYTE*>(run), &size),
        ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(std::string(run), "\"" + GetProgramFilePath("telvar.exe") + "\" /min") << "the path quoted";
    // The banner reply is posted in the background after the RPC call returns, so the request has
    // to be waited for.
    ASSERT_TRUE(WaitFor([&] { return RequestsTo("/advertise/").size() == 1; }));
    // The flags arrive as 0 and 1, and the identifier is posted unsigned here although GetPCID
    // returns it signed.
    EXPECT_EQ(Fields(RequestsTo("/advertise/")[0]),
              "bannerid=8;dontshow=0;fileid=f;pcid=" + std::to_string(CPcId::Instance().Value()) +
                  ";showperiod=30;wasclick=1;");
    // Both uploads ran: the plain one posted the file, the false positive asked for it first.
    QarvinAV::SenderInfo info;
    // State 0 alone would not show that an upload had run, so the wait also asks for a result
    // other than 0. Once destroyed, the id answers like an unknown one.
    for (int32_t id : {1, 2}) {
        ASSERT_TRUE(WaitFor([&] {
            m_client->GetSenderInfo(info, id);
            return info.state == 0 && info.result != 0;
        }));
        EXPECT_EQ(info.result, QarvinAV::SenderResult::SenderSent) << id;
        m_client->DestroySender(id);
        m_client->GetSenderInfo(info, id);
        EXPECT_EQ(SenderText(info), SenderText(QarvinAV::SenderInfo())) << id;
    }
    EXPECT_EQ(RequestsTo("/upload_viri/").size(), 1u) << "the server did not ask for the digest";
    EXPECT_EQ(m_client->StartSendingFile(Winish(sample)), 3) << "ids are not reused";
}

// The request file may already hold lines from another test, so it is read before and after the
// call and only what was added is judged.
TEST_F(AuxServer, RebootFromAnAdministratorAsksForARestart) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "only root holds the shutdown privilege";
    ASSERT_EQ(SetProductDword("DryShutdown", 1), ERROR_SUCCESS);
    fs::path requests = TestSupport::ProcessTempDir() / "run/shutdown.requests";
    std::string before = TestSupport::ReadFile(requests);
    EXPECT_TRUE(m_client->RebootSystem());
    std::string after = TestSupport::ReadFile(requests);
    // Has to stop the test on failure: substr below would throw if the second text were shorter
    // than the first.
    ASSERT_GT(after.size(), before.size());
    EXPECT_EQ(after.substr(before.size()).rfind("flags=0x", 0), 0u) << after;
}

// The core service's sender calls AddVirusStat on the Aux pipe; the next StartUpdate posts the names.
TEST_F(AuxServer, ThreatNamesFromTheCoreArePostedWhenAnUpdateStartsAndRetriedAfterAServerError) {
    // Makes the first post of names fail. That request finds 1, leaves 0 and gets 503; the next
    // finds 0 and is accepted. Requests to other addresses are sorted out before the counter is
    // touched and get 404, so they don't use up the failure.
    std::atomic<int> failures{1};
    Answer([&](const TestSupport::HttpTestRequest& request) {
        TestSupport::HttpTestAnswer answer;
        if (request.target != "/virus_stats/" || failures-- > 0) {
            answer.status = request.target == "/virus_stats/" ? 503 : 404;
            answer.reason = "Not now";
        }
        return answer;
    });
    // Switches the statistics on for this test; the fixture's destructor removes the setting
    // again.
    SetProductText("Stat", "1");
    // The name contains "&" and "=" on purpose: it must arrive whole in one form part and not turn
    // into a second pcid field.
    m_client->AddVirusStat("Trojan.Gen&pcid=0");
    m_client->AddVirusStat("Trojan.Gen&pcid=0");
    m_client->StartUpdate("update -ProductVersion=\"1.0.0.1\" -ProductAbbreviation=RIVAZ -Server=" +
                              m_web.BaseUrl() + "/update",
                          false, false);
    // Two requests: the one answered with 503 and its repeat.
    ASSERT_TRUE(WaitFor([&] { return RequestsTo("/virus_stats/").size() == 2; }));
    // Waits until the sender is idle, so the final count can't miss a third post that is still on
    // its way.
    ASSERT_TRUE(WaitFor([&] { return !Components().virusStatSender->IsSending(); }));
    std::vector<TestSupport::HttpTestRequest> posts = RequestsTo("/virus_stats/");
    // The repeat carries the same fields, so a server error doesn't lose the names.
    EXPECT_EQ(Fields(posts[0]), Fields(posts[1])) << "the same name again";
    EXPECT_EQ(posts[1].FormParts().at(1).contents, "Trojan.Gen&pcid=0");
    EXPECT_EQ(posts[1].FormParts().at(0).contents, std::to_string(CPcId::Instance().Value()));
    ASSERT_TRUE(WaitFor([&] { return !m_client->IsUpdateRunning(); }));
    EXPECT_EQ(RequestsTo("/virus_stats/").size(), 2u) << "sent once";
}

TEST_F(AuxServer, SampleUploadOverThePipeReportsProgressAndStops) {
    // While the server holds its answer the upload can't finish, which gives the test time to see
    // it running and to stop it.
    m_web.HoldRequests(true);
    std::string contents;
    // The product wraps at 2^32, so neighbouring numbers look unrelated: i = 1 adds "2654435761"
    // and i = 2 adds "1013904226". Thirty thousand of them make a file of just under 300000 bytes.
    for (int i = 0; i < 30000; ++i)
        contents += std::to_string(i * 2654435761u);
    fs::path sample = m_temp.WriteFile("in/held.bin", contents);
    int32_t id = m_client->StartSendingFile(Winish(sample));
    ASSERT_EQ(id, 1);
    QarvinAV::SenderInfo info;
    // Both counts are awaited, because the upload starts in the background and the first answers
    // may still show nothing sent.
    ASSERT_TRUE(WaitFor([&] {
        m_client->GetSenderInfo(info, id);
        return info.bytesSent > 0 && info.bytesTotal > 0;
    }));
    EXPECT_EQ(info.state, QarvinAV::SenderState::SenderRunning);
    m_client->StopSending(id);
    // StopSending asks for the end and the test doesn't assume it has come when the call returns,
    // so it polls until the state is back at 0 with a result.
    ASSERT_TRUE(WaitFor([&] {
        m_client->GetSenderInfo(info, id);
        return info.state == 0 && info.result != 0;
    }));
    EXPECT_EQ(info.result, QarvinAV::SenderResult::SenderStopped);
    m_client->DestroySender(id);
    m_web.HoldRequests(false);
}

TEST_F(AuxServer, ABannerIsShownThroughTheCallbackOnceADay) {
    // Just one address has a banner; the others answer 404, so a request elsewhere could not
    // produce a callback by accident.
    Answer([](const TestSupport::HttpTestRequest& request) {
        TestSupport::HttpTestAnswer answer;
        if (request.target == "/banner/en/banner.xml")
            answer.body =
                "<package id=\"21\"><file id=\"b1\" path=\"news.png\" url=\"http://news/\" xsize=\"200\" "
                "ysize=\"90\"/></package>";
        else
            answer.status = 404;
        return answer;
    });
    CGuiServer gui;
    ASSERT_TRUE(m_client->RegisterConnection(static_cast<QarvinAV::RpcServers>(3), "gui"));
    // The recorder's list may hold banners of earlier tests, so the test counts from here.
    size_t before = CGuiRecorder::Banners().size();
    m_client->GetNextBanner();
    // GetNextBanner returns no banner itself; it comes back later through the GUIRpc callback,
    // which is why the interface had to be registered first.
    ASSERT_TRUE(WaitFor([&] { return CGuiRecorder::Banners().size() == before + 1; }));
    QarvinAV::BannerInfo banner = CGuiRecorder::Banners().back();
    EXPECT_EQ(banner.packageId, "21");
    EXPECT_EQ(banner.file, "news.png");
    EXPECT_EQ(banner.url, "http://news/");
    EXPECT_EQ(banner.xsize, 200);
    EXPECT_EQ(banner.ysize, 90);
    EXPECT_EQ(banner.fileId, "b1");
    m_client->GetNextBanner();
    // Waits for the manager to be idle before counting, so that a second fetch, had there been
    // one, would already be among the recorded requests.
    ASSERT_TRUE(WaitFor([&] { return !Components().bannerManager->IsBusy(); }));
    EXPECT_EQ(RequestsTo("/banner/en/banner.xml").size(), 1u) << "one fetch a day";
    EXPECT_EQ(CGuiRecorder::Banners().size(), before + 1);
}

TEST_F(AuxServer, AUrlDownloadOfAMissingFileFailsAndWritesNothing) {
    // One address serves 70000 bytes and the rest answer 404 with a page as the body, so a
    // download that ignored the status would save that page as the file.
    Answer([](const TestSupport::HttpTestRequest& request) {
        TestSupport::HttpTestAnswer answer;
        if (request.target == "/file.bin") {
            answer.body = std::string(70000, 'f');
        } else {
            answer.status = 404;
            answer.reason = "Not Found";
            answer.body = "<html>404</html>";
        }
        return answer;
    });
    fs::path folder = m_temp.Make("down");
    fs::create_directories(folder);
    m_client->DownloadFile(m_web.BaseUrl() + "/missing.bin", Winish(folder / "missing.bin"));
    // Both conditions are needed: the request shows that the download was really tried, and -1
    // that it is no longer under way.
    ASSERT_TRUE(WaitFor(
        [&] { return RequestsTo("/missing.bin").size() == 1 && m_client->GetDownloadedSize() == -1; }));
    EXPECT_TRUE(fs::is_empty(folder)) << "no file, no part file";
    // A second download on the same connection, to show that a failed one doesn't block the next.
    m_client->DownloadFile(m_web.BaseUrl() + "/file.bin", Winish(folder / "file.bin"));
    ASSERT_TRUE(WaitFor([&] { return TestSupport::ReadFile(folder / "file.bin").size() == 70000; }));
    EXPECT_TRUE(WaitFor([&] { return m_client->GetDownloadedSize() == -1; }));
}

TEST_F(AuxServer, TheConnectivityCheckTriesTheSitesInOrderUntilOneShowsItsPage) {
    struct Case {
        const char* servedAt;  // the one site that answers with its page; null: none
        const char* page;
        int32_t result;
        size_t tries;
    };
    // The rows give away the order of the sites: "/" is found on the first try, "/vendor" only on
    // the third, which puts "/search" second. In the last row a site answers with another site's
    // title; that counts as no answer, so all three are tried and the result is 0.
    const Case cases[] = {
        {nullptr, "", 0, 3},
        {"/vendor", "<html><title>Microsoft</title>", 1, 3},
        {"/", "<title>Telvar Fullguard", 1, 1},
        {"/search", "<title>Telvar Fullguard", 0, 3},
    };
    for (const Case& c : cases) {
        Answer([&c](const TestSupport::HttpTestRequest& request) {
            TestSupport::HttpTestAnswer answer;
            if (c.servedAt && request.target == c.servedAt)
                answer.body = c.page;
            else
                answer.status = 404;
            return answer;
        });
        // The server keeps the requests of earlier cases, so tries are counted as the difference
        // from here.
        size_t before = m_web.Requests().size();
        EXPECT_EQ(m_client->CheckInternetConnection(), c.result) << (c.servedAt ? c.servedAt : "none");
        std::vector<TestSupport::HttpTestRequest> requests = m_web.Requests();
        ASSERT_EQ(requests.size() - before, c.tries) << (c.servedAt ? c.servedAt : "none");
        EXPECT_EQ(requests[before].target, "/") << "the addresses in ascending order";
    }
}

// The service runs in the test's own process, so HKEY_CURRENT_USER means the same hive to both and
// the test can prepare and check it directly.
TEST_F(AuxServer, AutorunOffRemovesTheEntryFromBothHives) {
    const char entry[] = "C:\\telvar.exe /min";
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY run = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &run, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(run, "Telvar Fullguard", 0, REG_SZ, reinterpret_cast<const BYTE*>(entry),
                       sizeof(entry));
        RegCloseKey(run);
    }
    m_client->AutoRunEnable(false);
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY run = nullptr;
        ASSERT_EQ(RegOpenKeyExA(root, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_READ, &run),
                  ERROR_SUCCESS);
        // The key must still open and only the value be missing: switching autorun off removes the
        // product's entry and leaves the Run key in place.
        EXPECT_EQ(RegQueryValueExA(run, "Telvar Fullguard", nullptr, nullptr, nullptr, nullptr),
                  ERROR_FILE_NOT_FOUND);
        RegCloseKey(run);
    }
}

// Against a server that holds every request, the support form and the connectivity check answer failure
// while the server still holds theirs, one request of each at a time; once it answers they work again.
TEST_F(AuxServer, NetworkCallsAgainstAServerThatHangsAnswerWhileItStillHolds) {
    // Prepared for the end of the test: once the requests are released, the connectivity check
    // finds its title and can answer 1.
    Answer([](const TestSupport::HttpTestRequest& request) {
        TestSupport::HttpTestAnswer answer;
        if (request.target == "/")
            answer.body = "<title>Telvar Fullguard";
        return answer;
    });
    QarvinAV::CustomerSupportInfo customer;
    customer.FirstName = "Ann";
    struct Case {
        const char* method;
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"SendCustomerInfo", [&] { return static_cast<int32_t>(m_client->SendCustomerInfo(customer)); }},
        {"CheckInternetConnection", [&] { return m_client->CheckInternetConnection(); }},
    };
    m_web.HoldRequests(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Counted afresh for each method, because the first method's request is still held when
        // the second one's turn comes.
        size_t held = m_web.HeldCount();
        // Comes back with failure after the service's own limit, kNetworkAnswerWaitMs, which is
        // 5000 ms, although the request is still open at the server.
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(m_web.HeldCount(), held + 1) << "answered while the server still holds the request";
        EXPECT_EQ(c.call(), 0) << "the first request is still under way";
        EXPECT_EQ(m_web.HeldCount(), held + 1) << "no second request while the first is held";
    }
    // A call without network work still gets its proper answer while both requests hang.
    EXPECT_EQ(m_client->GetApplicationWorkDays(), GetApplicationWorkDays());
    m_web.HoldRequests(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // Repeated until it succeeds, because the released request may still be finishing and
        // calls made in the meantime can answer 0.
        EXPECT_TRUE(WaitFor([&] { return c.call() == 1; }));
    }
}

// A URL download ends with the connection of the client that asked for it, also while the server still
// holds the request; the target stays unwritten. Another client's connection does not end it.
TEST_F(AuxServer, AUrlDownloadStopsWhenItsClientIsGone) {
    Answer([](const TestSupport::HttpTestRequest&) {
        TestSupport::HttpTestAnswer answer;
        answer.body = "late body";
        return answer;
    });
    fs::path folder = m_temp.Make("down");
    fs::create_directories(folder);
    m_web.HoldRequests(true);
    {
        // This client lives in its own block, so its connection closes at the end of the block
        // while the request is still held.
        QarvinAV::AuxServiceRpcClient asker(
            QarvinAV::rpc::MakeClientProtocol(OpenPipe(QarvinAV::AuxPipeName)));
        asker.DownloadFile(m_web.BaseUrl() + "/file.bin", Winish(folder / "file.bin"));
        ASSERT_TRUE(WaitFor([&] { return m_web.HeldCount() == 1; }));
        {
            QarvinAV::AuxServiceRpcClient other(
                QarvinAV::rpc::MakeClientProtocol(OpenPipe(QarvinAV::AuxPipeName)));
            // The second client reads 0 although it asked for no download itself: the size belongs
            // to the service's shared component, and 0 means under way with nothing received yet.
            EXPECT_EQ(other.GetDownloadedSize(), 0);
        }
        EXPECT_EQ(asker.GetDownloadedSize(), 0) << "another client's leaving ends nothing";
    }
    // Asked through the fixture's client, since the asker is gone. Polled, because the service
    // needs a moment to notice the closed connection.
    EXPECT_TRUE(WaitFor([&] { return m_client->GetDownloadedSize() == -1; }));
    EXPECT_EQ(m_web.HeldCount(), 1u) << "ended while the server still held the request";
    m_web.HoldRequests(false);
    // Checked after the release, so the body that the server now sends must not turn into a file
    // either.
    EXPECT_TRUE(fs::is_empty(folder)) << "no file, no part file";
}
