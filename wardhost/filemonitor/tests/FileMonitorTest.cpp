// The driver proxy, the file monitor and the real-time front end over the filter library's in-process
// backend, with the shipped engine and a real quarantine on a private drive C:.
#include <gtest/gtest.h>

#include <windows.h>

#include <telvar/Config.h>
#include <telvar/FilterTest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qcl/ComponentLoggers.h"
#include "qcl/StringConv.h"
#include "testsupport/EngineFolders.h"
#include "testsupport/LogCapture.h"
#include "testsupport/MachineValues.h"
#include "testsupport/SignalLog.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestSamples.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/filemonitor/DrvManager.h"
#include "wardhost/filemonitor/FMonitor.h"
#include "wardhost/quarantine/Quarantine.h"
#include "wardhost/settings/Settings.h"

namespace fs = std::filesystem;
using Filemon::CDriverProxy;

namespace {

// C: is the test's folder; the program's own folder (where fltmc lies) is a drive that nothing filters.
std::string DriveMap(const fs::path& root) {
    return "C=" + root.string() + ":fixed;P=" + fs::read_symlink("/proc/self/exe").parent_path().string() +
           ":ramdisk";
}

// Selects the in-process backend through the registry, so it has to run before a monitor creates
// its proxy. A failed ASSERT leaves just this function, but as a fatal failure in SetUp it still
// keeps the test body from running.
void UseTestBackend() {
    static const wchar_t kTest[] = L"test";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // sizeof counts the terminating null too, which REG_SZ data has to include.
    RegSetValueExW(key, L"FilterBackend", 0, REG_SZ, reinterpret_cast<const BYTE*>(kTest), sizeof kTest);
    RegCloseKey(key);
}

// A missing value, one of another type and one other than 1 all count as not loaded, so the check
// also works before the first start.
bool DriverLoaded() {
    DWORD value = 0, size = sizeof value;
    return RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FilterManager", L"qsc",
                        RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS &&
           value == 1;
}

// Each path takes both steps in turn: RewritePath makes the form that is scanned, and MakeDosPath
// turns that result into the form that is reported. HarddiskVolume1 becomes C: because C is the
// one drive mapped here; HarddiskVolume7 has no letter, so its path stays as it came.
TEST(DriverProxyPaths, TheDriverFormsAreRewrittenAndVolumesGetTheirDriveLetter) {
    TestSupport::TempFolder temp;
    setenv("TELVAR_DRIVES", ("C=" + temp.Path().string() + ":fixed").c_str(), 1);
    Platform::ReloadConfiguration();
    struct Case {
        std::wstring received, scanned, reported;
    } cases[] = {
        {L"\\??\\C:\\dir\\a.exe", L"\\\\?\\C:\\dir\\a.exe", L"\\\\?\\C:\\dir\\a.exe"},
        {L"\\Device\\Mup\\srv\\share\\a.exe", L"\\\\srv\\share\\a.exe", L"\\\\srv\\share\\a.exe"},
        {L"\\Device\\LanmanRedirector\\srv\\share\\a.exe", L"\\\\srv\\share\\a.exe",
         L"\\\\srv\\share\\a.exe"},
        {L"\\Device\\HarddiskVolume1\\dir\\a.exe", L"\\Device\\HarddiskVolume1\\dir\\a.exe",
         L"C:\\dir\\a.exe"},
        {L"\\Device\\HarddiskVolume7\\dir\\a.exe", L"\\Device\\HarddiskVolume7\\dir\\a.exe",
         L"\\Device\\HarddiskVolume7\\dir\\a.exe"},
        {L"\\Device\\a.exe", L"\\Device\\a.exe", L"\\Device\\a.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QCL::ToNarrow(c.received));
        std::wstring scanned = CDriverProxy::RewritePath(c.received);
        EXPECT_EQ(scanned, c.scanned);
        EXPECT_EQ(CDriverProxy::MakeDosPath(scanned), c.reported);
    }
    // The loop uses EXPECT and no ASSERT, so a failed case still gets here and the drive map does
    // not leak into the next test.
    unsetenv("TELVAR_DRIVES");
    Platform::ReloadConfiguration();
}

// Records the front end's signals, for waiting on them.
struct Events : TestSupport::CSignalLog {
    std::vector<AvCore::Threat> pending;
    // The action and whether it succeeded, in the order in which the signals came.
    std::vector<std::pair<int32_t, bool>> performed;
    int started = 0, stopped = 0;

    // Has to run before the monitor's Start, or a quick Started could fire with nobody listening.
    // The signals come from the monitor's threads, so each handler makes its change inside Add,
    // the counterpart of the Wait that the tests use.
    void Connect(CFMonitor& monitor) {
        connections.emplace_back(monitor.ThreatPending.connect(
            [this](const AvCore::Threat& threat) { Add([&] { pending.push_back(threat); }); }));
        connections.emplace_back(
            monitor.ActionPerformed.connect([this](const AvCore::Threat&, QarvinAV::Action action, bool ok) {
                Add([&] { performed.emplace_back(static_cast<int32_t>(action), ok); });
            }));
        connections.emplace_back(monitor.Started.connect([this] { Add([&] { ++started; }); }));
        connections.emplace_back(monitor.Stopped.connect([this] { Add([&] { ++stopped; }); }));
    }
    // Declared last and so destroyed first: the handlers are disconnected before the vectors they
    // fill go.
    std::vector<boost::signals2::scoped_connection> connections;
};

// Gives each test its own drive C:, engine, settings and quarantine. The monitors are locals of
// the test bodies, so they are gone before TearDown releases the parts they use.
class FileMonitorTest : public ::testing::Test {
protected:
    // The order matters: the drive map has to stand before the first C: path is used, and the
    // engine's files have to be in the folder before CAvCore is built on C:\Bases.
    void SetUp() override {
        m_root = m_temp.Make("c");
        // The current folder must lie on a mapped drive: the engine's load asks for it.
        m_savedFolder = fs::current_path();
        fs::current_path(m_root);
        setenv("TELVAR_DRIVES", DriveMap(m_root).c_str(), 1);
        Platform::ReloadConfiguration();
        UseTestBackend();
        EngineFolders::InstallEngine(m_temp, "c/Bases");
        m_core = std::make_shared<AvCore::CAvCore>(L"C:\\Bases", 1);
        m_settings = std::make_shared<CSettings>(L"C:\\settings.db");
        m_quarantine = std::make_shared<Quarantine::CQuarantine>();
    }
    // The quarantine and the engine go while C: is still mapped. The current folder leaves the
    // temporary folder last, but still before m_temp, which is destroyed with the fixture
    // afterwards.
    void TearDown() override {
        m_quarantine.reset();
        m_core.reset();
        unsetenv("TELVAR_DRIVES");
        Platform::ReloadConfiguration();
        fs::current_path(m_savedFolder);
    }

    // Connects before it starts, so that Started cannot be missed. The start runs on another
    // thread; the wait ends on Stopped too, so a start that ends that way fails the check on
    // started at once instead of running into the timeout.
    std::unique_ptr<CFMonitor> StartMonitor(Events& events) {
        auto monitor = std::make_unique<CFMonitor>(m_core, m_quarantine, m_settings, nullptr, nullptr);
        events.Connect(*monitor);
        monitor->Start();
        EXPECT_TRUE(events.Wait([&] { return events.started + events.stopped > 0; }));
        EXPECT_EQ(events.started, 1);
        return monitor;
    }
    // Another program's open of a file written with the content, as the filter sees it.
    QscTest::Verdict OpenNew(const std::string& name, const std::string& content) {
        // The folder "c" is the root of C:, so the name "a.com" is written to c/a.com and reported
        // as C:\a.com. The open is submitted by its real path, and the verdict may take up to 30
        // seconds.
        fs::path path = m_temp.WriteFile("c/" + name, content);
        return QscTest::WaitVerdict(QscTest::SubmitOpen(path.string()), 30000);
    }
    // Reads the queue from its front up to and including the first question. Reports queued behind
    // a question are therefore not in the result.
    std::vector<ThreatNotificationItem> Notifications(CFMonitor& monitor) {
        std::vector<ThreatNotificationItem> items;
        ThreatNotificationItem item;
        // Outcome reports leave the queue as they are read; a question stays first, so it ends the walk.
        while (monitor.GetThreatNotification(item)) {
            items.push_back(item);
            if (item.id >= 0)
                break;
        }
        return items;
    }

    TestSupport::TempFolder m_temp;
    fs::path m_root;
    fs::path m_savedFolder;
    std::shared_ptr<AvCore::CAvCore> m_core;
    std::shared_ptr<CSettings> m_settings;
    std::shared_ptr<Quarantine::CQuarantine> m_quarantine;
};

// Each row builds a new monitor under another default action and lets it detect one file. Question
// ids start again with each monitor, which is why a row with a question expects id 1.
TEST_F(FileMonitorTest, TheActionRoadFollowsTheDefaultAction) {
    // With 4 the file goes to the quarantine: the action succeeds, the report has status 11, the
    // file is released with flag 1 and no threat is pending. With 129 the attempt fails and the
    // question stays. With 0 the failure is reported with status 1 and there is no question, yet
    // the threat is still pending.
    struct Row {
        int32_t defaultAction;
        bool question;                  // a question (id 1) is queued and the file stays
        std::vector<int32_t> outcomes;  // statuses of the outcome reports (id -1)
        std::vector<std::pair<int32_t, bool>> performed;
        bool pending;  // ThreatPending fired
        std::vector<BYTE> releases;
    } rows[] = {
        {128, true, {}, {}, true, {}},
        {4, false, {11}, {{4, true}}, false, {1}},
        {129, true, {}, {{129, false}}, true, {}},
        {0, false, {1}, {{0, false}}, true, {}},
    };
    // Counts on through the rows, so each has a file of its own, eicar1.com to eicar4.com; the
    // files of earlier rows are still there, except the quarantined one.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE("default action " + std::to_string(row.defaultAction));
        // Set before the monitor is built, so that the detection already meets this row's action.
        m_settings->SetOptionText(QarvinAV::OptionFileMonitorAction, std::to_wstring(row.defaultAction));
        Events events;
        std::unique_ptr<CFMonitor> monitor = StartMonitor(events);
        std::string name = "eicar" + std::to_string(++n) + ".com";
        EXPECT_EQ(OpenNew(name, EngineSamples::Eicar()), QscTest::Verdict::Denied);
        // The rows without a release all expect a pending threat, so that signal tells when the
        // detection has been handled. The row with action 4 has no such signal and waits for its
        // release instead.
        if (row.releases.empty()) {
            ASSERT_TRUE(events.Wait([&] { return !events.pending.empty(); }));
        }
        std::vector<QscTest::Release> releases = QscTest::WaitReleases(row.releases.size(), 30000);
        ASSERT_EQ(releases.size(), row.releases.size());
        for (size_t i = 0; i < releases.size(); ++i) {
            EXPECT_EQ(releases[i].flag, row.releases[i]);
            EXPECT_EQ(releases[i].path, L"C:\\" + QCL::ToWide(name));
        }
        EXPECT_EQ(events.pending.size(), row.pending ? 1u : 0u);
        EXPECT_EQ(events.performed, row.performed);
        std::vector<ThreatNotificationItem> items = Notifications(*monitor);
        // The reports come first and the question last, because the walk ends at a question.
        // Action 129 gives one item, the question; action 0 gives one item, the report.
        ASSERT_EQ(items.size(), row.outcomes.size() + (row.question ? 1 : 0));
        for (size_t i = 0; i < row.outcomes.size(); ++i) {
            EXPECT_EQ(items[i].id, -1);
            EXPECT_EQ(items[i].status, row.outcomes[i]);
        }
        if (row.question) {
            EXPECT_EQ(items.back().id, 1);
            EXPECT_EQ(items.back().status, 0);
            EXPECT_EQ(items.back().threat.name, L"Telvar.Test.EICAR");
            EXPECT_EQ(items.back().path, L"C:\\" + QCL::ToWide(name));
        }
        EXPECT_EQ(fs::exists(m_root / name), row.defaultAction != 4);
        // A detected file stays blocked for as long as it exists; the quarantined one is neither
        // there nor blocked.
        EXPECT_EQ(QscTest::IsBlocked((m_root / name).string()), fs::exists(m_root / name));
    }
    Quarantine::EntryMap entries;
    m_quarantine->GetEntries(entries);
    // Of the four rows only the second, with action 4, puts its file into the quarantine, hence
    // the single entry for eicar2.com.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.begin()->second.OriginalPath, L"C:\\eicar2.com");
    EXPECT_EQ(entries.begin()->second.Source, 1) << "put there by the real-time monitor";
}

// Two questions wait at once. The test answers the newer one in vain, then the older one, and then
// removes the other file behind the monitor's back to see its question go.
TEST_F(FileMonitorTest, OnlyTheOldestQuestionIsAnsweredAndAGoneFileIsDroppedFromTheQueue) {
    Events events;
    std::unique_ptr<CFMonitor> monitor = StartMonitor(events);
    EXPECT_EQ(OpenNew("a.com", EngineSamples::Eicar()), QscTest::Verdict::Denied);
    EXPECT_EQ(OpenNew("b.com", EngineSamples::Eicar()), QscTest::Verdict::Denied);
    EXPECT_EQ(OpenNew("clean.txt", "nothing to see"), QscTest::Verdict::Allowed);
    ASSERT_TRUE(events.Wait([&] { return events.pending.size() == 2; }));

    // The workers scan both at once: whichever was found first holds question 1.
    ThreatNotificationItem item;
    ASSERT_TRUE(monitor->GetThreatNotification(item));
    ASSERT_EQ(item.id, 1);
    const std::wstring first = item.path;
    const std::wstring second = first == L"C:\\a.com" ? L"C:\\b.com" : L"C:\\a.com";
    monitor->ApplyAction(2, 2);  // not the oldest: changes nothing
    ASSERT_TRUE(monitor->GetThreatNotification(item));
    EXPECT_EQ(item.id, 1);
    monitor->ApplyAction(1, 2);  // delete the first
    std::vector<QscTest::Release> releases = QscTest::WaitReleases(1, 30000);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].path, first);
    EXPECT_EQ(releases[0].flag, 1);
    // substr(3) cuts off "C:\", so "C:\a.com" becomes "a.com" below the test's root.
    EXPECT_FALSE(fs::exists(m_root / QCL::ToNarrow(first.substr(3))));

    // The second is first now; once its file is gone the question is dropped when polled.
    ASSERT_TRUE(monitor->GetThreatNotification(item));
    EXPECT_EQ(item.id, 2);
    EXPECT_EQ(item.path, second);
    // Starts here so that the count covers just the polls that follow.
    TestSupport::LogCapture log(Filemon::GetLogger());
    fs::remove(m_root / QCL::ToNarrow(second.substr(3)));
    // This poll drops question 2 and returns false although the report of the deletion waits
    // behind it. A false therefore does not prove that the queue is empty; the next poll returns
    // the report.
    EXPECT_FALSE(monitor->GetThreatNotification(item));
    EXPECT_EQ(
        TestSupport::LogCapture::Count(log.Messages(), "Queued threat not found: " + QCL::ToNarrow(second)),
        1u);
    ASSERT_TRUE(monitor->GetThreatNotification(item));
    EXPECT_EQ(item.id, -1);
    // Status 7 reports the deletion of the first file. It was queued behind question 2, so it is
    // read only now.
    EXPECT_EQ(item.status, 7);
    EXPECT_FALSE(monitor->GetThreatNotification(item));
}

