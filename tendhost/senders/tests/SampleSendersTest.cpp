// The sample uploads against a loopback upload server: what they post, their limits, the server's answers
// to the digest query, and progress and stop while the server holds the upload.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SenderTestSupport.h"
#include "tendhost/common/Folders.h"
#include "tendhost/common/PcId.h"
#include "tendhost/senders/SampleSenders.h"
#include "tendhost/senders/SenderManager.h"
#include "tendhost/update/engine/Md5.h"
#include "telvar/FileOwner.h"
#include "telvar/PathMap.h"
#include "tendhost/zip/Zipper.h"
#include "testsupport/UserProcess.h"

namespace fs = std::filesystem;
using SenderTest::WaitUntil;
using SenderTest::Winish;

namespace {

// Gives each test a temporary folder, a loopback server and a sender manager of its own. The
// member order matters: members are destroyed from the last to the first, so the manager stops and
// joins its uploads while the server still runs, and the server ends before the answer function it
// calls and the folder. Tests change m_answer to script the server; by default each request gets a
// plain default answer.
class SampleUpload : public ::testing::Test {
protected:
    SampleUpload()
        : m_server([this](const TestSupport::HttpTestRequest& request) { return m_answer(request); }) {
        SenderTest::UseServers(m_server.BaseUrl(), m_temp.Path() / "tmp");
    }
    ~SampleUpload() override { SenderTest::RestoreTemp(); }

    // Starts the sender and waits for its end; the controller's record afterwards.
    QarvinAV::SenderInfo Run(std::shared_ptr<ISender> sender) {
        int32_t id = m_senders.CreateSender(std::move(sender));
        EXPECT_TRUE(m_senders.StartSender(id));
        QarvinAV::SenderInfo info;
        // Both conditions are needed. State 0 alone also describes an upload whose thread has not
        // yet raised its running flag, and a result alone can be seen just before that flag is
        // cleared.
        EXPECT_TRUE(WaitUntil([&] {
            m_senders.GetSenderInfo(id, info);
            return info.result != 0 && info.state == 0;
        }));
        return info;
    }

    // The service's private folder of upload files, as a native path.
    static fs::path Uploads() {
        std::string native;
        EXPECT_TRUE(Platform::ToNativePath(AnsiToWide(GetUploadsFolder()), native));
        return native;
    }

    std::string Digest(const fs::path& file) {
        // The digest is a C string that the caller must release with free, hence the deleter. A
        // null digest becomes an empty string, which the length check in the digest test catches.
        std::unique_ptr<char, decltype(&std::free)> digest(ComputeFileMd5(Winish(file).c_str()), &std::free);
        return digest ? digest.get() : "";
    }

    // The one file of an uploaded zip.
    std::string Unzipped(const std::string& zip, const std::string& name) {
        fs::path archive = m_temp.WriteFile("got/upload.zip", zip);
        CUnzipper unzipper(Winish(archive));
        // A missing entry or a failed extraction returns a marker text, so the comparison in the
        // test fails with a readable message.
        if (!unzipper.GotoFile(name, false) ||
            !unzipper.ExtractCurrentFile(Winish(m_temp.Make("got/out")), true))
            return "<not in the zip>";
        return TestSupport::ReadFile(m_temp.Path() / "got/out" / name);
    }

    // Declared first and so destroyed last, after the uploads and the server that may still use
    // files in it.
    TestSupport::TempFolder m_temp;
    std::function<TestSupport::HttpTestAnswer(const TestSupport::HttpTestRequest&)> m_answer =
        [](const TestSupport::HttpTestRequest&) { return TestSupport::HttpTestAnswer(); };
    TestSupport::HttpTestServer m_server;
    CSenderManager m_senders;
};

TEST_F(SampleUpload, SimpleSenderPostsTheZippedFileUnderItsName) {
    // 5003 bytes with a distinct ending, so that a truncated or reordered copy would not compare
    // equal.
    fs::path file = m_temp.WriteFile("in/sample.bin", std::string(5000, 'v') + "end");
    QarvinAV::SenderInfo info = Run(std::make_shared<CSimpleSender>(Winish(file)));
    EXPECT_EQ(info.result, QarvinAV::SenderResult::SenderSent);
    EXPECT_EQ(info.progress, 0);
    EXPECT_GT(info.bytesTotal, 0);
    // After the end the last progress report must cover the whole request.
    EXPECT_EQ(info.bytesSent, info.bytesTotal);

    std::vector<TestSupport::HttpTestRequest> requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/");
    EXPECT_NE(requests[0].raw.find(" HTTP/1.0\r\n"), std::string::npos);
    std::vector<TestSupport::HttpTestFormPart> parts = requests[0].FormParts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "type");
    EXPECT_EQ(parts[0].contents, "virus");
    EXPECT_EQ(parts[1].name, "sample.bin");
    // A search from the end limited to position 0 is a test for a prefix: the file name sent is
    // the temporary zip's, while the part's name is the sample's own.
    EXPECT_EQ(parts[1].fileName.rfind("qtm", 0), 0u) << parts[1].fileName;
    EXPECT_EQ(Unzipped(parts[1].contents, "sample.bin"), std::string(5000, 'v') + "end");
    EXPECT_TRUE(fs::is_empty(Uploads())) << "the temporary zip is gone";
}

