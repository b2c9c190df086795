// Real-time protection end to end: the kernel with the real filter (fanotify) on a tmpfs mounted in this
// thread's own mount namespace, which is drive C:; other processes open files on it.
#include <gtest/gtest.h>

#include <windows.h>

#include <telvar/Config.h>
#include <telvar/FilterTest.h>
#include <telvar/SystemTest.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qcl/StringConv.h"
#include "testsupport/EngineFolders.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestSamples.h"
#include "store/CollectionIds.h"
#include "wardhost/kernel/Kernel.h"
#include "wardhost/kernel/KernelTestAccess.h"

namespace fs = std::filesystem;

namespace {

void SetFilterBackend(const wchar_t* name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"FilterBackend", 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                   static_cast<DWORD>((wcslen(name) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// Another process that opens a file when told to, so that its thread id is known beforehand.
class COpener {
public:
    explicit COpener(const fs::path& path)
        : m_child([native = path.string()](Platform::Test::CForkedChild& self) {
              self.WaitForGo();
              std::FILE* file = std::fopen(native.c_str(), "rb");
              return file ? 0 : errno;
          }) {}
    DWORD Pid() const { return m_child.ProcessId(); }
    // The errno of its open, 0 when it opened.
    int Open() {
        m_child.Go();
        DWORD exitCode = 0;
        return m_child.Wait(20000, &exitCode) ? static_cast<int>(exitCode) : -1;
    }

private:
    Platform::Test::CForkedChild m_child;
};

class RealTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!IsUserAnAdmin())
            GTEST_SKIP() << "fanotify permission events need root";
        m_root = m_temp.Make("mnt");
        if (!Platform::Test::EnterPrivateMountNamespace() ||
            !Platform::Test::MountTmpfsVolume(m_root.string()))
            GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here";
        m_mounted = true;
        m_savedFolder = fs::current_path();
        fs::current_path(m_root);
        // C: is the tmpfs; the program's folder (fltmc) is a drive that is not filtered.
        std::string drives = "C=" + m_root.string() +
                             ":fixed;P=" + fs::read_symlink("/proc/self/exe").parent_path().string() +
                             ":ramdisk";
        setenv("TELVAR_DRIVES", drives.c_str(), 1);
        Platform::ReloadConfiguration();
        SetFilterBackend(L"fanotify");
        EngineFolders::InstallBases(m_root / "Program" / "Bases");
    }
    void TearDown() override {
        m_kernel.reset();
        if (!m_mounted)
            return;
        SetFilterBackend(L"test");
        fs::current_path(m_savedFolder);
        Platform::Test::DismountVolume(m_root.string(), TRUE);
        unsetenv("TELVAR_DRIVES");
        Platform::ReloadConfiguration();
    }
    void MakeKernel() {
        auto in = [](const char* name) { return std::wstring(L"C:\\Program\\") + QCL::ToWide(name); };
        m_kernel = std::make_unique<CKernel>(
            in("Bases"), in("athreats.db"), in("settings.db"), in("history.db"), in("skiplist.db"),
            in("app.ver"), in("stat.db"), in("FwSysRules.dat"), in("FirewallDB.db"), in("WebFilter.db"));
    }
    fs::path Write(const std::string& name, const std::string& content) {
        return m_temp.WriteFile("mnt/" + name, content);
    }

    TestSupport::TempFolder m_temp;
    fs::path m_root;
    fs::path m_savedFolder;
    bool m_mounted = false;
    std::unique_ptr<CKernel> m_kernel;
};

TEST_F(RealTimeTest, AnotherProcessIsRefusedAnInfectedFileAndTheDefaultActionTakesItsRoad) {
    MakeKernel();
    std::shared_ptr<CFMonitor> monitor = CKernelTestAccess(*m_kernel).m_fileMonitor;
    std::mutex lock;
    std::condition_variable changed;
    int started = 0, stopped = 0, pending = 0, quarantined = 0;
    auto count = [&](int& counter) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++counter;
        }
        changed.notify_all();
    };
    auto wait = [&](auto ready) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), ready);
    };
    boost::signals2::scoped_connection a = monitor->Started.connect([&] { count(started); });
    boost::signals2::scoped_connection b = monitor->Stopped.connect([&] { count(stopped); });
    boost::signals2::scoped_connection c =
        monitor->ThreatPending.connect([&](const AvCore::Threat&) { count(pending); });
    boost::signals2::scoped_connection d =
        monitor->ActionPerformed.connect([&](const AvCore::Threat&, QarvinAV::Action action, bool ok) {
            if (action == QarvinAV::ActionQuarantine && ok)
                count(quarantined);
        });
    // Option 15 is on by default: the kernel started the monitor.
    ASSERT_TRUE(wait([&] { return started + stopped > 0 || monitor->IsStarted(); }));
    ASSERT_TRUE(monitor->IsStarted()) << "the filter did not start";
    ASSERT_TRUE(wait([&] { return m_kernel->GetFeatureStatus(QarvinAV::FeatureFileMonitor) == 1; }));

    Write("eicar.com", EngineSamples::Eicar());
    Write("clean.txt", "nothing to see here");
    EXPECT_EQ(COpener(m_root / "eicar.com").Open(), EPERM);
    EXPECT_EQ(COpener(m_root / "clean.txt").Open(), 0);
    COpener registered(m_root / "eicar.com");
    ASSERT_TRUE(monitor->AddSkipThread(static_cast<DWORD>(registered.Pid())));
    EXPECT_EQ(registered.Open(), 0) << "a registered thread is let through";

    // Option 16 is 128: the user is asked.
    ASSERT_TRUE(wait([&] { return pending == 1; }));
    ThreatNotificationItem item;
    ASSERT_TRUE(monitor->GetThreatNotification(item));
    EXPECT_EQ(item.id, 1);
    EXPECT_EQ(item.threat.name, L"Telvar.Test.EICAR");
    EXPECT_EQ(item.path, L"C:\\eicar.com");

    // With quarantine as the default the file goes to the quarantine and its open is released with 1.
    m_kernel->SetOption(QarvinAV::OptionFileMonitorAction, L"4");
    Write("eicar2.com", EngineSamples::Eicar());
    EXPECT_EQ(COpener(m_root / "eicar2.com").Open(), EPERM);
    ASSERT_TRUE(wait([&] { return quarantined == 1; }));
    std::vector<QscTest::Release> releases = QscTest::WaitReleases(1, 30000);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].path, L"C:\\eicar2.com");
    EXPECT_EQ(releases[0].flag, 1);
    EXPECT_FALSE(fs::exists(m_root / "eicar2.com"));
    QarvinAV::CollectionDelta delta;
    ASSERT_TRUE(m_kernel->GetCollectionDelta(delta, CollectionIds::Quarantine, 0));
    ASSERT_EQ(delta.changeList.size(), 1u);
    QarvinAV::QuarantineEntry entry;
    ASSERT_TRUE(m_kernel->GetQuarantineEntry(entry, delta.changeList.begin()->first));
    EXPECT_EQ(entry.path, L"C:\\eicar2.com");
}

