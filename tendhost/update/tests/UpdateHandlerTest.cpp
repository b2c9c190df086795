// The update handler's bases date: a date in the current bases folder's "avbddata.ver" becomes the last
// update time, kept in the registry and announced to the interface, and the file goes; a bad date is left.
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

}  // namespace
