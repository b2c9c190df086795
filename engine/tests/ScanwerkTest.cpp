// The engine stand-in through its exports, loaded as the binding loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "engine/include/ScanwerkApi.h"
#include "testsupport/TestSamples.h"
#include "testsupport/ZipSample.h"

namespace fs = std::filesystem;
using namespace Scanwerk;

namespace {

// Loads the engine library with dlopen for each test and drives it through its exported functions,
// checking return codes, threat names, result words and callback events. An engine-wide init must
// succeed before a scanner handle can be had, and OpenScanner makes both calls in that order.
// Scans then report through RecordEvent into globals, which also hold switches that let a test
// stop a scan or truncate a file from inside it. SetUp resets those globals, and TearDown frees
// the handles before the library is unloaded. The test with several threads uses a locked callback
// of its own.
struct Event {
    uint32_t handle;
    std::wstring object;
    uint32_t code;
    std::string threat;
};
// Filled without a lock, so scanners opened with RecordEvent must be used from one thread at a
// time.
std::vector<Event> g_events;
CoreStopScanFn g_stopOnEvent = nullptr;  // when set, the callback stops the scan at the event below
std::wstring g_stopAt;                   // name suffix of the object whose event stops the scan
fs::path g_cutShort;                     // when set, the first event truncates this file to nothing

// Copies both strings, turning null into empty, so an event can be examined after the scan
// returns. The event is recorded before any interference, so the one that triggers a stop or a
// truncation is in the list too.
int32_t RecordEvent(uint32_t handle, const wchar_t* object, uint32_t code, const char* threat) {
    g_events.push_back({handle, object ? object : L"", code, threat ? threat : ""});
    // Works once: clearing the path keeps later events from truncating again.
    if (!g_cutShort.empty()) {
        fs::resize_file(g_cutShort, 0);
        g_cutShort.clear();
    }
    // Matches by suffix, so "//a.txt" finds a member whatever temporary folder the archive lies
    // in. The size test comes first because the unsigned subtraction would wrap for a name shorter
    // than the suffix. An empty g_stopAt would match every event.
    const std::wstring& name = g_events.back().object;
    if (g_stopOnEvent && name.size() >= g_stopAt.size() &&
        name.compare(name.size() - g_stopAt.size(), g_stopAt.size(), g_stopAt) == 0)
        g_stopOnEvent(handle);
    return 0;
}

using TestSupport::WinPath;

class ScanwerkTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        g_stopOnEvent = nullptr;
        g_stopAt.clear();
        g_cutShort.clear();
        // RTLD_NOW makes an unresolved function fail here and not in the middle of a test;
        // RTLD_LOCAL keeps the library's symbols from serving other libraries loaded later.
        m_module = dlopen(SCANWERK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_module, nullptr) << dlerror();
        init = reinterpret_cast<CoreInitFn>(dlsym(m_module, "CoreInit"));
        coreFree = reinterpret_cast<CoreFreeFn>(dlsym(m_module, "CoreFree"));
        fscan = reinterpret_cast<CoreFScanFn>(dlsym(m_module, "CoreFScan"));
        mscan = reinterpret_cast<CoreMScanFn>(dlsym(m_module, "CoreMScan"));
        stop = reinterpret_cast<CoreStopScanFn>(dlsym(m_module, "CoreStopScan"));
        merge = reinterpret_cast<CoreInitMergeFn>(dlsym(m_module, "CoreInitMerge"));
        // These two exports are only checked for presence; no test calls them.
        for (const char* name : {"CoreOptions", "CoreRScan"})
            ASSERT_NE(dlsym(m_module, name), nullptr) << name;
        ASSERT_TRUE(init && coreFree && fscan && mscan && stop && merge);
    }
    // Also runs when an assertion in SetUp failed. No handle has been stored by then, so coreFree
    // is not called through a null pointer, and the module may still be null.
    void TearDown() override {
        for (uint32_t h : m_handles)
            coreFree(h);
        if (m_module)
            dlclose(m_module);
    }

    // Engine-wide init of an engine folder (the shipped bases by default), then one scanner handle.
    uint32_t OpenScanner(const fs::path& folder = SCANWERK_BASES_DIR) {
        // Kept in a member because the init block holds bare pointers into the string, and because
        // the merge test passes the same folder again.
        m_folder = WinPath(folder);
        InitBlock wide{m_folder.c_str(), m_folder.c_str(), 0, nullptr, nullptr, 0, &info};
        uint32_t engine = init(&wide);
        EXPECT_TRUE(IsValidHandle(engine));
        m_handles.push_back(engine);
        // The scanner's init gets a pair of its own, so info keeps the values of the engine-wide
        // init that tests compare against.
        InfoPair discarded{};
        InitBlock scanner{L"", L"", 0, RecordEvent, nullptr, 0, &discarded};
        uint32_t handle = init(&scanner);
        EXPECT_TRUE(IsValidHandle(handle));
        m_handles.push_back(handle);
        return handle;
    }

    // The block only points to the path, name and result, so they must live until fscan returns.
    // The name and result are shared by the fixture, which makes this helper unfit for concurrent
    // scans.
    int32_t ScanPath(uint32_t handle, const fs::path& file, uint32_t mode = ModeScan) {
        std::wstring path = WinPath(file);
        FileScanBlock block{path.c_str(), mode, 0xFFFFFFFFu, &options, name, &result};
        // Wipes the name left by an earlier scan, so an expected name must come from this one. The
        // result block is not wiped.
        std::fill(std::begin(name), std::end(name), '\0');
        return fscan(handle, &block);
    }

    TestSupport::TempFolder temp;
    void* m_module = nullptr;
    CoreInitFn init = nullptr;
    CoreFreeFn coreFree = nullptr;
    CoreFScanFn fscan = nullptr;
    CoreMScanFn mscan = nullptr;
    CoreStopScanFn stop = nullptr;
    CoreInitMergeFn merge = nullptr;
    std::wstring m_folder;
    // Handles that TearDown frees, in the order they were opened. A test that opens more must add
    // them here or free them itself.
    std::vector<uint32_t> m_handles;
    InfoPair info{};
    OptionsBlock options{};
    ResultBlock result{};
    char name[ThreatNameSize] = {};
};

