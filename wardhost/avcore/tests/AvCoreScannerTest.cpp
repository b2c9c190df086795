// Engine scanners against the scripted fake engine: codes, records, signals, skip list, stop and deletion.
#include <gtest/gtest.h>

#include <thread>

#include "wardhost/avcore/AvCore.h"
#include "testsupport/EngineFolders.h"
#include "wardhost/avcore/ScanOptions.h"

namespace fs = std::filesystem;
using namespace AvCore;
using namespace EngineFolders;

namespace {

// Gives an engine scanner small script files whose text tells a fake engine what to answer, then
// checks the boolean result, the published records, the questions put to the skip list and the
// fake's call log. The fixture installs the engine in a temporary folder, builds the core on it
// and hands out scanners whose signals append to two vectors. A scanner takes the skip list over
// when it is created, so a test sets the list on the core first, then makes the scanner and scans.
// The scanner's entries in the log carry handle 2, since the engine-wide handle took 1.
const DWORD* const kOptions = FullScanOptions.data();

// Skip list that answers from two sets and records every question.
class CRecordingSkipList : public ISkipList {
public:
    // A null name asks about the path, any other pointer about the name alone. The two sets do not
    // mix: a path in skippedPaths does not excuse a named threat found in that file.
    bool IsSkipped(const std::wstring& path, const wchar_t* threatName) override {
        // The marker keeps a null name apart from an empty one. Both occur: a path question
        // records "<null>", and a detection without a name records an empty string.
        questions.push_back({path, threatName ? std::wstring(threatName) : L"<null>"});
        return threatName ? skippedNames.count(threatName) != 0 : skippedPaths.count(path) != 0;
    }
    std::set<std::wstring> skippedPaths;
    std::set<std::wstring> skippedNames;
    // Path and name of each call, in call order, so tests can tell by index which question came
    // first.
    std::vector<std::pair<std::wstring, std::wstring>> questions;
};

class ScannerTest : public ::testing::Test {
protected:
    // The 1 starts the engine in full mode, where a detection leads to no merge calls, so no merge
    // entries mix with the scan entries in the log.
    void SetUp() override {
        folder = InstallFake(temp, "engine", "ok");
        core = std::make_unique<CAvCore>(WinPath(folder), 1);
    }
    // The handlers write into the fixture's vectors, so several scanners made in one test share
    // them. The mask of 32 set bits shows up in the log as mask=4294967295.
    std::shared_ptr<CAvCoreScanner> MakeScanner() {
        auto scanner = core->CreateScanner(0xFFFFFFFFu, kOptions);
        EXPECT_TRUE(scanner);
        scanner->threatSignal.connect([this](const Threat& t) { published.push_back(t); });
        // Type and flag are asserted on each event, so tests that use this scanner check them
        // without saying so.
        scanner->progressSignal.connect([this](const wchar_t* name, ObjectType type, bool flag) {
            EXPECT_EQ(type, ObjectTypeFile);
            EXPECT_TRUE(flag);
            progress.push_back(name);
        });
        return scanner;
    }
    std::wstring Script(const std::string& name, const std::string& text) {
        return WriteScript(temp, name, text);
    }

