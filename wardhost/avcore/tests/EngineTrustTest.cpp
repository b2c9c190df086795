// Which engine files the service may load when it runs as root.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "TempFolder.h"
#include "telvar/FileOwner.h"
#include "telvar/PathMap.h"
#include "wardhost/avcore/CoreLoader.h"

namespace fs = std::filesystem;

namespace {

using AvCore::CCoreLoader;

// One row of the table below: an owner's account number and a mode, and whether an object set that
// way may be loaded. The label becomes part of the test's name, so it keeps to letters, digits and
// underscores.
struct TrustCase {
    const char* label;
    DWORD owner;
    fs::perms mode;
    bool trusted;
};

class EngineTrust : public ::testing::TestWithParam<TrustCase> {};

using avcore_EngineTrust = EngineTrust;

TEST_P(avcore_EngineTrust, RootOwnedAndNotWritableByOthers) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "the checks apply to a process running as root";
    TestSupport::TempFolder temp;
    // Files and folders have to meet the same rule, so each row is judged twice, once on either
    // kind.
    for (bool folder : {false, true}) {
        fs::path object = folder ? temp.Make("engine") : temp.WriteFile("Scanwerk.DLL", "library");
        if (folder)
            fs::create_directories(object);
        std::wstring path;
        ASSERT_TRUE(Platform::ToWindowsPath(object.string(), path));
        ASSERT_TRUE(Platform::SetFileOwnerAccount(path.c_str(), GetParam().owner, 0));
        // Set with replace, so the mode the object was created with has no say: what is judged is
        // exactly the row's mode.
        fs::permissions(object, GetParam().mode, fs::perm_options::replace);
        std::string reason;
        EXPECT_EQ(CCoreLoader::IsTrustedForLoading(path, reason), GetParam().trusted) << object;
        // The reason is part of the contract: empty for an accepted object, filled for a refused
        // one.
        EXPECT_EQ(reason.empty(), GetParam().trusted) << reason;
    }
}

constexpr fs::perms Mode(unsigned bits) {
    return static_cast<fs::perms>(bits);
}

// The refused rows each differ from root_0755 in one thing: 0775 adds the group's write bit (020),
// 0757 adds the others' write bit (002), and the last changes only the owner.
INSTANTIATE_TEST_SUITE_P(Objects, avcore_EngineTrust,
                         ::testing::Values(TrustCase{"root_0755", 0, Mode(0755), true},
                                           TrustCase{"root_0700", 0, Mode(0700), true},
                                           TrustCase{"root_group_writable", 0, Mode(0775), false},
                                           TrustCase{"root_world_writable", 0, Mode(0757), false},
                                           TrustCase{"other_owner", 65534, Mode(0755), false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A link is judged itself, never by the root-owned file it points at.
TEST(avcore_EngineTrustLink, LinkToATrustedFileIsRefused) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "the checks apply to a process running as root";
    TestSupport::TempFolder temp;
    fs::path target = temp.WriteFile("Scanwerk.DLL", "library");
    fs::permissions(target, Mode(0755), fs::perm_options::replace);
    fs::create_symlink(target, temp.Path() / "link.DLL");
    std::string reason;
    // The target must pass first, otherwise the refusal of the link could be due to the file
    // behind it.
    ASSERT_TRUE(CCoreLoader::IsTrustedForLoading(TestSupport::WinPath(target), reason)) << reason;
    EXPECT_FALSE(CCoreLoader::IsTrustedForLoading(TestSupport::WinPath(temp.Path() / "link.DLL"), reason));
    EXPECT_EQ(reason, "a symbolic link");
}

TEST(avcore_EngineTrustMissing, AbsentObjectIsRefused) {
    TestSupport::TempFolder temp;
    std::wstring path;
    ASSERT_TRUE(Platform::ToWindowsPath((temp.Path() / "absent").string(), path));
    std::string reason;
    EXPECT_FALSE(CCoreLoader::IsTrustedForLoading(path, reason));
    EXPECT_FALSE(reason.empty());
}

}  // namespace
