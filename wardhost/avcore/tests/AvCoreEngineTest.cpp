// The binding with the real engine and the shipped signature databases, on real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "qcl/StringConv.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TestSamples.h"
#include "testsupport/ZipSample.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/avcore/ThreatFoundMark.h"
#include "testsupport/EngineFolders.h"
#include "testsupport/LogCapture.h"

namespace fs = std::filesystem;
using namespace AvCore;
using namespace EngineFolders;

namespace {

// Gives each test its own engine folder, engine and scanner, and collects in threats what the
// scanner reports. The vector is not emptied between scans, so a test with several scans checks
// the running total. The alias below makes the tests appear under the suite name avcore_Engine.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        core = std::make_unique<CAvCore>(WinPath(InstallEngine(temp, "Bases")), 1);
        const DWORD options[8] = {};
        scanner = core->CreateScanner(0xFFFFFFFFu, options);
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can use
        // scanner without checking it.
        ASSERT_TRUE(scanner);
        scanner->threatSignal.connect([this](const Threat& t) { threats.push_back(t); });
    }
    void TearDown() override {
        // The scanner goes before the engine that created it.
        scanner.reset();
        core.reset();
    }

    TestSupport::TempFolder temp;
    std::unique_ptr<CAvCore> core;
    std::shared_ptr<CAvCoreScanner> scanner;
    std::vector<Threat> threats;
};

using avcore_Engine = EngineTest;

TEST_F(avcore_Engine, TestFileIsDetectedAndCleanFileIsClean) {
    std::wstring bad = WinPath(temp.WriteFile("docs/eicar.com", EngineSamples::Eicar()));
    std::wstring good = WinPath(temp.WriteFile("docs/letter.txt", "Dear reader,\nnothing here.\n"));
    // The clean file is scanned first, while threats is still empty, so the single entry after the
    // second scan can only come from the bad file.
    EXPECT_TRUE(scanner->ScanFile(good));
    EXPECT_TRUE(threats.empty());
    EXPECT_FALSE(scanner->ScanFile(bad));
    ASSERT_EQ(threats.size(), 1u);
    EXPECT_EQ(threats[0].name, L"Telvar.Test.EICAR");
    EXPECT_EQ(threats[0].path, bad);
    EXPECT_FALSE(threats[0].isContainer);
    EXPECT_FALSE(threats[0].isSuspected);
    EXPECT_FALSE(threats[0].canDisinfect);
    EXPECT_TRUE(IsThreatFoundMarkSet());

    std::wstring suspect = WinPath(temp.WriteFile("docs/odd.bin", EngineSamples::SuspectPattern()));
    EXPECT_FALSE(scanner->ScanFile(suspect));
    // The earlier detection is still in the vector, so the new one is the second entry, at index
    // 1.
    ASSERT_EQ(threats.size(), 2u);
    EXPECT_TRUE(threats[1].isSuspected);
}

// One bad member gives two reports: first the member, named as the archive path, two slashes and
// the member name, then the archive under its own path. Only the member's report has isContainer
// set.
TEST_F(avcore_Engine, ZipMemberIsAContainerDetection) {
    fs::path zip = temp.Path() / "box.zip";
    ASSERT_TRUE(
        EngineSamples::WriteZip(zip, {{"notes.txt", std::string(300, 'n')},
                                      {"eicar.com", EngineSamples::Eicar() + std::string(100, ' ')}}));
    std::wstring path = WinPath(zip);
    std::vector<std::wstring> progress;
    scanner->progressSignal.connect([&](const wchar_t* name, ObjectType, bool) { progress.push_back(name); });
    EXPECT_FALSE(scanner->ScanFile(path));
    ASSERT_EQ(threats.size(), 2u);
    EXPECT_EQ(threats[0].path, path + L"//eicar.com");
    EXPECT_TRUE(threats[0].isContainer);
    EXPECT_EQ(threats[0].name, L"Telvar.Test.EICAR");
    EXPECT_EQ(threats[1].path, path) << "the archive itself holds a threat";
    EXPECT_FALSE(threats[1].isContainer);
    // The clean member causes no threat, so its progress notification is what shows that the scan
    // went into it.
    EXPECT_NE(std::find(progress.begin(), progress.end(), path + L"//notes.txt"), progress.end());
}

