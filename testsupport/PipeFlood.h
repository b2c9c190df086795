// Connections that another user holds open against a pipe server, from children of their own.
#pragma once

#include <windows.h>

#include <telvar/Pipe.h>
#include <telvar/SystemTest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TempFolder.h"

namespace TestSupport {

// Lets other users reach the sockets of the pipe folder below this test's temporary folder.
inline void OpenPipeFolderToOthers(const std::string& pipeName) {
    namespace fs = std::filesystem;
    for (fs::path p = fs::path(Platform::PipeSocketPath(pipeName)).parent_path();
         p != ProcessTempDir().parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
}

// Starts `processes` children as `account` (one process may not hold that many descriptors); each opens
// `perProcess` connections to the pipe, trying again while the backlog is full, tells "done" and holds
// them until it is killed.
inline std::vector<std::unique_ptr<Platform::Test::CForkedChild>> HoldConnections(
    const std::string& pipeName, const Platform::Test::Account& account, int processes, int perProcess) {
    std::vector<std::unique_ptr<Platform::Test::CForkedChild>> children;
    for (int i = 0; i < processes; ++i) {
        children.push_back(std::make_unique<Platform::Test::CForkedChild>(
            [pipeName, perProcess](Platform::Test::CForkedChild& self) {
                std::vector<Platform::CPipeSocket> held(static_cast<size_t>(perProcess));
                for (auto& socket : held) {
                    DWORD error;
                    while ((error = socket.Connect(pipeName)) == ERROR_PIPE_BUSY)
                        std::this_thread::yield();  // the server takes them as fast as it can
                    if (error != ERROR_SUCCESS)
                        return static_cast<int>(error % 90);
                }
                self.Tell("done");
                Platform::Test::CForkedChild::SleepUntilKilled();
            },
            &account));
    }
    return children;
}

}  // namespace TestSupport
