// The one temporary-folder fixture of every test program.
#pragma once

#include <filesystem>
#include <string>

namespace TestSupport {

// Make and remove the process's own folder: the test main calls them around the tests, a benchmark's main
// around its benchmarks.
void InitProcessTempDir();
void RemoveProcessTempDir();

// This test process's own folder, made by the test main before any test runs:
// TELVAR_ROOT is <it>/root, TELVAR_RUN_DIR is <it>/run, HOME and the XDG folders lie below <it>/home.
const std::filesystem::path& ProcessTempDir();

// A fresh folder below ProcessTempDir(), removed with its contents on destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // Native path of a child, parent folders created.
    std::filesystem::path Make(const std::string& relative) const;
    // Writes a file (parent folders created) and returns its native path.
    std::filesystem::path WriteFile(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path m_path;
};

// Replaces TELVAR_DRIVES (empty: the automatic map) and makes the platform read its configuration again.
void SetDriveMap(const std::string& drives);

// Folder of the running test program; helper programs are built beside it.
std::filesystem::path ProgramDir();

// Windows form of a native path under the current drive map; a test failure and empty when it has none.
std::wstring WinPath(const std::filesystem::path& native);

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace TestSupport
