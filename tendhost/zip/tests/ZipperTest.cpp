// The zip wrapper: archives written and read back, entry names, times, and entries that would leave the
// target folder or fail their CRC-32.
#include <gtest/gtest.h>

#include <windows.h>

#include <zip.h>

#include <string>
#include <vector>

#include "qcl/StringConv.h"
#include "tendhost/zip/Zipper.h"
#include "testsupport/TempFolder.h"
#include "testsupport/ZipSample.h"

namespace fs = std::filesystem;

namespace {

// CZipper and CUnzipper take narrow Windows paths, while the tests build theirs as fs::path.
std::string Win(const fs::path& native) {
    return QCL::ToNarrow(TestSupport::WinPath(native));
}

// Lists names in the order the entries were added, with "\" as GetFileInfo returns them. An
// archive that does not open gives an empty list.
std::vector<std::string> EntryNames(const std::string& archive) {
    CUnzipper unzipper(archive);
    std::vector<std::string> names;
    for (bool more = unzipper.GotoFirstFile(); more; more = unzipper.GotoNextFile()) {
        CUnzipper::FileInfo info;
        if (unzipper.GetFileInfo(info))
            names.push_back(info.name);
    }
    return names;
}

// One stored entry whose header announces `crc` whatever its data is.
void WriteStoredEntry(const fs::path& file, const std::string& name, const std::string& data, uLong crc) {
    zipFile zip = zipOpen64(file.c_str(), APPEND_STATUS_CREATE);
    // A failed ASSERT returns from this helper alone; the calling test goes on and fails at its
    // own checks.
    ASSERT_NE(zip, nullptr);
    zip_fileinfo info{};
    // The final 1 asks for raw mode: minizip writes the bytes as given and computes no checksum,
    // leaving the size and CRC to the raw close call. Method 0 means the data is stored
    // uncompressed.
    ASSERT_EQ(zipOpenNewFileInZip2(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZipRaw(zip, data.size(), crc), ZIP_OK);
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

}  // namespace

TEST(ZipperTest, EntryNamesFollowTheRootFolder) {
    TestSupport::TempFolder temp;
    temp.WriteFile("root/a.txt", "alpha");
    temp.WriteFile("root/sub/b.txt", "beta");
    temp.WriteFile("outside.txt", "gamma");
    std::string root = Win(temp.Path() / "root");
    std::string archive = Win(temp.Path() / "out.zip");
    {
        CZipper zipper(archive, root);
        EXPECT_EQ(zipper.RootFolder(), root + "\\");
        EXPECT_TRUE(zipper.AddFile("a.txt"));
        // The relative and the absolute spelling of one file both become "sub/b.txt". The archive
        // takes the duplicate, so the list below has that name twice.
        EXPECT_TRUE(zipper.AddFile(".\\sub\\b.txt"));
        EXPECT_TRUE(zipper.AddFile(root + "\\sub\\b.txt"));
        EXPECT_TRUE(zipper.AddFile(root + "\\sub\\b.txt", true));
        // The file does exist at that place, so it is the path rule that refuses it and not a
        // failed open. The next call checks the same for an absolute path.
        EXPECT_FALSE(zipper.AddFile("..\\outside.txt"));
        EXPECT_FALSE(zipper.AddFile(Win(temp.Path() / "outside.txt")));
        EXPECT_TRUE(zipper.AddFile(Win(temp.Path() / "outside.txt"), true));
        EXPECT_FALSE(zipper.AddFile("missing.txt"));
        EXPECT_TRUE(zipper.Close());
        // Closing drops the handle, so a name that worked before is now refused.
        EXPECT_FALSE(zipper.AddFile("a.txt"));
    }
    // Five of the eight calls before Close succeeded. The refused paths and the missing file left
    // no entries behind.
    EXPECT_EQ(EntryNames(archive),
              (std::vector<std::string>{"a.txt", "sub\\b.txt", "sub\\b.txt", "b.txt", "outside.txt"}));
    // Without a root the archive's own folder is the root.
    CZipper beside(Win(temp.Path() / "second.zip"));
    EXPECT_EQ(beside.RootFolder(), Win(temp.Path()) + "\\");
    EXPECT_TRUE(beside.AddFile("outside.txt"));
    EXPECT_FALSE(CZipper().Open(""));
}

TEST(ZipperTest, ExtractionKeepsDataNamesAndTimes) {
    TestSupport::TempFolder temp;
    // 100000 bytes make 48 full blocks of 2048 and a last one of 1696, so both copy loops run many
    // times and also meet a partial block. The letters set at every seventh position make shifted
    // or lost blocks show in the comparison.
    std::string big(100000, 'x');
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('a' + i % 26);
    temp.WriteFile("src/Sub/Deep.TXT", big);
    temp.WriteFile("src/top.bin", "top");
    std::string archive = Win(temp.Path() / "update.qaf");
    {
        // The inner scope matters: the destructor writes the central directory and releases the
        // exclusive handle before the archive is opened for reading.
        CZipper zipper(archive, Win(temp.Path() / "src"));
        ASSERT_TRUE(zipper.AddFile("Sub\\Deep.TXT"));
        ASSERT_TRUE(zipper.AddFile("top.bin"));
    }
    CUnzipper unzipper(archive);
    // The default folder drops whatever extension the archive has, not just ".zip".
    EXPECT_EQ(unzipper.DefaultFolder(), Win(temp.Path() / "update"));
    ASSERT_TRUE(unzipper.GotoFile("sub/deep.txt"));
    // Without `ignorePath` the whole stored name must match, and this entry is stored as
    // "Sub/Deep.TXT".
    EXPECT_FALSE(unzipper.GotoFile("deep.txt"));
    ASSERT_TRUE(unzipper.GotoFile("DEEP.txt", true));
    CUnzipper::FileInfo info;
    ASSERT_TRUE(unzipper.GetFileInfo(info));
    // The search ignored case, but the name comes back in its stored spelling.
    EXPECT_EQ(info.name, "Sub\\Deep.TXT");
    EXPECT_EQ(info.uncompressedSize, big.size());

    // No target: the folder beside the archive named like it.
    ASSERT_TRUE(unzipper.ExtractCurrentFile());
    EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "update" / "Sub" / "Deep.TXT"), big);
    // The entry is still current after the first extraction, so no second search is needed. With
    // `ignorePath` the "Sub" folder is left out.
    ASSERT_TRUE(unzipper.ExtractCurrentFile(Win(temp.Path() / "flat"), true));
    EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "flat" / "Deep.TXT"), big);

    // The file carries the entry's stored time.
    HANDLE file = CreateFileA((Win(temp.Path() / "flat") + "\\Deep.TXT").c_str(), GENERIC_READ,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME created{}, written{}, local{};
    ASSERT_TRUE(GetFileTime(file, &created, nullptr, &written));
    CloseHandle(file);
    SYSTEMTIME stamp{};
    // File times are UTC and the entry's time is local, so the file's time is converted before the
    // fields are compared.
    ASSERT_TRUE(FileTimeToLocalFileTime(&written, &local));
    ASSERT_TRUE(FileTimeToSystemTime(&local, &stamp));
    EXPECT_EQ(stamp.wYear, info.time.wYear);
    EXPECT_EQ(stamp.wMonth, info.time.wMonth);
    EXPECT_EQ(stamp.wDay, info.time.wDay);
    EXPECT_EQ(stamp.wHour, info.time.wHour);
    EXPECT_EQ(stamp.wMinute, info.time.wMinute);
    // The comparison is with the entry and not with the source file, because zip times count in
    // steps of two seconds: 13 seconds would be stored as 12.
    EXPECT_EQ(stamp.wSecond, info.time.wSecond);
    // Extraction sets the creation and write times from one value, so they must be equal to the
    // last tick.
    EXPECT_EQ(CompareFileTime(&created, &written), 0);
}

