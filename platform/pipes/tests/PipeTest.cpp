// Pipe sockets: name mapping, connect errors, stale files and the peer checks of both ends.
#include <telvar/Pipe.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "base/config.h"
#include "testsupport/TempFolder.h"

// The peer tests switch a forked child to another user: Linux calls that set up the scenario.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <sys/stat.h>

using Platform::CPipeSocket;

namespace {

constexpr uid_t kStranger = 54321;  // a uid nobody uses, outside every group

// Accept does not block: with no client there it returns at once, so the Wait paces the loop. The
// result of the Wait is ignored because the next Accept decides. With 100 rounds of up to 100 ms
// each, a missing client makes this return false after about 10 seconds instead of hanging the
// test.
bool WaitForClient(CPipeSocket& listener, CPipeSocket& client) {
    for (int i = 0; i < 100; ++i) {
        if (listener.Accept(client) == ERROR_SUCCESS)
            return true;
        listener.Wait(false, nullptr, 100);
    }
    return false;
}

// Lets a process of another user reach the sockets below this test's temporary folder.
void OpenRunFolderToEveryone() {
    namespace fs = std::filesystem;
    fs::path pipeFolder = Platform::RunPath("pipe");
    // The walk goes upwards from the pipe folder and includes the process's temporary folder,
    // stopping at that folder's parent. It needs the run folder to lie below the temporary folder,
    // since the end is met only on that way up. Search permission on each level is enough to reach
    // a socket by its path; listing stays closed.
    for (fs::path p = pipeFolder; p != TestSupport::ProcessTempDir().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
}

// Runs `body` in a child switched to kStranger with the given extra groups; returns its exit code.
int RunAsStranger(const std::vector<gid_t>& groups, const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        // The order matters: setuid comes last because giving up root also gives up the right to
        // change groups. setgroups replaces the inherited list, so an empty vector leaves the
        // child without root's supplementary groups. Exit code 99 marks a failed switch and is not
        // used by the bodies run here.
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(kStranger) != 0 || setuid(kStranger) != 0)
            _exit(99);
        _exit(body());  // _exit: the child must not run the test main's clean-up
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit code, so it gives -1, which matches none of the
    // expected results.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child's side: connect, say one byte, and report whether the server answered (0) or hung up (1).
int TalkToServer(const std::string& pipeName) {
    // This runs in the child, where only the exit code reaches the test, so each outcome has its
    // own number: 0 for a reply, 1 for a connection the server ended, 2 for a failed connect and 3
    // for any other read error.
    CPipeSocket socket;
    if (socket.Connect(pipeName) != ERROR_SUCCESS)
        return 2;
    char byte = 'x';
    DWORD moved = 0;
    // The write's result is not checked: if the server has already hung up, the read that follows
    // reports it.
    socket.Write(&byte, 1, moved, true);
    DWORD error = socket.Read(&byte, 1, moved, true);
    if (error == ERROR_SUCCESS)
        return 0;
    return error == ERROR_BROKEN_PIPE ? 1 : 3;
}

}  // namespace

TEST(Pipe, NameMapsToItsLastComponentInTheRunFolder) {
    // The expected folder is taken from the configuration in force, so the test holds wherever the
    // run folder of this process lies.
    std::string folder = Platform::Config().runDir + "/pipe/";
    struct Case {
        const char* name;
        const char* file;
    };
    for (Case c : {Case{"\\\\.\\pipe\\QarvinAV-FW-45EE6FE9-0BCC-4360-9BD6-5B2F9AB0FBAB",
                        "QarvinAV-FW-45EE6FE9-0BCC-4360-9BD6-5B2F9AB0FBAB"},
                   Case{"\\\\.\\rwnc\\IeekoiDN-Spmp-656256Q0-6LNQ-2s4d-MBG8-990GN00Y6NOW",
                        "IeekoiDN-Spmp-656256Q0-6LNQ-2s4d-MBG8-990GN00Y6NOW"}})
        EXPECT_EQ(Platform::PipeSocketPath(c.name), folder + c.file);
}

TEST(Pipe, WithoutARunFolderSetEveryUserMeetsInTheMachinesPipeFolder) {
    // The run folder is kept here because both the environment variable and the loaded
    // configuration belong to the whole process; they are put back at the end for the tests that
    // follow.
    const std::string runDir = Platform::Config().runDir;
    unsetenv("TELVAR_RUN_DIR");
    // Changing the environment alone is not enough: the configuration is read again here, and once
    // more after the variable is restored.
    Platform::ReloadConfiguration();
    const std::string expected = "/run/telvar/pipe/QarvinAV-Core";
    EXPECT_EQ(Platform::PipeSocketPath("\\\\.\\pipe\\QarvinAV-Core"), expected);
    if (geteuid() == 0) {
        // The stranger's own run folder, as its session would have it.
        TestSupport::TempFolder own;
        ::chown(own.Path().c_str(), kStranger, kStranger);
        // The stranger owns the innermost folder, but it also needs search permission on each
        // folder above it, up to and including the process's temporary folder.
        for (std::filesystem::path p = own.Path().parent_path();
             p != TestSupport::ProcessTempDir().parent_path(); p = p.parent_path())
            std::filesystem::permissions(p, std::filesystem::perms::others_exec,
                                         std::filesystem::perm_options::add);
        EXPECT_EQ(RunAsStranger({},
                                [&] {
                                    // The child has its own copy of the environment and of the
                                    // configuration, so neither this setting nor the reload
                                    // reaches the parent. The variable offers the child a private
                                    // run folder; the result must still be the shared path.
                                    setenv("XDG_RUNTIME_DIR", own.Path().c_str(), 1);
                                    Platform::ReloadConfiguration();
                                    return Platform::PipeSocketPath("\\\\.\\pipe\\QarvinAV-Core") == expected
                                               ? 0
                                               : 1;
                                }),
                  0)
            << "a user's interface looks where the services listen";
    }
    setenv("TELVAR_RUN_DIR", runDir.c_str(), 1);
    Platform::ReloadConfiguration();
}

TEST(Pipe, ConnectTellsMissingStaleAndBusyPipesApart) {
    const std::string name = "\\\\.\\pipe\\connect-errors";
    CPipeSocket client;
    // No server has listened on this name yet, so there is no socket file to find.
    EXPECT_EQ(client.Connect(name), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    CPipeSocket listener;
    ASSERT_EQ(listener.Listen(name), static_cast<DWORD>(ERROR_SUCCESS));
    // A second server on a live pipe is refused; nobody accepting fills the backlog.
    CPipeSocket rival;
    EXPECT_EQ(rival.Listen(name), static_cast<DWORD>(ERROR_PIPE_BUSY));
    std::vector<CPipeSocket> queued;
    DWORD error = ERROR_SUCCESS;
    // Each connected client stays in the vector, which keeps its place in the listener's queue
    // taken. The limit of 1000 ends the loop if the queue never fills, and the check below then
    // fails because the last error is still ERROR_SUCCESS.
    while (error == ERROR_SUCCESS && queued.size() < 1000) {
        queued.emplace_back();
        error = queued.back().Connect(name);
    }
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PIPE_BUSY));
    queued.clear();

