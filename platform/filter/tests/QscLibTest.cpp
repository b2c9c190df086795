/*
 * Drives the QscLib filter library from opening a connection to the verdict on a file. A fixture
 * maps drive C: to a temporary folder, chooses a backend in the registry, marks the "qsc" driver
 * loaded, opens the connection, starts a consumer thread on its completion port and attaches the
 * scanner last. Opens then come from QscTest::SubmitOpen or, with fanotify, from forked processes,
 * because this process's own opens are not asked about. The consumer judges and records each
 * request, and the tests compare the outcome of an open with the requests that were sent.
 */
#include <QscLib.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <telvar/Config.h>
#include <telvar/PathMap.h>
#include <telvar/SystemTest.h>
#include <sys/mman.h>
#include <telvar/FilterTest.h>
#include <telvar/Utf16.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AnswerLoop.h"
#include "testsupport/MachineValues.h"
#include "testsupport/TempFolder.h"
#include "filter/state.h"

namespace fs = std::filesystem;

namespace {

// Must run before QscLib_DriverOpen for the fixtures to get the backend they want. A failed ASSERT
// here leaves only this helper, not the test that called it.
void SetBackend(const wchar_t* name) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The registry wants the size in bytes with the terminating zero included, so L"test" counts
    // as five characters.
    const DWORD bytes = static_cast<DWORD>((wcslen(name) + 1) * sizeof(wchar_t));
    ASSERT_EQ(RegSetValueExW(key, L"FilterBackend", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), bytes),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next open sees the whole content.
void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Builds the input of QscLib_BlockedFileRelease: four zero bytes, the path in UTF-16LE and a
// two-byte terminator. L"C:\\bad1" has 7 characters and gives 4 + 14 + 2 = 20 bytes.
std::vector<BYTE> PathRecord(const std::wstring& path) {
    std::string utf16 = Platform::EncodeUtf16LE(path);
    std::vector<BYTE> record(4, 0);
    record.insert(record.end(), utf16.begin(), utf16.end());
    record.push_back(0);
    record.push_back(0);
    return record;
}

// Builds the input of QscLib_ExtFilterSet: mode at byte 4, separator at 8, length in characters at
// 10, text from 12, and two zero bytes at the end. L"*.exe" has 5 characters, so the record is 24
// bytes and its text fills bytes 12 to 21. The size assumes one UTF-16 unit per character, which
// holds for the plain extensions used here.
std::vector<BYTE> ExtRecord(const std::wstring& list, DWORD mode) {
    std::vector<BYTE> record(2 * list.size() + 14, 0);
    std::memcpy(record.data() + 4, &mode, 4);
    uint16_t separator = ';', count = static_cast<uint16_t>(list.size());
    std::memcpy(record.data() + 8, &separator, 2);
    std::memcpy(record.data() + 10, &count, 2);
    std::string utf16 = Platform::EncodeUtf16LE(list);
    std::memcpy(record.data() + 12, utf16.data(), utf16.size());
    return record;
}

// The content of the file a request is about, read through the name the library gives for it.
std::string ObjectContent(const BYTE* message) {
    wchar_t object[64] = {};
    std::string native;
    // An object that has no name or no native path gives empty content, so such a request is
    // judged by its file name alone.
    if (QscLib_FileMessageObjectName(message, object, 64) != 0 || !Platform::ToNativePath(object, native))
        return {};
    std::ifstream in(native, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A connection with one consumer thread that answers every request by the file name and content: names
// starting with "bad" and files holding "EVIL" are infected. It records the NT paths it was asked about.
class Consumer {
public:
    explicit Consumer(DWORD handle) : m_handle(handle), m_buffer(QSC_MESSAGE_SIZE, 0) {
        m_port =
            CreateIoCompletionPort(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)), nullptr, 0, 1);
        // Started in the body and not in the initializer list: Run uses m_port, which is set just
        // above, and the lock and lists declared after m_thread, which must be constructed first.
        m_thread = std::thread([this] { Run(); });
    }
    // Closing the port is what wakes the thread out of its wait, so it has to come before the
    // join. The other way round the join would last until the 60 s idle bound and Run would report
    // a failure.
    ~Consumer() {
        CloseHandle(m_port);
        m_thread.join();
    }
    bool HasPort() const { return m_port != nullptr; }
    // Returns a copy taken under the lock, because the consumer thread may append while the test
    // looks at the list.
    std::vector<std::wstring> Asked() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_asked;
    }
    std::vector<int> Kinds() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_kinds;
    }

