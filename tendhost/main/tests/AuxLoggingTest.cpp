// The service's log files: which loggers' lines land in which file of the Logs folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <telvar/PathMap.h>

#include <filesystem>
#include <string>

#include "qcl/Log.h"
#include "qcl/StringConv.h"
#include "tendhost/common/Folders.h"
#include "tendhost/main/AuxLogging.h"
#include "testsupport/TempFolder.h"

namespace {

std::string LogText(const char* name) {
    std::string native;
    EXPECT_TRUE(Platform::ToNativePath(QCL::ToWide(GetLogsFilePath(name)), native));
    return TestSupport::ReadFile(native);
}

}  // namespace

TEST(AuxLogging, EachLoggerWritesToItsFileAndTheUpdatersLinesJoinTheServiceLog) {
    // The product's data folder exists on an installed machine.
    std::filesystem::create_directories(TestSupport::ProcessTempDir() / "root/var/lib/Telvar Fullguard");
    SetUpAuxLogging();
    struct Case {
        const char* logger;
        const char* line;
        const char* file;
        const char* notIn;
    } cases[] = {
        {"main", "service line", "tendhost.log", "tendhost.rpc.log"},
        {"update", "updater line", "tendhost.log", "tendhost.rpc.log"},
        {"rpc", "call line", "tendhost.rpc.log", "tendhost.log"},
    };
    for (const Case& c : cases)
        QCL_LOG_INFO(QCL::Log::Get(c.logger), c.line);
    std::string service = LogText("tendhost.log");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logger);
        EXPECT_NE(LogText(c.file).find(c.line), std::string::npos);
        EXPECT_EQ(LogText(c.notIn).find(c.line), std::string::npos);
    }
    // The two loggers share one appender: neither line was written over by the other.
    EXPECT_LT(service.find("service line"), service.find("updater line"));
}
