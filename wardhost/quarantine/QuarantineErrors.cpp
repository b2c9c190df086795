/*
 * Composes the texts of the quarantine's exceptions; the base class adds the common prefix, so
 * derived classes pass only their own part.
 */
#include "wardhost/quarantine/QuarantineErrors.h"

namespace Quarantine {

QuarantineException::QuarantineException(const std::string& text)
    : std::runtime_error("Quarantine error: " + text) {}

// IOError("ReadFile failed", 5) reads "Quarantine error: ReadFile failed [GetLastError() = 5]".
IOError::IOError(const std::string& text, DWORD errorCode)
    : QuarantineException(text + " [GetLastError() = " + std::to_string(errorCode) + "]"),
      m_errorCode(errorCode) {}

CorruptedContainer::CorruptedContainer(const std::string& text) : QuarantineException(text) {}

InvalidParameter::InvalidParameter(const std::string& text) : QuarantineException(text) {}

InvalidIdentifier::InvalidIdentifier(int32_t id)
    : QuarantineException("Invalid identifier '" + std::to_string(id) + "'") {}

void ThrowLastError(const std::string& call) {
    // Call directly after the failed system call, before another replaces the code.
    throw IOError(call, GetLastError());
}

}  // namespace Quarantine