    // Declared first and therefore destroyed last: the core lets go of its library before the
    // folder holding it is removed.
    TestSupport::TempFolder temp;
    fs::path folder;
    std::unique_ptr<CAvCore> core;
    // Holds what threatSignal delivered. A record that the caller asked for by pointer does not
    // arrive here.
    std::vector<Threat> published;
    std::vector<std::wstring> progress;
};

// Script text and the expected outcome. When clean is true the test returns early, so suspected
// and canDisinfect are then not looked at.
struct CodeCase {
    const char* label;
    const char* script;
    bool clean;
    bool suspected;
    bool canDisinfect;
};

class ScannerCodes : public ScannerTest, public ::testing::WithParamInterface<CodeCase> {};

using avcore_ScannerCodes = ScannerCodes;

// The return code decides both the result and whether a record is published. With code=1 the
// result is false and the record is suspected; with code=3 the result is true and nothing is
// published, although the script gives a name.
TEST_P(avcore_ScannerCodes, ReturnCodeBecomesRecord) {
    auto scanner = MakeScanner();
    std::wstring path = Script("object.bin", GetParam().script);
    EXPECT_EQ(scanner->ScanFile(path), GetParam().clean);
    if (GetParam().clean) {
        EXPECT_TRUE(published.empty());
        return;
    }
    // An ASSERT, because the next line reads element 0 and would run past an empty vector.
    ASSERT_EQ(published.size(), 1u);
    const Threat& t = published[0];
    EXPECT_EQ(t.name, L"Fake.Name");
    EXPECT_EQ(t.path, path);
    EXPECT_EQ(t.type, ObjectTypeFile);
    // A record made from the return code describes the scanned file itself, unlike one made from a
    // member event, which has this flag set.
    EXPECT_FALSE(t.isContainer);
    EXPECT_EQ(t.isSuspected, GetParam().suspected);
    EXPECT_EQ(t.canDisinfect, GetParam().canDisinfect);
}

// Codes 1 and 2 are detections, and 3, 4 and -1 are not, so a test for "not zero" would be wrong.
// The disinfection flag needs exactly 1: candisinfect=2 gives false.
INSTANTIATE_TEST_SUITE_P(
    Codes, avcore_ScannerCodes,
    ::testing::Values(CodeCase{"suspicious", "code=1\nname=Fake.Name\n", false, true, false},
                      CodeCase{"threat", "code=2\nname=Fake.Name\ncandisinfect=1\n", false, false, true},
                      CodeCase{"word2_not_one", "code=2\nname=Fake.Name\ncandisinfect=2\n", false, false,
                               false},
                      CodeCase{"three_is_clean", "code=3\nname=Fake.Name\n", true, false, false},
                      CodeCase{"stopped_is_clean", "code=4\n", true, false, false},
                      CodeCase{"negative_is_clean", "code=-1\n", true, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

using avcore_Scanner = ScannerTest;

// Scanning one file twice gives two records with consecutive ids, so a repeated detection is not
// folded into the earlier one. The fixed numbers hold only while nothing else in the process has
// made a record.
TEST_F(avcore_Scanner, FirstRecordsOfTheProcessGetIdsTwoAndThree) {
    // Each test runs in a process of its own, so the counter is fresh here.
    auto scanner = MakeScanner();
    std::wstring bad = Script("bad.bin", "code=2\nname=Fake.Name\n");
    scanner->ScanFile(bad);
    scanner->ScanFile(bad);
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].id, 2u);
    EXPECT_EQ(published[1].id, 3u);
}

// Passing a record changes two things: the result goes into that record instead of to
// threatSignal, and the engine gets zeros for both options, though the mask stays the same. The
// internal signal fires either way.
TEST_F(avcore_Scanner, CallerRecordRaisesOnlyTheInternalNotificationAndPassesTheZeroOptions) {
    auto scanner = MakeScanner();
    int internal = 0;
    scanner->Impl().internalThreatSignal.connect([&](const Threat&) { ++internal; });
    std::wstring bad = Script("bad.bin", "code=2\nname=Fake.Name\n");
    Threat record;
    EXPECT_FALSE(scanner->ScanFile(bad, &record));
    EXPECT_EQ(record.name, L"Fake.Name");
    EXPECT_EQ(record.path, bad);
    EXPECT_TRUE(published.empty());
    EXPECT_EQ(internal, 1);
    // The end of the scan is the last entry, so filling the caller's record needs no further
    // engine call.
    EXPECT_EQ(CallLog(folder).back(), "fscan-end 2");
    EXPECT_EQ(CountCalls(folder, "fscan-begin 2 mode=0 mask=4294967295 opt16=0 opt2=0"), 1u);
    // The same file without a record: now threatSignal fires too, the options given at creation
    // reach the engine, and internal rises from 1 to 2.
    EXPECT_FALSE(scanner->ScanFile(bad));
    EXPECT_EQ(published.size(), 1u);
    EXPECT_EQ(internal, 2);
    EXPECT_EQ(CountCalls(folder, "fscan-begin 2 mode=0 mask=4294967295 opt16=1 opt2=4294967295"), 1u);
}

// The script has no code line, only members, so the file as a whole counts as no detection.
// ScanFile returns true although a record was published: a caller who looks at the result alone
// misses what was found inside.
TEST_F(avcore_Scanner, CallbackDetectionIsAContainerRecord) {
    auto scanner = MakeScanner();
    int internal = 0;
    scanner->Impl().internalThreatSignal.connect([&](const Threat&) { ++internal; });
    std::wstring box = Script("box.zip", "member=clean.txt:0:\nmember=bad.exe:1:Fake.Inner\n");
    EXPECT_TRUE(scanner->ScanFile(box));
    // Each name is the outer path, two slashes and the member. The member without a detection
    // appears once and the detected one twice, so the events do not count the members.
    EXPECT_EQ(progress,
              (std::vector<std::wstring>{box + L"//clean.txt", box + L"//bad.exe", box + L"//bad.exe"}));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].path, box + L"//bad.exe");
    EXPECT_EQ(published[0].name, L"Fake.Inner");
    EXPECT_TRUE(published[0].isContainer);
    // Member codes read like return codes: 1 means suspected.
    EXPECT_TRUE(published[0].isSuspected);
    EXPECT_FALSE(published[0].canDisinfect);
    EXPECT_EQ(published[0].type, ObjectTypeFile);
    // The internal signal belongs to detections by return code, so a member event alone leaves it
    // silent.
    EXPECT_EQ(internal, 0);
}

