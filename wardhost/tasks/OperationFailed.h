// The one way in which the core service's RPC handlers build QarvinAV::OperationFailed.
#pragma once

#include <cstdint>
#include <string>

// Code 2 answers an id the core service does not know, code 0 every other failure. The narrow text is
// widened through the system code page.
[[noreturn]] void ThrowOperationFailed(int32_t code, const std::string& text);
