// Toolhelp snapshots of processes and modules, read from /proc.
#include <windows.h>

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "paths/pathmap.h"
#include "process/process.h"
#include "process/session.h"
#include "telvar/Utf16.h"

namespace Platform {
namespace {

// The lists are filled before the handle is given out and only read afterwards, so the lock need
// cover only the cursors. Processes and modules have separate cursors, so walking one list does
// not move the other.
class CSnapshotObject : public KernelObject {
public:
    std::vector<PROCESSENTRY32W> processes;
    std::vector<MODULEENTRY32W> modules;
    size_t nextProcess = 0;
    size_t nextModule = 0;
    std::mutex lock;  // guards the cursors
};

template <size_t N>
void CopyName(WCHAR (&target)[N], const std::wstring& text) {
    // Longer text is cut to leave room for the terminator: an array of 260 takes at most 259
    // characters. N comes from the array type, so a plain pointer does not compile.
    size_t n = std::min(text.size(), N - 1);
    wmemcpy(target, text.c_str(), n);
    target[n] = 0;
}

std::string BaseName(const std::string& path) {
    // Without a slash, rfind gives npos, and adding 1 wraps it to 0, so the whole string is
    // returned. "/usr/bin/cat" gives "cat".
    return path.substr(path.rfind('/') + 1);
}

// Returns false when the status file cannot be opened, as for a process that ended after /proc was
// listed; the caller then leaves it out.
bool ReadProcessEntry(DWORD pid, DWORD shellPid, PROCESSENTRY32W& entry) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in)
        return false;
    std::memset(&entry, 0, sizeof(entry));
    entry.dwSize = sizeof(entry);
    entry.th32ProcessID = pid;
    entry.pcPriClassBase = 8;  // normal priority class
    std::string name;
    // Each field is found by its label, so the order of the lines does not matter. stoul skips the
    // blank after the colon: "PPid:", a tab and "42" give 42.
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Name:", 0) == 0)
            name = line.substr(line.find_first_not_of(" \t", 5));
        else if (line.rfind("PPid:", 0) == 0)
            entry.th32ParentProcessID = static_cast<DWORD>(std::stoul(line.substr(5)));
        else if (line.rfind("Threads:", 0) == 0)
            entry.cntThreads = static_cast<DWORD>(std::stoul(line.substr(8)));
    }
    // The executable's own name where it can be read; the kernel's short name otherwise.
    std::string exe = ProcessExePath(pid);
    if (!exe.empty())
        name = BaseName(exe);
    // Callers find the user's session by its shell, as on Windows.
    if (pid == shellPid)
        name = "explorer.exe";
    CopyName(entry.szExeFile, NativeNameToWindows(name));
    return true;
}

void SnapProcesses(CSnapshotObject& snapshot) {
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return;
    std::vector<DWORD> pids;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(e->d_name, &end, 10);
        // Only names that are numbers to the last character are processes. For "self" the
        // conversion stops at once, so *end is not 0 and the entry is skipped.
        if (end && *end == 0 && pid > 0)
            pids.push_back(static_cast<DWORD>(pid));
    }
    ::closedir(dir);
    // readdir promises no order; sorting gives the snapshot ascending process ids.
    std::sort(pids.begin(), pids.end());
    const DWORD shellPid = SessionShellProcessId();
    for (DWORD pid : pids) {
        PROCESSENTRY32W entry;
        if (ReadProcessEntry(pid, shellPid, entry))
            snapshot.processes.push_back(entry);
    }
}

struct CMappedFile {
    // The empty range starts reversed, so the first min and max take over the bounds of the first
    // mapping.
    uintptr_t low = UINTPTR_MAX;
    uintptr_t high = 0;
    bool executable = false;
    size_t order = 0;  // first appearance in the maps
};

