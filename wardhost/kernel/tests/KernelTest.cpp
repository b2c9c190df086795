// The kernel over the real components, the shipped engine and its test signatures, in a temp folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <nfapi.h>
#include <telvar/NetkitTest.h>
#include <telvar/NfapiTest.h>
#include <winsock2.h>

#include "testsupport/AuxPeer.h"
#include "testsupport/EngineFolders.h"
#include "TempFolder.h"
#include "qcl/Paths.h"
#include "qcl/StringConv.h"
#include "wardhost/common/PackageContainer.h"
#include "wardhost/firewall/FwNetEventHandler.h"
#include "wardhost/kernel/Kernel.h"
#include "wardhost/kernel/KernelTestAccess.h"

namespace fs = std::filesystem;

namespace {

// The standard harmless antivirus test text. Tests write it to a file, or append it to a program,
// to get a detection without real malware. The doubled backslash is one character in the data.
const char kEicar[] = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Maps an absolute native path to the form the kernel is given: "/tmp/t/apps/a.exe" becomes
// "C:\tmp\t\apps\a.exe". The path must be absolute, because the text after "C:" has to begin with
// the separator.
std::wstring WinPath(const fs::path& native) {
    std::wstring text = QCL::ToWide(native.string());
    std::replace(text.begin(), text.end(), L'/', L'\\');
    return L"C:" + text;  // drive C: is the file-system root here
}

// Creates the key when it is missing and opens it otherwise. A failed ASSERT returns from this
// helper alone, so the calling function still goes on, with the failure recorded.
void SetRegistryText(const wchar_t* name, const wchar_t* value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and counts the closing null: "test" is five characters, so 5 *
    // sizeof(wchar_t).
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                             static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Googletest builds a new fixture for each test, so every test gets its own folder with fresh
// bases. The registry value, in contrast, is machine-wide and is written again before each test.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The kernel's network filter runs on the in-process packet filter: no chains in the machine's
        // network.
        SetRegistryText(L"TrafficFilterBackend", L"test");
        // The bases go into the folder that MakeKernel later passes on. A test that needs an extra
        // base file writes it there after this step and before it makes the kernel.
        EngineFolders::InstallBases(m_temp.Make("Program/Bases"));
    }

    // Builds a kernel on the fixture's folder. An empty version writes no app.ver at all, which is
    // different from an empty file. The default text has two lines so that the tests show the
    // product version is the first one alone, without its line break. An exception from the
    // constructor passes through to the test.
    std::unique_ptr<CKernel> MakeKernel(const std::string& version = "5.1.2.3\r\nsecond line\r\n") {
        if (!version.empty())
            m_temp.WriteFile("Program/app.ver", version);
        auto in = [&](const char* name) { return WinPath(m_temp.Path() / "Program" / name); };
        // All ten arguments are paths of the same type, so two swapped ones would still compile;
        // keep them in the constructor's order.
        return std::make_unique<CKernel>(in("Bases"), in("athreats.db"), in("settings.db"), in("history.db"),
                                         in("skiplist.db"), in("app.ver"), in("stat.db"),
                                         in("FwSysRules.dat"), in("FirewallDB.db"), in("WebFilter.db"));
    }

    // Builds the expected footer in full, line breaks included, so that the comparison is exact.
    // An empty product leaves its surrounding text in place and gives "Fullguard , bases ...".
    static std::string Footer(const std::string& product, const std::string& bases,
                              const std::string& verdict) {
        return "\r\n----------------------------------------------\r\nThe message was checked by Telvar "
               "Fullguard " +
               product + ", bases " + bases + " - " + verdict + "\r\n";
    }

    // A kernel is a local of the test body and so is destroyed before this member: its files are
    // closed before the folder goes.
    TestSupport::TempFolder m_temp;
};

