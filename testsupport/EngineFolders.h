// Engine folders for tests: the shipped engine with its signature databases, a copy of a fake engine
// with avbd.ver, and the fake's record of calls. SCANWERK_BASES_DIR and SCANWERK_FAKES_DIR come with the
// test support library.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TempFolder.h"

namespace EngineFolders {

namespace fs = std::filesystem;

using TestSupport::WinPath;

// Each copy is a library of its own when loaded, with its own state and calls.log.
inline fs::path InstallFake(const TestSupport::TempFolder& temp, const std::string& relative,
                            const std::string& fake, const std::string& version = "1.0.0.1") {
    fs::path folder = temp.Make(relative);
    fs::copy_file(fs::path(SCANWERK_FAKES_DIR) / fake / "Scanwerk.DLL", folder / "Scanwerk.DLL",
                  fs::copy_options::overwrite_existing);
    if (!version.empty())
        temp.WriteFile((fs::path(relative) / "avbd.ver").string(), version + "\r\n");
    return folder;
}

// Copies the shipped engine folder as it is (library, signature databases, avbd.ver) into `folder`,
// which is created; returns it.
inline fs::path InstallBases(const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(SCANWERK_BASES_DIR))
        fs::copy_file(entry.path(), folder / entry.path().filename(), fs::copy_options::overwrite_existing);
    return folder;
}

// The real engine with the shipped signature databases and its own avbd.ver.
inline fs::path InstallEngine(const TestSupport::TempFolder& temp, const std::string& relative,
                              const std::string& version = "1.0.0.1") {
    fs::path folder = InstallBases(temp.Make(relative));
    temp.WriteFile((fs::path(relative) / "avbd.ver").string(), version + "\n");
    return folder;
}

inline std::vector<std::string> CallLog(const fs::path& folder) {
    std::vector<std::string> lines;
    std::ifstream in(folder / "calls.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline size_t CountCalls(const fs::path& folder, const std::string& prefix) {
    size_t n = 0;
    for (const auto& line : CallLog(folder))
        if (line.rfind(prefix, 0) == 0)
            ++n;
    return n;
}

// Loading an engine makes its folder current; this puts the previous one back before the folder goes.
class CurrentDirectoryGuard {
public:
    CurrentDirectoryGuard() { m_length = GetCurrentDirectoryW(2048, m_saved); }
    ~CurrentDirectoryGuard() {
        if (m_length)
            SetCurrentDirectoryW(m_saved);
    }

private:
    wchar_t m_saved[2048];
    DWORD m_length;
};

// A scripted object for the fake engine.
inline std::wstring WriteScript(const TestSupport::TempFolder& temp, const std::string& name,
                                const std::string& script) {
    return WinPath(temp.WriteFile(name, script));
}

}  // namespace EngineFolders
