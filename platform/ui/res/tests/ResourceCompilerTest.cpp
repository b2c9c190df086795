// The resource compiler run on scripts that stop in the middle of a statement: it fails with a message
// instead of reading past the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Cut {
    const char* what;
    const char* script;
};

class ResourceCompilerCut : public ::testing::TestWithParam<Cut> {};

TEST_P(ResourceCompilerCut, StopsWithUnexpectedEndOfFile) {
    fs::path dir = fs::temp_directory_path() /
                   ("telvar-rc-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                    "-" + GetParam().what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "cut.rc") << GetParam().script;
    // Bounded, so a compiler that reads on for ever fails the test rather than hanging it.
    std::string cmd = "timeout 20 '" TELVAR_RC "' '" + (dir / "cut.rc").string() + "' '" +
                      (dir / "out.cpp").string() + "' '" + (dir / "out.d").string() + "' 2> '" +
                      (dir / "err.txt").string() + "'";
    int rc = std::system(cmd.c_str());
    std::ifstream err(dir / "err.txt");
    std::stringstream text;
    text << err.rdbuf();
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) != 0 && WEXITSTATUS(rc) != 124) << rc;
    EXPECT_NE(text.str().find("unexpected end of file"), std::string::npos) << text.str();
    EXPECT_FALSE(fs::exists(dir / "out.cpp"));
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ResourceCompilerCut,
    ::testing::Values(Cut{"stringtable_last", "STRINGTABLE\n"},
                      Cut{"stringtable_open", "STRINGTABLE\nBEGIN\n    1 \"one\"\n"},
                      Cut{"dialog_open", "1 DIALOGEX 0, 0, 10, 10\nBEGIN\n    LTEXT \"a\", 2, 0, 0, 5, 5\n"},
                      Cut{"menu_open", "1 MENU\nBEGIN\n    POPUP \"&File\"\n    BEGIN\n"}),
    [](const ::testing::TestParamInfo<Cut>& i) { return std::string(i.param.what); });

}  // namespace
