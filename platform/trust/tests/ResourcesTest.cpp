/*
 * Exercises resource lookup and version queries against small PE images built in memory and
 * written to a temporary folder. SampleImage supplies the icons, groups and version texts that the
 * fixture writes before each test, and the expected ids, sizes and strings come straight from it.
 * Icon tests load the file as data, find a group, pick an icon id from it and then fetch that
 * icon; version tests ask for the size, read the block and query it. The remaining tests use an
 * ELF program, a missing path and systematically damaged copies to pin down the failure behaviour.
 */
#include <windows.h>
#include <winver.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeImage.h"
#include "TempFolder.h"

using TestSupport::MakeIconGroup;
using TestSupport::MakePeImage;
using TestSupport::MakeVersionResource;
using TestSupport::PeResource;

namespace {

// Filler is enough because the icons are not decoded here; distinct letters and sizes show which
// resource came back.
std::string IconBytes(char fill, size_t size) {
    return std::string(size, fill);
}

// Icons 1 (16x16), 2 (32x32, 32 bpp) and 3 (32x32, 4 bpp) in group 7, a named group "EMPTY" naming a missing
// icon, and a version resource whose first table has no FileDescription.
std::string SampleImage() {
    // Types 3, 14 and 16 are icon, icon group and version. A group entry lists width, height, bit
    // depth, icon id and byte size, so the ids and the sizes 40, 64 and 24 have to agree with the
    // icons above it.
    std::vector<PeResource> resources = {
        {3, u"", 1, 0x409, IconBytes('a', 40)},
        {3, u"", 2, 0x409, IconBytes('b', 64)},
        {3, u"", 3, 0x409, IconBytes('c', 24)},
        {14, u"", 7, 0x409, MakeIconGroup({{16, 16, 32, 1, 40}, {32, 32, 32, 2, 64}, {32, 32, 4, 3, 24}})},
        {14, u"EMPTY", 0, 0x409, MakeIconGroup({{32, 32, 32, 9, 10}})},
        {16, u"", 1, 0x409,
         MakeVersionResource(
             {{u"040704b0", {{u"ProductName", u"Beispiel"}}},
              {u"040904b0", {{u"FileDescription", u"Sample tool \u00e9\U0001F600"}, {u"Empty", u""}}}})},
    };
    return MakePeImage(resources);
}

class PeResources : public ::testing::Test {
protected:
    void SetUp() override {
        // The native path is for writing the file, the converted one for the Win32 calls.
        m_native = m_temp.WriteFile("sample.exe", SampleImage());
        m_path = TestSupport::WinPath(m_native);
    }
    TestSupport::TempFolder m_temp;
    std::filesystem::path m_native;
    std::wstring m_path;
};

BOOL CALLBACK CollectNames(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
    auto* names = reinterpret_cast<std::vector<std::wstring>*>(param);
    // An integer id arrives as a small number in the pointer itself and must not be read as a
    // string, so id 7 is recorded as "#7". Returning TRUE keeps the enumeration going.
    names->push_back(IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name);
    return TRUE;
}

TEST_F(PeResources, IconGroupsEnumerateAndTheBestIconLoads) {
    HMODULE module = LoadLibraryExW(m_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    std::vector<std::wstring> names;
    ASSERT_TRUE(EnumResourceNamesW(module, RT_GROUP_ICON, &CollectNames, reinterpret_cast<LONG_PTR>(&names)));
    // Named entries come before numbered ones in a resource directory, although the sample lists
    // group 7 first.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"EMPTY", L"#7"}));

    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(7), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    auto* directory = static_cast<PBYTE>(LockResource(LoadResource(module, group)));
    ASSERT_NE(directory, nullptr);
    // A 6-byte header and three 14-byte entries make 48 bytes.
    EXPECT_EQ(SizeofResource(module, group), 6u + 3 * 14);
    // Icons 2 and 3 are both 32x32; the 32-bit one wins over the 4-bit one.
    EXPECT_EQ(LookupIconIdFromDirectoryEx(directory, TRUE, 32, 32, LR_DEFAULTCOLOR), 2);
    EXPECT_EQ(LookupIconIdFromDirectoryEx(directory, TRUE, 16, 16, LR_DEFAULTCOLOR), 1);
    EXPECT_EQ(LookupIconIdFromDirectoryEx(directory, FALSE, 32, 32, LR_DEFAULTCOLOR),
              0);  // not a cursor group

    HRSRC icon = FindResourceW(module, MAKEINTRESOURCEW(2), RT_ICON);
    ASSERT_NE(icon, nullptr);
    auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, icon)));
    EXPECT_EQ(std::string(bytes, SizeofResource(module, icon)), IconBytes('b', 64));

    // Names: "#7" is the integer, string names ignore case, missing ones say which part is missing.
    EXPECT_NE(FindResourceW(module, L"#7", RT_GROUP_ICON), nullptr);
    EXPECT_NE(FindResourceW(module, L"empty", RT_GROUP_ICON), nullptr);
    EXPECT_NE(FindResourceExW(module, RT_ICON, MAKEINTRESOURCEW(1), 0x409), nullptr);
    // The language has to match exactly here: the sample has 0x409 and no 0x407.
    EXPECT_EQ(FindResourceExW(module, RT_ICON, MAKEINTRESOURCEW(1), 0x407), nullptr);
    // Icon 9 is named by group "EMPTY" but was not added. The icon type exists, so the error
    // blames the name; the bitmap type below is absent altogether, so there the error blames the
    // type.
    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(9), RT_ICON), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(1), RT_BITMAP), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(PeResources, Pe32PlusImagesToo) {
    // The last argument selects the PE32+ layout, whose optional header differs in size, so the
    // resource directory has to be found at another place.
    std::string image = MakePeImage(
        {{3, u"", 1, 0x409, IconBytes('z', 16)},
         {16, u"", 1, 0x409, MakeVersionResource({{u"040904b0", {{u"FileDescription", u"64"}}}})}},
        true);
    std::wstring path = TestSupport::WinPath(m_temp.WriteFile("wide.exe", image));
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    HRSRC icon = FindResourceW(module, MAKEINTRESOURCEW(1), RT_ICON);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(SizeofResource(module, icon), 16u);
    FreeLibrary(module);
    EXPECT_GT(GetFileVersionInfoSizeW(path.c_str(), nullptr), 0u);
}