// The label becomes part of the test's name, so it must be unique and use only letters, digits or
// underscores. An empty threat means that no name may be reported.
struct DetectionCase {
    const char* label;
    std::string content;
    int32_t code;
    std::string threat;
};

class ScanwerkDetection : public ScanwerkTest, public ::testing::WithParamInterface<DetectionCase> {};

using engine_ScanwerkDetection = ScanwerkDetection;

TEST_P(engine_ScanwerkDetection, FileGivesCodeAndName) {
    uint32_t handle = OpenScanner();
    fs::path file = temp.WriteFile("sample.bin", GetParam().content);
    EXPECT_EQ(ScanPath(handle, file), GetParam().code);
    EXPECT_EQ(std::string(name), GetParam().threat);
    EXPECT_GT(info.first, 0u) << "signature count";
}

// The embedded case puts the sample at offset 7, after "header" and a line feed, with more text
// behind it, so a match tied to the start or the end of the file would miss it.
INSTANTIATE_TEST_SUITE_P(
    Samples, engine_ScanwerkDetection,
    ::testing::Values(DetectionCase{"eicar", EngineSamples::Eicar(), CodeThreat, "Telvar.Test.EICAR"},
                      DetectionCase{"embedded", "header\n" + EngineSamples::Eicar() + "\ntrailer", CodeThreat,
                                    "Telvar.Test.EICAR"},
                      DetectionCase{"known", EngineSamples::KnownPattern(), CodeThreat,
                                    "Telvar.Test.Pattern"},
                      DetectionCase{"suspect", EngineSamples::SuspectPattern(), CodeSuspicious,
                                    "Suspicious.Telvar.TestPattern"},
                      DetectionCase{"hash", EngineSamples::HashSample(), CodeThreat, "Telvar.Test.Hash"},
                      DetectionCase{"clean", "nothing to see here\n", CodeClean, ""},
                      DetectionCase{"empty", "", CodeClean, ""}),
    [](const auto& info) { return std::string(info.param.label); });

