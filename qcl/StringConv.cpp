/*
 * Converts text between wide strings and a Windows code page, in two families that treat zeros and
 * errors differently. The QCL functions pass the exact length, so embedded zeros survive, and
 * return an empty string on failure. The global ones read up to the first zero and report failure
 * as false, or as an empty string in the two ANSI wrappers.
 */
#include "StringConv.h"

#include <windows.h>

namespace QCL {
namespace {

std::wstring Widen(UINT codePage, std::string_view text) {
    if (text.empty())
        return {};
    // The first call only measures. MB_ERR_INVALID_CHARS makes a malformed sequence fail the whole
    // conversion, so an empty result can mean bad input as well as empty input.
    int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        out.data(), n);
    return out;
}

std::string Narrow(UINT codePage, std::wstring_view text) {
    if (text.empty())
        return {};
    // With no flags set, a character the ANSI code page lacks is replaced and does not fail the
    // conversion.
    int n = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                nullptr);
    if (n <= 0)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

}  // namespace

std::wstring ToWide(std::string_view narrow) {
    return Widen(CP_ACP, narrow);
}
std::string ToNarrow(std::wstring_view wide) {
    return Narrow(CP_ACP, wide);
}
std::wstring FromUtf8(std::string_view utf8) {
    return Widen(CP_UTF8, utf8);
}
std::string ToUtf8(std::wstring_view wide) {
    return Narrow(CP_UTF8, wide);
}

}  // namespace QCL

bool ConvertToWide(std::wstring& out, unsigned int codePage, const std::string& narrow) {
    // The size with the terminating zero; -1 reads the input as a C string.
    const int size = MultiByteToWideChar(codePage, 0, narrow.c_str(), -1, nullptr, 0);
    if (size <= 0)
        return false;
    // The size includes the terminator: "abc" needs 4 characters here, but 3 in Widen.
    std::wstring buffer(static_cast<size_t>(size), L'\0');
    if (MultiByteToWideChar(codePage, 0, narrow.c_str(), -1, buffer.data(), size) <= 0)
        return false;
    // Assigning from the C string drops the counted terminator, and doing it last keeps out
    // unchanged on failure.
    out.assign(buffer.c_str());
    return true;
}

bool ConvertToNarrow(std::string& out, unsigned int codePage, const std::wstring& wide) {
    const int size = WideCharToMultiByte(codePage, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return false;
    std::string buffer(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(codePage, 0, wide.c_str(), -1, buffer.data(), size, nullptr, nullptr) <= 0)
        return false;
    out.assign(buffer.c_str());
    return true;
}

std::wstring AnsiToWide(const std::string& narrow) {
    std::wstring wide;
    return ConvertToWide(wide, CP_ACP, narrow) ? wide : std::wstring();
}

std::string WideToAnsi(const std::wstring& wide) {
    std::string narrow;
    return ConvertToNarrow(narrow, CP_ACP, wide) ? narrow : std::string();
}
