/*
 * Builds the exception messages, adding the error code to the text before the base class stores
 * it.
 */
#include "qcl/Exception.h"

#include <cstdio>

namespace QCL {
namespace {

std::string WithCode(const std::string& text, const char* label, DWORD code) {
    // A 32-bit code needs at most 8 hex digits and the terminator.
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%x", static_cast<unsigned>(code));
    return text + " [" + label + " = 0x" + hex + "]";
}

}  // namespace

Exception::Exception(const std::string& text) : std::runtime_error(text) {}

Win32Exception::Win32Exception(const std::string& text, DWORD errorCode)
    : Exception(WithCode(text, "GetLastError()", errorCode)), m_errorCode(errorCode) {}

// The cast keeps the bits of a negative result: -2147024891 is shown as 0x80070005.
HRESULTException::HRESULTException(const std::string& text, HRESULT result)
    : Exception(WithCode(text, "HRESULT", static_cast<DWORD>(result))), m_result(result) {}

namespace Service {

ServiceException::ServiceException(const std::string& text) : Exception(text) {}

}  // namespace Service
}  // namespace QCL
