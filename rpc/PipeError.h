// The transport's failure form: text, then ": errno = " and the Win32 code when there is one.
#pragma once

#include <windows.h>

#include <thrift/transport/TTransportException.h>

#include <string>

namespace QarvinAV::rpc {

[[noreturn]] inline void ThrowPipeError(
    apache::thrift::transport::TTransportException::TTransportExceptionType type, const std::string& text,
    DWORD code) {
    throw apache::thrift::transport::TTransportException(type, text + ": errno = " + std::to_string(code));
}

}  // namespace QarvinAV::rpc
