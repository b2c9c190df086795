// The quarantine's diagnostic lines: "[DEBUG] " or "[WARN] ", the text and a newline on standard output,
// not in the component logs.
#pragma once

#include <string>

namespace Quarantine {

void TraceDebug(const std::wstring& text);
void TraceWarn(const std::wstring& text);

}  // namespace Quarantine
