/*
 * Gives a test process a private directory tree, points its environment there, and converts and
 * reads paths for the tests. InitProcessTempDir has to run first, since every TempFolder is
 * created below the folder it records.
 */
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "telvar/Config.h"
#include "telvar/PathMap.h"

namespace TestSupport {
namespace {
std::filesystem::path g_processDir;
// Atomic, so that folders made on several threads get different names: t0, t1 and so on.
std::atomic<int> g_counter{0};
}  // namespace

void InitProcessTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "telvar-test.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern then holds the real path. Without
    // that folder the tests would run against the caller's own HOME, so the process ends.
    if (!::mkdtemp(pattern.data()))
        std::abort();
    g_processDir = pattern;
    auto home = g_processDir / "home";
    std::filesystem::create_directories(home / ".local/share");
    std::filesystem::create_directories(home / ".config");
    std::filesystem::create_directories(g_processDir / "root");
    std::filesystem::create_directories(g_processDir / "run");
    std::filesystem::create_directories(g_processDir / "xdg-run");
    ::setenv("TELVAR_ROOT", (g_processDir / "root").c_str(), 1);
    ::setenv("TELVAR_RUN_DIR", (g_processDir / "run").c_str(), 1);
    ::unsetenv("TELVAR_DRIVES");
    ::unsetenv("TELVAR_SERVICE");
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (g_processDir / "xdg-run").c_str(), 1);
}

void RemoveProcessTempDir() {
    // Setting the variable to any value, even an empty one, keeps the folder.
    if (g_processDir.empty() || std::getenv("TELVAR_KEEP_TEST_DIR"))
        return;
    std::error_code ec;
    std::filesystem::remove_all(g_processDir, ec);
}

const std::filesystem::path& ProcessTempDir() {
    return g_processDir;
}

TempFolder::TempFolder() {
    m_path = g_processDir / ("t" + std::to_string(g_counter++));
    std::filesystem::create_directories(m_path);
}

TempFolder::~TempFolder() {
    // With an error code a failed removal does not throw, which would end the program from a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path TempFolder::Make(const std::string& relative) const {
    auto p = m_path / relative;
    std::filesystem::create_directories(p);
    return p;
}

std::filesystem::path TempFolder::WriteFile(const std::string& relative, const std::string& content) const {
    auto p = m_path / relative;
    std::filesystem::create_directories(p.parent_path());
    // The unnamed stream closes at the end of this statement, so the content is written out before
    // the path is returned. An existing file is replaced.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

void SetDriveMap(const std::string& drives) {
    if (drives.empty())
        ::unsetenv("TELVAR_DRIVES");
    else
        ::setenv("TELVAR_DRIVES", drives.c_str(), 1);
    // Must follow the change of the variable, or the old map would be read again.
    Platform::ReloadConfiguration();
}

std::filesystem::path ProgramDir() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

// A missing file and an empty one give the same result.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::wstring WinPath(const std::filesystem::path& native) {
    std::wstring path;
    if (!Platform::ToWindowsPath(native.string(), path))
        ADD_FAILURE() << "no Windows path for " << native;
    return path;
}

}  // namespace TestSupport