private:
    void Run() {
        // Ends when the port closes; a test that leaves its consumer idle this long, or runs past the
        // loop's whole bound, has hung.
        bool closed = FilterTest::AnswerRequests(
            m_handle, m_port, m_buffer.data(), 60000, [this](const std::wstring& path, const BYTE* message) {
                {
                    // Path and kind are added under one lock, so the same index in both lists
                    // means the same request. This happens before the verdict is returned, so an
                    // opener that has its answer can rely on the request being listed.
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_asked.push_back(path);
                    m_kinds.push_back(message[QSC_MESSAGE_KIND_OFFSET]);
                }
                // A bad name settles it; the file is read only when the name does not.
                bool bad =
                    FilterTest::NamedBad(path) || ObjectContent(message).find("EVIL") != std::string::npos;
                // 0 refuses the open and 1 lets it through.
                return BYTE(bad ? 0 : 1);
            });
        if (!closed)
            ADD_FAILURE() << "no request and no close of the port within 60 s, or none within 300 s in all";
    }

    DWORD m_handle;
    HANDLE m_port = nullptr;
    // The single message buffer, posted again after each reply, so requests are handled one at a
    // time. It must outlive the thread, which the join in the destructor ensures.
    std::vector<BYTE> m_buffer;
    std::thread m_thread;
    // Guards m_asked and m_kinds, which the consumer thread fills and the test thread reads.
    std::mutex m_lock;
    std::vector<std::wstring> m_asked;
    std::vector<int> m_kinds;
};

class FilterFixture : public ::testing::Test {
protected:
    // Makes root the fixed drive C:, as in "C=/tmp/c:fixed". The reload follows the change of the
    // environment so that the new mapping is the one in use.
    void UseDrives(const fs::path& root) {
        setenv("TELVAR_DRIVES", ("C=" + root.string() + ":fixed").c_str(), 1);
        Platform::ReloadConfiguration();
    }
    void TearDown() override {
        // Undone for every test, so that the next one does not inherit a drive on this test's
        // folder.
        unsetenv("TELVAR_DRIVES");
        Platform::ReloadConfiguration();
    }
    TestSupport::TempFolder m_temp;
};

// For the backend whose opens are submitted by calls, which needs neither root nor a mount.
class QscTestBackend : public FilterFixture {
protected:
    // The drive, the backend and the loaded flag are set before the driver is opened. The consumer
    // comes before the attach, so somebody is there to answer from the first request on.
    void SetUp() override {
        m_root = m_temp.Make("c");
        UseDrives(m_root);
        SetBackend(L"test");
        ASSERT_TRUE(Platform::Filter::SetDriverLoaded(L"qsc", true));
        ASSERT_EQ(QscLib_DriverOpen(&m_handle, 0), 0);
        ASSERT_NE(m_handle, 0u);
        m_consumer = std::make_unique<Consumer>(m_handle);
        ASSERT_TRUE(m_consumer->HasPort());
        ASSERT_EQ(QscLib_ScannerAttach(m_handle), 0);
    }
    // Also runs after a SetUp that failed half way and after tests that dropped the connection or
    // the consumer themselves, so both may be gone already.
    void TearDown() override {
        if (m_handle)
            QscLib_DriverClose(m_handle);
        m_consumer.reset();
        FilterFixture::TearDown();
    }
    // Submits an open of a file below the drive and waits up to 10 s for its outcome. A thread
    // other than 0 makes the open come from that thread id.
    QscTest::Verdict Open(const std::string& name, DWORD thread = 0) {
        uint64_t id = QscTest::SubmitOpen((m_root / name).string(), thread);
        return QscTest::WaitVerdict(id, 10000);
    }

    fs::path m_root;
    // 0 while no connection is open.
    DWORD m_handle = 0;
    std::unique_ptr<Consumer> m_consumer;
};

