// One interface per logon session: the instance mutex and events, the hand-over of a scan path to the
// running instance, and the exit of every instance that "/uninstall" asks for.
#pragma once

#include <windows.h>

#include <string>

// The message the waiter posts to the main window when every instance is to end.
#define WM_INSTANCE_EXIT 0x7F5

class CInstanceSignals {
public:
    CInstanceSignals() = default;
    ~CInstanceSignals();
    CInstanceSignals(const CInstanceSignals&) = delete;
    CInstanceSignals& operator=(const CInstanceSignals&) = delete;

    // TRUE when another instance of this session already holds the instance mutex.
    BOOL CheckSingleInstance();
    // The main window is up: others may now find it.
    void OnMainWindowReady();
    // Waits for the machine-wide exit event; when it fires while `mainWindow` is a window, sets `*exiting`
    // and posts WM_INSTANCE_EXIT to it.
    void StartExitWaiter(HWND mainWindow, bool* exiting);
    // The mutex and the three session events go at exit.
    void CloseInstanceObjects();

private:
    static DWORD WINAPI InstanceEventThread(LPVOID self);

    HANDLE m_mutex = nullptr;
    HANDLE m_events[3] = {};
    HANDLE m_globalEvent = nullptr;
    HANDLE m_stopEvent = nullptr;
    HANDLE m_thread = nullptr;
    HWND m_mainWindow = nullptr;
    bool* m_exiting = nullptr;
};

// The first top-level window whose "TelvarHWND" property is its own handle; null when none.
HWND FindRunningInstanceWindow();
// Looks for the running instance's window up to 10 times, half a second apart, and posts it the path as a
// WM_DROPFILES block; false when no window was found or the block could not be made.
bool PassScanPathToRunningInstance(const std::string& path);
// Ends the tools beside this program and signals every other instance of this program to end; does not
// wait for them.
void SignalRunningInstancesToExit();
