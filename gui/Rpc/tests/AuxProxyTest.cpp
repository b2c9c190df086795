// The auxiliary-service proxy and the GUIRpc callback server against the real auxiliary service's server,
// handler and callback client (run in the test process on the Aux pipe).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "gui/Rpc/AuxServiceRpcProxy.h"
#include "gui/Rpc/GUIRpcService.h"
#include "gui/tests/CorePeers.h"
#include "rpc/PipeNames.h"
#include "telvar/Pipe.h"
#include "telvar/RunAs.h"
#include "tendhost/Rpc/AuxApp.h"
#include "tendhost/common/Folders.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempFolder.h"
#include "testsupport/UserProcess.h"

namespace fs = std::filesystem;
using GuiTest::WaitUntil;

namespace {

// Counts the proxy's signals. The counters are atomic because the reconnect thread can raise a
// signal while the test thread reads them, and the slots hold this object's address, so it has to
// stay where it was built.
struct CLinkRecord {
    std::atomic<int> connected{0};
    std::atomic<int> disconnected{0};
    explicit CLinkRecord(CAuxServiceRpcProxy& proxy) {
        proxy.ConnectedSignal.connect([this] { ++connected; });
        proxy.DisconnectedSignal.connect([this] { ++disconnected; });
    }
};

// The update manager's queue and the main window as the callbacks see them: every call in order.
class CUpdateRecorder : public CDownloadNotifications, public CScriptNotifications {
public:
    void OnStartUpdate() override { Add("OnStartUpdate"); }
    void OnUpdateSize(int32_t size) override { Add("OnUpdateSize " + std::to_string(size)); }
    void OnStartDownload() override { Add("OnStartDownload"); }
    void OnDownloadProgress(int32_t percent) override {
        Add("OnDownloadProgress " + std::to_string(percent));
    }
    void OnFinishDownload() override { Add("OnFinishDownload"); }
    void OnFinishUpdate(int32_t code) override { Add("OnFinishUpdate " + std::to_string(code)); }
    void OnFailed(int32_t code) override { Add("OnFailed " + std::to_string(code)); }
    void OnUpToDate() override { Add("OnUpToDate"); }
    void OnVersion(const char* version) override { Add(std::string("OnVersion ") + version); }
    void OnStartScript() override { Add("OnStartScript"); }
    void OnScriptProgress(int32_t percent) override { Add("OnScriptProgress " + std::to_string(percent)); }
    void OnFinishScript() override { Add("OnFinishScript"); }
    void OnExecuteError(int32_t error) override { Add("OnExecuteError " + std::to_string(error)); }
    // Stands in for posting to the main window. A new update time arrives as a pointer to a heap
    // block in wParam, so it is read and freed here and recorded under a fixed label; other
    // messages are recorded with their decimal number, as in "post 1727 70".
    BOOL Post(UINT message, WPARAM wParam, LPARAM) {
        if (message == WM_GUIRPC_NEW_UPDATE_TIME) {
            auto* time = reinterpret_cast<int64_t*>(wParam);
            Add("post 0x6BD " + std::to_string(*time));
            delete time;  // the receiver owns the block
        } else {
            Add("post " + std::to_string(message) + " " + std::to_string(wParam));
        }
        return TRUE;
    }
    // Returns a copy, so the test can compare it while server threads go on adding.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_calls;
    }

private:
    // Callbacks arrive on the callback server's threads, hence the lock around the list.
    void Add(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_calls.push_back(call);
    }
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

class AuxProxy : public ::testing::Test {
protected:
    // Returns once the pipe's socket exists, since a Connect made earlier would find nothing to
    // open. The ASSERT leaves only this helper, not the test that called it.
    void StartAuxService() {
        fs::create_directories(TestSupport::ProcessTempDir() / "root/var/lib");
        CInstallDateKeeper keeper;
        m_aux = std::make_unique<CAuxApp>(QarvinAV::AuxPipeName);
        m_aux->StartServer(2);
        ASSERT_TRUE(WaitUntil([] { return fs::exists(Platform::PipeSocketPath(QarvinAV::AuxPipeName)); }));
    }
    // One recorder serves as both notification targets and as the window, so calls of all three
    // kinds land in a single list whose order can be checked. The caller owns the server and must
    // let it go before the fixture's recorder is destroyed. EXPECT is used because ASSERT cannot
    // return from a function with a result.
    std::unique_ptr<CGUIRpc> StartCallbackServer() {
        auto server = std::make_unique<CGUIRpc>(CGUIRpcTargets{
            &m_updates, &m_updates, [this](UINT m, WPARAM w, LPARAM l) { return m_updates.Post(m, w, l); }});
        server->Start(3);
        server->Start(3);  // a second start changes nothing
        EXPECT_TRUE(
            WaitUntil([] { return fs::exists(Platform::PipeSocketPath(QarvinAV::GuiCallbackPipeName)); }));
        return server;
    }