// Between the detection and the user's answer "delete", the detected file's name comes to lead elsewhere:
// its folder swapped for a link to another folder, or another file moved in under the name. Nothing is
// deleted and the log says why.
TEST_F(FileMonitorTest, ADeletionOfAFileWhoseNameLeadsElsewhereSinceTheDetectionDeletesNothing) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder, const fs::path& outside)> swap;
        fs::path (*left)(const fs::path& folder);  // where the detected file is now
    };
    const std::vector<Case> cases = {
        {"folder swapped for a link",
         [](const fs::path& folder, const fs::path& outside) {
             // The detected file moves along to swap0.old, while the old path now leads through
             // the link to the harmless file in outside0.
             fs::rename(folder, folder.string() + ".old");
             fs::create_directory_symlink(outside, folder);
         },
         [](const fs::path& folder) { return fs::path(folder.string() + ".old") / "eicar.com"; }},
        {"another file under the name",
         [](const fs::path& folder, const fs::path& outside) {
             // Here the folder stays the same and the detected file stays in it under a new name,
             // so a check of the folder alone would not notice the change.
             fs::rename(folder / "eicar.com", folder / "detected.com");
             fs::rename(outside / "eicar.com", folder / "eicar.com");
         },
         [](const fs::path& folder) { return folder / "detected.com"; }},
    };
    m_settings->SetOptionText(QarvinAV::OptionFileMonitorAction, L"128");
    Events events;
    std::unique_ptr<CFMonitor> monitor = StartMonitor(events);
    size_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // From here n counts the current case too. In the first case the tag is "0" and n is 1, so
        // one pending threat is awaited; in the second n is 2 and three are awaited: two
        // detections and the one that came back after the first failed deletion.
        const std::string tag = std::to_string(n++);
        // The harmless file also has the name eicar.com, so the detected path still finds a file
        // after the swap and a deletion by path alone would succeed.
        const fs::path outside =
            m_temp.WriteFile("c/outside" + tag + "/eicar.com", "nothing to see").parent_path();
        EXPECT_EQ(OpenNew("swap" + tag + "/eicar.com", EngineSamples::Eicar()), QscTest::Verdict::Denied);
        // Each case so far: its detection, and the threat pending again after the failed deletion.
        ASSERT_TRUE(events.Wait([&] { return events.pending.size() == 2 * n - 1; }));
        ThreatNotificationItem question;
        ASSERT_TRUE(monitor->GetThreatNotification(question));
        ASSERT_GE(question.id, 1);
        ASSERT_NE(question.threat.inode, 0u) << "the detected file is known";

        const fs::path folder = m_root / ("swap" + tag);
        c.swap(folder, outside);
        // A new capture for each case, so the message is expected once each time and not once more
        // per case.
        TestSupport::LogCapture log(Filemon::GetLogger());
        monitor->ApplyAction(question.id, 2);
        // ApplyAction just queues the deletion for the action thread, so its result has to be
        // awaited before the files are checked.
        ASSERT_TRUE(events.Wait([&] { return events.performed.size() == n; }));
        EXPECT_EQ(events.performed.back(), std::make_pair(int32_t{2}, false));
        EXPECT_EQ(TestSupport::LogCapture::Count(log.Messages(), "changed since the scan"), 1u);
        EXPECT_TRUE(fs::exists(c.left(folder))) << "the detected file was deleted through another name";
        EXPECT_TRUE(fs::exists(folder / "eicar.com")) << "the file under the name now was deleted";
        ThreatNotificationItem outcome;
        // Reading the report also takes it off the queue; left there, it would be read in place of
        // the next case's question.
        ASSERT_TRUE(monitor->GetThreatNotification(outcome));
        EXPECT_EQ(outcome.id, -1);
        EXPECT_EQ(outcome.status, 8) << "delete failed";
    }
}

