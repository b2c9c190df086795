// 8,000 strings into a shown list box, sorted and unsorted, and 8,000 rows into a report list view, shown and
// hidden: read the ratio of each pair of lines (sorted to unsorted, shown to hidden).
#include <windows.h>

#include <commctrl.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int kRows = 8000;

std::vector<std::wstring> Names() {
    std::vector<std::wstring> out;
    // A fixed seed gives the same names in every run. The unsigned product wraps modulo 2^32: the
    // first step yields 3554416254, and modulo 1000003 that is "file-405592.exe". The names come
    // in no sorted order, so a sorting list box has to insert all over its range.
    unsigned x = 12345;
    for (int i = 0; i < kRows; ++i) {
        x = x * 1103515245u + 12345u;
        out.push_back(L"C:\\Scan\\file-" + std::to_wstring(x % 1000003u) + L".exe");
    }
    return out;
}

void Fill(benchmark::State& state, DWORD style) {
    // Built once and before the loop, so making the strings is not timed.
    static const std::vector<std::wstring> names = Names();
    HWND host = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 300, 400, nullptr, nullptr,
                                nullptr, nullptr);
    for (auto _ : state) {
        // Each iteration fills a new, empty list box; creating and destroying it is part of the
        // measured time in both variants.
        HWND lb = CreateWindowExW(0, L"ListBox", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | style, 0, 0, 300,
                                  400, host, nullptr, nullptr, nullptr);
        // Redrawing is not switched off around the loop, so the cost of updating a shown control
        // counts too.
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

void Rows(benchmark::State& state, bool shown) {
    static const std::vector<std::wstring> names = Names();
    // The list view's window class must be registered before the first window of it is created;
    // repeating the call is harmless.
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&icc);
    // Only the host's visibility differs between the two variants. The list view has WS_VISIBLE in
    // both, but a child of a hidden parent is not shown.
    HWND host = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | (shown ? WS_VISIBLE : 0), 0, 0, 400, 400,
                                nullptr, nullptr, nullptr, nullptr);
    for (auto _ : state) {
        HWND lv = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 400, 400,
                                  host, nullptr, nullptr, nullptr);
        LVCOLUMNW col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH;
        col.cx = 300;
        col.pszText = const_cast<LPWSTR>(L"File");
        // Report view displays items in columns, so one is inserted before the rows.
        SendMessageW(lv, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
        for (int i = 0; i < kRows; ++i) {
            LVITEMW it{};
            it.mask = LVIF_TEXT;
            it.iItem = i;
            // The structure takes a non-const pointer because it also serves for reading text
            // back; an insertion only reads the string.
            it.pszText = const_cast<LPWSTR>(names[static_cast<size_t>(i)].c_str());
            SendMessageW(lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
        }
        UpdateWindow(host);
        benchmark::DoNotOptimize(SendMessageW(lv, LVM_GETITEMCOUNT, 0, 0));
        DestroyWindow(lv);
    }
    DestroyWindow(host);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_ListViewHidden(benchmark::State& state) {
    Rows(state, false);
}
void BM_ListViewShown(benchmark::State& state) {
    Rows(state, true);
}

BENCHMARK(BM_ListViewHidden)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListViewShown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListBoxUnsorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListBoxSorted)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
