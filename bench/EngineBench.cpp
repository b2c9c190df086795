// Scanning a generated corpus (many small files, a few large ones) through the engine scanner and
// through libclamav directly, each with one and with several threads; the ratio of their bytes_per_second
// is the binding's cost (the Time column of a threaded run is divided by its thread count).
#include <benchmark/benchmark.h>
#include <clamav.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testsupport/Stamp.h"
#include "testsupport/TempFolder.h"
#include "wardhost/avcore/AvCore.h"

namespace fs = std::filesystem;

namespace {

struct Corpus {
    TestSupport::TempFolder folder;
    fs::path root;
    std::vector<fs::path> files;
    std::vector<std::wstring> windowsFiles;
    uint64_t bytes = 0;
};

constexpr int kSmallFiles = 2000;
constexpr int kLargeFiles = 3;
constexpr size_t kLargeSize = 32u << 20;

const Corpus& TheCorpus() {
    static const std::unique_ptr<Corpus> corpus = [] {
        auto c = std::make_unique<Corpus>();
        c->root = c->folder.Make("corpus");
        std::mt19937 random(42);
        std::uniform_int_distribution<int> size(512, 16384), letter(32, 126);
        auto write = [&](const std::string& name, size_t n) {
            std::string content(n, ' ');
            for (auto& ch : content)
                ch = static_cast<char>(letter(random));
            fs::path file = c->root / name;
            std::ofstream(file, std::ios::binary) << content;
            c->files.push_back(file);
            c->windowsFiles.push_back(TestSupport::WinPath(file));
            c->bytes += n;
        };
        for (int i = 0; i < kSmallFiles; ++i)
            write("small-" + std::to_string(i) + ".txt", static_cast<size_t>(size(random)));
        for (int i = 0; i < kLargeFiles; ++i)
            write("large-" + std::to_string(i) + ".bin", kLargeSize);
        return c;
    }();
    return *corpus;
}

std::shared_ptr<AvCore::CAvCore> TheCore() {
    static std::shared_ptr<AvCore::CAvCore> core = [] {
        return std::make_shared<AvCore::CAvCore>(TestSupport::WinPath(SCANWERK_BASES_DIR), 1);
    }();
    return core;
}

// Configured as the engine stand-in configures its own, so that only the binding and the stand-in differ.
cl_engine* TheClamEngine() {
    static cl_engine* engine = [] {
        cl_init(CL_INIT_DEFAULT);
        cl_engine* e = cl_engine_new();
        cl_engine_set_num(e, CL_ENGINE_MAX_SCANSIZE, 4000LL << 20);
        cl_engine_set_num(e, CL_ENGINE_MAX_FILESIZE, 2147483647LL);
        cl_engine_set_num(e, CL_ENGINE_MAX_EMBEDDEDPE, 4000LL << 20);
        cl_engine_set_num(e, CL_ENGINE_MAX_RECURSION, 32);
        cl_engine_set_num(e, CL_ENGINE_MAX_FILES, 100000);
        cl_engine_set_num(e, CL_ENGINE_MAX_SCANTIME, 30 * 60 * 1000);
        unsigned int signatures = 0;
        cl_load(SCANWERK_BASES_DIR, e, &signatures, CL_DB_STDOPT);
        cl_engine_compile(e);
        return e;
    }();
    return engine;
}

// A fresh stamp on every file of the thread's share before each pass keeps every pass a real scan.
void StampShare(benchmark::State& state, const Corpus& corpus) {
    for (size_t i = static_cast<size_t>(state.thread_index()); i < corpus.files.size();
         i += static_cast<size_t>(state.threads()))
        if (!TestSupport::StampFile(corpus.files[i]))
            state.SkipWithError("cannot stamp the corpus");
}

// Each thread scans its share of the corpus.
template <typename ScanOne>
void ScanShare(benchmark::State& state, ScanOne&& scan) {
    const Corpus& corpus = TheCorpus();
    for (auto _ : state) {
        state.PauseTiming();
        StampShare(state, corpus);
        state.ResumeTiming();
        for (size_t i = static_cast<size_t>(state.thread_index()); i < corpus.files.size();
             i += static_cast<size_t>(state.threads()))
            benchmark::DoNotOptimize(scan(i));
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * corpus.bytes / static_cast<uint64_t>(state.threads())));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.files.size() /
                                                 static_cast<size_t>(state.threads())));
}

void BM_EngineScanner(benchmark::State& state) {
    const DWORD options[8] = {0,           0,           0xFFFFFFFFu, 0xFFFFFFFFu,
                              0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    auto scanner = TheCore()->CreateScanner(0xFFFFFFFFu, options);
    if (!scanner) {
        state.SkipWithError("no scanner");
        return;
    }
    const Corpus& corpus = TheCorpus();
    ScanShare(state, [&](size_t i) { return scanner->ScanFile(corpus.windowsFiles[i]); });
}

void BM_LibclamavDirect(benchmark::State& state) {
    const Corpus& corpus = TheCorpus();
    cl_engine* engine = TheClamEngine();
    cl_scan_options options{};
    options.general = CL_SCAN_GENERAL_ALLMATCHES | CL_SCAN_GENERAL_HEURISTICS;
    options.parse = ~0u;
    ScanShare(state, [&](size_t i) {
        const char* name = nullptr;
        unsigned long scanned = 0;
        return cl_scanfile(corpus.files[i].c_str(), &name, &scanned, engine, &options);
    });
}

BENCHMARK(BM_EngineScanner)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_LibclamavDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(4);

}  // namespace

int main(int argc, char** argv) {
    // The platform's machine folders (key store ...) and the corpus lie in the process's own folder.
    TestSupport::InitProcessTempDir();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TestSupport::RemoveProcessTempDir();
    return 0;
}