using engine_Scanwerk = ScanwerkTest;

TEST_F(engine_Scanwerk, ZipMemberIsReportedThroughTheCallback) {
    uint32_t handle = OpenScanner();
    fs::path zip = temp.Path() / "box.zip";
    ASSERT_TRUE(
        EngineSamples::WriteZip(zip, {{"readme.txt", std::string(500, 'a')},
                                      {"eicar.com", EngineSamples::Eicar() + std::string(200, ' ')}}));
    EXPECT_EQ(ScanPath(handle, zip), CodeThreat);
    EXPECT_STREQ(name, "Telvar.Test.EICAR");
    std::wstring top = WinPath(zip);
    std::vector<std::wstring> detected;
    bool sawTop = false;
    // An archive member is named by the archive's path, "//" and the member's name. The archive
    // itself must appear as an EventObject event.
    for (const Event& e : g_events) {
        EXPECT_EQ(e.handle, handle);
        if (e.code == EventObject && e.object == top)
            sawTop = true;
        if (e.code == CodeThreat) {
            detected.push_back(e.object);
            EXPECT_EQ(e.threat, "Telvar.Test.EICAR");
        }
    }
    EXPECT_TRUE(sawTop);
    // Comparing whole lists also demands that the archive gets no CodeThreat event of its own,
    // although the scan as a whole returns CodeThreat.
    EXPECT_EQ(detected, std::vector<std::wstring>{top + L"//eicar.com"});
}

TEST_F(engine_Scanwerk, AMemberMatchedByTwoSignaturesIsReportedOnce) {
    uint32_t handle = OpenScanner();
    fs::path zip = temp.Path() / "two.zip";
    ASSERT_TRUE(EngineSamples::WriteZip(
        zip, {{"both.com", EngineSamples::Eicar() + "\n" + EngineSamples::KnownPattern() + "\n"}}));
    EXPECT_EQ(ScanPath(handle, zip), CodeThreat);
    std::vector<std::string> detections;
    for (const Event& e : g_events)
        if (e.code == CodeThreat)
            detections.push_back(e.threat);
    // One object, one record: the first name it matched.
    ASSERT_EQ(detections.size(), 1u);
    // Does not fix which of the two signatures wins, only that the event and the scan's name
    // buffer agree.
    EXPECT_EQ(detections[0], name);
}

TEST_F(engine_Scanwerk, StopFromTheCallbackBreaksTheScan) {
    uint32_t handle = OpenScanner();
    fs::path zip = temp.Path() / "box.zip";
    ASSERT_TRUE(
        EngineSamples::WriteZip(zip, {{"a.txt", std::string(1000, 'a')}, {"b.txt", EngineSamples::Eicar()}}));
    std::wstring top = WinPath(zip);
    g_stopOnEvent = stop;
    // Before the engine reads anything, and in the middle of the archive: the member after the stop is never
    // reached.
    for (const std::wstring& at : {top, std::wstring(L"//a.txt")}) {
        SCOPED_TRACE(std::string(at.begin(), at.end()));
        // Both passes scan the same archive, so events left from the first would blur the check of
        // the second.
        g_events.clear();
        g_stopAt = at;
        EXPECT_EQ(ScanPath(handle, zip), CodeStopped);
        EXPECT_STREQ(name, "");
        for (const Event& e : g_events)
            EXPECT_NE(e.object, top + L"//b.txt");
    }
    // The next scan on the handle starts afresh.
    g_stopOnEvent = nullptr;
    // The sample sits in b.txt, the member the stopped scans never reached, so this verdict shows
    // that the stop did not stick to the handle.
    EXPECT_EQ(ScanPath(handle, zip), CodeThreat);
}

