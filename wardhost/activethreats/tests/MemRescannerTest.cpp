// The memory rescanner over the real process list, with the real engine: a child process maps a library
// that carries the engine's known test pattern.
#include <gtest/gtest.h>

#include <windows.h>

#include <telvar/SystemTest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wardhost/activethreats/MemRescanner.h"
#include "wardhost/avcore/AvCore.h"
#include "testsupport/EngineFolders.h"
#include "wardhost/avcore/ScanOptions.h"

namespace fs = std::filesystem;
using namespace EngineFolders;

namespace {

TEST(activethreats_HandledProcesses, KnowsAProcessByIdAndStartAndForgetsEndedOnes) {
    CHandledProcesses handled;
    handled.Add({100, 5000});
    handled.Add({200, 7000});
    struct Case {
        CHandledProcesses::Key process;
        bool known;
    } cases[] = {
        {{100, 5000}, true},
        {{100, 9000}, false},  // the id is used again by a newer process
        {{200, 7000}, true},
        {{300, 5000}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handled.Contains(c.process), c.known) << c.process.first << "/" << c.process.second;

    handled.Retain({{200, 7000}, {400, 1}});
    EXPECT_FALSE(handled.Contains({100, 5000})) << "ended";
    EXPECT_TRUE(handled.Contains({200, 7000}));
    EXPECT_FALSE(handled.Contains({400, 1})) << "running, but never handled";
    EXPECT_EQ(handled.Size(), 1u);
}

// Stands in for the real-time protection's process analyser, which is not part of this build yet:
// it rejects one executable by name.
class CRejectingAnalyser : public IProcessAnalyser {
public:
    explicit CRejectingAnalyser(std::wstring image) : m_image(std::move(image)) {}
    bool CheckProcess(DWORD processId, const std::wstring& imagePath, std::wstring& threatName) override {
        std::lock_guard<std::mutex> lock(m_lock);
        asked.push_back(processId);
        if (imagePath != m_image)
            return true;
        threatName = L"Telvar.Test.Process";
        return false;
    }
    std::vector<DWORD> asked;

private:
    std::mutex m_lock;
    std::wstring m_image;
};

class MemRescannerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        core = std::make_shared<AvCore::CAvCore>(WinPath(InstallEngine(temp, "Bases")), 1);
        // The child and the library it maps are copies on a tmpfs of this thread's own mount namespace
        // (the rescanner's worker and the children start from this thread). A real-time monitor that
        // another test runs at the same time walks every process of the machine: it would quarantine,
        // and so delete, a library it could open.
        m_mods = temp.Make("mods");
        if (!Platform::Test::EnterPrivateMountNamespace() ||
            !Platform::Test::MountTmpfsVolume(m_mods.string()))
            GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here";
        m_mounted = true;
        fs::path library = m_mods / "threatmark.dll";
        fs::path host = m_mods / "host";
        fs::copy_file(THREAT_LIBRARY_PATH, library);
        fs::copy_file(MEMRESCAN_HOST_PATH, host);
        libraryPath = WinPath(library);
        hostPath = WinPath(host);
    }
    void TearDown() override {
        for (PROCESS_INFORMATION& child : children) {
            TerminateProcess(child.hProcess, 1);
            WaitForSingleObject(child.hProcess, 10000);
            CloseHandle(child.hThread);
            CloseHandle(child.hProcess);
        }
        if (m_mounted)
            Platform::Test::DismountVolume(m_mods.string(), TRUE);
    }

    // Starts a host that maps the library and waits until its module list shows it.
    DWORD StartHost() {
        std::wstring commandLine = L"\"" + hostPath + L"\" \"" + libraryPath + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &info))
            << GetLastError();
        children.push_back(info);
        for (int attempt = 0; attempt < 500; ++attempt) {
            HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, info.dwProcessId);
            bool mapped = false;
            if (snapshot != INVALID_HANDLE_VALUE) {
                MODULEENTRY32W module{};
                module.dwSize = sizeof(module);
                for (BOOL more = Module32FirstW(snapshot, &module); more;
                     more = Module32NextW(snapshot, &module))
                    mapped = mapped || libraryPath == module.szExePath;
                CloseHandle(snapshot);
            }
            if (mapped)
                return info.dwProcessId;
            Sleep(10);
        }
        ADD_FAILURE() << "the host never mapped the library";
        return info.dwProcessId;
    }

    // Findings per path, collected from the rescanner's signal.
    struct Findings {
        void Add(const AvCore::Threat& threat) {
            std::lock_guard<std::mutex> lock(m_lock);
            all.push_back(threat);
            if (waitFor == threat.path)
                SetEvent(seen);
        }
        std::vector<AvCore::Threat> Of(const std::wstring& path) {
            std::lock_guard<std::mutex> lock(m_lock);
            std::vector<AvCore::Threat> result;
            for (const auto& threat : all)
                if (threat.path == path)
                    result.push_back(threat);
            return result;
        }
        std::vector<AvCore::Threat> all;
        std::wstring waitFor;
        HANDLE seen = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ~Findings() { CloseHandle(seen); }

    private:
        std::mutex m_lock;
    };

    CurrentDirectoryGuard directory;
    TestSupport::TempFolder temp;
    std::shared_ptr<AvCore::CAvCore> core;
    fs::path m_mods;
    bool m_mounted = false;
    std::wstring libraryPath, hostPath;
    std::vector<PROCESS_INFORMATION> children;
};

