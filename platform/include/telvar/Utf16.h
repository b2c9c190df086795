// Explicit UTF-16LE for bytes that a file format or a wire field fixes as UTF-16LE.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Platform {

// Encodes wide text as UTF-16LE bytes, with surrogate pairs above U+FFFF (no terminator added).
std::string EncodeUtf16LE(std::wstring_view text);

// Decodes UTF-16LE bytes (an odd last byte is ignored); stops at a NUL unit when `stopAtNul`.
// Unpaired surrogates become U+FFFD.
std::wstring DecodeUtf16LE(const void* data, size_t bytes, bool stopAtNul = false);

// UTF-8 <-> wide without the Win32 size protocol; invalid input gives U+FFFD (or '?' narrowing).
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

}  // namespace Platform