// Shows that the verdict rests on the opened file and not on what its path names when a worker
// gets to it.
TEST_F(FileMonitorTest, TheFileThatWasOpenedIsScannedEvenWhenItsPathNamesAnotherByThen) {
    Events events;
    std::unique_ptr<CFMonitor> monitor = StartMonitor(events);
    fs::path infected = m_temp.WriteFile("c/eicar.com", EngineSamples::Eicar());
    fs::path clean = m_temp.WriteFile("c/clean.com", "nothing to see");
    // Every worker busy: the open waits while a clean file is renamed over the infected one.
    QscTest::HoldRequests(true);
    uint64_t open = QscTest::SubmitOpen(infected.string());
    // Replaces the name's target while the open is held. A scan by path would now read the
    // harmless content and allow the open, so Denied below proves that the opened file was read.
    fs::rename(clean, infected);
    QscTest::HoldRequests(false);
    EXPECT_EQ(QscTest::WaitVerdict(open, 30000), QscTest::Verdict::Denied);
    ASSERT_TRUE(events.Wait([&] { return events.pending.size() == 1; }));
    EXPECT_EQ(events.pending[0].name, L"Telvar.Test.EICAR");
    EXPECT_EQ(events.pending[0].path, L"C:\\eicar.com");
    // A harmless file is still allowed, so the denial above did not come from a monitor that
    // refuses everything.
    EXPECT_EQ(OpenNew("other.com", "nothing to see"), QscTest::Verdict::Allowed);
}

