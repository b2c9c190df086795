// The active threats following the real-time monitor: the real front end over the filter library's
// in-process backend, the shipped engine, a real quarantine and athreats.db on a private drive C:.
#include <gtest/gtest.h>

#include <windows.h>

#include <telvar/Config.h>
#include <telvar/FilterTest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qcl/Log.h"
#include "qcl/StringConv.h"
#include "testsupport/LogCapture.h"
#include "testsupport/SignalLog.h"
#include "testsupport/EngineFolders.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestSamples.h"
#include "wardhost/activethreats/ActiveThreatsManager.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/filemonitor/FMonitor.h"
#include "wardhost/quarantine/Quarantine.h"
#include "wardhost/settings/Settings.h"

namespace fs = std::filesystem;

namespace {

// What the manager and the monitor announced, for waiting on it.
struct Seen : TestSupport::CSignalLog {
    std::vector<std::wstring> added, removed;
    std::vector<std::pair<int32_t, bool>> performed;
    bool started = false;

    void Connect(CActiveThreatsManager& manager, CFMonitor& monitor) {
        connections.emplace_back(manager.ThreatAdded.connect(
            [this](const CActiveThreatsManager::Entry& e) { Add([&] { added.push_back(e.path); }); }));
        connections.emplace_back(manager.ThreatRemoved.connect(
            [this](const CActiveThreatsManager::Entry& e) { Add([&] { removed.push_back(e.path); }); }));
        connections.emplace_back(
            monitor.ActionPerformed.connect([this](const AvCore::Threat&, QarvinAV::Action action, bool ok) {
                Add([&] { performed.emplace_back(static_cast<int32_t>(action), ok); });
            }));
        connections.emplace_back(monitor.Started.connect([this] { Add([&] { started = true; }); }));
    }
    std::vector<boost::signals2::scoped_connection> connections;
};

class activethreats_RealTime : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = m_temp.Make("c");
        // The engine's load asks for the current folder, which must lie on a mapped drive.
        m_savedFolder = fs::current_path();
        fs::current_path(m_root);
        // The program's own folder, where fltmc lies, is a drive that nothing filters.
        const std::string drives = "C=" + m_root.string() +
                                   ":fixed;P=" + fs::read_symlink("/proc/self/exe").parent_path().string() +
                                   ":ramdisk";
        setenv("TELVAR_DRIVES", drives.c_str(), 1);
        Platform::ReloadConfiguration();
        static const wchar_t kTest[] = L"test";
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                                  KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(key, L"FilterBackend", 0, REG_SZ, reinterpret_cast<const BYTE*>(kTest), sizeof kTest);
        RegCloseKey(key);
        EngineFolders::InstallEngine(m_temp, "c/Bases");
        m_core = std::make_shared<AvCore::CAvCore>(L"C:\\Bases", 1);
        m_settings = std::make_shared<CSettings>(L"C:\\settings.db");
        m_quarantine = std::make_shared<Quarantine::CQuarantine>();
        m_manager = std::make_unique<CActiveThreatsManager>(L"C:\\athreats.db");
    }
    void TearDown() override {
        m_seen.connections.clear();
        if (m_monitor)
            m_monitor->Shutdown();
        m_manager.reset();
        m_monitor.reset();
        m_quarantine.reset();
        m_core.reset();
        unsetenv("TELVAR_DRIVES");
        Platform::ReloadConfiguration();
        fs::current_path(m_savedFolder);
    }

    void StartMonitor(int32_t defaultAction) {
        m_settings->SetOptionText(QarvinAV::OptionFileMonitorAction, std::to_wstring(defaultAction));
        m_monitor = std::make_shared<CFMonitor>(m_core, m_quarantine, m_settings, nullptr, nullptr);
        m_manager->ConnectFileMonitor(m_monitor);
        m_seen.Connect(*m_manager, *m_monitor);
        m_monitor->Start();
        ASSERT_TRUE(m_seen.Wait([&] { return m_seen.started; }));
    }
    // Another program opens a new file with the sample; the filter refuses it.
    std::wstring OpenInfected(const std::string& name) {
        fs::path path = m_temp.WriteFile("c/" + name, EngineSamples::Eicar());
        EXPECT_EQ(QscTest::WaitVerdict(QscTest::SubmitOpen(path.string()), 30000), QscTest::Verdict::Denied);
        return L"C:\\" + QCL::ToWide(name);
    }
    // Answers the oldest question as the user interface does: the outcome reports before it are read first.
    void Answer(int64_t id, const std::wstring& path, int32_t action) {
        ThreatNotificationItem item;
        while (m_monitor->GetThreatNotification(item) && item.id < 0) {
        }
        ASSERT_EQ(item.id, id);
        EXPECT_EQ(item.path, path);
        m_monitor->ApplyAction(id, action);
    }
    std::vector<std::wstring> Paths() {
        std::vector<CActiveThreatsManager::Entry> entries;
        m_manager->GetEntries(entries);
        std::vector<std::wstring> paths;
        for (const auto& entry : entries)
            paths.push_back(entry.path);
        return paths;
    }

    TestSupport::TempFolder m_temp;
    fs::path m_root;
    fs::path m_savedFolder;
    std::shared_ptr<AvCore::CAvCore> m_core;
    std::shared_ptr<CSettings> m_settings;
    std::shared_ptr<Quarantine::CQuarantine> m_quarantine;
    std::unique_ptr<CActiveThreatsManager> m_manager;
    std::shared_ptr<CFMonitor> m_monitor;
    Seen m_seen;
};

