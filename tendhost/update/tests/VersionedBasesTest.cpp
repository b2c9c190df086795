// The versioned bases folders: numbering, version keys, the commit of staged files, and the core service's
// engine loader taking up the new folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "qcl/StringConv.h"
#include "tendhost/common/Folders.h"
#include "tendhost/update/engine/UpdaterEngine.h"
#include "tendhost/update/engine/VersionedBases.h"
#include "testsupport/TempFolder.h"
#include "wardhost/avcore/CoreLoader.h"

namespace {

class BasesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(UpdateEngine::CreateFolderPath(GetCommonProgramFilePath("Bases")));
        bases = GetBasesFolder();
        ASSERT_NE(GetFileAttributesW(bases.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    static void Write(const std::wstring& path, const std::string& content) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << QCL::ToNarrow(path);
        DWORD written = 0;
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(file);
    }
    static std::string Read(const std::wstring& path) {
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return "<missing>";
        std::string text;
        char block[4096];
        DWORD read = 0;
        while (ReadFile(file, block, sizeof(block), &read, nullptr) && read > 0)
            text.append(block, read);
        CloseHandle(file);
        return text;
    }
    // An engine folder: the fake engine's library and its version.
    std::wstring Engine(const std::wstring& name, const std::string& version) {
        std::wstring folder = bases + L"\\" + name;
        CreateDirectoryW(folder.c_str(), nullptr);
        std::wstring library =
            TestSupport::WinPath(std::filesystem::path(SCANWERK_FAKES_DIR) / "ok" / "Scanwerk.DLL");
        EXPECT_TRUE(CopyFileW(library.c_str(), (folder + L"\\Scanwerk.DLL").c_str(), FALSE));
        Write(folder + L"\\avbd.ver", version + "\r\n");
        return folder;
    }
    bool Exists(const std::wstring& path) {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    std::wstring bases;
};

}  // namespace

TEST(BasesNames, FolderNumbersAndVersionKeys) {
    struct Name {
        const wchar_t* name;
        bool ok;
        int number;
    } names[] = {{L"base-1", true, 1},  {L"Base-2", true, 2}, {L"BASE-12x", true, 12},
                 {L"base-x", false, 0}, {L"base-", false, 0}, {L"bases-1", false, 0}};
    for (const Name& n : names) {
        int number = -1;
        EXPECT_EQ(ParseBaseFolderNumber(n.name, number), n.ok) << QCL::ToNarrow(n.name);
        if (n.ok) {
            EXPECT_EQ(number, n.number);
        }
    }
    struct Version {
        const wchar_t* text;
        bool ok;
        uint64_t key;
    } versions[] = {
        {L"6.1.2.300", true, (6ull << 56) | (1ull << 48) | (2ull << 24) | 300},
        {L"1,2.3,4", true, (1ull << 56) | (2ull << 48) | (3ull << 24) | 4},
        {L"255.255.16777215.16777215", true, 0xFFFFFFFFFFFFFFFFull},
        {L"1.2.3", false, 0},
        {L"256.1.1.1", false, 0},
        {L"1.1.16777216.1", false, 0},
        {L"1.2.x.4", false, 0},
        {L"1.2..4", false, 0},
        {L"1.2.3.4.5", false, 0},
    };
    for (const Version& v : versions) {
        uint64_t key = 7;
        EXPECT_EQ(ParseBasesVersion(v.text, key), v.ok) << QCL::ToNarrow(v.text);
        EXPECT_EQ(key, v.ok ? v.key : 7u) << QCL::ToNarrow(v.text);
    }
}

TEST_F(BasesTest, NextFolderFollowsTheLargestNumber) {
    EXPECT_EQ(NextBasesFolder(), bases + L"\\base-1");
    CreateDirectoryW((bases + L"\\base-3").c_str(), nullptr);
    CreateDirectoryW((bases + L"\\base-x").c_str(), nullptr);
    EXPECT_EQ(NextBasesFolder(), bases + L"\\base-4");
    CreateDirectoryW((bases + L"\\Base-9").c_str(), nullptr);
    EXPECT_EQ(NextBasesFolder(), bases + L"\\base-10");
}

TEST_F(BasesTest, CommitCopiesTheOldEngineUnderTheStagedFiles) {
    std::wstring old = Engine(L"base-3", "6.1.2.300");
    Write(old + L"\\main.db", "old main");
    Write(old + L"\\daily.db", "old daily");
    Engine(L"base-1", "6.1.2.100");
    std::wstring staging = bases + L"\\tmp";
    CreateDirectoryW(staging.c_str(), nullptr);
    Write(staging + L"\\daily.db", "new daily");
    Write(staging + L"\\extra.db", "extra");
    EXPECT_EQ(FindBasesFolder("6.1.2.300"), old);
    EXPECT_EQ(FindBasesFolder("6.1.2"), L"");

    CommitEngineUpdate("6.1.2.300", "6.1.2.301");
    std::wstring next = bases + L"\\base-4";
    EXPECT_EQ(Read(next + L"\\main.db"), "old main");
    EXPECT_EQ(Read(next + L"\\daily.db"), "new daily");
    EXPECT_EQ(Read(next + L"\\extra.db"), "extra");
    EXPECT_EQ(Read(next + L"\\avbd.ver"), "6.1.2.301");
    EXPECT_EQ(Read(bases + L"\\avbd.cur"), QCL::ToNarrow(next));
    EXPECT_FALSE(Exists(bases + L"\\avbd.cur.tmp"));
    EXPECT_FALSE(Exists(staging));
    EXPECT_EQ(Read(old + L"\\daily.db"), "old daily");
    EXPECT_EQ(FindBasesFolder("6.1.2.301"), next);

    // An old version without a folder: the new folder holds the staged files alone.
    CreateDirectoryW(staging.c_str(), nullptr);
    Write(staging + L"\\only.db", "only");
    CommitEngineUpdate("256.1.1.1", "7.0.0.1");
    EXPECT_EQ(Read(bases + L"\\base-5\\only.db"), "only");
    EXPECT_FALSE(Exists(bases + L"\\base-5\\main.db"));
    EXPECT_EQ(Read(bases + L"\\avbd.cur"), QCL::ToNarrow(bases + L"\\base-5"));
}

TEST_F(BasesTest, TheRootWinsOverASubfolderOfTheSameVersionAndUnreadableVersionsAreLeftOut) {
    Engine(L"base-2", "1.0.0.7");
    Engine(L"", "1.0.0.7");
    Engine(L"base-5", "not a version");
    BasesFolderMap folders;
    CollectBasesFolders(folders);
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders.begin()->second, bases);
    EXPECT_EQ(FindBasesFolder("1.0.0.7"), bases);
}

TEST_F(BasesTest, CoreLoaderTakesUpTheCommittedFolderOnReload) {
    std::wstring first = Engine(L"base-1", "1.0.0.1");
    AvCore::CCoreLoader loader(bases, false);
    EXPECT_EQ(loader.GetCoreFolder(), first);
    std::wstring staging = bases + L"\\tmp";
    CreateDirectoryW(staging.c_str(), nullptr);
    Write(staging + L"\\daily.db", "new signatures");
    CommitEngineUpdate("1.0.0.1", "1.0.0.2");
    ASSERT_TRUE(loader.Reload());
    EXPECT_EQ(loader.GetCoreFolder(), bases + L"\\base-2");
    EXPECT_EQ(loader.GetBasesVersion(), L"1.0.0.2");
    EXPECT_EQ(Read(bases + L"\\avbd.cur"), QCL::ToNarrow(bases + L"\\base-2"));
}