TEST_F(SampleUpload, FilesUpToTenMebibytesAreSentLargerOnesAndMissingOnesFail) {
    struct Case {
        const char* name;
        int64_t size;  // -1: no file
        int32_t result;
        size_t requests;
    };
    // The first two cases lie on either side of the limit: exactly kMaxSampleSize is sent, and one
    // byte more fails. A request count of 0 shows that the refusal comes before anything reaches
    // the server.
    const Case cases[] = {
        {"limit.bin", kMaxSampleSize, QarvinAV::SenderResult::SenderSent, 1},
        {"over.bin", kMaxSampleSize + 1, QarvinAV::SenderResult::SenderFailed, 0},
        {"missing.bin", -1, QarvinAV::SenderResult::SenderFailed, 0},
    };
    for (const Case& c : cases) {
        // The server keeps the requests of earlier cases, so each case counts only the difference.
        size_t before = m_server.Requests().size();
        fs::path file = m_temp.Path() / c.name;
        if (c.size >= 0)
            m_temp.WriteFile(c.name, std::string(static_cast<size_t>(c.size), '\0'));
        QarvinAV::SenderInfo info = Run(std::make_shared<CSimpleSender>(Winish(file)));
        EXPECT_EQ(info.result, c.result) << c.name;
        EXPECT_EQ(m_server.Requests().size() - before, c.requests) << c.name;
    }
    // Checked once after all cases, so neither the sent file nor the refused ones may leave a zip
    // behind.
    EXPECT_TRUE(fs::is_empty(Uploads()));
}

TEST_F(SampleUpload, HeldUploadReportsProgressAndEndsStoppedWhenTheUserStopsIt) {
    // Held from before the start, so the upload cannot finish before the test has seen it running.
    m_server.HoldRequests(true);
    std::string contents;
    for (int i = 0; i < 40000; ++i)
        contents += std::to_string(i * 7919u % 65521u);
    fs::path file = m_temp.WriteFile("in/big.bin", contents);
    int32_t id = m_senders.CreateSender(std::make_shared<CSimpleSender>(Winish(file)));
    ASSERT_TRUE(m_senders.StartSender(id));
    // The controller's started flag is not cleared again, so a second start is refused during the
    // upload and after it.
    EXPECT_FALSE(m_senders.StartSender(id)) << "started once";
    QarvinAV::SenderInfo info;
    ASSERT_TRUE(WaitUntil([&] {
        m_senders.GetSenderInfo(id, info);
        // Waits for both numbers, because the comparison below needs a total as well as a count.
        return info.bytesSent > 0 && info.bytesTotal > 0;
    }));
    EXPECT_EQ(info.state, QarvinAV::SenderState::SenderRunning);
    EXPECT_EQ(info.result, QarvinAV::SenderResult::SenderNotFinished);
    EXPECT_LE(info.bytesSent, info.bytesTotal);

    // The server is still holding the request, so only the stop can end this upload.
    ASSERT_TRUE(m_senders.StopSender(id));
    ASSERT_TRUE(WaitUntil([&] {
        m_senders.GetSenderInfo(id, info);
        return info.state == 0 && info.result != 0;
    }));
    // Stopped rather than Failed shows that the sender returned true for an upload the user ended.
    EXPECT_EQ(info.result, QarvinAV::SenderResult::SenderStopped);

    // A second held upload is stopped by forgetting it: the call waits for its thread.
    int32_t second = m_senders.CreateSender(std::make_shared<CSimpleSender>(Winish(file)));
    ASSERT_TRUE(m_senders.StartSender(second));
    ASSERT_TRUE(WaitUntil([&] {
        m_senders.GetSenderInfo(second, info);
        return info.bytesSent > 0;
    }));
    // The manager holds the last reference here, so the controller's destructor requests the stop
    // and joins the thread before this call returns.
    m_senders.DestroySender(second);
    EXPECT_FALSE(m_senders.GetSenderInfo(second, info));
    // The server is released only now, so both uploads ended without any answer from it.
    m_server.HoldRequests(false);
    EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(Uploads()); }));
}

