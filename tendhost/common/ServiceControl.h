// Control of the core service through the service control manager: start and wait, stop with its
// dependants, start type, image path. Failures end in the result; nothing is thrown.
#pragma once

#include <windows.h>

#include <string>

// True when the service runs at the end, or was not stopped to begin with. Prints each step to the
// standard output (seen only in a console run).
bool StartServiceByName(const std::string& name);
// Sends the stop requests to the active dependants and the service, polling each at most 200 ms.
void StopServiceByName(const std::string& name);
// 0 once stopped, ERROR_TIMEOUT when `budgetMs` ran out, otherwise the failing call's error code.
DWORD StopServiceAndDependents(SC_HANDLE manager, SC_HANDLE service, bool stopDependants, DWORD budgetMs);
// True when the start type was changed; every other configuration field stays as it was.
bool SetServiceStartType(const std::string& name, DWORD startType);
// The image path without its surrounding double quotes; empty on any failure.
std::string GetServiceBinaryPath(const std::string& name);

// The sleep between two status polls: a tenth of the wait hint, 1000 ms at least, `upperMs` at most.
DWORD ServicePollInterval(DWORD waitHint, DWORD upperMs);
