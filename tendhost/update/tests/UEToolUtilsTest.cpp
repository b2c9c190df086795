// File and version utilities and the log compression.
#include <cstdlib>

#include "ToolFixture.h"

using UpdateTest::ToolTest;

// The text is judged by its separators: three dots make a four-part version, which leaves slot 0
// at its preset, and four dots make a five-part one, which starts at slot 0. An empty part still
// counts towards the form but takes no slot, so "1..3.4" is accepted and gives 1, 3, 4 in slots 1
// to 3 with slot 4 unwritten. A part that is not a number, as in "1.2.x.4", is stored as 0.
TEST(VersionTest, ParseVersion) {
    struct Case {
        const char* text;
        bool ok;
        VersionRecord expected;
    } cases[] = {
        {"1.2.3.4", true, {{-1, 1, 2, 3, 4}}},
        {"5.1.2.3.4", true, {{5, 1, 2, 3, 4}}},
        {"1.2.3", false, {{-1, -1, -1, -1, -1}}},
        {"1.2.3.4.5.6", false, {{-1, -1, -1, -1, -1}}},
        {"", false, {{-1, -1, -1, -1, -1}}},
        {"1..3.4", true, {{-1, 1, 3, 4, -1}}},
        {"10.20.30.40\r\n", true, {{-1, 10, 20, 30, 40}}},
        {"1.2.x.4", true, {{-1, 1, 2, 0, 4}}},
        {".1.2.3", true, {{-1, 1, 2, 3, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VersionRecord version;
        // The preset -1 marks a slot the parser has not written, so the expected records also
        // prove that refused text leaves the record untouched.
        for (int32_t& slot : version.slot)
            slot = -1;
        EXPECT_EQ(CUETool::ParseVersion(c.text, version), c.ok);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(version.slot[i], c.expected.slot[i]) << "slot " << i;
    }
}

TEST_F(ToolTest, VersionFileStaysLockedForTheCaller) {
    std::string path = File("app.ver", "3.1.4.1\r\n");
    VersionRecord version;
    HANDLE handle = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(CUETool::ReadVersionFile(path, version, handle));
    EXPECT_EQ(version.slot[1], 3);
    EXPECT_EQ(version.slot[4], 1);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // This open asks for reading and shares reading, which two ordinary readers could do side by
    // side. The sharing violation therefore shows that the handle from ReadVersionFile keeps such
    // readers out until the caller closes it.
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // On success the caller owns the handle and has to close it, or the version file stays locked.
    CloseHandle(handle);
    EXPECT_FALSE(CUETool::ReadVersionFile(Win(temp.Path() / "none.ver"), version, handle));
}

TEST_F(ToolTest, FileUtilities) {
    std::string source = File("src.bin", "payload");
    std::string target = Win(temp.Path() / "dst.bin");
    EXPECT_EQ(GetFileSizeByName(source), 7);
    // A missing file gives -1, which cannot be mistaken for the size of a real file.
    EXPECT_EQ(GetFileSizeByName(Win(temp.Path() / "none")), -1);

    // With true as the last argument the source is gone after a successful copy, so the call works
    // as a move.
    ASSERT_TRUE(CUETool::CopyFileUnblocked(source, target, true));
    EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "dst.bin"), "payload");
    EXPECT_EQ(GetFileSizeByName(source), -1);
    // Onto an existing target the copy fails and changes nothing.
    std::string other = File("other.bin", "other");
    EXPECT_FALSE(CUETool::CopyFileUnblocked(other, target, true));
    EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "dst.bin"), "payload");
    EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "other.bin"), "other");

    // The downloaded-file marks go from both files.
    std::string marked = File("marked.bin", "data");
    HANDLE stream = CreateFileA((marked + ":Zone.Identifier").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, 0, nullptr);
    // Named streams depend on the file system, so this part is skipped where the mark cannot be
    // created.
    if (stream != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(stream, "[ZoneTransfer]", 14, &written, nullptr);
        CloseHandle(stream);
        std::string copy = Win(temp.Path() / "marked-copy.bin");
        ASSERT_TRUE(CUETool::CopyFileUnblocked(marked, copy, false));
        // The attributes of a stream's name can be read while the stream exists, so the invalid
        // value means that the mark is gone.
        for (const std::string& name : {marked, copy})
            EXPECT_EQ(GetFileAttributesA((name + ":Zone.Identifier").c_str()), INVALID_FILE_ATTRIBUTES)
                << name;
        EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "marked-copy.bin"), "data");
    }

    EXPECT_FALSE(CUETool::ShellOpen(Win(temp.Path() / "absent.exe"), "", false));
    EXPECT_TRUE(CUETool::IsWindowsNT());
    EXPECT_EQ(PathJoin("C:\\a", "b.txt"), "C:\\a\\b.txt");
    EXPECT_EQ(PathJoin("C:\\a\\", "b.txt"), "C:\\a\\b.txt");
}

TEST_F(ToolTest, GzipFileRoundTripsThroughZcat) {
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "2026-12-27 01:00:00 update line " + std::to_string(i) + "\r\n";
    std::string source = File("update.log", text);
    std::string target = Win(temp.Path() / "upd2612270100.dat");
    ASSERT_EQ(GzipFile(source, target), 0);
    EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "update.log"), text);
    // zcat goes by the gzip header and not by the file's extension, so the ".dat" name is no
    // obstacle and the format is checked by a separate tool.
    std::string command = "zcat '" + (temp.Path() / "upd2612270100.dat").string() + "' > '" +
                          (temp.Path() / "unpacked.log").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(TestSupport::ReadFile(temp.Path() / "unpacked.log"), text);

    std::string empty = File("empty.log", "");
    // An empty source is reported as a failure although the target has already been created, while
    // a missing source leaves no target. The return value, not the target's existence, tells
    // whether the archive is good.
    EXPECT_EQ(GzipFile(empty, Win(temp.Path() / "empty.dat")), -1);
    EXPECT_TRUE(std::filesystem::exists(temp.Path() / "empty.dat"));
    EXPECT_EQ(GzipFile(Win(temp.Path() / "none.log"), Win(temp.Path() / "none.dat")), -1);
    EXPECT_FALSE(std::filesystem::exists(temp.Path() / "none.dat"));
}
