// Windows of the session's other processes: each process publishes its top-level windows (class, title,
// properties) in the session's window folder and reads the others' there; posts to them go through the
// owner's message port, a datagram socket beside its list. Private to platform/ui.
#pragma once

#include <windows.h>

#include <string>

namespace User::Session {

// Window handles: each process has a range of its own (chosen by its process id) in 32 bits.
constexpr uintptr_t kHandleFirst = 0x10020;
constexpr uintptr_t kHandleRange = 0x40000;
constexpr uintptr_t kHandleRanges = 0x3FFF;
inline uintptr_t HandleBase(DWORD pid) {
    return kHandleFirst + (pid % kHandleRanges) * kHandleRange;
}
// A handle in another process's range (whether that window exists is not asked).
bool IsForeign(HWND h);
// The process that has the window, 0 when none of the session's has it.
DWORD ProcessOf(HWND h);

// Writes this process's list again when it changed; the caller holds no USER lock.
void Publish();

// The other processes' top-level windows, as EnumWindows goes on after its own; false when fn stopped.
bool Enum(WNDENUMPROC fn, LPARAM lParam);
// The first other process's window of that class (atoms are not compared) and title, null for none.
HWND Find(LPCWSTR cls, LPCWSTR name);
bool Alive(HWND h);
HANDLE Prop(HWND h, LPCWSTR name);
bool ClassName(HWND h, std::wstring& out);
bool Text(HWND h, std::wstring& out);
// Posts to the owner's queue. A WM_DROPFILES block (wParam) travels as a copy the receiver owns.
BOOL Post(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);

// The session-wide number of a registered message name (folded to lower case); 0 without a session
// folder, and the caller numbers it locally.
UINT RegisterMessage(const std::wstring& lowerName);

}  // namespace User::Session
