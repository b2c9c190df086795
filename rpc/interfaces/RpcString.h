// Text of the RPC structures and arguments: each program's own in-memory form, UTF-8 on the wire.
// The generated code reads and writes every text through ReadRpcString and WriteRpcString.
#pragma once

#include <cstdint>
#include <string>

namespace apache::thrift {
namespace protocol {
class TProtocol;
}
// Lets the generated printers show wide text; it has to be declared ahead of the library's own
// to_string templates, so this header comes before every Thrift header in the generated code.
std::string to_string(const std::wstring& text);
}  // namespace apache::thrift

namespace QarvinAV {

// The core service holds text as wide strings; the auxiliary service and the user interface as
// narrow strings in the system code page. The core service's build defines TELVAR_RPC_WIDE_TEXT.
#if defined(TELVAR_RPC_WIDE_TEXT)
using RpcString = std::wstring;
#else
using RpcString = std::string;
#endif

// Both take their input up to its first NUL and empty their output first. An empty input is a
// success; a conversion the system refuses leaves the output empty and answers false.
// The code page is the system code page (CP_ACP) or UTF-8 (CP_UTF8).
bool CodePageToWide(std::wstring& out, unsigned int codePage, const std::string& in);
bool WideToCodePage(std::string& out, unsigned int codePage, const std::wstring& in);

// Each returns the bytes moved. A failed conversion sends or keeps an empty text, without error.
uint32_t WriteRpcString(const std::wstring& text, apache::thrift::protocol::TProtocol* protocol);
uint32_t WriteRpcString(const std::string& text, apache::thrift::protocol::TProtocol* protocol);
uint32_t ReadRpcString(std::wstring& text, apache::thrift::protocol::TProtocol* protocol);
uint32_t ReadRpcString(std::string& text, apache::thrift::protocol::TProtocol* protocol);

}  // namespace QarvinAV