TEST_F(FilterFixture, TheDriverOpensOnlyWhileLoaded) {
    UseDrives(m_temp.Make("c"));
    SetBackend(L"test");
    ASSERT_TRUE(Platform::Filter::SetDriverLoaded(L"qsc", false));
    // Starts as 1 so that the check for 0 proves the failed open cleared it.
    DWORD handle = 1;
    EXPECT_LT(QscLib_DriverOpen(&handle, 0), 0);
    EXPECT_EQ(handle, 0u);
    // Upper case on purpose: the name is folded, so this sets the value that was written as "qsc"
    // above.
    ASSERT_TRUE(Platform::Filter::SetDriverLoaded(L"QSC", true));
    ASSERT_EQ(QscLib_DriverOpen(&handle, 0), 0);
    EXPECT_EQ(QscLib_DriverClose(handle), 0);
    EXPECT_LT(QscLib_DriverClose(handle), 0) << "a closed handle names nothing";
}

// m_root is the root of C:, which the library calls \Device\HarddiskVolume1. The first open gives
// no kind and is expected as QSC_REQUEST_OPEN, the second asks for execution.
TEST_F(QscTestBackend, RequestsCarryTheKindAndTheNtPathAndEndWithTheVerdict) {
    WriteFile(m_root / "clean.txt", "x");
    WriteFile(m_root / "bad.exe", "x");
    EXPECT_EQ(Open("clean.txt"), QscTest::Verdict::Allowed);
    uint64_t id = QscTest::SubmitOpen((m_root / "bad.exe").string(), 0, QSC_REQUEST_EXECUTE);
    EXPECT_EQ(QscTest::WaitVerdict(id, 10000), QscTest::Verdict::Denied);
    std::vector<std::wstring> asked = m_consumer->Asked();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], L"\\Device\\HarddiskVolume1\\clean.txt");
    EXPECT_EQ(m_consumer->Kinds(), (std::vector<int>{QSC_REQUEST_OPEN, QSC_REQUEST_EXECUTE}));
    wchar_t drive[8] = {};
    EXPECT_EQ(QscLib_GetDosName(L"\\Device\\HarddiskVolume1", drive, 8), 0);
    EXPECT_STREQ(drive, L"C:");
    // No drive is mapped to volume 9, so the lookup has to fail.
    EXPECT_NE(QscLib_GetDosName(L"\\Device\\HarddiskVolume9", drive, 8), 0);
}

TEST_F(QscTestBackend, ACleanFileIsAskedAboutAgainOnlyAfterAChangeOrAForget) {
    WriteFile(m_root / "a.txt", "one");
    EXPECT_EQ(Open("a.txt"), QscTest::Verdict::Allowed);
    EXPECT_EQ(Open("a.txt"), QscTest::Verdict::Allowed);
    EXPECT_EQ(QscTest::RequestsSent(), 1u) << "the unchanged file was known clean";
    // The content grows from 3 to 13 bytes, so the change shows in the file size even if both
    // writes fall into one tick of the clock.
    WriteFile(m_root / "a.txt", "a longer text");
    EXPECT_EQ(Open("a.txt"), QscTest::Verdict::Allowed);
    EXPECT_EQ(QscTest::RequestsSent(), 2u);
    EXPECT_EQ(QscLib_ForgetVerdicts(m_handle), 0);
    EXPECT_EQ(Open("a.txt"), QscTest::Verdict::Allowed);
    EXPECT_EQ(QscTest::RequestsSent(), 3u);
}

TEST_F(QscTestBackend, ADeniedFileStaysBlockedUntilReleasedInAnyPathForm) {
    WriteFile(m_root / "bad1", "x");
    EXPECT_EQ(Open("bad1"), QscTest::Verdict::Denied);
    EXPECT_TRUE(QscTest::IsBlocked((m_root / "bad1").string()));
    EXPECT_EQ(Open("bad1"), QscTest::Verdict::Denied);
    EXPECT_EQ(QscTest::RequestsSent(), 1u) << "a blocked file is refused without a request";
    for (const std::wstring& form : {std::wstring(L"C:\\other"), std::wstring(L"\\??\\C:\\bad1")}) {
        std::vector<BYTE> record = PathRecord(form);
        int result = QscLib_BlockedFileRelease(m_handle, record.data(), static_cast<DWORD>(record.size()), 1);
        EXPECT_EQ(result >= 0, form != L"C:\\other") << std::string(form.begin(), form.end());
    }
    EXPECT_FALSE(QscTest::IsBlocked((m_root / "bad1").string()));
    std::vector<QscTest::Release> releases = QscTest::TakeReleases();
    // Both attempts are listed, the failed one too, which is why the successful one has index 1.
    ASSERT_EQ(releases.size(), 2u);
    EXPECT_EQ(releases[1].path, L"\\??\\C:\\bad1");
    EXPECT_EQ(releases[1].flag, 1);
    // The release lifts the block but gives no verdict: the file is judged again and blocked
    // again, which leaves something to release for the \Device form below.
    EXPECT_EQ(Open("bad1"), QscTest::Verdict::Denied);
    EXPECT_EQ(QscTest::RequestsSent(), 2u) << "a released file is asked about again";
    std::vector<BYTE> device = PathRecord(L"\\Device\\HarddiskVolume1\\bad1");
    EXPECT_EQ(QscLib_BlockedFileRelease(m_handle, device.data(), static_cast<DWORD>(device.size()), 0), 0);
}

