// Real-time protection driven over the Core pipe: the kernel with the real filter (fanotify) on a tmpfs
// mounted in this thread's own mount namespace, which is drive C:; other processes open files on it.
#include <gtest/gtest.h>

#include <windows.h>

#include <telvar/Config.h>
#include <telvar/SystemTest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CoreClient.h"
#include "qcl/StringConv.h"
#include "qcl/Log.h"
#include "testsupport/EngineFolders.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestSamples.h"
#include "testsupport/UserProcess.h"
#include "wardhost/Rpc/RpcServer.h"
#include "wardhost/kernel/Kernel.h"
#include "wardhost/kernel/KernelTestAccess.h"

namespace fs = std::filesystem;
using namespace RpcTests;

namespace {

// The first argument is the name of the registry value and the second is the text stored in it.
// The size is in bytes and counts the terminating zero: "test" is stored as (4 + 1) *
// sizeof(wchar_t) bytes. A failed assertion here leaves only this helper; the caller goes on.
void SetBackend(const wchar_t* value, const wchar_t* name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(name),
                   static_cast<DWORD>((wcslen(name) + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

// Another process (a shell) that opens the file when told to, so that its thread id is known beforehand.
class COpener {
public:
    // The script gets the "go" path as $0 and the target as $1, and waits until "go" exists. The
    // open is a redirection of the shell's own exec, so it is made by the process that Pid()
    // names, and a refused open ends the shell with a nonzero code. The folder has to be declared
    // before the other two members, which are initialised from it.
    explicit COpener(const fs::path& file)
        : m_go(m_folder.Path() / "go"),
          m_shell("/bin/sh",
                  {"-c", "exec 2>/dev/null; while [ ! -e \"$0\" ]; do sleep 0.01; done; exec 3<\"$1\"",
                   m_go.string(), file.string()},
                  0, 0, {}, {"PATH=/usr/bin:/bin"}) {}
    DWORD Pid() const { return static_cast<DWORD>(m_shell.Pid()); }
    // Whether its open succeeded.
    bool Open() {
        // The file's appearance ends the shell's loop. The shell opens the target once and exits,
        // so each further attempt needs a new COpener.
        m_folder.WriteFile("go", "");
        return m_shell.Wait() == 0;
    }

private:
    TestSupport::TempFolder m_folder;  // outside the filtered drive
    fs::path m_go;
    TestSupport::CUserProcess m_shell;
};

// Polls until `done` holds, for at most 30 s; whether it held.
bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tried before the deadline is looked at, so one that already holds returns
    // at once, and it is tried at least once.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The kernel, the RPC server and the client all live in this process, while the files are opened
// by separate shells. Tests act through the client, as a real one would, and use CKernelTestAccess
// only to look at state inside the kernel.
class ServiceRpcRealTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!IsUserAnAdmin())
            GTEST_SKIP() << "fanotify permission events need root";
        m_root = m_temp.Make("mnt");
        if (!Platform::Test::EnterPrivateMountNamespace() ||
            !Platform::Test::MountTmpfsVolume(m_root.string()))
            GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here: GetLastError() = "
                         << GetLastError();
        // Set only after the mount succeeded, because TearDown also runs for a skipped test and
        // must then leave the settings and mounts alone.
        m_mounted = true;
        m_savedFolder = fs::current_path();
        fs::current_path(m_root);
        // C: is the tmpfs; the program's folder (fltmc) is a drive that is not filtered.
        std::string drives = "C=" + m_root.string() +
                             ":fixed;P=" + fs::read_symlink("/proc/self/exe").parent_path().string() +
                             ":ramdisk";
        setenv("TELVAR_DRIVES", drives.c_str(), 1);
        Platform::ReloadConfiguration();
        // The backends are chosen before the kernel is built below, since it starts the monitor by
        // itself.
        SetBackend(L"FilterBackend", L"fanotify");
        SetBackend(L"TrafficFilterBackend", L"test");
        EngineFolders::InstallBases(m_root / "Program" / "Bases");
        auto in = [](const char* name) { return std::wstring(L"C:\\Program\\") + QCL::ToWide(name); };
        m_kernel = std::make_shared<CKernel>(
            in("Bases"), in("athreats.db"), in("settings.db"), in("history.db"), in("skiplist.db"),
            in("app.ver"), in("stat.db"), in("FwSysRules.dat"), in("FirewallDB.db"), in("WebFilter.db"));
        m_server = std::make_unique<CRpcServer>(m_kernel, 5);
        m_core = Connect();
        ASSERT_TRUE(m_core);
        // Option 15 is on by default: the kernel started the monitor.
        ASSERT_TRUE(
            WaitUntil([&] { return Status() != QarvinAV::FeatureStatusOff || !Monitor()->IsRunning(); }));
        // The wait also ends when the monitor is no longer running, so a failed start is reported
        // here at once and not after 30 s.
        ASSERT_EQ(Status(), QarvinAV::FeatureStatusOn) << "the filter did not start";
    }
    void TearDown() override {
        // Taken down in the reverse of the order they were built: the client, then the server it
        // is connected to, then the kernel behind that server.
        m_core.reset();
        m_server.reset();
        m_kernel.reset();
        if (!m_mounted)
            return;
        SetBackend(L"FilterBackend", L"test");
        // The mount is left before it is taken down, since a working directory inside it would
        // keep it busy.
        fs::current_path(m_savedFolder);
        Platform::Test::DismountVolume(m_root.string(), TRUE);
        unsetenv("TELVAR_DRIVES");
        Platform::ReloadConfiguration();
    }
    fs::path Write(const std::string& name, const std::string& content) {
        // "first.com" is written to mnt/first.com under the temporary folder, which the service
        // knows as C:\first.com.
        return m_temp.WriteFile("mnt/" + name, content);
    }
    QarvinAV::FeatureStatus Status() { return m_core->client.GetFeatureStatus(QarvinAV::FeatureFileMonitor); }
    std::shared_ptr<CFMonitor> Monitor() const { return CKernelTestAccess(*m_kernel).m_fileMonitor; }
    QarvinAV::ServiceRpcClient& Client() { return m_core->client; }

    TestSupport::TempFolder m_temp;
    fs::path m_root;
    fs::path m_savedFolder;
    bool m_mounted = false;
    std::shared_ptr<CKernel> m_kernel;
    std::unique_ptr<CRpcServer> m_server;
    std::unique_ptr<CCoreClient> m_core;
};

}  // namespace