TEST_F(KernelTest, BuildsEveryComponentAndTheMailFootersFollowTheBases) {
    auto kernel = MakeKernel();
    CKernelTestAccess parts(*kernel);
    EXPECT_EQ(kernel->GetProductVersion(), L"5.1.2.3");
    // The double negation turns each pointer into a bool, which gives the list one element type
    // whatever the components are.
    for (bool built : {!!parts.m_quarantine,      !!parts.m_skipList,      !!parts.m_history,
                       !!parts.m_statStorage,     !!parts.m_taskManager,   !!parts.m_taskFactory,
                       !!parts.m_options,         !!parts.m_activeThreats, !!parts.m_activeThreatsRescanner,
                       !!parts.m_deviceNotifier,  !!parts.m_collections,   !!parts.m_fileMonitor,
                       !!parts.m_mailMonitor,     !!parts.m_coreLoader,    !!parts.m_taskLogger,
                       !!parts.m_statSender,      !!parts.m_firewall,      !!parts.m_networkFilter,
                       !!parts.m_processAnalyser, !!parts.m_webFilter,     !!parts.m_predefinedRules})
        EXPECT_TRUE(built);
    EXPECT_EQ(CStatStorage::Instance(), parts.m_statStorage) << "the kernel publishes its statistics store";

    std::string bases = QCL::ToNarrow(kernel->GetBasesVersion());
    // Stops here when there is no version, since the footers below would then be compared with an
    // empty bases part.
    ASSERT_FALSE(bases.empty());
    EXPECT_EQ(parts.m_mailMonitor->GetCleanFooter(), Footer("5.1.2.3", bases, "No viruses detected"));
    EXPECT_EQ(parts.m_mailMonitor->GetInfectedFooter(),
              Footer("5.1.2.3", bases, "Some viruses detected and removed:"));

    // The engine loader's update names the new version; the second argument is not used.
    parts.m_coreLoader->engineUpdatedSignal(L"7.0.0.42", 99);
    // The product part stays and the bases part changes at once, which shows that the footer
    // follows the signal and is not fixed at construction.
    EXPECT_EQ(parts.m_mailMonitor->GetCleanFooter(), Footer("5.1.2.3", "7.0.0.42", "No viruses detected"));

    // Ends the kernel early, while the test can still look at what its end leaves behind.
    kernel.reset();
    EXPECT_NE(CStatStorage::Instance(), nullptr);
    EXPECT_EQ(CStatStorage::Instance()->GetUserVersion(), 0) << "after the kernel, an unopened store";
}

TEST_F(KernelTest, WithoutAVersionFileTheProductVersionIsEmpty) {
    auto kernel = MakeKernel("");
    EXPECT_EQ(kernel->GetProductVersion(), L"");
    std::string bases = QCL::ToNarrow(kernel->GetBasesVersion());
    // The bases version still appears: a missing product version empties its own place in the
    // footer and nothing else.
    EXPECT_EQ(CKernelTestAccess(*kernel).m_mailMonitor->GetCleanFooter(),
              Footer("", bases, "No viruses detected"));
}

TEST_F(KernelTest, FirewallModeFollowsOptionNineteenAndRefusesOtherValues) {
    auto kernel = MakeKernel();
    // Sets a known mode first, so that the checks after the refused value have something definite
    // to find unchanged.
    kernel->SetOption(QarvinAV::OptionFirewallMode, L"1");
    EXPECT_EQ(kernel->Firewall().GetFirewallMode(), 1);
    try {
        kernel->SetOption(QarvinAV::OptionFirewallMode, L"2");
        // Reached when SetOption accepts the value; FAIL records the failure and returns from the
        // test.
        FAIL() << "no exception";
    } catch (const QarvinAV::OperationFailed& e) {
        EXPECT_EQ(e.code, 2);
        EXPECT_EQ(e.description, "Invalid firewall mode");
    }
    EXPECT_EQ(kernel->Firewall().GetFirewallMode(), 1) << "the firewall keeps its mode";
    EXPECT_EQ(kernel->GetIntOption(QarvinAV::OptionFirewallMode), 1) << "a refused value is not kept";
    // A further valid change shows that the refusal did not leave the option or the firewall
    // stuck.
    kernel->SetOption(QarvinAV::OptionFirewallMode, L"0");
    EXPECT_EQ(kernel->Firewall().GetFirewallMode(), 0);
}

TEST_F(KernelTest, ApplicationCheckFlagsAnInfectedImageOnly) {
    auto kernel = MakeKernel();
    std::wstring infected = WinPath(m_temp.WriteFile("apps/dropper.exe", kEicar));
    std::wstring clean = WinPath(m_temp.WriteFile("apps/editor.exe", "just an editor"));
    // Both calls give the same process id, so the differing answers can come only from the image
    // files.
    EXPECT_EQ(kernel->CheckApplication(1234, infected), 1);
    EXPECT_EQ(kernel->CheckApplication(1234, clean), 0);
}