    // Declared before the service so that it is destroyed after it.
    CUpdateRecorder m_updates;
    std::unique_ptr<CAuxApp> m_aux;
};

TEST_F(AuxProxy, WithoutTheServiceEveryMethodAnswersItsDefaultAndUpdatesRaise) {
    TestSupport::LogCapture log(log4cplus::Logger::getRoot());
    CAuxServiceRpcProxy proxy;
    CLinkRecord link(proxy);
    proxy.Connect();
    EXPECT_FALSE(proxy.IsConnected());
    EXPECT_EQ(TestSupport::LogCapture::Count(log.Messages(),
                                             "CAuxServiceRpcProxy failed: TWin32PipeClient open() failed"),
              1u)
        << log.Text();
    // A pipe that never opened was never a link, so neither signal may come.
    EXPECT_EQ(link.connected + link.disconnected, 0);

    // Called through the generated interface, so the answers come by way of the virtual methods,
    // as they would for a caller that knows only the interface.
    QarvinAV::AuxServiceRpcIf& aux = proxy;
    EXPECT_EQ(aux.GetLastUpdateTime(), -1);
    EXPECT_EQ(aux.GetApplicationWorkDays(), 1);
    EXPECT_EQ(aux.StartSendingFile("C:\\a"), -1);
    EXPECT_EQ(aux.StartSendingFalse("C:\\a", "x"), -1);
    EXPECT_EQ(aux.GetDownloadedSize(), -1);
    EXPECT_EQ(aux.GetPCID(), 0);
    EXPECT_EQ(aux.GetLastUpdateSize(), 0);
    EXPECT_EQ(aux.CheckInternetConnection(), 0);
    EXPECT_FALSE(aux.SendCustomerInfo({}));
    EXPECT_FALSE(aux.StartAvKernelService());
    EXPECT_FALSE(aux.StartRepair(0));
    QarvinAV::SenderInfo info;
    // A value that a fresh SenderInfo is unlikely to hold, so an overwritten parameter would show.
    info.progress = 33;
    aux.GetSenderInfo(info, 1);
    EXPECT_EQ(info.progress, 33) << "the out-parameter stays as passed";
    // The unary plus turns each lambda into a plain function pointer; without it the two would
    // have different types and the braced list could not be looped over.
    for (auto call : {+[](QarvinAV::AuxServiceRpcIf& a) { a.StartUpdate("/update", true, true); },
                      +[](QarvinAV::AuxServiceRpcIf& a) { a.IsUpdateRunning(); }}) {
        // Caught by hand rather than with EXPECT_THROW because the message text is checked too.
        try {
            call(aux);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "no QauxSvc connection");
        }
    }
}

