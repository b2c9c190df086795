// The engine loader on real Bases folders holding copies of the fake engine.
#include <gtest/gtest.h>

#include <future>

#include "testsupport/LogCapture.h"
#include "qcl/StringConv.h"
#include "wardhost/avcore/BasesVersion.h"
#include "wardhost/avcore/CoreLoader.h"
#include "wardhost/avcore/ThreatFoundMark.h"
#include "testsupport/EngineFolders.h"

namespace fs = std::filesystem;
using namespace AvCore;
using namespace EngineFolders;

namespace {

// Checks how the loader picks an engine: a version text becomes one comparable number, the folders
// under Bases are ordered by it and tried from the newest down until one loads. The fixture fills
// a temporary Bases folder with fake engines, each with a version, and the tests read back the
// chosen folder, the pointer file avbd.cur and the fakes' call logs. Selection happens in the
// loader's constructor, so folders, permissions and the registry mark must be in place before it.
// Signals are connected afterwards and so report later reloads and merges, not the first load.
struct VersionCase {
    const wchar_t* text;
    bool valid;
    uint64_t number;
};

class BasesVersionParse : public ::testing::TestWithParam<VersionCase> {};

using avcore_BasesVersion = BasesVersionParse;

TEST_P(avcore_BasesVersion, GivesTheNumberOrRefuses) {
    uint64_t number = 0xDEAD;
    EXPECT_EQ(ParseBasesVersion(GetParam().text, number), GetParam().valid);
    EXPECT_EQ(number, GetParam().valid ? GetParam().number : 0xDEADull) << "untouched when invalid";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, avcore_BasesVersion,
    ::testing::Values(VersionCase{L"1.2.3.4", true, 0x0102000003000004ull},
                      VersionCase{L"1,2,3,4", true, 0x0102000003000004ull},
                      VersionCase{L"1.2,3.4", true, 0x0102000003000004ull},
                      VersionCase{L"255.255.16777215.16777215", true, 0xFFFFFFFFFFFFFFFFull},
                      VersionCase{L"0.0.0.0", true, 0}, VersionCase{L"1.2.3", false, 0},
                      VersionCase{L"1.2.3.4.5", false, 0}, VersionCase{L"1..3.4", false, 0},
                      VersionCase{L"256.0.0.0", false, 0}, VersionCase{L"0.256.0.0", false, 0},
                      VersionCase{L"0.0.16777216.0", false, 0}, VersionCase{L"0.0.0.16777216", false, 0},
                      VersionCase{L"1.2.3.x", false, 0}, VersionCase{L"1.2.3.4 ", false, 0},
                      VersionCase{L"-1.2.3.4", false, 0}, VersionCase{L"", false, 0},
                      VersionCase{L"99999999999999999999.0.0.0", false, 0}),
    [](const auto& info) {
        // The text with its separators spelt out, so that every case has a readable, stable name.
        std::string name = "case" + std::to_string(info.index) + "_";
        for (const wchar_t* p = info.param.text; *p; ++p)
            name += (*p >= L'0' && *p <= L'9') || (*p >= L'a' && *p <= L'z') ? static_cast<char>(*p)
                    : *p == L'.'                                             ? 'd'
                    : *p == L','                                             ? 'c'
                                                                             : '_';
        return name;
    });

class LoaderTest : public ::testing::Test {
protected:
    // One level below the temporary folder, so that a test can also change the folder above Bases.
    fs::path Bases() const { return temp.Path() / "Bases"; }
    std::wstring BasesWin() const { return WinPath(Bases()); }
    // An empty sub puts the engine straight into Bases. An empty version leaves the folder without
    // avbd.ver.
    fs::path Fake(const std::string& sub, const std::string& version, const std::string& fake = "ok") {
        return InstallFake(temp, sub.empty() ? "Bases" : "Bases/" + sub, fake, version);
    }
    std::string PointerFile() const { return TestSupport::ReadFile(Bases() / "avbd.cur"); }

