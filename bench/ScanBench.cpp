// A custom scan of a generated corpus (nested folders of small files, a few large ones) run as the
// core service runs it, with one engine scanner ("ScanThreads" 1), eight and one per core, beside
// libclamav scanning the same files directly on as many threads; the ratios printed at the end are the
// cost of the walk, the binding and the task's signals, and the gain of the scanner pool. Every pass
// scans freshly stamped files, so that neither side answers from the engine's cache of clean files.
// A last benchmark scans one 256 MB file and reports the peak of the process's anonymous memory.
#include <benchmark/benchmark.h>
#include <clamav.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "testsupport/Stamp.h"
#include "testsupport/TempFolder.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/settings/Settings.h"
#include "wardhost/tasks/TaskFactory.h"
#include "wardhost/tasks/TaskManager.h"

namespace fs = std::filesystem;

namespace {

struct Corpus {
    TestSupport::TempFolder folder;
    fs::path root;
    std::wstring windowsRoot;
    std::vector<fs::path> files;
    uint64_t bytes = 0;
};

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 50;
constexpr int kLargeFiles = 2;
constexpr size_t kLargeSize = 16u << 20;

using TestSupport::WinPath;

// Stamps every file of the corpus; false when one cannot be written.
bool StampAll(const std::vector<fs::path>& files) {
    for (const fs::path& file : files)
        if (!TestSupport::StampFile(file))
            return false;
    return true;
}

const Corpus& TheCorpus() {
    static const std::unique_ptr<Corpus> corpus = [] {
        auto c = std::make_unique<Corpus>();
        c->root = c->folder.Make("scan");
        c->windowsRoot = WinPath(c->root);
        std::mt19937 random(7);
        std::uniform_int_distribution<int> size(512, 16384), letter(32, 126);
        auto write = [&](const fs::path& file, size_t n) {
            fs::create_directories(file.parent_path());
            std::string content(n, ' ');
            for (auto& ch : content)
                ch = static_cast<char>(letter(random));
            std::ofstream(file, std::ios::binary) << content;
            c->files.push_back(file);
            c->bytes += n;
        };
        // Two levels of folders, so that the walk and its progress shares are part of the cost.
        for (int f = 0; f < kFolders; ++f)
            for (int i = 0; i < kFilesPerFolder; ++i)
                write(c->root / ("group-" + std::to_string(f % 8)) / ("folder-" + std::to_string(f)) /
                          ("file-" + std::to_string(i) + ".txt"),
                      static_cast<size_t>(size(random)));
        for (int i = 0; i < kLargeFiles; ++i)
            write(c->root / ("large-" + std::to_string(i) + ".bin"), kLargeSize);
        return c;
    }();
    return *corpus;
}

// The components a custom scan needs, as the kernel would hand them to the factory.
struct Service {
    TestSupport::TempFolder folder;
    fs::path data = folder.Make("data");
    std::shared_ptr<AvCore::CAvCore> core;
    std::shared_ptr<CSettings> settings;
    std::shared_ptr<CTaskManager> manager = std::make_shared<CTaskManager>();
    std::shared_ptr<CTaskFactory> factory;

    Service() {
        core = std::make_shared<AvCore::CAvCore>(WinPath(SCANWERK_BASES_DIR), 1);
        settings = std::make_shared<CSettings>(WinPath(data / "settings.db"));
        factory = std::make_shared<CTaskFactory>(core, settings, manager);
    }
};

Service& TheService() {
    static Service service;
    return service;
}

void SetScanThreads(DWORD threads) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExW(key, L"ScanThreads", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&threads),
                   sizeof(threads));
    RegCloseKey(key);
}

// Runs a custom scan of one path to its end; false when it did not finish.
bool RunCustomScan(Service& service, const std::wstring& path) {
    auto wrapper = service.factory->CreateComplexTask({path}, 0);
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    boost::signals2::scoped_connection finished =
        service.manager->TaskFinished.connect([&](int64_t, QarvinAV::TaskResult) {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
            ended.notify_all();
        });
    service.manager->AddTask(wrapper);
    wrapper->Start();
    std::unique_lock<std::mutex> guard(lock);
    ended.wait(guard, [&] { return done; });
    QarvinAV::TaskInfo info;
    wrapper->GetInfo(info);
    return info.result == QarvinAV::TaskResultFinished;
}

// Argument: the task's engine scanners.
void BM_CustomScan(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    Service& service = TheService();
    SetScanThreads(static_cast<DWORD>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        if (!StampAll(corpus.files)) {
            state.SkipWithError("cannot stamp the corpus");
            return;
        }
        state.ResumeTiming();
        if (!RunCustomScan(service, corpus.windowsRoot)) {
            state.SkipWithError("the scan did not finish");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.files.size()));
}

cl_engine* TheClamEngine() {
    static cl_engine* engine = [] {
        cl_init(CL_INIT_DEFAULT);
        cl_engine* e = cl_engine_new();
        unsigned int signatures = 0;
        cl_load(SCANWERK_BASES_DIR, e, &signatures, CL_DB_STDOPT);
        cl_engine_set_num(e, CL_ENGINE_MAX_SCANSIZE, 4000LL << 20);
        cl_engine_set_num(e, CL_ENGINE_MAX_FILESIZE, 4000LL << 20);
        cl_engine_compile(e);
        return e;
    }();
    return engine;
}