TEST_F(ServiceRpcRealTimeTest, EnableFeatureStopsAndStartsRealTimeProtection) {
    const fs::path eicar = Write("eicar.com", EngineSamples::Eicar());
    EXPECT_FALSE(COpener(eicar).Open());
    // A thread registered over the pipe is let through, and refused again once it is removed.
    COpener registered(eicar);
    // The shell has a single thread, whose id on Linux equals the process id, so Pid() can be
    // passed as a thread id. The shell is still waiting for its "go" file, so the registration is
    // in place before the open.
    Client().FilemonAddSkipThread(static_cast<int32_t>(registered.Pid()));
    EXPECT_TRUE(registered.Open());
    Client().FilemonRemoveSkipThread(static_cast<int32_t>(registered.Pid()));

    Client().EnableFeature(QarvinAV::FeatureFileMonitor, false);
    EXPECT_FALSE(CKernelTestAccess(*m_kernel).m_options->GetBoolOption(QarvinAV::OptionFileMonitorEnabled));
    // The option is expected to have changed when the call returns, but the state is polled, as
    // the monitor may need longer to stop.
    ASSERT_TRUE(WaitUntil([&] { return Status() == QarvinAV::FeatureStatusOff; }));
    EXPECT_TRUE(COpener(eicar).Open()) << "nothing checks the open while protection is off";

    Client().EnableFeature(QarvinAV::FeatureFileMonitor, true);
    EXPECT_TRUE(CKernelTestAccess(*m_kernel).m_options->GetBoolOption(QarvinAV::OptionFileMonitorEnabled));
    ASSERT_TRUE(WaitUntil([&] { return Status() == QarvinAV::FeatureStatusOn; }));
    EXPECT_FALSE(COpener(eicar).Open());
}