// The buffer is itself the script, passed with its length and without the terminating null. A
// memory object has no path, so the skip list is not asked, not even about the threat names.
TEST_F(avcore_Scanner, MemoryScanSkipsTheSkipListAndGivesMemoryRecords) {
    // Declared before the scanner and so destroyed after it, because the core is given a bare
    // pointer to the list.
    CRecordingSkipList skip;
    core->SetSkipList(&skip);
    auto scanner = MakeScanner();
    std::string buffer = "code=2\nname=Fake.Memory\nmember=part:2:Fake.Part\n";
    EXPECT_FALSE(scanner->ScanMemory(buffer.data(), static_cast<DWORD>(buffer.size())));
    EXPECT_TRUE(skip.questions.empty());
    // The order follows the scan: the member's record comes first, while the engine is running,
    // and the one for the return code comes after it has finished.
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].type, ObjectTypeMemory)
        << "callback records carry the memory type during a memory scan";
    EXPECT_TRUE(published[0].isContainer);
    EXPECT_EQ(published[1].name, L"Fake.Memory");
    EXPECT_EQ(published[1].path, L"");
    EXPECT_EQ(published[1].type, ObjectTypeMemory);
    EXPECT_FALSE(published[1].isContainer);
    std::string clean = "code=0\n";
    EXPECT_TRUE(scanner->ScanMemory(clean.data(), static_cast<DWORD>(clean.size())));
}

// The list in force when a scanner is created is the one it keeps. Setting a list later affects
// new scanners only, so the same file is a detection for the early one and excused for the late
// one.
TEST_F(avcore_Scanner, ScannerMadeBeforeTheSkipListNeverConsultsIt) {
    auto early = MakeScanner();
    CRecordingSkipList skip;
    std::wstring bad = Script("bad.bin", "code=2\nname=Fake.Name\n");
    skip.skippedPaths.insert(bad);
    core->SetSkipList(&skip);
    EXPECT_FALSE(early->ScanFile(bad));
    EXPECT_TRUE(skip.questions.empty());
    auto late = MakeScanner();
    EXPECT_TRUE(late->ScanFile(bad));
    // One question, not two: the path settles the matter, so no threat name ever comes up.
    EXPECT_EQ(skip.questions.size(), 1u);
}

// An excluded path is settled before the engine is called. A scan then returns true, while
// Disinfect returns false because nothing was disinfected, even though the script offers
// performed=1.
TEST_F(avcore_Scanner, PathExclusionSkipsTheEngine) {
    CRecordingSkipList skip;
    core->SetSkipList(&skip);
    auto scanner = MakeScanner();
    std::wstring bad = Script("bad.bin", "code=2\nname=Fake.Name\nperformed=1\n");
    skip.skippedPaths.insert(bad);
    EXPECT_TRUE(scanner->ScanFile(bad));
    EXPECT_FALSE(scanner->Disinfect(bad, ObjectTypeFile));
    // The short text covers begin and end entries in each mode, so neither call above reached the
    // engine.
    EXPECT_EQ(CountCalls(folder, "fscan"), 0u);
    EXPECT_TRUE(published.empty());
    // Deletion still removes the file itself.
    EXPECT_TRUE(scanner->Delete(bad, ObjectTypeFile));
    EXPECT_FALSE(fs::exists(temp.Path() / "bad.bin"));
    EXPECT_EQ(CountCalls(folder, "fscan"), 0u);
}

struct NameExclusionCase {
    const char* label;
    const char* script;
    // 0 runs ScanFile, any other value runs Disinfect.
    uint32_t mode;
    bool expected;
};

class ScannerNameExclusion : public ScannerTest, public ::testing::WithParamInterface<NameExclusionCase> {};

using avcore_ScannerNameExclusion = ScannerNameExclusion;