// A scan that fails refuses the open, but it is not a verdict on the file: nothing may be
// remembered and the file may not be marked as blocked.
TEST_F(FileMonitorTest, AFileTheEngineCannotScanIsRefusedEveryTimeAndNeverKept) {
    EngineFolders::InstallFake(m_temp, "c/Fake", "scan_error");
    // Replaces the fixture's engine before StartMonitor hands m_core to the monitor.
    m_core = std::make_shared<AvCore::CAvCore>(L"C:\\Fake", 1);
    Events events;
    std::unique_ptr<CFMonitor> monitor = StartMonitor(events);
    fs::path file = m_temp.WriteFile("c/plain.txt", "nothing to see");
    // The requests sent must rise with each open, 1 and then 2. A kept verdict would answer the
    // second open without a request and leave the number at 1.
    for (uint64_t asked : {1u, 2u}) {
        EXPECT_EQ(QscTest::WaitVerdict(QscTest::SubmitOpen(file.string()), 30000), QscTest::Verdict::Denied);
        EXPECT_EQ(QscTest::RequestsSent(), asked) << "asked again: nothing was kept";
        EXPECT_FALSE(QscTest::IsBlocked(file.string())) << "not a detection";
    }
    // Only the file's own events count: what else the monitor reports meanwhile is not this test's.
    auto ofFile = [&] {
        return std::count_if(events.pending.begin(), events.pending.end(),
                             [](const AvCore::Threat& t) { return t.path == L"C:\\plain.txt"; });
    };
    // Both refusals of the file have to be reported as pending before the queue is looked at.
    ASSERT_TRUE(events.Wait([&] { return ofFile() == 2; }));
    for (const AvCore::Threat& threat : events.pending) {
        if (threat.path == L"C:\\plain.txt") {
            EXPECT_EQ(threat.name, Filemon::kScanErrorName);
        }
    }
    std::vector<ThreatNotificationItem> items = Notifications(*monitor);
    auto questions = std::count_if(items.begin(), items.end(), [](const ThreatNotificationItem& item) {
        return item.threat.path == L"C:\\plain.txt";
    });
    EXPECT_EQ(questions, 1) << "one question for the file, however often it was refused";
}

