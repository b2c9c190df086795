// A real kernel in the test's own folder: drive C: is a temporary folder, the bases are the real engine
// stand-in with the shipped signatures, and every database lies below C:\data.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <telvar/NetTest.h>

#include "TempFolder.h"
#include "testsupport/TestSamples.h"
#include "testsupport/EngineFolders.h"
#include "wardhost/kernel/Kernel.h"

namespace RpcTests {

namespace fs = std::filesystem;
using EngineFolders::WinPath;

class CKernelFixture {
public:
    CKernelFixture() {
        // The kernel's network filter runs on the in-process packet filter: no chains in the machine's
        // network.
        Telvar::NetTest::SetTrafficFilterBackend(L"test");
        m_drive = m_temp.Make("c");
        // The test's own folder is the only fixed drive, so the quarantine's loaders look nowhere else; the
        // rest of the machine (the test program among it) stays reachable as an optical drive.
        TestSupport::SetDriveMap("C=" + m_drive.string() + ":fixed;D=/:cdrom");
        // The engine keeps its folder current, which has to lie on a mapped drive.
        fs::current_path(m_drive);
        fs::path bases = EngineFolders::InstallEngine(m_temp, "c/Bases");
        m_bases = WinPath(bases);
        m_temp.Make("c/data");
        m_temp.WriteFile("c/data/app.ver", "1.0.0\n");
        Rebuild();
    }

    // A new kernel over the same files, after the old one is gone.
    void Rebuild() {
        kernel.reset();
        auto in = [&](const char* name) { return DataPath(name); };
        kernel = std::make_shared<CKernel>(m_bases, in("athreats.db"), in("settings.db"), in("history.db"),
                                           in("skiplist.db"), in("app.ver"), in("stat.db"),
                                           in("FwSysRules.dat"), in("FirewallDB.db"), in("WebFilter.db"));
    }

    // The Windows path of a file in the kernel's data folder.
    std::wstring DataPath(const char* name) const { return WinPath(m_drive / "data" / name); }
    ~CKernelFixture() {
        kernel.reset();
        fs::current_path(m_savedDirectory);
        TestSupport::SetDriveMap("");
    }

    // A native file below drive C:.
    fs::path WriteFile(const std::string& relative, const std::string& content) const {
        return m_temp.WriteFile("c/" + relative, content);
    }

    std::shared_ptr<CKernel> kernel;

private:
    fs::path m_savedDirectory = fs::current_path();
    TestSupport::TempFolder m_temp;
    fs::path m_drive;
    std::wstring m_bases;
};

}  // namespace RpcTests
