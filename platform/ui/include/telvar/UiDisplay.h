// The display bridge: the window layer's top-level windows shown on a real X display through Qt, with the
// display's mouse and keyboard fed back as input, for a person to use the interface.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Platform {

// Starts the bridge on an X display (":0"). It must come before anything of the window layer draws, since it
// starts the layer's Qt on that display; false when Qt already runs or the display cannot be opened.
// While it runs, the screen metrics and the work area are the display's.
bool StartDisplayBridge(const std::string& display);
// The programs' switch: "/display:<name>" on the command line, else the machine setting HKLM
// "Software\Telvar Fullguard" "DisplayBridge" (a display name); without either nothing starts (false).
bool StartDisplayBridgeIfAsked(LPCWSTR commandLine);
bool DisplayBridgeRunning();
// Closes the bridge's windows and its X connection, at program exit (before the X server goes); the window
// layer draws no text afterwards.
void StopDisplayBridge();
// Waits until the bridge shows the window as it is now (for tests); false after the bound.
bool WaitDisplayed(HWND hwnd, DWORD timeoutMs);
// Waits until the window's X window has the keyboard focus (for tests); false after the bound.
bool WaitFocused(HWND hwnd, DWORD timeoutMs);
// A screenshot of a screen rectangle taken from the X server, as 0xAARRGGBB pixels.
bool GrabDisplay(const RECT& area, std::vector<uint32_t>& argb);

}  // namespace Platform