// Three detections go unanswered in each row. With a limit of 2 the third pushes out question 1,
// so question 2 is the oldest and one has expired. With a lifetime of 0 all three are too old by
// the time of the poll, which finds nothing.
TEST_F(FileMonitorTest, UnansweredNotificationsExpireAndAreCounted) {
    struct Row {
        const wchar_t* setting;
        DWORD value;
        int64_t oldest;  // the question the user sees first, 0 for none
        uint64_t expired;
    } rows[] = {
        {L"NotificationLimit", 2, 2, 1},
        {L"NotificationLifetime", 0, 0, 3},
    };
    // Runs on over both rows, q1.com to q6.com, so that no file is opened a second time after its
    // detection.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(QCL::ToNarrow(row.setting));
        ASSERT_TRUE(TestSupport::SetMachineDword(row.setting, row.value));
        Events events;
        std::unique_ptr<CFMonitor> monitor = StartMonitor(events);
        // The value has to be set before the monitor is built and can go once it has started.
        // Removing it here, before any ASSERT can leave the test, keeps it from reaching the next
        // row or test.
        TestSupport::RemoveMachineValue(row.setting);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(OpenNew("q" + std::to_string(++n) + ".com", EngineSamples::Eicar()),
                      QscTest::Verdict::Denied);
        ASSERT_TRUE(events.Wait([&] { return events.pending.size() == 3; }));
        ThreatNotificationItem item;
        EXPECT_EQ(monitor->GetThreatNotification(item), row.oldest != 0);
        if (row.oldest != 0) {
            EXPECT_EQ(item.id, row.oldest);
        }
        // Read after the poll, so that what the poll itself drops is counted as well.
        EXPECT_EQ(monitor->ExpiredNotifications(), row.expired);
    }
}