TEST_F(engine_Scanwerk, EveryDatabaseFormatInTheFolderIsUsed) {
    // Logical and SHA-256 hash signatures, formats of the published databases that our own bases do not use.
    fs::path folder = temp.Make("bases");
    // The expression 0&1 needs both subsignatures, in either order: the first case below has TWO
    // before ONE and is detected, while ONE alone is clean.
    temp.WriteFile("bases/extra.ldb",
                   "Telvar.Test.Logical;Engine:51-255,Target:0;0&1;"
                   "54454c5641522d4c4f474943414c2d4f4e45;54454c5641522d4c4f474943414c2d54574f\n");
    // The middle field is the size of the hashed object: 22 characters up to the last hyphen, 6
    // for SHA256 and 1 for the line feed make 29. Changing the sample means changing both hash and
    // size.
    temp.WriteFile(
        "bases/extra.hsb",
        "2cdd8513859f2f9abfc45742501a186f10c23a9853f1f3a674a54de437e629b4:29:Telvar.Test.Sha256\n");
    uint32_t handle = OpenScanner(folder);
    // One logical and one hash signature, so each of the two files must have contributed.
    EXPECT_EQ(info.first, 2u) << "signature count";
    struct {
        std::string content;
        int32_t code;
        const char* threat;
    } cases[] = {
        {std::string("TELVAR-LOGICAL-") + "TWO then TELVAR-LOGICAL-" + "ONE", CodeThreat,
         "Telvar.Test.Logical"},
        {std::string("only TELVAR-LOGICAL-") + "ONE", CodeClean, ""},
        {std::string("TELVAR-FULLGUARD-TEST-") + "SHA256\n", CodeThreat, "Telvar.Test.Sha256"},
        {EngineSamples::Eicar(), CodeClean, ""},  // not in this folder's databases
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScanPath(handle, temp.WriteFile("object.bin", c.content)), c.code) << c.content;
        EXPECT_STREQ(name, c.threat) << c.content;
    }
}

TEST_F(engine_Scanwerk, MemoryBufferIsScanned) {
    uint32_t handle = OpenScanner();
    std::string buffer = "in memory: " + EngineSamples::Eicar();
    MemoryScanBlock block{buffer.data(), static_cast<uint32_t>(buffer.size()), 0xFFFFFFFFu, &options, name,
                          &result};
    EXPECT_EQ(mscan(handle, &block), CodeThreat);
    EXPECT_STREQ(name, "Telvar.Test.EICAR");
    std::string clean(4096, 'x');
    MemoryScanBlock cleanBlock{clean.data(), static_cast<uint32_t>(clean.size()), 0, &options, name, &result};
    EXPECT_EQ(mscan(handle, &cleanBlock), CodeClean);
}

TEST_F(engine_Scanwerk, DeleteModeRemovesAnInfectedFileAndDisinfectionIsNotOffered) {
    uint32_t handle = OpenScanner();
    fs::path file = temp.WriteFile("bad.com", EngineSamples::Eicar());
    // The threat is still reported, but nothing is done to the file, which leaves it in place for
    // the delete scan that follows.
    EXPECT_EQ(ScanPath(handle, file, ModeDisinfect), CodeThreat);
    EXPECT_EQ(result.words[ResultPerformed], 0u);
    EXPECT_EQ(result.words[ResultCanDisinfect], 0u);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(ScanPath(handle, file, ModeDelete), CodeThreat);
    EXPECT_EQ(result.words[ResultPerformed], ModeDelete);
    EXPECT_FALSE(fs::exists(file));
    // A clean file is left alone in mode 2.
    fs::path clean = temp.WriteFile("good.txt", "fine");
    EXPECT_EQ(ScanPath(handle, clean, ModeDelete), CodeClean);
    // The previous scan left ModeDelete in this word and ScanPath does not clear it, so zero shows
    // that the engine writes it anew for each scan.
    EXPECT_EQ(result.words[ResultPerformed], 0u);
    EXPECT_TRUE(fs::exists(clean));
}