TEST_F(activethreats_RealTime, AQuestionIsActiveUntilItsAnswerTreatsTheFile) {
    TestSupport::LogCapture log(QCL::Log::Get("activeThreats"));
    StartMonitor(128);
    const std::wstring ignored = OpenInfected("ignored.com");
    ASSERT_TRUE(m_seen.Wait([&] { return m_seen.added.size() == 1; }));
    EXPECT_EQ(Paths(), std::vector<std::wstring>{ignored}) << "waiting for the user's answer";

    // Ignored: reported as no success, pending once more, and the entry that is there is found.
    Answer(1, ignored, 0);
    ASSERT_TRUE(m_seen.Wait([&] { return m_seen.performed.size() == 1; }));
    EXPECT_EQ(m_seen.performed[0], std::make_pair(0, false));

    const std::wstring treated = OpenInfected("treated.com");
    ASSERT_TRUE(m_seen.Wait([&] { return m_seen.added.size() == 2; }));
    EXPECT_EQ(m_seen.added, (std::vector<std::wstring>{ignored, treated}))
        << "the ignored one was not added again";
    Answer(2, treated, 4);
    // The manager's slot runs before the test's own on the same signal.
    ASSERT_TRUE(m_seen.Wait([&] { return m_seen.removed.size() == 1 && m_seen.performed.size() == 2; }));
    EXPECT_EQ(m_seen.performed[1], std::make_pair(4, true));
    EXPECT_EQ(m_seen.removed[0], treated);
    EXPECT_FALSE(fs::exists(m_root / "treated.com"));
    EXPECT_EQ(Paths(), std::vector<std::wstring>{ignored});
    EXPECT_TRUE(log.Messages().empty()) << "no database failure";

    // The entry is in athreats.db as well.
    m_manager.reset();
    m_manager = std::make_unique<CActiveThreatsManager>(L"C:\\athreats.db");
    EXPECT_EQ(Paths(), std::vector<std::wstring>{ignored});
}

TEST_F(activethreats_RealTime, ADetectionTreatedAtOnceNeverBecomesActive) {
    StartMonitor(4);
    OpenInfected("quarantined.com");
    ASSERT_TRUE(m_seen.Wait([&] { return m_seen.performed.size() == 1; }));
    EXPECT_EQ(m_seen.performed[0], std::make_pair(4, true));
    EXPECT_FALSE(fs::exists(m_root / "quarantined.com"));
    // The action thread has passed both signals when ActionPerformed's slots ran.
    EXPECT_TRUE(Paths().empty());
    EXPECT_TRUE(m_seen.added.empty());
}

}  // namespace