// Argument: threads, each taking the next file of the corpus.
void BM_LibclamavDirect(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    cl_engine* engine = TheClamEngine();
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (!StampAll(corpus.files)) {
            state.SkipWithError("cannot stamp the corpus");
            return;
        }
        state.ResumeTiming();
        std::atomic<size_t> next{0};
        auto scan = [&] {
            cl_scan_options options{};
            options.general = CL_SCAN_GENERAL_ALLMATCHES | CL_SCAN_GENERAL_HEURISTICS;
            options.parse = ~0u;
            for (size_t i; (i = next++) < corpus.files.size();) {
                const char* name = nullptr;
                unsigned long scanned = 0;
                benchmark::DoNotOptimize(
                    cl_scanfile(corpus.files[i].c_str(), &name, &scanned, engine, &options));
            }
        };
        std::vector<std::thread> pool;
        for (int t = 1; t < threads; ++t)
            pool.emplace_back(scan);
        scan();
        for (auto& thread : pool)
            thread.join();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.files.size()));
}

// RssAnon of this process in bytes: the pages that are no file's.
int64_t RssAnon() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0)
            return std::stoll(line.substr(8)) * 1024;
    return 0;
}

// One 256 MB file as a custom scan's target; counters: the peak RssAnon during the scan, and its rise
// over the level before it, in MB.
void BM_LargeFileMemory(benchmark::State& state) {
    static const TestSupport::TempFolder folder;
    static const fs::path file = [] {
        fs::path path = folder.Path() / "large-256.bin";
        std::ofstream out(path, std::ios::binary);
        std::mt19937 random(11);
        std::string block(1 << 20, ' ');
        for (int i = 0; i < 256; ++i) {
            for (auto& ch : block)
                ch = static_cast<char>(random());
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        return path;
    }();
    Service& service = TheService();
    int64_t peak = 0, rise = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!TestSupport::StampFile(file)) {
            state.SkipWithError("cannot stamp the file");
            return;
        }
        const int64_t before = RssAnon();
        std::atomic<bool> scanning{true};
        std::atomic<int64_t> highest{before};
        std::thread sampler([&] {
            while (scanning) {
                highest = std::max<int64_t>(highest, RssAnon());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        state.ResumeTiming();
        const bool finished = RunCustomScan(service, WinPath(file));
        state.PauseTiming();
        scanning = false;
        sampler.join();
        state.ResumeTiming();
        if (!finished) {
            state.SkipWithError("the scan did not finish");
            return;
        }
        peak = std::max<int64_t>(peak, highest);
        rise = std::max<int64_t>(rise, highest - before);
    }
    state.counters["peak_rss_anon_MB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["rss_anon_rise_MB"] = static_cast<double>(rise) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (256LL << 20));
}

// The console output, then each figure as a ratio of its baseline from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.counters.count("items_per_second"))
                m_rates[run.benchmark_name()] = run.counters.at("items_per_second");
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::string cores = std::to_string(Cores());
        const struct {
            std::string figure, baseline, text;
        } ratios[] = {
            {"BM_CustomScan/1", "BM_LibclamavDirect/1",
             "custom scan, 1 scanner vs libclamav direct, 1 thread"},
            {"BM_CustomScan/8", "BM_CustomScan/1", "custom scan, 8 scanners vs 1"},
            {"BM_CustomScan/" + cores, "BM_CustomScan/1", "custom scan, " + cores + " scanners vs 1"},
            {"BM_CustomScan/8", "BM_LibclamavDirect/8",
             "custom scan, 8 scanners vs libclamav direct, 8 threads"},
            {"BM_CustomScan/" + cores, "BM_LibclamavDirect/" + cores,
             "custom scan, " + cores + " scanners vs libclamav direct, " + cores + " threads"},
        };
        for (const auto& r : ratios) {
            auto figure = Find(r.figure), baseline = Find(r.baseline);
            if (figure > 0 && baseline > 0)
                std::printf("ratio %-70s %.2fx\n", r.text.c_str(), figure / baseline);
        }
    }
    static int Cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

private:
    double Find(const std::string& prefix) const {
        for (const auto& [name, rate] : m_rates)
            if (name.rfind(prefix + "/", 0) == 0 || name == prefix)
                return rate;
        return 0.0;
    }
    std::map<std::string, double> m_rates;
};

void ThreadCounts(benchmark::internal::Benchmark* b) {
    std::vector<int> counts{1, 8, RatioReporter::Cores()};
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (int n : counts)
        b->Arg(n);
}

BENCHMARK(BM_CustomScan)->Apply(ThreadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibclamavDirect)->Apply(ThreadCounts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeFileMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
    // The platform's machine folders (key store ...), the corpus and the service's data lie in the
    // process's own folder.
    TestSupport::InitProcessTempDir();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    TheService().manager.reset();
    TestSupport::RemoveProcessTempDir();
    return 0;
}