// Thread 4242 is let through to a file that would be refused, and no request is sent. After that
// the extension filter decides which of two bad files is asked about: one that is not asked about
// is allowed in spite of its name.
TEST_F(QscTestBackend, RegisteredThreadsAndFilteredExtensionsPassUnasked) {
    WriteFile(m_root / "bad.doc", "x");
    WriteFile(m_root / "bad.exe", "x");
    EXPECT_EQ(QscLib_ThreadReg(m_handle, 4242), 0);
    EXPECT_EQ(Open("bad.exe", 4242), QscTest::Verdict::Allowed);
    EXPECT_EQ(QscLib_ThreadUnReg(m_handle, 4242), 0);
    EXPECT_EQ(QscTest::RequestsSent(), 0u);

    // An empty exclude list leaves everything to be asked about, while an empty include list
    // leaves nothing. "DOC" must match bad.doc in spite of its case, and "*.exe" must work like a
    // bare extension.
    struct Case {
        std::wstring list;
        DWORD mode;
        bool docAsked, exeAsked;
    } cases[] = {
        {L"", QSC_EXT_FILTER_EXCLUDE, true, true},
        {L"DOC;txt", QSC_EXT_FILTER_EXCLUDE, false, true},
        {L"*.exe", QSC_EXT_FILTER_INCLUDE, false, true},
        {L"", QSC_EXT_FILTER_INCLUDE, false, false},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> record = ExtRecord(c.list, c.mode);
        ASSERT_EQ(QscLib_ExtFilterSet(m_handle, record.data(), static_cast<DWORD>(record.size())), 0);
        // The counter runs on through the cases, so each case is measured by the difference.
        uint64_t before = QscTest::RequestsSent();
        EXPECT_EQ(Open("bad.doc"), c.docAsked ? QscTest::Verdict::Denied : QscTest::Verdict::Allowed);
        // Without the release the next case would find the file still blocked and refuse it
        // without a request, which would upset its count. The result is not checked, because a
        // file that was not asked about has no block to lift.
        std::vector<BYTE> release = PathRecord(L"C:\\bad.doc");
        QscLib_BlockedFileRelease(m_handle, release.data(), static_cast<DWORD>(release.size()), 0);
        EXPECT_EQ(Open("bad.exe"), c.exeAsked ? QscTest::Verdict::Denied : QscTest::Verdict::Allowed);
        release = PathRecord(L"C:\\bad.exe");
        QscLib_BlockedFileRelease(m_handle, release.data(), static_cast<DWORD>(release.size()), 0);
        // With "DOC;txt" excluded only bad.exe is asked about, so the difference is 1; with the
        // empty exclude list it is 2.
        EXPECT_EQ(QscTest::RequestsSent() - before, (c.docAsked ? 1u : 0u) + (c.exeAsked ? 1u : 0u));
    }
    // Three characters make a 20-byte record. Only 18 are passed, which no longer agrees with the
    // length stored inside, so the call must fail.
    std::vector<BYTE> wrongSize = ExtRecord(L"exe", 0);
    EXPECT_LT(QscLib_ExtFilterSet(m_handle, wrongSize.data(), static_cast<DWORD>(wrongSize.size() - 2)), 0);
}

TEST_F(QscTestBackend, ClosingTheConnectionLetsWaitingOpensThrough) {
    WriteFile(m_root / "bad", "x");
    m_consumer.reset();  // nobody answers now
    uint64_t id = QscTest::SubmitOpen((m_root / "bad").string());
    // The short wait shows that the open is held, not decided, while nobody answers.
    EXPECT_EQ(QscTest::WaitVerdict(id, 50), QscTest::Verdict::Pending);
    QscLib_DriverClose(m_handle);
    // Keeps TearDown from closing the same handle a second time.
    m_handle = 0;
    EXPECT_FALSE(QscTest::IsAttached());
}

