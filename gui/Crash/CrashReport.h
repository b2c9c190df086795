// The interface's crash report (a text report appended to "crash.log" and a dump), the start of the
// report sender, and the application log.
#pragma once

#include <windows.h>

// Fills the paths the crash path uses and opens the crash log, so that a crash allocates nothing and opens
// nothing by name. Called once at start, before the filter is installed.
void PrepareCrashPaths();
// PrepareCrashPaths, then CrashFilter as the unhandled-exception filter.
void InstallCrashFilter();

// Writes the report and starts the sender with "--crash=gui"; ends the process with exit code 0.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* pointers);

void WriteExceptionReport(EXCEPTION_POINTERS* pointers, const char* dumpPath);
// The dump writer's own answer; false too when the file cannot be made (a failed dump is removed).
bool WriteMiniDump(EXCEPTION_POINTERS* pointers, const char* path);
// True when every byte reached the crash log.
bool AppendToCrashLog(const char* text);

// The dump's file name and full path chosen by PrepareCrashPaths; empty when it did not fit.
const char* CrashDumpFileName();
const char* CrashDumpPath();

// "reporter.exe --send" from the program's folder, not waited for.
void StartReportSender();

// "application.log" in the Logs folder for the "common" logger: 1 MiB, 5 rolled copies, TTCC layout;
// DEBUG when HKLM "EnableFullLog" is set, INFO otherwise.
void SetUpApplicationLog();
