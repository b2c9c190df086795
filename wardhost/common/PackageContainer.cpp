#include "wardhost/common/PackageContainer.h"

#include <windows.h>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/zlib.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace {

constexpr size_t kHeaderSize = 13;
constexpr size_t kMaxBodySize = 16u << 20;
constexpr size_t kMaxContentSize = 64u << 20;

using KeyBytes = std::array<CryptoPP::byte, 32>;  // key, then initialisation vector

// The values the shipped containers are made with; the machine setting may replace them.
constexpr KeyBytes kShippedKey = {0xfd, 0xc4, 0x64, 0x2c, 0x23, 0xa3, 0xae, 0x11, 0xa2, 0x68, 0xa2,
                                  0x19, 0x3b, 0xbd, 0x5e, 0xa1, 0x6e, 0x30, 0x28, 0x2c, 0x17, 0x12,
                                  0x42, 0x76, 0x8b, 0x28, 0xf3, 0x7d, 0x7f, 0x9f, 0x7b, 0xcc};

KeyBytes ContainerKey() {
    KeyBytes key{};
    DWORD type = 0, size = static_cast<DWORD>(key.size());
    const LSTATUS status = RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", L"PackageKey",
                                        RRF_RT_REG_BINARY, &type, key.data(), &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return kShippedKey;
    // A setting of another size is a broken setting, not a reason to fall back.
    if (status != ERROR_SUCCESS || size != key.size())
        throw std::runtime_error("Container key unusable");
    return key;
}

// Appends what it is given, refusing to grow past the content limit (a small body may inflate to a lot).
class CBoundedSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
public:
    explicit CBoundedSink(std::string& out) : m_out(out), m_start(out.size()) {}
    size_t Put2(const CryptoPP::byte* data, size_t length, int, bool) override {
        if (m_out.size() - m_start + length > kMaxContentSize)
            throw std::runtime_error("Container content too large");
        m_out.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }

private:
    std::string& m_out;
    size_t m_start;
};

void Parse(std::string& content, const std::string& bytes) {
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), "QPKG", 4) != 0)
        throw std::runtime_error("Not a container");
    if (static_cast<unsigned char>(bytes[4]) != 1)
        throw std::runtime_error("Unknown container version");
    const size_t bodySize = bytes.size() - kHeaderSize;
    if (bodySize == 0)
        return;
    if (bodySize > kMaxBodySize || bodySize % CryptoPP::AES::BLOCKSIZE != 0)
        throw std::runtime_error("Bad container body");
    const KeyBytes key = ContainerKey();
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key.data(), 16, key.data() + 16);
    // Inflated into a scratch string first, so a failure appends nothing.
    std::string plain;
    CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(bytes.data() + kHeaderSize),
                                  bodySize, true,
                                  new CryptoPP::StreamTransformationFilter(
                                      cipher, new CryptoPP::ZlibDecompressor(new CBoundedSink(plain)),
                                      CryptoPP::StreamTransformationFilter::PKCS_PADDING));
    content += plain;
}

bool ReadFileBytes(const std::wstring& path, std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool ok = false;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
        static_cast<uint64_t>(size.QuadPart) <= kHeaderSize + kMaxBodySize) {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD read = 0;
        ok = bytes.empty() ||
             (ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) &&
              read == bytes.size());
    }
    CloseHandle(file);
    return ok;
}

}  // namespace

bool ParsePackageContainer(std::string& content, const std::string& fileBytes) {
    try {
        Parse(content, fileBytes);
        return true;
    } catch (const std::exception&) {
        // Not a container, an unknown version, or a body the cipher or decompressor refuses.
        return false;
    }
}

bool ReadPackageContainer(std::string& content, const std::wstring& path) {
    std::string bytes;
    // A file that cannot be read counts as short, which is "Not a container".
    if (!ReadFileBytes(path, bytes))
        return false;
    return ParsePackageContainer(content, bytes);
}

std::string MakePackageContainer(const std::string& content) {
    std::string bytes("QPKG\x01", 5);
    bytes.append(8, '\0');
    const KeyBytes key = ContainerKey();
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key.data(), 16, key.data() + 16);
    std::string body;
    CryptoPP::StringSource source(
        content, true,
        new CryptoPP::ZlibCompressor(new CryptoPP::StreamTransformationFilter(
            cipher, new CryptoPP::StringSink(body), CryptoPP::StreamTransformationFilter::PKCS_PADDING)));
    return bytes + body;
}
