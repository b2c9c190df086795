/*
 * Sets up the real logging, sends events through named loggers and reads back the files they
 * produce. The debug switch in the registry decides the root level and whether some loggers also
 * write to the debugger, whose output is caught from stderr. The remaining tests cover the routing
 * of loggers to files, the line layout, and the file appender on its own with line ends, file
 * modes and failing opens. Registry values and admin group texts must be set before the setup or
 * the event that depends on them.
 */
#include <gmock/gmock.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#pragma push_macro("UNICODE")
#undef UNICODE
#include <log4cplus/layout.h>
#include <log4cplus/spi/loggingevent.h>
#pragma pop_macro("UNICODE")

#include "qcl/ComponentLoggers.h"
#include "qcl/Log.h"
#include "qcl/LoggingSetup.h"
#include "qcl/Paths.h"
#include "qcl/Win32FileAppender.h"
#include "testsupport/MachineValues.h"
#include "testsupport/TempFolder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The folder lies below this process's own temporary root, so the tests leave the machine's real
// logs alone.
std::filesystem::path LogsFolder() {
    return TestSupport::ProcessTempDir() / "root/var/lib/Telvar Fullguard/Logs";
}

std::string LogText(const char* file) {
    return TestSupport::ReadFile(LogsFolder() / file);
}

// Creates the key if it is missing. A failed ASSERT leaves just this helper, and the calling test
// runs on.
void SetDebugLog(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"DebugLog", 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
}

struct DebugCase {
    const char* name;
    int kind;  // 0 absent, 1 REG_DWORD, 2 REG_SZ
    DWORD value;
    bool debug;
};

class DebugSwitch : public ::testing::TestWithParam<DebugCase> {};

