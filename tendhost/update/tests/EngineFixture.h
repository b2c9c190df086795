// What the update engine's tests share: an engine whose update log is a file of the test's own, and files
// and key-store values made through the platform by their Windows paths.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "qcl/StringConv.h"
#include "telvar/PathMap.h"
#include "tendhost/update/UpdateHandler.h"
#include "tendhost/update/storage/UpdateLog.h"
#include "tendhost/update/engine/UpdaterEngine.h"

namespace UpdateTest {

// Every notification as one text, in arrival order.
class Recorder : public CDownloadNotifications, public CScriptNotifications {
public:
    // Recorder turns a call with a value into name, space and number, as in "UpdateSize 12", so a
    // test compares whole runs as lists of plain strings.
    void OnStartUpdate() override { Add("StartUpdate"); }
    void OnUpdateSize(int32_t bytes) override { Add("UpdateSize " + std::to_string(bytes)); }
    void OnStartDownload() override { Add("StartDownload"); }
    // Progress leaves no entry, so an expected list does not depend on how often a transfer
    // reports.
    void OnDownloadProgress(int32_t) override {}
    void OnFinishDownload() override { Add("FinishDownload"); }
    void OnFinishUpdate(int32_t code) override { Add("FinishUpdate " + std::to_string(code)); }
    void OnFailed(int32_t code) override { Add("Failed " + std::to_string(code)); }
    void OnUpToDate() override { Add("UpToDate"); }
    void OnVersion(const std::string& version) override { Add("Version " + version); }
    void OnStartScript() override { Add("StartScript"); }
    void OnScriptProgress(int32_t) override {}
    void OnFinishScript() override { Add("FinishScript"); }
    void OnExecuteError(int32_t error) override { Add("ExecuteError " + std::to_string(error)); }
    // EngineRunTest calls this before a run, so that the list holds the calls of that run alone.
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
    }
    // The copy is made under the lock. A caller can compare it at leisure while later
    // notifications go into m_calls.
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }

private:
    // The recording overrides all append through here, so one lock covers them whichever thread
    // the notification comes from.
    void Add(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
    }
    // Guards m_calls; hold it for any access to the list.
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// GoogleTest builds a new fixture object for each test, so folder and engine start fresh. The
// update log is reached through the global GetUpdateLog(), and SetUp points it at a file in this
// test's folder.
class EngineTest : public ::testing::Test {
protected:
    // A derived fixture with a SetUp of its own must call this one first. Without it m_logPath
    // stays empty, and LogLines, Logged and LogText do not read the file the log writes to.
    void SetUp() override {
        m_logPath = temp.Path() / "update.log";
        GetUpdateLog().SetLogFile(Win(m_logPath));
    }