// Uses the base class directly, whose Start and Stop do their work before they return, so nothing
// has to be awaited.
TEST_F(FileMonitorTest, StartingAndStoppingLoadTheDriverAndInstallTheDriversOnce) {
    EXPECT_THROW(Filemon::CFileMonitor(m_core, -1, 0), Filemon::InvalidParameter);
    Filemon::CFileMonitor monitor(m_core, -1, 2);
    TestSupport::LogCapture log(Filemon::GetLogger());
    // A stop before any start is allowed and writes its two log lines all the same; they are part
    // of the count of 3 below.
    monitor.Stop();
    EXPECT_FALSE(monitor.AddSkipThread(GetCurrentThreadId()));
    EXPECT_FALSE(monitor.ReleaseBlockedFile(L"C:\\x", 0));
    monitor.Start();
    EXPECT_TRUE(DriverLoaded());
    EXPECT_TRUE(QscTest::IsAttached());
    EXPECT_TRUE(monitor.AddSkipThread(4242));
    monitor.Start();  // running: changes nothing
    monitor.Stop();
    EXPECT_FALSE(DriverLoaded());
    EXPECT_FALSE(QscTest::IsAttached());
    monitor.Start();
    monitor.Stop();
    // Taken while the monitor still lives: its destructor stops it once more and would log a
    // fourth pair.
    std::vector<std::string> messages = log.Messages();
    EXPECT_EQ(TestSupport::LogCapture::Count(messages, "Stopping file monitor"), 3u);
    EXPECT_EQ(TestSupport::LogCapture::Count(messages, "File monitor stopped"), 3u);
    // Two lines stand for one installation, one for each of the two drivers; the second real start
    // finds them installed. A repeated installation would give four.
    EXPECT_EQ(TestSupport::LogCapture::Count(messages, "Begin instalation procedure "), 2u)
        << "installed once";
    EXPECT_EQ(TestSupport::LogCapture::Count(messages, "End instalation procedure. processed"), 2u);
    // One line for each proxy created: the first start and the one after the stop. The start while
    // running adds none.
    EXPECT_EQ(TestSupport::LogCapture::Count(messages, "Changing ext filter. Mode: 0 List:  -> OK"), 2u);
    for (int index : {0, 1})
        EXPECT_NE(GetFileAttributesW(DrvManager::ImagePath(index).c_str()), INVALID_FILE_ATTRIBUTES);
}

