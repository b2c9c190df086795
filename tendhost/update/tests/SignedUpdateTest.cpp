// Whole engine runs against the loopback update server with a tree made by the publishing tool: a new bases
// version is downloaded, its signatures checked and installed as a new bases folder; tampered files, bad or
// missing signatures and a missing key fail and change nothing; a cut download resumes in the next run.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <regex>

#include "EngineFixture.h"
#include "HttpTestServer.h"
#include "publish/UpdatePublisher.h"
#include "publish/UpdateServerAnswer.h"
#include "tendhost/common/Folders.h"
#include "tendhost/update/repair/Repair.h"
#include "tendhost/update/UpdateHandler.h"
#include "tendhost/update/engine/UpdateSignature.h"
#include "tendhost/update/repair/VSUpdater.h"
#include "tendhost/update/engine/VersionedBases.h"

using TestSupport::HttpTestAnswer;
using TestSupport::HttpTestRequest;
using TestSupport::HttpTestServer;
namespace fs = std::filesystem;

namespace {

std::string Pattern(size_t size, int seed) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + i / 7 + seed) & 0xFF);
    return data;
}

// A fresh RSA key: the private half as a PEM file, the public half as PEM text.
std::string MakeKey(const fs::path& privatePath) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    EXPECT_NE(key, nullptr);
    FILE* out = fopen(privatePath.c_str(), "w");
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(out);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    EVP_PKEY_free(key);
    return pem;
}

