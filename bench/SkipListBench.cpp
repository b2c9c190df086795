#include <windows.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "telvar/PathMap.h"
#include "wardhost/skiplist/SkipList.h"

namespace {

// A skip list in the temporary folder with `count` folder items and as many skipped names.
struct List {
    explicit List(int count) {
        root = std::filesystem::temp_directory_path() / ("telvar-bench-skiplist-" + std::to_string(count));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        Platform::ToWindowsPath(root.string(), folder);
        list = std::make_unique<CSkipList>(folder + L"\\skiplist.db", nullptr);
        std::vector<std::wstring> names;
        for (int i = 0; i < count; ++i) {
            list->AddItem(folder + L"\\Excluded" + std::to_wstring(i), true, true);
            names.push_back(L"Skipped.Name." + std::to_wstring(i));
        }
        list->SetItemsNames(names);
    }
    ~List() {
        list.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path root;
    std::wstring folder;
    std::unique_ptr<CSkipList> list;
};

// A path that no item covers: every item and every name is looked at.
void BM_IsSkippedMiss(benchmark::State& state) {
    List list(static_cast<int>(state.range(0)));
    std::wstring path = list.folder + L"\\Documents\\Reports\\2024\\summary.docx";
    for (auto _ : state)
        benchmark::DoNotOptimize(list.list->IsSkipped(path, L"Telvar.Test.EICAR"));
}
BENCHMARK(BM_IsSkippedMiss)->Arg(1)->Arg(100)->Arg(1000);

// A path below the last item.
void BM_IsSkippedHit(benchmark::State& state) {
    int count = static_cast<int>(state.range(0));
    List list(count);
    std::wstring path = list.folder + L"\\Excluded" + std::to_wstring(count - 1) + L"\\tool.exe";
    for (auto _ : state)
        benchmark::DoNotOptimize(list.list->IsSkipped(path, nullptr));
}
BENCHMARK(BM_IsSkippedHit)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
