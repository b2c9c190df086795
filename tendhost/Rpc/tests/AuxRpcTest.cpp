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
#include "tendhost/Rpc/AuxApp.h"
#include "tendhost/common/Folders.h"
#include "tendhost/common/PcId.h"
#include "tendhost/executor/DelayedExecutor.h"
#include "tendhost/update/UpdateHistory.h"
#include "telvar/Pipe.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UserProcess.h"

#include <thrift/transport/TTransportException.h>

namespace fs = std::filesystem;
using apache::thrift::transport::TWin32PipeClient;

namespace {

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

class AuxServer : public ::testing::Test {
protected:
    AuxServer() {
        fs::create_directories(TestSupport::ProcessTempDir() / "root/var/lib");
        CInstallDateKeeper keeper;
        // The pipe group is set before the service starts, as an installation sets it: its sockets are the
        // group's. The tests' users of the pipes are in group "users".
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) == ERROR_SUCCESS) {
            const wchar_t group[] = L"users";
            RegSetValueExW(key, L"PipeGroup", 0, REG_SZ, reinterpret_cast<const BYTE*>(group), sizeof(group));
            RegCloseKey(key);
        }
        m_app = std::make_unique<CAuxApp>(QarvinAV::AuxPipeName);
        m_app->StartServer(2);
        m_client = std::make_unique<QarvinAV::AuxServiceRpcClient>(
            QarvinAV::rpc::MakeClientProtocol(OpenPipe(QarvinAV::AuxPipeName)));
    }

    CDelayedExecutor& Executor() { return *m_app->SessionFactory()->Components().delayedExecutor; }

    std::unique_ptr<CAuxApp> m_app;
    std::unique_ptr<QarvinAV::AuxServiceRpcClient> m_client;
};

TEST_F(AuxServer, ReadsBackTheMachineIdentifierAndTheDaysOfUse) {
    EXPECT_EQ(static_cast<uint32_t>(m_client->GetPCID()), CPcId::Instance().Value());
    EXPECT_EQ(m_client->GetPCID(), m_client->GetPCID());
    EXPECT_EQ(m_client->GetApplicationWorkDays(), 1);
    EXPECT_TRUE(ReadInstallDate().has_value());
}

TEST_F(AuxServer, ComponentsStillToComeAnswerTheirDoNothingValues) {
    m_client->QueryUpdateStatus();
    m_client->AddVirusStat("EICAR-Test-File");
    EXPECT_FALSE(m_client->IsUpdateRunning());
    EXPECT_EQ(m_client->GetUpdaterHistorySize(), 0);
    EXPECT_EQ(m_client->GetDownloadedSize(), -1);
    EXPECT_EQ(m_client->StartSendingFile("C:\\sample.bin"), -1);
    EXPECT_EQ(m_client->GetLastUpdateTime(), 0);
    QarvinAV::SenderInfo info;
    info.bytesSent = 7;
    m_client->GetSenderInfo(info, 12);
    EXPECT_EQ(info, QarvinAV::SenderInfo());
    EXPECT_EQ(m_client->CheckInternetConnection(), 0);
}

TEST_F(AuxServer, UpdateHistoryEntriesReadBack) {
    CUpdateHistory& history = CUpdateHistory::Instance();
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
    EXPECT_EQ(entry, QarvinAV::UpdaterHistoryEntry());
}

TEST_F(AuxServer, ShutdownFromAnAdministratorEnablesThePrivilegeAndAsksForPowerOff) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root holds the shutdown privilege";
    // The test's own machine only records the request; set before the call that could end it.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD dry = 1;
    ASSERT_EQ(
        RegSetValueExW(key, L"DryShutdown", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dry), sizeof(dry)),
        ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(m_client->ShutdowsSystem());
    EXPECT_EQ(TestSupport::ReadFile(TestSupport::ProcessTempDir() / "run/shutdown.requests"),
              "flags=0x18 reason=0x80040001\n");
}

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
    void OnStartUpdate() override { ++s_startUpdate; }
    void OnDownloadProgress(const int32_t percent) override { s_progress = percent; }
    void OnUpToDate() override { ++s_upToDate; }
    static std::atomic<int> s_startUpdate;
    static std::atomic<int> s_progress;
    static std::atomic<int> s_upToDate;
};
std::atomic<int> CGuiRecorder::s_startUpdate{0};
std::atomic<int> CGuiRecorder::s_progress{0};
std::atomic<int> CGuiRecorder::s_upToDate{0};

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
        m_thread = std::thread([this] { m_server->serve(); });
        // Listening once a probe connection gets through.
        OpenPipe(QarvinAV::GuiCallbackPipeName);
    }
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
    EXPECT_FALSE(
        m_client->RegisterConnection(static_cast<QarvinAV::RpcServers>(3), QarvinAV::GuiCallbackPipeName))
        << "nobody listens yet";
    {
        CGuiServer server;
        for (int type : {0, 1, 2, 4})
            EXPECT_FALSE(m_client->RegisterConnection(static_cast<QarvinAV::RpcServers>(type), "x")) << type;
        EXPECT_FALSE(gui.IsConnected());
        EXPECT_TRUE(m_client->RegisterConnection(static_cast<QarvinAV::RpcServers>(3), "any name at all"));
        EXPECT_TRUE(gui.IsConnected());
        EXPECT_FALSE(m_client->RegisterConnection(static_cast<QarvinAV::RpcServers>(1), "x"));
        EXPECT_TRUE(gui.IsConnected()) << "another type leaves the connection as it was";

        gui.OnStartUpdate();
        EXPECT_EQ(CGuiRecorder::s_startUpdate, 1) << "a two-way call has its answer when it returns";
        gui.OnDownloadProgress(42);
        EXPECT_TRUE(WaitFor([] { return CGuiRecorder::s_progress == 42; }));
    }
    // The interface went: the next call fails on the pipe and drops the connection; later ones are skipped.
    gui.OnUpToDate();
    EXPECT_FALSE(gui.IsConnected());
    gui.OnUpToDate();
    EXPECT_EQ(CGuiRecorder::s_upToDate, 0);
}

