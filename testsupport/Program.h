// Runs a program as a real process with its standard output and error captured in a file.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>

namespace TestSupport {

struct ProgramResult {
    DWORD exitCode = 0;
    std::string output;  // standard output and error
};

// Called while the program runs, with its process, id and the file its output goes to.
using WhileRunning = std::function<void(HANDLE process, DWORD pid, const std::filesystem::path& output)>;

// Starts `program` with `arguments` in a new process group and waits up to 90 s for it (a test failure when
// it does not end or cannot start); stdout and stderr go to a file that is read back.
ProgramResult RunProgram(const std::filesystem::path& program, const std::wstring& arguments,
                         const WhileRunning& whileRunning = nullptr);

}  // namespace TestSupport
