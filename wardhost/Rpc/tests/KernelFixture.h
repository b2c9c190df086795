// A real kernel in the test's own folder: drive C: is a temporary folder, the bases are the real engine
// stand-in with the shipped signatures, and every database lies below C:\data.
#pragma once

#include <filesystem>
#include <memory>
#include <chrono>
#include <cwchar>
#include <string>
#include <thread>

#include "TempFolder.h"
#include "testsupport/TestSamples.h"
#include "testsupport/EngineFolders.h"
#include "wardhost/kernel/Kernel.h"
#include "wardhost/kernel/KernelTestAccess.h"

namespace RpcTests {

namespace fs = std::filesystem;
using EngineFolders::WinPath;

class CKernelFixture {
public:
    CKernelFixture() {
        // Neither the file-system filter nor the traffic filter reaches beyond this process.
        SetBackend(L"FilterBackend", L"test");
        SetBackend(L"TrafficFilterBackend", L"test");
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

    // Waits (at most 30 s) until the monitors that the kernel starts on threads of their own have come up
    // or given up, so that nothing the test measures changes under it afterwards.
    bool WaitForStarts() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto settled = [&] {
            std::shared_ptr<CFMonitor> files = CKernelTestAccess(*kernel).m_fileMonitor;
            const bool filesStarting = files->IsRunning() && !files->IsStarted();
            std::shared_ptr<CFeaturesCollection> features =
                CKernelTestAccess(*kernel).m_collections->GetFeaturesCollection();
            const bool filesReported =
                features->GetStatus(CFeaturesCollection::FileMonitor) == (files->IsStarted() ? 1 : 2);
            const bool mailWanted =
                CKernelTestAccess(*kernel).m_options->GetBoolOption(QarvinAV::OptionMailMonitorEnabled);
            const bool mailReported =
                features->GetStatus(CFeaturesCollection::MailMonitor) == (mailWanted ? 1 : 2);
            return !filesStarting && filesReported && mailReported;
        };
        while (!settled()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // The Windows path of a file in the kernel's data folder.
    std::wstring DataPath(const char* name) const { return WinPath(DataFile(name)); }
    // The native file of the same.
    fs::path DataFile(const char* name) const { return m_drive / "data" / name; }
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
    static void SetBackend(const wchar_t* value, const wchar_t* name) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0, KEY_SET_VALUE,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            return;
        RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                       static_cast<DWORD>((wcslen(name) + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

    fs::path m_savedDirectory = fs::current_path();
    TestSupport::TempFolder m_temp;
    fs::path m_drive;
    std::wstring m_bases;
};

}  // namespace RpcTests
