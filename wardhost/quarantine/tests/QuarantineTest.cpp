// The quarantine over two fixed drives: add, restore and delete, loading at start, progress, and the
// ownership rules for the folder and the containers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "QuarantineFixture.h"

#include "telvar/FileOwner.h"
#include "telvar/SystemTest.h"
#include "wardhost/quarantine/Quarantine.h"

using namespace QuarantineTests;
using Quarantine::CQuarantine;

namespace {

// Gives a file (a link itself) to another account.
void GiveAway(const fs::path& path) {
    // A refused change of owner ends this helper only. The calling test goes on, with the failure
    // already recorded.
    ASSERT_TRUE(Platform::SetFileOwnerAccount(TestSupport::WinPath(path).c_str(), 65534, 65534))
        << GetLastError();
}

// Both flags are true, so a flag lost on the way to an entry or through a container shows up as
// false.
AvCore::Threat ThreatAt(const std::wstring& path, const std::wstring& name = L"Telvar.Test.Pattern") {
    AvCore::Threat threat;
    threat.id = 7;
    threat.name = name;
    threat.path = path;
    threat.type = AvCore::ObjectTypeFile;
    threat.isSuspected = true;
    threat.canDisinfect = true;
    return threat;
}

// An empty answer means that nothing was thrown. Exceptions outside the quarantine family pass
// through and fail the test. An ASSERT inside `action` leaves only the lambda, so it too gives an
// empty answer.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Quarantine::QuarantineException& e) {
        return e.what();
    }
    return "";
}

// Waits (without a time limit: ctest's own time-out ends a hung test) until loading is over.
class LoadingWatch {
public:
    // The slots are connected in the constructor, so a watch has to exist before the first
    // AttachDisk. A signal sent earlier would not be counted, and WaitFinished would then wait for
    // a start that has already passed.
    explicit LoadingWatch(CQuarantine& quarantine) : m_quarantine(quarantine) {
        m_connections.emplace_back(quarantine.LoadingStarted.connect([this] { Count(m_started); }));
        m_connections.emplace_back(quarantine.LoadingFinished.connect([this] { Count(m_finished); }));
        m_connections.emplace_back(
            quarantine.EntryAdded.connect([this](int32_t id, const Quarantine::Entry&) {
                std::lock_guard<std::mutex> lock(m_lock);
                // Progress is sampled inside the signal, so every added entry leaves one value,
                // taken at the moment it was reported. The slot may run on a loading thread, hence
                // the lock.
                m_progress.push_back(m_quarantine.GetProgress());
                m_ids.push_back(id);
            }));
    }
    // The deadline only guards against a hang.
    bool WaitFinished(int started) {
        // True means that at least `started` starts were seen and each has its finish. That can
        // also be a pause between two loaders: with one start and one finish counted, a second
        // loader may still be about to begin. Callers with several disks therefore check
        // GetProgress as well and wait again.
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return m_started >= started && m_finished == m_started; });
    }
    std::vector<int32_t> Progress() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_progress;
    }
    int Started() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_started;
    }

private:
    // The counter is passed by reference so that both signals share this code. It changes under
    // the lock that the waiting thread's condition reads it with, so no wake-up is lost.
    void Count(int& counter) {
        std::lock_guard<std::mutex> lock(m_lock);
        ++counter;
        m_changed.notify_all();
    }

    CQuarantine& m_quarantine;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_started = 0, m_finished = 0;
    std::vector<int32_t> m_progress, m_ids;
    // Declared last and so destroyed first: the slots are disconnected while the lock and the
    // counters they use still exist.
    std::vector<boost::signals2::scoped_connection> m_connections;
};

class QuarantineTest : public DrivesFixture {
protected:
    // A quarantine that has loaded the given disks.
    std::unique_ptr<CQuarantine> Loaded(std::initializer_list<wchar_t> disks) {
        // Starting without disks leaves time to connect the watch before loading begins. The
        // default constructor attaches the fixed drives itself, too early for that.
        auto quarantine = std::make_unique<CQuarantine>(CQuarantine::NoDisks{});
        LoadingWatch watch(*quarantine);
        for (wchar_t disk : disks)
            quarantine->AttachDisk(disk);
        // EXPECT is used because ASSERT needs a function that returns void. On a time-out the
        // quarantine is still returned, with the failure recorded.
        EXPECT_TRUE(watch.WaitFinished(1));
        // A second loader may start after the first has finished.
        for (int round = 0; round < 100 && quarantine->GetProgress() != -1; ++round)
            EXPECT_TRUE(watch.WaitFinished(watch.Started()));
        // -1 is the progress value for no loading under way.
        EXPECT_EQ(quarantine->GetProgress(), -1);
        return quarantine;
    }

