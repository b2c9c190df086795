// The versioned bases folders: numbering, version keys, the commit of staged files, and the core service's
// engine loader taking up the new folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "qcl/StringConv.h"
#include "tendhost/common/Folders.h"
#include "tendhost/update/engine/UpdaterEngine.h"
#include "tendhost/update/engine/VersionedBases.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempFolder.h"
#include "wardhost/avcore/CoreLoader.h"

namespace {

// Builds small engine folders on disk, runs the numbering, version parsing, commit and loading
// code over them, and reads the files back. A commit lays the staged files in tmp over a copy of
// the old version's folder, gives the result the next base number and points avbd.cur at it; the
// core loader then picks its folder from the same tree. The disk is the state these steps share,
// so the engines and staged files must be in place before a commit or a loader is tried.
class BasesTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(UpdateEngine::CreateFolderPath(GetCommonProgramFilePath("Bases")));
        bases = GetBasesFolder();
        ASSERT_NE(GetFileAttributesW(bases.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    // Replaces a file that exists already. A failed assertion here ends this helper but not the
    // test that called it.
    static void Write(const std::wstring& path, const std::string& content) {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << QCL::ToNarrow(path);
        DWORD written = 0;
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(file);
    }
    // A file that cannot be opened gives <missing>, so it does not compare equal to an empty one.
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
        // An empty name puts the engine into the bases folder itself. CreateDirectoryW then fails
        // because the folder exists, which is why its result is ignored.
        std::wstring folder = bases + L"\\" + name;
        CreateDirectoryW(folder.c_str(), nullptr);
        std::wstring library =
            TestSupport::WinPath(std::filesystem::path(SCANWERK_FAKES_DIR) / "ok" / "Scanwerk.DLL");
        EXPECT_TRUE(CopyFileW(library.c_str(), (folder + L"\\Scanwerk.DLL").c_str(), FALSE));
        // Written with a line end, while a commit writes the version without one; the version
        // search has to take both forms.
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
    // The prefix matches in any case, and the digits after it count up to the first other
    // character, so BASE-12x gives 12. A name without a digit there is refused.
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
    // The four parts take 8, 8, 24 and 24 bits from the top of a 64-bit key, so comparing keys
    // compares versions. 255.255.16777215.16777215 fills every bit, while 256 or 16777216 is one
    // too many for its part. Commas pass as separators too.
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
        // A recognisable start value: a refused text must leave the caller's key at 7.
        uint64_t key = 7;
        EXPECT_EQ(ParseBasesVersion(v.text, key), v.ok) << QCL::ToNarrow(v.text);
        EXPECT_EQ(key, v.ok ? v.key : 7u) << QCL::ToNarrow(v.text);
    }
}

TEST_F(BasesTest, NextFolderFollowsTheLargestNumber) {
    EXPECT_EQ(NextBasesFolder(), bases + L"\\base-1");
    CreateDirectoryW((bases + L"\\base-3").c_str(), nullptr);
    CreateDirectoryW((bases + L"\\base-x").c_str(), nullptr);
    // One above the largest number, not the first gap: base-3 leads to base-4 though 1 and 2 are
    // free, and base-x does not count.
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
    // 256 is out of range for the first part, so no old folder can match this version.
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
    // Three engines give one entry: two share a version and so a key, and the third has no
    // readable version.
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
    // The staged update has no library; Scanwerk.DLL reaches base-2 through the copy of base-1,
    // and the reload needs it.
    Write(staging + L"\\daily.db", "new signatures");
    CommitEngineUpdate("1.0.0.1", "1.0.0.2");
    ASSERT_TRUE(loader.Reload());
    EXPECT_EQ(loader.GetCoreFolder(), bases + L"\\base-2");
    EXPECT_EQ(loader.GetBasesVersion(), L"1.0.0.2");
    EXPECT_EQ(Read(bases + L"\\avbd.cur"), QCL::ToNarrow(bases + L"\\base-2"));
}

// What an install cut short at each of its steps leaves behind (the states a kill of the service leaves),
// then the core service's next start: it takes up the old bases or the new ones, whole, never older ones,
// and deletes neither the folder that was in use nor a newer complete one.
TEST_F(BasesTest, AnInstallCutShortAtAnyStepLeavesWholeBasesAndLosesNothingGood) {
    struct Case {
        const char* step;
        std::function<void(BasesTest&)> leave;
        // The folder the next start must choose. In the last row base-3 is complete and newer, so
        // it wins although avbd.cur still names base-2.
        const wchar_t* loaded;
    } cases[] = {
        {"download: files staged",
         [](BasesTest& t) {
             CreateDirectoryW((t.bases + L"\\tmp").c_str(), nullptr);
             Write(t.bases + L"\\tmp\\daily.db", "new half");
         },
         L"base-2"},
        {"copy: the new folder half built, with the old version's avbd.ver still in it",
         [](BasesTest& t) {
             std::wstring building = t.Engine(std::wstring(kBuildingPrefix) + L"base-3", "1.0.0.2");
             Write(building + L"\\daily.db", "new half");
         },
         L"base-2"},
        {"commit: renamed into place, avbd.cur not yet rewritten",
         [](BasesTest& t) { t.Engine(L"base-3", "1.0.0.3"); }, L"base-3"},
    };
    // The engine may leave the process in its folder; the next round deletes that folder.
    wchar_t home[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, home), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        SetCurrentDirectoryW(home);
        for (const std::wstring name : {L"base-1", L"base-2", L"base-3", L"new-base-3", L"tmp"})
            UpdateEngine::DeleteFolderTree(QCL::ToNarrow(bases + L"\\" + name));
        DeleteFileW((bases + L"\\avbd.cur").c_str());
        Engine(L"base-1", "1.0.0.1");
        std::wstring inUse = Engine(L"base-2", "1.0.0.2");
        Write(bases + L"\\avbd.cur", QCL::ToNarrow(inUse));
        c.leave(*this);

        TestSupport::LogCapture log(QCL::Log::Get("main"));
        // Declared outside the assertion, whose own block would otherwise end the loader's life
        // before the checks that follow.
        std::unique_ptr<AvCore::CCoreLoader> started;
        ASSERT_NO_THROW(started = std::make_unique<AvCore::CCoreLoader>(bases, false)) << log.Text();
        AvCore::CCoreLoader& loader = *started;
        EXPECT_EQ(loader.GetCoreFolder(), bases + L"\\" + c.loaded);
        // The start also brings the pointer into line: in the last row it moves from base-2 to
        // base-3.
        EXPECT_EQ(Read(bases + L"\\avbd.cur"), QCL::ToNarrow(bases + L"\\" + c.loaded));
        EXPECT_TRUE(Exists(inUse + L"\\Scanwerk.DLL")) << "the folder in use before stays";
        EXPECT_EQ(Read(inUse + L"\\avbd.ver"), "1.0.0.2\r\n");
        EXPECT_FALSE(Exists(bases + L"\\avbd.cur.tmp"));
    }
}

