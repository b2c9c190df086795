// Whether an engine file or folder may be loaded into the service.
#pragma once

#include <string>

namespace Scanwerk {

// When the process runs as root, the object (a Windows-form path) must be owned by root and not writable
// by group or others, since the engine library is loaded into the service. Otherwise every existing object
// is trusted. On refusal, reason says why.
bool IsTrustedForLoading(const std::wstring& path, std::string& reason);

}  // namespace Scanwerk