TEST_F(engine_Scanwerk, LargeFileIsScannedToItsEnd) {
    uint32_t handle = OpenScanner();
    fs::path file = temp.Path() / "large.bin";
    {
        // The inner scope closes the stream, so the sample is flushed to disk before the scan
        // opens the file.
        std::ofstream out(file, std::ios::binary);
        // Writing after a seek past the end leaves a gap that reads as zeros, so the sample starts
        // at byte 157,286,400 without that much data being written.
        out.seekp(150LL * 1024 * 1024);  // above libclamav's default file-size limit
        out << EngineSamples::Eicar();
    }
    EXPECT_EQ(ScanPath(handle, file), CodeThreat);
    EXPECT_STREQ(name, "Telvar.Test.EICAR");
}

// The file is read in place; one cut short under the scan reads as zeros past its new end.
TEST_F(engine_Scanwerk, AFileCutShortWhileItIsScannedReadsAsEmpty) {
    uint32_t handle = OpenScanner();
    fs::path file = temp.Path() / "shrinking.bin";
    {
        std::ofstream out(file, std::ios::binary);
        out.seekp(4LL * 1024 * 1024);
        out << EngineSamples::Eicar();
    }
    // The control run: with g_cutShort still empty, the sample behind 4 MiB of zeros is found, so
    // the clean verdict below comes from the truncation.
    EXPECT_EQ(ScanPath(handle, file), CodeThreat);
    g_cutShort = file;  // at the scan's first event, after the file is mapped
    EXPECT_EQ(ScanPath(handle, file), CodeClean);
    // Confirms that the callback really cut the file.
    EXPECT_EQ(fs::file_size(file), 0u);
}

// Events of several scans at once, by handle, for the test below.
std::mutex g_byHandleLock;
// Guarded by g_byHandleLock while scans run; the test reads it without the lock only after joining
// all threads.
std::map<uint32_t, std::vector<std::wstring>> g_byHandle;
int32_t RecordByHandle(uint32_t handle, const wchar_t* object, uint32_t, const char*) {
    std::lock_guard<std::mutex> lock(g_byHandleLock);
    g_byHandle[handle].push_back(object ? object : L"");
    return 0;
}