// A name exclusion can apply only after the engine has answered, so two questions are expected
// each time: first the path with a null name, then the name. No record is published, whatever the
// result.
TEST_P(avcore_ScannerNameExclusion, SettlesOnlyAPlainScan) {
    CRecordingSkipList skip;
    skip.skippedNames.insert(L"Fake.Name");
    core->SetSkipList(&skip);
    auto scanner = MakeScanner();
    std::wstring path = Script("object.bin", GetParam().script);
    bool result = GetParam().mode == 0 ? scanner->ScanFile(path) : scanner->Disinfect(path, ObjectTypeFile);
    EXPECT_EQ(result, GetParam().expected);
    EXPECT_TRUE(published.empty());
    ASSERT_EQ(skip.questions.size(), 2u);
    EXPECT_EQ(skip.questions[0].second, L"<null>");
    EXPECT_EQ(skip.questions[1].second, L"Fake.Name");
}

// Under a plain scan the exclusion turns the detection into true. Under disinfection the result
// follows performed instead: without it false, with performed=1 true.
INSTANTIATE_TEST_SUITE_P(
    Modes, avcore_ScannerNameExclusion,
    ::testing::Values(NameExclusionCase{"scan", "code=2\nname=Fake.Name\n", 0, true},
                      // A failed disinfection stays failed although the threat name is excluded.
                      NameExclusionCase{"disinfect_failed", "code=2\nname=Fake.Name\n", 1, false},
                      NameExclusionCase{"disinfect_done", "code=2\nname=Fake.Name\nperformed=1\n", 1, true}),
    [](const auto& info) { return std::string(info.param.label); });

// Each detection asks twice, so question 3 is the name from the second scan. It must be empty, not
// "Fake.Old", or a file could be excused by the name of another file's threat. The nameless
// detection still counts and is published.
TEST_F(avcore_Scanner, NameOfAnEarlierDetectionNeverReachesTheSkipList) {
    CRecordingSkipList skip;
    core->SetSkipList(&skip);
    auto scanner = MakeScanner();
    EXPECT_FALSE(scanner->ScanFile(Script("bad.bin", "code=2\nname=Fake.Old\n")));
    // This engine answer writes no name: the buffer must not still hold the old one.
    EXPECT_FALSE(scanner->ScanFile(Script("odd.bin", "code=2\n")));
    ASSERT_EQ(skip.questions.size(), 4u);
    EXPECT_EQ(skip.questions[3].second, L"");
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[1].name, L"");
}

// ScanCheckedFile leaves out the path question and keeps the one about the name. The first file
// shows it: its path is in the skip set, yet the engine scans it and no question is recorded.
TEST_F(avcore_Scanner, CheckedFileIsPutToTheSkipListOnlyWithADetectionsName) {
    CRecordingSkipList skip;
    skip.skippedNames.insert(L"Fake.Skipped");
    std::wstring clean = Script("clean.bin", "code=0\n");
    skip.skippedPaths.insert(clean);  // the caller has settled the path: it is not asked again
    core->SetSkipList(&skip);
    auto scanner = MakeScanner();
    EXPECT_TRUE(scanner->ScanCheckedFile(clean));
    EXPECT_EQ(CountCalls(folder, "fscan-begin"), 1u) << "the engine scans it";
    EXPECT_TRUE(skip.questions.empty());

    EXPECT_TRUE(scanner->ScanCheckedFile(Script("skipped.bin", "code=2\nname=Fake.Skipped\n")));
    EXPECT_TRUE(published.empty());
    EXPECT_FALSE(scanner->ScanCheckedFile(Script("bad.bin", "code=2\nname=Fake.Name\n")));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].name, L"Fake.Name");
    // One question for each of the two detections, and none for the file without one.
    ASSERT_EQ(skip.questions.size(), 2u);
    EXPECT_EQ(skip.questions[0].second, L"Fake.Skipped");
    EXPECT_EQ(skip.questions[1].second, L"Fake.Name");
}

