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
    EXPECT_EQ(m_client->GetLastUpdateTime(), -1) << "never updated";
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
    void OnStartUpdate() override {
        ++s_startUpdate;
        Add("StartUpdate");
    }
    void OnDownloadProgress(const int32_t percent) override { s_progress = percent; }
    void OnUpToDate() override {
        ++s_upToDate;
        Add("UpToDate");
    }
    void OnUpdateSize(const int32_t) override { Add("UpdateSize"); }
    void OnStartDownload() override { Add("StartDownload"); }
    void OnFinishDownload() override { Add("FinishDownload"); }
    void OnFinishUpdate(const int32_t code) override { Add("FinishUpdate " + std::to_string(code)); }
    void OnFailed(const int32_t code) override { Add("Failed " + std::to_string(code)); }
    void OnVersion(const QarvinAV::RpcString& version) override { Add("Version " + std::string(version)); }
    void OnStartScript() override { Add("StartScript"); }
    void OnFinishScript() override { Add("FinishScript"); }
    // The update calls in arrival order.
    static std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(s_lock);
        return s_calls;
    }
    static void Add(const std::string& call) {
        std::lock_guard<std::mutex> guard(s_lock);
        s_calls.push_back(call);
    }
    static std::mutex s_lock;
    static std::vector<std::string> s_calls;
    static std::atomic<int> s_startUpdate;
    static std::atomic<int> s_progress;
    static std::atomic<int> s_upToDate;
};
std::mutex CGuiRecorder::s_lock;
std::vector<std::string> CGuiRecorder::s_calls;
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

namespace {

// A fresh RSA key: the private half as a PEM file, the public half as PEM text.
std::string MakeUpdateKey(const fs::path& privatePath) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    FILE* out = fopen(privatePath.c_str(), "w");
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(out);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

std::wstring ReadWide(const std::wstring& path) {
    return AnsiToWide(ReadFileFirstLine(QCL::ToNarrow(path)));
}

}  // namespace

// The interface's manual update: StartUpdate over the Aux pipe downloads and verifies a new bases version
// from the loopback update server, reports its size, installs it after ContinueUpdate, and the core's
// loader (what ReloadCore runs) takes the new folder up. A tampered file changes nothing.
TEST_F(AuxServer, ManualUpdateInstallsSignedBasesThatTheCoreTakesUpOnReload) {
    TestSupport::TempFolder temp;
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
    if (!bases.empty() && bases.back() == L'\\')
        bases.pop_back();
    std::wstring first = bases + L"\\base-1";
    CreateDirectoryW(first.c_str(), nullptr);
    std::wstring library = TestSupport::WinPath(fs::path(SCANWERK_FAKES_DIR) / "ok" / "Scanwerk.DLL");
    ASSERT_TRUE(CopyFileW(library.c_str(), (first + L"\\Scanwerk.DLL").c_str(), FALSE));
    fs::path firstNative = temp.WriteFile("v1", "1.0.0.1\r\n");
    ASSERT_TRUE(CopyFileW(TestSupport::WinPath(firstNative).c_str(), (first + L"\\avbd.ver").c_str(), FALSE));
    AvCore::CCoreLoader loader(bases, false);
    ASSERT_EQ(loader.GetCoreFolder(), first);

    fs::path fresh = temp.Make("new-bases");
    temp.WriteFile("new-bases/vs000001.dat", std::string(200000, 'S'));
    fs::path tree = temp.Path() / "tree";
    ASSERT_EQ(Publish::PublishUpdate({fresh, tree, "1.0.0.2", temp.Path() / "update.key"}), "");
    std::string base;
    TestSupport::HttpTestServer server([&](const TestSupport::HttpTestRequest& request) {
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
    auto finished = [] {
        for (const std::string& call : CGuiRecorder::Calls())
            if (call.rfind("FinishUpdate", 0) == 0 || call.rfind("Failed", 0) == 0)
                return true;
        return false;
    };

    // A tampered bases file with a CRC to match: refused, the old bases stay.
    std::string original;
    {
        std::ifstream in(tree / "files" / "vs000001.dat", std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), {});
    }
    {
        std::ofstream out(tree / "files" / "vs000001.dat", std::ios::binary | std::ios::trunc);
        out << std::string(200000, 'E');
    }
    std::ifstream answerIn(tree / "answer.txt", std::ios::binary);
    std::string answer((std::istreambuf_iterator<char>(answerIn)), {});
    answerIn.close();
    std::string goodCrc = std::to_string(Publish::FileCrc32(fresh / "vs000001.dat"));
    std::string badCrc = std::to_string(Publish::FileCrc32(tree / "files" / "vs000001.dat"));
    std::string tampered = answer;
    tampered.replace(tampered.find(goodCrc), goodCrc.size(), badCrc);
    std::ofstream(tree / "answer.txt", std::ios::binary | std::ios::trunc) << tampered;
    m_client->StartUpdate(commandLine, true, false);
    ASSERT_TRUE(WaitFor(finished));
    EXPECT_EQ(CGuiRecorder::Calls().back(), "Failed -21");
    ASSERT_TRUE(WaitFor([&] { return !m_client->IsUpdateRunning(); }));
    ASSERT_TRUE(loader.Reload());
    EXPECT_EQ(loader.GetBasesVersion(), L"1.0.0.1");
    EXPECT_EQ(ReadWide(bases + L"\\avbd.cur"), first);

    // The published tree again: downloaded, sized, and installed only after ContinueUpdate.
    std::ofstream(tree / "files" / "vs000001.dat", std::ios::binary | std::ios::trunc) << original;
    std::ofstream(tree / "answer.txt", std::ios::binary | std::ios::trunc) << answer;
    {
        std::lock_guard<std::mutex> guard(CGuiRecorder::s_lock);
        CGuiRecorder::s_calls.clear();
    }
    m_client->StartUpdate(commandLine, true, true);
    ASSERT_TRUE(WaitFor([&] { return m_client->GetLastUpdateSize() > 0; }));
    EXPECT_TRUE(m_client->IsUpdateRunning());
    EXPECT_EQ(ReadWide(bases + L"\\avbd.cur"), first) << "nothing is installed before the confirmation";
    m_client->ContinueUpdate();
    ASSERT_TRUE(WaitFor(finished));
    std::vector<std::string> calls = CGuiRecorder::Calls();
    EXPECT_EQ(calls,
              (std::vector<std::string>{"StartUpdate", "Version 1.0.0.2", "UpdateSize", "StartDownload",
                                        "FinishDownload", "StartScript", "FinishScript", "FinishUpdate 21"}));
    ASSERT_TRUE(WaitFor([&] { return !m_client->IsUpdateRunning(); }));
    EXPECT_TRUE(WaitFor([&] { return m_client->GetLastUpdateTime() > 0; }))
        << "an engine update sets the time";
    ASSERT_TRUE(loader.Reload());
    EXPECT_EQ(loader.GetCoreFolder(), bases + L"\\base-2");
    EXPECT_EQ(loader.GetBasesVersion(), L"1.0.0.2");
}