// The threat is the last of three members and the stop comes at the first, so an empty result
// shows that the scan ended before reaching it. The second scan of the same archive shows that a
// stop does not carry over.
TEST_F(avcore_Engine, StopFromTheProgressHandlerEndsTheScanAndTheNextOneStillDetects) {
    fs::path zip = temp.Path() / "box.zip";
    ASSERT_TRUE(EngineSamples::WriteZip(zip, {{"a.txt", std::string(400, 'a')},
                                              {"b.txt", std::string(400, 'b')},
                                              {"eicar.com", EngineSamples::Eicar()}}));
    std::wstring path = WinPath(zip);
    // The scan tasks stop their scanner from this handler; here at the first member.
    boost::signals2::scoped_connection stopper =
        scanner->progressSignal.connect([&](const wchar_t* name, ObjectType, bool) {
            // Comparing the full name makes the stop happen at the first member and not at a
            // notification for the archive itself.
            if (std::wstring(name) == path + L"//a.txt")
                scanner->Stop();
        });
    EXPECT_TRUE(scanner->ScanFile(path)) << "a stopped scan reports nothing";
    EXPECT_TRUE(threats.empty());
    // Without this the handler would stop the second scan at the same member. The scoped
    // connection also disconnects if an assertion leaves the test early.
    stopper.disconnect();
    EXPECT_FALSE(scanner->ScanFile(path));
    ASSERT_FALSE(threats.empty());
    EXPECT_EQ(threats[0].path, path + L"//eicar.com");
}

TEST_F(avcore_Engine, MemoryBufferIsScanned) {
    // The sample starts at offset 1000 with zero bytes on both sides, so it must be found inside
    // the buffer, and a scan that ended at the first zero byte would miss it.
    std::string buffer = std::string(1000, '\0') + EngineSamples::Eicar() + std::string(1000, '\0');
    EXPECT_FALSE(scanner->ScanMemory(buffer.data(), static_cast<DWORD>(buffer.size())));
    ASSERT_EQ(threats.size(), 1u);
    EXPECT_EQ(threats[0].type, ObjectTypeMemory);
    EXPECT_EQ(threats[0].path, L"");
    EXPECT_EQ(threats[0].name, L"Telvar.Test.EICAR");
    std::string clean(2048, 'c');
    EXPECT_TRUE(scanner->ScanMemory(clean.data(), static_cast<DWORD>(clean.size())));
}

TEST_F(avcore_Engine, DeleteRemovesTheFileAndDisinfectionFails) {
    fs::path file = temp.WriteFile("eicar.com", EngineSamples::Eicar());
    std::wstring path = WinPath(file);
    // Disinfection is tried first because the deletion removes the file; the failed attempt must
    // leave it in place.
    EXPECT_FALSE(scanner->Disinfect(path, ObjectTypeFile));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(scanner->Delete(path, ObjectTypeFile));
    EXPECT_FALSE(fs::exists(file));
}

