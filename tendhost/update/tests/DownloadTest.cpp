// Downloads of the update engine against a loopback server: resume after a cut connection, CRC-32 and version
// checks, the reuse of an earlier run's files, lookup folders, and the choice of the drive to download to.
#include <zlib.h>

#include <telvar/SystemTest.h>

#include "EngineFixture.h"
#include "HttpTestServer.h"

using TestSupport::HttpTestAnswer;
using TestSupport::HttpTestRequest;
using TestSupport::HttpTestServer;
using UpdateEngine::CUpdaterEngine;
using UpdateTest::EngineTest;
using FileInfo = UpdateEngine::CUpdaterEngine::InternalFileInfo;

namespace {

// Repeatable test data. The i / 7 term stretches the repeat from 256 bytes to 896, so bytes joined
// at a wrong offset differ unless the error is a multiple of 896.
std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return data;
}

uint32_t ZlibCrc(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Serves `data` whole, or from the requested offset with 206; the first whole answer can be cut.
class FileServer {
public:
    explicit FileServer(std::string data, size_t cutFirstAfter = std::string::npos, bool honourRange = true)
        : m_data(std::move(data)),
          m_cut(cutFirstAfter),
          m_range(honourRange),
          m_server([this](const HttpTestRequest& r) { return Answer(r); }) {}
    std::string Url(const std::string& name) const { return m_server.BaseUrl() + "/files/" + name; }
    HttpTestServer& Server() { return m_server; }

private:
    // The checks go in order: a name with "missing" gives 404, then a range is served if the
    // server honours ranges, and what is left gets the whole body. A range must start within the
    // data, as substr throws past its end.
    HttpTestAnswer Answer(const HttpTestRequest& request) {
        HttpTestAnswer answer;
        if (request.target.find("missing") != std::string::npos) {
            answer.status = 404;
            answer.reason = "Not Found";
            return answer;
        }
        std::string range = request.Header("range");
        if (m_range && range.rfind("bytes=", 0) == 0) {
            size_t from = std::stoul(range.substr(6));
            answer.status = 206;
            answer.reason = "Partial Content";
            answer.body = m_data.substr(from);
            return answer;
        }
        answer.body = m_data;
        // The first whole answer gets the cut length; range answers are not affected and do not
        // use it up.
        if (!m_cutDone) {
            answer.cutAfter = m_cut;
            m_cutDone = true;
        }
        return answer;
    }

    std::string m_data;
    size_t m_cut;
    bool m_range;
    bool m_cutDone = false;  // touched on the server's thread only
    // Must stay last: it is built after the fields its handler reads and destroyed before them.
    HttpTestServer m_server;
};

class DownloadTest : public EngineTest {
protected:
    // An engine after the start of a run, its working folder chosen under this test's folder.
    void Prepare(CUpdaterEngine& e, const std::string& extra = std::string()) {
        e.SetCommandLine(
            "update -ProductName=Fetcher -ProductAbbreviation=FG -ProductVersion=1.0.0.5 -Server=s "
            "-TargetDir=" +
            Win(temp.Path()) + "\\dl " + extra);
        e.StartRun();
        ASSERT_TRUE(e.PrepareWorkingFolder());
    }
    FileInfo File(const std::string& name, const std::string& data, const std::string& url) {
        FileInfo info;
        info.name = name;
        info.crc = ZlibCrc(data);
        info.size = static_cast<int32_t>(data.size());
        info.address = url;
        return info;
    }
    std::string Local(CUpdaterEngine& e, const std::string& name) {
        return e.GetWorkingFolder() + "\\" + name;
    }
};

}  // namespace