// All four workers try to get a scanner and log their failure, but Start throws once.
TEST_F(FileMonitorTest, AnEngineWithoutScannersLeavesTheDriverUnloaded) {
    fs::path fake = EngineFolders::InstallFake(m_temp, "c/Fake", "scanner_0");
    auto core = std::make_shared<AvCore::CAvCore>(L"C:\\Fake", 1);
    TestSupport::LogCapture log(Filemon::GetLogger());
    Filemon::CFileMonitor monitor(core, -1, 4);
    // Caught by hand and not with EXPECT_THROW, because the text is checked as well.
    try {
        monitor.Start();
        ADD_FAILURE() << "started without scanners";
    } catch (const Filemon::FilemonException& e) {
        EXPECT_STREQ(e.what(), "Filemon: Failed to start workers");
    }
    EXPECT_EQ(TestSupport::LogCapture::Count(log.Messages(),
                                             "Failed to start worker: Core scanner creation failed"),
              4u);
    EXPECT_FALSE(DriverLoaded());
    // The exception left Start before the proxy was stored, so the monitor still counts as
    // stopped.
    EXPECT_FALSE(monitor.IsStarted());
}

TEST_F(FileMonitorTest, ASecondStartWhileStartedChangesNothingAndAStopUnloadsTheDriver) {
    auto monitor = std::make_unique<CFMonitor>(m_core, m_quarantine, m_settings, nullptr, nullptr);
    Events events;
    events.Connect(*monitor);
    monitor->Start();
    ASSERT_TRUE(events.Wait([&] { return events.started + events.stopped > 0; }));
    EXPECT_EQ(monitor->IsRunning(), 1);
    // Start and Stop return at once and their jobs run one after another. A Started from this
    // second call would therefore have been counted by the time Stopped arrives, which makes the
    // check for a single Started reliable.
    monitor->Start();
    monitor->Stop();
    ASSERT_TRUE(events.Wait([&] { return events.stopped == 1; }));
    EXPECT_EQ(events.started, 1);
    EXPECT_FALSE(DriverLoaded()) << "unloaded before Stopped fires";
}

}  // namespace
