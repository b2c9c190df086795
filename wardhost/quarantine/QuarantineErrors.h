// The quarantine's exceptions; every message begins "Quarantine error: ".
#pragma once

#include <windows.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Quarantine {

class QuarantineException : public std::runtime_error {
public:
    explicit QuarantineException(const std::string& text);
};

// A failed system call: "<text> [GetLastError() = <code in unsigned decimal>]".
class IOError : public QuarantineException {
public:
    IOError(const std::string& text, DWORD errorCode);
    DWORD GetErrorCode() const { return m_errorCode; }

private:
    DWORD m_errorCode;
};

class CorruptedContainer : public QuarantineException {
public:
    explicit CorruptedContainer(const std::string& text);
};

class InvalidParameter : public QuarantineException {
public:
    explicit InvalidParameter(const std::string& text);
};

// "Invalid identifier '<id>'"
class InvalidIdentifier : public QuarantineException {
public:
    explicit InvalidIdentifier(int32_t id);
};

// Throws IOError for the named call with the thread's last error.
[[noreturn]] void ThrowLastError(const std::string& call);

}  // namespace Quarantine
