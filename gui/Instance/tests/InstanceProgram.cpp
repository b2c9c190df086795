// The interface's start as far as one instance per session goes. A first start makes its main window and
// reports on standard output "ready", then "drop <block size> <path>" for each scan path handed to it (and
// queues a custom scan of the paths in the core service, as the main window does), and
// "exit" when every instance is to end. A second start with "/scan <path>" hands the path over and ends with
// no window of its own; "/uninstall" signals every instance to end.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "gui/Instance/SingleInstance.h"
#include "gui/ScanManager.h"

namespace {

bool g_exiting = false;
CRpcProxy* g_core = nullptr;

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DROPFILES: {
            auto drop = reinterpret_cast<HDROP>(wParam);
            char path[MAX_PATH] = {};
            UINT count = DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
            CScanManager::Task scan;
            scan.kind = 2;
            scan.interactive = true;
            for (UINT i = 0; i < count; ++i) {
                DragQueryFileA(drop, i, path, MAX_PATH);
                scan.paths.push_back(path);
                std::printf("drop %zu %s\n", static_cast<size_t>(GlobalSize(reinterpret_cast<HGLOBAL>(drop))),
                            path);
            }
            DragFinish(drop);
            g_core->Connect();
            std::printf("scan task %lld\n", static_cast<long long>(CScanManager(*g_core).StartTask(scan)));
            std::fflush(stdout);
            return 0;
        }
        case WM_INSTANCE_EXIT:
            std::printf("exit%s\n", g_exiting ? "" : " without the flag");
            std::fflush(stdout);
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "/uninstall") {
        SignalRunningInstancesToExit();
        return 0;
    }
    CInstanceSignals signals;
    CRpcProxy core;
    g_core = &core;
    if (signals.CheckSingleInstance()) {
        if (command == "/scan" && argc > 2)
            return PassScanPathToRunningInstance(argv[2]) ? 0 : 3;
        return 0;
    }
    WNDCLASSW cls{};
    cls.lpfnWndProc = MainWindowProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"TelvarInstanceTest";
    RegisterClassW(&cls);
    HWND window = CreateWindowExW(0, cls.lpszClassName, L"Telvar Fullguard", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                  100, nullptr, nullptr, cls.hInstance, nullptr);
    if (!window)
        return 4;
    SetPropW(window, L"TelvarHWND", reinterpret_cast<HANDLE>(window));
    signals.StartExitWaiter(window, &g_exiting);
    signals.OnMainWindowReady();
    std::printf("ready\n");
    std::fflush(stdout);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DestroyWindow(window);
    return 0;
}