TEST_F(ServiceRpcRealTimeTest, TheAnswerToTheOldestQuestionIsCarriedOut) {
    // Option 16 is 128: every detection becomes a question. Outcome reports (id -1) leave the queue as
    // they are read; questions stay until answered.
    std::vector<QarvinAV::ThreatNotification> outcomes;
    // A report can turn up in any read and is gone afterwards, so every read in this test goes
    // through here and keeps it for the checks at the end.
    auto poll = [&] {
        QarvinAV::ThreatNotification item;
        Client().GetThreatNotification(item);
        if (item.id == -1)
            outcomes.push_back(item);
        return item;
    };
    // Skips whatever has an id up to `after`: reports (-1), an empty queue (0) and, when `after`
    // is an earlier question's id, that question. On a timeout the failure is recorded and the
    // last item read is returned.
    auto nextQuestion = [&](int64_t after) {
        QarvinAV::ThreatNotification question;
        EXPECT_TRUE(WaitUntil([&] {
            question = poll();
            return question.id > after;
        }));
        return question;
    };
    const fs::path first = Write("first.com", EngineSamples::Eicar());
    const fs::path second = Write("second.com", EngineSamples::Eicar());
    EXPECT_FALSE(COpener(first).Open());
    const QarvinAV::ThreatNotification question = nextQuestion(0);
    EXPECT_EQ(question.threat.path, L"C:\\first.com");
    EXPECT_EQ(question.threat.name, L"Telvar.Test.EICAR");
    EXPECT_EQ(question.threat.status, QarvinAV::StatusNoAction);
    // Raises a second question while the first is still unanswered, so that there is an order to
    // check.
    EXPECT_FALSE(COpener(second).Open());

    // Only the oldest question can be answered; a reply to another one does nothing.
    Client().ReplyThreatNotification(question.id + 1, QarvinAV::ActionDelete);
    // The first question must still be at the head of the queue, and its file untouched.
    EXPECT_EQ(poll().id, question.id);
    EXPECT_TRUE(fs::exists(first));

    Client().ReplyThreatNotification(question.id, QarvinAV::ActionDelete);
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(first); })) << "the deletion was not carried out";
    EXPECT_TRUE(fs::exists(second));
    // The report on the first file may be read before the second question; nextQuestion stores it
    // and reads on.
    const QarvinAV::ThreatNotification later = nextQuestion(question.id);
    EXPECT_EQ(later.threat.path, L"C:\\second.com");
    Client().ReplyThreatNotification(later.id, QarvinAV::ActionDelete);
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(second); }));

    // Reports that nextQuestion already met are counted too, so this reads only until both are
    // there.
    ASSERT_TRUE(WaitUntil([&] {
        poll();
        return outcomes.size() >= 2;
    }));
    EXPECT_EQ(outcomes[0].threat.path, L"C:\\first.com");
    EXPECT_EQ(outcomes[1].threat.path, L"C:\\second.com");
    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome.threat.status, QarvinAV::StatusDeleted);
    EXPECT_EQ(poll().id, 0) << "nothing is left";
}

TEST_F(ServiceRpcRealTimeTest, AnAnswerForAFileSkippedMeanwhileIsDroppedAndLogged) {
    // Capturing starts before the detection, so the message awaited below cannot be missed.
    TestSupport::LogCapture log(QCL::Log::Get("filemon"));
    const fs::path file = Write("skipped.com", EngineSamples::Eicar());
    EXPECT_FALSE(COpener(file).Open());
    QarvinAV::ThreatNotification question;
    ASSERT_TRUE(WaitUntil([&] {
        Client().GetThreatNotification(question);
        return question.id > 0;
    }));
    // The skip item is added after the question was raised and before it is answered, which is the
    // case under test. A result of 0 or more counts as success.
    EXPECT_GE(Client().AddSkipItem(L"C:\\skipped.com", false, false), 0);

    Client().ReplyThreatNotification(question.id, QarvinAV::ActionDelete);
    // The answer is carried out after the reply call has returned. Waiting for this message shows
    // that it has been dealt with; checking the file right away would prove nothing.
    ASSERT_TRUE(WaitUntil([&] {
        return TestSupport::LogCapture::Count(log.Messages(), "Alert action skipped: C:\\skipped.com") == 1;
    }));
    QarvinAV::ThreatNotification after;
    Client().GetThreatNotification(after);
    // An id of 0 rules out both a question that is still waiting and a report of an action, which
    // would have the id -1.
    EXPECT_EQ(after.id, 0) << "the question is gone and nothing was done";
    EXPECT_TRUE(fs::exists(file));
}
