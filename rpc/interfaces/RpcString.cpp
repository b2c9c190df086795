/*
 * Carries strings over Thrift as UTF-8, whatever their form in memory. Wide text is converted
 * directly, while the narrow overloads go through the wide ones and the ANSI code page. The read
 * and write functions ignore the converters' result, so text that fails to convert becomes an
 * empty string and the call still completes.
 */
#include "rpc/interfaces/RpcString.h"

#include "qcl/StringConv.h"

#include <windows.h>

#include <thrift/protocol/TProtocol.h>

#include <string_view>

namespace apache::thrift {

// Converts the whole text, embedded NULs included, unlike the converters below.
std::string to_string(const std::wstring& text) {
    return QCL::ToUtf8(text);
}

}  // namespace apache::thrift

namespace QarvinAV {

bool CodePageToWide(std::wstring& out, unsigned int codePage, const std::string& in) {
    out.clear();
    std::string_view text(in.c_str());  // up to the first NUL
    if (text.empty())
        return true;
    std::wstring wide = codePage == CP_UTF8 ? QCL::FromUtf8(text) : QCL::ToWide(text);
    // Empty output from non-empty input means failure; `out` is already cleared, so the return
    // value alone tells this from an empty input.
    if (wide.empty())
        return false;
    out = std::move(wide);
    return true;
}

bool WideToCodePage(std::string& out, unsigned int codePage, const std::wstring& in) {
    out.clear();
    std::wstring_view text(in.c_str());  // up to the first NUL
    if (text.empty())
        return true;
    std::string narrow = codePage == CP_UTF8 ? QCL::ToUtf8(text) : QCL::ToNarrow(text);
    if (narrow.empty())
        return false;
    out = std::move(narrow);
    return true;
}

uint32_t WriteRpcString(const std::wstring& text, apache::thrift::protocol::TProtocol* protocol) {
    std::string utf8;
    WideToCodePage(utf8, CP_UTF8, text);
    return protocol->writeString(utf8);
}

uint32_t WriteRpcString(const std::string& text, apache::thrift::protocol::TProtocol* protocol) {
    std::wstring wide;
    CodePageToWide(wide, CP_ACP, text);
    return WriteRpcString(wide, protocol);
}

uint32_t ReadRpcString(std::wstring& text, apache::thrift::protocol::TProtocol* protocol) {
    std::string utf8;
    // The count is what the protocol consumed, not the text's length: with the binary protocol a
    // two-byte UTF-8 character gives 6, four of them the length prefix.
    uint32_t bytes = protocol->readString(utf8);
    CodePageToWide(text, CP_UTF8, utf8);
    return bytes;
}

uint32_t ReadRpcString(std::string& text, apache::thrift::protocol::TProtocol* protocol) {
    std::wstring wide;
    uint32_t bytes = ReadRpcString(wide, protocol);
    WideToCodePage(text, CP_ACP, wide);
    return bytes;
}

}  // namespace QarvinAV