// Works on a bare port with no filter connection, to pin down what FilterTest::AnswerRequests
// relies on: posts come out in order, an empty port times out, a foreign completion gives no
// message, and closing the port ends a wait.
TEST(CompletionPortTest, ClosingThePortEndsAWaitAndPostsArriveInOrder) {
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    ASSERT_NE(port, nullptr);
    OVERLAPPED first{}, second{};
    ASSERT_TRUE(PostQueuedCompletionStatus(port, 1, 7, &first));
    ASSERT_TRUE(PostQueuedCompletionStatus(port, 2, 8, &second));
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    LPOVERLAPPED overlapped = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, 0));
    EXPECT_EQ(overlapped, &first);
    EXPECT_EQ(key, 7u);
    EXPECT_EQ(QscLib_FileMessageFromOverlapped(overlapped), nullptr) << "not a filter message";
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, 0));
    EXPECT_EQ(bytes, 2u);
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    // Stays 0 if the wait ends in any other way than a failure without a completion, and 0 fails
    // the check at the end.
    std::atomic<DWORD> error{0};
    std::thread waiter([&] {
        // Set to a real address first, so that finding null afterwards shows the call itself
        // cleared it.
        LPOVERLAPPED got = &first;
        if (!GetQueuedCompletionStatus(port, &bytes, &key, &got, INFINITE) && got == nullptr)
            error = GetLastError();
    });
    CloseHandle(port);
    waiter.join();
    // A wait that began before the close is abandoned; one that came after finds no port.
    EXPECT_TRUE(error.load() == ERROR_ABANDONED_WAIT_0 || error.load() == ERROR_INVALID_HANDLE)
        << error.load();
}

