// The engine object against the fake engines: loading, scanner handles, reload, merge and the threat-found
// mark.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "qcl/StringConv.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/avcore/AvCoreException.h"
#include "wardhost/avcore/ScanOptions.h"
#include "wardhost/avcore/ThreatFoundMark.h"
#include "testsupport/EngineFolders.h"

namespace fs = std::filesystem;
using namespace AvCore;
using namespace EngineFolders;

namespace {

// Builds the core on folders with fake engines and checks its life cycle: which failures throw,
// when handles are taken and freed, how a deferred merge runs and how a reload swaps the engine
// under live scanners. Each fake writes a call log in its own folder, so two engines in one test
// can be told apart and the order of calls can be compared. Merges and one of the reloads run on
// other threads, so tests wait for a signal or a log entry, with a limit of ten seconds. A
// successful load leaves the process in the engine's folder.
const DWORD* const kOptions = FullScanOptions.data();

// On success the call returns the length without the terminating null, so n characters make up the
// path, which has to fit the buffer.
std::wstring CurrentDirectory() {
    wchar_t buffer[2048];
    DWORD n = GetCurrentDirectoryW(2048, buffer);
    return std::wstring(buffer, n);
}

struct LoadFailure {
    const char* fake;  // empty: the folder holds no library
    const char* message;
    // Picks the handler expected to catch: true for AvCoreException, false for a plain
    // runtime_error. The listed cases all expect the latter.
    bool bindingException;
};

class AvCoreLoadFailure : public ::testing::TestWithParam<LoadFailure> {};

using avcore_LoadFailure = AvCoreLoadFailure;

// The constructor moves into the engine folder before it loads the library, so each later failure
// has to move back. AvCoreException is caught first, so that it is not taken for a plain
// runtime_error.
TEST_P(avcore_LoadFailure, ThrowsAndRestoresTheCurrentDirectory) {
    TestSupport::TempFolder temp;
    fs::path folder = temp.Make("engine");
    // Without a fake the folder exists but is empty, so entering it works and the load itself is
    // what fails.
    if (*GetParam().fake)
        folder = InstallFake(temp, "engine", GetParam().fake);
    std::wstring before = CurrentDirectory();
    try {
        CAvCore core(WinPath(folder), 1);
        FAIL() << "loaded";
    } catch (const AvCoreException& e) {
        EXPECT_TRUE(GetParam().bindingException);
        EXPECT_STREQ(e.what(), GetParam().message);
    } catch (const std::runtime_error& e) {
        EXPECT_FALSE(GetParam().bindingException);
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    EXPECT_EQ(CurrentDirectory(), before);
}

// A missing export and a refused handle give different messages. Handles 0 and 65 are refused
// here, while 64 is accepted in the trailing-separator test below, which fixes the upper limit.
INSTANTIATE_TEST_SUITE_P(Engines, avcore_LoadFailure,
                         ::testing::Values(LoadFailure{"", "Failed to load Scanwerk.DLL", false},
                                           LoadFailure{"no_rscan", "Scanwerk.DLL has invalid format", false},
                                           LoadFailure{"no_options", "Scanwerk.DLL has invalid format",
                                                       false},
                                           LoadFailure{"init_0", "Failed to init avcore", false},
                                           LoadFailure{"init_65", "Failed to init avcore", false}),
                         [](const auto& info) {
                             // A test name may not be empty, so the case without a library gets a
                             // name of its own.
                             return *info.param.fake ? std::string(info.param.fake)
                                                     : std::string("no_library");
                         });

// Here the failure comes one step earlier, on entering the folder, and has the other exception
// type. The current directory has not moved.
TEST(avcore_Load, MissingFolderCannotBecomeCurrent) {
    TestSupport::TempFolder temp;
    std::wstring before = CurrentDirectory();
    try {
        CAvCore core(WinPath(temp.Path() / "absent"), 1);
        FAIL() << "loaded";
    } catch (const AvCoreException& e) {
        EXPECT_STREQ(e.what(), "SetCurrentDirectoryW failed");
    }
    EXPECT_EQ(CurrentDirectory(), before);
}

// The engine must get the text as the caller wrote it, with its trailing backslash if there was
// one, even when the current directory reads back without it.
TEST(avcore_Load, FolderTextReachesTheEngineAsGivenWithOrWithoutTrailingSeparator) {
    for (const char* fake : {"ok", "no_merge", "init_64"}) {
        for (bool trailing : {false, true}) {
            // One guard per round, since a successful load leaves the process in a folder that
            // exists for this round alone.
            CurrentDirectoryGuard guard;
            TestSupport::TempFolder temp;
            fs::path folder = InstallFake(temp, "engine", fake);
            std::wstring text = WinPath(folder) + (trailing ? L"\\" : L"");
            {
                // In a block of its own, because the entry for freeing the handle is written on
                // destruction and the log is read right after.
                CAvCore core(text, 1);
                EXPECT_EQ(CurrentDirectory(), WinPath(folder));
                EXPECT_EQ(core.GetInfoValue(), 100u);
            }
            auto log = CallLog(folder);
            ASSERT_FALSE(log.empty()) << fake;
            // The comparison starts at " flags=", so the handle in front of it, which depends on
            // the fake, does not matter. Constructing with 1 gives flags=0, full mode.
            EXPECT_EQ(log.front().substr(log.front().find(" flags=")),
                      " flags=0 folder=" + QCL::ToNarrow(text) + " same=1")
                << fake;
            EXPECT_EQ(log.back().rfind("free ", 0), 0u) << "engine-wide handle freed on unload";
        }
    }
}

// A bad handle for one scanner does not harm the core: construction succeeds and CreateScanner
// returns null instead of throwing, so callers have to check the pointer.
TEST(avcore_Scanners, PerScannerInitFailureGivesNoScanner) {
    for (const char* fake : {"scanner_0", "scanner_65"}) {
        CurrentDirectoryGuard guard;
        TestSupport::TempFolder temp;
        CAvCore core(WinPath(InstallFake(temp, "engine", fake)), 1);
        EXPECT_EQ(core.CreateScanner(0xFFFFFFFFu, kOptions), nullptr) << fake;
    }
}

// Handles are given out in order, 2 and 3 after the engine's own. Releasing the last pointer frees
// the handle at once, as the last log line shows after each reset. Constructing with 0 gives
// flags=4, the deferred mode, and null options are accepted.
TEST(avcore_Scanners, EachScannerHasItsOwnHandleFreedWithIt) {
    TestSupport::TempFolder temp;
    fs::path folder = InstallFake(temp, "engine", "ok");
    CAvCore core(WinPath(folder), 0);
    auto a = core.CreateScanner(0xFFFFFFFFu, kOptions);
    auto b = core.CreateScanner(0xFFFFu, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(CountCalls(folder, "scanner-init 2 flags=4 folder= same=1"), 1u);
    EXPECT_EQ(CountCalls(folder, "scanner-init 3 flags=4"), 1u);
    a.reset();
    EXPECT_EQ(CallLog(folder).back(), "free 2");
    b.reset();
    EXPECT_EQ(CallLog(folder).back(), "free 3");
}

// Waits for the information-changed signal of the merge thread.
struct MergeWatch {
    // Connects on construction, so a watch made before the merge starts cannot miss a signal that
    // comes before Wait is called.
    explicit MergeWatch(CAvCore& core) {
        connection = core.infoChangedSignal.connect([this](uint32_t value) { done.set_value(value); });
    }
    // Call it once per watch: a promise hands out its future a single time.
    uint32_t Wait() {
        auto future = done.get_future();
        // Bounded, so that a merge that never reports fails the test instead of hanging it.
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "no information-changed signal";
            return 0;
        }
        return future.get();
    }
    std::promise<uint32_t> done;
    // Declared after the promise and so destroyed before it, which disconnects the handler while
    // the promise still exists.
    boost::signals2::scoped_connection connection;
};

// Three live scanners hold handles 2, 3 and 4, so one pass makes three merge calls. The
// information value then goes from 100 to 200, and the next scanner, handle 5, starts in full
// mode.
TEST(avcore_Merge, DeferredModeMergesOncePerLiveScannerThenUsesFullMode) {
    TestSupport::TempFolder temp;
    fs::path folder = InstallFake(temp, "engine", "ok");
    CAvCore core(WinPath(folder), 0);
    std::vector<std::shared_ptr<CAvCoreScanner>> scanners;
    for (int i = 0; i < 3; ++i)
        scanners.push_back(core.CreateScanner(0xFFFFFFFFu, kOptions));
    {
        MergeWatch watch(core);
        // False is no sign of failure: the merge does run, as the signal on the next line shows.
        EXPECT_FALSE(core.StartMerge());
        EXPECT_EQ(watch.Wait(), 200u);
    }
    EXPECT_EQ(CountCalls(folder, "merge flags=4 folder=" + QCL::ToNarrow(WinPath(folder)) + " callback=1"),
              3u);
    EXPECT_EQ(core.GetInfoValue(), 200u);
    auto later = core.CreateScanner(0xFFFFFFFFu, kOptions);
    // The first 22 characters are exactly the call, the handle and the flags; what follows is not
    // compared.
    EXPECT_EQ(CallLog(folder).back().substr(0, 22), "scanner-init 5 flags=0");
    // The deferred bit is gone: a second pass merges nothing.
    {
        MergeWatch watch(core);
        core.StartMerge();
        core.StartMerge();
    }
    scanners.clear();
    later.reset();
    EXPECT_EQ(CountCalls(folder, "merge"), 3u);
}

// Two ways to have nothing to merge. In full mode StartMerge leaves no merge entry in the log. In
// deferred mode without the export, the signal still comes with the value unchanged at 100, and
// later scanners get flags=0 all the same.
TEST(avcore_Merge, FullModeOrNoMergeExportCallsNothing) {
    TestSupport::TempFolder temp;
    fs::path full = InstallFake(temp, "full", "ok");
    {
        CAvCore core(WinPath(full), 1);
        auto scanner = core.CreateScanner(0xFFFFFFFFu, kOptions);
        core.StartMerge();
    }  // destruction joins the merge thread
    EXPECT_EQ(CountCalls(full, "merge"), 0u);

    fs::path bare = InstallFake(temp, "bare", "no_merge");
    CAvCore core(WinPath(bare), 0);
    auto scanner = core.CreateScanner(0xFFFFFFFFu, kOptions);
    MergeWatch watch(core);
    core.StartMerge();
    EXPECT_EQ(watch.Wait(), 100u);
    auto later = core.CreateScanner(0xFFFFFFFFu, kOptions);
    EXPECT_EQ(CallLog(bare).back().substr(0, 22), "scanner-init 3 flags=0");
}

// No one calls StartMerge here: the detection does it, which is why the watch must exist before
// the scan. The mark is already set when ScanFile returns, while the merge may still be running.
TEST(avcore_Mark, FirstDetectionOfTheRunSetsTheMarkOnceAndStartsTheMerge) {
    TestSupport::TempFolder temp;
    fs::path folder = InstallFake(temp, "engine", "ok");
    std::wstring bad = WriteScript(temp, "bad.bin", "code=2\nname=Fake.Threat\n");
    CAvCore core(WinPath(folder), 0);
    auto scanner = core.CreateScanner(0xFFFFFFFFu, kOptions);
    // The rest proves nothing if a mark was there beforehand, so the test stops here in that case.
    ASSERT_FALSE(IsThreatFoundMarkSet());
    {
        MergeWatch watch(core);
        EXPECT_FALSE(scanner->ScanFile(bad));
        EXPECT_TRUE(IsThreatFoundMarkSet());
        watch.Wait();
    }
    EXPECT_EQ(CountCalls(folder, "merge"), 1u);
    // Removing the mark by hand makes a second write visible. Both forms of the scan are tried,
    // with and without a caller's record.
    DeleteThreatFoundMark();
    Threat record;
    EXPECT_FALSE(scanner->ScanFile(bad, &record));
    EXPECT_FALSE(scanner->ScanFile(bad));
    EXPECT_FALSE(IsThreatFoundMarkSet()) << "later detections write nothing";
}

// The member has code 2 and is published, but the file's own result is true. The mark depends on
// that result, not on the number of published threats.
TEST(avcore_Mark, DetectionsThroughTheCallbackDoNotSetTheMark) {
    TestSupport::TempFolder temp;
    CAvCore core(WinPath(InstallFake(temp, "engine", "ok")), 0);
    auto scanner = core.CreateScanner(0xFFFFFFFFu, kOptions);
    int threats = 0;
    scanner->threatSignal.connect([&](const Threat&) { ++threats; });
    EXPECT_TRUE(scanner->ScanFile(WriteScript(temp, "box.zip", "member=inner.exe:2:Fake.Inner\n")));
    EXPECT_EQ(threats, 1);
    EXPECT_FALSE(IsThreatFoundMarkSet());
}

// The caller keeps its scanner object, and the reload gives it a handle from the new engine. The
// old engine frees the scanner's handle before its own, so "free 2" must come before "free 1".
TEST(avcore_Reload, ReplacesTheEngineAndRebindsLiveScanners) {
    TestSupport::TempFolder temp;
    fs::path first = InstallFake(temp, "first", "ok");
    fs::path second = InstallFake(temp, "second", "ok");
    CAvCore core(WinPath(first), 1);
    auto scanner = core.CreateScanner(0xFFFFFFFFu, kOptions);
    std::wstring script = WriteScript(temp, "x.bin", "code=0\n");
    ASSERT_TRUE(core.Reload(WinPath(second)));
    EXPECT_EQ(CurrentDirectory(), WinPath(second));
    // The old engine went with its last handle.
    auto oldLog = CallLog(first);
    // Guards the next line, whose index would wrap around on a log with fewer than two entries.
    ASSERT_GE(oldLog.size(), 2u);
    EXPECT_EQ(oldLog[oldLog.size() - 2], "free 2");
    EXPECT_EQ(oldLog.back(), "free 1");
    EXPECT_EQ(CountCalls(second, "scanner-init"), 1u);
    EXPECT_TRUE(scanner->ScanFile(script));
    // It is handle 2 again, since each engine counts its handles separately.
    EXPECT_EQ(CountCalls(second, "fscan-begin 2"), 1u);
    EXPECT_EQ(CountCalls(first, "fscan"), 0u);
}

// The reload is called from inside a scan of the old engine, so the old handles are still in use
// when it returns. Both free entries must come after "fscan-end 2"; freeing earlier would pull the
// engine away from under its own callback.
TEST(avcore_Reload, RunningScanKeepsItsHandleUntilItReturns) {
    TestSupport::TempFolder temp;
    fs::path first = InstallFake(temp, "first", "ok");
    fs::path second = InstallFake(temp, "second", "ok");
    CAvCore core(WinPath(first), 1);
    auto scanner = core.CreateScanner(0xFFFFFFFFu, kOptions);
    bool reloaded = false;
    scanner->progressSignal.connect([&](const wchar_t*, ObjectType, bool) {
        // The second member raises an event too, and without this check it would start another
        // reload.
        if (!reloaded)
            reloaded = core.Reload(WinPath(second));
    });
    EXPECT_TRUE(scanner->ScanFile(WriteScript(temp, "box.zip", "member=a.txt:0:\nmember=b.txt:0:\n")));
    EXPECT_TRUE(reloaded);
    // The first two entries are compared with themselves, as their text does not matter here. What
    // is checked is that the log has six entries and ends in this order.
    EXPECT_EQ(CallLog(first),
              (std::vector<std::string>{CallLog(first)[0], CallLog(first)[1],
                                        "fscan-begin 2 mode=0 mask=4294967295 opt16=1 opt2=4294967295",
                                        "fscan-end 2", "free 2", "free 1"}));
}

// A reload that meets another one returns false at once instead of waiting, and its engine is not
// even initialised. Once the first has finished, the same call succeeds.
TEST(avcore_Reload, SecondReloadWhileOneRunsIsRefused) {
    TestSupport::TempFolder temp;
    fs::path first = InstallFake(temp, "first", "ok");
    fs::path slow = InstallFake(temp, "slow", "ok");
    fs::path third = InstallFake(temp, "third", "ok");
    // While this file exists, the slow engine waits inside its initialisation, which keeps the
    // first reload running for as long as the test needs.
    temp.WriteFile("slow/hold", "");
    CAvCore core(WinPath(first), 1);
    auto running = std::async(std::launch::async, [&] { return core.Reload(WinPath(slow)); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (CountCalls(slow, "init-wait") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Not an ASSERT: leaving here would keep the hold file in place, and the destructor of the
    // future would then wait for a reload that cannot finish.
    EXPECT_EQ(CountCalls(slow, "init-wait"), 1u) << "the first reload never reached the engine";
    EXPECT_FALSE(core.Reload(WinPath(third)));
    EXPECT_EQ(CountCalls(third, "init"), 0u);
    fs::remove(slow / "hold");
    EXPECT_TRUE(running.get());
    EXPECT_TRUE(core.Reload(WinPath(third)));
}

// The broken engine answers with handle 0, and the reload reports false instead of throwing. The
// old engine stays in use, both for the existing scanner with its handle 2 and for new ones.
TEST(avcore_Reload, FailedReloadKeepsTheOldEngine) {
    TestSupport::TempFolder temp;
    fs::path first = InstallFake(temp, "first", "ok");
    fs::path broken = InstallFake(temp, "broken", "init_0");
    CAvCore core(WinPath(first), 1);
    auto scanner = core.CreateScanner(0xFFFFFFFFu, kOptions);
    EXPECT_FALSE(core.Reload(WinPath(broken)));
    EXPECT_TRUE(scanner->ScanFile(WriteScript(temp, "x.bin", "code=0\n")));
    EXPECT_EQ(CountCalls(first, "fscan-begin 2"), 1u);
    EXPECT_TRUE(core.CreateScanner(0xFFFFFFFFu, kOptions));
}

}  // namespace
