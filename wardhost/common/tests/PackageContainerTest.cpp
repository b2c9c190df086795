/*
 * Checks that package containers are either read back exactly or refused whole. The parameterised
 * cases are built by hand from zlib and AES steps, written to a temporary file and read through
 * ReadPackageContainer, while the key and limit tests pair MakePackageContainer with
 * ParsePackageContainer. The key lives in one shared place, the PackageKey value under HKLM, which
 * the fixture sets and removes around each case and the key and limit tests manage themselves. The
 * tests therefore need the right to write there and must not run side by side on one machine.
 */
#include "wardhost/common/PackageContainer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/zlib.h>

#include <string>

#include "testsupport/TempFolder.h"

using namespace std::string_literals;

namespace {

// Thirteen bytes: the magic, version 1 and eight bytes the reader skips. They are 'x' here, where
// MakePackageContainer writes zeros, so a reader that began to check them would fail these cases.
const std::string kHeader = "QPKG\x01"s + std::string(8, 'x');

// A key of the test's own, set as the machine setting, so bodies can be made here by hand.
const std::string kKey = "0123456789abcdefFEDCBA9876543210";

void SetKeySetting(const std::string& bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"PackageKey", 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Removes the value but leaves the registry key; ContainerKey then finds no setting and takes the
// shipped key. If the registry key itself is missing, there is nothing to undo.
void DeleteKeySetting() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, L"PackageKey");
    RegCloseKey(key);
}

// Enciphers `plain` under the test key, with or without PKCS #7 padding.
std::string Encipher(const std::string& plain, bool pad) {
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(
        reinterpret_cast<const CryptoPP::byte*>(kKey.data()), 16,
        reinterpret_cast<const CryptoPP::byte*>(kKey.data()) + 16);
    std::string out;
    // The source pumps all its input in the constructor and owns the attached filters, so the
    // output is complete on the next line. Without padding the input must be a multiple of 16
    // bytes, as the 16-byte strings in Cases are.
    CryptoPP::StringSource source(
        plain, true,
        new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out),
                                                 pad ? CryptoPP::StreamTransformationFilter::PKCS_PADDING
                                                     : CryptoPP::StreamTransformationFilter::NO_PADDING));
    return out;
}

std::string Deflate(const std::string& plain) {
    std::string out;
    CryptoPP::StringSource source(plain, true, new CryptoPP::ZlibCompressor(new CryptoPP::StringSink(out)));
    return out;
}

struct ContainerCase {
    const char* name;
    std::string bytes;
    bool ok;
    std::string content;
};

// Without this gtest would print a failing case as the raw bytes of the struct.
void PrintTo(const ContainerCase& c, std::ostream* os) {
    *os << c.name;
}

class PackageContainerTest : public ::testing::TestWithParam<ContainerCase> {
protected:
    void SetUp() override { SetKeySetting(kKey); }
    void TearDown() override { DeleteKeySetting(); }
};

// Runs while gtest builds the parameter list, before any SetUp, so it enciphers with kKey
// directly; MakePackageContainer would read the machine setting instead.
std::vector<ContainerCase> Cases() {
    const std::string good = Encipher(Deflate("<html>%DOMAIN%</html>"), true);
    std::string shortBody = good.substr(0, good.size() - 1);
    std::string flipped = good;
    // This is byte 12 of the last block but one. In CBC the change garbles that whole block and
    // flips the same bit in byte 12 of the block after it.
    flipped[flipped.size() - 20] ^= 0x01;  // garbles the last block's padding and the stream's end
    // The cases follow the order of the reader's checks: size, magic, version, whole blocks,
    // padding, zlib stream. The padding cases sit on either side of the valid range 1 to 16, with
    // 0 and 0x11 (17). HeaderOnly and EmptyContent both give an empty string, but only the second
    // goes through the cipher and the decompressor.
    return {
        {"HeaderOnly", kHeader, true, ""},
        {"Content", kHeader + good, true, "<html>%DOMAIN%</html>"},
        {"EmptyContent", kHeader + Encipher(Deflate(""), true), true, ""},
        {"TwelveBytes", kHeader.substr(0, 12), false, ""},
        {"EmptyFile", "", false, ""},
        {"LowerCaseMagic", "qpkg\x01"s + std::string(8, 'x') + good, false, ""},
        {"Version2", "QPKG\x02"s + std::string(8, 'x') + good, false, ""},
        {"Version0", "QPKG\x00"s + std::string(8, 'x') + good, false, ""},
        {"BodyOneByteShort", kHeader + shortBody, false, ""},
        {"BodyOfOneByte", kHeader + "A", false, ""},
        {"BadPadding", kHeader + Encipher(std::string(16, '\0'), false), false, ""},
        {"PaddingAboveBlock", kHeader + Encipher(std::string(16, '\x11'), false), false, ""},
        {"GarbledBody", kHeader + flipped, false, ""},
        {"NotZlib", kHeader + Encipher("plain text, never deflated", true), false, ""},
        {"TruncatedZlib", kHeader + Encipher(Deflate("some content here").substr(0, 6), true), false, ""},
    };
}

}  // namespace

TEST_P(PackageContainerTest, ReadsOnlyWellFormedContainers) {
    const ContainerCase& c = GetParam();
    TestSupport::TempFolder folder;
    const std::wstring path = TestSupport::WinPath(folder.WriteFile("c.dat", c.bytes));
    std::string content = "kept:";
    EXPECT_EQ(ReadPackageContainer(content, path), c.ok);
    // Content is appended on success; a failure appends nothing.
    EXPECT_EQ(content, "kept:" + (c.ok ? c.content : std::string()));
}

INSTANTIATE_TEST_SUITE_P(Files, PackageContainerTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PackageContainerFileTest, MissingFileIsNoContainer) {
    TestSupport::TempFolder folder;
    std::string content;
    EXPECT_FALSE(ReadPackageContainer(content, TestSupport::WinPath(folder.Path()) + L"\\absent.dat"));
    EXPECT_TRUE(content.empty());
}

TEST(PackageContainerKeyTest, ShippedKeyReadsWhatItMadeAndTheSettingReplacesIt) {
    DeleteKeySetting();
    const std::string shipped = MakePackageContainer("category data");
    std::string content;
    ASSERT_TRUE(ParsePackageContainer(content, shipped));
    EXPECT_EQ(content, "category data");

    SetKeySetting(kKey);
    content.clear();
    // Another key turns the body into noise, which the padding check or the decompressor refuses.
    EXPECT_FALSE(ParsePackageContainer(content, shipped));
    const std::string own = MakePackageContainer("with the machine key");
    ASSERT_TRUE(ParsePackageContainer(content, own));
    EXPECT_EQ(content, "with the machine key");

    // A setting of the wrong size reads nothing rather than falling back.
    SetKeySetting(kKey.substr(0, 16));
    content.clear();
    EXPECT_FALSE(ParsePackageContainer(content, own));
    EXPECT_FALSE(ParsePackageContainer(content, shipped));
    DeleteKeySetting();
}

TEST(PackageContainerLimitTest, ContentThatInflatesPastTheLimitIsRefused) {
    DeleteKeySetting();
    // 65 MiB of zeros deflate to a small body.
    const std::string big = MakePackageContainer(std::string(65u << 20, '\0'));
    // Keeps the body far below the 16 MiB body limit, so the refusal below can only come from the
    // 64 MiB limit on inflated content.
    ASSERT_LT(big.size(), 1u << 20);
    std::string content;
    EXPECT_FALSE(ParsePackageContainer(content, big));
    EXPECT_TRUE(content.empty());
}