TEST_F(SampleUpload, IdsStartAtOneAndAreNeverReused) {
    fs::path file = m_temp.WriteFile("in/a.bin", "a");
    EXPECT_EQ(m_senders.CreateSender(std::make_shared<CSimpleSender>(Winish(file))), 1);
    // Destroys an upload that was never started: there is no thread to join, and its number must
    // still not come back.
    m_senders.DestroySender(1);
    EXPECT_EQ(m_senders.CreateSender(std::make_shared<CSimpleSender>(Winish(file))), 2);
    QarvinAV::SenderInfo info;
    // A value that no unstarted upload would report, so that an overwritten record shows.
    info.bytesSent = 5;
    EXPECT_FALSE(m_senders.GetSenderInfo(1, info));
    EXPECT_EQ(info.bytesSent, 5) << "left untouched";
    EXPECT_FALSE(m_senders.StopSender(1));
    EXPECT_FALSE(m_senders.StartSender(1));
    // Forgetting an unknown id does nothing.
    m_senders.DestroySender(77);
    EXPECT_TRUE(m_senders.GetSenderInfo(2, info));
    // A successful query overwrites the 5 from above: the record of an upload that has not started
    // is all defaults.
    EXPECT_EQ(info, QarvinAV::SenderInfo()) << "not started";
}

TEST_F(SampleUpload, SmartSenderUploadsOnlyWhenTheServerAsksForTheDigest) {
    fs::path file = m_temp.WriteFile("in/false.exe", "MZ wrongly detected");
    // The server must see the digest of the unzipped file, so it is computed here from the sample
    // itself.
    const std::string digest = Digest(file);
    ASSERT_EQ(digest.size(), 32u);
    std::string upper = digest;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string answer;
        int status;
        int32_t result;
        size_t requests;
    };
    // Only the first line of the answer decides. The digest in either letter case, with or without
    // a following line, asks for the upload and gives two requests. With "\r\n" the carriage
    // return stays part of the line, so it does not match, and an empty first line does not match
    // either; both count as done after the query alone. An empty answer or status 500 fails, even
    // when the 500 carries the right digest.
    const Case cases[] = {
        {upper + "\nother", 200, QarvinAV::SenderResult::SenderSent, 2},
        {digest, 200, QarvinAV::SenderResult::SenderSent, 2},
        {digest + "\r\n", 200, QarvinAV::SenderResult::SenderSent, 1},
        {"\n" + digest, 200, QarvinAV::SenderResult::SenderSent, 1},
        {"", 200, QarvinAV::SenderResult::SenderFailed, 1},
        {digest + "\n", 500, QarvinAV::SenderResult::SenderFailed, 1},
    };
    for (const Case& c : cases) {
        // The case is captured by reference, which holds because Run returns only after the upload
        // has ended.
        m_answer = [&c](const TestSupport::HttpTestRequest& request) {
            TestSupport::HttpTestAnswer answer;
            // The query is URL-encoded and has no form parts, while the upload is multipart. Only
            // the query gets the scripted answer; the upload gets the default one.
            if (request.FormParts().empty()) {
                answer.status = c.status;
                answer.body = c.answer;
            }
            return answer;
        };
        size_t before = m_server.Requests().size();
        QarvinAV::SenderInfo info =
            Run(std::make_shared<CSmartSender>(Winish(file), "Trojan X&size[]=1", true));
        EXPECT_EQ(info.result, c.result) << c.answer;
        EXPECT_EQ(m_server.Requests().size() - before, c.requests) << c.answer;
    }

    // The last query and upload of the first case, as the server read them.
    std::vector<TestSupport::HttpTestRequest> requests = m_server.Requests();
    ASSERT_GE(requests.size(), 2u);
    const TestSupport::HttpTestRequest& query = requests[0];
    EXPECT_EQ(query.target, "/upload_viri/");
    EXPECT_EQ(query.Header("content-type"), "application/x-www-form-urlencoded");
    // The name is percent-encoded here: space is %20, & is %26, the brackets are %5B and %5D, and
    // = is %3D. The size is the 19 bytes of "MZ wrongly detected", not the size of a zip.
    EXPECT_EQ(query.body, "md5[]=" + digest + "&virusname[]=Trojan%20X%26size%5B%5D%3D1&size[]=19&pcid=" +
                              std::to_string(CPcId::Instance().Value()) + "&type=true");
    std::vector<TestSupport::HttpTestFormPart> parts = requests[1].FormParts();
    ASSERT_EQ(parts.size(), 5u);
    std::vector<std::pair<std::string, std::string>> fields;
    // The first four parts are plain fields and the fifth is the zip. Multipart contents need no
    // escaping, so the name arrives as it was given, and the pcid of the query is not repeated.
    for (size_t i = 0; i < 4; ++i)
        fields.emplace_back(parts[i].name, parts[i].contents);
    EXPECT_EQ(fields,
              (std::vector<std::pair<std::string, std::string>>{
                  {"md5", digest}, {"virusname", "Trojan X&size[]=1"}, {"size", "19"}, {"type", "true"}}));
    // Unlike the simple sender, this one uses the same text for the part's name and its file name.
    EXPECT_EQ(parts[4].name, parts[4].fileName);
    EXPECT_EQ(Unzipped(parts[4].contents, "false.exe"), "MZ wrongly detected");
    EXPECT_TRUE(fs::is_empty(Uploads()));
}

