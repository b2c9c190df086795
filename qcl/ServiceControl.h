// Service control manager operations of the class library; each opens and closes its own handles and
// throws Win32Exception (or ServiceException on a time-out) when a step fails.
#pragma once

#include <windows.h>

#include <string>

namespace QCL::Service {

void InstallService(const std::wstring& name, const std::wstring& binaryPath, const std::wstring& displayName,
                    const std::wstring& description, DWORD startType);
// A service that does not exist, or is already marked for deletion, counts as uninstalled.
void UninstallService(const std::wstring& name);
// Starts the service and waits up to 30 s for it to leave SERVICE_START_PENDING for SERVICE_RUNNING.
void StartService(const std::wstring& name);
// Waits out a stop under way, then stops a service that is not stopped and waits up to 30 s for it.
void StopService(const std::wstring& name);

// Poll QueryServiceStatusEx every tenth of the wait hint (1 s to 10 s) until the state differs from /
// equals `state`; false once `timeoutMs` have passed. `current` receives the last state seen.
bool WaitWhileState(SC_HANDLE service, DWORD state, DWORD timeoutMs, DWORD& current);
bool WaitForState(SC_HANDLE service, DWORD state, DWORD timeoutMs, DWORD& current);

// The sleep between two polls for a service's wait hint.
DWORD PollInterval(DWORD waitHint);

}  // namespace QCL::Service