// Follows one link through its whole life: refused registration, success by the reconnect thread,
// callbacks from the service, and loss of the service.
TEST_F(AuxProxy, ConnectRegistersTheCallbackPipeAndARefusalDropsItSilently) {
    StartAuxService();
    CAuxServiceRpcProxy proxy;
    CLinkRecord link(proxy);

    // Nobody serves the callback pipe yet: the service refuses the registration.
    proxy.Connect();
    EXPECT_FALSE(proxy.IsConnected());
    EXPECT_EQ(link.connected + link.disconnected, 0) << "a refused registration tells nobody";

    auto callbacks = StartCallbackServer();
    proxy.SetReconnectEnabled(true);
    ASSERT_TRUE(WaitUntil([&] { return link.connected == 1; }, 5000))
        << "the reconnect thread registers again";
    // The registration works in both directions: the service now holds its own connection to the
    // callback pipe.
    EXPECT_TRUE(m_aux->GetGuiConnection().IsConnected());
    EXPECT_EQ(proxy.GetApplicationWorkDays(), 1);
    EXPECT_EQ(proxy.GetUpdaterHistorySize(), 0) << "never sent";
    EXPECT_FALSE(proxy.IsUpdateRunning());

    // The service's callbacks, in order, through its own client.
    GUIRPCConnection& gui = m_aux->GetGuiConnection();
    // Two-way calls return only after the interface has handled them, which fixes their order. The
    // two one-way calls at the end return without an answer, so the test has to wait for them
    // below.
    gui.OnStartUpdate();
    gui.OnUpdateSize(900);
    gui.OnStartDownload();
    gui.OnVersion("4.1.7");
    gui.OnFinishDownload();
    gui.OnStartScript();
    gui.OnScriptProgress(50);
    gui.OnExecuteError(5);
    gui.OnFinishScript();
    gui.OnRepairProcess(70);
    gui.OnBanner({});
    gui.OnFailed(3);
    gui.OnUpToDate();
    gui.OnFinishUpdate(0);
    gui.OnDownloadProgress(42);      // one-way
    gui.OnNewAvUpdateTime(1234567);  // one-way
    // Fifteen entries for sixteen calls: OnBanner leaves none, and OnRepairProcess arrives as a
    // posted message instead of a notification.
    std::vector<std::string> expected = {
        "OnStartUpdate",    "OnUpdateSize 900",      "OnStartDownload",     "OnVersion 4.1.7",
        "OnFinishDownload", "OnStartScript",         "OnScriptProgress 50", "OnExecuteError 5",
        "OnFinishScript",   "post 1727 70",          "OnFailed 3",          "OnUpToDate",
        "OnFinishUpdate 0", "OnDownloadProgress 42", "post 0x6BD 1234567"};
    // Waits for at least the expected number, so that a surplus call fails the comparison below
    // with the full list shown.
    EXPECT_TRUE(WaitUntil([&] { return m_updates.Calls().size() >= expected.size(); }));
    EXPECT_EQ(m_updates.Calls(), expected);

    // Stopping the callback server while the service's connection is open waits for it and says so.
    {
        // Captures from here on only, so the list holds just the messages of the stop and can be
        // compared whole.
        TestSupport::LogCapture common(QCL::Log::Get("common"));
        callbacks.reset();
        std::vector<std::string> stopped = {"Stopping RPC server", "RPC server stopped"};
        EXPECT_EQ(common.Messages(), stopped);
    }

    // The service goes: the next update call drops the link and raises.
    m_aux.reset();
    // StartUpdate has no default answer: a broken link raises here, as a missing one does in the
    // test above.
    EXPECT_THROW(proxy.StartUpdate("/update", true, false), std::exception);
    EXPECT_FALSE(proxy.IsConnected());
    EXPECT_EQ(link.disconnected, 1);
    proxy.SetReconnectEnabled(false);
}

TEST_F(AuxProxy, CallbackServerRefusesAStrangerEvenInThePipeGroup) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "switching a child to another user needs root";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t group[] = L"users";  // gid 100: the stranger's own group below
    // Written before the callback server starts, so the setting is in place when its pipe is
    // created. The size counts the terminating null, as REG_SZ data should.
    RegSetValueExW(key, L"PipeGroup", 0, REG_SZ, reinterpret_cast<const BYTE*>(group), sizeof(group));
    RegCloseKey(key);
    TestSupport::LogCapture log(log4cplus::Logger::getRoot());
    auto callbacks = StartCallbackServer();
    // The child runs as another user and must be able to reach the socket; otherwise it would end
    // at Connect with code 2 and the refusal would go untested.
    TestSupport::CUserProcess::OpenPathToOthers(
        fs::path(Platform::PipeSocketPath(QarvinAV::GuiCallbackPipeName)).parent_path(), fs::path("/"));

    DWORD exitCode = 0;
    // Test macros in the child would not report to this process, so its findings come back as the
    // exit code: 2 when it could not connect, 0 when the server closed the connection, 1 for any
    // other outcome of the read.
    ASSERT_TRUE(Platform::RunAsAccount(
        54330, 100,
        [] {
            Platform::CPipeSocket socket;
            if (socket.Connect(QarvinAV::GuiCallbackPipeName, 0) != ERROR_SUCCESS)
                return 2;
            char call[64] = {};  // would be a call; the server never reads it
            DWORD moved = 0;
            // The result is ignored because the server may have closed the connection already; the
            // read that follows decides.
            socket.Write(call, sizeof(call), moved, true);
            return socket.Read(call, 1, moved, true) == ERROR_BROKEN_PIPE ? 0 : 1;
        },
        &exitCode, nullptr));
    EXPECT_EQ(exitCode, 0u) << "the stranger's connection was not closed";
    EXPECT_TRUE(m_updates.Calls().empty());
}

}  // namespace
