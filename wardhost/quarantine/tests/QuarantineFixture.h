// Two fixed drives C and D in a temporary folder, and helpers to make, read and compare files on them.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempFolder.h"

namespace QuarantineTests {

namespace fs = std::filesystem;

class DrivesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_c = m_temp.Make("c");
        m_d = m_temp.Make("d");
        m_e = m_temp.Make("e");
        TestSupport::SetDriveMap("C=" + m_c.string() + ":fixed;D=" + m_d.string() +
                                 ":fixed;E=" + m_e.string() + ":removable");
    }
    void TearDown() override { TestSupport::SetDriveMap(""); }

    // Native folder of a drive letter of the map.
    fs::path Native(wchar_t drive) const { return drive == L'C' ? m_c : drive == L'D' ? m_d : m_e; }
    fs::path QuarantineFolder(wchar_t drive) const { return Native(drive) / "TLV.QUAR"; }

    // Writes a file on a drive; answers its Windows path.
    std::wstring MakeFile(wchar_t drive, const std::string& relative, const std::string& content) const {
        fs::path native = Native(drive) / relative;
        fs::create_directories(native.parent_path());
        std::ofstream(native, std::ios::binary) << content;
        std::wstring path(1, drive);
        path += L":\\";
        for (char c : relative)
            path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
        return path;
    }

    // Every regular file below a folder, by name.
    static std::vector<std::string> FilesIn(const fs::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TestSupport::TempFolder m_temp;
    fs::path m_c, m_d, m_e;
};

inline std::string Bytes(const fs::path& path) {
    return TestSupport::ReadFile(path);
}

}  // namespace QuarantineTests