    // Converts a native path to the narrow Windows form that command lines, script lines and the
    // "A" calls of the platform take.
    static std::string Win(const std::filesystem::path& native) {
        return QCL::ToNarrow(TestSupport::WinPath(native));
    }
    // The messages of the update log, time stamps and line ends cut off.
    std::vector<std::string> LogLines() const {
        std::string text = TestSupport::ReadFile(m_logPath);
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            // A last line without CRLF runs to the end of the text. A CRLF at the very end adds no
            // empty line, since start then equals the size and the loop stops.
            size_t end = text.find("\r\n", start);
            std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // The first 28 characters are the stamp. A line of 40 characters yields its last 12;
            // one of 28 or fewer is kept whole.
            lines.push_back(line.size() > 28 ? line.substr(28) : line);
            start = end == std::string::npos ? text.size() : end + 2;
        }
        return lines;
    }
    // The message must equal a whole line after the stamp is cut. For a message whose end varies,
    // search LogText instead. The file is read anew on each call, so lines just written count.
    bool Logged(const std::string& message) const {
        for (const std::string& line : LogLines())
            if (line == message)
                return true;
        return false;
    }
    // The raw text, stamps included, for searches by part and for failure output. Its size also
    // serves as a mark for telling later lines from earlier ones.
    std::string LogText() const { return TestSupport::ReadFile(m_logPath); }

    // A link at a Windows path to a native folder.
    static ::testing::AssertionResult LinkFolder(const std::string& link,
                                                 const std::filesystem::path& target) {
        // The link is given as a Windows path but made through std::filesystem, which needs the
        // native one. The target is native already.
        std::string nativeLink;
        if (!Platform::ToNativePath(AnsiToWide(link), nativeLink))
            return ::testing::AssertionFailure() << link << " has no native path";
        // With an error_code the call does not throw, so a failure reaches the test as an
        // assertion result with its message.
        std::error_code error;
        std::filesystem::create_directory_symlink(target, nativeLink, error);
        if (error)
            return ::testing::AssertionFailure() << error.message();
        return ::testing::AssertionSuccess();
    }
    // A file at a Windows path, its folders made.
    static void WriteWinFile(const std::string& path, const std::string& content) {
        // The search starts at index 3, past "C:\", so the drive root is not created. For
        // "C:\a\b\f.txt" it makes "C:\a", then "C:\a\b". A folder that exists already makes the
        // call fail harmlessly; a folder that could not be made shows up when the file is opened.
        for (size_t slash = path.find('\\', 3); slash != std::string::npos;
             slash = path.find('\\', slash + 1))
            CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
        // CREATE_ALWAYS empties a file that exists, so a second call with the same path replaces
        // the content.
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        // A fatal assertion leaves only this helper, not the test that called it. It also requires
        // the helper to return void.
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
        DWORD written = 0;
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(file);
    }
    static std::string ReadWinFile(const std::string& path) {
        // Any failure to open gives "<missing>", not just an absent file: a file held open without
        // read sharing gives it too.
        HANDLE file =
            CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return "<missing>";
        std::string text;
        char buffer[4096];
        DWORD read = 0;
        // At the end of the file ReadFile succeeds with zero bytes, so the count has to end the
        // loop. Appending by count keeps null bytes in the content.
        while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
            text.append(buffer, read);
        CloseHandle(file);
        return text;
    }
    static void SetString(HKEY root, const std::string& key, const std::string& name,
                          const std::string& value) {
        HKEY k = nullptr;
        // Opens the key if it exists and creates it otherwise.
        ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        // The size of a REG_SZ counts the closing null: "abc" is stored as 4 bytes.
        RegSetValueExA(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(k);
    }
    // The REG_SZ value, or "<missing>".
    static std::string GetString(HKEY root, const std::string& key, const std::string& name) {
        char buffer[1024] = {};
        // One byte less than the buffer, which is zeroed, so the text stays terminated even if the
        // stored data is not. A value over 1023 bytes does not fit and comes back as "<missing>".
        DWORD size = sizeof(buffer) - 1, type = 0;
        HKEY k = nullptr;
        if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return "<missing>";
        LSTATUS status =
            RegQueryValueExA(k, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
        RegCloseKey(k);
        // The returned size may include the stored null; strnlen cuts there, so it does not become
        // part of the string.
        return status == ERROR_SUCCESS ? std::string(buffer, strnlen(buffer, size)) : "<missing>";
    }

    // Sets the command line and runs the start of the run; the raised code, or 0.
    int32_t Start(const std::string& commandLine) {
        // The options have to be in place before StartRun.
        engine.SetCommandLine(commandLine);
        try {
            engine.StartRun();
        } catch (UpdateEngine::UpdaterReturnCodes code) {
            // Only the engine's own codes are caught and turned into a number; another exception
            // would go on to the test framework and fail the test.
            return code;
        }
        return 0;
    }

    // Declared before the engine, so it is destroyed after it: the folder with the log still
    // exists while the engine is torn down.
    TestSupport::TempFolder temp;
    std::filesystem::path m_logPath;
    UpdateEngine::CUpdaterEngine engine;
};

// An interface that ignores every call; a test overrides the ones it looks at.
class QuietUpdateGui : public CUpdateGui {
public:
    void OnStartUpdate() override {}
    void OnUpdateSize(int32_t) override {}
    void OnStartDownload() override {}
    void OnDownloadProgress(int32_t) override {}
    void OnFinishDownload() override {}
    void OnFinishUpdate(int32_t) override {}
    void OnFailed(int32_t) override {}
    void OnUpToDate() override {}
    void OnVersion(const std::string&) override {}
    void OnStartScript() override {}
    void OnScriptProgress(int32_t) override {}
    void OnFinishScript() override {}
    void OnExecuteError(int32_t) override {}
    // This call and the next have no counterpart in Recorder, whose two interfaces lack them.
    void OnRepairProcess(int32_t) override {}
    void OnNewAvUpdateTime(int64_t) override {}
};

}  // namespace UpdateTest
