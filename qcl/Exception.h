// The class library's exceptions: a failed system call becomes a std::runtime_error whose message names
// the call and its error code.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace QCL {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& text);
};

// "<text> [GetLastError() = 0x<code in lower-case hex>]"
class Win32Exception : public Exception {
public:
    Win32Exception(const std::string& text, DWORD errorCode);
    DWORD GetErrorCode() const { return m_errorCode; }

private:
    DWORD m_errorCode;
};

// "<text> [HRESULT = 0x<value in lower-case hex>]"
class HRESULTException : public Exception {
public:
    HRESULTException(const std::string& text, HRESULT result);
    HRESULT GetResult() const { return m_result; }

private:
    HRESULT m_result;
};

namespace Service {

// Time-outs of the service control operations.
class ServiceException : public Exception {
public:
    explicit ServiceException(const std::string& text);
};

}  // namespace Service
}  // namespace QCL