    TestSupport::TempFolder temp;
};

using avcore_Loader = LoaderTest;

// The folders with unfit names carry versions 20 to 23, higher than the valid ones, so accepting
// one by mistake would put it first. Letter case does not matter and text after the number is
// allowed, but the number may not be 0. base-3 and Bases share a version, and only Bases is kept.
TEST_F(avcore_Loader, CandidatesAreBaseFoldersWithANumberAndTheBasesFolderLast) {
    Fake("BASE-7", "7.0.0.0");
    Fake("base-12abc", "12.0.0.0");
    Fake("base-0", "20.0.0.0");
    Fake("base-", "21.0.0.0");
    Fake("base-x", "22.0.0.0");
    Fake("other", "23.0.0.0");
    Fake("base-8", "1.2.3");  // invalid version
    Fake("base-9", "");       // no avbd.ver
    fs::create_directories(Bases() / "base-10");
    Fake("base-3", "2.0.0.1");
    Fake("", "2.0.0.1");
    auto candidates = CCoreLoader::CollectCandidates(BasesWin());
    // Copied in the container's own order, because newest first is part of what is checked.
    std::vector<std::pair<uint64_t, std::wstring>> got(candidates.begin(), candidates.end());
    uint64_t v7 = 7ull << 56, v12 = 12ull << 56, v2 = (2ull << 56) | 1;
    EXPECT_EQ(got, (std::vector<std::pair<uint64_t, std::wstring>>{{v12, WinPath(Bases() / "base-12abc")},
                                                                   {v7, WinPath(Bases() / "BASE-7")},
                                                                   {v2, BasesWin()}}));
}

// On a tie the engine in Bases itself is used, so the pointer file names Bases and not the
// subfolder.
TEST_F(avcore_Loader, EqualVersionsChooseTheBasesFolderAndItHoldsThePointerFile) {
    Fake("base-3", "2.0.0.1");
    fs::path bases = Fake("", "2.0.0.1");
    CCoreLoader loader(BasesWin(), true);
    EXPECT_EQ(loader.GetCoreFolder(), BasesWin());
    EXPECT_EQ(loader.GetBasesVersion(), L"2.0.0.1");
    EXPECT_EQ(PointerFile(), QCL::ToNarrow(BasesWin()));
    EXPECT_EQ(CountCalls(bases, "init"), 1u);
}

TEST_F(avcore_Loader, NewestSubfolderWinsAndIsNamedInThePointerFile) {
    fs::path five = Fake("base-5", "5.0.0.0");
    Fake("base-4", "4.0.0.0");
    CCoreLoader loader(BasesWin(), false);
    EXPECT_EQ(loader.GetCoreFolder(), WinPath(five));
    EXPECT_EQ(loader.GetBasesVersion(), L"5.0.0.0");
    EXPECT_EQ(PointerFile(), QCL::ToNarrow(WinPath(five)));
    EXPECT_EQ(CountCalls(five, "init 1 flags=4"), 1u) << "deferred mode without the mark";
    EXPECT_TRUE(loader.GetCore());
}

// base-6 has a good version and fails only when its engine is initialised. The loader must carry
// on with the next candidate instead of passing the failure on.
TEST_F(avcore_Loader, BrokenNewestFallsBackToTheNextOlder) {
    Fake("base-6", "6.0.0.0", "init_0");
    fs::path five = Fake("base-5", "5.0.0.0");
    CCoreLoader loader(BasesWin(), false);
    EXPECT_EQ(loader.GetCoreFolder(), WinPath(five));
}

TEST_F(avcore_Loader, AFolderWithAnUnreadableVersionIsPassedOverWithItsReason) {
    fs::path five = Fake("base-5", "5.0.0.0");
    Fake("base-6", "");
    temp.WriteFile("Bases/base-6/avbd.ver", "garbage\n");
    // Has to exist before the loader, because the message is logged during construction.
    TestSupport::LogCapture log(log4cplus::Logger::getInstance("main"));
    CCoreLoader loader(BasesWin(), false);
    EXPECT_EQ(loader.GetCoreFolder(), WinPath(five));
    // The reason names the folder and quotes the file's content without its line break.
    EXPECT_NE(log.Text().find("Ignoring engine folder " + QCL::ToNarrow(WinPath(Bases() / "base-6")) +
                              ": avbd.ver holds no bases version (four numbers, as 1.2.3.4): \"garbage\""),
              std::string::npos)
        << log.Text();
}

// Two ways to have no engine: first a candidate whose library lacks an export, then no Bases
// folder at all. Both must end in the same exception.
TEST_F(avcore_Loader, NothingLoadableFailsConstruction) {
    Fake("base-1", "1.0.0.0", "no_rscan");
    for (bool withFolder : {true, false}) {
        if (!withFolder)
            fs::remove_all(Bases());
        try {
            CCoreLoader loader(BasesWin(), true);
            FAIL() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No core can be loaded");
        }
    }
}

// Versions 5 and 4 stay. base-3, the unknown folder and the loose file go, while the pointer file
// is there afterwards. Adding 4.5 in Bases itself makes the order 5, 4.5, 4, so base-4 now falls
// out.
TEST_F(avcore_Loader, CleaningKeepsTheTwoNewestAndLooseFilesOnlyBesideACandidateBasesFolder) {
    fs::path five = Fake("base-5", "5.0.0.0");
    fs::path four = Fake("base-4", "4.0.0.0");
    Fake("base-3", "3.0.0.0");
    fs::create_directories(Bases() / "junk" / "deep");
    temp.WriteFile("Bases/stray.txt", "x");
    {
        CCoreLoader loader(BasesWin(), true);
        EXPECT_TRUE(fs::exists(five));
        EXPECT_TRUE(fs::exists(four));
        EXPECT_FALSE(fs::exists(Bases() / "base-3"));
        EXPECT_FALSE(fs::exists(Bases() / "junk"));
        EXPECT_FALSE(fs::exists(Bases() / "stray.txt"));
        EXPECT_TRUE(fs::exists(Bases() / "avbd.cur"));
    }
    // With the Bases folder itself among the two newest, its loose files stay.
    Fake("", "4.5.0.0");
    temp.WriteFile("Bases/stray.txt", "x");
    CCoreLoader loader(BasesWin(), true);
    EXPECT_EQ(loader.GetCoreFolder(), WinPath(five));
    EXPECT_TRUE(fs::exists(Bases() / "stray.txt"));
    // In this layout the engine's own library is one of the loose files, so removing them would
    // destroy a copy that is meant to be kept.
    EXPECT_TRUE(fs::exists(Bases() / "Scanwerk.DLL"));
    EXPECT_FALSE(fs::exists(four)) << "third newest now";
}

// Without a newer copy Reload still returns true, but it neither initialises the engine again nor
// raises the signal. True therefore means that the newest copy is in use, not that something
// changed.
TEST_F(avcore_Loader, ReloadLoadsANewerCopyOnlyOnce) {
    fs::path five = Fake("base-5", "5.0.0.0");
    CCoreLoader loader(BasesWin(), true);
    std::vector<std::wstring> loaded;
    loader.basesLoadedSignal.connect([&](const std::wstring& v) { loaded.push_back(v); });
    EXPECT_TRUE(loader.Reload());
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(CountCalls(five, "init"), 1u);

    fs::path nine = Fake("base-9", "9.1.0.0");
    // Kept across the reload to show that holders of this pointer need not fetch it again.
    auto core = loader.GetCore();
    EXPECT_TRUE(loader.Reload());
    EXPECT_EQ(loaded, std::vector<std::wstring>{L"9.1.0.0"});
    EXPECT_EQ(loader.GetCoreFolder(), WinPath(nine));
    EXPECT_EQ(loader.GetCore(), core) << "the engine object stays, its engine changes";
    EXPECT_EQ(PointerFile(), QCL::ToNarrow(WinPath(nine)));
    EXPECT_TRUE(fs::exists(five)) << "a reload does not clean";
}

// Failing to write the pointer file must not be taken for a failure of the engine just loaded.
// Otherwise the loader would go on to base-4, whose log has to stay free of an initialisation.
TEST_F(avcore_Loader, UnwritablePointerFileDoesNotLetAnOlderCopyReplaceTheNewest) {
    Fake("base-5", "5.0.0.0");
    fs::path four = Fake("base-4", "4.0.0.0");
    fs::create_directories(Bases() / "avbd.cur");  // a folder in its way: the write fails
    CCoreLoader loader(BasesWin(), true);
    EXPECT_EQ(loader.GetBasesVersion(), L"5.0.0.0");
    EXPECT_EQ(CountCalls(four, "init"), 0u);
}

// Type and raw bytes of the registry value, and whether they must lead to full mode. The bytes are
// little-endian, so 1, 0, 0, 0 is the number 1.
struct MarkCase {
    const char* label;
    DWORD type;
    std::vector<BYTE> data;
    bool full;
};

class LoaderMark : public LoaderTest, public ::testing::WithParamInterface<MarkCase> {};

using avcore_LoaderMark = LoaderMark;

// The value is written through the registry calls directly, so that wrong types and numbers can be
// stored too. A valid mark gives flags=0 and is used up; others give flags=4 and stay where they
// are.
TEST_P(avcore_LoaderMark, OnlyADwordOfOneStartsFullModeAndIsDeleted) {
    fs::path five = Fake("base-5", "5.0.0.0");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"TFound", 0, GetParam().type, GetParam().data.data(),
                             static_cast<DWORD>(GetParam().data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
    CCoreLoader loader(BasesWin(), false);
    EXPECT_EQ(CountCalls(five, GetParam().full ? "init 1 flags=0" : "init 1 flags=4"), 1u);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    // With no buffers passed, the call reports only whether the value exists.
    LONG present = RegQueryValueExW(key, L"TFound", nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    EXPECT_EQ(present == ERROR_SUCCESS, !GetParam().full);
}

// The text case holds the character 1, whose code is 49, so it does not pass for the number 1.
INSTANTIATE_TEST_SUITE_P(Values, avcore_LoaderMark,
                         ::testing::Values(MarkCase{"dword_one", REG_DWORD, {1, 0, 0, 0}, true},
                                           MarkCase{"dword_two", REG_DWORD, {2, 0, 0, 0}, false},
                                           MarkCase{"text", REG_SZ, {'1', 0, 0, 0, 0, 0, 0, 0}, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(avcore_Loader, EngineUpdatedFollowsTheDeferredMerge) {
    Fake("base-5", "5.0.0.7");
    CCoreLoader loader(BasesWin(), false);
    // Merging is done per live scanner, so this one gives the deferred merge something to do.
    auto scanner = loader.GetCore()->CreateScanner(0xFFFFFFFFu, nullptr);
    std::promise<std::pair<std::wstring, uint32_t>> updated;
    // Goes before the promise, should the wait below fail while the merge still runs.
    boost::signals2::scoped_connection connection =
        loader.engineUpdatedSignal.connect([&](const std::wstring& version, uint32_t value) {
            updated.set_value({version, value});
        });
    EXPECT_FALSE(loader.StartMerge());
    // Taking the future after the start is fine: a value set in the meantime waits in the promise.
    auto future = updated.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::pair<std::wstring, uint32_t>{L"5.0.0.7", 200u}));
    scanner.reset();
}

struct TrustCase {
    const char* label;
    const char* target;  // relative to the Bases folder; "" is the Bases folder itself
};

class LoaderTrust : public LoaderTest, public ::testing::WithParamInterface<TrustCase> {};

using avcore_LoaderTrust = LoaderTrust;

// Write permission for others on a single file is enough to rule out its whole folder, and the
// loader falls back to base-5. If Bases or the folder above it is the target, each candidate is
// affected and construction throws.
TEST_P(avcore_LoaderTrust, RefusesWhatOthersCanChange) {
    fs::path six = Fake("base-6", "6.0.0.0");
    fs::path five = Fake("base-5", "5.0.0.0");
    // Present in each case, so that the permission is the one thing that differs between them.
    temp.WriteFile("Bases/base-6/extra.ndb", "Extra.Test:0:*:41424344\n");
    // The folders above the bases, from the test's own folder up, are the machine's; only the one
    // just above is the test's to change.
    fs::path target = GetParam().target == std::string("..") ? temp.Path() : Bases() / GetParam().target;
    // Adds this one permission and leaves the others as they were.
    fs::permissions(target, fs::perms::others_write, fs::perm_options::add);
    std::string reason;
    // Asks the loader's own check first. If it accepts the target even now, the rules are not in
    // force for this account and the rest would fail for no good reason.
    if (CCoreLoader::IsTrustedForLoading(WinPath(target), reason))
        GTEST_SKIP() << "the checks apply to a service running as root";
    if (std::string(GetParam().target).empty() || std::string(GetParam().target) == "..") {
        EXPECT_THROW(CCoreLoader(BasesWin(), true), std::runtime_error);
        return;
    }
    CCoreLoader loader(BasesWin(), true);
    EXPECT_EQ(loader.GetCoreFolder(), WinPath(five));
    // Checking the folder afterwards would be too late, so the refused engine's log must show no
    // initialisation at all.
    EXPECT_EQ(CountCalls(six, "init"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Objects, avcore_LoaderTrust,
                         ::testing::Values(TrustCase{"library", "base-6/Scanwerk.DLL"},
                                           TrustCase{"version", "base-6/avbd.ver"},
                                           TrustCase{"database", "base-6/extra.ndb"},
                                           TrustCase{"folder", "base-6"}, TrustCase{"bases", ""},
                                           TrustCase{"parent", ".."}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