std::string ReadNative(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteNative(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

class SignedUpdateTest : public UpdateTest::EngineTest {
public:
    void SetUp() override {
        EngineTest::SetUp();
        // A log of each round's own, so that a round reads only its own lines.
        m_logPath = temp.Path() / ("update-" + std::to_string(++round) + ".log");
        GetUpdateLog().SetLogFile(Win(m_logPath));
        recorder.Clear();
        std::string publicKey = MakeKey(temp.Path() / "update.key");
        SetString(HKEY_LOCAL_MACHINE, kUpdateKeyStoreKey, kUpdatePublicKeyValue, publicKey);

        // Nothing of an earlier test's runs: bases folders, downloads and their resume records.
        bases = QCL::ToNarrow(GetBasesFolder());
        UpdateEngine::DeleteFolderTree(bases);
        UpdateEngine::DeleteFolderTree(GetCommonDataFilePath("Download"));
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Telvar Fullguard\\UpdDownload\\RIVAZ");

        // The installed engine: base-1 at version 1.0.0.1, named by avbd.cur.
        ASSERT_TRUE(UpdateEngine::CreateFolderPath(bases));
        oldFolder = bases + "\\base-1";
        WriteWinFile(oldFolder + "\\Scanwerk.DLL", "engine");
        WriteWinFile(oldFolder + "\\avbd.ver", "1.0.0.1");
        WriteWinFile(oldFolder + "\\vs000001.dat", "old signatures");
        WriteWinFile(bases + "\\avbd.cur", oldFolder);

        fs::path fresh = temp.Make("new-bases");
        WriteNative(fresh / "vs000001.dat", Pattern(300000, 1));
        WriteNative(fresh / "vs000002.dat", "more signatures");
        tree = temp.Path() / "tree";
        ASSERT_EQ(Publish::PublishUpdate({fresh, tree, "1.0.0.2", temp.Path() / "update.key"}), "");
    }

    // Runs one engine-only update (or another command) through the starter, as the update handler does.
    int Update(const std::string& command = "update") {
        CVSUpdater updater(Win(m_logPath), 7);
        updater.SetNotifications(&recorder, &recorder);
        updater.SetSystemVariables(&variables);
        return updater.Execute(command +
                               " -ProductVersion=\"1.0.0.1\" -ProductAbbreviation=RIVAZ"
                               " -ProductName=\"Telvar Fullguard\" -ProductCode=TF-1234-5678 -WriteVersion=0"
                               " -BreakScriptIfFail=yes"
                               " -Server=" +
                               server.BaseUrl() + "/update");
    }

    std::string CurrentBases() { return ReadWinFile(bases + "\\avbd.cur"); }

    // Replaces a published file, with a size and CRC in the answer that match it: what a server that was
    // broken into could send.
    void Tamper(const std::string& name, const std::string& data) {
        fs::path file = tree / "files" / name;
        WriteNative(file, data);
        std::string answer = ReadNative(tree / "answer.txt");
        answer = std::regex_replace(answer, std::regex("File: " + name + ",[0-9]+,[0-9]+,"),
                                    "File: " + name + "," + std::to_string(data.size()) + "," +
                                        std::to_string(Publish::FileCrc32(file)) + ",");
        WriteNative(tree / "answer.txt", answer);
    }

    HttpTestAnswer Answer(const HttpTestRequest& request) {
        Publish::ServedAnswer served =
            Publish::AnswerUpdateRequest(tree, server.BaseUrl(), request.target, request.Header("range"));
        HttpTestAnswer answer;
        answer.status = served.status;
        answer.reason = served.status == 404 ? "Not Found" : "OK";
        answer.body = served.body;
        if (!oversized.empty() && request.target.find("/vs000002.dat") != std::string::npos &&
            request.target.find(".sig") == std::string::npos)
            answer.body = oversized;
        if (cutWholeFiles && served.status == 200 &&
            request.target.find("vs000001.dat") != std::string::npos &&
            request.target.find(".sig") == std::string::npos)
            answer.cutAfter = 100000;
        return answer;
    }

    TestSupport::TempFolder& Temp() { return temp; }

    std::string bases, oldFolder;
    fs::path tree;
    bool cutWholeFiles = false;
    std::string oversized;  // when set, the body served for vs000002.dat
    int round = 0;
    UpdateTest::Recorder recorder;
    CUpdateHandler::QarvinSysVarHandler variables;
    HttpTestServer server{[this](const HttpTestRequest& r) { return Answer(r); }};
};

TEST_F(SignedUpdateTest, NewBasesAreVerifiedAndInstalledAsTheNextFolder) {
    EXPECT_EQ(Update(), UpdateEngine::UPDATER_INSTALLED);
    std::string next = bases + "\\base-2";
    EXPECT_EQ(CurrentBases(), next);
    EXPECT_TRUE(ReadWinFile(next + "\\vs000001.dat") == Pattern(300000, 1));
    EXPECT_EQ(ReadWinFile(next + "\\vs000002.dat"), "more signatures");
    EXPECT_EQ(ReadWinFile(next + "\\Scanwerk.DLL"), "engine");
    EXPECT_EQ(ReadWinFile(next + "\\avbd.ver"), "1.0.0.2");
    EXPECT_EQ(ReadWinFile(oldFolder + "\\vs000001.dat"), "old signatures");
    // Its signature was fetched to be checked.
    bool signatureFetched = false;
    for (const HttpTestRequest& request : server.Requests())
        signatureFetched |= request.target.find("vs000001.dat.sig") != std::string::npos;
    EXPECT_TRUE(signatureFetched);
    EXPECT_TRUE(Logged("Signature of \"update.script\" is valid."));
    int32_t size = static_cast<int32_t>(fs::file_size(tree / "files" / "vs000001.dat") +
                                        fs::file_size(tree / "files" / "vs000002.dat") +
                                        fs::file_size(tree / "files" / "update.script"));
    EXPECT_EQ(recorder.Calls(),
              (std::vector<std::string>{"StartUpdate", "Version 1.0.0.2",
                                        "UpdateSize " + std::to_string(size), "StartDownload",
                                        "FinishDownload", "StartScript", "FinishScript", "FinishUpdate 21"}));
    // Every request for a file, the manifest's first, was followed by one for its signature.
    int signatures = 0;
    for (const HttpTestRequest& request : server.Requests())
        signatures += request.target.find(".sig") != std::string::npos;
    EXPECT_EQ(signatures, 4);
    EXPECT_TRUE(Logged("The signed manifest of version 1.0.0.2 is valid."));
    EXPECT_TRUE(
        Logged("The new bases folder " + next + " of version 1.0.0.2 is committed: avbd.cur names it."));
}

TEST_F(SignedUpdateTest, CheckAndUpToDateAnswers) {
    EXPECT_EQ(Update("check"), UpdateEngine::UPDATER_NEWER_VERSION);
    EXPECT_EQ(recorder.Calls(),
              (std::vector<std::string>{"StartUpdate", "Version 1.0.0.2", "FinishUpdate 25"}));
    EXPECT_EQ(CurrentBases(), oldFolder);
    WriteNative(tree / "version.txt", "1.0.0.1");
    EXPECT_EQ(Update(), UpdateEngine::UPDATER_UP_TO_DATE);
    EXPECT_EQ(CurrentBases(), oldFolder);
}

TEST_F(SignedUpdateTest, AnythingNotSignedByTheKeyFailsAndLeavesTheOldBases) {
    struct Case {
        const char* what;
        std::function<void(SignedUpdateTest&)> spoil;
        const char* reason;
    } cases[] = {
        {"tampered bases file", [](SignedUpdateTest& t) { t.Tamper("vs000002.dat", "evil signatures!"); },
         "the update manifest is refused: it gives vs000002.dat 15 bytes, the answer 16"},
        {"tampered script of the same size",
         [](SignedUpdateTest& t) {
             std::string script = ReadNative(t.tree / "files" / "update.script");
             t.Tamper("update.script", "exec evil.exe\r\n" + std::string(script.size() - 15, ' '));
         },
         "the signature does not match"},
        {"signature by another key",
         [](SignedUpdateTest& t) {
             fs::path other = t.Temp().Path() / "other.key";
             MakeKey(other);
             ASSERT_EQ(Publish::SignFile(t.tree / "files" / "vs000002.dat", other), "");
         },
         "the signature does not match"},
        {"missing signature", [](SignedUpdateTest& t) { fs::remove(t.tree / "files" / "vs000002.dat.sig"); },
         "no signature at"},
        {"no key in the key store",
         [](SignedUpdateTest&) {
             HKEY key = nullptr;
             RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUpdateKeyStoreKey, 0, KEY_ALL_ACCESS, &key);
             RegDeleteValueA(key, kUpdatePublicKeyValue);
             RegCloseKey(key);
         },
         "no update public key in the key store"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.spoil(*this);
        EXPECT_EQ(Update(), UpdateEngine::UPDATER_CHECKSUM_FAILED);
        EXPECT_EQ(CurrentBases(), oldFolder);
        EXPECT_EQ(GetFileAttributesA((bases + "\\base-2").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesA((bases + "\\tmp\\vs000002.dat").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(LogText().find(c.reason), std::string::npos) << LogText();
        std::vector<std::string> calls = recorder.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartScript"), 0);
        EXPECT_EQ(calls.back(), "Failed -21");
        TearDown();
    }
}

// What a server that was broken into, or a replay of an old answer, could send: each is refused before
// anything is installed, with its reason in the update log, and the old bases stay in use.
TEST_F(SignedUpdateTest, UpdateAttacksLeaveTheOldBasesAndSayWhy) {
    struct Case {
        const char* what;
        std::function<void(SignedUpdateTest&)> attack;
        const char* reason;
    } cases[] = {
        {"older files served under a higher version",
         [](SignedUpdateTest& t) {
             // The next version has a new file of the same size; the server sends the old one, validly
             // signed, in its place.
             fs::path newer = t.Temp().Make("newer-bases");
             WriteNative(newer / "vs000001.dat", Pattern(300000, 9));
             WriteNative(newer / "vs000002.dat", "more signatures");
             fs::path next = t.Temp().Path() / "tree-3";
             ASSERT_EQ(Publish::PublishUpdate({newer, next, "1.0.0.3", t.Temp().Path() / "update.key"}), "");
             for (const char* name : {"vs000001.dat", "vs000001.dat.sig"})
                 fs::copy_file(t.tree / "files" / name, next / "files" / name,
                               fs::copy_options::overwrite_existing);
             std::string answer = ReadNative(next / "answer.txt");
             answer = std::regex_replace(
                 answer, std::regex("File: vs000001.dat,300000,[0-9]+,"),
                 "File: vs000001.dat,300000," +
                     std::to_string(Publish::FileCrc32(t.tree / "files" / "vs000001.dat")) + ",");
             WriteNative(next / "answer.txt", answer);
             t.tree = next;
         },
         "its SHA-256 is not the one of the signed manifest"},
        {"a signed older version",
         [](SignedUpdateTest& t) {
             fs::path older = t.Temp().Make("older-bases");
             WriteNative(older / "vs000001.dat", "older signatures");
             fs::path tree = t.Temp().Path() / "tree-0";
             ASSERT_EQ(Publish::PublishUpdate({older, tree, "1.0.0.0", t.Temp().Path() / "update.key"}), "");
             t.tree = tree;
         },
         "the update manifest is refused: version 1.0.0.0 is not newer than the version in use, 1.0.0.1"},
        {"the version in use again",
         [](SignedUpdateTest& t) {
             fs::path same = t.Temp().Make("same-bases");
             WriteNative(same / "vs000001.dat", "other signatures");
             fs::path tree = t.Temp().Path() / "tree-1";
             ASSERT_EQ(Publish::PublishUpdate({same, tree, "1.0.0.1", t.Temp().Path() / "update.key"}), "");
             // The server's own version check would answer "up to date": the attacker's does not.
             WriteNative(tree / "version.txt", "9.9.9.9");
             t.tree = tree;
         },
         "is not newer than the version in use, 1.0.0.1"},
        {"a tampered manifest",
         [](SignedUpdateTest& t) {
             std::string manifest = ReadNative(t.tree / "files" / "manifest.txt");
             WriteNative(t.tree / "files" / "manifest.txt",
                         std::regex_replace(manifest, std::regex("1\\.0\\.0\\.2"), "1.0.0.9"));
         },
         "signature check of \"manifest.txt\" failed: the signature does not match"},
        {"an answer without the manifest",
         [](SignedUpdateTest& t) {
             std::string answer = ReadNative(t.tree / "answer.txt");
             WriteNative(t.tree / "answer.txt",
                         std::regex_replace(answer, std::regex("Manifest: [^\r]*\r\n"), ""));
         },
         "the update manifest is refused: the answer names no signed manifest"},
        {"an answer that leaves a file out",
         [](SignedUpdateTest& t) {
             std::string answer = ReadNative(t.tree / "answer.txt");
             WriteNative(t.tree / "answer.txt",
                         std::regex_replace(answer, std::regex("File: vs000002.dat[^\r]*\r\n"), ""));
         },
         "the update manifest is refused: the answer leaves out some of its files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.attack(*this);
        EXPECT_EQ(Update(), UpdateEngine::UPDATER_CHECKSUM_FAILED);
        EXPECT_EQ(CurrentBases(), oldFolder);
        EXPECT_EQ(GetFileAttributesA((bases + "\\base-2").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(LogText().find(c.reason), std::string::npos) << LogText();
        std::vector<std::string> calls = recorder.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "StartScript"), 0);
        TearDown();
    }
}

// A file announced at 15 bytes that the server sends as 5 MB: the engine reads 15 bytes and judges those.
TEST_F(SignedUpdateTest, ReadsStopAtTheAnnouncedSize) {
    std::string flood = "evil signature" + std::string(5 << 20, 'x');
    oversized = flood;
    EXPECT_EQ(Update(), UpdateEngine::UPDATER_CHECKSUM_FAILED);
    EXPECT_EQ(CurrentBases(), oldFolder);
    fs::path prefix = Temp().WriteFile("prefix", flood.substr(0, 15));
    EXPECT_NE(LogText().find("Checking \"vs000002.dat\" file CRC:  sent by server: " +
                             std::to_string(Publish::FileCrc32(tree / "files" / "vs000002.dat")) +
                             " ;  created by updater: " + std::to_string(Publish::FileCrc32(prefix))),
              std::string::npos)
        << LogText();
}

// A local script runs with the service's rights only when the update key signed it: the copy of a signed
// script with one line more is refused before any of its lines runs.
TEST_F(SignedUpdateTest, ALocalScriptRunsOnlyWhenTheUpdateKeySignedIt) {
    const std::string victim = bases + "\\tmp\\victim.txt";
    WriteWinFile(victim, "kept");
    fs::path script = Temp().WriteFile("local.script", "delete %app%victim.txt\r\n");
    ASSERT_EQ(Publish::SignFile(script, Temp().Path() / "update.key"), "");
    std::ofstream(script, std::ios::app) << "delete %app%other.txt\r\n";
    EXPECT_EQ(Update("executescript " + Win(script)), UpdateEngine::UPDATER_SCRIPT_FAILED);
    EXPECT_EQ(ReadWinFile(victim), "kept");
    EXPECT_NE(LogText().find("is refused: the signature does not match."), std::string::npos) << LogText();

    WriteNative(script, "delete %app%victim.txt\r\n");
    EXPECT_EQ(Update("executescript " + Win(script)), UpdateEngine::UPDATER_INSTALLED);
    EXPECT_EQ(GetFileAttributesA(victim.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SignedUpdateTest, CutDownloadResumesInTheNextRun) {
    cutWholeFiles = true;
    EXPECT_EQ(Update(), UpdateEngine::UPDATER_UNEXPECTED);
    EXPECT_EQ(CurrentBases(), oldFolder);
    EXPECT_TRUE(Logged("Warning: download file error - retrying full download. Try=0"));

    // The next run asks for the rest only, and the server now sends it.
    EXPECT_EQ(Update(), UpdateEngine::UPDATER_INSTALLED);
    bool resumed = false;
    for (const HttpTestRequest& request : server.Requests())
        resumed = resumed || request.Header("range") == "bytes=100000-";
    EXPECT_TRUE(resumed);
    EXPECT_EQ(CurrentBases(), bases + "\\base-2");
    EXPECT_TRUE(ReadWinFile(bases + "\\base-2\\vs000001.dat") == Pattern(300000, 1));
}

}  // namespace

namespace {

// The interface's side of a repair: only its progress calls are kept.
class RepairGui : public UpdateTest::QuietUpdateGui {
public:
    void OnRepairProcess(int32_t progress) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_progress.push_back(progress);
    }
    std::vector<int32_t> Progress() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_progress;
    }

private:
    std::mutex m_lock;
    std::vector<int32_t> m_progress;
};

}  // namespace

TEST_F(SignedUpdateTest, RepairRestoresADamagedBasesFileFromTheServer) {
    // The server holds the whole engine; the installed copy has every file, one bases file damaged.
    const char* coreNames[] = {"Termwerk.exe", "Basewerk.dll", "Scanwerk.dll", "Heapwerk.dll", "Packwerk.dll",
                               "borlndmm.dll", "avbd.cur",     "vl001.dat",    "vl002.dat"};
    fs::path full = Temp().Make("full-engine");
    for (const char* name : coreNames) {
        WriteNative(full / name, std::string("core ") + name);
        WriteWinFile(oldFolder + "\\" + name, std::string("core ") + name);
    }
    std::string good = Pattern(50000, 3);
    WriteNative(full / "vs000001.dat", good);
    std::string damaged = good;
    damaged[100] ^= 0x5A;
    WriteWinFile(oldFolder + "\\vs000001.dat", damaged);
    WriteWinFile(bases + "\\base-0\\stale.dat", "left over");
    WriteWinFile(bases + "\\.keep", "");
    tree = Temp().Path() / "full-tree";
    ASSERT_EQ(Publish::PublishUpdate({full, tree, "1.0.0.2", Temp().Path() / "update.key"}), "");
    SetString(HKEY_LOCAL_MACHINE, "Software\\Telvar Fullguard", "UpdateServer", server.BaseUrl() + "/update");
    SetString(HKEY_LOCAL_MACHINE, "Software", "ProductCode", "TF-1234-5678");

    RepairGui gui;
    CRepairChecker checker(&gui);
    EXPECT_TRUE(checker.StartRepair());
    std::vector<int32_t> progress = gui.Progress();
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0);
    EXPECT_EQ(progress.back(), -1);
    EXPECT_EQ(std::count(progress.begin(), progress.end(), -2), 0);
    // The check learnt the server's CRCs of the bases file and the core files.
    ASSERT_NE(checker.Bases().Find("vs000001.dat"), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(checker.Bases().Find("vs000001.dat")->crc),
              Publish::FileCrc32(tree / "files" / "vs000001.dat"));
    EXPECT_NE(checker.CoreFiles().Find("Termwerk.exe")->crc, 0);

    // Installed as the next folder, every other entry of the Bases folder but dot names removed.
    std::string next = bases + "\\base-2";
    EXPECT_EQ(CurrentBases(), next);
    EXPECT_TRUE(ReadWinFile(next + "\\vs000001.dat") == good);
    EXPECT_EQ(ReadWinFile(next + "\\Termwerk.exe"), "core Termwerk.exe");
    // Its signature was fetched to be checked.
    bool signatureFetched = false;
    for (const HttpTestRequest& request : server.Requests())
        signatureFetched |= request.target.find("vs000001.dat.sig") != std::string::npos;
    EXPECT_TRUE(signatureFetched);
    auto exists = [](const std::string& path) {
        return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    EXPECT_FALSE(exists(oldFolder));
    EXPECT_FALSE(exists(bases + "\\base-0"));
    EXPECT_TRUE(exists(bases + "\\.keep"));

    // Now complete: no repair, and nothing is reported.
    RepairGui quiet;
    CRepairChecker again(&quiet);
    EXPECT_FALSE(again.StartRepair());
    EXPECT_TRUE(quiet.Progress().empty());
}

// A sound install is left alone: the engine files are in the folder that avbd.cur names, and avbd.cur
// itself is in the Bases folder, whether or not the server's list names a copy of its own.
TEST_F(SignedUpdateTest, RepairLeavesASoundInstallAlone) {
    const char* coreNames[] = {"Termwerk.exe", "Basewerk.dll", "Scanwerk.dll", "Heapwerk.dll", "Packwerk.dll",
                               "borlndmm.dll", "avbd.ver",     "vl001.dat",    "vl002.dat"};
    DeleteFileA((oldFolder + "\\Scanwerk.DLL").c_str());
    for (bool listsPointer : {false, true}) {
        SCOPED_TRACE(listsPointer ? "the server lists an avbd.cur" : "the server lists no avbd.cur");
        fs::path full = Temp().Make(listsPointer ? "engine-with-pointer" : "engine");
        for (const char* name : coreNames) {
            WriteNative(full / name, std::string("core ") + name);
            WriteWinFile(oldFolder + "\\" + name, std::string("core ") + name);
        }
        WriteNative(full / "vs000001.dat", "old signatures");
        if (listsPointer)
            WriteNative(full / "avbd.cur", "the server's own pointer");
        tree = Temp().Path() / (std::string(listsPointer ? "with" : "without") + "-pointer-tree");
        ASSERT_EQ(Publish::PublishUpdate({full, tree, "1.0.0.2", Temp().Path() / "update.key"}), "");
        SetString(HKEY_LOCAL_MACHINE, "Software\\Telvar Fullguard", "UpdateServer",
                  server.BaseUrl() + "/update");
        SetString(HKEY_LOCAL_MACHINE, "Software", "ProductCode", "TF-1234-5678");

        RepairGui gui;
        CRepairChecker checker(&gui);
        EXPECT_FALSE(checker.StartRepair());
        EXPECT_TRUE(gui.Progress().empty());
        EXPECT_NE(checker.CoreFiles().Find("Termwerk.exe")->crc, 0) << "the check learnt the server's CRCs";
        EXPECT_EQ(CurrentBases(), oldFolder);
    }
}
