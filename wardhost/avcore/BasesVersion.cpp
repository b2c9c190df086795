/*
 * Reads the first line of a folder's avbd.ver and packs its four numbers into 64 bits, most
 * significant part first, so comparing the integers compares the versions. Reading reports failure
 * by exception, parsing by returning false.
 */
#include "wardhost/avcore/BasesVersion.h"

#include <windows.h>

#include <stdexcept>

#include "qcl/StringConv.h"

namespace AvCore {

bool ParseBasesVersion(const std::wstring& text, uint64_t& version) {
    static const uint64_t kMax[4] = {0xFF, 0xFF, 0xFFFFFF, 0xFFFFFF};
    static const int kShift[4] = {56, 48, 24, 0};
    uint64_t result = 0;
    size_t part = 0, pos = 0;
    while (true) {
        // Reached by a fifth part or a trailing separator, as in "1.2.3.4.".
        if (part == 4)
            return false;
        size_t end = text.find_first_of(L".,", pos);
        std::wstring_view digits(text.data() + pos, (end == std::wstring::npos ? text.size() : end) - pos);
        if (digits.empty())
            return false;
        uint64_t value = 0;
        for (wchar_t c : digits) {
            if (c < L'0' || c > L'9')
                return false;
            value = value * 10 + static_cast<uint64_t>(c - L'0');
            // Checked after each digit, so value cannot overflow however long the text is: "256"
            // as the first part fails at its last digit.
            if (value > kMax[part])
                return false;
        }
        result |= value << kShift[part];
        ++part;
        if (end == std::wstring::npos)
            break;
        pos = end + 1;
    }
    if (part != 4)
        return false;
    version = result;
    return true;
}

std::wstring ReadBasesVersionText(const std::wstring& folder) {
    std::wstring path = JoinPath(folder, L"avbd.ver");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("Cannot open avbd.ver");
    // The version is on the first line; a little text is enough.
    char buffer[512];
    DWORD read = 0;
    BOOL ok = ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
    CloseHandle(file);
    if (!ok)
        throw std::runtime_error("Cannot read avbd.ver");
    // The buffer has no terminator, so the byte count sets the length.
    std::string line(buffer, read);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QCL::ToWide(line);
}

// Only a backslash counts as a trailing separator; an empty folder gives "\" and the name.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && folder.back() == L'\\')
        return folder + name;
    return folder + L"\\" + name;
}

}  // namespace AvCore
