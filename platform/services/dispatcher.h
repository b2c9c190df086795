// The control socket between the service manager's clients and a service process's dispatcher.
#pragma once

#include <windows.h>

#include <string>

namespace Platform::Services {

// Delivers one control to the service's handler and answers NO_ERROR or the Win32 error of the refusal:
// ERROR_SERVICE_NOT_ACTIVE when it is stopped, ERROR_SERVICE_CANNOT_ACCEPT_CTRL when it is pending or
// does not accept the control, ERROR_SERVICE_REQUEST_TIMEOUT when the handler does not answer in 30 s.
DWORD SendControl(const std::wstring& name, DWORD control, DWORD eventType);

}  // namespace Platform::Services
