// The crash handler: an unhandled exception, terminate or unexpected leaves a text report in the crash
// log and a minidump in the "CrashDumps" folder, starts the configured command and ends the process.
// Installed as the very first step of a program's entry.
#pragma once

#include <windows.h>

#include <string>

namespace QCL {

// The program's file version, as the dump names carry it.
inline constexpr const char* kProgramFileVersion = "1,1,3368,0";

struct CrashHandlerConfig {
    // Builds the paths: <data>\Logs\crash.log, and in <data>\CrashDumps (created) the first free
    // "<prefix>_<version>_<n>.dmp" for n = 1, 3, 5 ... whose companion "<prefix>_<version>_<n+1>.~dmp"
    // does not exist either.
    explicit CrashHandlerConfig(const std::wstring& dumpPrefix,
                                const std::string& version = kProgramFileVersion);

    std::string crashLogPath;  // native, narrowed through the system code page
    std::string dumpPath;
};

// Copies the paths into static storage and installs the exception filter and the terminate and
// unexpected handlers. A path that does not fit in 2048 characters disables its output.
void InstallCrashHandler(const CrashHandlerConfig& config);
// Restores what installation replaced.
void RemoveCrashHandler();

// The report: header, parameters, the dump line when the dump was written, the time; appended to the log.
void WriteCrashReport(PEXCEPTION_POINTERS pointers, const char* dumpPath);
// Writes a minidump through "DBGHELP.DLL"; false when it or its export is missing or the write failed.
bool WriteMiniDump(PEXCEPTION_POINTERS pointers, const char* dumpPath);
// Appends to the crash log (made writable first); true when every byte was written.
bool AppendCrashLog(const char* text);

// How a crashed process ends: with the exception code, or 3 after terminate, never 0, so that the
// service manager sees the failure.
inline constexpr UINT kTerminateExitCode = 3;

}  // namespace QCL