// A program of its own image started from the temp folder, ended with the object.
class CRunningCopy {
public:
    CRunningCopy(const fs::path& image, const std::string& appended) {
        fs::create_directories(image.parent_path());
        // A copy has a path of its own, so the firewall lists it as a separate program instead of
        // as the installed tool.
        fs::copy_file("/usr/bin/sleep", image);
        // Bytes after the end of the executable's own data do not disturb its loading, so the copy
        // still runs while its file now carries the detected text. The file must be closed before
        // the start, because the system refuses to execute a file that is open for writing.
        if (!appended.empty()) {
            std::FILE* file = std::fopen(image.c_str(), "ab");
            std::fwrite(appended.data(), 1, appended.size(), file);
            std::fclose(file);
        }
        // The path is quoted in case it holds spaces. The argument makes the program sleep for 120
        // seconds, which is also the longest it can outlive a test that dies before the destructor
        // runs.
        std::wstring commandLine = L"\"" + WinPath(image) + L"\" 120";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // CreateProcessW may write into the command line, hence the modifiable buffer. EXPECT is
        // used because the fatal assertions cannot be used in a constructor; after a failure
        // m_info stays zeroed.
        EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &m_info));
    }
    ~CRunningCopy() {
        TerminateProcess(m_info.hProcess, 0);
        // Termination is asynchronous. Waiting for the end, at most 10 seconds, keeps the image
        // from being in use when the fixture removes its folder.
        WaitForSingleObject(m_info.hProcess, 10000);
        CloseHandle(m_info.hThread);
        CloseHandle(m_info.hProcess);
    }
    DWORD Pid() const { return m_info.dwProcessId; }

private:
    PROCESS_INFORMATION m_info{};
};

TEST_F(KernelTest, TheFirewallAddsANewProgramWithTheKernelsVerdict) {
    auto kernel = MakeKernel();
    ASSERT_TRUE(kernel->Firewall().IsFirewallEnabled()) << "option 18 is on by default";
    ASSERT_TRUE(Nfapi::Test::IsRunning()) << "the kernel's network filter runs the packet filter";
    // Both processes run the same program; the appended text and the file name are the only
    // differences between them.
    CRunningCopy dropper(m_temp.Path() / "apps" / "dropper", kEicar);
    CRunningCopy editor(m_temp.Path() / "apps" / "editor", "");

    NF_TCP_CONN_INFO info;
    info.direction = NF_D_OUT;
    info.ip_family = AF_INET;
    SOCKADDR_IN address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    // The address fields are raw buffers, so the structure is copied in as bytes. Both ends get
    // the same address, because this test turns on the process and not on the endpoints.
    std::memcpy(info.remoteAddress, &address, sizeof address);
    std::memcpy(info.localAddress, &address, sizeof address);
    // The same structure serves both connections with just the process id changed, so a different
    // decision must come from the program behind it.
    info.processId = dropper.Pid();
    ENDPOINT_ID flagged = Nfapi::Test::ConnectTcp(info);
    info.processId = editor.Pid();
    ENDPOINT_ID clean = Nfapi::Test::ConnectTcp(info);
    // The decision comes after ConnectTcp has returned, so each connection is waited for, up to 20
    // seconds. The application list is read after both decisions, when the programs have been
    // added.
    EXPECT_EQ(Nfapi::Test::WaitDecided(flagged, 20000), Nfapi::Test::ConnectionState::Blocked);
    EXPECT_EQ(Nfapi::Test::WaitDecided(clean, 20000), Nfapi::Test::ConnectionState::Allowed);

    std::vector<int32_t> ids;
    kernel->Firewall().GetApplicationList(ids, Firewall::GroupUser);
    std::map<std::wstring, Firewall::ApplicationMode> modes;
    for (int32_t id : ids) {
        Firewall::Application app;
        // Ids that are not positive are passed over, as are entries that cannot be read; the rest
        // are keyed by path for the two checks below.
        if (id > 0 && kernel->Firewall().GetApplication(app, Firewall::GroupUser, id))
            modes[app.path] = app.mode;
    }
    EXPECT_EQ(modes[WinPath(m_temp.Path() / "apps" / "dropper")], Firewall::ModeBlockAll);
    EXPECT_EQ(modes[WinPath(m_temp.Path() / "apps" / "editor")], Firewall::ModeAllowOutbound);
}