// The object type is checked before anything is touched: for a memory object both calls return
// false, the file stays and the engine is not called. For a file, performed=1 makes Disinfect
// succeed.
TEST_F(avcore_Scanner, DisinfectAndDeleteActOnlyOnFileObjects) {
    auto scanner = MakeScanner();
    std::wstring bad = Script("bad.bin", "code=2\nname=Fake.Name\nperformed=1\n");
    EXPECT_FALSE(scanner->Disinfect(bad, ObjectTypeMemory));
    EXPECT_FALSE(scanner->Delete(bad, ObjectTypeMemory));
    EXPECT_TRUE(fs::exists(temp.Path() / "bad.bin"));
    EXPECT_EQ(CountCalls(folder, "fscan"), 0u);
    EXPECT_TRUE(scanner->Disinfect(bad, ObjectTypeFile));
    // The mode tells the actions apart in the log: 0 is a plain scan, 1 a disinfection.
    EXPECT_EQ(CountCalls(folder, "fscan-begin 2 mode=1"), 1u);
    EXPECT_TRUE(published.empty()) << "an action is no detection";
}

// Has no expected result, because each case must end the same way: Delete returns true and the
// file is gone.
struct DeleteCase {
    const char* label;
    const char* script;
    bool readOnly;
};

class ScannerDelete : public ScannerTest, public ::testing::WithParamInterface<DeleteCase> {};

using avcore_ScannerDelete = ScannerDelete;

TEST_P(avcore_ScannerDelete, FileIsGoneAfterwards) {
    auto scanner = MakeScanner();
    std::wstring bad = Script("bad.bin", GetParam().script);
    // With the write permissions gone the file counts as read-only, which must not stop the
    // deletion.
    if (GetParam().readOnly)
        fs::permissions(temp.Path() / "bad.bin",
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    EXPECT_TRUE(scanner->Delete(bad, ObjectTypeFile));
    EXPECT_FALSE(fs::exists(temp.Path() / "bad.bin"));
    // The engine would delete whatever the path leads to by then: the deletion is the service's own.
    EXPECT_EQ(CountCalls(folder, "fscan-begin 2 mode=2"), 0u);
}

// Whether the script offers delete=1, offers nothing or reports no detection at all, the outcome
// must not change.
INSTANTIATE_TEST_SUITE_P(Engines, avcore_ScannerDelete,
                         ::testing::Values(DeleteCase{"engine_deleted", "code=2\ndelete=1\n", false},
                                           DeleteCase{"engine_failed", "code=2\n", false},
                                           DeleteCase{"read_only_file", "code=0\n", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// The handler runs inside the engine's event, so Stop is called in the middle of a scan. Of four
// members only the first is reported. ScanFile still returns true, so true does not prove that the
// whole file was looked at.
TEST_F(avcore_Scanner, StopFromTheProgressHandlerStopsTheEngineAtTheNextEvent) {
    auto scanner = MakeScanner();
    // Captured by reference: a copy of the shared pointer, held by the scanner's own signal, would
    // keep the scanner alive for good.
    scanner->progressSignal.connect([&](const wchar_t*, ObjectType, bool) { scanner->Stop(); });
    std::wstring box = Script("box.zip", "member=a:0:\nmember=b:0:\nmember=c:0:\nmember=d:0:\n");
    EXPECT_TRUE(scanner->ScanFile(box));
    EXPECT_EQ(progress.size(), 1u);
    EXPECT_EQ(CountCalls(folder, "stop 2"), 1u);
    // The next scan starts with a clear stop flag.
    progress.clear();
    // This drops the fixture's recorder along with the stopping handler, so a new recorder must be
    // connected or progress would stay empty.
    scanner->progressSignal.disconnect_all_slots();
    scanner->progressSignal.connect([&](const wchar_t* name, ObjectType, bool) { progress.push_back(name); });
    EXPECT_TRUE(scanner->ScanFile(box));
    EXPECT_EQ(progress.size(), 4u);
}

// The callback is static and has to find its scanner from the handle and the calling thread.
// Handles 0, 65 and the largest value lie outside the accepted range of 1 to 64, and handle 2 is
// right but comes from another thread. Each event gets 0 back and raises no signal.
TEST_F(avcore_Scanner, EventsForForeignHandlesOrThreadsAreIgnored) {
    auto scanner = MakeScanner();
    scanner->ScanFile(Script("clean.bin", "code=0\n"));
    for (uint32_t handle : {0u, 65u, 0xFFFFFFFFu})
        EXPECT_EQ(CAvCoreScannerImpl::EventCallback(handle, L"x", 2, "Fake"), 0);
    // The join comes before the vectors are read, so the other thread can no longer add to them.
    std::thread([] { EXPECT_EQ(CAvCoreScannerImpl::EventCallback(2, L"x", 2, "Fake"), 0); }).join();
    EXPECT_TRUE(published.empty());
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(CAvCoreScannerImpl::NullCallback(1, 2), 0);
}

}  // namespace
