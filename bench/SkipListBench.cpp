#include <windows.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "testsupport/TempFolder.h"
#include "wardhost/skiplist/SkipList.h"

namespace {

// A skip list in a temporary folder with `count` folder items and as many skipped names.
struct List {
    explicit List(int count) {
        folder = TestSupport::WinPath(temp.Path());
        list = std::make_unique<CSkipList>(folder + L"\\skiplist.db", nullptr);
        std::vector<std::wstring> names;
        for (int i = 0; i < count; ++i) {
            list->AddItem(folder + L"\\Excluded" + std::to_wstring(i), true, true);
            names.push_back(L"Skipped.Name." + std::to_wstring(i));
        }
        list->SetItemsNames(names);
    }
    ~List() { list.reset(); }
    TestSupport::TempFolder temp;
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

int main(int argc, char** argv) {
    // Everything a benchmark writes lies in the process's own folder.
    TestSupport::InitProcessTempDir();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TestSupport::RemoveProcessTempDir();
    return 0;
}
