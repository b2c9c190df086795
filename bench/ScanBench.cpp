// A custom scan of a generated corpus (nested folders of small files, a few large ones) run as the
// core service runs it, beside libclamav scanning the same files directly on one thread; the ratio is
// the cost of the walk, the binding and the task's signals. Every pass scans freshly stamped files, so
// that neither side answers from the engine's cache of clean files.
#include <benchmark/benchmark.h>
#include <clamav.h>

#include <condition_variable>
#include <filesystem>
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

void BM_CustomScan(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    Service& service = TheService();
    for (auto _ : state) {
        state.PauseTiming();
        if (!StampAll(corpus.files)) {
            state.SkipWithError("cannot stamp the corpus");
            return;
        }
        state.ResumeTiming();
        auto wrapper = service.factory->CreateComplexTask({corpus.windowsRoot}, 0);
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
        if (info.result != QarvinAV::TaskResultFinished) {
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

void BM_LibclamavDirect(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    cl_engine* engine = TheClamEngine();
    cl_scan_options options{};
    options.general = CL_SCAN_GENERAL_ALLMATCHES | CL_SCAN_GENERAL_HEURISTICS;
    options.parse = ~0u;
    for (auto _ : state) {
        state.PauseTiming();
        if (!StampAll(corpus.files)) {
            state.SkipWithError("cannot stamp the corpus");
            return;
        }
        state.ResumeTiming();
        for (const fs::path& file : corpus.files) {
            const char* name = nullptr;
            unsigned long scanned = 0;
            benchmark::DoNotOptimize(cl_scanfile(file.c_str(), &name, &scanned, engine, &options));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.files.size()));
}

BENCHMARK(BM_CustomScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibclamavDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // The platform's machine folders (key store ...), the corpus and the service's data lie in the
    // process's own folder.
    TestSupport::InitProcessTempDir();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TheService().manager.reset();
    TestSupport::RemoveProcessTempDir();
    return 0;
}
