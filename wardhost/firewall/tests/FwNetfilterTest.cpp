// The firewall on the packet filter's netfilter backend, as root, in a network namespace of the test's own:
// real programs connect over its loopback and are refused or let through.
#include <nfapi.h>
#include <telvar/NfapiTest.h>
#include <telvar/NetTest.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Program.h"
#include "TempFolder.h"
#include "wardhost/firewall/AppInfo.h"
#include "wardhost/firewall/FirewallManager.h"
#include "wardhost/firewall/FwNetEventHandler.h"

using namespace Firewall;
using TestSupport::RunProgram;
using TestSupport::WinPath;

namespace {

const std::filesystem::path kIptables = "/usr/sbin/iptables";

// The rules of the filter table; iptables is run by a shell, as it picks its tool by the name it is called.
std::string FilterRules() {
    return RunProgram("/bin/sh", L"-c \"" + kIptables.wstring() + L" -S\"").output;
}
constexpr int kPort = 18080;

// A loopback listener that accepts and closes every connection; it writes the ready file once it listens.
class CListener {
public:
    explicit CListener(const std::filesystem::path& ready) {
        std::wstring script =
            L"import socket; s = socket.socket(); "
            L"s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); "
            L"s.bind(('127.0.0.1', " +
            std::to_wstring(kPort) + L")); s.listen(16); open('" + ready.wstring() +
            L"', 'w').close()\nwhile True: s.accept()[0].close()";
        std::wstring commandLine = L"\"C:\\usr\\bin\\python3\" -c \"" + script + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &m_info));
        // Bounded: the listener either starts within this or the test fails.
        for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i)
            WaitForSingleObject(m_info.hProcess, 10);
    }
    ~CListener() {
        TerminateProcess(m_info.hProcess, 0);
        WaitForSingleObject(m_info.hProcess, 10000);
        CloseHandle(m_info.hThread);
        CloseHandle(m_info.hProcess);
    }
    DWORD Pid() const { return m_info.dwProcessId; }

private:
    PROCESS_INFORMATION m_info{};
};

// A shell of its own image that connects to the listener: exit code 0 when the connection was made.
TestSupport::ProgramResult Connect(const std::filesystem::path& shell) {
    return RunProgram(shell,
                      L"-c \"exec 3<>/dev/tcp/127.0.0.1/" + std::to_wstring(kPort) + L" && echo connected\"");
}

std::filesystem::path ShellCopy(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::path copy = folder / "bash";
    std::filesystem::copy_file("/usr/bin/bash", copy);
    return copy;
}

}  // namespace

TEST(FirewallNetfilter, ABlockedProgramIsRefusedAnAllowedOnePassesAndTheChainsGoWithTheFilter) {
    if (!std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "python3 is not installed";
    std::string why;
    if (!Telvar::NetTest::EnterPrivateNetwork(why))
        GTEST_SKIP() << why;

    TestSupport::TempFolder temp;
    const std::filesystem::path blocked = ShellCopy(temp.Path() / "blocked");
    const std::filesystem::path allowed = ShellCopy(temp.Path() / "allowed");
    // Programs nobody named are let through in automatic mode.
    CFirewallManager firewall(WinPath(temp.Path() / "FirewallDB.db"),
                              [](DWORD, const std::wstring&) { return 2; });
    firewall.EnableFirewall(true);
    ASSERT_GT(firewall.AddApplication(WinPath(blocked), ModeBlockAll, nullptr), 0);
    ASSERT_GT(firewall.AddApplication(WinPath(allowed), ModeAllowAll, nullptr), 0);

    CListener listener(temp.Path() / "ready");
    ASSERT_TRUE(std::filesystem::exists(temp.Path() / "ready")) << "the listener did not start";
    ASSERT_EQ(Connect(allowed).exitCode, 0u) << "the loopback works without the filter";

    ASSERT_EQ(nf_init("telvar", firewall.GetNetEventHandler()), NF_STATUS_SUCCESS);
    const std::string installed = FilterRules();
    EXPECT_NE(installed.find("TELVAR_NF_OUT"), std::string::npos) << installed;

    TestSupport::ProgramResult refused = Connect(blocked);
    EXPECT_NE(refused.exitCode, 0u);
    EXPECT_NE(refused.output.find("refused"), std::string::npos) << refused.output;
    TestSupport::ProgramResult passed = Connect(allowed);
    EXPECT_EQ(passed.exitCode, 0u) << passed.output;
    EXPECT_NE(passed.output.find("connected"), std::string::npos);
    EXPECT_NE(Connect(blocked).exitCode, 0u) << "the next connection is refused at once";

    // The listener's loopback connections were decided at their clients: it is neither asked about nor added.
    std::wstring listenerPath;
    ASSERT_TRUE(GetProcessImagePath(listenerPath, listener.Pid()));
    std::vector<int32_t> ids;
    firewall.GetApplicationList(ids, GroupUser);
    bool listed = false;
    for (int32_t id : ids) {
        Application app;
        listed = listed || (firewall.GetApplication(app, GroupUser, id) &&
                            _wcsicmp(app.path.c_str(), listenerPath.c_str()) == 0);
    }
    EXPECT_FALSE(listed);

    nf_free();
    const std::string rules = FilterRules();
    EXPECT_EQ(rules.find("TELVAR_NF"), std::string::npos) << rules;
    EXPECT_EQ(Connect(blocked).exitCode, 0u) << "without the filter nothing is refused";
}