// A commit that cannot finish leaves no half-built folder and the pointer as it was.
TEST_F(BasesTest, AFailedCommitLeavesThePointerAndNoHalfBuiltFolder) {
    std::wstring old = Engine(L"base-1", "1.0.0.1");
    Write(bases + L"\\avbd.cur", QCL::ToNarrow(old));
    // The rename cannot take the name: a file holds it.
    CreateDirectoryW((bases + L"\\tmp").c_str(), nullptr);
    Write(bases + L"\\tmp\\daily.db", "new");
    Write(bases + L"\\base-2", "a file");
    EXPECT_THROW(PromoteStagedBases(bases + L"\\tmp", "1.0.0.1", "1.0.0.2"), std::runtime_error);
    // Fails for another reason, a staging folder that does not exist, and must leave the same
    // state behind.
    EXPECT_THROW(PromoteStagedBases(bases + L"\\no-such-staging", "1.0.0.1", "1.0.0.2"), std::runtime_error);
    EXPECT_EQ(Read(bases + L"\\avbd.cur"), QCL::ToNarrow(old));
    EXPECT_EQ(Read(bases + L"\\base-2"), "a file");
    // A folder still under its building name would be a leftover of the failed commit.
    EXPECT_FALSE(Exists(bases + L"\\" + kBuildingPrefix + L"base-2"));
    EXPECT_EQ(Read(bases + L"\\tmp\\daily.db"), "new") << "the staged files stay for another try";
}