// Covers a buffer in one piece and in two, the well-known check value for "123456789", and a null
// buffer, which must give 0 whatever the running value.
TEST(Crc32Test, MatchesZlibForBuffersAndFiles) {
    std::string data = Pattern(200000);
    EXPECT_EQ(UpdateEngine::Crc32Update(0, data.data(), data.size()), ZlibCrc(data));
    uint32_t running = UpdateEngine::Crc32Update(0, data.data(), 1000);
    EXPECT_EQ(UpdateEngine::Crc32Update(running, data.data() + 1000, data.size() - 1000), ZlibCrc(data));
    EXPECT_EQ(UpdateEngine::Crc32Update(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(UpdateEngine::Crc32Update(5, nullptr, 3), 0u);

    TestSupport::TempFolder temp;
    std::string path = QCL::ToNarrow(TestSupport::WinPath(temp.WriteFile("big.bin", data)));
    // The starting 1 must be overwritten on success; the 7 below must survive a failed read.
    uint32_t crc = 1;
    ASSERT_TRUE(UpdateEngine::GetFileCrc32(path, crc));
    EXPECT_EQ(crc, ZlibCrc(data));
    crc = 7;
    EXPECT_FALSE(UpdateEngine::GetFileCrc32(path + ".missing", crc));
    EXPECT_EQ(crc, 7u);
}

// The first run receives a cut answer and leaves a partial file plus its resume record. A second
// engine, with its own working folder, must find that file, ask for the rest alone and end up with
// the full 300000 bytes.
TEST_F(DownloadTest, CutDownloadResumesWithARangeInTheNextRun) {
    std::string data = Pattern(300000);
    FileServer files(data, 120000);
    FileInfo info = File("bases.qaf", data, files.Url("bases.qaf"));
    {
        CUpdaterEngine first;
        Prepare(first);
        std::string local = Local(first, info.name);
        // Without this record the next run could not tie the partial file to its name and CRC.
        first.SaveResumeRecord(info.name, local, info.crc);
        // The server breaks off after 120000 of 300000 bytes, so the call fails, but the received
        // part must stay on the disk.
        EXPECT_FALSE(first.DownloadFile(local, info));
        LONG partial = GetFileSizeByName(local);
        ASSERT_GT(partial, 0);
        ASSERT_LT(partial, static_cast<LONG>(data.size()));
    }
    CUpdaterEngine second;
    Prepare(second);
    std::vector<FileInfo> list{info};
    second.ReuseDownloadedFiles(list);
    ASSERT_EQ(list.size(), 1u);
    // The offset depends on how much reached the disk, so its bounds are checked here; the Range
    // header below must repeat it exactly.
    EXPECT_GT(list[0].resumeOffset, 0);
    EXPECT_LT(list[0].resumeOffset, static_cast<int32_t>(data.size()));
    EXPECT_EQ(second.PreviousFolders().size(), 1u);
    EXPECT_TRUE(
        Logged("The file bases.qaf will be appended if server supports partial download, otherwise it "
               "will be fully re-downloaded"));
    std::string local = Local(second, info.name);
    ASSERT_TRUE(second.DownloadFile(local, list[0]));
    EXPECT_EQ(files.Server().Requests().back().Header("range"),
              "bytes=" + std::to_string(list[0].resumeOffset) + "-");
    EXPECT_TRUE(second.CheckFileCrc(local, info.name, info.crc));
    EXPECT_EQ(ReadWinFile(local), data);
    EXPECT_TRUE(Logged("Downloaded file: " + local));

    // The clean-up removes both runs' folders and the resume records.
    std::string previous = second.PreviousFolders()[0];
    second.CleanUp();
    EXPECT_EQ(GetFileAttributesA(previous.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA(second.GetWorkingFolder().c_str()), INVALID_FILE_ATTRIBUTES);
    std::string path;
    uint32_t crc = 0;
    EXPECT_FALSE(second.LoadResumeRecord(info.name, path, crc));
}

// A CRC that is off by one must fail and set the result code, and the matching one must pass. The
// avbd.ver and asbd names pass with the made-up CRC 1 although this test writes neither file.
TEST_F(DownloadTest, WrongCrcFailsAndVersionFilesPassUnread) {
    std::string data = Pattern(5000);
    FileServer files(data);
    CUpdaterEngine e;
    Prepare(e);
    FileInfo info = File("engine.dll", data, files.Url("engine.dll"));
    std::string local = Local(e, info.name);
    ASSERT_TRUE(e.DownloadFile(local, info));
    EXPECT_FALSE(e.CheckFileCrc(local, "engine.dll", info.crc + 1));
    EXPECT_EQ(e.GetResult(), UpdateEngine::UPDATER_CHECKSUM_FAILED);
    EXPECT_TRUE(Logged("Checking \"engine.dll\" file CRC:  sent by server: " + std::to_string(info.crc + 1) +
                       " ;  created by updater: " + std::to_string(info.crc)));
    // Reset, or the failure above would still show in the last check.
    e.SetResult(0);
    EXPECT_TRUE(e.CheckFileCrc(local, "engine.dll", info.crc));
    EXPECT_TRUE(e.CheckFileCrc(e.GetWorkingFolder() + "\\avbd.ver", "avbd.ver", 1));
    EXPECT_TRUE(e.CheckFileCrc(e.GetWorkingFolder() + "\\x\\asbd.ver.old", "asbd", 1));
    EXPECT_EQ(e.GetResult(), 0);
}

// The server ignores the range and sends all 9000 bytes. The engine must then start the file over:
// appending to the 4000 already there would leave 13000.
TEST_F(DownloadTest, AnswerOfTheWholeFileToARangeRewritesIt) {
    std::string data = Pattern(9000);
    FileServer files(data, std::string::npos, false);
    CUpdaterEngine e;
    Prepare(e);
    FileInfo info = File("whole.bin", data, files.Url("whole.bin"));
    std::string local = Local(e, info.name);
    WriteWinFile(local, data.substr(0, 4000));
    info.resumeOffset = 4000;
    ASSERT_TRUE(e.DownloadFile(local, info));
    EXPECT_EQ(files.Server().Requests().back().Header("range"), "bytes=4000-");
    EXPECT_EQ(ReadWinFile(local), data);
}

// A 404 throws for a fresh download but returns false for a resumed one, and a refused connection
// returns false with its own result code.
TEST_F(DownloadTest, FailedOpensAndStatuses) {
    FileServer files("x");
    CUpdaterEngine e;
    Prepare(e);
    FileInfo missing = File("missing.bin", "x", files.Url("missing.bin"));
    EXPECT_THROW(e.DownloadFile(Local(e, "missing.bin"), missing), UpdateEngine::UpdaterReturnCodes);
    EXPECT_TRUE(Logged("ERROR: file missing.bin download HTTP status code 404."));
    missing.resumeOffset = 10;
    EXPECT_FALSE(e.DownloadFile(Local(e, "missing.bin"), missing));

    // Nothing is expected to listen on port 1, so the open itself fails.
    FileInfo refused = File("r.bin", "x", "http://127.0.0.1:1/r.bin");
    EXPECT_FALSE(e.DownloadFile(Local(e, "r.bin"), refused));
    EXPECT_EQ(e.GetResult(), UpdateEngine::UPDATER_OPEN_URL_FAILED);
    EXPECT_TRUE(
        Logged("Unable to open url http://127.0.0.1:1/r.bin while downloading file " + Local(e, "r.bin")));

    // A server-given name that climbs out of the working folder is never fetched.
    FileInfo climbing = File("..\\evil.dll", "x", files.Url("evil.dll"));
    EXPECT_FALSE(e.DownloadFile(Local(e, "..\\evil.dll"), climbing));
    EXPECT_EQ(e.GetResult(), UpdateEngine::UPDATER_CREATE_FILE_FAILED);
    // The two 404 requests are the whole count: the refused one went to another port and the
    // climbing one was not sent.
    EXPECT_EQ(files.Server().Requests().size(), 2u);
}

// A row puts a file of an earlier run on the disk and states whether it must still be downloaded,
// and from which offset. Full length with a matching CRC takes a file off the list; a shorter,
// nonempty one with a matching record is resumed.
TEST_F(DownloadTest, EarlierFilesAreReusedOnlyWhenTheyFit) {
    std::string data = Pattern(6000);
    CUpdaterEngine e;
    Prepare(e);
    std::string earlier = Win(temp.Path()) + "\\earlier";
    CreateDirectoryA(earlier.c_str(), nullptr);
    // wrongcrc.bin has the full 6000 bytes but shifted by one, newer.bin has a record with another
    // CRC, and norecord.bin has no record: these three start again at 0.
    struct Case {
        const char* name;
        std::string content;
        bool recordMatches;
        bool kept;
        int32_t offset;
    } cases[] = {
        {"complete.bin", data, true, false, 0},
        {"partial.bin", data.substr(0, 2500), true, true, 2500},
        {"empty.bin", "", true, true, 0},
        {"wrongcrc.bin", Pattern(6001).substr(1), true, true, 0},
        {"newer.bin", data.substr(0, 100), false, true, 0},
        {"norecord.bin", data.substr(0, 100), true, true, 0},
    };
    std::vector<FileInfo> list;
    for (const Case& c : cases) {
        FileInfo info = File(c.name, data, "http://unused/" + std::string(c.name));
        WriteWinFile(earlier + "\\" + c.name, c.content);
        if (std::string(c.name) != "norecord.bin")
            e.SaveResumeRecord(c.name, earlier + "\\" + c.name, c.recordMatches ? info.crc : info.crc + 1);
        list.push_back(info);
    }
    e.ReuseDownloadedFiles(list);
    std::vector<std::string> left;
    for (const FileInfo& info : list)
        left.push_back(info.name + ":" + std::to_string(info.resumeOffset));
    // Order and offsets are compared together. complete.bin is gone because it was taken over into
    // the working folder, which the next check confirms.
    EXPECT_EQ(left, (std::vector<std::string>{"partial.bin:2500", "empty.bin:0", "wrongcrc.bin:0",
                                              "newer.bin:0", "norecord.bin:0"}));
    EXPECT_EQ(ReadWinFile(Local(e, "complete.bin")), data);
    // Reused bytes count as downloaded: the 6000 of complete.bin and the 2500 of partial.bin.
    EXPECT_EQ(e.GetDownloadedBytes(), 6000u + 2500u);
    EXPECT_EQ(e.PreviousFolders(), std::vector<std::string>{earlier});
    EXPECT_TRUE(Logged("The file complete.bin with CRC " +
                       std::to_string(static_cast<int32_t>(ZlibCrc(data))) +
                       " already exists and will not be downloaded"));
}

// A file leaves the list when a lookup folder holds it with the announced content. c.bin is there
// with other content and stays; so does the name that climbs with "..", though it leads to a
// matching file.
TEST_F(DownloadTest, FilesFoundInLookupFoldersAreNotFetched) {
    std::string lookup = Win(temp.Path()) + "\\lookup";
    WriteWinFile(lookup + "\\a.bin", "aaa");
    WriteWinFile(lookup + "\\b.bin", "bbb");
    WriteWinFile(lookup + "\\c.bin", "not c");
    CUpdaterEngine e;
    // The option is given twice: a folder that this test does not create, then a quoted one whose
    // surrounding blanks must be trimmed.
    Prepare(e, "-LookupDir=" + Win(temp.Path()) + "\\nothing -LookupDir=\" " + lookup + " \"");
    std::vector<FileInfo> list{File("a.bin", "aaa", "u"), File("b.bin", "bbb", "u"),
                               File("c.bin", "ccc", "u"), File("..\\lookup\\a.bin", "aaa", "u")};
    e.SkipFilesInLookupDirs(list);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "c.bin");
    EXPECT_EQ(list[1].name, "..\\lookup\\a.bin");
}

TEST_F(DownloadTest, VersionFileMustHoldTheAnnouncedNewerVersion) {
    // The rows with 99 show that this leading number need not appear on both sides: 99.1.2.3.1
    // passes for an announced 1.2.3.1. An announced "bad" does not block the file.
    struct Case {
        const char* original;
        const char* announced;
        const char* downloaded;
        bool passes;
    } cases[] = {
        {"1.0.0.5", "1.0.0.6", "1.0.0.6", true},   {"1.0.0.5", "1.0.0.6", "1.0.0.4", false},
        {"1.0.0.5", "1.0.0.5", "1.0.0.5", false},  {"1.2.0.5", "1.1.0.6", "1.1.0.6", false},
        {"1.0.3.5", "2.0.4.0", "2.0.4.0", true},   {"99.1.2.3", "1.2.3.1", "99.1.2.3.1", true},
        {"99.1.2.3", "99.1.2.4", "1.2.4.0", true}, {"1.0.0.5", "bad", "1.0.0.6", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.original) + " " + c.announced + " " + c.downloaded);
        CUpdaterEngine e;
        e.SetCommandLine(std::string("update -ProductName=V -Server=s -ProductVersion=") + c.original);
        e.StartRun();
        e.Tool().ParseResponse((std::string("ProductVersion: ") + c.announced + "\r\n").c_str());
        std::string local = Win(temp.Path()) + "\\v\\pv.dat";
        WriteWinFile(local, c.downloaded);
        bool passed = true;
        // A refusal arrives as a thrown result code and is turned into a flag to compare with the
        // row.
        try {
            e.CheckDownloadedVersion(local);
        } catch (UpdateEngine::UpdaterReturnCodes code) {
            EXPECT_EQ(code, UpdateEngine::UPDATER_VERSION_CHECK_FAILED);
            passed = false;
        }
        EXPECT_EQ(passed, c.passes);
        // Other files are not version files.
        EXPECT_NO_THROW(e.CheckDownloadedVersion(Win(temp.Path()) + "\\v\\pv.dat.bak"));
    }
    EXPECT_TRUE(
        Logged("Version check failure: original version is 1.0.0.5, version in server response is "
               "1.0.0.6, version in downloaded pv.dat is 1.0.0.4"));
}

// Small drives in a mount namespace of this test's own: which one the download goes to.
class DriveChoiceTest : public DownloadTest {
protected:
    void SetUp() override {
        DownloadTest::SetUp();
        if (!IsUserAnAdmin())
            GTEST_SKIP() << "mounting tmpfs drives needs root";
        if (!Platform::Test::EnterPrivateMountNamespace())
            GTEST_SKIP() << "no private mount namespace here";
        // C is declared remote, which leaves D, E and F as the fixed drives.
        std::string drives = "C=/:remote";
        // Sizes that grow with the letter let a needed byte count decide which drive is the first
        // to fit.
        const char* sizes[] = {"1m", "2m", "4m"};
        const char letters[] = {'D', 'E', 'F'};
        for (int i = 0; i < 3; ++i) {
            std::filesystem::path point = temp.Make(std::string("drive") + letters[i]);
            std::filesystem::create_directories(point);
            ASSERT_TRUE(Platform::Test::MountTmpfsVolume(point.string(), std::string("size=") + sizes[i]))
                << GetLastError();
            // Noted right after a successful mount, so TearDown dismounts just what was mounted.
            m_mounts.push_back(point);
            drives += std::string(";") + letters[i] + "=" + point.string() + ":fixed";
        }
        TestSupport::SetDriveMap(drives);
    }
    // Also runs when SetUp skipped the test; m_mounts is then empty and the loop does nothing.
    void TearDown() override {
        TestSupport::SetDriveMap("");
        for (const auto& point : m_mounts)
            Platform::Test::DismountVolume(point.string(), TRUE);
    }
    static int64_t Free(const char* root) {
        ULARGE_INTEGER available{};
        EXPECT_TRUE(GetDiskFreeSpaceExW(AnsiToWide(root).c_str(), &available, nullptr, nullptr));
        return static_cast<int64_t>(available.QuadPart);
    }
    // A run whose answer needs `needed` bytes, its TargetDir on D.
    bool Choose(CUpdaterEngine& e, int64_t needed) {
        e.SetCommandLine("update -ProductName=Drives -Server=s -TargetDir=D:\\dl");
        e.StartRun();
        // The needed room is passed as the size field of a single File line, so that number alone
        // sets the demand.
        e.Tool().ParseResponse(
            ("File: a.qaf, " + std::to_string(needed) + ", 1, http://x/a.qaf\r\n").c_str());
        return e.PrepareWorkingFolder();
    }
    std::vector<std::filesystem::path> m_mounts;
};

// The target drive may be filled to the last byte, while a drive found by the scan must have more
// room than needed. A scanned drive gets a Download folder instead of the target's dl.
TEST_F(DriveChoiceTest, TargetFirstThenTheFirstFixedDriveWithMoreRoom) {
    // Measured before the engines run; the later cases rest on E having more room than D.
    int64_t onD = Free("D:\\"), onE = Free("E:\\");
    ASSERT_GT(onE, onD);
    CUpdaterEngine exact;
    ASSERT_TRUE(Choose(exact, onD));
    EXPECT_EQ(exact.GetWorkingFolder().rfind("D:\\dl\\", 0), 0u);
    // Six characters of "D:\dl\" plus an eight-character folder name.
    EXPECT_EQ(exact.GetWorkingFolder().size(), 6u + 8u);
    EXPECT_EQ(exact.CreatedFolders(), std::vector<std::string>{exact.GetWorkingFolder()});

    // E has exactly the room needed, which a drive of the scan must exceed: F is taken.
    CUpdaterEngine scanned;
    ASSERT_TRUE(Choose(scanned, onE));
    EXPECT_EQ(scanned.GetWorkingFolder().rfind("F:\\Download\\", 0), 0u);
    EXPECT_TRUE(Logged("Working directory is set to " + scanned.GetWorkingFolder()));
    EXPECT_NE(GetFileAttributesA(scanned.GetWorkingFolder().c_str()), INVALID_FILE_ATTRIBUTES);

    CUpdaterEngine none;
    // One byte more than the largest drive has free leaves no candidate.
    EXPECT_FALSE(Choose(none, Free("F:\\") + 1));
}

// A relative target is not resolved against the current directory. The folder is made under the
// data folder instead, with 9 characters for "Download\" and 8 for the run's own name.
TEST_F(DownloadTest, TargetWithoutADriveLetterGoesUnderTheDataFolder) {
    CUpdaterEngine e;
    e.SetCommandLine("update -ProductName=Plain -Server=s -TargetDir=relative");
    e.StartRun();
    ASSERT_TRUE(e.PrepareWorkingFolder());
    EXPECT_EQ(e.GetWorkingFolder().rfind(e.GetDataFolder() + "Download\\", 0), 0u);
    EXPECT_EQ(e.GetWorkingFolder().size(), e.GetDataFolder().size() + 9 + 8);
    EXPECT_NE(GetFileAttributesA(e.GetWorkingFolder().c_str()), INVALID_FILE_ATTRIBUTES);
}