TEST(ZipperTest, FolderEntriesAreMadeInsideTheTarget) {
    TestSupport::TempFolder temp;
    fs::path archive = temp.Path() / "folders.zip";
    // The first entry has no data and is a folder by its trailing slash alone, which extraction
    // must turn into a folder and not an empty file.
    ASSERT_TRUE(EngineSamples::WriteZip(archive, {{"docs/", ""}, {"docs/readme.txt", "read me"}}));
    CUnzipper unzipper(Win(archive));
    std::string target = Win(temp.Path() / "target");
    // Extracting does not move the current entry, so it can be mixed with GotoNextFile in one
    // walk.
    for (bool more = unzipper.GotoFirstFile(); more; more = unzipper.GotoNextFile())
        EXPECT_TRUE(unzipper.ExtractCurrentFile(target));
    EXPECT_TRUE(fs::is_directory(temp.Path() / "target" / "docs"));
    EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "target" / "docs" / "readme.txt"), "read me");
}

TEST(ZipperTest, EntriesThatLeaveTheTargetAreRefused) {
    // The names cover climbing at the start, climbing after a normal folder, both separators, a
    // rooted path, a drive letter, and a path that resolves to the target itself.
    const char* names[] = {"../x.txt", "a/../../x.txt", "..\\x.txt", "/etc/x.txt", "C:\\x.txt", "a/.."};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TestSupport::TempFolder temp;
        fs::path archive = temp.Path() / "evil.zip";
        ASSERT_TRUE(EngineSamples::WriteZip(archive, {{name, "payload"}}));
        CUnzipper unzipper(Win(archive));
        ASSERT_TRUE(unzipper.GotoFirstFile());
        EXPECT_FALSE(unzipper.ExtractCurrentFile(Win(temp.Path() / "in" / "target")));
        // The target lies two levels down so that an escape would land inside the temporary
        // folder: "../x.txt" would become "in/x.txt", which these checks would find.
        EXPECT_FALSE(fs::exists(temp.Path() / "in" / "x.txt"));
        EXPECT_FALSE(fs::exists(temp.Path() / "x.txt"));
    }
    // Two dots inside a longer name do not climb. The rule must look at whole path parts, or valid
    // names like these would be refused.
    EXPECT_TRUE(CUnzipper::IsSafeEntryName("a\\b..c\\d.txt"));
    EXPECT_TRUE(CUnzipper::IsSafeEntryName("..name"));
}

