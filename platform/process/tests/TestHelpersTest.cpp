// The helpers tests set their scenario up with: forked children, mounts, descriptors, FIFOs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "telvar/SystemTest.h"

namespace fs = std::filesystem;
using Platform::Test::CForkedChild;

namespace {

// The process id in the name keeps simultaneous runs apart. The caller removes the folder.
fs::path ScratchFolder(const char* name) {
    fs::path folder = fs::temp_directory_path() / ("telvar-helpers-" + std::to_string(getpid()) + "-" + name);
    fs::create_directories(folder);
    return folder;
}

TEST(TestHelpers, AChildTellsWaitsForGoAndEndsWithItsResult) {
    // The lambda runs in the forked child, and its return value becomes the exit code checked
    // below.
    CForkedChild child([](CForkedChild& self) {
        self.Tell("ready");
        self.WaitForGo();
        self.Tell("gone");
        return 7;
    });
    ASSERT_NE(child.ProcessId(), 0u);
    std::string told;
    // Five characters are the length of "ready", so this returns while the child still waits for
    // its go.
    ASSERT_TRUE(child.ReadTold(&told, 5, 20000));
    EXPECT_EQ(told, "ready");
    DWORD exitCode = 0;
    EXPECT_FALSE(child.Wait(50, &exitCode)) << "it waits for the go";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(child.IsRunning());
    child.Go();
    // With npos the read goes on until the child's end closes. The text holds everything told so
    // far, not just the new part.
    EXPECT_TRUE(child.ReadTold(&told, std::string::npos, 20000)) << "its end closes when it ends";
    EXPECT_EQ(told, "readygone");
    ASSERT_TRUE(child.Wait(20000, &exitCode));
    EXPECT_EQ(exitCode, 7u);
    EXPECT_FALSE(child.IsRunning());
    // False says that the call did not end the child, yet the child's own exit code is still
    // delivered.
    EXPECT_FALSE(child.Terminate(&exitCode)) << "it had ended by itself";
    EXPECT_EQ(exitCode, 7u);
}

TEST(TestHelpers, TerminateEndsAChildThatSleepsAndReadingWhatNeverComesTimesOut) {
    // The body has no return statement, so the return type is spelled out; it would otherwise be
    // deduced as void.
    CForkedChild child([](CForkedChild&) -> int { CForkedChild::SleepUntilKilled(); });
    std::string told;
    EXPECT_FALSE(child.ReadTold(&told, 1, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(child.Terminate());
    DWORD exitCode = 0;
    // Even with no time to wait, a killed child is reported as aborted, not as a timeout, and has
    // no exit code to give.
    EXPECT_FALSE(child.Wait(0, &exitCode));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    EXPECT_FALSE(child.Terminate());
}

TEST(TestHelpers, AChildRunsAsTheAccountItIsGiven) {
    if (geteuid() != 0)
        GTEST_SKIP() << "switching a child to another account needs root";
    const Platform::Test::Account account{54330, 54331, {54332, 54333}};
    CForkedChild child(
        [](CForkedChild& self) {
            // Four places for two expected groups: one group too many would show up in the count
            // instead of making getgroups fail.
            gid_t groups[4] = {};
            int count = getgroups(4, groups);
            self.Tell(std::to_string(getuid()) + " " + std::to_string(getgid()) + " " +
                      std::to_string(count) + " " + std::to_string(groups[0]) + " " +
                      std::to_string(groups[1]));
            return 0;
        },
        &account);
    std::string told;
    ASSERT_TRUE(child.ReadTold(&told, std::string::npos, 20000));
    EXPECT_EQ(told, "54330 54331 2 54332 54333");
}

TEST(TestHelpers, MountsStayInTheNamespaceOfTheirOwn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    fs::path folder = ScratchFolder("mnt");
    // The exit code tells the failures apart: 2 when the namespace or the mount could not be had,
    // 3 when the dismount failed.
    CForkedChild child([&](CForkedChild& self) {
        if (!Platform::Test::EnterPrivateMountNamespace() ||
            !Platform::Test::MountTmpfsVolume(folder.string(), "size=64k"))
            return 2;
        std::ofstream(folder / "inside") << "x";
        self.Tell(fs::exists(folder / "inside") ? "mounted" : "lost");
        self.WaitForGo();
        return Platform::Test::DismountVolume(folder.string(), FALSE) ? 0 : 3;
    });
    std::string told;
    // Seven is the length of "mounted". A child that left with 2 has told nothing; its closed end
    // finishes the read with empty text, which leads to the skip below.
    ASSERT_TRUE(child.ReadTold(&told, 7, 20000));
    if (told.empty())
        GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(told, "mounted");
    // Checked before the go, while the child still holds the mount. After the dismount the file
    // would be absent in any case.
    EXPECT_FALSE(fs::exists(folder / "inside")) << "the mount reached the machine's namespace";
    child.Go();
    DWORD exitCode = 1;
    EXPECT_TRUE(child.Wait(20000, &exitCode));
    EXPECT_EQ(exitCode, 0u);
    fs::remove_all(folder);
}

TEST(TestHelpers, FifoModeOwnerAndGroups) {
    fs::path folder = ScratchFolder("fifo");
    const std::string fifo = (folder / "pipe").string();
    ASSERT_TRUE(Platform::Test::CreateFifoFile(fifo)) << GetLastError();
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_FALSE(Platform::Test::CreateFifoFile(fifo));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Owner and group start at 1 so that a call which leaves them untouched cannot pass for root's
    // 0.
    DWORD mode = 0, owner = 1, group = 1;
    ASSERT_TRUE(Platform::Test::GetFileModeAndOwner(fifo, &mode, &owner, &group));
    EXPECT_EQ(mode, 0600u & ~static_cast<DWORD>(umask(umask(0))));
    EXPECT_EQ(owner, geteuid());
    EXPECT_EQ(group, getegid());
    EXPECT_FALSE(Platform::Test::GetFileModeAndOwner((folder / "none").string(), &mode, &owner, &group));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    fs::remove_all(folder);

    DWORD root = 1;
    EXPECT_TRUE(Platform::Test::LookupGroupId("root", &root));
    EXPECT_EQ(root, 0u);
    EXPECT_TRUE(Platform::Test::GroupIdExists(0));
    EXPECT_FALSE(Platform::Test::LookupGroupId("no such group here", &root));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
}

TEST(TestHelpers, TheHogTakesEveryDescriptorUpToTheLimitAndGivesThemBack) {
    DWORD original = 0;
    ASSERT_TRUE(Platform::Test::GetDescriptorLimit(&original));
    const DWORD open = Platform::Test::CountOpenDescriptors();
    // The limit is set relative to what is open now: with 20 descriptors open it becomes 36, which
    // leaves the hog about 16 to take.
    ASSERT_TRUE(Platform::Test::SetDescriptorLimit(open + 16));
    {
        // The inner scope destroys the hog before the descriptors are counted again.
        Platform::Test::CDescriptorHog hog;
        EXPECT_TRUE(hog.TakeEvery());
        EXPECT_GE(hog.Held(), 10u);
        hog.GiveBack(3);
        EXPECT_TRUE(hog.TakeEvery()) << "the three given back are taken again";
    }
    EXPECT_LE(Platform::Test::CountOpenDescriptors(), open + 1);
    // The limit holds for the whole process, so later tests would run short without this.
    ASSERT_TRUE(Platform::Test::SetDescriptorLimit(original));
    DWORD now = 0;
    ASSERT_TRUE(Platform::Test::GetDescriptorLimit(&now));
    EXPECT_EQ(now, original);
}

}  // namespace