    // Quarantines a fresh file on D; answers its id.
    int32_t AddSample(CQuarantine& quarantine, const std::string& relative, const std::string& content) {
        // Add copies the file and leaves it in place, so the sample still exists on D afterwards.
        // Tests that restore to the same path have to reckon with it.
        return quarantine.Add(ThreatAt(MakeFile(L'D', relative, content)), 0);
    }
};

TEST_F(QuarantineTest, RestoredFileComesBackWithItsBytesAttributesAndTimes) {
    auto quarantine = Loaded({L'c', L'd'});
    std::string content;
    // 31 is odd, so i * 31 runs through all 256 byte values before it repeats, and the content
    // includes zeros and bytes with the top bit set.
    for (int i = 0; i < 10000; ++i)
        content.push_back(static_cast<char>(i * 31));
    std::wstring path = MakeFile(L'D', "users/alice/infected.exe", content);
    // The three times differ in both halves, so a swapped field or a lost high part cannot go
    // unnoticed.
    const FILETIME created{0x11111100, 0x01d00000}, accessed{0x22222200, 0x01d90000},
        written{0x33333300, 0x01d80000};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(file, &created, &accessed, &written));
    CloseHandle(file);
    const DWORD attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
    // The attributes come after the times, because a read-only file can no longer be opened with
    // GENERIC_WRITE.
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), attributes));

    std::vector<int32_t> added;
    // The slot appends to a plain vector without a lock. That works because loading is over and
    // Add sends the signal before it returns, as the check right after the call requires.
    boost::signals2::scoped_connection on =
        quarantine->EntryAdded.connect([&](int32_t id, const Quarantine::Entry& entry) {
            added.push_back(id);
            EXPECT_EQ(entry.OriginalPath, path);
        });
    int32_t id = quarantine->Add(ThreatAt(path), 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(added, std::vector<int32_t>{1});

    Quarantine::Entry entry;
    ASSERT_TRUE(quarantine->GetEntry(id, entry));
    EXPECT_EQ(entry.ThreatName, L"Telvar.Test.Pattern");
    EXPECT_TRUE(entry.CanDisinfect);
    EXPECT_TRUE(entry.IsSuspected);
    EXPECT_EQ(entry.Source, 0);
    // A result of 0 from rfind with start position 0 means that the path begins with this text.
    EXPECT_EQ(entry.ContainerPath.rfind(L"D:\\TLV.QUAR\\", 0), 0u);
    EXPECT_EQ(entry.ContainerPath.substr(entry.ContainerPath.size() - 5), L".tlqr");
    // The folder with its closing backslash takes 12 characters, the file's own name 36 and the
    // extension 5.
    EXPECT_EQ(entry.ContainerPath.size(), 12u + 36u + 5u);

    // The folder is the service's own, hidden and system; the file stays where it was.
    EXPECT_EQ(fs::status(QuarantineFolder(L'D')).permissions() & fs::perms::all, fs::perms::owner_all);
    // Ownership is asked for through the Windows path, while the permission bits above are read
    // from the native folder.
    Platform::FileOwnership ownership{};
    ASSERT_TRUE(Platform::GetFileOwnership(L"D:\\TLV.QUAR", &ownership));
    EXPECT_TRUE(ownership.ownedBySelf);
    DWORD folderAttributes = GetFileAttributesW(L"D:\\TLV.QUAR");
    // The mask keeps other attributes out of the comparison, so only these three must be set.
    EXPECT_EQ(folderAttributes & (FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY),
              static_cast<DWORD>(FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);

    // DeleteFileW refuses a read-only file, so the attribute has to go first.
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    // With the whole tree gone, Restore has to make users and alice again before it can write the
    // file.
    fs::remove_all(Native(L'D') / "users");
    quarantine->Restore(id, entry.OriginalPath, false);

    WIN32_FILE_ATTRIBUTE_DATA restored{};
    // Attributes and times are queried before the content is read further down, since reading a
    // file can move its access time.
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &restored));
    EXPECT_EQ(restored.dwFileAttributes, attributes);
    EXPECT_EQ(restored.ftCreationTime.dwLowDateTime, created.dwLowDateTime);
    EXPECT_EQ(restored.ftCreationTime.dwHighDateTime, created.dwHighDateTime);
    EXPECT_EQ(restored.ftLastAccessTime.dwLowDateTime, accessed.dwLowDateTime);
    EXPECT_EQ(restored.ftLastAccessTime.dwHighDateTime, accessed.dwHighDateTime);
    EXPECT_EQ(restored.ftLastWriteTime.dwLowDateTime, written.dwLowDateTime);
    EXPECT_EQ(restored.ftLastWriteTime.dwHighDateTime, written.dwHighDateTime);
    // Equal bytes show that the masking in the container was undone for each byte value.
    EXPECT_EQ(Bytes(Native(L'D') / "users/alice/infected.exe"), content);
    // Nothing but the restored file beside it, and the entry stays.
    EXPECT_EQ(FilesIn(Native(L'D') / "users/alice"), std::vector<std::string>{"infected.exe"});
    EXPECT_TRUE(quarantine->GetEntry(id, entry));
}

