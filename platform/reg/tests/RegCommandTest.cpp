// The reg command as a person runs it: every type the services read goes in with "reg add" and comes back
// the same from "reg query" and from the registry functions; "reg delete" takes it away again.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/Program.h"

namespace {

// The quotes are part of the command line: the key name holds a space, and without them the
// program would see two arguments.
const wchar_t kKey[] = L"\"HKLM\\Software\\Telvar Fullguard\"";

// Takes the arguments as one string, so callers do their own quoting; the result carries the exit
// code and the printed text.
TestSupport::ProgramResult Reg(const std::wstring& arguments) {
    return TestSupport::RunProgram(REG_PATH, arguments);
}

// Copies raw memory, so an expected number has the byte order of the machine running the test,
// just as the registry functions hand it back.
std::vector<BYTE> Bytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const BYTE*>(data);
    return std::vector<BYTE>(bytes, bytes + size);
}

}  // namespace

TEST(RegCommand, AddThenQueryRoundTripsEveryTypeTheServicesRead) {
    const DWORD threads = 4;
    // Needs 33 bits, so a value cut to 32 bits on the way would come back as 0x23456789 and fail
    // the comparison.
    const unsigned long long big = 0x123456789ULL;
    std::vector<BYTE> key(32);
    // Gives 32 different bytes, from 1 up to 31 * 7 + 1 = 218 (0xDA), so a swapped, repeated or
    // lost byte shows.
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<BYTE>(i * 7 + 1);
    std::wstring keyHex;
    for (BYTE b : key) {
        // Room for two hex digits and the terminator. A small byte keeps its leading zero, 8
        // becoming "08", or the pairs after it would shift.
        wchar_t pair[3];
        swprintf(pair, 3, L"%02X", b);
        keyHex += pair;
    }
    struct Case {
        const wchar_t* name;
        const wchar_t* type;
        std::wstring data;  // as given to /d
        std::string shown;  // as query prints it
        DWORD storedType;
        std::vector<BYTE> stored;
    };
    const std::wstring group = L"users";
    const std::wstring path = L"%ProgramData%\\Telvar";
    // Text sizes include the terminator, so "users" counts six characters. The decimal 4 must
    // print as 0x4, and the typed backslash and zero between the two servers must be stored as a
    // real null: 6 + 1 + 6 + 1 + 1 = 15 characters.
    const std::vector<Case> cases = {
        {L"PipeGroup", L"REG_SZ", group, "users", REG_SZ,
         Bytes(group.c_str(), (group.size() + 1) * sizeof(wchar_t))},
        {L"Mixed Name", L"REG_EXPAND_SZ", path, "%ProgramData%\\Telvar", REG_EXPAND_SZ,
         Bytes(path.c_str(), (path.size() + 1) * sizeof(wchar_t))},
        {L"ScanThreads", L"REG_DWORD", L"4", "0x4", REG_DWORD, Bytes(&threads, 4)},
        {L"Big", L"REG_QWORD", L"0x123456789", "0x123456789", REG_QWORD, Bytes(&big, 8)},
        {L"PackageKey", L"REG_BINARY", keyHex, std::string(keyHex.begin(), keyHex.end()), REG_BINARY, key},
        {L"Servers", L"REG_MULTI_SZ", L"a.test\\0b.test", "a.test\\0b.test", REG_MULTI_SZ,
         Bytes(L"a.test\0b.test\0", 15 * sizeof(wchar_t))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        const std::wstring name = std::wstring(L"\"") + c.name + L"\"";
        // The /f switch keeps the program from asking before it overwrites a value left by an
        // earlier run.
        auto added = Reg(L"add " + std::wstring(kKey) + L" /v " + name + L" /t " + c.type + L" /d \"" +
                         c.data + L"\" /f");
        ASSERT_EQ(added.exitCode, 0u) << added.output;
        EXPECT_EQ(added.output, "The operation completed successfully.\n");

        auto queried = Reg(L"query " + std::wstring(kKey) + L" /v " + name);
        ASSERT_EQ(queried.exitCode, 0u) << queried.output;
        const std::string narrowName(c.name, c.name + wcslen(c.name));
        const std::string narrowType(c.type, c.type + wcslen(c.type));
        EXPECT_EQ(queried.output, "\nHKEY_LOCAL_MACHINE\\Software\\Telvar Fullguard\n    " + narrowName +
                                      "    " + narrowType + "    " + c.shown + "\n\n");

        // The first call passes no buffer and only learns the size; the second fills a buffer of
        // that size. RRF_NOEXPAND returns %ProgramData% as stored, where an expanded path would
        // not match the expected bytes.
        DWORD type = 0, size = 0;
        ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", c.name,
                               RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size),
                  ERROR_SUCCESS);
        std::vector<BYTE> stored(size);
        ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", c.name,
                               RRF_RT_ANY | RRF_NOEXPAND, &type, stored.data(), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, c.storedType);
        EXPECT_EQ(stored, c.stored);
    }

    // The whole key lists every value; deleting one leaves it unfound.
    auto all = Reg(L"query " + std::wstring(kKey));
    EXPECT_EQ(all.exitCode, 0u);
    EXPECT_NE(all.output.find("    ScanThreads    REG_DWORD    0x4\n"), std::string::npos) << all.output;
    EXPECT_EQ(Reg(L"delete " + std::wstring(kKey) + L" /v ScanThreads /f").exitCode, 0u);
    auto gone = Reg(L"query " + std::wstring(kKey) + L" /v ScanThreads");
    EXPECT_EQ(gone.exitCode, 1u);
    EXPECT_EQ(gone.output, "ERROR: The system was unable to find the specified registry key or value.\n");
}

TEST(RegCommand, WrongInputIsRefusedWithItsReason) {
    struct Case {
        const wchar_t* arguments;
        const char* error;
    };
    // An expected text that ends in a newline fixes the whole first line; the others fix only how
    // it begins.
    for (const Case& c :
         {Case{L"query", "ERROR: Invalid syntax."},
          Case{L"query HKXX\\Software", "ERROR: Invalid key name: HKXX\\Software\n"},
          Case{L"add HKLM\\Software\\T /v N /t REG_DWORD /d twelve", "ERROR: The data does not fit"},
          Case{L"add HKLM\\Software\\T /v N /t REG_BINARY /d 0G", "ERROR: The data does not fit"},
          Case{L"add HKLM\\Software\\T /v N /t REG_FANCY /d 1", "ERROR: Unknown type: REG_FANCY\n"},
          Case{L"remove HKLM\\Software\\T", "ERROR: Unknown operation: remove"}}) {
        SCOPED_TRACE(std::string(c.arguments, c.arguments + wcslen(c.arguments)));
        auto result = Reg(c.arguments);
        EXPECT_EQ(result.exitCode, 1u);
        // A reverse search from position 0 can match only at the very start, so this is a
        // starts-with test and further output may follow.
        EXPECT_EQ(result.output.rfind(c.error, 0), 0u) << result.output;
    }
}