    // A socket file without a server behind it counts as missing, and a new server replaces it.
    std::string path = Platform::PipeSocketPath(name);
    // Close removes the socket's name, as the next check shows. The hard link keeps the same
    // socket file alive under a second name, and renaming it back leaves a file that no server
    // listens on, like the one a crashed server leaves behind.
    std::filesystem::create_hard_link(path, path + ".old");
    listener.Close();
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::rename(path + ".old", path);
    EXPECT_EQ(client.Connect(name), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(listener.Listen(name), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(client.Connect(name), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(Pipe, ReadsAndWritesReportPendingAndBrokenPipes) {
    const std::string name = "\\\\.\\pipe\\io";
    CPipeSocket listener, server, client;
    ASSERT_EQ(listener.Listen(name), static_cast<DWORD>(ERROR_SUCCESS));
    // Accept with no client reports pending instead of blocking, which WaitForClient relies on.
    EXPECT_EQ(listener.Accept(server), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_EQ(client.Connect(name), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(WaitForClient(listener, server));
    char buffer[8];
    DWORD moved = 0;
    EXPECT_EQ(server.Read(buffer, sizeof(buffer), moved, false), static_cast<DWORD>(ERROR_IO_PENDING));
    Platform::CPipeEvent event;
    // One event goes through three waits: unset it lets the wait run into its 10 ms limit, set it
    // interrupts the wait, and after Reset it no longer hides that data has come.
    EXPECT_EQ(server.Wait(false, &event, 10), Platform::PipeWaitResult::Timeout);
    event.Set();
    EXPECT_EQ(server.Wait(false, &event, 1000), Platform::PipeWaitResult::Interrupted);
    event.Reset();
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(client.Write("hi", 2, moved, true), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(server.Wait(false, &event, 1000), Platform::PipeWaitResult::Ready);
    EXPECT_EQ(server.Read(buffer, sizeof(buffer), moved, false), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(moved, 2u);
    client.Close();
    // After the peer closes, reading and writing must both return an error code. For the write
    // this also means that no SIGPIPE may end the process.
    EXPECT_EQ(server.Read(buffer, sizeof(buffer), moved, false), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(server.Write("x", 1, moved, true), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

// Waiting for the peer to read, and waiting reads and writes, end on time-out and on the event,
// and a read of the peer wakes the writer; the writer's thread sleeps meanwhile.
TEST(Pipe, WaitsForThePeerEndOnTimeOutInterruptOrItsRead) {
    const std::string name = "\\\\.\\pipe\\drain";
    CPipeSocket listener, server, client;
    ASSERT_EQ(listener.Listen(name), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(client.Connect(name), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(WaitForClient(listener, server));
    DWORD moved = 0;
    char buffer[4096];
    // The connection is open but nothing was sent, so a waiting read with a limit of 50 ms reports
    // a time-out and not a broken pipe.
    EXPECT_EQ(server.Read(buffer, sizeof(buffer), moved, true, 50), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_EQ(client.WaitUntilRead(nullptr, 0), Platform::PipeWaitResult::Ready) << "nothing is unread";
    // The 100000 bytes have to fit into the socket's buffer: nobody is reading yet, and the
    // waiting write below has no time limit that would end it.
    std::string payload(100000, 'x');
    ASSERT_EQ(client.Write(payload.data(), static_cast<DWORD>(payload.size()), moved, true),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(client.WaitUntilRead(nullptr, 50), Platform::PipeWaitResult::Timeout);
    Platform::CPipeEvent stop;
    stop.Set();
    // The event is set before the call, so the wait ends although -1 sets no time limit and the
    // payload is still unread.
    EXPECT_EQ(client.WaitUntilRead(&stop, -1), Platform::PipeWaitResult::Interrupted);
    stop.Reset();

    // Until the peer reads, the socket's buffer fills and a waiting write runs out of time.
    std::string more(1 << 22, 'y');
    EXPECT_EQ(client.Write(more.data(), static_cast<DWORD>(more.size()), moved, true, 50),
              static_cast<DWORD>(ERROR_TIMEOUT));
    // A write that times out still reports in moved how much it handed over. The reader must drain
    // exactly the 100000 bytes of the first write plus that part; expecting all of the second
    // string would leave it waiting for bytes that were not sent.
    size_t unread = payload.size() + moved;

    clock_t cpuBefore = clock();
    std::thread reader([&] {
        // The pause gives the main thread time to be asleep in WaitUntilRead before the first
        // read, so the test covers the wake-up and not just a look at an empty buffer.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        DWORD got = 0;
        for (size_t total = 0; total < unread; total += got)
            if (server.Read(buffer, sizeof(buffer), got, true, 5000) != ERROR_SUCCESS)
                break;
    });
    // The event was reset above, so only the peer's reading can make this wait end as Ready within
    // its 10 seconds.
    EXPECT_EQ(client.WaitUntilRead(&stop, 10000), Platform::PipeWaitResult::Ready);
    reader.join();
    // Looking again and again for 300 ms would cost about that much processor time; a sleeper, none.
    double cpuMs = 1000.0 * static_cast<double>(clock() - cpuBefore) / CLOCKS_PER_SEC;
    // clock() counts the processor time of the whole process, the reader's copying included. The
    // limit of 150 ms is half of the pause: it leaves room for that copying and still catches a
    // writer that polls without sleeping.
    EXPECT_LT(cpuMs, 150.0);
}

TEST(Pipe, ClientExpectingOneUserRefusesEveryOtherServerEvenOurOwn) {
    const std::string name = "\\\\.\\pipe\\expected";
    CPipeSocket listener, client;
    ASSERT_EQ(listener.Listen(name), static_cast<DWORD>(ERROR_SUCCESS));
    // The server runs as this very user, yet naming another uid must refuse it: an expected user
    // replaces the usual trust in our own user and does not add to it.
    EXPECT_EQ(client.Connect(name, kStranger), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(client.IsValid());
    EXPECT_EQ(client.Connect(name, geteuid()), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(client.Connect(name, Platform::AnyTrustedServer), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(Pipe, ShutdownEndsAReadWaitingOnAnotherThread) {
    const std::string name = "\\\\.\\pipe\\shutdown";
    CPipeSocket listener, server, client;
    ASSERT_EQ(listener.Listen(name), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(client.Connect(name), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(WaitForClient(listener, server));
    // The result starts as ERROR_SUCCESS, so the check for ERROR_BROKEN_PIPE can pass only if the
    // read itself returned that code.
    std::atomic<DWORD> result{ERROR_SUCCESS};
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        char byte;
        DWORD moved = 0;
        reading = true;
        result = client.Read(&byte, 1, moved, true);  // nothing comes: waits until the shutdown
    });
    // The flag is raised just before Read, so it shows that the thread is running and not that it
    // already waits. Both orders must work: a shutdown that comes first has to end the later read
    // as well. The loop gives up after 500 rounds of 2 ms, about one second.
    for (int i = 0; i < 500 && !reading; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    client.Shutdown();
    reader.join();
    EXPECT_EQ(result.load(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_TRUE(client.IsValid()) << "the descriptor stays until Close";
    char byte;
    DWORD moved = 0;
    EXPECT_EQ(server.Read(&byte, 1, moved, true), static_cast<DWORD>(ERROR_BROKEN_PIPE))
        << "the server sees the end";
}

TEST(Pipe, ServiceUsersAreRootAndThisProcessesUser) {
    // Root counts whoever runs the test. Under root this check and the next ask about the same
    // uid, 0.
    EXPECT_TRUE(Platform::IsServiceUser(0));
    EXPECT_TRUE(Platform::IsServiceUser(geteuid()));
    EXPECT_FALSE(Platform::IsServiceUser(kStranger));
}

TEST(Pipe, ServerServesOnlyRootItsOwnUserAndThePipeGroup) {
    if (geteuid() != 0)
        GTEST_SKIP() << "switching a child to another user needs root";
    const std::string name = "\\\\.\\pipe\\peers";
    OpenRunFolderToEveryone();
    group* users = getgrnam("users");
    ASSERT_NE(users, nullptr) << "the test names the group \"users\" as the pipe group";
    gid_t usersGid = users->gr_gid;

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // An array and not a pointer, so that sizeof below covers the whole string with its
    // terminating null, as REG_SZ data should have it.
    const wchar_t value[] = L"users";
    ASSERT_EQ(
        RegSetValueExW(key, L"PipeGroup", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof(value)),
        ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(Platform::PipeGroupName(), "users");

    struct Case {
        const char* who;
        std::vector<gid_t> groups;
        bool served;
    };
    for (const Case& c :
         {Case{"a stranger", {}, false}, Case{"a member of the pipe group", {usersGid}, true}}) {
        // Each case listens anew, so the wider mode that the first case sets on its socket file
        // does not carry over: the second case finds 0660 again.
        CPipeSocket listener;
        ASSERT_EQ(listener.Listen(name), static_cast<DWORD>(ERROR_SUCCESS));
        const std::string socketPath = Platform::PipeSocketPath(name);
        struct stat st {};
        ASSERT_EQ(stat(socketPath.c_str(), &st), 0);
        // The mask drops the file type. On Linux, connecting to a socket file needs write
        // permission, so 0660 admits root, the owner and the pipe group.
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, usersGid);
        struct stat folder {};
        ASSERT_EQ(stat(std::filesystem::path(socketPath).parent_path().c_str(), &folder), 0);
        // The mask leaves out the bits for others because OpenRunFolderToEveryone has added search
        // permission for them: a folder of mode 01771 gives 01770 here. The leading 1 is the
        // sticky bit, which lets a user delete only its own entries in a folder that the group can
        // write to.
        EXPECT_EQ(folder.st_mode & 07770, 01770u) << "the group may serve a pipe, nobody removes another's";
        EXPECT_EQ(folder.st_gid, usersGid);
        if (!c.served) {
            // The socket's mode keeps the stranger out first; widened, the server's own check stands.
            EXPECT_EQ(RunAsStranger(c.groups, [&] { return TalkToServer(name); }), 2) << c.who;
            ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);
        }
        // The server side needs its own thread because RunAsStranger blocks this one until the
        // child has ended, and the child waits for a reply. An unserved peer is simply dropped at
        // the end of the thread, which the child sees as a broken pipe.
        std::thread serverSide([&] {
            CPipeSocket peer;
            ASSERT_TRUE(WaitForClient(listener, peer));
            Platform::PipePeer who;
            EXPECT_EQ(peer.PeerCredentials(who), static_cast<DWORD>(ERROR_SUCCESS));
            EXPECT_EQ(who.uid, kStranger);
            EXPECT_EQ(peer.PeerMayConnect(), c.served) << c.who;
            // Membership in the pipe group does not help here: a pipe for services only refuses
            // both cases.
            EXPECT_FALSE(peer.PeerMayConnect(Platform::PipePeers::ServicesOnly))
                << c.who << " on a services' pipe";
            char byte;
            DWORD moved;
            if (c.served)
                peer.Write("y", 1, moved, true), peer.Read(&byte, 1, moved, true);
        });
        int result = RunAsStranger(c.groups, [&] { return TalkToServer(name); });
        serverSide.join();
        // The child's code tells the two refusals apart: 2 above came from the socket's mode,
        // while 1 here means that it connected and the server then hung up.
        EXPECT_EQ(result, c.served ? 0 : 1) << c.who;
    }
}

TEST(Pipe, ClientRefusesAServerOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "switching a child to another user needs root";
    const std::string name = "\\\\.\\pipe\\foreign";
    OpenRunFolderToEveryone();
    // The stranger's server keeps its sockets in a run folder of its own, as any user's does.
    TestSupport::TempFolder folder;
    std::filesystem::path runDir = folder.Make("stranger-run");
    std::filesystem::path pipeDir = folder.Make("stranger-run/pipe");
    ASSERT_EQ(chown(runDir.c_str(), kStranger, kStranger), 0);
    ASSERT_EQ(chown(pipeDir.c_str(), kStranger, kStranger), 0);
    std::filesystem::permissions(folder.Path(), std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    // The new run folder is loaded before the fork, so the child that listens and the parent that
    // connects map the name to the same path.
    setenv("TELVAR_RUN_DIR", runDir.c_str(), 1);
    Platform::ReloadConfiguration();
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kStranger) != 0 || setuid(kStranger) != 0)
            _exit(99);
        CPipeSocket listener;
        if (listener.Listen(name) != ERROR_SUCCESS)
            _exit(98);
        pause();  // until the test ends it
        _exit(0);
    }
    std::string path = Platform::PipeSocketPath(name);
    int status = 0;
    // The socket file shows that the child has come as far as creating it. waitpid with WNOHANG
    // returns 0 while the child runs, so a child that failed with 98 or 99 ends the test at once
    // instead of after the full 500 rounds of 10 ms.
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
        ASSERT_EQ(waitpid(child, &status, WNOHANG), 0)
            << "the stranger's server ended with " << WEXITSTATUS(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    CPipeSocket client;
    EXPECT_EQ(client.Connect(name), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(client.IsValid());
    // A pipe that this user registered: its server is the one expected.
    EXPECT_EQ(client.Connect(name, kStranger), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(client.IsValid());
    kill(child, SIGKILL);
    // Collects the killed child, which would otherwise stay as a zombie until the test program
    // ends.
    waitpid(child, nullptr, 0);
}

TEST(Pipe, ASocketOfAnotherUserAtTheNameIsReplacedEvenWithAServerBehindIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a socket to another user needs root";
    const std::string name = "\\\\.\\pipe\\squatted";
    const std::string path = Platform::PipeSocketPath(name);
    CPipeSocket squatter;
    ASSERT_EQ(squatter.Listen(name), static_cast<DWORD>(ERROR_SUCCESS));
    // The squatter is created by root and then given away, which saves a second process. From here
    // on, the owner of the file is what marks the server behind it as foreign.
    ASSERT_EQ(::lchown(path.c_str(), kStranger, kStranger), 0);

    CPipeSocket listener;
    ASSERT_EQ(listener.Listen(name), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(listener.ReplacedOwner(), static_cast<long long>(kStranger));
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // Clients now reach the service, and the squatter's leaving does not take the name with it.
    CPipeSocket client, served, ignored;
    ASSERT_EQ(client.Connect(name), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(WaitForClient(listener, served));
    // The squatter still listens on its old socket, but the client that just connected must not
    // have landed in its queue.
    EXPECT_EQ(squatter.Accept(ignored), static_cast<DWORD>(ERROR_IO_PENDING));
    squatter.Close();
    EXPECT_TRUE(std::filesystem::exists(path));

    // Our own live server keeps its name.
    CPipeSocket rival;
    // Same name and a live server as before, but now the file belongs to this user, so Listen
    // refuses instead of replacing.
    EXPECT_EQ(rival.Listen(name), static_cast<DWORD>(ERROR_PIPE_BUSY));
}

// A user's own run folder that another user made first, or that others may enter, is refused with a
// line that names it; the user's own private one is taken.
TEST(Pipe, AUsersRunFolderMustBeItsOwnAndPrivate) {
    if (geteuid() != 0)
        GTEST_SKIP() << "switching a child to another user needs root";
    namespace fs = std::filesystem;
    TestSupport::TempFolder temp;
    ::chmod(temp.Path().c_str(), 0755);
    OpenRunFolderToEveryone();
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        int exitCode;
    };
    // The exit code 1 does not come from the test body, which returns 0 or 2: it means that
    // loading the configuration ended the child itself. A 2 would mean that the child went on with
    // some other run folder.
    const std::vector<Case> cases = {
        {"made by the user itself", [](const fs::path&) {}, 0},
        {"made by root first",
         [](const fs::path& folder) {
             // Root stays the owner. The open mode lets the stranger use the folder, so the
             // refusal has to come from the ownership or the mode and not from a failed access. An
             // explicit chmod is used because the umask narrows the mode that create_directory
             // gives.
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0777);
         },
         1},
        {"the user's, open to others",
         [](const fs::path& folder) {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0755);
             ::chown(folder.c_str(), kStranger, kStranger);
         },
         1},
        {"a link to the user's own folder",
         [&](const fs::path& folder) {
             // The target meets both demands, being the user's own with mode 0700, so the link is
             // the one thing left to refuse.
             fs::create_directory(temp.Path() / "elsewhere");
             ::chmod((temp.Path() / "elsewhere").c_str(), 0700);
             ::chown((temp.Path() / "elsewhere").c_str(), kStranger, kStranger);
             fs::create_directory_symlink(temp.Path() / "elsewhere", folder);
         },
         1},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder of its own, xdg0 to xdg3, so nothing made for one case is found
        // by the next.
        const fs::path xdg = temp.Path() / ("xdg" + std::to_string(n++));
        fs::create_directory(xdg);
        ::chown(xdg.c_str(), kStranger, kStranger);
        c.make(xdg / "telvar");
        EXPECT_EQ(RunAsStranger({},
                                [&] {
                                    // TELVAR_RUN_DIR would name the run folder directly, so it has
                                    // to go before XDG_RUNTIME_DIR can count. Both changes stay in
                                    // the child.
                                    unsetenv("TELVAR_RUN_DIR");
                                    setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
                                    Platform::ReloadConfiguration();
                                    return Platform::Config().runDir == xdg.string() + "/telvar" ? 0 : 2;
                                }),
                  c.exitCode);
    }
}