// One loaded engine serves scanners on several threads: each scan gets its own verdict and name, and
// each handle's events are its own scans' objects.
TEST_F(engine_Scanwerk, ScannersOnSeveralThreadsShareOneEngine) {
    // Called for its engine-wide init, which the scanners below depend on; the scanner handle it
    // returns is not used.
    OpenScanner();
    constexpr int kThreads = 8;
    struct Sample {
        std::string name;
        std::string content;
        int32_t code;
        std::string threat;
    };
    std::vector<Sample> samples = {
        {"clean.txt", std::string(5000, 'c'), CodeClean, ""},
        {"eicar.com", EngineSamples::Eicar(), CodeThreat, "Telvar.Test.EICAR"},
        {"suspect.bin", EngineSamples::SuspectPattern(), CodeSuspicious, "Suspicious.Telvar.TestPattern"}};
    std::vector<std::wstring> folders;
    std::vector<uint32_t> handles;
    // Folders, archives and handles are all prepared on the main thread, so m_handles needs no
    // lock and the threads do nothing but scan.
    for (int t = 0; t < kThreads; ++t) {
        const fs::path folder = temp.Make("t" + std::to_string(t));
        for (const Sample& sample : samples)
            temp.WriteFile("t" + std::to_string(t) + "/" + sample.name, sample.content);
        ASSERT_TRUE(
            EngineSamples::WriteZip(folder / "box.zip", {{"a.txt", "a"}, {"b.com", EngineSamples::Eicar()}}));
        folders.push_back(WinPath(folder));
        InfoPair discarded{};
        InitBlock scanner{L"", L"", 0, RecordByHandle, nullptr, 0, &discarded};
        handles.push_back(init(&scanner));
        ASSERT_TRUE(IsValidHandle(handles.back()));
        m_handles.push_back(handles.back());
    }
    // Added after the files are written, because WriteZip has already made box.zip and the loop
    // above would overwrite it with the empty content.
    samples.push_back({"box.zip", "", CodeThreat, "Telvar.Test.EICAR"});
    // One slot per thread, sized in advance, so no two threads write the same element. Each slot
    // keeps the last mismatch, and the expectations run on the main thread after the join.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while earlier threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // 25 rounds of 4 samples give 100 scans per thread and 800 in all.
            for (int round = 0; round < 25; ++round)
                for (const Sample& sample : samples) {
                    const std::wstring path =
                        folders[t] + L"\\" + std::wstring(sample.name.begin(), sample.name.end());
                    // Local buffers replace the fixture's name and result, which all threads would
                    // otherwise overwrite. Only the options block is shared.
                    char threat[ThreatNameSize] = {};
                    ResultBlock own{};
                    FileScanBlock block{path.c_str(), ModeScan, 0xFFFFFFFFu, &options, threat, &own};
                    const int32_t code = fscan(handles[t], &block);
                    if (code != sample.code || threat != sample.threat)
                        failures[t] = sample.name + " gave " + std::to_string(code) + " " + threat;
                }
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        const std::vector<std::wstring>& events = g_byHandle[handles[t]];
        EXPECT_FALSE(events.empty());
        // rfind from position 0 tests for a prefix. Folders t0 to t7 cannot be mistaken for each
        // other, but with more than ten threads t1 would also match t10.
        for (const std::wstring& object : events)
            EXPECT_EQ(object.rfind(folders[t], 0), 0u) << std::string(object.begin(), object.end());
    }
}

// The folders of this process's own on the memory file system, where libclamav makes its scan folders.
std::vector<fs::path> TempFoldersOf(pid_t pid) {
    std::vector<fs::path> found;
    // The closing hyphen keeps process 12 from also matching the folders of process 123.
    const std::string prefix = "scanwerk-" + std::to_string(pid) + "-";
    for (const auto& entry : fs::directory_iterator("/dev/shm"))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(entry.path());
    return found;
}

// An engine-wide initialisation through a fresh copy of the library (statics of its own); true on success.
bool InitCopy(const fs::path& library) {
    // The copy must be a separate file, since dlopen returns the instance already loaded when
    // given the same one again. The module is never closed, so the engine stays up for the rest of
    // the process.
    void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return false;
    auto init = reinterpret_cast<CoreInitFn>(dlsym(module, "CoreInit"));
    const std::wstring folder = WinPath(SCANWERK_BASES_DIR);
    InfoPair info{};
    InitBlock wide{folder.c_str(), folder.c_str(), 0, nullptr, nullptr, 0, &info};
    return init && IsValidHandle(init(&wide));
}

