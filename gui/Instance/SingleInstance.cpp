/*
 * Lets copies of the program find and signal each other. A named mutex tells a new copy that
 * another is running; it can then find that copy's window by a property and post it a path to scan
 * as a file drop. A global event asks running copies to exit: a waiting thread in each turns it
 * into a window message. CheckSingleInstance comes first, OnMainWindowReady and StartExitWaiter
 * follow once there is a window, and the destructor stops the thread before it closes the handles
 * the thread uses.
 */
#include "gui/Instance/SingleInstance.h"

#include <shellapi.h>

#include <cstring>
#include <vector>

#include "qcl/StringConv.h"

namespace {

// Without a "Global\" prefix these names belong to one logon session, so each session can have its
// own instance. The exit event below has the prefix and reaches all sessions.
const wchar_t kInstanceMutex[] = L"{7B8C5A8E-A633-4723-A77D-1DCD60870BC7}";
const wchar_t* const kInstanceEvents[3] = {L"{36CF11DC-0B0B-46e6-93DA-B4D599A72466}",
                                           L"{1302BCE1-888A-4cf9-B8B6-D3E340D1F064}",
                                           L"{42D346B9-9573-41b8-9823-CCD8B92061F6}"};
const wchar_t kGlobalExitEvent[] = L"Global\\88C90D51-FC6A-443a-9E40-2E354AA71EC5";
const wchar_t kWindowProperty[] = L"TelvarHWND";
// The analysis tools that "/uninstall" ends with the interface, by their own names beside this program.
const wchar_t* const kToolNames[] = {L"startlens.exe", L"proclens.exe"};

bool SameText(const std::wstring& a, const std::wstring& b) {
    return lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

std::wstring ThisProgramPath() {
    std::vector<wchar_t> path(2048);
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that fills the buffer was cut, so it counts as a failure; a cut path could match the
    // wrong program.
    return n == 0 || n >= path.size() ? std::wstring() : std::wstring(path.data(), n);
}

// The result has no trailing backslash: "C:\A\b.exe" gives "C:\A".
std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

BOOL CALLBACK VisitWindow(HWND window, LPARAM found) {
    // The property must hold the window's own handle, so a window that merely has a property of
    // this name does not match. FALSE ends the enumeration at the first match.
    if (GetPropW(window, kWindowProperty) == reinterpret_cast<HANDLE>(window)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

CInstanceSignals::~CInstanceSignals() {
    if (m_thread) {
        // The thread waits on both events and reads this object, so it must have ended before
        // anything is closed.
        SetEvent(m_stopEvent);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    if (m_stopEvent)
        CloseHandle(m_stopEvent);
    if (m_globalEvent)
        CloseHandle(m_globalEvent);
    CloseInstanceObjects();
}

// TRUE means that another instance is running. If the mutex cannot be created at all, the program
// goes on as the first one.
BOOL CInstanceSignals::CheckSingleInstance() {
    m_mutex = CreateMutexW(nullptr, TRUE, kInstanceMutex);
    // CreateMutexW also succeeds for an existing mutex and tells only through the last error,
    // which must be read before another call changes it. Closing this handle keeps a copy that is
    // about to leave from holding the name alive.
    if (m_mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(m_mutex);
        m_mutex = nullptr;
        return TRUE;
    }
    // Named objects here are the user's own (no null DACL is set): other users neither wait on them nor
    // set them.
    m_events[0] = CreateEventW(nullptr, TRUE, FALSE, kInstanceEvents[0]);
    m_events[1] = CreateEventW(nullptr, TRUE, FALSE, kInstanceEvents[1]);
    // The third event resets itself after releasing one waiter; the first two stay set until they
    // are reset.
    m_events[2] = CreateEventW(nullptr, FALSE, FALSE, kInstanceEvents[2]);
    return FALSE;
}

void CInstanceSignals::OnMainWindowReady() {
    // Gives up ownership but keeps the handle open. Later copies test whether the mutex exists,
    // not who owns it, so they still find this instance. Only the thread that created the mutex
    // can release it.
    if (m_mutex)
        ReleaseMutex(m_mutex);
}

// Handles are set to null once closed, so the destructor can call this again after an earlier
// call.
void CInstanceSignals::CloseInstanceObjects() {
    if (m_mutex) {
        CloseHandle(m_mutex);
        m_mutex = nullptr;
    }
    for (HANDLE& event : m_events) {
        if (event)
            CloseHandle(event);
        event = nullptr;
    }
}

void CInstanceSignals::StartExitWaiter(HWND mainWindow, bool* exiting) {
    if (m_thread)
        return;
    // The fields and events are set before the thread starts, because it reads them at once.
    // `exiting` is kept as a pointer and must outlive the thread.
    m_mainWindow = mainWindow;
    m_exiting = exiting;
    // Manual reset, so one SetEvent wakes the waiter of every running instance.
    m_globalEvent = CreateEventW(nullptr, TRUE, FALSE, kGlobalExitEvent);
    m_stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, InstanceEventThread, this, 0, nullptr);
}

DWORD WINAPI CInstanceSignals::InstanceEventThread(LPVOID param) {
    auto* self = static_cast<CInstanceSignals*>(param);
    // The stop event comes first because the lowest index wins when both are set: an object being
    // destroyed posts nothing. Without the global event the thread waits for the stop alone.
    HANDLE handles[2] = {self->m_stopEvent, self->m_globalEvent};
    DWORD count = self->m_globalEvent ? 2 : 1;
    DWORD which = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    if (which == WAIT_OBJECT_0 + 1 && self->m_mainWindow && IsWindow(self->m_mainWindow)) {
        // Set before the message is posted, so the window already sees the flag when it handles
        // the message.
        if (self->m_exiting)
            *self->m_exiting = true;
        // Posted, not sent: a send would wait for the window's thread, which may itself be waiting
        // in the destructor for this one.
        PostMessageW(self->m_mainWindow, WM_INSTANCE_EXIT, 0, 0);
    }
    SetEvent(self->m_stopEvent);
    return 0;
}

HWND FindRunningInstanceWindow() {
    HWND found = nullptr;
    EnumWindows(VisitWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

bool PassScanPathToRunningInstance(const std::string& path) {
    HWND window = nullptr;
    // An instance that has just started may have no window yet, so the search is repeated for
    // about 5 seconds (10 times 500 ms).
    for (int attempt = 0; attempt < 10; ++attempt) {
        window = FindRunningInstanceWindow();
        if (window && IsWindow(window))
            break;
        window = nullptr;
        Sleep(500);
    }
    if (!window)
        return false;
    // The list 24 bytes in, after the DROPFILES header and a zero word: the path, its NUL and the NUL that
    // ends the list.
    const DWORD listOffset = 24;
    static_assert(sizeof(DROPFILES) <= listOffset, "the header fits before the list");
    // For the 8 characters of "C:\a.txt" this is 24 + 8 + 2 = 34 bytes. Only the characters are
    // copied below; both NULs come from GMEM_ZEROINIT.
    SIZE_T size = listOffset + path.size() + 2;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, size);
    auto* bytes = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
    if (!bytes) {
        if (block)
            GlobalFree(block);
        return false;
    }
    auto* header = reinterpret_cast<DROPFILES*>(bytes);
    header->pFiles = listOffset;
    header->fWide = FALSE;
    std::memcpy(bytes + listOffset, path.c_str(), path.size());
    GlobalUnlock(block);
    // Once posted, the block belongs to the receiving window, so it is freed here only when
    // posting failed.
    if (!PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0)) {
        GlobalFree(block);
        return false;
    }
    return true;
}

void SignalRunningInstancesToExit() {
    std::wstring self = ThisProgramPath();
    if (self.empty())
        return;
    std::wstring folder = FolderOf(self);
    std::vector<HANDLE> instances;
    DWORD own = GetCurrentProcessId();
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32W process{};
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(processes, &process); more; more = Process32NextW(processes, &process)) {
        if (process.th32ProcessID == own)
            continue;
        HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process.th32ProcessID);
        // A process whose modules cannot be listed, for instance one that has just ended, is
        // passed over.
        if (modules == INVALID_HANDLE_VALUE)
            continue;
        MODULEENTRY32W module{};
        // The first-module call fails unless the size is filled in, as with the process entry
        // above.
        module.dwSize = sizeof module;
        for (BOOL next = Module32FirstW(modules, &module); next; next = Module32NextW(modules, &module)) {
            std::wstring modulePath = module.szExePath;
            bool tool = false;
            // A tool only by its exact name in this program's folder, never by a part of some other path.
            for (const wchar_t* name : kToolNames)
                tool = tool || SameText(modulePath, folder + L"\\" + name);
            if (tool) {
                if (HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, process.th32ProcessID)) {
                    TerminateProcess(handle, 0);
                    CloseHandle(handle);
                }
                break;
            }
            // Compares the full path, so a program of the same name in another folder is not taken
            // for an instance.
            if (SameText(modulePath, self)) {
                if (HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process.th32ProcessID))
                    instances.push_back(handle);
                break;
            }
        }
        CloseHandle(modules);
    }
    CloseHandle(processes);
    if (!instances.empty()) {
        // Opened, not created: the event exists only while some process holds it. One set serves
        // all instances found, and with none found it is left alone.
        if (HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, kGlobalExitEvent)) {
            SetEvent(event);
            CloseHandle(event);
        }
    }
    for (HANDLE handle : instances)
        CloseHandle(handle);
}