// The list must be in the bases folder before the kernel is made. Its entry is a bare file name,
// yet it matches a file inside "apps". Both files have the same content, so the name alone decides
// between 1 and 0.
TEST_F(KernelTest, TheProcessAnalyserListsComeWithTheBases) {
    m_temp.WriteFile(
        "Program/Bases/pa001.dat",
        MakePackageContainer("<ProcessAnalyser version=\"1\"><EnemyApplications defThreatName=\"E\">"
                             "<EnemyApp path=\"listed.exe\"/></EnemyApplications></ProcessAnalyser>"));
    auto kernel = MakeKernel();
    std::wstring listed = WinPath(m_temp.WriteFile("apps/listed.exe", "not a virus"));
    std::wstring other = WinPath(m_temp.WriteFile("apps/other.exe", "not a virus"));
    EXPECT_EQ(kernel->CheckApplication(1234, listed), 1);
    EXPECT_EQ(kernel->CheckApplication(1234, other), 0);
}

TEST_F(KernelTest, DeviceScanRequestStartsACustomScanOfThePath) {
    auto kernel = MakeKernel();
    m_temp.WriteFile("stick/autorun.exe", kEicar);
    m_temp.WriteFile("stick/readme.txt", "clean");

    // The handler may run on another thread, so the lock guards the two values it sets.
    std::mutex lock;
    std::condition_variable finished;
    int64_t finishedId = 0;
    QarvinAV::TaskResult result = QarvinAV::TaskResultNone;
    // Connected before the scan is requested, so that even a very quick scan cannot finish
    // unnoticed. The connection is declared after everything its handler captures and is therefore
    // cut before those variables are destroyed.
    boost::signals2::scoped_connection watch = CKernelTestAccess(*kernel).m_taskManager->TaskFinished.connect(
        [&](int64_t id, QarvinAV::TaskResult r) {
            std::lock_guard<std::mutex> guard(lock);
            finishedId = id;
            result = r;
            finished.notify_all();
        });
    // The signal returns the answer of its last connected slot, or nothing when no slot is
    // connected. The check that follows thus also proves that the kernel listens to the device
    // notifier.
    boost::optional<int64_t> answer =
        CKernelTestAccess(*kernel).m_deviceNotifier->ScanRequested(WinPath(m_temp.Path() / "stick"));
    ASSERT_TRUE(answer);
    int64_t id = *answer;
    ASSERT_GT(id, 0);
    {
        std::unique_lock<std::mutex> guard(lock);
        // Comparing the id makes the wait ignore other tasks, and it returns at once when the scan
        // finished before the wait began.
        ASSERT_TRUE(finished.wait_for(guard, std::chrono::seconds(60), [&] { return finishedId == id; }));
    }
    EXPECT_EQ(result, QarvinAV::TaskResultFinished);
    auto wrapper = kernel->GetTask(id);
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(wrapper->GetTaskType(), QarvinAV::TaskTypeCustomScan);
    // The folder holds two files, one with the test text and one clean, so exactly one threat is
    // expected.
    EXPECT_EQ(wrapper->GetThreatsCount(), 1u);
}

// Tasks made and never started hold components (the active threats among them) that hold the task manager:
// the kernel's end must still release them and what they hold.
TEST_F(KernelTest, TasksThatNeverStartedGoWithTheKernel) {
    auto kernel = MakeKernel();
    // The callback is given the factory and returns the new task. Start is deliberately not called
    // on it.
    const int64_t id =
        kernel->CreateTask([](CTaskFactory& factory) { return factory.CreateQuickScanner(0); });
    ASSERT_GT(id, 0);
    // Weak pointers watch the objects without keeping them alive; a shared pointer held here would
    // itself defeat the test.
    std::weak_ptr<CTaskWrapper> wrapper = kernel->GetTask(id);
    std::weak_ptr<CTaskManager> manager = CKernelTestAccess(*kernel).m_taskManager;
    std::weak_ptr<CActiveThreatsManager> activeThreats = CKernelTestAccess(*kernel).m_activeThreats;
    // Proves that the wrapper is alive before the kernel ends, so that its expiry afterwards means
    // something.
    ASSERT_FALSE(wrapper.expired());
    kernel.reset();
    EXPECT_TRUE(wrapper.expired());
    EXPECT_TRUE(manager.expired());
    EXPECT_TRUE(activeThreats.expired());
}

