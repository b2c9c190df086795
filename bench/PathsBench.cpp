/*
 * Times path conversion between the Windows and the native form against one real file on disk. The
 * benchmarks share a tree built on first use: its exact spelling and a lower-case copy feed the
 * two Windows-to-native runs, and its native path feeds the reverse run. The process's temporary
 * folder has to be set up before a benchmark first asks for the tree, so main does that before
 * anything runs.
 */
#include <windows.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <cwctype>
#include <fstream>

#include "telvar/PathMap.h"
#include "testsupport/TempFolder.h"

namespace {

// A small tree in a temporary folder, reached through its Windows form on the automatic drive map.
struct Tree {
    Tree() {
        root = temp.Path();
        std::filesystem::create_directories(root / "Program Files" / "Telvar" / "Bases");
        std::ofstream(root / "Program Files" / "Telvar" / "Bases" / "Main.db") << "x";
        Platform::ToWindowsPath((root / "Program Files" / "Telvar" / "Bases" / "Main.db").string(), exact);
        folded = exact;
        // Lower-casing turns "Main.db" into "main.db", a name that does not exist on a
        // case-sensitive file system, so the conversion cannot succeed on the spelling as given.
        for (auto& c : folded)
            c = static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
    }
    TestSupport::TempFolder temp;
    std::filesystem::path root;
    std::wstring exact, folded;
};

Tree& TheTree() {
    // Built on the first call, which each benchmark makes before its timing loop, so creating the
    // folders is not measured.
    static Tree tree;
    return tree;
}

void BM_ToNativePathExactSpelling(benchmark::State& state) {
    const std::wstring& path = TheTree().exact;
    std::string native;
    for (auto _ : state)
        benchmark::DoNotOptimize(Platform::ToNativePath(path, native));
}
BENCHMARK(BM_ToNativePathExactSpelling);

void BM_ToNativePathCaseFallback(benchmark::State& state) {
    const std::wstring& path = TheTree().folded;
    std::string native;
    for (auto _ : state)
        benchmark::DoNotOptimize(Platform::ToNativePath(path, native));
}
BENCHMARK(BM_ToNativePathCaseFallback);

void BM_ToWindowsPath(benchmark::State& state) {
    std::string native = (TheTree().root / "Program Files" / "Telvar" / "Bases" / "Main.db").string();
    std::wstring windows;
    for (auto _ : state)
        benchmark::DoNotOptimize(Platform::ToWindowsPath(native, windows));
}
BENCHMARK(BM_ToWindowsPath);

}  // namespace

int main(int argc, char** argv) {
    // Everything a benchmark writes lies in the process's own folder.
    TestSupport::InitProcessTempDir();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TestSupport::RemoveProcessTempDir();
    return 0;
}
