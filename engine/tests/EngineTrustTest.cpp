// Which engine files the service may load when it runs as root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TempFolder.h"
#include "engine/EngineTrust.h"
#include "pathmap.h"

namespace fs = std::filesystem;

namespace {

// Runs the loading check on real files and folders whose owner and mode are set on disk. One
// parameterised test applies each table row to both a file and a folder, converts the native path
// to the Windows form the check takes, and compares verdict and reason. A separate test covers a
// path where nothing exists.
struct TrustCase {
    const char* label;
    uid_t owner;
    mode_t mode;
    bool trusted;
};

class EngineTrust : public ::testing::TestWithParam<TrustCase> {};

using engine_Trust = EngineTrust;

TEST_P(engine_Trust, RootOwnedAndNotWritableByOthers) {
    // Giving an object to another owner with chown needs root, so without it the rows could not be
    // set up.
    if (geteuid() != 0)
        GTEST_SKIP() << "the checks apply to a process running as root";
    TestSupport::TempFolder temp;
    for (bool folder : {false, true}) {
        fs::path object = folder ? temp.Make("engine") : temp.WriteFile("Scanwerk.DLL", "library");
        if (folder)
            fs::create_directories(object);
        ASSERT_EQ(chown(object.c_str(), GetParam().owner, 0), 0);
        // An explicit chmod sets the exact bits; a mode given at creation would be filtered by the
        // umask.
        ASSERT_EQ(chmod(object.c_str(), GetParam().mode), 0);
        std::wstring path;
        ASSERT_TRUE(Platform::ToWindowsPath(object.string(), path));
        std::string reason;
        EXPECT_EQ(Scanwerk::IsTrustedForLoading(path, reason), GetParam().trusted) << object;
        // The reason is part of the contract: empty on acceptance, filled on refusal.
        EXPECT_EQ(reason.empty(), GetParam().trusted) << reason;
    }
}

// 0775 and 0757 differ from 0755 by one write bit each, and the last row keeps 0755 but changes
// the owner, so a failing row points to one rule.
INSTANTIATE_TEST_SUITE_P(Objects, engine_Trust,
                         ::testing::Values(TrustCase{"root_0755", 0, 0755, true},
                                           TrustCase{"root_0700", 0, 0700, true},
                                           TrustCase{"root_group_writable", 0, 0775, false},
                                           TrustCase{"root_world_writable", 0, 0757, false},
                                           TrustCase{"other_owner", 65534, 0755, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(engine_TrustMissing, AbsentObjectIsRefused) {
    TestSupport::TempFolder temp;
    std::wstring path;
    ASSERT_TRUE(Platform::ToWindowsPath((temp.Path() / "absent").string(), path));
    std::string reason;
    EXPECT_FALSE(Scanwerk::IsTrustedForLoading(path, reason));
    EXPECT_FALSE(reason.empty());
}

}  // namespace
