/*
 * Tests the Windows file calls on top of a POSIX file system. The fixture maps drive C to a fresh
 * temporary folder, and the tests work from both sides: they prepare with native calls and check
 * through the Windows ones or the other way round, mostly together with the last error. Behaviour
 * with many variants is written as a table of cases run in a loop. Where a second process or
 * private mounts are needed, a forked child does the work, reports to the parent over a pipe and
 * leaves through _exit, so that it never returns into the test framework.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "files/files.h"
#include "testsupport/TempFolder.h"
#include "files/share.h"

namespace {

namespace fs = std::filesystem;

// Drive C is a fresh temporary folder, so Windows paths stay short and every file stays inside it.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::SetDriveMap("C=" + m_folder.Path().string() + ":fixed"); }
    void TearDown() override { TestSupport::SetDriveMap(""); }

    // Turns "scan/a.txt" into C:\scan\a.txt. Characters are widened one by one, so names have to
    // be ASCII. A backslash passes through unchanged, which lets a caller put "scan\\" in front of
    // a pattern. Being static, it can be called from the lambdas without captures in the case
    // tables.
    static std::wstring Win(const std::string& relative) {
        std::wstring path = L"C:\\";
        for (char c : relative)
            path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
        return path;
    }
    std::string Native(const std::string& relative) const { return (m_folder.Path() / relative).string(); }
    // Answers the native path, so a call can be wrapped directly in chmod. Tests also count on it
    // making absent parent folders: nothing else creates "scan" before "scan/a.txt" is written.
    fs::path Write(const std::string& relative, const std::string& content) const {
        return m_folder.WriteFile(relative, content);
    }
    // Reads from the current position to the end. At the end ReadFile succeeds with a count of 0,
    // so the loop has to test n as well; a failed read also stops it and the text read so far is
    // answered.
    static std::string ReadAll(HANDLE h) {
        std::string out;
        char buffer[256];
        DWORD n = 0;
        while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n)
            out.append(buffer, n);
        return out;
    }

    TestSupport::TempFolder m_folder;
};

// One row: the disposition, whether the file is there beforehand, and then what is expected of the
// open, the last error and the content. The error matters on success too.
struct DispositionCase {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;
    const char* contentAfter;  // nullptr: no file
};

// CREATE_ALWAYS and OPEN_ALWAYS open an existing file and still set ERROR_ALREADY_EXISTS, which is
// how a caller learns that the file was there. TRUNCATE_EXISTING empties it as CREATE_ALWAYS does,
// but reports plain success and needs the file to exist.
TEST_F(FilesTest, CreateFileFollowsEachDisposition) {
    const DispositionCase cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(n));
        // A new name for each row (d0, d1 and so on) keeps what one row leaves behind away from
        // the next.
        std::string name = "d" + std::to_string(n++);
        if (c.exists)
            Write(name, "old");
        // No row expects this value, so a successful open that leaves the last error untouched
        // fails the check. Rows with ERROR_SUCCESS need the call to reset it.
        SetLastError(12345);
        HANDLE h = CreateFileW(Win(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(GetLastError(), c.error);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        if (c.contentAfter) {
            EXPECT_EQ(TestSupport::ReadFile(Native(name)), c.contentAfter);
        } else {
            EXPECT_FALSE(fs::exists(Native(name)));
        }
    }
    SetLastError(0);
    // Here the folder is absent, not just the file. That is ERROR_PATH_NOT_FOUND, for
    // CREATE_ALWAYS below as well, because a create does not make parent folders.
    EXPECT_EQ(CreateFileW(Win("missing/x").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(CreateFileW(Win("missing/x").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, ReadWriteSeekAndTruncateMoveThroughTheFile) {
    HANDLE h =
        CreateFileW(Win("data").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
    EXPECT_EQ(n, 10u);
    // From offset 2 the next three bytes are "234", and the read leaves the position at 5.
    EXPECT_EQ(SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
    char buffer[4] = {};
    ASSERT_TRUE(ReadFile(h, buffer, 3, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "234");
    LARGE_INTEGER move, at;
    // Three back from the end of 10 bytes is 7. SetEndOfFile cuts at the current position, so
    // "789" goes and "0123456" is what the file holds at the end.
    move.QuadPart = -3;
    ASSERT_TRUE(SetFilePointerEx(h, move, &at, FILE_END));
    EXPECT_EQ(at.QuadPart, 7);
    ASSERT_TRUE(SetEndOfFile(h));
    // Starts at 1 so that the check below proves the call writes the high half even when it is 0.
    DWORD high = 1;
    EXPECT_EQ(GetFileSize(h, &high), 7u);
    EXPECT_EQ(high, 0u);
    // At the end a read succeeds with nothing; a read at an offset past the end reports the end.
    ASSERT_TRUE(ReadFile(h, buffer, 3, &n, nullptr));
    EXPECT_EQ(n, 0u);
    OVERLAPPED at1 = {};
    // The offset comes from the OVERLAPPED and not from the handle's position. Two of the three
    // bytes asked for remain after offset 5 of 7, and such a short read still succeeds.
    at1.Offset = 5;
    ASSERT_TRUE(ReadFile(h, buffer, 3, &n, &at1));
    EXPECT_EQ(std::string(buffer, n), "56");
    at1.Offset = 100;
    EXPECT_FALSE(ReadFile(h, buffer, 3, &n, &at1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    // The file is 7 bytes long and no seek went beyond that, so 1000 back from wherever the handle
    // stands lies before the start.
    move.QuadPart = -1000;
    EXPECT_FALSE(SetFilePointerEx(h, move, nullptr, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(GetFileType(h), static_cast<DWORD>(FILE_TYPE_DISK));
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(TestSupport::ReadFile(Native("data")), "0123456");

    h = CreateFileW(Win("data").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The access asked for at the open decides, not the file's mode: this same file was written
    // through the earlier handle. Cutting the file counts as writing.
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetEndOfFile(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(h));
    // A closed handle value must be recognised as invalid.
    EXPECT_FALSE(ReadFile(h, buffer, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// One row: access and share mode of two handles opened one after the other. The second opens only
// if the first shares what the second wants to do and the second shares what the first already may
// do.
struct ShareCase {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
};

TEST_F(FilesTest, ShareModesDecideWhetherASecondHandleOpens) {
    constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = GENERIC_READ | GENERIC_WRITE;
    constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE, ALL = SR | SW | SD;
    // In {W, SR | SW, R, SR} the first handle lets others read, so the second's access is fine;
    // but the second shares reading only while the first holds write access, so it fails. {DELETE,
    // ALL, R, SR | SW} fails in the same way, over the delete access that the second does not
    // share.
    const ShareCase cases[] = {
        {R, SR, R, SR, true},       {R, SR, W, ALL, false},  // the first does not share writing
        {W, SR | SW, R, SR, false},                          // the second does not share the first's writing
        {R, 0, R, ALL, false},      {R, ALL, RW, ALL, true},          {RW, SR | SW, RW, SR | SW, true},
        {0, 0, R, 0, true},  // attribute-only handles take no part
        {R, 0, 0, 0, true},         {DELETE, ALL, R, SR | SW, false},
    };
    // All rows use this one file, so both handles must be closed before the next row or their
    // share modes would decide its result.
    Write("shared", "x");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(n++));
        HANDLE first = CreateFileW(Win("shared").c_str(), c.firstAccess, c.firstShare, nullptr, OPEN_EXISTING,
                                   0, nullptr);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        SetLastError(0);
        HANDLE second = CreateFileW(Win("shared").c_str(), c.secondAccess, c.secondShare, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
        if (second != INVALID_HANDLE_VALUE) {
            CloseHandle(second);
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
        CloseHandle(first);
    }
    // Once the exclusive handle is closed, the file opens again.
    HANDLE only = CreateFileW(Win("shared").c_str(), R, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(only, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(only));
    only = CreateFileW(Win("shared").c_str(), R, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(only, INVALID_HANDLE_VALUE);
    CloseHandle(only);
}

TEST_F(FilesTest, ShareModesHoldAgainstAnotherProcessAndForDeletes) {
    Write("locked", "x");
    // Two pipes keep the processes in step: the child writes to ready once its open is done, then
    // waits on release while the parent tries its calls against the open file.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    // The drive map is set before the fork, so the child inherits it and its C:\locked is the same
    // file.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE h = CreateFileW(Win("locked").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
        char c = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        // The child ends with its handle still open. The parent's last checks therefore also show
        // that a share mode ends with the process that held it, without a CloseHandle.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_TRUE(Platform::IsFileOpenElsewhere(Native("locked")));
    // This open shares reading, which is all the child needs; it is refused because the child does
    // not share writing.
    EXPECT_EQ(CreateFileW(Win("locked").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Deleting and moving need a holder that shares deleting, and the child shares reading only.
    // Both must fail, although POSIX itself would unlink or rename an open file.
    EXPECT_FALSE(DeleteFileW(Win("locked").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileExW(Win("locked").c_str(), Win("moved").c_str(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Read access against a read share agrees in both directions, so the file is busy but not
    // closed to everyone.
    HANDLE reader =
        CreateFileW(Win("locked").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    // The child must have ended before the file is tested as free; the release byte alone does not
    // say that its handle is gone.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(Platform::IsFileOpenElsewhere(Native("locked")));
    EXPECT_TRUE(DeleteFileW(Win("locked").c_str()));
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
}

TEST_F(FilesTest, DeleteOnCloseRemovesTheFileWithItsLastHandle) {
    HANDLE h = CreateFileW(Win("temp").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fs::exists(Native("temp")));
    // Others must share deleting with it.
    EXPECT_EQ(CreateFileW(Win("temp").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HANDLE copy = nullptr;
    // The duplicate stands for the same open file, so closing h is not the last close and the file
    // stays until copy is closed as well.
    ASSERT_TRUE(DuplicateHandle(nullptr, h, nullptr, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
    CloseHandle(h);
    EXPECT_TRUE(fs::exists(Native("temp")));
    CloseHandle(copy);
    EXPECT_FALSE(fs::exists(Native("temp")));
}

TEST_F(FilesTest, FoldersOpenOnlyWithBackupSemantics) {
    m_folder.Make("dir");
    EXPECT_EQ(
        CreateFileW(Win("dir").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The flag is what admits a folder. GENERIC_WRITE is accepted too, although POSIX refuses to
    // open a directory for writing, so the access cannot simply be passed down to the native open.
    HANDLE h = CreateFileW(Win("dir").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char c;
    DWORD n;
    // A folder has no bytes to read, and the error says that the operation does not fit rather
    // than that access is lacking.
    EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    // Both halves must come back unchanged, which needs times kept to the 100 ns step of a
    // FILETIME. The two null arguments leave the other times as they are.
    FILETIME written = {0x12345600u, 0x01D00000u};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &written));
    CloseHandle(h);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(Win("dir").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
}

struct AttributeCase {
    const char* name;
    DWORD expected;  // INVALID_FILE_ATTRIBUTES: the last error below
    DWORD error;
};

TEST_F(FilesTest, AttributesComeFromModeNameAndLinks) {
    Write("plain", "x");
    // Mode 0444 has no write bit for the owner, and that is what reads back as
    // FILE_ATTRIBUTE_READONLY.
    chmod(Write("readonly", "x").c_str(), 0444);
    Write(".hidden", "x");
    m_folder.Make("dir");
    fs::create_symlink(Native("plain"), Native("filelink"));
    fs::create_symlink(Native("dir"), Native("dirlink"));
    fs::create_symlink(Native("nothing"), Native("dangling"));
    // The values are compared whole. FILE_ATTRIBUTE_NORMAL stands alone, for a file with nothing
    // else to report. A link describes itself, with the directory bit added when its target is a
    // folder, so dirlink has two bits and a dangling link is still found.
    const AttributeCase cases[] = {
        {"plain", FILE_ATTRIBUTE_NORMAL, 0},
        {"readonly", FILE_ATTRIBUTE_READONLY, 0},
        {".hidden", FILE_ATTRIBUTE_HIDDEN, 0},
        {"dir", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"filelink", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"dirlink", FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0},
        {"dangling", FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"missing", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {"missing/deeper", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(Win(c.name).c_str()), c.expected);
        if (c.expected == INVALID_FILE_ATTRIBUTES) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    EXPECT_EQ(GetFileAttributesA("C:\\readonly"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

TEST_F(FilesTest, SetFileAttributesStoresFlagsAndMapsReadOnlyToTheWriteBit) {
    Write("f", "x");
    const DWORD stored = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    // The four bits go to two places: hidden, system and archive into an extended attribute,
    // read-only into the file's mode. Reading them back has to join both.
    ASSERT_TRUE(SetFileAttributesW(Win("f").c_str(), stored | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(Win("f").c_str()), stored | FILE_ATTRIBUTE_READONLY);
    struct stat st;
    ASSERT_EQ(stat(Native("f").c_str(), &st), 0);
    // 0222 covers the write bits of owner, group and others, and all three must be gone.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // With a buffer size of 0, getxattr answers just the value's length. Above 0 means that the
    // record exists; the negative answer expected after the reset means that it was removed, not
    // stored as 0.
    EXPECT_GT(getxattr(Native("f").c_str(), "user.telvar.attributes", nullptr, 0), 0);

    // A read-only file refuses writers and deletes, root included, until the attribute is cleared.
    EXPECT_EQ(CreateFileW(Win("f").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteFileW(Win("f").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // Setting NORMAL undoes both halves, the write bits as well as the stored record, which is why
    // the delete below now succeeds.
    ASSERT_TRUE(SetFileAttributesW(Win("f").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(Win("f").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_LT(getxattr(Native("f").c_str(), "user.telvar.attributes", nullptr, 0), 0);
    EXPECT_TRUE(DeleteFileW(Win("f").c_str()));
    // The file was just deleted, so there is nothing left to set attributes on.
    EXPECT_FALSE(SetFileAttributesW(Win("f").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // Attributes given at creation are kept.
    HANDLE h = CreateFileW(Win("sys").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    EXPECT_TRUE(WriteFile(h, "ok", 2, &n, nullptr));  // the creating handle may still write
    CloseHandle(h);
    EXPECT_EQ(GetFileAttributesW(Win("sys").c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
}

TEST_F(FilesTest, AFileSystemWithoutExtendedAttributesRefusesStoredAttributesClearly) {
    // ramfs keeps no user extended attributes; it is mounted in a child's own mount namespace.
    fs::path mountPoint = m_folder.Make("ramfs");
    // The child sends one line through this pipe: "skip" when it cannot mount, otherwise six
    // numbers.
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string line = "skip";
        // unshare gives the child its own mount table, and MS_REC | MS_PRIVATE on / keeps later
        // mounts from spreading back to the parent's. The ramfs is therefore seen by the child
        // alone and goes away with it.
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("none", mountPoint.c_str(), "ramfs", 0, nullptr) == 0) {
            Write("ramfs/f", "x");
            std::wstring f = Win("ramfs/f");
            BOOL hidden = SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_HIDDEN);
            // Taken at once, because the next call may change the last error.
            DWORD hiddenError = GetLastError();
            BOOL readOnly = SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_READONLY);
            DWORD attributes = GetFileAttributesW(f.c_str());
            HANDLE stream = CreateFileW((f + L":Zone.Identifier").c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_ALWAYS, 0, nullptr);
            DWORD streamError = GetLastError();
            // The expected line is "0 50 1 1 1 50": hiding fails with 50 (ERROR_NOT_SUPPORTED),
            // setting read-only succeeds, the attributes read back as 1 (FILE_ATTRIBUTE_READONLY),
            // and opening the stream fails, again with 50.
            line = std::to_string(hidden) + " " + std::to_string(hiddenError) + " " +
                   std::to_string(readOnly) + " " + std::to_string(attributes) + " " +
                   std::to_string(stream == INVALID_HANDLE_VALUE) + " " + std::to_string(streamError);
        }
        (void)!write(results[1], line.data(), line.size());
        _exit(0);
    }
    // While the parent held its own copy of the write end, a child that died without writing would
    // leave the read below waiting forever. With it closed, the read answers 0 and the assertion
    // fails instead.
    close(results[1]);
    char buffer[128] = {};
    ssize_t n = read(results[0], buffer, sizeof buffer - 1);
    close(results[0]);
    waitpid(child, nullptr, 0);
    ASSERT_GT(n, 0);
    if (std::string(buffer) == "skip")
        GTEST_SKIP() << "cannot mount ramfs in a private mount namespace here";
    // Hidden cannot be kept and says so; read-only lives in the mode and still works.
    EXPECT_EQ(std::string(buffer), "0 50 1 1 1 50");
}

TEST_F(FilesTest, TimesRoundTripAndCreationTimeIsKeptApart) {
    Write("t", "x");
    // 2001-09-09 01:46:40 UTC, a whole second in Unix time.
    timespec known[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Native("t").c_str(), known, 0), 0);
    // A FILETIME counts 100 ns steps from 1601, ten million to the second, and the second term is
    // the distance from 1601 to 1970. One billion seconds give 10000000000000000 +
    // 116444736000000000 = 126444736000000000.
    const uint64_t knownTicks = 1000000000ull * 10000000ull + 116444736000000000ull;
    HANDLE h =
        CreateFileW(Win("t").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME created, accessed, written;
    ASSERT_TRUE(GetFileTime(h, &created, &accessed, &written));
    // The high half is widened to 64 bits before the shift; as a 32-bit value it could not be
    // shifted by 32.
    auto ticks = [](const FILETIME& t) { return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    EXPECT_EQ(ticks(written), knownTicks);
    EXPECT_EQ(ticks(accessed), knownTicks);
    EXPECT_GT(ticks(created), knownTicks);  // born now, long after the write time set above

    FILETIME newCreated = {0x11111100u, 0x01C00000u}, newWritten = {0x22222200u, 0x01D00000u};
    // The null access time means no change, so the last access time must still be knownTicks
    // afterwards.
    ASSERT_TRUE(SetFileTime(h, &newCreated, nullptr, &newWritten));
    CloseHandle(h);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(Win("t").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(ticks(data.ftCreationTime), ticks(newCreated));
    EXPECT_EQ(ticks(data.ftLastWriteTime), ticks(newWritten));
    EXPECT_EQ(ticks(data.ftLastAccessTime), knownTicks);
    EXPECT_EQ(data.nFileSizeLow, 1u);
    struct stat st;
    ASSERT_EQ(stat(Native("t").c_str(), &st), 0);
    // POSIX offers no way to set a file's birth time, so a creation time given by the caller is
    // kept in an extended attribute. The attribute query above and the search below must both
    // prefer it to the real birth time.
    EXPECT_GT(getxattr(Native("t").c_str(), "user.telvar.ctime", nullptr, 0), 0);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(Win("t").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ticks(found.ftCreationTime), ticks(newCreated));
    FindClose(search);
}

TEST_F(FilesTest, AlternateStreamsLiveInExtendedAttributes) {
    Write("download.exe", "MZ");
    const std::wstring zone = Win("download.exe") + L":Zone.Identifier";
    HANDLE h = CreateFileW(zone.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n;
    ASSERT_TRUE(WriteFile(h, "[ZoneTransfer]\r\n", 16, &n, nullptr));
    // The second write goes on where the first stopped: 16 + 10 bytes make the 26 found in the
    // attribute.
    ASSERT_TRUE(WriteFile(h, "ZoneId=3\r\n", 10, &n, nullptr));
    // More than an extended attribute can hold fails at once and leaves the stream as it was.
    std::string huge(70000, 'x');
    EXPECT_FALSE(WriteFile(h, huge.data(), static_cast<DWORD>(huge.size()), &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    CloseHandle(h);
    // The attribute holds the stream's bytes without a NUL. Zeroing a buffer larger than the 26
    // bytes ends the text for the string comparison.
    char value[64] = {};
    ASSERT_EQ(getxattr(Native("download.exe").c_str(), "user.stream.Zone.Identifier", value, sizeof value),
              26);
    EXPECT_STREQ(value, "[ZoneTransfer]\r\nZoneId=3\r\n");
    // Writing the stream, with CREATE_ALWAYS even, leaves the file's own data alone.
    EXPECT_EQ(TestSupport::ReadFile(Native("download.exe")), "MZ");

    // With the type spelled out, name:Zone.Identifier:$DATA is the same stream as
    // name:Zone.Identifier.
    h = CreateFileW((zone + L":$DATA").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                    nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 26);
    EXPECT_EQ(ReadAll(h), "[ZoneTransfer]\r\nZoneId=3\r\n");
    CloseHandle(h);

    // This deletes the stream and not the file, which is opened again at the end. A second delete
    // reports the stream as not found even though the file exists.
    EXPECT_TRUE(DeleteFileW((zone + L":$DATA").c_str()));
    EXPECT_FALSE(DeleteFileW(zone.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CreateFileW(zone.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // $DATA is the one stream type that is accepted; another one makes the name itself invalid.
    EXPECT_EQ(CreateFileW((Win("download.exe") + L":s:$BAD").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    // The file's own data under its stream spelling.
    h = CreateFileW((Win("download.exe") + L"::$DATA").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll(h), "MZ");
    CloseHandle(h);
}

TEST_F(FilesTest, FindListsMatchingEntriesWithoutFollowingLinks) {
    Write("scan/a.txt", "aaa");
    Write("scan/B.TXT", "b");
    Write("scan/noext", "");
    Write("scan/c.log", "");
    m_folder.Make("scan/sub");
    fs::create_symlink(Native("scan/sub"), Native("scan/link"));
    struct Case {
        const wchar_t* pattern;
        std::vector<std::wstring> names;
    };
    // The order is part of the expectation: the dot entries first, then names sorted without
    // regard to case, so a.txt comes before B.TXT. By the Windows rule "*.*" also matches noext,
    // which has no dot, and patterns ignore case, so "a.TXT" finds a.txt.
    const Case cases[] = {
        {L"*", {L".", L"..", L"a.txt", L"B.TXT", L"c.log", L"link", L"noext", L"sub"}},
        {L"*.*", {L".", L"..", L"a.txt", L"B.TXT", L"c.log", L"link", L"noext", L"sub"}},
        {L"*.txt", {L"a.txt", L"B.TXT"}},
        {L"?.log", {L"c.log"}},
        {L"a.TXT", {L"a.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.pattern)));
        WIN32_FIND_DATAW data;
        HANDLE search = FindFirstFileW((Win("scan\\") + c.pattern).c_str(), &data);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        std::vector<std::wstring> names;
        // FindFirstFileW already delivers an entry, so the body runs once before the first
        // FindNextFileW.
        do {
            names.push_back(data.cFileName);
            // The link leads to a folder. Shown as a reparse point, it tells a caller walking the
            // tree that this is not a plain folder like sub.
            if (names.back() == L"link") {
                EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT,
                          static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));
            }
            if (names.back() == L"a.txt") {
                EXPECT_EQ(data.nFileSizeLow, 3u);
            }
            if (names.back() == L"sub") {
                EXPECT_EQ(data.dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
            }
        } while (FindNextFileW(search, &data));
        // FindNextFileW answers false at the end as well as on a failure, and the last error tells
        // the two apart.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(search));
        EXPECT_EQ(names, c.names);
    }
    WIN32_FIND_DATAW data;
    // The folder exists but nothing in it matches, which is ERROR_FILE_NOT_FOUND; the absent
    // folder below gives ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(FindFirstFileW(Win("scan\\*.exe").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FindFirstFileW(Win("nowhere\\*").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    WIN32_FIND_DATAA narrow;
    HANDLE search = FindFirstFileA("C:\\scan\\c.log", &narrow);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(narrow.cFileName, "c.log");
    FindClose(search);
}

// The attributes a listing of `pattern` gives the entry `name`; INVALID_FILE_ATTRIBUTES when absent.
DWORD ListedAttributes(const std::wstring& pattern, const std::wstring& name) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(pattern.c_str(), &data);
    DWORD found = INVALID_FILE_ATTRIBUTES;
    if (search == INVALID_HANDLE_VALUE)
        return found;
    // Names are compared exactly, case included. The listing runs to its end even after a match,
    // so the one FindClose below serves both outcomes.
    do {
        if (name == data.cFileName)
            found = data.dwFileAttributes;
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return found;
}

TEST_F(FilesTest, FifosSocketsAndDevicesAreListedAsDevicesAndNeverOpened) {
    m_folder.Make("nodes");
    // A native open of a FIFO can block until the other end is opened too, so a call that did not
    // refuse it could hang the test.
    ASSERT_EQ(mkfifo(Native("nodes/fifo").c_str(), 0666), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = Native("nodes/socket");
    // sun_path is a short fixed array, and a long temporary path would not fit. The strict
    // comparison leaves room for the NUL, which copy does not write but the zeroed address
    // supplies.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::vector<std::string> names = {"fifo", "socket"};
    // A device node needs root (CAP_MKNOD); the null device is harmless if the refusal ever failed.
    if (mknod(Native("nodes/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        names.push_back("null");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::wstring path = Win("nodes/" + name);
        std::wstring wide(name.begin(), name.end());
        EXPECT_EQ(
            ListedAttributes(Win("nodes\\*"), wide) & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY),
            static_cast<DWORD>(FILE_ATTRIBUTE_DEVICE));
        EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DEVICE,
                  static_cast<DWORD>(FILE_ATTRIBUTE_DEVICE));
        // Asking for attributes alone is refused too, although such a handle takes no part in
        // sharing. The type of the entry decides, whatever the access.
        for (DWORD access : {DWORD(GENERIC_READ), DWORD(GENERIC_WRITE), DWORD(FILE_READ_ATTRIBUTES)}) {
            HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
            EXPECT_EQ(h, INVALID_HANDLE_VALUE) << access;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << access;
            if (h != INVALID_HANDLE_VALUE)
                CloseHandle(h);
        }
    }
    close(sock);
}

TEST_F(FilesTest, MountPointsInAFolderAreListedAsReparsePoints) {
    // The mounts live in a child's own mount namespace.
    m_folder.Make("mounts/tmp");
    // proc and tmp get mounts in the child, while plain stays an ordinary folder for comparison.
    m_folder.Make("mounts/proc");
    m_folder.Make("mounts/plain");
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string line = "skip";
        // Both mounts have to succeed for the line to be filled in; otherwise "skip" is sent and
        // the test is skipped.
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("none", Native("mounts/tmp").c_str(), "tmpfs", 0, nullptr) == 0 &&
            mount("proc", Native("mounts/proc").c_str(), "proc", 0, nullptr) == 0) {
            line.clear();
            // Each name adds its directory and reparse bits to the line as a decimal number: 16 +
            // 1024 = 1040 for the mounted folders and 16 for the plain one, so "1040 1040 16 ".
            for (const wchar_t* name : {L"tmp", L"proc", L"plain"})
                line += std::to_string(ListedAttributes(Win("mounts\\*"), name) &
                                       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) +
                        " ";
        }
        (void)!write(results[1], line.data(), line.size());
        _exit(0);
    }
    close(results[1]);
    char buffer[128] = {};
    ssize_t n = read(results[0], buffer, sizeof buffer - 1);
    close(results[0]);
    waitpid(child, nullptr, 0);
    ASSERT_GT(n, 0);
    if (std::string(buffer) == "skip")
        GTEST_SKIP() << "cannot mount tmpfs and proc in a private mount namespace here";
    const DWORD mounted = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    EXPECT_EQ(std::string(buffer), std::to_string(mounted) + " " + std::to_string(mounted) + " " +
                                       std::to_string(FILE_ATTRIBUTE_DIRECTORY) + " ");
}

TEST_F(FilesTest, DeleteMoveAndCopyErrorCodes) {
    Write("a", "A");
    Write("b", "B");
    m_folder.Make("dir/inner");
    // The call is stored as a function so that it runs inside the loop, after the last error was
    // reset, and not while the table is built.
    struct Case {
        const char* what;
        std::function<BOOL()> call;
        DWORD error;
    };
    // Similar cases have different codes: an existing target gives ERROR_ALREADY_EXISTS to a move
    // but ERROR_FILE_EXISTS to a copy, and removing a file as a folder gives ERROR_DIRECTORY,
    // while deleting a folder as a file gives ERROR_ACCESS_DENIED.
    const Case cases[] = {
        {"delete missing", [] { return DeleteFileW(Win("zz").c_str()); }, ERROR_FILE_NOT_FOUND},
        {"delete in missing folder", [] { return DeleteFileW(Win("zz/y").c_str()); }, ERROR_PATH_NOT_FOUND},
        {"delete a folder", [] { return DeleteFileW(Win("dir").c_str()); }, ERROR_ACCESS_DENIED},
        {"move onto existing", [] { return MoveFileExW(Win("a").c_str(), Win("b").c_str(), 0); },
         ERROR_ALREADY_EXISTS},
        {"move missing", [] { return MoveFileExW(Win("zz").c_str(), Win("c").c_str(), 0); },
         ERROR_FILE_NOT_FOUND},
        {"copy onto existing", [] { return CopyFileW(Win("a").c_str(), Win("b").c_str(), TRUE); },
         ERROR_FILE_EXISTS},
        {"copy onto itself", [] { return CopyFileW(Win("a").c_str(), Win("a").c_str(), FALSE); },
         ERROR_SHARING_VIOLATION},
        {"copy a folder", [] { return CopyFileW(Win("dir").c_str(), Win("c").c_str(), FALSE); },
         ERROR_ACCESS_DENIED},
        {"make existing folder", [] { return CreateDirectoryW(Win("dir").c_str(), nullptr); },
         ERROR_ALREADY_EXISTS},
        {"make in missing folder", [] { return CreateDirectoryW(Win("zz/y").c_str(), nullptr); },
         ERROR_PATH_NOT_FOUND},
        {"remove non-empty folder", [] { return RemoveDirectoryW(Win("dir").c_str()); }, ERROR_DIR_NOT_EMPTY},
        {"remove a file as folder", [] { return RemoveDirectoryW(Win("a").c_str()); }, ERROR_DIRECTORY},
        {"remove missing folder", [] { return RemoveDirectoryW(Win("zz").c_str()); }, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), c.error);
    }
    // The refused calls must not have touched the contents. Copying a onto itself would empty it
    // if the target were truncated before the check.
    EXPECT_EQ(TestSupport::ReadFile(Native("a")), "A");
    EXPECT_EQ(TestSupport::ReadFile(Native("b")), "B");
}

TEST_F(FilesTest, MoveAndCopyCarryTheFileAcross) {
    Write("src", "payload");
    ASSERT_EQ(setxattr(Native("src").c_str(), "user.stream.Zone.Identifier", "z", 1, 0), 0);
    // TRUE means fail when the target exists; the later copy onto other passes FALSE and
    // overwrites it.
    ASSERT_TRUE(CopyFileW(Win("src").c_str(), Win("copy").c_str(), TRUE));
    EXPECT_EQ(TestSupport::ReadFile(Native("copy")), "payload");
    // Streams go with the copy, so callers that unblock a download delete them on the target too.
    EXPECT_EQ(getxattr(Native("copy").c_str(), "user.stream.Zone.Identifier", nullptr, 0), 1);
    WIN32_FILE_ATTRIBUTE_DATA a, b;
    ASSERT_TRUE(GetFileAttributesExW(Win("src").c_str(), GetFileExInfoStandard, &a));
    ASSERT_TRUE(GetFileAttributesExW(Win("copy").c_str(), GetFileExInfoStandard, &b));
    // The copy takes over the source's write time instead of the moment of copying. The low half
    // changes with every 100 ns step, so it shows a difference at once.
    EXPECT_EQ(a.ftLastWriteTime.dwLowDateTime, b.ftLastWriteTime.dwLowDateTime);

    Write("other", "old");
    ASSERT_TRUE(CopyFileW(Win("src").c_str(), Win("other").c_str(), FALSE));
    EXPECT_EQ(TestSupport::ReadFile(Native("other")), "payload");
    // Without the flag this would be the "move onto existing" failure of the error table.
    ASSERT_TRUE(MoveFileExW(Win("copy").c_str(), Win("other").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(fs::exists(Native("copy")));
    ASSERT_TRUE(MoveFileW(Win("other").c_str(), Win("renamed").c_str()));
    EXPECT_EQ(TestSupport::ReadFile(Native("renamed")), "payload");
    // A folder moves through the same call as a file.
    ASSERT_TRUE(CreateDirectoryW(Win("folder").c_str(), nullptr));
    ASSERT_TRUE(MoveFileExW(Win("folder").c_str(), Win("folder2").c_str(), 0));
    EXPECT_TRUE(RemoveDirectoryW(Win("folder2").c_str()));
    EXPECT_TRUE(DeleteFileA("C:\\renamed"));
    EXPECT_FALSE(fs::exists(Native("renamed")));
}

TEST_F(FilesTest, FullLongAndTempNames) {
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    const Case cases[] = {
        {L"C:\\a\\.\\b\\..\\c", L"C:\\a\\c"},
        {L"c:/x//y/", L"C:\\x\\y\\"},
        {L"C:\\..\\..", L"C:\\"},
        {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
        {L"\\\\srv\\share\\a\\..\\b", L"\\\\srv\\share\\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.in)));
        WCHAR buffer[MAX_PATH];
        EXPECT_EQ(GetFullPathNameW(c.in, MAX_PATH, buffer, nullptr), wcslen(c.out));
        EXPECT_EQ(std::wstring(buffer), c.out);
    }
    // Relative names start at the current folder; a short buffer asks for the size with the NUL.
    m_folder.Make("work");
    // The current folder belongs to the whole process, so it is saved here and put back before the
    // temporary folder goes away.
    std::string before = fs::current_path().string();
    ASSERT_EQ(chdir(Native("work").c_str()), 0);
    WCHAR buffer[MAX_PATH];
    LPWSTR part = nullptr;
    // C:\work\sub\f.txt has 17 characters. Four do not hold it, so the answer is 18, the size with
    // the NUL; with room enough the next call answers 17, the length without it.
    EXPECT_EQ(GetFullPathNameW(L"sub\\f.txt", 4, buffer, &part), wcslen(L"C:\\work\\sub\\f.txt") + 1);
    EXPECT_EQ(GetFullPathNameW(L"sub\\f.txt", MAX_PATH, buffer, &part), wcslen(L"C:\\work\\sub\\f.txt"));
    EXPECT_EQ(std::wstring(buffer), L"C:\\work\\sub\\f.txt");
    // part points into the buffer, at the last name of the path.
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(std::wstring(part), L"f.txt");
    ASSERT_EQ(chdir(before.c_str()), 0);

    Write("Long Name.txt", "");
    std::wstring name = Win("Long Name.txt");
    // Same rule: the path has 16 characters, so a buffer of 3 is answered with 17.
    EXPECT_EQ(GetLongPathNameW(name.c_str(), buffer, 3), name.size() + 1);
    EXPECT_EQ(GetLongPathNameW(name.c_str(), buffer, MAX_PATH), name.size());
    EXPECT_EQ(std::wstring(buffer), name);
    // There is no separate short form here, so the short name is as long as the long one.
    EXPECT_EQ(GetShortPathNameW(name.c_str(), buffer, MAX_PATH), name.size());
    // Unlike GetFullPathNameW, which works on the text alone, this call needs the entry to exist.
    EXPECT_EQ(GetLongPathNameW(Win("gone").c_str(), buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    // The 0 asks the call to choose a number itself and to create the file.
    UINT unique = GetTempFileNameW(L"C:\\", L"telvar", 0, buffer);
    ASSERT_NE(unique, 0u);
    wchar_t expected[32];
    // Three characters of the prefix are used, so "telvar" gives "tel", followed by the number in
    // capital hexadecimal without leading zeros.
    swprintf(expected, 32, L"C:\\tel%X.TMP", unique);
    EXPECT_EQ(std::wstring(buffer), expected);
    EXPECT_NE(GetFileAttributesW(buffer), INVALID_FILE_ATTRIBUTES);  // claimed by creating it
    // The first file still exists, so its number is taken and another one must come back.
    EXPECT_NE(GetTempFileNameW(L"C:\\", L"telvar", 0, buffer), unique);
    // The low 16 bits of a given number count: 0x1234A becomes 0x234A, both in the answer and in
    // the name.
    EXPECT_EQ(GetTempFileNameW(L"C:\\", L"ab", 0x1234A, buffer), 0x234Au);
    EXPECT_EQ(std::wstring(buffer), L"C:\\ab234A.TMP");
    EXPECT_EQ(GetFileAttributesW(buffer), INVALID_FILE_ATTRIBUTES);  // a given number creates nothing
    EXPECT_EQ(GetTempFileNameW(L"C:\\nowhere", L"x", 0, buffer), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(FilesTest, MappingsShareMemoryWithTheFileAndByName) {
    Write("mapped", std::string(100, 'a'));
    HANDLE file = CreateFileW(Win("mapped").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A size of 0 in both halves takes the file's own size, 100 bytes.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(mapping, nullptr);
    CloseHandle(file);  // the mapping keeps the file
    // View offsets must be multiples of the 64 KiB allocation granularity. 4096 would do for mmap
    // on a system with 4 KiB pages, so the call has to check this itself.
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 4096, 10), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
    auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    view[0] = 'Z';
    EXPECT_TRUE(FlushViewOfFile(view, 1));
    EXPECT_TRUE(UnmapViewOfFile(view));
    // The address stopped being a view with the first unmap, so a second one must be refused.
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    CloseHandle(mapping);
    EXPECT_EQ(TestSupport::ReadFile(Native("mapped")), "Z" + std::string(99, 'a'));

    Write("empty", "");
    HANDLE reader =
        CreateFileW(Win("empty").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Size 0 means the file's size, which is 0 as well, and an empty mapping cannot exist.
    EXPECT_EQ(CreateFileMappingW(reader, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_INVALID));
    // A writable mapping needs a handle opened for writing. Without that check, the size of 10
    // would call for growing a file that was opened for reading.
    EXPECT_EQ(CreateFileMappingW(reader, nullptr, PAGE_READWRITE, 0, 10, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(reader);

    // INVALID_HANDLE_VALUE asks for memory without a file, so the size must be given. The last
    // error is checked as well, because creating a name that already exists succeeds too and
    // reports it there.
    HANDLE named =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, L"Local\\TelvarTest");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE opened = OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\TelvarTest");
    ASSERT_NE(opened, nullptr);
    auto* writer = static_cast<char*>(MapViewOfFile(named, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto* seen = static_cast<const char*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 8192));
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(seen, nullptr);
    // The last of the 8192 bytes is written through one view and read through the other, which
    // shows that both cover the full size and the same memory.
    writer[8191] = 'q';
    EXPECT_EQ(seen[8191], 'q');
    UnmapViewOfFile(writer);
    UnmapViewOfFile(seen);
    CloseHandle(opened);
    CloseHandle(named);
    // The name goes with the last handle.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"Local\\TelvarTest"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"NoSuchMapping"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
