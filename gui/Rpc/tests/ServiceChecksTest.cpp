// The start-up checks with the core service installed in the service manager: a connected core is left
// alone, a stopped one is started (the auxiliary service is not there, so the direct way is taken), and
// the connection does not reconnect on its own while a check runs.
#include <gtest/gtest.h>

#include <atomic>

#include "gui/Rpc/ServiceChecks.h"
#include "gui/tests/CorePeers.h"
#include "qcl/Handles.h"
#include "rpc/PipeNames.h"

namespace {

DWORD CoreServiceState() {
    QCL::ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    QCL::ServiceHandle service(OpenServiceW(manager.Get(), L"TelvarAVCoreSvc", SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    if (!service.Get() || !QueryServiceStatus(service.Get(), &status))
        return 0;
    return status.dwCurrentState;
}

struct CInstalledCore {
    CInstalledCore() { EXPECT_EQ(GuiTest::CCoreService::RunVerb(L"/install"), 0u); }
    ~CInstalledCore() {
        GuiTest::CCoreService::RunVerb(L"/stop");
        GuiTest::CCoreService::RunVerb(L"/uninstall");
    }
    GuiTest::CCoreService bases;  // puts the engine in place; not run itself
};

}  // namespace

TEST(ServiceChecks, AConnectedCoreIsLeftAlone) {
    GuiTest::CFakeCore fake;
    fake.Start();
    CRpcProxy core;
    CAuxConnection aux(QarvinAV::AuxPipeName, "CAuxServiceRpcProxy failed: ");
    core.Connect();
    ASSERT_TRUE(core.IsConnected());
    EXPECT_TRUE(EnsureCoreServiceRunning(core, aux));
    EXPECT_FALSE(core.IsReconnectEnabled()) << "reconnection was not touched";
    EXPECT_TRUE(RepairCoreService(core, aux));
    EXPECT_EQ(CoreServiceState(), 0u) << "no service was asked";
}

TEST(ServiceChecks, AStoppedCoreIsStartedAndConnectedWhileReconnectionWaits) {
    CInstalledCore installed;
    ASSERT_EQ(CoreServiceState(), static_cast<DWORD>(SERVICE_STOPPED));
    CRpcProxy core;
    CAuxConnection aux(QarvinAV::AuxPipeName, "CAuxServiceRpcProxy failed: ");
    core.SetReconnectEnabled(true);
    std::atomic<int> connectedWhileEnabled{0}, connected{0};
    core.ConnectedSignal.connect([&] {
        ++connected;
        connectedWhileEnabled += core.IsReconnectEnabled() ? 1 : 0;
    });
    EXPECT_TRUE(EnsureCoreServiceRunning(core, aux));
    EXPECT_EQ(CoreServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_TRUE(core.IsConnected());
    EXPECT_EQ(connected, 1);
    EXPECT_EQ(connectedWhileEnabled, 0) << "the check connected, not the reconnect thread";
    EXPECT_TRUE(core.IsReconnectEnabled()) << "enabled again on the way out";
    EXPECT_FALSE(aux.IsConnected());
    core.StopReconnect();
}

TEST(ServiceChecks, ACoreThatCannotBeStartedFailsTheCheck) {
    CRpcProxy core;
    CAuxConnection aux(QarvinAV::AuxPipeName, "CAuxServiceRpcProxy failed: ");
    EXPECT_FALSE(StartServiceAndWait(L"TelvarAVCoreSvc")) << "not installed";
    EXPECT_FALSE(EnsureCoreServiceRunning(core, aux));
    EXPECT_TRUE(core.IsReconnectEnabled()) << "enabled again on the way out";
    EXPECT_FALSE(RepairCoreService(core, aux)) << "no auxiliary service to repair it";
    EXPECT_FALSE(core.IsConnected());
}