// Four threads, each with its own scanner, do 20 rounds of one bad and one clean file, which makes
// 80 rounds on one engine. The counter is atomic because the threads share it, and it counts wrong
// rounds rather than wrong scans.
TEST_F(avcore_Engine, ScannersOfOneEngineScanInParallel) {
    std::wstring bad = WinPath(temp.WriteFile("eicar.com", EngineSamples::Eicar()));
    std::wstring good = WinPath(temp.WriteFile("clean.txt", std::string(100000, 'q')));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 4; ++i) {
        auto own = core->CreateScanner(0xFFFFFFFFu, nullptr);
        ASSERT_TRUE(own);
        // The scanner pointer is captured by value, since the loop variable ends with each pass
        // while the thread still runs.
        threads.emplace_back([own, &bad, &good, &wrong] {
            for (int n = 0; n < 20; ++n)
                if (own->ScanFile(bad) || !own->ScanFile(good))
                    ++wrong;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}

// One malformed signature database is left out with its reason; the rest still load.
TEST(avcore_EngineBases, AMalformedDatabaseIsSkippedWithItsFileAndLine) {
    TestSupport::TempFolder temp;
    // A CCoreProxy that was built successfully leaves the process's current directory in the
    // engine folder. This guard is declared after temp, so it is destroyed before it.
    CurrentDirectoryGuard currentDirectory;
    const fs::path bases = InstallEngine(temp, "Bases");
    temp.WriteFile("Bases/broken.ndb", "Good.Enough:0:*:41424344\nBroken.Line:zz\n");
    // Attached before the engine is built, because skipped databases are logged during its
    // initialisation.
    TestSupport::LogCapture log(log4cplus::Logger::getInstance("main"));
    auto core = std::make_unique<CAvCore>(WinPath(bases), 1);
    const DWORD options[8] = {};
    auto scanner = core->CreateScanner(0xFFFFFFFFu, options);
    ASSERT_TRUE(scanner);
    std::vector<Threat> threats;
    scanner->threatSignal.connect([&](const Threat& t) { threats.push_back(t); });
    EXPECT_FALSE(scanner->ScanFile(WinPath(temp.WriteFile("eicar.com", EngineSamples::Eicar()))));
    ASSERT_EQ(threats.size(), 1u);
    EXPECT_EQ(threats[0].name, L"Telvar.Test.EICAR");
    // Nothing of the broken file is kept, not even its good first line.
    EXPECT_TRUE(scanner->ScanFile(WinPath(temp.WriteFile("abcd.txt", "ABCD"))));
    const std::string text = log.Text();
    EXPECT_NE(text.find("Signature database skipped: " + QCL::ToNarrow(WinPath(bases / "broken.ndb"))),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("line 2"), std::string::npos) << text;
    // The scanner and then the engine are let go before the database files are overwritten.
    scanner.reset();
    core.reset();

    // With nothing loadable there is no engine.
    for (const auto& entry : fs::directory_iterator(bases))
        if (entry.path().extension() == ".hdb" || entry.path().extension() == ".ndb")
            std::ofstream(entry.path(), std::ios::trunc) << "Broken:zz\n";
    // Each .hdb and .ndb file now holds just one malformed line. The test accepts any exception
    // type, as only the refusal matters.
    EXPECT_ANY_THROW(CAvCore(WinPath(bases), 1));
}

// The engine has 64 handles; its own takes one and the fixture's scanner another. A creation beyond them
// waits for a scanner to end instead of failing, says why in the log, and gives up when cancelled.
TEST_F(avcore_Engine, ScannerBeyondTheEngineHandlesWaitsForAFreeOne) {
    TestSupport::LogCapture log(log4cplus::Logger::getInstance("main"));
    std::vector<std::shared_ptr<CAvCoreScanner>> held;
    // 64 handles less the engine's own and the fixture's scanner leave 62, so this loop takes the
    // last free one.
    for (int i = 0; i < 62; ++i) {
        held.push_back(core->CreateScanner(0xFFFFFFFFu, nullptr));
        ASSERT_TRUE(held.back()) << i;
    }
    // Polls the log every 5 ms for up to 10 seconds until the text has appeared at least count
    // times. The count covers the whole test, so the second wait below asks for 2.
    auto waitLogged = [&log](const std::string& text, size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (TestSupport::LogCapture::Count(log.Messages(), text) < count &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return TestSupport::LogCapture::Count(log.Messages(), text) >= count;
    };

    // Runs on its own thread because the call blocks until a handle is free.
    auto waiting =
        std::async(std::launch::async, [this] { return core->CreateScanner(0xFFFFFFFFu, nullptr); });
    ASSERT_TRUE(waitLogged("waiting for one to end", 1)) << log.Text();
    // The log line shows that the creation reached its wait; a zero timeout then checks that it
    // has not returned.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Drops the only reference to one scanner, which frees the handle the waiting creation needs.
    held.pop_back();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto late = waiting.get();
    // The late scanner takes the freed place, so all 64 handles are in use again and the next
    // creation has to wait too.
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->ScanFile(WinPath(temp.WriteFile("clean.txt", "nothing\n"))));

    std::atomic<bool> cancel{false};
    auto cancelled = std::async(std::launch::async, [this, &cancel] {
        return core->CreateScanner(0xFFFFFFFFu, nullptr, [&cancel] { return cancel.load(); });
    });
    ASSERT_TRUE(waitLogged("waiting for one to end", 2)) << log.Text();
    // Set only after the second wait is logged, so the cancellation meets a creation that is
    // already waiting.
    cancel = true;
    ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(cancelled.get(), nullptr);
    // Exactly one such message: the first wait ended with a scanner and must not have logged a
    // stop.
    EXPECT_EQ(TestSupport::LogCapture::Count(log.Messages(), "stopped while waiting for a free one"), 1u);
}

}  // namespace
