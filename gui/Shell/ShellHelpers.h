// Small functions that many pages, dialogs and status items of the interface share.
#pragma once

#include <afx.h>

#include <cstdint>
#include <string>

#include <windows.h>

class CAuxServiceRpcProxy;
class CRpcProxy;

// Skin strings of the count texts: one, a few (2 to 4), many.
#define IDS_COUNT_ONE 7370
#define IDS_STATUS_COUNT_ONE 35073

// Which of the three forms a count takes: 0 for 1, 21, 101; 1 for 2 to 4, 22, 104; 2 for 0, 5 to 20, 25.
int PluralFormIndex(unsigned n);
// The chosen skin string (first id + the form's index) formatted with n.
CString FormatCountWithPlural(unsigned n);
CString FormatStatusCountWithPlural(unsigned n);
CString FormatCountWithPlural(unsigned n, UINT firstStringId);

// Skin string 107, "Telvar Fullguard" when the skin has none.
CString GetProductName();

// The version of the current bases: the core service's answer, else the "avbd.ver" of the folder that
// "avbd.cur" names; empty when neither can be read. `core` may be null.
std::string GetBasesVersion(CRpcProxy* core);

// The local time now as "InstallDate" under HKLM; nothing when the key cannot be opened for writing.
void WriteInstallDate();

// The auxiliary service restarts the computer; false when it is not connected or refused.
bool RequestSystemReboot(CAuxServiceRpcProxy& aux);
// The system's connection state, else the auxiliary service's check.
bool IsInternetAvailable(CAuxServiceRpcProxy& aux);
// TRUE when a reinstallation waits for the restart (RunOnce "rvt_reinstall"): the start-up ends then.
// The question whether to restart now is the skinned message box's, which is not part of this program yet.
BOOL CheckPendingReinstall();

// Kind 1, 2 or 3: sends the main window 0x69B, 0x69C or 0x69D with the flag; other kinds send nothing.
void NotifyMainWindowStatus(HWND mainWindow, int kind, BYTE flag);
// Waits for the thread in 10 ms steps, dispatching this thread's messages between them; FALSE at once for
// a zero time-out and when the time-out passed, TRUE when the thread ended.
BOOL WaitForThreadWithPump(HANDLE thread, DWORD timeoutMs);

int64_t ToSeconds(int64_t days, int64_t hours, int64_t minutes, int64_t seconds);
// time <= other, the high halves compared signed and the low halves unsigned.
bool IsTimeNotAfter(int64_t time, int64_t other);
// Of the current local time; 0 when it cannot be had.
int GetCurrentYear();
int GetCurrentMonth();
int GetCurrentDay();
// Line n (from 0) of a text whose lines end in line feeds; the last line when there are fewer.
std::string GetTextLine(const std::string& text, size_t n);
