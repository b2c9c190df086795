// The update history: entries of finished runs with the versions and abbreviation of their command lines.
#include <ctime>

#include "TempFolder.h"
#include "qcl/StringConv.h"
#include "tendhost/update/storage/UpdateHistory.h"

#include <gtest/gtest.h>

// The key is passed with its dash and equals sign and is matched with its case, so
// "-productabbreviation=" is not found and gives an empty value. Quotes are taken off, and a value
// without a closing quote or a following blank runs to the end of the line.
TEST(UpdateHistoryTest, OptionValuesOfACommandLine) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;
    } cases[] = {
        {"update -ProductVersion=\"1.2.3.4\" -ProductAbbreviation=RIVAZ -WriteVersion=1",
         "-ProductVersion=", "1.2.3.4"},
        {"update -ProductVersion=\"1.2.3.4\" -ProductAbbreviation=RIVAZ -WriteVersion=1",
         "-ProductAbbreviation=", "RIVAZ"},
        {"update -ProductAbbreviation=RIVAZ", "-ProductAbbreviation=", "RIVAZ"},
        {"update -productabbreviation=RIVAZ ", "-ProductAbbreviation=", ""},
        {"update", "-ProductVersion=", ""},
        {"update -ProductVersion=\"open", "-ProductVersion=", "open"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUpdateHistory::OptionValue(c.line, c.key), c.value) << c.line;
}

TEST(UpdateHistoryTest, FinishedRunsReadBack) {
    TestSupport::TempFolder temp;
    // The file has a second line so that the test can tell whether just the first one is taken as
    // the version.
    std::string versionFile =
        QCL::ToNarrow(TestSupport::WinPath(temp.WriteFile("pv.dat", "3.1.4.1\r\nmore\r\n")));
    CUpdateHistory history;
    EXPECT_EQ(history.GetSize(), 0);

    // The clock is read before the first run and after the last one. Times are in whole seconds
    // and may be equal, hence the inclusive comparisons below.
    int64_t before = static_cast<int64_t>(std::time(nullptr));
    history.Begin("update -ProductVersion=\"1.2.3.4\" -ProductAbbreviation=RIVAZ -WriteVersion=1");
    history.SetNewVersion("1.2.3.5");
    history.End(true);
    history.End(true);  // a run is recorded once
    // A value that starts with '@' names a file to read the version from. No new version is set in
    // this run, so the one from the run before must not carry over.
    history.Begin("update -ProductVersion=@" + versionFile + " -ProductAbbreviation=FG");
    history.End(false);
    // A version file that cannot be read leaves the old version empty, but the run is still
    // recorded.
    history.Begin("update -ProductVersion=@C:\\missing\\pv.dat -ProductAbbreviation=FG");
    history.End(false);
    int64_t after = static_cast<int64_t>(std::time(nullptr));

    ASSERT_EQ(history.GetSize(), 3);
    QarvinAV::UpdaterHistoryEntry entry;
    // Entries are kept in the order in which the runs ended, with the oldest at index 0.
    ASSERT_TRUE(history.GetEntry(0, entry));
    EXPECT_EQ(entry.abbr, "RIVAZ");
    EXPECT_EQ(entry.oldVersion, "1.2.3.4");
    EXPECT_EQ(entry.newVersion, "1.2.3.5");
    EXPECT_TRUE(entry.succeeded);
    EXPECT_GE(entry.startTime, before);
    EXPECT_LE(entry.startTime, entry.endTime);
    EXPECT_LE(entry.endTime, after);
    ASSERT_TRUE(history.GetEntry(1, entry));
    EXPECT_EQ(entry.oldVersion, "3.1.4.1");
    EXPECT_EQ(entry.abbr, "FG");
    EXPECT_EQ(entry.newVersion, "");
    EXPECT_FALSE(entry.succeeded);
    ASSERT_TRUE(history.GetEntry(2, entry));
    EXPECT_EQ(entry.oldVersion, "");

    // Out of range: false, and the entry is left as it was.
    entry.abbr = "kept";
    EXPECT_FALSE(history.GetEntry(-1, entry));
    EXPECT_FALSE(history.GetEntry(3, entry));
    EXPECT_EQ(entry.abbr, "kept");
}

// An End without an open run adds nothing. A second Begin replaces the run that is still open, so
// one End yields a single entry with the abbreviation SECOND.
TEST(UpdateHistoryTest, EndWithoutBeginAndARepeatedBegin) {
    CUpdateHistory history;
    history.End(true);
    EXPECT_EQ(history.GetSize(), 0);
    history.Begin("update -ProductAbbreviation=FIRST ");
    history.Begin("update -ProductAbbreviation=SECOND ");
    history.End(true);
    ASSERT_EQ(history.GetSize(), 1);
    QarvinAV::UpdaterHistoryEntry entry;
    ASSERT_TRUE(history.GetEntry(0, entry));
    EXPECT_EQ(entry.abbr, "SECOND");
    EXPECT_EQ(&CUpdateHistory::Instance(), &CUpdateHistory::Instance());
}
