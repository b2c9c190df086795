// 8,000 strings into a shown list box, sorted and unsorted: the sorted one finds each place by halving, so
// the two stay within a small factor of each other (read the ratio of the two lines).
#include <windows.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int kRows = 8000;

std::vector<std::wstring> Names() {
    std::vector<std::wstring> out;
    unsigned x = 12345;
    for (int i = 0; i < kRows; ++i) {
        x = x * 1103515245u + 12345u;
        out.push_back(L"C:\\Scan\\file-" + std::to_wstring(x % 1000003u) + L".exe");
    }
    return out;
}

void Fill(benchmark::State& state, DWORD style) {
    static const std::vector<std::wstring> names = Names();
    HWND host = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 400, nullptr, nullptr,
                                nullptr, nullptr);
    for (auto _ : state) {
        HWND lb = CreateWindowExW(0, L"ListBox", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | style, 0, 0, 300,
                                  400, host, nullptr, nullptr, nullptr);
        for (const auto& n : names)
            SendMessageW(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
        UpdateWindow(host);
        benchmark::DoNotOptimize(SendMessageW(lb, LB_GETCOUNT, 0, 0));
        DestroyWindow(lb);
    }
    DestroyWindow(host);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ListBoxUnsorted(benchmark::State& state) {
    Fill(state, 0);
}
void BM_ListBoxSorted(benchmark::State& state) {
    Fill(state, LBS_SORT);
}

BENCHMARK(BM_ListBoxUnsorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListBoxSorted)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