TEST_F(SampleUpload, AStopDuringTheDigestQueryLetsTheQueryEndAndStopsTheUpload) {
    fs::path file = m_temp.WriteFile("in/fp.dll", "MZ reported");
    const std::string digest = Digest(file);
    // Every answer asks for the file, so only the stop can keep the upload from being completed.
    m_answer = [&](const TestSupport::HttpTestRequest&) {
        TestSupport::HttpTestAnswer answer;
        answer.body = digest + "\n";
        return answer;
    };
    m_server.HoldRequests(true);
    int32_t id = m_senders.CreateSender(std::make_shared<CSmartSender>(Winish(file), "Fp.Test", true));
    ASSERT_TRUE(m_senders.StartSender(id));
    // The stop must come while the query is waiting at the server; a stop before the query was
    // sent would test a different path.
    ASSERT_TRUE(WaitUntil([&] { return m_server.HeldCount() == 1; })) << "the query waits at the server";
    ASSERT_TRUE(m_senders.StopSender(id));
    // Released after the stop, so the sender reads the answer with the stop flag already set.
    m_server.HoldRequests(false);
    QarvinAV::SenderInfo info;
    ASSERT_TRUE(WaitUntil([&] {
        m_senders.GetSenderInfo(id, info);
        return info.state == 0 && info.result != 0;
    }));
    EXPECT_EQ(info.result, QarvinAV::SenderResult::SenderStopped);
    // At least one request, because the test does not fix whether the stopped upload still reaches
    // the server.
    ASSERT_GE(m_server.Requests().size(), 1u);
    EXPECT_EQ(m_server.Requests()[0].Header("content-type"), "application/x-www-form-urlencoded")
        << "the query was answered";
    EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(Uploads()); }));
}

}  // namespace

// The zip of a file only root may read is no file others may read while it waits for a server that never
// answers: it is made in the service's private folder, and what a crash leaves there goes at the next start.
TEST_F(SampleUpload, TheZipOfAnUploadIsPrivateAndSweptAtTheNextStart) {
    if (!IsUserAnAdmin())
        GTEST_SKIP() << "a reader of another user needs root to start";
    // Keeps the zip on disk for the checks below, since an answered upload would remove it.
    m_server.HoldRequests(true);
    fs::path secret = m_temp.WriteFile("in/shadow", std::string(200000, 's'));
    // Readable by its owner alone, so a readable zip would give away contents that the file itself
    // protects.
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    int32_t id = m_senders.CreateSender(std::make_shared<CSimpleSender>(Winish(secret)));
    ASSERT_TRUE(m_senders.StartSender(id));
    QarvinAV::SenderInfo info;
    ASSERT_TRUE(WaitUntil([&] {
        m_senders.GetSenderInfo(id, info);
        // Once bytes are on their way the zip has been written, so the folder can be listed.
        return info.bytesSent > 0;
    }));
    std::vector<fs::path> zips;
    for (const auto& entry : fs::directory_iterator(Uploads()))
        zips.push_back(entry.path());
    ASSERT_EQ(zips.size(), 1u);
    Platform::FileOwnership folder{};
    ASSERT_TRUE(Platform::GetFileOwnership(AnsiToWide(GetUploadsFolder()).c_str(), &folder));
    // The folder must belong to the service's user, be closed to writing by others and be a real
    // folder rather than a link.
    EXPECT_TRUE(folder.ownedBySelf && !folder.writableByOthers && !folder.isLink);
    EXPECT_EQ(fs::status(Uploads()).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    // Every folder above the private one is open to others: only the private folder keeps the reader out.
    TestSupport::CUserProcess::OpenPathToOthers(Uploads().parent_path(), fs::path("/"));
    // Runs cat as user and group 65534, the unprivileged "nobody", on the path of the zip; a
    // failure to open it gives a non-zero exit code.
    TestSupport::CUserProcess reader("/bin/cat", {zips[0].string()}, 65534, 65534, {}, {});
    EXPECT_NE(reader.Wait(), 0) << "nobody cannot read the zip";
    // Joins the upload's thread, so no upload of this test is using the folder when the second
    // manager sweeps it.
    m_senders.DestroySender(id);
    m_server.HoldRequests(false);

    // A zip of an upload killed midway, then the service's next start.
    std::ofstream(Uploads() / "qtmp1A2B.TMP") << "left by a crash";
    // The constructor sweeps before the manager can hold any upload of its own, so what it finds
    // is a leftover.
    CSenderManager next;
    EXPECT_TRUE(fs::is_empty(Uploads()));
}