TEST_F(AuxServer, PrivilegedCallsAreRefusedToAPeerOutsideTheAdminGroup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a client of another user needs root to start";
    // The stranger may use the pipes (group "users"), but is no administrator.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t group[] = L"users";
    RegSetValueExW(key, L"PipeGroup", 0, REG_SZ, reinterpret_cast<const BYTE*>(group), sizeof(group));
    RegCloseKey(key);
    HKEY run = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr),
              ERROR_SUCCESS);
    const char entry[] = "C:\\telvar.exe /min";
    RegSetValueExA(run, "Telvar Fullguard", 0, REG_SZ, reinterpret_cast<const BYTE*>(entry), sizeof(entry));

    TestSupport::CUserProcess::OpenPathToOthers(
        fs::path(Platform::PipeSocketPath(QarvinAV::AuxPipeName)).parent_path(), fs::path("/"));
    TestSupport::TempFolder folder;
    fs::path output = folder.WriteFile("client.txt", "");
    fs::permissions(output, fs::perms::all);
    TestSupport::CUserProcess::OpenPathToOthers(output.parent_path(), fs::path("/"));
    TestSupport::LogCapture log(QCL::Log::Get("rpc"));
    const char* runDir = getenv("TELVAR_RUN_DIR");
    TestSupport::CUserProcess client(
        AUX_CLIENT_PROBE_PATH,
        {"ExecuteDelayed", "StopAvKernelService", "ShutdowsSystem", "RebootSystem", "AutoRunEnable",
         "StartSendingFile", "DownloadFile", "StartUpdate", "GetPCID", "GetApplicationWorkDays"},
        54324, 54324, {100}, {std::string("TELVAR_RUN_DIR=") + (runDir ? runDir : "")}, output);
    ASSERT_EQ(client.Wait(), 0) << TestSupport::ReadFile(output);
    std::string answers = TestSupport::ReadFile(output);
    EXPECT_EQ(answers,
              "ExecuteDelayed=done\nStopAvKernelService=done\nShutdowsSystem=0\nRebootSystem="
              "0\nAutoRunEnable=done\n"
              "StartSendingFile=-1\nDownloadFile=done\nStartUpdate=done\nGetPCID=" +
                  std::to_string(static_cast<int32_t>(CPcId::Instance().Value())) +
                  "\nGetApplicationWorkDays=1\n");
    EXPECT_EQ(Executor().QueuedCount(), 0u);
    for (const char* method : {"ExecuteDelayed", "StopAvKernelService", "ShutdowsSystem", "RebootSystem",
                               "AutoRunEnable", "StartSendingFile", "DownloadFile", "StartUpdate"})
        EXPECT_NE(log.Text().find(std::string("[") + method + "] refused: the caller (uid 54324"),
                  std::string::npos)
            << method << "\n"
            << log.Text();
    char value[64] = {};
    DWORD size = sizeof(value);
    EXPECT_EQ(
        RegQueryValueExA(run, "Telvar Fullguard", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size),
        ERROR_SUCCESS)
        << "the refused AutoRunEnable changed nothing";
    RegCloseKey(run);
}

TEST_F(AuxServer, PeerInTheAdminGroupMayQueueCommands) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a client of another user needs root to start";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Group "users" (100) both lets the peer in and makes it an administrator.
    const wchar_t group[] = L"users";
    RegSetValueExW(key, L"PipeGroup", 0, REG_SZ, reinterpret_cast<const BYTE*>(group), sizeof(group));
    RegSetValueExW(key, L"AdminGroup", 0, REG_SZ, reinterpret_cast<const BYTE*>(group), sizeof(group));
    RegCloseKey(key);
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
    EXPECT_EQ(Executor().QueuedCount(), 1u);
}

TEST_F(AuxServer, CallbacksGoOnlyToAServerOfTheUserWhoRegisteredThePipe) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a client of another user needs root to start";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t group[] = L"users";
    RegSetValueExW(key, L"PipeGroup", 0, REG_SZ, reinterpret_cast<const BYTE*>(group), sizeof(group));
    RegCloseKey(key);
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
    TestSupport::CUserProcess stranger(AUX_CLIENT_PROBE_PATH, {"RegisterConnection"}, 54329, 54329, {100},
                                       {std::string("TELVAR_RUN_DIR=") + (runDir ? runDir : "")}, output);
    ASSERT_EQ(stranger.Wait(), 0) << TestSupport::ReadFile(output);
    EXPECT_EQ(TestSupport::ReadFile(output), "RegisterConnection=0\n");
    EXPECT_FALSE(m_app->GetGuiConnection().IsConnected());

    EXPECT_TRUE(
        m_client->RegisterConnection(static_cast<QarvinAV::RpcServers>(3), QarvinAV::GuiCallbackPipeName))
        << "root registered it: root's server is the one";
    EXPECT_TRUE(m_app->GetGuiConnection().IsConnected());
}

TEST_F(AuxServer, PeerOutsideThePipeGroupIsRefusedAsOnTheCorePipe) {
    if (geteuid() != 0)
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
    EXPECT_EQ(TestSupport::ReadFile(output).rfind("error=", 0), 0u) << TestSupport::ReadFile(output);
    EXPECT_EQ(m_client->GetApplicationWorkDays(), 1) << "others are still served";
}

}  // namespace