// What decides a verdict (the bases, the exemptions) changes: files read before are judged again at their
// next open.
TEST_F(RealTimeTest, NewBasesAndExemptionChangesTakeEffectAtTheNextOpen) {
    MakeKernel();
    std::shared_ptr<CFMonitor> monitor = CKernelTestAccess(*m_kernel).m_fileMonitor;
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    boost::signals2::scoped_connection on = monitor->Started.connect([&] {
        std::lock_guard<std::mutex> guard(lock);
        started = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30),
                                     [&] { return started || monitor->IsStarted(); }));
    }

    // Bases in another folder that know a file already found clean.
    const std::string fresh = "TELVAR-FRESH-SIGNATURE-SAMPLE";
    Write("fresh.txt", fresh);
    EXPECT_EQ(COpener(m_root / "fresh.txt").Open(), 0);
    fs::path next = EngineFolders::InstallBases(m_root / "Program" / "Bases" / "base-2");
    std::string hex;
    for (unsigned char c : fresh) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", c);
        hex += pair;
    }
    m_temp.WriteFile("mnt/Program/Bases/base-2/fresh.ndb", "Telvar.Test.Fresh:0:*:" + hex + "\n");
    m_temp.WriteFile("mnt/Program/Bases/base-2/avbd.ver", "1.0.0.2\r\n");
    ASSERT_TRUE(m_kernel->ReloadCore());
    ASSERT_EQ(CKernelTestAccess(*m_kernel).m_coreLoader->GetCoreFolder(), L"C:\\Program\\Bases\\base-2");
    EXPECT_EQ(COpener(m_root / "fresh.txt").Open(), EPERM) << "the new bases' verdict";

    // A path exemption in the form the user gives it, and its removal.
    Write("skipped/eicar.com", EngineSamples::Eicar());
    const int64_t item = m_kernel->AddSkipItem(L"C:\\skipped", true, true);
    ASSERT_GE(item, 0);
    EXPECT_EQ(COpener(m_root / "skipped" / "eicar.com").Open(), 0);
    m_kernel->RemoveSkipItem(static_cast<int32_t>(item));
    EXPECT_EQ(COpener(m_root / "skipped" / "eicar.com").Open(), EPERM);

    // A name exemption frees a file refused before it, and stops applying when removed.
    Write("named.com", EngineSamples::Eicar());
    EXPECT_EQ(COpener(m_root / "named.com").Open(), EPERM);
    m_kernel->SetSkipItemsNames({L"Telvar.Test.EICAR"});
    EXPECT_EQ(COpener(m_root / "named.com").Open(), 0);
    m_kernel->SetSkipItemsNames({});
    EXPECT_EQ(COpener(m_root / "named.com").Open(), EPERM);
}

}  // namespace

