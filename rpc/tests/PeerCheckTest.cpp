// A pipe server refuses a client of another user outside the product group, and goes on serving.
#include "ToyServer.h"

#include "testsupport/LogCapture.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

// The stranger is a child process switched to another user.
#include "telvar/RunAs.h"

// The squatter's socket is given to another user, as one would have made it.
#include "telvar/FileOwner.h"
#include "telvar/Pipe.h"

using namespace RpcTest;

TEST(RpcPeerCheck, ClientOfAnotherUserIsRefusedAndLoggedWhileOthersAreServed) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "switching a child to another user needs root";
    constexpr DWORD stranger = 54321;
    CLogCapture log;
    TestSupport::LogCapture rpcLog(QCL::Log::Get("rpc"));
    std::string name = TestPipeName("peers");
    CToyServer server(name, 2);
    server.Start();
    namespace fs = std::filesystem;
    for (fs::path p = fs::path(Platform::PipeSocketPath(name)).parent_path();
         p != TestSupport::ProcessTempDir().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
    // The socket's mode keeps a stranger out before the server sees it; widened, the server's own
    // check is what stands.
    fs::permissions(Platform::PipeSocketPath(name), fs::perms::others_read | fs::perms::others_write,
                    fs::perm_options::add);

    DWORD child = 0;
    DWORD exitCode = 0;
    ASSERT_TRUE(Platform::RunAsAccount(
        stranger, stranger,
        [&] {
            // Only the platform's socket calls here: the child of a threaded process keeps to the minimum.
            Platform::CPipeSocket socket;
            if (socket.Connect(name) != ERROR_SUCCESS)
                return 2;
            char call[64] = {};  // would be a call; the server never reads it
            DWORD moved = 0;
            socket.Write(call, sizeof(call), moved, true);
            return socket.Read(call, 1, moved, true) == ERROR_BROKEN_PIPE ? 0 : 1;
        },
        &exitCode, &child));
    EXPECT_EQ(exitCode, 0u) << "the stranger's connection was not closed";
    const std::string refusal =
        "TWin32PipeServer refused a client: pid = " + std::to_string(child) + ", uid = 54321";
    EXPECT_TRUE(log.Contains(refusal));
    EXPECT_EQ(TestSupport::LogCapture::Count(rpcLog.Messages(), refusal), 1u) << "the component's log has it";
    EXPECT_EQ(CToyHandler::s_alive, 0) << "no session was made for the stranger";

    CToyClient own(name);
    EXPECT_EQ(own.client.Add(2, 5), 7);
}

// Another user listening on a pipe's name while the service was away loses it when the service starts:
// the service serves its clients there and says whose socket it removed.
TEST(RpcPeerCheck, ASquattedPipeNameIsReclaimedAtStartAndLogged) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "giving a socket to another user needs root";
    TestSupport::LogCapture rpcLog(QCL::Log::Get("rpc"));
    std::string name = TestPipeName("squatted");
    Platform::CPipeSocket squatter;
    ASSERT_EQ(squatter.Listen(name), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(Platform::SetFileOwnerAccount(TestSupport::WinPath(Platform::PipeSocketPath(name)).c_str(),
                                              54321, 54321));

    CToyServer server(name, 2);
    server.Start();
    // The name is the squatter's until the server's first accept takes it over.
    const std::string removed =
        "TWin32PipeServer removed a socket of uid 54321 at " + Platform::PipeSocketPath(name);
    for (int i = 0; i < 1000 && TestSupport::LogCapture::Count(rpcLog.Messages(), removed) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(TestSupport::LogCapture::Count(rpcLog.Messages(), removed), 1u);
    CToyClient own(name);
    own.pipe->setTimeout(20000);  // a failure, not a hang, when the squatter still had the name
    EXPECT_EQ(own.client.Add(2, 5), 7);
}
