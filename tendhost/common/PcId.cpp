/*
 * Turns the volume serial of the Windows drive into one 32-bit number. The constructor reads the
 * serial, FromSerial spreads it over 256 bytes and Crc32 folds these through a lookup table.
 * Instance keeps the single object, so the drive is asked once and the value then stays fixed.
 */
#include "tendhost/common/PcId.h"

#include <windows.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7;
constexpr DWORD kWindowsFolderBuffer = 32767;

const std::array<uint32_t, 256>& Table() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            // Entry i is the CRC of the single byte i: for 1, seven shifts bring the bit to the
            // top, and the eighth drops it and leaves 0x04C11DB7.
            uint32_t crc = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
            t[i] = crc;
        }
        return t;
    }();
    return table;
}

// The root of the Windows folder's drive ("C:\"), or "C:\" when the folder cannot be read.
std::wstring WindowsDriveRoot() {
    std::vector<wchar_t> buffer(kWindowsFolderBuffer, L'\0');
    UINT length = GetWindowsDirectoryW(buffer.data(), kWindowsFolderBuffer);
    if (length == 0 || length >= kWindowsFolderBuffer)
        return L"C:\\";
    std::wstring folder(buffer.data(), length);
    size_t slash = folder.find(L'\\');
    if (slash == std::wstring::npos)
        return L"C:\\";
    // The backslash stays because GetVolumeInformationW needs a root with one.
    return folder.substr(0, slash + 1);
}

}  // namespace

uint32_t CPcId::Crc32(const uint8_t* data, size_t length) {
    const auto& table = Table();
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc;
}

uint32_t CPcId::FromSerial(uint32_t serial) {
    uint8_t bytes[256];
    for (size_t i = 0; i < sizeof(bytes); i += 4) {
        bytes[i] = static_cast<uint8_t>(serial);
        bytes[i + 1] = static_cast<uint8_t>(serial >> 8);
        bytes[i + 2] = static_cast<uint8_t>(serial >> 16);
        bytes[i + 3] = static_cast<uint8_t>(serial >> 24);
    }
    return Crc32(bytes, sizeof(bytes));
}

CPcId::CPcId() {
    DWORD serial = 0;
    // An unreadable serial counts as 0; zero bytes from start 0 keep the CRC at 0, so the
    // identifier is then 0.
    if (!GetVolumeInformationW(WindowsDriveRoot().c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        serial = 0;
    m_value = FromSerial(serial);
}

CPcId& CPcId::Instance() {
    static CPcId instance;
    return instance;
}
