#include <windows.h>

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "telvar/FileOwner.h"
#include "testsupport/TempFolder.h"

namespace {

namespace fs = std::filesystem;

class FileOwnerTest : public ::testing::Test {
protected:
    void SetUp() override { TestSupport::SetDriveMap("C=" + m_folder.Path().string() + ":fixed"); }
    // Runs before m_folder is destroyed, so the map changes while its folder still exists.
    void TearDown() override { TestSupport::SetDriveMap(""); }
    TestSupport::TempFolder m_folder;
};

TEST_F(FileOwnerTest, PrivateFoldersAndOwnership) {
    ::umask(0);  // a private folder stays private whatever the umask lets through
    ASSERT_TRUE(Platform::CreatePrivateDirectoryW(L"C:\\private"));
    struct stat st;
    ASSERT_EQ(::stat((m_folder.Path() / "private").c_str(), &st), 0);
    // With the umask at 0, a folder made with mode 0777 would show 0777 here, so 0700 must come
    // from the call itself. The mask strips the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An existing folder is refused rather than accepted, so success tells the caller that the
    // folder is new.
    EXPECT_FALSE(Platform::CreatePrivateDirectoryW(L"C:\\private"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ::umask(022);

    Platform::FileOwnership owner{};
    ASSERT_TRUE(Platform::GetFileOwnership(L"C:\\private", &owner));
    EXPECT_TRUE(owner.ownedBySelf);
    EXPECT_FALSE(owner.writableByOthers);
    EXPECT_FALSE(owner.isLink);

    std::ofstream(m_folder.Path() / "shared.txt") << "x";
    // Only the group's bit is added: under umask 022 the file starts as 0644 and becomes 0664, so
    // writableByOthers has to count the group as well.
    fs::permissions(m_folder.Path() / "shared.txt", fs::perms::group_write, fs::perm_options::add);
    ASSERT_TRUE(Platform::GetFileOwnership(L"C:\\shared.txt", &owner));
    EXPECT_TRUE(owner.writableByOthers);

    // A link is described itself, not its target.
    fs::create_directory_symlink(m_folder.Path() / "private", m_folder.Path() / "link");
    ASSERT_TRUE(Platform::GetFileOwnership(L"C:\\link", &owner));
    EXPECT_TRUE(owner.isLink);

    if (::geteuid() == 0) {
        // The test runs with effective id 0 here, so a different id such as 65534 must turn
        // ownedBySelf false.
        ASSERT_EQ(::chown((m_folder.Path() / "shared.txt").c_str(), 65534, 65534), 0);
        ASSERT_TRUE(Platform::GetFileOwnership(L"C:\\shared.txt", &owner));
        EXPECT_FALSE(owner.ownedBySelf);
    }

    EXPECT_FALSE(Platform::GetFileOwnership(L"C:\\missing", &owner));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The parent C:\no does not exist, which is a path error, unlike the absent last name above.
    EXPECT_FALSE(Platform::CreatePrivateDirectoryW(L"C:\\no\\such"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// What tests use to set up another account's files and files that cannot go.
TEST_F(FileOwnerTest, GivingAwayAndUndeletableFiles) {
    std::ofstream(m_folder.Path() / "file.txt") << "x";
    fs::create_symlink(m_folder.Path() / "file.txt", m_folder.Path() / "link");
    Platform::FileOwnership owner{};
    if (::geteuid() != 0) {
        EXPECT_FALSE(Platform::SetFileOwnerAccount(L"C:\\file.txt", 65534, 65534));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(Platform::SetFileUndeletable(L"C:\\file.txt", TRUE));
        GTEST_SKIP() << "giving files away and the immutable flag need root";
    }
    // The link goes to the other account, its target stays ours.
    ASSERT_TRUE(Platform::SetFileOwnerAccount(L"C:\\link", 65534, 65534));
    // Both ends are asked, because a change that followed the link would swap the two answers.
    ASSERT_TRUE(Platform::GetFileOwnership(L"C:\\link", &owner));
    EXPECT_FALSE(owner.ownedBySelf);
    ASSERT_TRUE(Platform::GetFileOwnership(L"C:\\file.txt", &owner));
    EXPECT_TRUE(owner.ownedBySelf);
    ASSERT_TRUE(Platform::SetFileOwnerAccount(L"C:\\file.txt", 65534, 65534));
    ASSERT_TRUE(Platform::GetFileOwnership(L"C:\\file.txt", &owner));
    EXPECT_FALSE(owner.ownedBySelf);
    EXPECT_FALSE(Platform::SetFileOwnerAccount(L"C:\\missing", 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    if (!Platform::SetFileUndeletable(L"C:\\file.txt", TRUE)) {
        // Only a file system without the flag excuses a skip; another error fails the test.
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
        GTEST_SKIP() << "the temp folder's file system keeps no immutable flag";
    }
    // An immutable file can be neither unlinked nor renamed, even by root.
    EXPECT_FALSE(DeleteFileW(L"C:\\file.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(MoveFileW(L"C:\\file.txt", L"C:\\moved.txt"));
    ASSERT_TRUE(Platform::SetFileUndeletable(L"C:\\file.txt", FALSE));
    EXPECT_TRUE(DeleteFileW(L"C:\\file.txt"));
    // A link never lends its target the flag.
    EXPECT_FALSE(Platform::SetFileUndeletable(L"C:\\link", TRUE));
}

TEST_F(FileOwnerTest, GroupsAreGivenByName) {
    std::ofstream(m_folder.Path() / "store.db") << "x";
    const std::string native = (m_folder.Path() / "store.db").string();
    struct stat before;
    ASSERT_EQ(::stat(native.c_str(), &before), 0);
    EXPECT_FALSE(Platform::SetFileGroupByNameW(L"C:\\store.db", L"telvar-no-such-group"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
    struct stat after;
    ASSERT_EQ(::stat(native.c_str(), &after), 0);
    EXPECT_EQ(after.st_gid, before.st_gid) << "a missing group leaves the file's own";
    EXPECT_FALSE(Platform::SetFileGroupByNameW(L"C:\\missing.db", L"root"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another group needs root";
    // Any group of the machine other than the file's own; its name is looked up, not its id.
    struct group* other = nullptr;
    // Stops at the first id from 1 to 99 that has an entry and is not the file's group. A match
    // with the file's group is reset to null so the search goes on, since giving the file its own
    // group would prove nothing.
    for (gid_t gid = 1; gid < 100 && !other; ++gid) {
        other = ::getgrgid(gid);
        if (other && other->gr_gid == before.st_gid)
            other = nullptr;
    }
    if (!other)
        GTEST_SKIP() << "no second group on this machine";
    std::wstring name(other->gr_name, other->gr_name + strlen(other->gr_name));
    // getgrgid answers static storage that a later lookup may overwrite, so the name and id are
    // copied out before the call.
    gid_t wanted = other->gr_gid;
    EXPECT_TRUE(Platform::SetFileGroupByNameW(L"C:\\store.db", name.c_str()));
    ASSERT_EQ(::stat(native.c_str(), &after), 0);
    EXPECT_EQ(after.st_gid, wanted);
    EXPECT_EQ(after.st_uid, before.st_uid);
}

}  // namespace