TEST_F(KernelTest, ABrokenOptionsDatabaseEndsTheConstruction) {
    // The file is in place before construction and holds one repeated byte, so the kernel finds an
    // existing file that is no database instead of a missing one.
    m_temp.WriteFile("Program/settings.db", std::string(4096, '\x5a'));
    EXPECT_THROW(MakeKernel(), std::exception);
}

TEST_F(KernelTest, ScanDetectionsWhileTheAuxiliaryServiceIsDownReachItInOrderOnceItStarts) {
    auto kernel = MakeKernel();
    // The index modulo 3 spreads the samples: files 0, 3, 6 and 9 get the first, 1, 4 and 7 the
    // second, 2, 5 and 8 the third. The mixed names make a wrong order visible, and all ten count
    // as threats.
    const char* samples[] = {kEicar, "TELVAR-FULLGUARD-TEST-PATTERN-KNOWN",
                             "TELVAR-FULLGUARD-TEST-PATTERN-SUSPECT"};
    for (int i = 0; i < 10; ++i)
        m_temp.WriteFile("drop/sample" + std::to_string(i) + ".bin", samples[i % 3]);

    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    // The id is ignored because this test starts a single task. The handler is connected before
    // Start so that the end cannot be missed.
    boost::signals2::scoped_connection watch =
        CKernelTestAccess(*kernel).m_taskManager->TaskFinished.connect([&](int64_t, QarvinAV::TaskResult) {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
            finished.notify_all();
        });
    // A plain custom scan: a device scan's threats would also take the real-time road and be sent again.
    int64_t id = kernel->CreateTask([&](CTaskFactory& factory) {
        return factory.CreateComplexTask({WinPath(m_temp.Path() / "drop")}, 0);
    });
    std::shared_ptr<CTaskWrapper> wrapper = kernel->GetTask(id);
    ASSERT_TRUE(wrapper);
    wrapper->Start();
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(finished.wait_for(guard, std::chrono::seconds(60), [&] { return done; }));
    }
    std::vector<ThreatRecord> threats;
    kernel->GetTask(id)->GetThreats(threats);
    ASSERT_EQ(threats.size(), 10u);
    std::vector<std::wstring> detected;
    // The names in the order of the task's own threat list are the expected order of delivery.
    for (const auto& record : threats)
        detected.push_back(record.threat.name);

    // The peer is created only now, after the scan has finished, so the detections had to be kept
    // until something was there to receive them. The comparison covers both their number and their
    // order.
    auto record = std::make_shared<AuxPeer::CAuxRecord>();
    AuxPeer::CAuxPeer peer(record);
    EXPECT_EQ(record->WaitFor(10), detected);
}

// A child process of the test, on a copy of a program, optionally with a copied library preloaded.
class CChild {
public:
    // Starts the program and then polls until the preloaded library, or the program itself when
    // there is none, shows among its modules. The poll makes at most 100 tries 20 milliseconds
    // apart, about two seconds, and then goes on either way.
    CChild(const std::wstring& program, const std::wstring& preload) {
        std::wstring commandLine = L"\"" + program + L"\" 120";
        std::vector<wchar_t> environment;
        if (!preload.empty()) {
            // Undoes WinPath, because the dynamic loader reads a native path: "C:\tmp\t\lib.so"
            // loses its first two characters and becomes "/tmp/t/lib.so".
            std::wstring nativePreload = preload.substr(2);
            std::replace(nativePreload.begin(), nativePreload.end(), L'\\', L'/');
            std::wstring entry = L"LD_PRELOAD=" + nativePreload;
            environment.assign(entry.begin(), entry.end());
            // The first null ends the single entry and the second ends the whole block. This block
            // replaces the inherited environment, so the child sees LD_PRELOAD alone; without a
            // preload a null pointer lets it inherit the test's environment.
            environment.push_back(0);
            environment.push_back(0);
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        m_created =
            CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                           environment.empty() ? nullptr : environment.data(), nullptr, &startup, &m_info);
        // The loader maps the preloaded library before the program runs; give it that moment.
        for (int i = 0; m_created && i < 100 && !Loaded(preload.empty() ? program : preload); ++i)
            Sleep(20);
    }
    ~CChild() {
        // After a failed start there are no valid handles to end or close.
        if (!m_created)
            return;
        TerminateProcess(m_info.hProcess, 0);
        WaitForSingleObject(m_info.hProcess, 10000);
        CloseHandle(m_info.hThread);
        CloseHandle(m_info.hProcess);
    }
    bool Created() const { return m_created; }
    // The handle stays open until the destructor, so this also works when something else has ended
    // the process. False means that it was still running after the given time.
    bool EndsWithin(DWORD milliseconds) {
        return WaitForSingleObject(m_info.hProcess, milliseconds) == WAIT_OBJECT_0;
    }

private:
    // Looks for the full path among the process's modules, without regard to case. A snapshot that
    // cannot be taken counts as not loaded yet, so the constructor simply tries again.
    bool Loaded(const std::wstring& module) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, m_info.dwProcessId);
        if (snapshot == INVALID_HANDLE_VALUE)
            return false;
        MODULEENTRY32W entry{};
        // The size must be set before the first call, or the enumeration fails.
        entry.dwSize = sizeof(entry);
        bool found = false;
        for (BOOL more = Module32FirstW(snapshot, &entry); more && !found;
             more = Module32NextW(snapshot, &entry))
            found = lstrcmpiW(entry.szExePath, module.c_str()) == 0;
        CloseHandle(snapshot);
        return found;
    }

    PROCESS_INFORMATION m_info{};
    bool m_created = false;
};