TEST_F(QuarantineTest, ContainersAreLoadedAgainAtTheNextStart) {
    Quarantine::Entry before;
    {
        // The inner block destroys the first quarantine, so the second one can know the entry only
        // from the container on disk.
        auto first = Loaded({L'c', L'd'});
        int32_t id = AddSample(*first, "docs/x.doc", "payload");
        ASSERT_TRUE(first->GetEntry(id, before));
    }
    auto second = Loaded({L'c', L'd'});
    Quarantine::EntryMap entries;
    second->GetEntries(entries);
    ASSERT_EQ(entries.size(), 1u);
    const Quarantine::Entry& after = entries.begin()->second;
    // The container layout has no field for an id. The 1 is the number the new object gives to the
    // first entry it loads.
    EXPECT_EQ(entries.begin()->first, 1);
    // The letter comes from the disk that holds the container.
    EXPECT_EQ(_wcsicmp(after.OriginalPath.c_str(), L"D:\\docs\\x.doc"), 0);
    EXPECT_EQ(after.ThreatName, before.ThreatName);
    EXPECT_EQ(after.QuarantineTime, before.QuarantineTime);
    EXPECT_EQ(after.Source, 0);
    EXPECT_EQ(after.Type, 1);
    // Both flags were true in the threat, so they must have been read back from the object's flag
    // byte.
    EXPECT_TRUE(after.IsSuspected);
    EXPECT_TRUE(after.CanDisinfect);
    // The comparison ignores case because the folder was opened as "d:" at loading, while Add took
    // the letter from the threat's path.
    EXPECT_EQ(_wcsicmp(after.ContainerPath.c_str(), before.ContainerPath.c_str()), 0);
}

