// The URL download against a loopback server: the file is written only from a complete answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "SenderTestSupport.h"
#include "tendhost/senders/ServerData.h"

namespace fs = std::filesystem;
using SenderTest::Winish;

namespace {

// The body is 300000 bytes, so a complete download has far more than the 1000 bytes the cut answer
// is set to stop at. The three cases tell a whole answer, an error status with a body of its own,
// and a broken transfer apart by both the return value and the file on disk.
TEST(UrlDownload, TheServedFileIsWrittenAndAnErrorAnswerWritesNothing) {
    TestSupport::TempFolder temp;
    const std::string served(300000, 'd');
    TestSupport::HttpTestServer server([&](const TestSupport::HttpTestRequest& request) {
        TestSupport::HttpTestAnswer answer;
        if (request.target == "/file.bin") {
            answer.body = served;
        } else if (request.target == "/cut.bin") {
            // The whole body is offered but cut after 1000 of its 300000 bytes, so a status of
            // success alone must not count as a finished download.
            answer.body = served;
            answer.cutAfter = 1000;
        } else {
            answer.status = 404;
            answer.reason = "Not Found";
            answer.body = "<html>no such file</html>";
        }
        return answer;
    });
    fs::path folder = temp.Make("down");
    fs::create_directories(folder);
    struct Case {
        const char* target;
        const char* file;
        bool written;
    };
    const Case cases[] = {
        {"/file.bin", "file.bin", true},
        {"/missing.bin", "missing.bin", false},
        {"/cut.bin", "cut.bin", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServerData::Download(server.BaseUrl() + c.target, Winish(folder / c.file)), c.written)
            << c.target;
        EXPECT_EQ(fs::exists(folder / c.file), c.written) << c.target;
    }
    EXPECT_EQ(TestSupport::ReadFile(folder / "file.bin"), served);
    // An error answer leaves a file that was there as it was, and no part file behind.
    temp.WriteFile("down/missing.bin", "old");
    EXPECT_FALSE(ServerData::Download(server.BaseUrl() + "/missing.bin", Winish(folder / "missing.bin")));
    EXPECT_EQ(TestSupport::ReadFile(folder / "missing.bin"), "old");
    // Exactly file.bin and missing.bin remain; a leftover from the cut or refused transfers would
    // raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
    // Port 1 on the loopback address stands for a server that refuses the connection, so there is
    // no answer at all.
    EXPECT_FALSE(ServerData::Download("http://127.0.0.1:1/x", Winish(folder / "refused.bin")));
    EXPECT_FALSE(fs::exists(folder / "refused.bin"));
}

TEST(UrlDownload, TheCounterEndsAtMinusOneWhateverTheOutcome) {
    TestSupport::TempFolder temp;
    TestSupport::HttpTestServer server([](const TestSupport::HttpTestRequest&) {
        TestSupport::HttpTestAnswer answer;
        answer.status = 404;
        return answer;
    });
    ServerData data;
    fs::create_directories(temp.Make("down"));
    ASSERT_TRUE(data.DownloadFile(server.BaseUrl() + "/x", Winish(temp.Path() / "down/x")));
    // Both conditions are needed: the request count proves the download reached the server, so a
    // counter of -1 read before it began cannot end the wait early.
    ASSERT_TRUE(SenderTest::WaitUntil(
        [&] { return server.Requests().size() == 1 && data.GetDownloadedSize() == -1; }));
    EXPECT_FALSE(fs::exists(temp.Path() / "down/x"));
}

}  // namespace
