/*
 * Runs a child process with both output streams sent to one file in a temporary folder, then
 * returns its exit code and that text. The optional callback runs between start and wait. The file
 * is read before the return, when the folder is deleted.
 */
#include "Program.h"

#include <gtest/gtest.h>

#include "TempFolder.h"

namespace TestSupport {

namespace {

// The length is passed explicitly, so no terminator is counted; empty text gives an empty string.
std::string Narrow(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                   nullptr, nullptr);
    std::string narrow(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), narrow.data(), size,
                            nullptr, nullptr);
    return narrow;
}

}  // namespace

ProgramResult RunProgram(const std::filesystem::path& program, const std::wstring& arguments,
                         const WhileRunning& whileRunning) {
    TempFolder folder;
    std::filesystem::path outputPath = folder.Path() / "output.txt";
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    // Sharing lets the callback open the file while the child still writes to it.
    HANDLE output =
        CreateFileW(WinPath(outputPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(output, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION info{};
    // CreateProcessW may modify this buffer, so it must be writable. The quotes keep a path with
    // spaces together.
    std::wstring commandLine = L"\"" + WinPath(program) + L"\" " + arguments;
    ProgramResult result;
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &startup, &info)) {
        ADD_FAILURE() << "CreateProcessW failed " << GetLastError();
        CloseHandle(output);
        return result;
    }
    CloseHandle(output);
    // Runs on this thread, so the 90 seconds start only after it returns.
    if (whileRunning)
        whileRunning(info.hProcess, info.dwProcessId, outputPath);
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 90000), WAIT_OBJECT_0) << Narrow(arguments);
    GetExitCodeProcess(info.hProcess, &result.exitCode);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    result.output = ReadFile(outputPath);
    return result;
}

}  // namespace TestSupport
