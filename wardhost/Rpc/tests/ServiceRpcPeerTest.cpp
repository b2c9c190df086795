// Who may weaken protection over the Core pipe: clients of other users, run by the probe program, call the
// service in this process. Their groups exist only in this thread's own mount namespace, where a copy of
// /etc/group with the product's groups "telvar" and "telvar-admin" stands in for the machine's.
#include <gtest/gtest.h>

#include <telvar/SystemTest.h>
#include <telvar/Pipe.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CoreClient.h"
#include "KernelFixture.h"
#include "rpc/PipeNames.h"
#include "testsupport/LogCapture.h"
#include "testsupport/UserProcess.h"
#include "wardhost/Rpc/RpcServer.h"

using namespace RpcTests;

namespace {

constexpr gid_t kInterfaceGroup = 54401;
constexpr gid_t kAdminGroup = 54402;

const std::string kNeeds = ": it needs root, the service or the group \"telvar-admin\"";

struct Expected {
    const char* call;
    std::string outcome;              // for a peer outside the admin group
    std::string adminOutcome = "ok";  // for a member of it
};

// What a peer outside the admin group is told; everything else is open to it.
const std::vector<Expected>& Calls() {
    static const std::vector<Expected> calls = {
        {"SetOption", "refused:SetOption changes the protection settings" + kNeeds},
        {"ResetOption", "refused:ResetOption changes the protection settings" + kNeeds},
        {"DisableFileMonitor", "refused:EnableFeature switches protection off" + kNeeds},
        {"DisableMailMonitor", "refused:EnableFeature switches protection off" + kNeeds},
        {"DisableFirewall", "refused:EnableFeature switches protection off" + kNeeds},
        {"DisableWebFilter", "refused:EnableFeature switches protection off" + kNeeds},
        {"AddSkipItem", "refused:AddSkipItem exempts files from scanning" + kNeeds},
        {"SetSkipItemsNames", "refused:SetSkipItemsNames exempts files from scanning" + kNeeds},
        {"FilemonAddSkipThread",
         "refused:FilemonAddSkipThread exempts a thread from real-time scanning" + kNeeds},
        {"RestoreFromQuarantine", "refused:CreateQuarantinePerformer restores a quarantined threat" + kNeeds},
        {"DeleteFromQuarantine", "ok"},
        {"EnableFirewall", "ok"},
        {"FilemonRemoveSkipThread", "ok"},
        {"RemoveSkipItem", "ok"},
        {"GetOption", "ok"},
        {"GetProxyPassword", "ok()", "ok(s3cret)"},
        {"ValidateOption", "ok"},
        {"QueryInformation", "ok"},
        {"GetFeatureStatus", "ok"},
        {"ReplyThreatNotification", "ok"},
        {"SetAutorunDeviceStatus", "ok"},
        {"CreateQuickScanner", "ok"},
        {"GetSkipList", "ok"},
    };
    return calls;
}

class ServiceRpcPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!IsUserAnAdmin())
            GTEST_SKIP() << "clients of other users need root to start";
        if (!Platform::Test::EnterPrivateMountNamespace())
            GTEST_SKIP() << "no mount namespace of our own: GetLastError() = " << GetLastError();
        // The machine's groups, without any of the product's own, and ours after them.
        std::istringstream machine(TestSupport::ReadFile("/etc/group"));
        std::string groups, line;
        while (std::getline(machine, line))
            if (line.rfind("telvar:", 0) != 0 && line.rfind("telvar-admin:", 0) != 0)
                groups += line + "\n";
        groups += "telvar:x:" + std::to_string(kInterfaceGroup) + ":\n";
        groups += "telvar-admin:x:" + std::to_string(kAdminGroup) + ":\n";
        const fs::path copy = m_temp.WriteFile("group", groups);
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
        if (!Platform::Test::BindMountOnto(copy.string(), "/etc/group"))
            GTEST_SKIP() << "cannot bind a group file of our own: GetLastError() = " << GetLastError();
        m_bound = true;

        // Built here, after the namespace: the server's threads look the groups up in it.
        m_fixture = std::make_unique<CKernelFixture>();
        m_fixture->WriteFile("keep/a.txt", "x");
        m_fixture->kernel->SetOption(QarvinAV::OptionProxyPassword, L"s3cret");
        m_log = std::make_unique<TestSupport::LogCapture>(QCL::Log::Get("rpc"));
        m_server = std::make_unique<CRpcServer>(m_fixture->kernel, 5);
        // The pipe's folder and socket exist once the server listens.
        ASSERT_TRUE(Connect());
        TestSupport::CUserProcess::OpenPathToOthers(
            fs::path(Platform::PipeSocketPath(QarvinAV::CorePipeName)).parent_path(), fs::path("/"));
    }
    void TearDown() override {
        m_server.reset();
        m_log.reset();
        m_fixture.reset();
        if (m_bound)
            Platform::Test::DismountVolume("/etc/group", TRUE);
    }

    // Runs the probe as the user with the groups, making every call of the table; its answer lines.
    std::string Probe(uid_t uid, const std::vector<gid_t>& groups) {
        fs::path output = m_temp.WriteFile("client-" + std::to_string(uid) + ".txt", "");
        fs::permissions(output, fs::perms::all);
        TestSupport::CUserProcess::OpenPathToOthers(output.parent_path(), fs::path("/"));
        std::vector<std::string> arguments;
        for (const Expected& e : Calls())
            arguments.push_back(e.call);
        const char* runDir = getenv("TELVAR_RUN_DIR");
        TestSupport::CUserProcess client(RPC_CLIENT_PROBE_PATH, arguments, uid, uid, groups,
                                         {std::string("TELVAR_RUN_DIR=") + (runDir ? runDir : "")}, output);
        EXPECT_EQ(client.Wait(), 0) << TestSupport::ReadFile(output);
        return TestSupport::ReadFile(output);
    }

    CKernel& Kernel() { return *m_fixture->kernel; }

    TestSupport::TempFolder m_temp;
    bool m_bound = false;
    std::unique_ptr<CKernelFixture> m_fixture;
    std::unique_ptr<TestSupport::LogCapture> m_log;
    std::unique_ptr<CRpcServer> m_server;
};

}  // namespace