TEST(ZipperTest, EntryWithAWrongCrcFailsAndLeavesNoFile) {
    TestSupport::TempFolder temp;
    fs::path archive = temp.Path() / "bad.zip";
    std::string data = "the data that was stored";
    uLong good = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    // Flipping one bit guarantees a checksum that differs from the right one while the data stays
    // readable.
    WriteStoredEntry(archive, "file.txt", data, good ^ 0x1);
    CUnzipper unzipper(Win(archive));
    ASSERT_TRUE(unzipper.GotoFile("file.txt"));
    // The data is written to disk in full before the mismatch shows at the closing of the entry,
    // so the missing file proves it was deleted afterwards.
    EXPECT_FALSE(unzipper.ExtractCurrentFile(Win(temp.Path() / "out")));
    EXPECT_FALSE(fs::exists(temp.Path() / "out" / "file.txt"));

    // The same data with its right checksum extracts into the same folder, which shows that the
    // checksum alone caused the failure above.
    fs::path fine = temp.Path() / "good.zip";
    WriteStoredEntry(fine, "file.txt", data, good);
    CUnzipper reader(Win(fine));
    ASSERT_TRUE(reader.GotoFile("FILE.TXT"));
    EXPECT_TRUE(reader.ExtractCurrentFile(Win(temp.Path() / "out")));
    EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "out" / "file.txt"), data);
}