// The registry value has to be in place before SetUpLogging, since the level is checked right
// after it. In the absent case nothing is written and the default applies.
TEST_P(DebugSwitch, DecidesRootLevelAndDebuggerOutput) {
    const auto& c = GetParam();
    if (c.kind == 1)
        SetDebugLog(REG_DWORD, &c.value, sizeof(c.value));
    if (c.kind == 2) {
        std::wstring text = std::to_wstring(c.value);
        // The registry counts bytes including the terminator, so the text "1" is stored with the
        // size of two wchar_t.
        SetDebugLog(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    QCL::SetUpLogging();
    // In log4cplus 10000 is the DEBUG level and 20000 is INFO.
    EXPECT_EQ(log4cplus::Logger::getRoot().getLogLevel(), c.debug ? 10000 : 20000);

    ::testing::internal::CaptureStderr();
    // Capturing starts after the setup, so the debugger text holds what these four events cause.
    QCL_LOG_DEBUG(QCL::Log::Get("filemon"), L"filemon detail");
    QCL_LOG_DEBUG(QCL::Log::Get("mailmon"), L"mailmon detail");
    QCL_LOG_DEBUG(QCL::Log::Get("main"), L"main detail");
    QCL_LOG_INFO(QCL::Log::Get("main"), L"main news");
    std::string debugger = ::testing::internal::GetCapturedStderr();

    EXPECT_THAT(LogText("wardhost.log"), HasSubstr("main news"));
    if (c.debug) {
        EXPECT_THAT(LogText("filemon.log"), HasSubstr("DEBUG filemon <> - filemon detail\r\n"));
        EXPECT_THAT(LogText("mailmon.log"), HasSubstr("mailmon detail"));
        EXPECT_THAT(LogText("wardhost.log"), HasSubstr("main detail"));
        EXPECT_THAT(debugger, HasSubstr("filemon detail"));
        EXPECT_THAT(debugger, HasSubstr("mailmon detail"));
        EXPECT_THAT(debugger, Not(HasSubstr("main detail"))) << "only filemon and mailmon go to the debugger";
    } else {
        EXPECT_THAT(LogText("filemon.log"), Not(HasSubstr("filemon detail")));
        EXPECT_THAT(LogText("wardhost.log"), Not(HasSubstr("main detail")));
        // Even the INFO event, which does reach wardhost.log, must stay out of the debugger
        // output.
        EXPECT_EQ(debugger, "");
    }
}

// Any non-zero DWORD is meant to switch debugging on, as 1 and 7 show, while a string "1" has the
// wrong type and counts as off.
INSTANTIATE_TEST_SUITE_P(Values, DebugSwitch,
                         ::testing::Values(DebugCase{"DwordOne", 1, 1, true},
                                           DebugCase{"DwordSeven", 1, 7, true},
                                           DebugCase{"DwordZero", 1, 0, false},
                                           DebugCase{"String", 2, 1, false},
                                           DebugCase{"Absent", 0, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogFiles, EachLoggerGroupWritesItsOwnFileInTheLayout) {
    QCL::SetUpLogging();
    // All events are written before a file is read, so an event that strayed into another group's
    // file is there to be found. The two non-ASCII characters check the encoding on the way to the
    // file.
    for (const auto& entry : QCL::kLogFiles)
        QCL_LOG_INFO(QCL::Log::Get(entry.logger), L"to " << entry.file << L" \u00fcber \u2713 " << 7);
    for (const auto& entry : QCL::kLogFiles) {
        std::string file = QCL::ToNarrow(entry.file);
        std::string text = LogText(file.c_str());
        // TTCC: "<ms since start> [thread] LEVEL logger <> - message", ending in "\r\n".
        std::regex line("\\d+ \\[\\d+\\] INFO " + std::string(entry.logger) + " <> - to " + file +
                        " \u00fcber \u2713 7\r\n");
        // The match covers the whole file, so a second line or a doubled event fails it. That is
        // why the child logger's event comes after this loop.
        EXPECT_TRUE(std::regex_match(text, line)) << file << ": " << text;
    }
    // The memory rescanner's child logger reaches wardhost.log through "main".
    QCL_LOG_INFO(QCL::Log::Get("main.memrescanner"), "pass done");
    EXPECT_THAT(LogText("wardhost.log"), HasSubstr("INFO main.memrescanner <> - pass done\r\n"));
}

TEST(LogFiles, LoggersWithoutAppenderWriteNowhere) {
    QCL::SetUpLogging();
    // ERROR is well above both root levels, so a missing line can't be explained by the level.
    QCL_LOG_ERROR(QCL::Log::Get("history"), "history secret");
    QCL_LOG_ERROR(QCL::Log::Get("activeThreats"), "threats secret");
    for (const auto& file : std::filesystem::directory_iterator(LogsFolder()))
        EXPECT_THAT(TestSupport::ReadFile(file.path()), Not(HasSubstr("secret"))) << file.path();
}

TEST(LogFiles, DeletedLogComesBackWithTheNextEvent) {
    QCL::SetUpLogging();
    QCL_LOG_INFO(QCL::Log::Get("rpc"), "first");
    // An appender that kept the first file open would go on writing into the removed one, and
    // "second" would not be found under the name.
    ASSERT_TRUE(std::filesystem::remove(LogsFolder() / "wardhost.rpc.log"));
    QCL_LOG_INFO(QCL::Log::Get("rpc"), "second");
    std::string text = LogText("wardhost.rpc.log");
    EXPECT_THAT(text, HasSubstr("second"));
    EXPECT_THAT(text, Not(HasSubstr("first")));
}

TEST(LogFiles, ComponentsGetTheirLoggers) {
    QCL::SetUpLogging();
    EXPECT_EQ(Filemon::GetLogger().getName(), "filemon");
    EXPECT_EQ(Firewall::GetLogger().getName(), "firewall");
    EXPECT_EQ(WebFilter::GetLogger().getName(), "webfilter");
    // The component's logger is the one with the file attached, so its event lands in
    // firewall.log.
    QCL_LOG_WARN(Firewall::GetLogger(), "rule manager note");
    EXPECT_THAT(LogText("firewall.log"), HasSubstr("WARN firewall <> - rule manager note\r\n"));
}

// A minimal layout without a line end shows the appender's own line-end handling.
class CBareLayout : public log4cplus::Layout {
public:
    // Adds no line end, so the ends found in the file must come from the appender.
    void formatAndAppend(log4cplus::tostream& out,
                         const log4cplus::spi::InternalLoggingEvent& event) override {
        out << event.getMessage();
    }
};

TEST(Win32FileAppender, LineEndsAreCrLfAndEmptyTextWritesNothing) {
    TestSupport::TempFolder folder;
    std::string native = (folder.Path() / "bare.log").string();
    // The appender takes a Windows path, while the test reads the same file by its native one:
    // /tmp/x/bare.log becomes C:\tmp\x\bare.log.
    std::replace(native.begin(), native.end(), '/', '\\');
    std::wstring path = QCL::ToWide("C:" + native);
    log4cplus::Logger logger = QCL::Log::Get("appenderTest");
    // This test does not call SetUpLogging, so the logger gets its own level and doesn't depend on
    // the root's.
    logger.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    log4cplus::SharedAppenderPtr appender(new CWin32FileAppender(path));
    appender->setLayout(std::make_unique<CBareLayout>());
    logger.addAppender(appender);
    QCL_LOG_INFO(logger, "one\n");
    QCL_LOG_INFO(logger, "");
    QCL_LOG_INFO(logger, "two");
    // The "\n" in "one\n" becomes "\r\n" and is not doubled, "two" gains a line end, and the empty
    // message leaves no blank line.
    EXPECT_EQ(TestSupport::ReadFile(folder.Path() / "bare.log"), "one\r\ntwo\r\n");
    // Logs name senders, subjects and files: the owner writes, the admin group reads, nobody else.
    // A file made before with a looser mode is narrowed at the first event.
    const auto loose = folder.Path() / "loose.log";
    folder.WriteFile("loose.log", "old\r\n");
    std::filesystem::permissions(loose, std::filesystem::perms(0666));
    TestSupport::SetProductText(L"AdminGroup", L"users");  // a group every machine has stands in for it
    log4cplus::Logger narrowed = QCL::Log::Get("appenderNarrowed");
    narrowed.addAppender(
        log4cplus::SharedAppenderPtr(new CWin32FileAppender(QCL::ToWide("C:" + loose.string()))));
    QCL_LOG_ERROR(narrowed, "new");
    // 0640 is only set once the file is the group's; others never read a log.
    EXPECT_EQ(std::filesystem::status(loose).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640));
    // This file was written under the default group, so the check asks just that others have no
    // access and the group can't write, not for an exact mode.
    EXPECT_EQ(std::filesystem::status(folder.Path() / "bare.log").permissions() &
                  (std::filesystem::perms::others_all | std::filesystem::perms::group_write),
              std::filesystem::perms::none);
    TestSupport::SetProductText(L"AdminGroup", L"");  // back to the default group
    // A file that cannot be opened loses its event and nothing else.
    log4cplus::Logger lost = QCL::Log::Get("appenderLost");
    lost.addAppender(log4cplus::SharedAppenderPtr(new CWin32FileAppender(L"C:\\no\\such\\folder\\x.log")));
    EXPECT_NO_THROW(QCL_LOG_ERROR(lost, "dropped"));
}

}  // namespace