TEST_F(ServiceRpcPeerTest, AnInterfaceUserOutsideTheAdminGroupMayReadAnswerAndScanButNotWeaken) {
    const std::string answers = Probe(54410, {kInterfaceGroup});
    std::string expected;
    for (const Expected& e : Calls())
        expected += std::string(e.call) + "=" + e.outcome + "\n";
    EXPECT_EQ(answers, expected);

    // Nothing the refused calls asked for happened.
    EXPECT_EQ(Kernel().GetIntOption(QarvinAV::OptionFileMonitorAction), 128);
    for (int option : {QarvinAV::OptionFileMonitorEnabled, QarvinAV::OptionMailMonitorEnabled,
                       QarvinAV::OptionFirewallEnabled, QarvinAV::OptionWebFilterEnabled})
        EXPECT_TRUE(CKernelTestAccess(Kernel()).m_options->GetBoolOption(option)) << option;
    EXPECT_TRUE(Kernel().Firewall().IsFirewallEnabled());
    EXPECT_TRUE(Kernel().WebFilter().IsEnabled());
    std::vector<QarvinAV::SkipItem> items;
    Kernel().GetSkipList(items);
    EXPECT_TRUE(items.empty());
    for (const char* method : {"SetOption", "ResetOption", "EnableFeature", "AddSkipItem",
                               "SetSkipItemsNames", "FilemonAddSkipThread", "CreateQuarantinePerformer"})
        EXPECT_NE(m_log->Text().find(std::string("[") + method + "] refused: the caller (uid 54410, pid "),
                  std::string::npos)
            << method;
}

TEST_F(ServiceRpcPeerTest, AMemberOfTheAdminGroupMayWeakenProtection) {
    const std::string answers = Probe(54411, {kInterfaceGroup, kAdminGroup});
    std::string expected;
    for (const Expected& e : Calls())
        expected += std::string(e.call) + "=" + e.adminOutcome + "\n";
    EXPECT_EQ(answers, expected);

    EXPECT_EQ(Kernel().GetIntOption(QarvinAV::OptionFileMonitorAction), 5);
    EXPECT_FALSE(CKernelTestAccess(Kernel()).m_options->GetBoolOption(QarvinAV::OptionFileMonitorEnabled));
    EXPECT_FALSE(CKernelTestAccess(Kernel()).m_options->GetBoolOption(QarvinAV::OptionMailMonitorEnabled));
    EXPECT_FALSE(Kernel().WebFilter().IsEnabled());
    // The probe switched the firewall off and then on again.
    EXPECT_TRUE(Kernel().Firewall().IsFirewallEnabled());
    std::vector<QarvinAV::SkipItem> items;
    Kernel().GetSkipList(items);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].filename_path, L"C:\\keep");
    EXPECT_EQ(m_log->Text().find("refused"), std::string::npos);
}