TEST_F(QuarantineTest, LoadingSkipsWhatItCannotTrust) {
    fs::path good, foreign, open, damaged, oversize;
    {
        auto quarantine = Loaded({L'd'});
        // Each name serves as file name and as content. The original path can then be used to find
        // the container, whose own name is not known beforehand.
        for (const char* name : {"good", "foreign", "open", "damaged", "oversize"})
            AddSample(*quarantine, name, name);
        Quarantine::EntryMap entries;
        quarantine->GetEntries(entries);
        std::map<std::wstring, fs::path> byName;
        for (const auto& [id, entry] : entries) {
            // Dropping 12 characters removes "D:\TLV.QUAR\" and leaves the container's file name,
            // which is looked up in the native folder.
            std::wstring file = entry.ContainerPath.substr(12);
            byName[entry.OriginalPath] = QuarantineFolder(L'D') / std::string(file.begin(), file.end());
        }
        good = byName[L"D:\\good"], foreign = byName[L"D:\\foreign"], open = byName[L"D:\\open"];
        damaged = byName[L"D:\\damaged"];
        oversize = byName[L"D:\\oversize"];
    }
    // From here on each container but "good" gets one fault of its own: a foreign owner, write
    // access for others, an unknown format version and a wrong size.
    GiveAway(foreign);
    fs::permissions(open, fs::perms::others_write, fs::perm_options::add);
    std::string bytes = Bytes(damaged);
    // Byte 7 is the format version, written as 1.
    bytes[7] = 2;
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
    // The object's size points past the end of the file.
    bytes = Bytes(oversize);
    // Offset 160 is the lowest byte of the object's size: 148 for the record plus 12 within the
    // object header. The content "oversize" has 8 bytes, so a size of 100 reaches 92 bytes past
    // the end.
    bytes[148 + 12] = 100;
    std::ofstream(oversize, std::ios::binary | std::ios::trunc) << bytes;
    // The two extra files differ in their ending. ".!TLQR" marks a container whose creation did
    // not finish, and loading removes it. The name ending in ".bak" only contains ".tlqr" and must
    // be left alone.
    std::ofstream(QuarantineFolder(L'D') / "left.!TLQR") << "partial";
    std::ofstream(QuarantineFolder(L'D') / "kept.tlqr.bak") << "other";

    // The capture spans all of Loaded, because the messages come while the disk is being loaded.
    // Loaded waits for the end, so the text is complete when it is read.
    testing::internal::CaptureStdout();
    auto quarantine = Loaded({L'd'});
    std::string output = testing::internal::GetCapturedStdout();

    Quarantine::EntryMap entries;
    quarantine->GetEntries(entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(_wcsicmp(entries.begin()->second.OriginalPath.c_str(), L"D:\\good"), 0);
    EXPECT_FALSE(fs::exists(QuarantineFolder(L'D') / "left.!TLQR"));
    EXPECT_TRUE(fs::exists(QuarantineFolder(L'D') / "kept.tlqr.bak"));
    // A refused container is skipped, not deleted.
    EXPECT_TRUE(fs::exists(foreign));
    // The letter appears in lower case because it is printed as it was given to AttachDisk.
    EXPECT_NE(output.find("[DEBUG] Loading disk: d\n"), std::string::npos);
    EXPECT_NE(output.find("[DEBUG] Quarantine folder: d:\\TLV.QUAR\n"), std::string::npos);
    EXPECT_NE(
        output.find(
            "[WARN] Partially created quarantine container found. Deleting. : d:\\TLV.QUAR\\left.!TLQR"),
        std::string::npos);
    EXPECT_NE(output.find("[WARN] Failed to load container : Quarantine error: Validation error\n"),
              std::string::npos);
    EXPECT_NE(output.find("[WARN] Failed to load container : Quarantine error: Corrupted file\n"),
              std::string::npos);
    EXPECT_NE(output.find("[WARN] Failed to load container : Quarantine error: Container is not owned by the "
                          "service account\n"),
              std::string::npos);
}

TEST_F(QuarantineTest, AFolderOfAnotherAccountIsNeitherLoadedNorUsed) {
    {
        auto quarantine = Loaded({L'd'});
        AddSample(*quarantine, "a.bin", "a");
    }
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string message;
    };
    // Each `spoil` runs on a freshly rebuilt, valid folder, so the expected message belongs to
    // that one change.
    const std::vector<Case> cases = {
        {"owned by another account", [&] { GiveAway(QuarantineFolder(L'D')); },
         "Quarantine error: Quarantine folder is not private"},
        {"writable by others",
         [&] { fs::permissions(QuarantineFolder(L'D'), fs::perms::others_all, fs::perm_options::add); },
         "Quarantine error: Quarantine folder is not private"},
        {"a link",
         [&] {
             // The target keeps its owner, its permissions and its containers. The link in the
             // folder's place is the only thing wrong.
             fs::rename(QuarantineFolder(L'D'), Native(L'D') / "elsewhere");
             fs::create_directory_symlink(Native(L'D') / "elsewhere", QuarantineFolder(L'D'));
         },
         "Quarantine error: Quarantine folder is not private"},
        {"a file",
         [&] {
             fs::remove_all(QuarantineFolder(L'D'));
             std::ofstream(QuarantineFolder(L'D')) << "x";
         },
         "Quarantine error: File exists with a name of quarantine folder"},
    };
    // The copy is taken before any case runs and holds the one container of "a.bin". With it in
    // place, an empty entry list means that the folder was refused, not that there was nothing to
    // load.
    const fs::path saved = m_temp.Make("saved");
    fs::copy(QuarantineFolder(L'D'), saved);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The rebuild has a fixed order. The old folder, link or file goes first, then what the
        // link case moved to "elsewhere". The permissions are replaced because a new directory
        // gets those of the process's umask, which could already fail the privacy check. The fault
        // comes last, or the steps before it would undo it.
        fs::remove_all(QuarantineFolder(L'D'));
        fs::remove_all(Native(L'D') / "elsewhere");
        fs::create_directory(QuarantineFolder(L'D'));
        fs::permissions(QuarantineFolder(L'D'), fs::perms::owner_all, fs::perm_options::replace);
        fs::copy(saved, QuarantineFolder(L'D'));
        c.spoil();

        // A refused folder does not stop loading from finishing. It only yields no entries, and
        // the error is thrown at the next Add.
        auto quarantine = Loaded({L'd'});
        Quarantine::EntryMap entries;
        quarantine->GetEntries(entries);
        EXPECT_TRUE(entries.empty());
        EXPECT_EQ(MessageOf([&] { AddSample(*quarantine, "b.bin", "b"); }), c.message);
    }
}

