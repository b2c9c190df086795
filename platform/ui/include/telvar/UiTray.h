// The notification area of the window layer: a recorder of what the programs ask of Shell_NotifyIcon, its
// picture, and the shell's side (clicks on an icon, the taskbar coming back) for tests and people.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Platform {

struct TrayIcon {
    HWND hwnd = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;  // 0 until NIF_MESSAGE gave one
    HICON icon = nullptr;      // the tray's own copy
    std::wstring tip;
    bool hidden = false;
};

struct TrayEvent {
    DWORD message;  // NIM_ADD, NIM_MODIFY, NIM_DELETE ...
    UINT flags;     // the call's NIF_ flags
    BOOL result;
    TrayIcon icon;  // the icon as it was after the call (for a delete: before)
};

// The icons shown, in the order they were added.
std::vector<TrayIcon> TrayIcons();
// Every call since the last clear, failed ones included.
std::vector<TrayEvent> TrayEvents();
void ClearTrayEvents();
// The mouse on an icon as the shell reports it: its callback message posted to its window with the id in
// wParam and the mouse message (WM_LBUTTONDBLCLK, WM_RBUTTONUP, NIN_BALLOONUSERCLICK ...) in lParam.
// FALSE when there is no such icon or it has no callback message.
bool TrayClick(HWND hwnd, UINT id, UINT mouseMessage);
// The shell restarted: every icon is forgotten and "TaskbarCreated" is sent to all top-level windows.
void RestartTaskbar();
// The icons side by side, each with its tip below it, on the taskbar's face colour.
bool SaveTrayPng(const std::filesystem::path& path);

}  // namespace Platform
