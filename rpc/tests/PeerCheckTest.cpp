// A pipe server refuses a client of another user outside the product group, and goes on serving.
#include "ToyServer.h"

#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

// The test switches a forked child to another user: Linux calls that set up the scenario.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace RpcTest;

TEST(RpcPeerCheck, ClientOfAnotherUserIsRefusedAndLoggedWhileOthersAreServed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "switching a child to another user needs root";
    constexpr uid_t stranger = 54321;
    CLogCapture log;
    std::string name = TestPipeName("peers");
    CToyServer server(name, 2);
    server.Start();
    namespace fs = std::filesystem;
    for (fs::path p = fs::path(Platform::PipeSocketPath(name)).parent_path();
         p != TestSupport::ProcessTempDir().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);

    pid_t child = fork();
    if (child == 0) {
        // Only the platform's socket calls here: the child of a threaded process keeps to the minimum.
        if (setgroups(0, nullptr) != 0 || setgid(stranger) != 0 || setuid(stranger) != 0)
            _exit(99);
        Platform::CPipeSocket socket;
        if (socket.Connect(name) != ERROR_SUCCESS)
            _exit(2);
        char call[64] = {};  // would be a call; the server never reads it
        DWORD moved = 0;
        socket.Write(call, sizeof(call), moved, true);
        _exit(socket.Read(call, 1, moved, true) == ERROR_BROKEN_PIPE ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the stranger's connection was not closed";
    EXPECT_TRUE(
        log.Contains("TWin32PipeServer refused a client: pid = " + std::to_string(child) + ", uid = 54321"));
    EXPECT_EQ(CToyHandler::s_alive, 0) << "no session was made for the stranger";

    CToyClient own(name);
    EXPECT_EQ(own.client.Add(2, 5), 7);
}
