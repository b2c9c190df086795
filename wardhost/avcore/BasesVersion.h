// The bases version a.b.c.d of an engine folder (first line of avbd.ver) as one comparable number.
#pragma once

#include <cstdint>
#include <string>

namespace AvCore {

// a in bits 56-63, b in 48-55, c in 24-47, d in 0-23; "." and "," separate in any mix.
// False when the text is not four decimal parts within their maxima.
bool ParseBasesVersion(const std::wstring& text, uint64_t& version);

// The first line of folder\avbd.ver in the system code page; throws std::runtime_error when unreadable.
std::wstring ReadBasesVersionText(const std::wstring& folder);

// folder + "\" + name, without doubling a trailing separator.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

}  // namespace AvCore