TEST(kernel_TerminateProcessesOfFile, AnswersByWhoHasTheFileLoaded) {
    TestSupport::TempFolder temp;
    fs::path program = temp.Path() / "sleeper";
    fs::copy_file("/bin/sleep", program);
    // A private copy gives the library a path that just the child loads. The installed one may be
    // in use by other processes, the test among them.
    fs::path library = temp.Path() / "libcopy.so.1";
    fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", library);

    // The answers told apart here are 0 when no process has the file loaded, 1 when its processes
    // were ended and 2 when the request is refused.
    EXPECT_EQ(TerminateProcessesOfFile(QCL::NativePath(QCL::GetModulePath())), 2)
        << "never the service itself";
    EXPECT_EQ(TerminateProcessesOfFile(WinPath(temp.WriteFile("nobody.dll", "x"))), 0);

    // The first round asks for the program's own image, the second for a library loaded into that
    // same program. The child is destroyed at the end of each round, so the second starts with no
    // process left from the first.
    for (bool asLibrary : {false, true}) {
        std::wstring file = WinPath(asLibrary ? library : program);
        CChild child(WinPath(program), asLibrary ? file : std::wstring());
        ASSERT_TRUE(child.Created());
        // Compared without regard to case.
        std::wstring upper = file;
        std::transform(upper.begin(), upper.end(), upper.begin(), towupper);
        EXPECT_EQ(TerminateProcessesOfFile(upper), 1) << asLibrary;
        // Checks the effect as well as the answer: the process must really end, well before its
        // 120 seconds of sleep are over.
        EXPECT_TRUE(child.EndsWithin(10000)) << asLibrary;
    }
}

}  // namespace

namespace {

// Runs a program to its end; false when it cannot be started or fails.
bool RunToEnd(const std::wstring& commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcessW needs a modifiable buffer, which the constant parameter cannot give.
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    // Starts as a failure, so that a program still running after 30 seconds is reported as false.
    // Such a program is not ended here.
    DWORD exitCode = 1;
    if (WaitForSingleObject(info.hProcess, 30000) == WAIT_OBJECT_0)
        GetExitCodeProcess(info.hProcess, &exitCode);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return exitCode == 0;
}

// The child of `parent` whose program is `program`; 0 while there is none.
DWORD ChildRunning(DWORD parent, const std::wstring& program) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    DWORD found = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
         more = Process32NextW(snapshot, &entry)) {
        // Comparing the parent first avoids a module snapshot of every process on the machine.
        if (entry.th32ParentProcessID != parent)
            continue;
        // A process entry carries no full path, so the path is taken from the first module, which
        // is the executable. A child that has been forked but has not yet switched to the new
        // program shows its old image and does not match; callers therefore poll.
        HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, entry.th32ProcessID);
        MODULEENTRY32W module{};
        module.dwSize = sizeof(module);
        if (modules != INVALID_HANDLE_VALUE && Module32FirstW(modules, &module) &&
            lstrcmpiW(module.szExePath, program.c_str()) == 0)
            found = entry.th32ProcessID;
        if (modules != INVALID_HANDLE_VALUE)
            CloseHandle(modules);
    }
    CloseHandle(snapshot);
    return found;
}

