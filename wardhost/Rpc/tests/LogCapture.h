// The handlers' and the server's log lines, written to files of the test's own folder.
#pragma once

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "telvar/PathMap.h"
#include "qcl/LoggingSetup.h"

namespace RpcTests {

class CLogCapture {
public:
    // Attaches "rpc" and "main" to files of their own, at DEBUG, for the rest of the test process.
    CLogCapture() {
        log4cplus::Logger::getRoot().setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
        m_rpc = m_folder.Path() / "wardhost.rpc.log";
        m_main = m_folder.Path() / "wardhost.log";
        QCL::AddFileAppender(QCL::Log::Get("rpc"), WinPath(m_rpc));
        QCL::AddFileAppender(QCL::Log::Get("main"), WinPath(m_main));
    }
    ~CLogCapture() {
        QCL::Log::Get("rpc").removeAllAppenders();
        QCL::Log::Get("main").removeAllAppenders();
    }

    std::vector<std::string> Rpc() const { return Lines(m_rpc); }
    std::vector<std::string> Main() const { return Lines(m_main); }

    // Lines of the file that contain `text`.
    static size_t Count(const std::vector<std::string>& lines, const std::string& text) {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        }));
    }
    // Index of the first line that contains `text`, or -1.
    static int Find(const std::vector<std::string>& lines, const std::string& text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }

private:
    static std::wstring WinPath(const std::filesystem::path& native) {
        std::wstring path;
        Platform::ToWindowsPath(native.string(), path);
        return path;
    }
    static std::vector<std::string> Lines(const std::filesystem::path& file) {
        std::vector<std::string> lines;
        std::istringstream in(TestSupport::ReadFile(file));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    TestSupport::TempFolder m_folder;
    std::filesystem::path m_rpc;
    std::filesystem::path m_main;
};

}  // namespace RpcTests
