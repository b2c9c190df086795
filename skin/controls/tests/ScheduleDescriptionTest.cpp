/*
 * Checks how a schedule record becomes a sentence in the words of the loaded skin. Each sentence
 * case loads a small skin, builds a fixed record through Record and compares the text, or checks
 * that the output is untouched when nothing can be built. The format checker beneath is tested
 * separately with matching and mismatching values. The log test runs a copy of this very program
 * as a child process, because the log file is written beside the executable.
 */
#include <afx.h>

#include <gtest/gtest.h>
#include <testsupport/Program.h>
#include <testsupport/TempFolder.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "skin/controls/ScheduleDescription.h"
#include "skin/tests/SkinFixture.h"

namespace {

// The sentences a test skin gives: the long daily form as a template, the weekday names, and whatever the
// case adds.
std::string Skin(const std::string& extra) {
    // Just the two weekday names the record needs: Sunday for the date of the next run, Wednesday
    // for its weekday 3.
    return SkinTest::SkinXml("<strings><s id=\"10253\">Sunday</s><s id=\"10249\">Wednesday</s>" + extra +
                             "</strings>");
}

ScheduleRecord Record(DWORD runType) {
    // SYSTEMTIME puts the day of the week between month and day, so the 0 is Sunday and the 3
    // after it is the day.
    SYSTEMTIME next = {2027, 1, 0, 3, 14, 7, 9, 0};  // a Sunday
    ScheduleRecord record = MakeScheduleRecord(next);
    record.runType = runType;
    // The next run is set directly, so these tests do not depend on how it is calculated. The
    // counts for days, weeks and value64 differ (2, 3, 42), which shows which one a sentence took.
    record.nextRun = next;
    record.days = 2;
    record.weeks = 3;
    record.weekday = 3;
    record.value64 = 42;
    return record;
}

struct DescriptionCase {
    const char* name;
    const char* strings;
    DWORD runType;
    bool shortForm;
    const wchar_t* expected;  // null: nothing built
};

class ScheduleSentences : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(ScheduleSentences, FillTheirValuesInTheirOrder) {
    const auto& c = GetParam();
    SkinTest::LoadedSkin skin(Skin(c.strings));
    ASSERT_EQ(skin.Result(), S_OK);
    // Filled beforehand, so that a failed call can be seen to leave the caller's text alone.
    CString out(L"before");
    EXPECT_EQ(GetScheduleDescription(Record(c.runType), c.shortForm, out), c.expected != nullptr);
    EXPECT_EQ(std::wstring(out.GetString()), c.expected ? c.expected : L"before");
}

// A sentence starting with # is a template with named placeholders; without it, it is a printf
// format whose conversions must fit the values. The weekly format may also put the weekday first:
// weekday, weeks, date. As many replacements are made as there are placeholders, counted in a
// fixed order, so a template with two of them never reaches %STRVAL2%. SCHEDULE_NONE returns its
// sentence as loaded, # included.
INSTANTIATE_TEST_SUITE_P(
    Schedule, ScheduleSentences,
    ::testing::Values(
        DescriptionCase{"DailyTemplate", "<s id=\"10261\">#Every %NUMVAL% days, next %STRVAL%</s>",
                        SCHEDULE_DAILY, false, L"Every 2 days, next Sunday, January 3, 2027 2:07:09 PM"},
        DescriptionCase{"DailyFormat", "<s id=\"10261\">Every %d days, next %s</s>", SCHEDULE_DAILY, false,
                        L"Every 2 days, next Sunday, January 3, 2027 2:07:09 PM"},
        DescriptionCase{"ShortWeeklyTemplate",
                        "<s id=\"10270\">#%STRVAL%: every %NUMVAL% weeks on %STRVAL2%</s>", SCHEDULE_WEEKLY,
                        true, L"1/3/2027 2:07:09 PM: every 3 weeks on Wednesday"},
        DescriptionCase{"WeeklySecondOrder", "<s id=\"10262\">On %s every %d weeks, next %s</s>",
                        SCHEDULE_WEEKLY, false,
                        L"On Wednesday every 3 weeks, next Sunday, January 3, 2027 2:07:09 PM"},
        DescriptionCase{"TemplateAppliesAsManyPairsAsPlaceholders",
                        "<s id=\"10270\">#every %NUMVAL% weeks on %STRVAL2%</s>", SCHEDULE_WEEKLY, true,
                        L"every 3 weeks on %STRVAL2%"},
        DescriptionCase{"NoRunAsLoaded", "<s id=\"10258\">#Not %NUMVAL% scheduled</s>", SCHEDULE_NONE, false,
                        L"#Not %NUMVAL% scheduled"},
        DescriptionCase{"Value64", "<s id=\"10272\">%d minutes</s>", SCHEDULE_VALUE64, true, L"42 minutes"},
        DescriptionCase{"Once", "<s id=\"10267\">At %s</s>", SCHEDULE_ONCE, true, L"At 1/3/2027 2:07:09 PM"},
        DescriptionCase{"MissingSentence", "", SCHEDULE_DAILY, false, nullptr},
        DescriptionCase{"UnknownType", "", 3, false, nullptr}),
    [](const ::testing::TestParamInfo<DescriptionCase>& info) { return std::string(info.param.name); });

struct FormatCase {
    const wchar_t* format;
    std::vector<FormatValue> values;
    const wchar_t* expected;  // null: refused
};

TEST(ScheduleFormat, ChecksConversionsAgainstTheValues) {
    // In the second case %5.2d turns 7 into 07 and pads it to five characters, and %% uses up no
    // value. The refused formats have a conversion of the wrong type, too few or too many values,
    // a conversion that is not accepted (%f, %*d, %n) or a lone % at the end.
    const FormatCase cases[] = {
        {L"%d of %s", {1, std::wstring(L"two")}, L"1 of two"},
        {L"[%5.2d|%-4s|%%|%ld|%X]", {7, std::wstring(L"ab"), 8, 255}, L"[   07|ab  |%|8|FF]"},
        {L"%s", {1}, nullptr},
        {L"%d", {std::wstring(L"x")}, nullptr},
        {L"%d %d", {1}, nullptr},
        {L"%d", {1, 2}, nullptr},
        {L"%f", {1}, nullptr},
        {L"%*d", {1, 2}, nullptr},
        {L"%n", {1}, nullptr},
        {L"50%", {}, nullptr},
    };
    for (const FormatCase& c : cases) {
        std::wstring out = L"kept";
        EXPECT_EQ(FormatCheckedString(c.format, c.values, out), c.expected != nullptr) << c.format;
        EXPECT_EQ(out, c.expected ? c.expected : L"kept") << c.format;
    }
}

// The log lies beside the program, so a copy of this program in a temporary folder writes it there.
TEST(ScheduleLog, AWeeklySentenceThatFitsNeitherOrderIsLogged) {
    // With no buffer the call returns the size needed, which is nonzero when the variable exists,
    // so this branch runs in the child only. It leaves through ExitProcess, making the exit code
    // the child's verdict and keeping it from starting a child of its own.
    if (GetEnvironmentVariableW(L"TELVAR_SCHEDULE_LOG_CHILD", nullptr, 0)) {
        // Three numbers match neither weekly order, since both contain two strings.
        SkinTest::LoadedSkin skin(Skin("<s id=\"10262\">%d %d %d</s>"));
        CString out(L"before");
        bool built = GetScheduleDescription(Record(SCHEDULE_WEEKLY), false, out);
        ExitProcess(!built && out == L"before" ? 0 : 1);
    }
    TestSupport::TempFolder folder;
    std::filesystem::path copy = folder.Path() / "scheduler";
    std::filesystem::copy_file(TestSupport::ProgramDir() / "skin_controls_ScheduleDescriptionTest", copy);
    // The child inherits the environment. The variable is removed again after the run, or a later
    // pass through this test would take the child's branch.
    ASSERT_TRUE(SetEnvironmentVariableW(L"TELVAR_SCHEDULE_LOG_CHILD", L"1"));
    auto result = TestSupport::RunProgram(copy, L"--gtest_filter=ScheduleLog.*");
    SetEnvironmentVariableW(L"TELVAR_SCHEDULE_LOG_CHILD", nullptr);
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    std::ifstream log(folder.Path() / "CVSSkinScheduler.log", std::ios::binary);
    std::stringstream text;
    text << log.rdbuf();
    // Exactly one line is expected. The file is opened in binary so that the carriage return stays
    // visible.
    EXPECT_EQ(text.str(), "sttWeekly\r\n");
}

}  // namespace