TEST(kernel_TerminateProcessesOfFile, NeverEndsTheInitProcess) {
    TestSupport::TempFolder temp;
    fs::path init = temp.Path() / "init-sleeper";
    fs::copy_file("/bin/sleep", init);
    fs::path answer = temp.Path() / "answer.txt";

    // The copy runs as process 1 of a process namespace of its own, and ends when unshare ends.
    std::wstring commandLine = L"C:\\usr\\bin\\unshare --pid --fork --kill-child --mount-proc \"" +
                               QCL::ToWide(init.string()) + L"\" 120";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION unshare{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &unshare));
    DWORD initProcess = 0;
    // Waiting on unshare doubles as the pause between tries: 250 turns of 20 milliseconds are
    // about five seconds. The loop ends early when the copy is found or when unshare itself exits,
    // as it does where namespaces are not permitted.
    for (int i = 0; i < 250 && !initProcess && WaitForSingleObject(unshare.hProcess, 20) == WAIT_TIMEOUT; ++i)
        initProcess = ChildRunning(unshare.dwProcessId, WinPath(init));
    if (initProcess) {
        // Inside that namespace the probe sees the copy as process 1.
        ASSERT_TRUE(RunToEnd(L"C:\\usr\\bin\\nsenter -t " + std::to_wstring(initProcess) + L" -p -m \"" +
                             QCL::ToWide(TERMINATE_PROBE_PATH) + L"\" \"" + WinPath(init) + L"\" \"" +
                             QCL::ToWide(answer.string()) + L"\""));
        // The probe hands its result over in a file, since its exit code says only whether it ran.
        EXPECT_EQ(TestSupport::ReadFile(answer), "2");
        // A wait of zero asks for the state without pausing: a timeout means that unshare, and so
        // its child, is still running.
        EXPECT_EQ(WaitForSingleObject(unshare.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT))
            << "process 1 lives";
        // The same process id shows that it is the original copy that survived.
        EXPECT_EQ(ChildRunning(unshare.dwProcessId, WinPath(init)), initProcess);
    }
    // Ending process 1 ends its namespace, and unshare, its parent, collects it and ends too.
    if (initProcess) {
        HANDLE sleeper = OpenProcess(PROCESS_ALL_ACCESS, FALSE, initProcess);
        // There is no handle when the process has already gone, and then there is nothing to end.
        if (sleeper) {
            TerminateProcess(sleeper, 0);
            CloseHandle(sleeper);
        }
    }
    // If unshare does not end by itself it is terminated, and its --kill-child option takes the
    // copy along. The second wait lets the files be released before the folder is removed.
    if (WaitForSingleObject(unshare.hProcess, 10000) != WAIT_OBJECT_0)
        TerminateProcess(unshare.hProcess, 0);
    WaitForSingleObject(unshare.hProcess, 10000);
    CloseHandle(unshare.hThread);
    CloseHandle(unshare.hProcess);
    // The skip comes last because it returns from the test, and the handles must be closed first.
    if (!initProcess)
        GTEST_SKIP() << "no process namespace here (unshare --pid needs root)";
}

TEST_F(KernelTest, WebFilterLoadsItsCategoriesFromTheBasesAndFollowsOptionTwenty) {
    m_temp.WriteFile(
        "Program/Bases/wf001.dat",
        MakePackageContainer("<webfilter version=\"1\"><domains><domain category=\"1\">blocked.example"
                             "</domain></domains></webfilter>"));
    auto kernel = MakeKernel();
    // No option has been set, so this is the filter's state by default.
    EXPECT_TRUE(kernel->WebFilter().IsEnabled());
    using namespace ProtocolFilters;
    PFObject* request = Netkit::ParseHttpObject(PF_OBJECT_HTTP_REQUEST,
                                                "GET / HTTP/1.1\r\nHost: www.blocked.example\r\n\r\n");
    ASSERT_NE(request, nullptr);
    PFObject* answer = kernel->WebFilter().FilterHttp(1, request);
    ASSERT_NE(answer, nullptr);
    // A blocked request is answered with a new object, not with the request changed in place.
    EXPECT_NE(answer, request);
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the reply without fixing its headers or body.
    EXPECT_EQ(Netkit::SerializeObject(answer).rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
    // The two are separate objects and both belong to the test, so each is freed once.
    answer->free();
    request->free();
}

}  // namespace