// Each process keeps a folder of its own there, 0700, which the start of another engine leaves alone while
// the process lives; once it ended without removing it (killed), the next start removes it.
TEST_F(engine_Scanwerk, ScanFoldersLieInAPrivateMemoryFolderAndAbandonedOnesGo) {
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm here";
    std::vector<fs::path> copies;
    for (const char* name : {"child", "second", "third"}) {
        copies.push_back(temp.Make(name) / "Scanwerk.DLL");
        fs::copy_file(SCANWERK_LIBRARY, copies.back());
    }
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char started = InitCopy(copies[0]) ? '1' : '0';
        (void)!write(ready[1], &started, 1);
        pause();  // until killed: no exit handler runs
        _exit(0);
    }
    // With the parent's write end closed, a child that dies before reporting makes the read return
    // 0 instead of blocking forever.
    close(ready[1]);
    char started = 0;
    ASSERT_EQ(read(ready[0], &started, 1), 1);
    close(ready[0]);
    // The child writes its byte only after InitCopy has returned, so its folder can be looked for
    // now.
    const std::vector<fs::path> theirs = TempFoldersOf(child);
    ASSERT_EQ(started, '1');
    ASSERT_EQ(theirs.size(), 1u);
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a directory would fail the check below.
    ASSERT_EQ(lstat(theirs[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(InitCopy(copies[1]));
    EXPECT_TRUE(fs::exists(theirs[0])) << "its process still runs";
    // The fixture's own copy of the library is loaded in this process too, so the check asks for
    // at least one folder and not exactly one.
    const std::vector<fs::path> own = TempFoldersOf(getpid());
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(lstat(own[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    kill(child, SIGKILL);
    int status = 0;
    // Reaping matters: until then the killed child keeps its process number as a zombie, and a
    // check for that number could still find it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(InitCopy(copies[2]));
    EXPECT_FALSE(fs::exists(theirs[0]));
}

TEST_F(engine_Scanwerk, UnscannableObjectsGiveTheErrorCode) {
    uint32_t handle = OpenScanner();
    EXPECT_EQ(ScanPath(handle, temp.Path() / "missing.bin"), CodeError);
    EXPECT_EQ(ScanPath(handle, temp.Path()), CodeError);
    // Holds a detectable sample, so the errors below come from the handles: 0 is what a failed
    // init returns, and 65 was never opened.
    fs::path file = temp.WriteFile("x.bin", EngineSamples::Eicar());
    EXPECT_EQ(ScanPath(0, file), CodeError);
    EXPECT_EQ(ScanPath(65, file), CodeError);
}

TEST_F(engine_Scanwerk, HandlesNeedAnEngineAndStayWithinTheRange) {
    InfoPair pair{};
    InitBlock scanner{L"", L"", 0, RecordEvent, nullptr, 0, &pair};
    EXPECT_EQ(init(&scanner), 0u) << "no engine-wide init yet";
    // A folder without signature databases gives no engine.
    std::wstring empty = WinPath(temp.Make("empty"));
    InitBlock none{empty.c_str(), empty.c_str(), 0, nullptr, nullptr, 0, &pair};
    EXPECT_EQ(init(&none), 0u);

    OpenScanner();  // takes two handles
    std::vector<uint32_t> extra;
    // Ends only when init refuses with 0, so the loop itself relies on the handle limit.
    for (uint32_t h; (h = init(&scanner)) != 0;)
        extra.push_back(h);
    EXPECT_EQ(extra.size(), MaxHandle - 2);
    for (uint32_t h : extra)
        EXPECT_TRUE(IsValidHandle(h));
    // Every other handle is taken, so the next init can only succeed by reusing the one just
    // freed.
    coreFree(extra.back());
    uint32_t again = init(&scanner);
    EXPECT_EQ(again, extra.back());
    extra.back() = again;
    // These handles are not in m_handles, so they are freed here; TearDown frees the two from
    // OpenScanner.
    for (uint32_t h : extra)
        coreFree(h);
}

TEST_F(engine_Scanwerk, MergeReportsTheLoadedEngine) {
    OpenScanner();
    InfoPair pair{};
    InitBlock block{m_folder.c_str(), m_folder.c_str(), FlagDeferred, RecordEvent, nullptr, 0, &pair};
    // Returns 1 for success and not a handle, so there is nothing to add to m_handles. The pair
    // starts at zero and must come back equal to the one the engine-wide init filled in.
    EXPECT_EQ(merge(&block), 1u);
    EXPECT_EQ(pair.first, info.first);
    EXPECT_EQ(pair.second, info.second);
}

}  // namespace