// The service ended without stopping the filter: its watcher left the time in its record, and the next
// start's report reaches the interface's notification queue as a notice that asks nothing.
TEST_F(RealTimeTest, TimeWithoutProtectionBeforeAStartIsNoticedInTheNotificationQueue) {
    MakeKernel();
    std::shared_ptr<CFMonitor> monitor = CKernelTestAccess(*m_kernel).m_fileMonitor;
    std::mutex lock;
    std::condition_variable changed;
    int started = 0, stopped = 0;
    std::vector<std::wstring> gaps;
    auto add = [&](auto change) {
        {
            std::lock_guard<std::mutex> guard(lock);
            change();
        }
        changed.notify_all();
    };
    auto wait = [&](auto ready) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), ready);
    };
    boost::signals2::scoped_connection a = monitor->Started.connect([&] { add([&] { ++started; }); });
    boost::signals2::scoped_connection b = monitor->Stopped.connect([&] { add([&] { ++stopped; }); });
    ASSERT_TRUE(wait([&] { return started + stopped > 0 || monitor->IsStarted(); }));
    ASSERT_TRUE(monitor->IsStarted()) << "the filter did not start";
    monitor->Stop();
    ASSERT_TRUE(wait([&] { return stopped == 1; }));
    // The stop clears the started flag just after Stopped, and a Start before that is no start.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (monitor->IsRunning() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(monitor->IsRunning());

    // What the watcher writes when it sees the service gone: since when, in ms of the real-time clock.
    const fs::path record = fs::path(Platform::RunPath("filter")) / "unprotected";
    fs::create_directories(record.parent_path());
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch() - std::chrono::seconds(42))
                           .count();
    { std::ofstream(record) << since; }
    // Connected after the monitor's own listener, so it fires once the notice is queued.
    boost::signals2::scoped_connection c =
        monitor->ProtectionGap.connect([&](const std::wstring& line) { add([&] { gaps.push_back(line); }); });
    monitor->Start();
    ASSERT_TRUE(wait([&] { return gaps.size() == 1; }));

    ThreatNotificationItem item;
    ASSERT_TRUE(monitor->GetThreatNotification(item));
    EXPECT_EQ(item.id, -1) << "a report, not a question";
    EXPECT_EQ(item.status, 0);
    EXPECT_TRUE(item.path.empty());
    EXPECT_TRUE(item.threat.path.empty());
    const std::string name = QCL::ToNarrow(item.threat.name);
    EXPECT_EQ(name.rfind("Real-time protection was not in force: the service had ended at ", 0), 0u) << name;
    EXPECT_NE(name.find(" s until this start"), std::string::npos) << name;
    EXPECT_FALSE(monitor->GetThreatNotification(item)) << "read once";
}
