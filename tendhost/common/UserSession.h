// Programs started in the logged-on user's session, as the user of the session's shell and with that
// user's environment.
#pragma once

#include <windows.h>

#include <string>

// The first process of a Toolhelp snapshot named "explorer.exe" (ignoring case); 0 when none.
// Throws std::runtime_error "CreateToolhelp32Snapshot failed" when no snapshot can be taken.
unsigned long FindExplorerProcessId();

// The longest command line the start takes (the 2048-byte creation buffer, its terminator excluded).
inline constexpr size_t kMaxSessionCommandLine = 2047;

// Starts `commandLine` on "winsta0\default" with the shell's token. False when no shell runs; throws
// std::runtime_error ("OpenProcess failed", "OpenProcessToken failed", "command line too long",
// "CreateProcessAsUser failed" with the Win32 error left in GetLastError) on the other failures.
bool RunInUserSession(const std::string& commandLine, DWORD* processId = nullptr);
