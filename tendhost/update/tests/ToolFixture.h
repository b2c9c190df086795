// What the update tool's tests share: a tool initialised as the engine does it, sinks that record, and files
// and key-store values made in the test's own folder.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TempFolder.h"
#include "qcl/StringConv.h"
#include "tendhost/update/tool/UETool.h"

namespace UpdateTest {

// Keeps the lines in the order they were logged. The vector is public so that tests can compare it
// whole, or clear it between two steps.
class CRecordingLog : public CLogNotifications {
public:
    void Log(const std::string& text) override { lines.push_back(text); }
    // Matches a complete line; a part of one does not count.
    bool Has(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

// The engine's sinks end the run by throwing; these only count.
class CCountingErrors : public CErrorNotifications {
public:
    void OnConfigError() override { ++config; }
    void OnServerError() override { ++server; }
    void OnUrlError() override { ++url; }
    int config = 0, server = 0, url = 0;
};

class ToolTest : public ::testing::Test {
protected:
    // Reset has to come before Init, since it also drops the folder variables such as
    // CSIDL_WINDOWS that a test finds after this set-up.
    void SetUp() override {
        tool.Reset();
        // The numbers are the lengths of the lists before them and must change with them.
        tool.Init({"Server", "LookupDir", "ProductName", "Language", "Proxy"}, 5,
                  {"check", "update", "getlanguage"}, 3, "Server", "LookupDir");
        // References without a folder, such as "@one.txt", are resolved against this folder. Win
        // gives no closing backslash, so one is added.
        tool.SetBaseFolder(Win(temp.Path()) + "\\");
        tool.SetLogSink(&log);
        tool.SetErrorSink(&errors);
    }
    // Windows form of a native path, narrow.
    static std::string Win(const std::filesystem::path& native) {
        return QCL::ToNarrow(TestSupport::WinPath(native));
    }
    // Writes into the tool's base folder, so the returned path and "@" plus the name mean the same
    // file.
    std::string File(const std::string& name, const std::string& content) {
        return Win(temp.WriteFile(name, content));
    }

    // A failed ASSERT leaves only this helper; the calling test goes on.
    static void SetString(HKEY root, const char* key, const char* name, const std::string& value,
                          DWORD type = REG_SZ) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        // The size counts the closing zero, as the registry expects for string types.
        RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(k);
    }
    static void SetNumber(HKEY root, const char* key, const char* name, DWORD value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        RegCloseKey(k);
    }

    // Declared first and therefore destroyed last, so the folder outlives the tool that reads from
    // it.
    TestSupport::TempFolder temp;
    CUETool tool;
    CRecordingLog log;
    CCountingErrors errors;
};

}  // namespace UpdateTest