// The real backend marks only a tmpfs mounted in this thread's own mount namespace.
class QscFanotify : public FilterFixture {
protected:
    // Missing rights or kernel support skip the test instead of failing it. TearDown runs after a
    // skip too, so it relies on m_mounted and m_handle to know how far this got.
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "fanotify permission events need root";
        m_root = m_temp.Make("mnt");
        // Making every mount private after the unshare keeps the tmpfs and later bind mounts from
        // spreading to the rest of the system.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", m_root.c_str(), "tmpfs", 0, nullptr) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here";
        m_mounted = true;
        UseDrives(m_root);
        SetBackend(L"fanotify");
        ASSERT_TRUE(Platform::Filter::SetDriverLoaded(L"qsc", true));
        if (QscLib_DriverOpen(&m_handle, 0) < 0)
            GTEST_SKIP() << "fanotify is not available here";
        // Created after the unshare, so its thread inherits this mount namespace and can read the
        // files on the tmpfs by path.
        m_consumer = std::make_unique<Consumer>(m_handle);
        ASSERT_EQ(QscLib_ScannerAttach(m_handle), 0);
    }
    // The filter is closed and the consumer joined before the file system goes away. MNT_DETACH
    // lets the unmount succeed even if something still uses it.
    void TearDown() override {
        if (m_handle)
            QscLib_DriverClose(m_handle);
        m_consumer.reset();
        if (m_mounted)
            umount2(m_root.c_str(), MNT_DETACH);
        FilterFixture::TearDown();
    }
    // The errno of another process's open, 0 when it opened.
    int OpenElsewhere(const std::string& name) {
        // Built before the fork: this process has other threads, so the child should do no more
        // than open and leave.
        std::string path = (m_root / name).string();
        pid_t child = fork();
        if (child == 0) {
            int fd = open(path.c_str(), O_RDONLY);
            // An errno such as EPERM (1) fits into the exit status. _exit skips the destructors
            // and the buffered test output that the child inherited.
            _exit(fd < 0 ? errno : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // -1 stands for a child that a signal ended, which matches no expected errno.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A new connection and consumer, which read the machine settings again.
    void Reopen(bool consumer = true) {
        // With consumer false the scanner is still attached afterwards, so opens are held with
        // nobody to answer them.
        m_consumer.reset();
        QscLib_DriverClose(m_handle);
        ASSERT_EQ(QscLib_DriverOpen(&m_handle, 0), 0);
        if (consumer)
            m_consumer = std::make_unique<Consumer>(m_handle);
        ASSERT_EQ(QscLib_ScannerAttach(m_handle), 0);
    }

    // The errno of an open by uid nobody from `folder`, 0 when it opened; with `ownNamespace` the opener
    // first makes a user and mount namespace of its own (as "unshare -rm" does), so it sees a copy of every
    // mount.
    static int OpenAsNobody(const fs::path& folder, const std::string& name, bool ownNamespace) {
        pid_t child = fork();
        if (child == 0) {
            // The folder is entered while still root, so nobody needs no rights on the folders
            // above it. The groups and the gid go before the uid, since after setuid the process
            // may no longer change them. 200 and 201 tell a failed preparation from the errno of
            // the open.
            if (chdir(folder.c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                setuid(65534) != 0)
                _exit(200);
            if (ownNamespace && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                _exit(201);
            // The name is relative, so it is resolved from the folder entered above; after the
            // unshare that folder lies on the new namespace's copy of the mount.
            int fd = open(name.c_str(), O_RDONLY);
            _exit(fd < 0 ? errno : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path m_root;
    bool m_mounted = false;
    DWORD m_handle = 0;
    std::unique_ptr<Consumer> m_consumer;
};

TEST_F(QscFanotify, EveryMountAndNamespaceOfTheDrivesFileSystemIsFiltered) {
    WriteFile(m_root / "bad.com", "x");
    WriteFile(m_root / "good.txt", "x");
    fs::create_directories(m_root / "sub");
    WriteFile(m_root / "sub" / "bad2.com", "x");
    const fs::path bound = m_temp.Make("bound");
    const fs::path second = m_temp.Make("second");
    // One bind mount shows the whole drive, the other only its folder "sub".
    ASSERT_EQ(mount(m_root.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount((m_root / "sub").c_str(), second.c_str(), nullptr, MS_BIND, nullptr), 0);
    wchar_t marks[256] = {};
    // The mark has to be on the file system and not on one mount, or the opens through the other
    // mounts and namespaces below would pass unasked.
    ASSERT_EQ(QscLib_DescribeMarks(m_handle, marks, 256), 0);
    EXPECT_STREQ(marks, L"C: file system");
    struct Case {
        const char* what;
        fs::path folder;
        const char* name;
        bool ownNamespace;
    } cases[] = {
        {"the drive", m_root, "bad.com", false},
        {"a bind mount", bound, "bad.com", false},
        {"another mount of a folder of it", second, "bad2.com", false},
        {"a namespace of the opener's own", m_root, "bad.com", true},
        {"a namespace of the opener's own, through a bind mount", bound, "bad.com", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpenAsNobody(c.folder, c.name, c.ownNamespace), EPERM) << c.what;
        // The mount of "sub" does not contain good.txt, so there the right answer is ENOENT and
        // not 0.
        EXPECT_EQ(OpenAsNobody(c.folder, "good.txt", c.ownNamespace), c.folder == second ? ENOENT : 0)
            << c.what;
    }
    // TearDown unmounts only m_root, so these two are taken down here.
    umount2(second.c_str(), MNT_DETACH);
    umount2(bound.c_str(), MNT_DETACH);
}

// A clean verdict holds only while nobody can write the file: a write through a shared mapping changes
// neither its size nor (on tmpfs) its times, and must still be seen at the next open.
TEST_F(QscFanotify, AWriteThroughASharedMappingIsSeenAtTheNextOpen) {
    struct Case {
        const char* what;
        bool mappedBeforeTheRead;  // the writer holds its mapping while the reader's open is scanned
        bool keepsTheMapping;      // the writer still holds it at the reader's second open
    } cases[] = {
        {"mapped, written and let go after the read", false, false},
        {"mapped after the read and still held", false, true},
        {"mapped before the read, written after it", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file for each case, so that no verdict or block from an earlier one decides it.
        const std::string name = "page" + std::to_string(++n) + ".txt";
        const std::string path = (m_root / name).string();
        // A full page of dots: writing "EVIL" over its start leaves the size at 4096, and until
        // then neither name nor content is bad.
        WriteFile(m_root / name, std::string(4096, '.'));
        // The writer runs in step with the test: it maps the page and tells "m", waits, writes and
        // tells "w", then waits to be let go. When the page is to be mapped after the read, it
        // waits once more at the start.
        Platform::Test::CForkedChild writer([&](Platform::Test::CForkedChild& self) {
            if (!c.mappedBeforeTheRead)
                self.WaitForGo();
            int fd = open(path.c_str(), O_RDWR);
            void* page = fd < 0 ? MAP_FAILED : mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (page == MAP_FAILED)
                return 1;
            // The shared mapping outlives the descriptor, so the later write happens with no
            // descriptor open.
            close(fd);
            self.Tell("m");
            self.WaitForGo();
            std::memcpy(page, "EVIL", 4);
            if (!c.keepsTheMapping)
                munmap(page, 4096);
            self.Tell("w");
            self.WaitForGo();
            return 0;
        });
        std::string told;
        if (c.mappedBeforeTheRead) {
            ASSERT_TRUE(writer.ReadTold(&told, 1, 20000));
        }
        // The first open finds only dots and is allowed, which is the clean verdict that must not
        // outlast the write.
        EXPECT_EQ(OpenAsNobody(m_root, name, false), 0);
        if (!c.mappedBeforeTheRead) {
            writer.Go();
            ASSERT_TRUE(writer.ReadTold(&told, 1, 20000));
        }
        writer.Go();
        ASSERT_TRUE(writer.ReadTold(&told, 2, 20000));
        // Refused only if the consumer is asked again and reads "EVIL" in the file.
        EXPECT_EQ(OpenAsNobody(m_root, name, false), EPERM);
        writer.Go();
    }
}

TEST_F(QscFanotify, KeptVerdictsAreBoundedAndTheOldestGoesFirst) {
    ASSERT_TRUE(TestSupport::SetMachineDword(L"FilterKeptVerdicts", 2));
    Reopen();
    // Removed at once, since Reopen has read it; a check that fails later then leaves nothing
    // behind for other tests.
    TestSupport::RemoveMachineValue(L"FilterKeptVerdicts");
    // With room for two, a and b are kept and c pushes out a. That makes 3 requests; opening c
    // again adds none, and opening a again makes 4.
    for (const char* name : {"a", "b", "c"}) {
        WriteFile(m_root / name, "x");
        EXPECT_EQ(OpenElsewhere(name), 0);
    }
    EXPECT_EQ(OpenElsewhere("c"), 0);
    EXPECT_EQ(m_consumer->Asked().size(), 3u) << "c is kept";
    EXPECT_EQ(OpenElsewhere("a"), 0);
    EXPECT_EQ(m_consumer->Asked().size(), 4u) << "a was the oldest and was let go";
}

// Nobody answers (the workers hang): each open waits no longer than the scan timeout and then gets the
// machine's rule, and the time without protection is reported.
TEST_F(QscFanotify, AnOpenNobodyAnswersGetsTheRuleAfterTheTimeout) {
    struct Case {
        DWORD deny;
        int expected;
        const char* report;
    } cases[] = {{0, 0, "allowed unscanned"}, {1, EPERM, "denied"}};
    WriteFile(m_root / "waits.txt", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        // Both values are set before Reopen, which is when they are read, and removed right after
        // it.
        ASSERT_TRUE(TestSupport::SetMachineDword(L"FilterScanTimeout", 300));
        ASSERT_TRUE(TestSupport::SetMachineDword(L"FilterDenyUnanswered", c.deny));
        Reopen(/*consumer=*/false);
        TestSupport::RemoveMachineValue(L"FilterScanTimeout");
        TestSupport::RemoveMachineValue(L"FilterDenyUnanswered");
        EXPECT_EQ(OpenAsNobody(m_root, "waits.txt", false), c.expected);
        wchar_t line[512] = {};
        ASSERT_EQ(QscLib_TakeProtectionReport(m_handle, line, 512, 10000), 0);
        const std::string text = Platform::WideToUtf8(line);
        // One open was left unanswered, hence the count of 1. The space after it keeps a count
        // such as 10 from matching.
        EXPECT_NE(text.find("not answered within 300 ms: 1 "), std::string::npos) << text;
        EXPECT_NE(text.find(c.report), std::string::npos) << text;
    }
}

// The service stopped (SIGSTOP) does not hold opens for ever: its watcher answers them by the rule. Once
// the service is killed the filter closes, and the next connection reports since when it was unprotected.
TEST_F(QscFanotify, AStoppedServiceIsAnsweredByTheRuleAndAnEndedOneIsReported) {
    // The fixture's own connection gives way, so that the separate service process is the one that
    // answers.
    m_consumer.reset();
    QscLib_DriverClose(m_handle);
    m_handle = 0;
    const std::string record = std::string(std::getenv("TELVAR_RUN_DIR")) + "/filter/unprotected";
    // An old record would end the wait further down before this service's watcher had written its
    // own.
    std::remove(record.c_str());
    ASSERT_TRUE(TestSupport::SetMachineDword(L"FilterAnswerTimeout", 300));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t server = fork();
    if (server == 0) {
        // The service's standard output becomes the pipe, and the six bytes read below are its
        // sign that it is ready.
        dup2(out[1], 1);
        execl(QSCSERVE_PROGRAM, "qscserve", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, a service that dies early ends the read with no data,
    // where it would otherwise block for ever.
    close(out[1]);
    char ready[8] = {};
    ASSERT_EQ(read(out[0], ready, 6), 6) << "the stand-in service did not start";
    close(out[0]);
    TestSupport::RemoveMachineValue(L"FilterAnswerTimeout");
    for (const char* name : {"bad.com", "bad2.com", "good.txt"})
        WriteFile(m_root / name, "x");
    EXPECT_EQ(OpenAsNobody(m_root, "bad.com", false), EPERM);
    EXPECT_EQ(OpenAsNobody(m_root, "good.txt", false), 0);

    ASSERT_EQ(kill(server, SIGSTOP), 0);
    int status = 0;
    // WUNTRACED returns once the process has really stopped, so the next open cannot still be
    // answered by it.
    ASSERT_EQ(waitpid(server, &status, WUNTRACED), server);
    // bad2.com has not been opened before, so no earlier block decides this open. The consumer's
    // naming rule would have refused it.
    EXPECT_EQ(OpenAsNobody(m_root, "bad2.com", false), 0) << "allowed by the rule while nobody answers";
    kill(server, SIGKILL);
    kill(server, SIGCONT);
    waitpid(server, &status, 0);

    // The watcher writes its record as it sees the service gone; waited for, with a bound.
    for (int i = 0; i < 1000 && access(record.c_str(), F_OK) != 0; ++i)
        usleep(10000);
    ASSERT_EQ(QscLib_DriverOpen(&m_handle, 0), 0);
    m_consumer = std::make_unique<Consumer>(m_handle);
    ASSERT_EQ(QscLib_ScannerAttach(m_handle), 0);
    wchar_t line[512] = {};
    ASSERT_EQ(QscLib_TakeProtectionReport(m_handle, line, 512, 1000), 0);
    const std::string text = Platform::WideToUtf8(line);
    EXPECT_NE(text.find("the service had ended at "), std::string::npos) << text;
    EXPECT_NE(text.find(" s until this start"), std::string::npos) << text;
    // The open allowed by the rule left no clean verdict behind: the same file is now judged and
    // refused.
    EXPECT_EQ(OpenAsNobody(m_root, "bad2.com", false), EPERM) << "filtered again";
}

TEST_F(QscFanotify, AnotherProcessIsRefusedAnInfectedFileAndAskedOnceForAnUnchangedCleanOne) {
    WriteFile(m_root / "bad.com", "x");
    WriteFile(m_root / "good.txt", "x");
    EXPECT_EQ(OpenElsewhere("bad.com"), EPERM);
    EXPECT_EQ(OpenElsewhere("bad.com"), EPERM);
    EXPECT_EQ(OpenElsewhere("good.txt"), 0);
    EXPECT_EQ(OpenElsewhere("good.txt"), 0);
    // Four opens but two requests: the second open of bad.com meets the block, and the second open
    // of good.txt meets the kept clean verdict.
    std::vector<std::wstring> asked = m_consumer->Asked();
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"\\Device\\HarddiskVolume1\\bad.com",
                                                L"\\Device\\HarddiskVolume1\\good.txt"}));
    WriteFile(m_root / "good.txt", "changed");  // our own write: not asked, but it clears the mark
    EXPECT_EQ(OpenElsewhere("good.txt"), 0);
    EXPECT_EQ(m_consumer->Asked().size(), 3u);
    // Forgetting drops the clean verdict on good.txt, which is asked about again, but not the
    // block on bad.com.
    EXPECT_EQ(QscLib_ForgetVerdicts(m_handle), 0);
    EXPECT_EQ(OpenElsewhere("good.txt"), 0);
    EXPECT_EQ(m_consumer->Asked().size(), 4u);
    EXPECT_EQ(OpenElsewhere("bad.com"), EPERM);
    EXPECT_EQ(m_consumer->Asked().size(), 4u) << "still blocked, refused without a request";
}

}  // namespace