using activethreats_MemRescanner = MemRescannerFixture;

TEST_F(activethreats_MemRescanner, MappedThreatIsReportedOnceAndNotOnTheNextPass) {
    DWORD host = StartHost();
    auto analyser = std::make_shared<CRejectingAnalyser>(hostPath);
    CMemRescanner rescanner(core, 0xFFFFFFFFu, analyser);
    Findings findings;
    rescanner.threatSignal.connect([&](const AvCore::Threat& threat) { findings.Add(threat); });
    std::shared_ptr<AvCore::CAvCoreScanner> scanner =
        core->CreateScanner(0xFFFFFFFFu, AvCore::FullScanOptions.data());
    ASSERT_TRUE(scanner);

    rescanner.RunPass(*scanner);
    auto library = findings.Of(libraryPath);
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0].name, L"Telvar.Test.Pattern");
    EXPECT_EQ(library[0].type, AvCore::ObjectTypeFile);
    EXPECT_FALSE(library[0].isSuspected);
    // The host's own executable is clean: the analyser is asked, and its verdict is a suspected record.
    auto image = findings.Of(hostPath);
    ASSERT_EQ(image.size(), 1u);
    EXPECT_EQ(image[0].id, 0u);
    EXPECT_EQ(image[0].name, L"Telvar.Test.Process");
    EXPECT_TRUE(image[0].isSuspected);
    EXPECT_FALSE(image[0].canDisinfect);
    EXPECT_FALSE(image[0].isContainer);
    EXPECT_NE(std::find(analyser->asked.begin(), analyser->asked.end(), host), analyser->asked.end());
    EXPECT_EQ(std::find(analyser->asked.begin(), analyser->asked.end(), GetCurrentProcessId()),
              analyser->asked.end())
        << "the service's own process is left out";

    size_t asked = analyser->asked.size();
    rescanner.RunPass(*scanner);
    EXPECT_EQ(findings.Of(libraryPath).size(), 1u) << "a handled process is not scanned again";
    EXPECT_EQ(findings.Of(hostPath).size(), 1u);

    // A process started since is new; one loading the same library is reported for itself.
    DWORD second = StartHost();
    rescanner.RunPass(*scanner);
    EXPECT_EQ(findings.Of(libraryPath).size(), 2u);
    EXPECT_NE(std::find(analyser->asked.begin() + asked, analyser->asked.end(), second),
              analyser->asked.end());
    EXPECT_EQ(std::find(analyser->asked.begin() + asked, analyser->asked.end(), host), analyser->asked.end());
}

TEST_F(activethreats_MemRescanner, WorkerReportsFromItsThreadAndARestartScansAnew) {
    StartHost();
    CMemRescanner rescanner(core, 0xFFFFFFFFu, nullptr);
    Findings findings;
    findings.waitFor = libraryPath;
    rescanner.threatSignal.connect([&](const AvCore::Threat& threat) { findings.Add(threat); });

    rescanner.Start();
    rescanner.Start();  // one worker only
    ASSERT_EQ(WaitForSingleObject(findings.seen, 120000), WAIT_OBJECT_0);
    // The worker now waits out its pause; a stop ends the wait.
    rescanner.Stop(true);
    EXPECT_EQ(findings.Of(libraryPath).size(), 1u);

    rescanner.Start();
    ASSERT_EQ(WaitForSingleObject(findings.seen, 120000), WAIT_OBJECT_0);
    rescanner.Stop(true);
    EXPECT_EQ(findings.Of(libraryPath).size(), 2u) << "a new run forgets what the last one handled";
}

}  // namespace