TEST_F(QuarantineTest, LoadersOfTwoDrivesReportProgress) {
    {
        // Three containers go to C and four to D, which gives the total of 7 expected below.
        auto quarantine = Loaded({L'c', L'd'});
        for (int i = 0; i < 3; ++i)
            quarantine->Add(ThreatAt(MakeFile(L'C', "c" + std::to_string(i), "c")), 0);
        for (int i = 0; i < 4; ++i)
            AddSample(*quarantine, "d" + std::to_string(i), "d");
    }
    // The removable drive's containers are not loaded by the default construction.
    fs::create_directories(QuarantineFolder(L'E'));
    fs::permissions(QuarantineFolder(L'E'), fs::perms::owner_all, fs::perm_options::replace);
    // E gets copies of D's four containers, so loading it by mistake would give 11 entries instead
    // of 7.
    fs::copy(QuarantineFolder(L'D'), QuarantineFolder(L'E'));

    auto quarantine = std::make_unique<CQuarantine>(CQuarantine::NoDisks{});
    EXPECT_EQ(quarantine->GetProgress(), -1);
    LoadingWatch watch(*quarantine);
    quarantine->AttachDisk(L'C');
    quarantine->AttachDisk(L'D');
    testing::internal::CaptureStdout();
    // The same drive in the other case has to be recognised as attached. The loaders of C and D
    // may print at the same time, so the output is searched and not compared as a whole.
    quarantine->AttachDisk(L'c');
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("[WARN] Disk 'c' is already attached\n"), std::string::npos);
    ASSERT_TRUE(watch.WaitFinished(1));
    // A finished first loader does not prove that the second has begun, so the wait is repeated
    // until the progress is -1. The limit of 100 rounds keeps a fault from turning into an endless
    // loop.
    for (int round = 0; round < 100 && quarantine->GetProgress() != -1; ++round)
        ASSERT_TRUE(watch.WaitFinished(std::max(1, watch.Started())));

    Quarantine::EntryMap entries;
    quarantine->GetEntries(entries);
    // 3 + 4 = 7 also shows that the repeated AttachDisk loaded nothing twice.
    EXPECT_EQ(entries.size(), 7u);
    std::vector<int32_t> progress = watch.Progress();
    // One sample per entry, taken inside EntryAdded. Since -1 means idle, the lower bound of 0
    // checks that loading still counts as running while entries are being reported.
    ASSERT_EQ(progress.size(), 7u);
    for (int32_t p : progress) {
        EXPECT_GE(p, 0);
        EXPECT_LE(p, 100);
    }
    EXPECT_EQ(quarantine->GetProgress(), -1);

    // Only fixed drives are attached by default.
    CQuarantine defaults;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The constructor starts loading before a watch could be connected, so this loop polls.
    // Progress alone is not enough, because -1 may also be seen before a loader has begun. The
    // number of entries is therefore checked too. At the deadline the loop just ends and leaves
    // the verdict to the checks below.
    while ((defaults.GetProgress() != -1 ||
            [&] {
                Quarantine::EntryMap e;
                defaults.GetEntries(e);
                return e.size() < 7;
            }()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    defaults.GetEntries(entries);
    EXPECT_EQ(entries.size(), 7u);
    // The folder on E holds the same containers as D, so only the letter of the container path
    // tells them apart.
    for (const auto& [id, entry] : entries)
        EXPECT_NE(towlower(entry.ContainerPath[0]), L'e');
}

TEST_F(QuarantineTest, AddRules) {
    auto quarantine = Loaded({L'c', L'd'});
    struct Case {
        const char* what;
        AvCore::Threat threat;
        std::string message;
        // The loop lists this disk's quarantine folder before and after, so a wrong letter here
        // would check a folder that Add never touches.
        wchar_t disk;  // where the container goes
    };
    std::wstring exact = MakeFile(L'D', "big/exact.bin", "");
    // Resizing grows the empty file to the wanted length without writing the content. The limit is
    // 50 * 1024 * 1024 = 52428800 bytes and is itself allowed; 52428801 is refused.
    fs::resize_file(Native(L'D') / "big/exact.bin", 52428800);
    std::wstring over = MakeFile(L'D', "big/over.bin", "");
    fs::resize_file(Native(L'D') / "big/over.bin", 52428801);
    const std::vector<Case> cases = {
        {"name of 63", ThreatAt(MakeFile(L'D', "n63", "x"), std::wstring(63, L'n')), "", L'D'},
        {"name of 64", ThreatAt(MakeFile(L'D', "n64", "x"), std::wstring(64, L'n')),
         "Quarantine error: 'ThreatName' is too long", L'D'},
        {"exactly 50 MiB", ThreatAt(exact), "", L'D'},
        {"one byte more", ThreatAt(over), "Quarantine error: File is too big", L'D'},
        {"no such file", ThreatAt(L"D:\\nothing"),
         "Quarantine error: CreateFileW failed [GetLastError() = 2]", L'D'},
        // No drive letter: stored unchanged, on the smallest attached disk.
        {"no drive letter", ThreatAt(L"\\\\?\\" + MakeFile(L'D', "unc.bin", "u")), "", L'C'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // FilesIn answers an empty list for a folder that does not exist, so this also works
        // before the first Add on a disk has made its folder.
        auto before = FilesIn(QuarantineFolder(c.disk));
        // In the cases that must fail, Add throws and the rest of the lambda is skipped. In the
        // others the entry is checked and deleted again, so both kinds must end with the same list
        // of files.
        std::string message = MessageOf([&] {
            int32_t id = quarantine->Add(c.threat, 0);
            Quarantine::Entry entry;
            ASSERT_TRUE(quarantine->GetEntry(id, entry));
            EXPECT_EQ(entry.OriginalPath, c.threat.path);
            // towupper evens out the case, since the disks were attached in lower case and the
            // letter can come from there.
            EXPECT_EQ(towupper(entry.ContainerPath[0]), static_cast<wint_t>(c.disk));
            quarantine->Delete(id);
        });
        EXPECT_EQ(message, c.message);
        // Neither a failure nor a deleted entry leaves a file behind.
        EXPECT_EQ(FilesIn(QuarantineFolder(c.disk)), before);
    }

    // No disk attached and no drive letter.
    CQuarantine none{CQuarantine::NoDisks{}};
    // Without a letter in the path a disk must be picked from the attached ones, and here there
    // are none.
    EXPECT_EQ(MessageOf([&] { none.Add(ThreatAt(L"relative.bin"), 0); }),
              "Quarantine error: No disks attached");
}

TEST_F(QuarantineTest, RestoreAndDeleteRules) {
    auto quarantine = Loaded({L'c', L'd'});
    int32_t id = AddSample(*quarantine, "r/file.txt", "original");
    Quarantine::Entry entry;
    ASSERT_TRUE(quarantine->GetEntry(id, entry));

    EXPECT_EQ(MessageOf([&] { quarantine->Restore(42, L"D:\\x", false); }),
              "Quarantine error: Invalid identifier '42'");

    // An existing file is kept unless overwriting is asked for.
    std::ofstream(Native(L'D') / "r/file.txt", std::ios::trunc) << "changed";
    // 80 is ERROR_FILE_EXISTS. The next check makes sure that the refusal left the file's content
    // alone.
    EXPECT_EQ(MessageOf([&] { quarantine->Restore(id, entry.OriginalPath, false); }),
              "Quarantine error: CreateFileW failed [GetLastError() = 80]");
    EXPECT_EQ(Bytes(Native(L'D') / "r/file.txt"), "changed");
    quarantine->Restore(id, entry.OriginalPath, true);
    EXPECT_EQ(Bytes(Native(L'D') / "r/file.txt"), "original");

    // Missing folders are made; a file in the way of one fails the restore.
    quarantine->Restore(id, L"C:\\new\\deep\\copy.txt", false);
    EXPECT_EQ(Bytes(Native(L'C') / "new/deep/copy.txt"), "original");
    // A regular file now has the name that the next restore needs for a folder.
    std::ofstream(Native(L'C') / "blocker") << "x";
    EXPECT_EQ(MessageOf([&] { quarantine->Restore(id, L"C:\\blocker\\copy.txt", false); }),
              "Quarantine error: Failed to create destination folder");

    // A container damaged after loading is refused before anything is written.
    fs::path container = QuarantineFolder(L'D') / fs::path(entry.ContainerPath.substr(12)).string();
    // "original" has 8 bytes, so 5 remain while the header still says 8. The entry in memory was
    // made before the cut, so Restore can notice the damage only by checking the container again.
    fs::resize_file(container, fs::file_size(container) - 3);
    fs::create_directories(Native(L'C') / "out");
    EXPECT_EQ(MessageOf([&] { quarantine->Restore(id, L"C:\\out\\copy.txt", false); }),
              "Quarantine error: Corrupted file");
    // An empty folder shows that neither the destination nor a temporary was created.
    EXPECT_TRUE(FilesIn(Native(L'C') / "out").empty());

    std::vector<int32_t> removed;
    boost::signals2::scoped_connection on =
        quarantine->EntryRemoved.connect([&](int32_t i) { removed.push_back(i); });
    // Deleting an unknown id does nothing and sends no signal, whereas Restore throws for one.
    quarantine->Delete(99);
    EXPECT_TRUE(removed.empty());
    quarantine->Delete(id);
    // The vector is read right after the call, so EntryRemoved must be sent before Delete returns.
    EXPECT_EQ(removed, std::vector<int32_t>{id});
    EXPECT_FALSE(quarantine->GetEntry(id, entry));
    EXPECT_FALSE(fs::exists(container));
    EXPECT_EQ(MessageOf([&] { quarantine->Restore(id, L"D:\\x", false); }),
              "Quarantine error: Invalid identifier '" + std::to_string(id) + "'");
}

TEST_F(QuarantineTest, ARestoreThatFailsWhileWritingLeavesNothingAtTheDestination) {
    auto quarantine = Loaded({L'd'});
    // 256 KiB is four times the 64 KiB of the small volume, so the disk fills up during the
    // writing.
    const std::string content(256 * 1024, 'q');
    int32_t id = AddSample(*quarantine, "r/big.bin", content);
    // Drive C becomes a tmpfs too small for the file, in a child's own mount namespace: the write fails
    // after its first blocks have gone to disk.
    Platform::Test::CForkedChild child([&](Platform::Test::CForkedChild& self) {
        // This word is what the parent receives when the mount could not be made, and it turns the
        // test into a skip.
        std::string line = "skip";
        // The private namespace must come first, otherwise the mount would also cover drive C for
        // the parent. The tmpfs hides C's former content, so whatever is listed afterwards was
        // left by the restore.
        if (Platform::Test::EnterPrivateMountNamespace() &&
            Platform::Test::MountTmpfsVolume(Native(L'C').string(), "size=64k")) {
            line = MessageOf([&] { quarantine->Restore(id, L"C:\\big.bin", false); }) + "|";
            for (const std::string& name : FilesIn(Native(L'C')))
                line += name + " ";
        }
        // The result travels as text, "<message>|<names>", because a failed expectation in the
        // child would not count in the parent's test run.
        self.Tell(line);
        return 0;
    });
    ASSERT_NE(child.ProcessId(), 0u);
    std::string line;
    EXPECT_TRUE(child.ReadTold(&line, std::string::npos, 60000)) << "the child did not end";
    DWORD exitCode = 1;
    EXPECT_TRUE(child.Wait(20000, &exitCode));
    // The skip is decided before the text is taken apart, since "skip" has no '|' to split at.
    if (line == "skip")
        GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here";
    // 112 is ERROR_DISK_FULL.
    EXPECT_EQ(line.substr(0, line.find('|')), "Quarantine error: WriteFile failed [GetLastError() = 112]");
    EXPECT_EQ(line.substr(line.find('|') + 1), "") << "neither a partial file nor its temporary remains";
    Quarantine::Entry entry;
    EXPECT_TRUE(quarantine->GetEntry(id, entry)) << "the entry stays for another try";
}

// The service quarantines and restores as root: a link swapped into the path must redirect neither.
TEST_F(QuarantineTest, LinksAlongThePathRedirectNeitherAddNorDeleteNorRestore) {
    auto quarantine = Loaded({L'c', L'd'});
    const std::string cantAccess = "[GetLastError() = 1920]";
    // A lambda, so that the folder is counted anew at each check and compared with the fixed
    // `before`.
    auto containers = [&] { return FilesIn(QuarantineFolder(L'D')).size(); };
    const size_t before = containers();

    // The detected file swapped for a link to a secret, or one of its folders for a link elsewhere.
    MakeFile(L'C', "etc/shadow", "root secret");
    fs::create_directories(Native(L'D') / "s");
    fs::create_symlink(Native(L'C') / "etc/shadow", Native(L'D') / "s/evil.com");
    MakeFile(L'C', "harmless/x.com", "harmless");
    fs::create_directories(Native(L'D') / "w");
    fs::create_directory_symlink(Native(L'C') / "harmless", Native(L'D') / "w/sub");
    // In the first path the last component is a link, in the second a folder on the way is one.
    // Both lead to files that exist, so only the link can be the reason for the refusal.
    for (const wchar_t* path : {L"D:\\s\\evil.com", L"D:\\w\\sub\\x.com"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
        std::string message = MessageOf([&] { quarantine->Add(ThreatAt(path), 0); });
        EXPECT_NE(message.find(cantAccess), std::string::npos) << message;
        EXPECT_EQ(containers(), before) << "nothing went into quarantine";
    }

    // After the copy, only the copied file may go: not one that a folder swap or a new file put there.
    const std::wstring threat = MakeFile(L'D', "a/t.com", "bad");
    // Add fills this with the identity of the file it copied. A later delete can then tell that
    // file from whatever has taken its path since.
    Platform::FileIdentity copied{};
    quarantine->Add(ThreatAt(threat), 0, &copied);
    // The real file moves away with its folder, and the old path now leads through a link to a
    // different t.com on C.
    fs::rename(Native(L'D') / "a", Native(L'D') / "a-moved");
    fs::create_directory_symlink(Native(L'C') / "harmless", Native(L'D') / "a");
    MakeFile(L'C', "harmless/t.com", "harmless too");
    EXPECT_FALSE(Platform::DeleteFileNoFollowW(threat.c_str(), copied));
    // Read straight after the failed call, before another system call can change it. The error
    // names the link as the obstacle.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_ACCESS_FILE));
    EXPECT_EQ(Bytes(Native(L'C') / "harmless/t.com"), "harmless too");
    // fs::remove takes away the link and not the folder it points to.
    fs::remove(Native(L'D') / "a");
    MakeFile(L'D', "a/t.com", "another file");
    // There is no link on the path now, so the delete can be refused only because the identity
    // differs.
    EXPECT_FALSE(Platform::DeleteFileNoFollowW(threat.c_str(), copied));
    EXPECT_EQ(Bytes(Native(L'D') / "a/t.com"), "another file");
    // A rename keeps the file's identity, so the copied file can still be deleted under its new
    // path.
    EXPECT_TRUE(Platform::DeleteFileNoFollowW(L"D:\\a-moved\\t.com", copied)) << "the same file, renamed";

    // A restore through a linked folder, or onto a link, is refused and writes nothing.
    int32_t id = AddSample(*quarantine, "r/file.txt", "original");
    fs::create_directories(Native(L'C') / "home/user");
    fs::create_directories(Native(L'C') / "private");
    fs::create_directory_symlink(Native(L'C') / "private", Native(L'C') / "home/user/lnk");
    fs::create_symlink(Native(L'C') / "etc/shadow", Native(L'C') / "home/user/file.txt");
    // The cases are a linked parent folder, a missing folder below a link, and a destination that
    // is a link itself. The second makes sure that creating missing folders does not pass through
    // the link either.
    for (const wchar_t* destination : {L"C:\\home\\user\\lnk\\file.txt",
                                       L"C:\\home\\user\\lnk\\new\\file.txt", L"C:\\home\\user\\file.txt"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(destination)));
        // Overwriting is allowed, so an existing file.txt cannot be the reason for the refusal.
        std::string message = MessageOf([&] { quarantine->Restore(id, destination, true); });
        EXPECT_NE(message.find(cantAccess), std::string::npos) << message;
    }
    // FilesIn lists folders as well, so a "new" folder made through the link would show here.
    EXPECT_TRUE(FilesIn(Native(L'C') / "private").empty());
    EXPECT_EQ(Bytes(Native(L'C') / "etc/shadow"), "root secret");
    // Both links are still there, and no temporary file was left beside them.
    EXPECT_EQ(FilesIn(Native(L'C') / "home/user"), (std::vector<std::string>{"file.txt", "lnk"}));
}

}  // namespace
