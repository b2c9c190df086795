// The update log: its line format, what it drops and keeps pending, its gzip archive; and the other helpers
// of the update scripts: the 64-bit test, the redirection guard and the start in the user's session.
#include <zlib.h>

#include <regex>
#include <thread>

#include "ToolFixture.h"
#include "tendhost/common/UserSession.h"
#include "tendhost/update/storage/UpdateLog.h"

using UpdateTest::ToolTest;

namespace {

// The lines of a log file, each with its time stamp checked and cut off.
std::vector<std::string> Messages(const std::string& text) {
    // The stamp has the form "Thu May 17 14:00:00 2012" followed by four blanks, and a day below
    // ten is padded with a blank. The pattern is static so that it is compiled once.
    static const std::regex stamp(
        R"(^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d \d{4}    )");
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::smatch match;
        EXPECT_TRUE(std::regex_search(line, match, stamp)) << line;
        // When the stamp does not match, the match length is 0 and the whole line is kept, so the
        // caller's comparison shows what was written.
        messages.push_back(line.substr(match.length()));
        // A last line without CR LF is reported above, and moving to the end of the text then
        // stops the loop.
        start = end == std::string::npos ? text.size() : end + 2;
    }
    return messages;
}

std::string Gunzip(const std::filesystem::path& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        return std::string();
    std::string out;
    char buffer[65536];
    int got = 0;
    // gzread gives 0 at the end and -1 on an error. Both stop the loop, so a damaged archive shows
    // up as text that is too short.
    while ((got = gzread(file, buffer, sizeof(buffer))) > 0)
        out.append(buffer, static_cast<size_t>(got));
    gzclose(file);
    return out;
}

// The log is a member, so a line left pending in one test cannot reach another. Native gives the
// path for the standard library, while the log itself is given the Windows form from Win.
class UpdateLogTest : public ToolTest {
protected:
    std::filesystem::path Native(const std::string& name) { return temp.Path() / name; }
    std::string Text() { return TestSupport::ReadFile(Native("update.log")); }
    UpdateLog log;
};

}  // namespace

// Messages of up to two characters are dropped. The length is taken without trimming, so three
// blanks are kept, and a line break at the end of a message is not doubled.
TEST_F(UpdateLogTest, LinesAreStampedAndShortMessagesDropped) {
    log.SetLogFile(Win(Native("update.log")));
    log.Write("Engine thread was started.");
    log.Write("ab");
    log.Write("x");
    log.Write("   ");
    log.Write("ends with a break\r\n");
    log.Printf("%s = %d", "count", 42);
    log.Printf("%s", "");
    EXPECT_EQ(Messages(Text()), (std::vector<std::string>{"Engine thread was started.", "   ",
                                                          "ends with a break", "count = 42"}));
}

TEST_F(UpdateLogTest, LineThatCannotBeWrittenStaysPendingThroughShortMessages) {
    std::filesystem::path folder = Native("Logs");
    // The folder does not exist yet, so the first line cannot be written and has to wait in the
    // log object.
    log.SetLogFile(Win(folder) + "\\update.log");
    log.Write("first line");
    // Nothing says more than two characters here, and the pending line survives it.
    log.Write("ok");
    std::filesystem::create_directories(folder);
    // The first message long enough to be logged after the folder appears brings the pending line
    // with it, in the original order.
    log.Write("second line");
    EXPECT_EQ(Messages(TestSupport::ReadFile(folder / "update.log")),
              (std::vector<std::string>{"first line", "second line"}));
}

TEST_F(UpdateLogTest, FlushRetriesABusyFile) {
    std::string path = Win(Native("update.log"));
    log.SetLogFile(path);
    // OPEN_EXISTING works here because SetLogFile has already created the file. Share mode 0 then
    // keeps the log from opening it.
    HANDLE busy = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    log.Write("held back");
    EXPECT_EQ(Text(), "");
    // The thread may reach the file before or after the handle is closed. Flush has to succeed in
    // both orders, by trying again if it finds the file busy.
    std::thread flusher([&] { log.Flush(); });
    CloseHandle(busy);
    flusher.join();
    EXPECT_EQ(Messages(Text()), std::vector<std::string>{"held back"});
}

// The limit is exact: a log of 500000 bytes is left alone and one of 500001 bytes is archived.
TEST_F(UpdateLogTest, GrownLogIsArchivedAsOneGzipStream) {
    struct Case {
        size_t size;
        bool archived;
    } cases[] = {{500000, false}, {500001, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TestSupport::TempFolder folder;
        std::string content(c.size, 'L');
        // Six characters replace six, so the size stays on the limit while the start of the
        // content can be told from the rest.
        content.replace(0, 6, "start\n");
        std::filesystem::path file = folder.WriteFile("update.log", content);
        // Setting the log file is what triggers the archiving; nothing is written to the log in
        // this test.
        log.SetLogFile(Win(file));
        std::filesystem::path archives = folder.Path() / "UpdateLogs";
        ASSERT_EQ(std::filesystem::exists(archives), c.archived);
        // The log itself stays as it was.
        EXPECT_EQ(std::filesystem::file_size(file), c.size);
        if (!c.archived)
            continue;
        std::vector<std::filesystem::path> copies;
        for (const auto& entry : std::filesystem::directory_iterator(archives))
            copies.push_back(entry.path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(std::regex_match(copies[0].filename().string(), std::regex(R"(upd\d{10}\.dat)")));
        EXPECT_EQ(Gunzip(copies[0]), content);
    }
    // The name is built from hour, day, month and a four-digit year: 14, 17, 05 and 2012 give the
    // ten digits 1417052012.
    SYSTEMTIME time{};
    time.wHour = 14;
    time.wDay = 17;
    time.wMonth = 5;
    time.wYear = 2012;
    EXPECT_EQ(UpdateLog::ArchiveName(time), "UpdateLogs\\upd1417052012.dat");
}

TEST(UpdateLogProcess, OneLogForTheProcess) {
    EXPECT_EQ(&GetUpdateLog(), &GetUpdateLog());
}

// Redirection concerns 32-bit processes on 64-bit Windows. In a native process the guard reports
// that it has disabled nothing, so it has nothing to restore when it goes.
TEST(Wow64Test, NativeProcessNeitherDisablesNorReverts) {
    EXPECT_FALSE(IsWow64());
    Wow64RedirectionGuard guard;
    EXPECT_FALSE(guard.Disabled());
}

TEST(UserSessionTest, NobodyLoggedOnIsFalseWithoutRaising) {
    // With a user logged on the call below could really start the program in that session, so the
    // test is skipped.
    if (FindExplorerProcessId() != 0)
        GTEST_SKIP() << "a user session runs on this machine";
    // The preset true makes sure that the false checked below comes from the call.
    bool started = true;
    EXPECT_NO_THROW(started = RunInUserSession("C:\\Windows\\notepad.exe"));
    EXPECT_FALSE(started);
}