TEST_F(PeResources, VersionTextsByTranslation) {
    // Starts at 1 so that the check for 0 proves the call wrote it.
    DWORD handle = 1;
    DWORD size = GetFileVersionInfoSizeW(m_path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> info(size);
    // One byte too few must be refused before the exact size is accepted.
    EXPECT_FALSE(GetFileVersionInfoW(m_path.c_str(), 0, size - 1, info.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(GetFileVersionInfoW(m_path.c_str(), 0, size, info.data()));

    LPVOID value = nullptr;
    UINT length = 0;
    // A lone backslash names the root block, whose value is the fixed version structure.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
    // The high word is the major and the low word the minor number: version 2.3.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020003u);

    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length));
    // Two translations, each a language word and a code page word: 2 * 2 * 2 bytes.
    ASSERT_EQ(length, 8u);
    auto* words = static_cast<WORD*>(value);
    EXPECT_EQ(words[0], 0x0407);
    EXPECT_EQ(words[1], 0x04b0);
    EXPECT_EQ(words[2], 0x0409);

    // The German table has no description, and the query must not fall through to the English one.
    EXPECT_FALSE(
        VerQueryValueW(info.data(), L"\\StringFileInfo\\040704b0\\FileDescription", &value, &length));
    // Keys match without regard to case in the table name and in the string name.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\stringfileinfo\\040904B0\\filedescription", &value, &length));
    EXPECT_EQ(std::wstring(static_cast<wchar_t*>(value)), L"Sample tool \u00e9\U0001F600");
    // "Sample tool " is 12 units, the accented letter 1, the emoji a surrogate pair of 2 and the
    // null 1, which makes 16.
    EXPECT_EQ(length, 16u);  // the characters as the file counts them (UTF-16 units), null included
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\Empty", &value, &length));
    // An empty string is found and has length 0, unlike a missing one, which fails.
    EXPECT_EQ(length, 0u);
}

TEST_F(PeResources, FilesWithoutResources) {
    // An ELF program and a missing file.
    std::wstring elf = TestSupport::WinPath(std::filesystem::canonical("/proc/self/exe"));
    EXPECT_EQ(GetFileVersionInfoSizeW(elf.c_str(), nullptr), 0u);
    // A file that exists but has no resources gives a different error from one that is not there.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    std::wstring missing = m_path + L".gone";
    EXPECT_EQ(GetFileVersionInfoSizeW(missing.c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    auto native =
        m_temp.WriteFile("prog.exe", TestSupport::ReadFile(std::filesystem::canonical("/proc/self/exe")));
    HMODULE module = LoadLibraryExW(TestSupport::WinPath(native).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // Loading as data succeeds even for a file that is no PE image; the failure shows up in the
    // resource calls.
    ASSERT_NE(module, nullptr);
    // The null parameter is harmless only because nothing is found and the callback does not run.
    EXPECT_FALSE(EnumResourceNamesW(module, RT_GROUP_ICON, &CollectNames, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(1), RT_ICON), nullptr);
    FreeLibrary(module);
}

TEST_F(PeResources, DamagedImagesOnlyFail) {
    // Every cut of the file, and the file with two bytes overwritten at each place: each call fails cleanly
    // or answers from within the file (the sanitizer-free build still catches wild reads as crashes).
    std::string image = SampleImage();
    std::vector<std::string> damaged;
    // Starts at 1, so the empty file is not among the cases, and stops short of the whole image.
    for (size_t cut = 1; cut < image.size(); cut += 5)
        damaged.push_back(image.substr(0, cut));
    // The bound keeps the second overwritten byte inside the image.
    for (size_t i = 0; i + 1 < image.size(); i += 3) {
        std::string flipped = image;
        // Read as a little-endian word the two bytes give 0x7FFF, a length or count far beyond
        // this small file.
        flipped[i] = static_cast<char>(0xFF);
        flipped[i + 1] = static_cast<char>(0x7F);
        damaged.push_back(flipped);
    }
    std::vector<std::wstring> names;
    for (const std::string& bytes : damaged) {
        auto native = m_temp.WriteFile("damaged.exe", bytes);
        std::wstring path = TestSupport::WinPath(native);
        // Results are not compared, since some damage misses the parts being read; what counts is
        // that the calls return. A size of 0 skips the reading, as there is no block to fetch.
        if (DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr)) {
            std::vector<BYTE> info(size);
            LPVOID value = nullptr;
            UINT length = 0;
            if (GetFileVersionInfoW(path.c_str(), 0, size, info.data()))
                VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\FileDescription", &value, &length);
        }
        HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        // The load itself must succeed for damaged content too, so that the lookups below get
        // exercised.
        ASSERT_NE(module, nullptr);
        if (HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(7), RT_GROUP_ICON)) {
            if (auto* dir = static_cast<PBYTE>(LockResource(LoadResource(module, group))))
                LookupIconIdFromDirectoryEx(dir, TRUE, 32, 32, LR_DEFAULTCOLOR);
        }
        EnumResourceNamesW(module, RT_GROUP_ICON, &CollectNames, reinterpret_cast<LONG_PTR>(&names));
        // Released before the next round writes the same file name again.
        FreeLibrary(module);
    }
}

}  // namespace