// The exe first, then each file with an executable mapping, once per file, in address order.
bool SnapModules(CSnapshotObject& snapshot, DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    if (!in) {
        SetLastError(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return false;
    }
    // A file is usually mapped in several pieces, one line each. Keying by path merges them into
    // one module.
    std::map<std::string, CMappedFile> files;
    size_t order = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode;
        fields >> range >> perms >> offset >> device >> inode;
        std::string path;
        // The path is taken as the rest of the line, not as one more field, so a path with blanks
        // stays whole.
        std::getline(fields, path);
        size_t start = path.find('/');
        if (start == std::string::npos)
            continue;  // anonymous, [heap], [vdso] ...
        path = path.substr(start);
        // The kernel adds this 10-character mark when the mapped file has been unlinked. It is cut
        // off so that the path is the plain file name again.
        if (path.size() > 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0)
            path.resize(path.size() - 10);
        uintptr_t low = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        uintptr_t high = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        auto [it, fresh] = files.try_emplace(path);
        if (fresh)
            it->second.order = order++;
        // The range grows to span all pieces: 0x1000-0x2000 and 0x3000-0x5000 give base 0x1000 and
        // size 0x4000, gaps included.
        it->second.low = std::min(it->second.low, low);
        it->second.high = std::max(it->second.high, high);
        if (perms.size() >= 3 && perms[2] == 'x')
            it->second.executable = true;
    }
    std::string exe = ProcessExePath(pid);

    std::vector<std::pair<std::string, CMappedFile>> ordered;
    for (auto& [path, file] : files)
        if (file.executable || path == exe)
            ordered.emplace_back(path, file);
    // The exe sorts before the rest, which keep the order of first appearance in the maps. If the
    // exe path is empty, no file matches it and only that order counts.
    std::sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
        if ((a.first == exe) != (b.first == exe))
            return a.first == exe;
        return a.second.order < b.second.order;
    });
    // When no mapping carries the exe's path, an entry with base 0 and size 0 is put in front so
    // that the list still starts with the exe.
    if (!exe.empty() && (ordered.empty() || ordered.front().first != exe))
        ordered.insert(ordered.begin(), {exe, CMappedFile{0, 0, true, 0}});
    for (const auto& [path, file] : ordered) {
        std::wstring windows;
        // A file outside every drive cannot be named to Windows code, so it is left out.
        if (!NativeToWindows(path, windows))
            continue;
        MODULEENTRY32W entry;
        std::memset(&entry, 0, sizeof(entry));
        entry.dwSize = sizeof(entry);
        entry.th32ModuleID = 1;
        entry.th32ProcessID = pid;
        entry.GlblcntUsage = 0xFFFF;
        entry.ProccntUsage = 0xFFFF;
        // An address in the process that was read, not necessarily in the caller. The module
        // handle is the same value.
        entry.modBaseAddr = reinterpret_cast<BYTE*>(file.low);
        entry.modBaseSize = static_cast<DWORD>(file.high - file.low);
        entry.hModule = reinterpret_cast<HMODULE>(file.low);
        CopyName(entry.szModule, windows.substr(windows.rfind(L'\\') + 1));
        CopyName(entry.szExePath, windows);
        snapshot.modules.push_back(entry);
    }
    return true;
}

std::shared_ptr<CSnapshotObject> LookupSnapshot(HANDLE handle) {
    auto snapshot = LookupHandleAs<CSnapshotObject>(handle);
    if (!snapshot)
        SetLastError(ERROR_INVALID_HANDLE);
    return snapshot;
}

// The second parameter is never read; its type lets NextEntry pick the matching list, and Cursor
// the matching position, at compile time.
const std::vector<PROCESSENTRY32W>& Entries(const CSnapshotObject& s, const PROCESSENTRY32W*) {
    return s.processes;
}
const std::vector<MODULEENTRY32W>& Entries(const CSnapshotObject& s, const MODULEENTRY32W*) {
    return s.modules;
}
size_t& Cursor(CSnapshotObject& s, const PROCESSENTRY32W*) {
    return s.nextProcess;
}
size_t& Cursor(CSnapshotObject& s, const MODULEENTRY32W*) {
    return s.nextModule;
}

// Hands out the next entry of a list; the caller's dwSize must hold the whole record.
template <class Entry>
BOOL NextEntry(HANDLE handle, Entry* out, bool first) {
    auto snapshot = LookupSnapshot(handle);
    if (!snapshot)
        return FALSE;
    if (!out || out->dwSize < sizeof(Entry)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(snapshot->lock);
    size_t& cursor = Cursor(*snapshot, out);
    if (first)
        cursor = 0;
    const auto& list = Entries(*snapshot, out);
    // At the end the cursor stays put, so further Next calls keep failing with ERROR_NO_MORE_FILES
    // until a First call rewinds it.
    if (cursor >= list.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    // The stored record carries its own dwSize, so the caller's value is saved and put back after
    // the copy. The same buffer can then be passed to the next call.
    DWORD size = out->dwSize;
    *out = list[cursor++];
    out->dwSize = size;
    return TRUE;
}

}  // namespace
}  // namespace Platform

using namespace Platform;

HANDLE WINAPI CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID) {
    auto snapshot = std::make_shared<CSnapshotObject>();
    if (dwFlags & TH32CS_SNAPPROCESS)
        SnapProcesses(*snapshot);
    // Either flag gives the same module list. The process id is used only here, with 0 meaning the
    // calling process; the process list covers all of /proc regardless.
    if (dwFlags & (TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32)) {
        DWORD pid = th32ProcessID ? th32ProcessID : GetCurrentProcessId();
        uid_t uid = 0;
        if (!ProcessUid(pid, uid)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        // The owner's user decides whether the maps may be read at all, so a refusal is reported
        // before SnapModules opens anything.
        if (!MayOpenProcessOf(uid)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (!SnapModules(*snapshot, pid))
            return INVALID_HANDLE_VALUE;
    }
    return InsertHandle(snapshot);
}

BOOL WINAPI Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
    return NextEntry(hSnapshot, lppe, true);
}

// Differs from Process32FirstW only in not rewinding. The cursor of a new snapshot is 0, so a Next
// call without a First call starts at the first entry.
BOOL WINAPI Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
    return NextEntry(hSnapshot, lppe, false);
}

BOOL WINAPI Module32FirstW(HANDLE hSnapshot, LPMODULEENTRY32W lpme) {
    return NextEntry(hSnapshot, lpme, true);
}

BOOL WINAPI Module32NextW(HANDLE hSnapshot, LPMODULEENTRY32W lpme) {
    return NextEntry(hSnapshot, lpme, false);
}
