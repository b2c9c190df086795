// The update handler's bases date: a date in the current bases folder's "avbddata.ver" becomes the last
// update time, kept in the registry and announced to the interface, and the file goes; a bad date is left.
// Which command lines count as the plain update any interface user may start.
#include <ctime>

#include "EngineFixture.h"
#include "tendhost/common/Folders.h"
#include "tendhost/update/UpdateHandler.h"
#include "tendhost/update/engine/VersionedBases.h"

namespace {

class TimeRecorder : public UpdateTest::QuietUpdateGui {
public:
    void OnNewAvUpdateTime(int64_t time) override { times.push_back(time); }
    std::vector<int64_t> times;
};

class UpdateHandlerTest : public UpdateTest::EngineTest {};

TEST_F(UpdateHandlerTest, BasesDateBecomesTheLastUpdateTime) {
    std::string bases = QCL::ToNarrow(GetBasesFolder());
    ASSERT_TRUE(UpdateEngine::CreateFolderPath(bases + "\\base-7"));
    WriteWinFile(bases + "\\avbd.cur", bases + "\\base-7");
    std::string dateFile = bases + "\\base-7\\avbddata.ver";
    TimeRecorder gui;
    CUpdateHandler handler(&gui);

    WriteWinFile(dateFile, "2012.0.17\r\n");
    EXPECT_FALSE(handler.CheckBasesDate());
    EXPECT_EQ(ReadWinFile(dateFile), "2012.0.17\r\n");

    WriteWinFile(dateFile, "2012.5.17\r\n");
    ASSERT_TRUE(handler.CheckBasesDate());
    EXPECT_EQ(ReadWinFile(dateFile), "<missing>");
    ASSERT_FALSE(gui.times.empty());
    std::time_t seconds = static_cast<std::time_t>(handler.GetLastUpdateTime());
    std::tm local = *std::localtime(&seconds);
    EXPECT_EQ(local.tm_year, 112);
    EXPECT_EQ(local.tm_mon, 4);
    EXPECT_EQ(local.tm_mday, 17);
    EXPECT_EQ(gui.times.back(), handler.GetLastUpdateTime());

    // Kept in the registry: the next handler starts from it.
    int64_t stored = handler.GetLastUpdateTime();
    EXPECT_FALSE(handler.IsUpdateRunning());
    EXPECT_EQ(handler.GetLastUpdateSize(), 0);
    CUpdateHandler next(nullptr);
    EXPECT_EQ(next.GetLastUpdateTime(), stored);
}

// The check reads the line as the engine's tool does: '/' is a switch prefix as well as '-', names go in
// any case, quotes come off.
TEST(PlainUpdate, OnlyTheProductsOwnUpdateOrCheckWithLiteralValues) {
    struct Case {
        const char* commandLine;
        bool plain;
    } cases[] = {
        {"update -ProductVersion=\"1.0.0.1\" -ProductAbbreviation=RIVAZ -ProductName=\"Telvar Fullguard\"",
         true},
        {"CHECK /productcode=TF-1234-5678 -WriteVersion=1 -BreakScriptIfFail=yes", true},
        {"update", true},
        {"executescript C:\\u\\s.txt /Server=http://127.0.0.1:9/", false},
        {"update /Server=http://127.0.0.1:9/", false},
        {"update -SERVER=http://127.0.0.1:9/", false},
        {"update '-Server=http://127.0.0.1:9/'", false},
        {"update -DefaultScript=evil.script", false},
        {"update -TargetDir=C:\\etc", false},
        {"update @C:\\vars.txt", false},
        {"update -ProductVersion=@C:\\etc\\shadow", false},
        {"update -ProductVersion=#Software\\Key", false},
        {"update -ProductName=..", false},
        {"update -ProductName=\"..\\..\\victim\"", false},
        {"update -app=C:\\etc\\", false},
        {"update update", false},
        {"-ProductVersion=1.0.0.1", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(CUpdateHandler::IsPlainUpdate(c.commandLine, why), c.plain) << c.commandLine;
        EXPECT_EQ(why.empty(), c.plain) << c.commandLine << ": " << why;
    }
}

}  // namespace
