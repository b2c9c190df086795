// The machine identifier: the CRC the maker's servers know, over the Windows drive's volume serial.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "tendhost/common/PcId.h"

namespace {

// The nine digits are the customary check input for a CRC, so one expected value pins polynomial,
// start value and bit order together. A null pointer with length 0 must be accepted and gives 0.
TEST(PcId, CrcHasTheCheckValueOfItsParameters) {
    const char* text = "123456789";
    EXPECT_EQ(CPcId::Crc32(reinterpret_cast<const uint8_t*>(text), std::strlen(text)), 0x89A1897Fu);
    EXPECT_EQ(CPcId::Crc32(nullptr, 0), 0u);
}

TEST(PcId, IdentifierIsTheCrcOfTheSerialRepeated) {
    EXPECT_EQ(CPcId::FromSerial(0), 0u) << "an unreadable serial gives 0";
    uint32_t serial = 0x1A2B3C4D;
    // The buffer holds the serial low byte first, 64 times over: 0x1A2B3C4D becomes 4D 3C 2B 1A,
    // repeated until 256 bytes are full.
    uint8_t bytes[256];
    for (int i = 0; i < 256; i += 4) {
        bytes[i] = 0x4D;
        bytes[i + 1] = 0x3C;
        bytes[i + 2] = 0x2B;
        bytes[i + 3] = 0x1A;
    }
    EXPECT_EQ(CPcId::FromSerial(serial), CPcId::Crc32(bytes, sizeof(bytes)));
    EXPECT_NE(CPcId::FromSerial(serial), CPcId::FromSerial(serial + 1));
}

TEST(PcId, InstanceIsMadeOnceFromTheWindowsDrive) {
    std::vector<const CPcId*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot of a vector sized beforehand, so the slots need no
    // lock.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &CPcId::Instance(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::set<const CPcId*>(seen.begin(), seen.end()).size(), 1u);

    wchar_t windows[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    // The root keeps its backslash: in "C:\Windows" it is found at 2, so three characters, "C:\",
    // are taken.
    std::wstring root(windows, std::wstring(windows).find(L'\\') + 1);
    DWORD serial = 0;
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0))
        serial = 0;
    EXPECT_EQ(CPcId::Instance().Value(), CPcId::FromSerial(serial));
    EXPECT_EQ(CPcId::Instance().Value(), CPcId::Instance().Value());
}

}  // namespace
