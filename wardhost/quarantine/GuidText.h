// Fresh GUIDs in the text form that container names use.
#pragma once

#include <string>

namespace Quarantine {

// 36 characters without braces, as UuidToStringW prints them; QuarantineException when no GUID can be made.
std::wstring MakeGuidText();

}  // namespace Quarantine
