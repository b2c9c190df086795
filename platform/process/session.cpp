// The logged-on user's session: which process stands for its shell, and the environment of its user.
#include <windows.h>
#include <userenv.h>

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/config.h"
#include "base/errno_map.h"
#include "process/process.h"
#include "process/session.h"
#include "process/token.h"
#include "telvar/Utf16.h"

extern char** environ;

namespace Platform {
namespace {

// The key=value lines of a login session's record, as sd-login keeps them.
std::map<std::string, std::string> ReadKeyValues(const std::string& path) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

bool ProcessExists(DWORD pid) {
    uid_t uid = 0;
    return ProcessUid(pid, uid);
}

// The leader of the active graphical session that sd-login records; 0 without one.
DWORD ActiveGraphicalSessionLeader() {
    const std::string folder = "/run/systemd/sessions";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    DWORD leader = 0;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' || std::strchr(e->d_name, '.'))
            continue;  // lock files and the like
        auto values = ReadKeyValues(folder + "/" + e->d_name);
        const std::string& type = values["TYPE"];
        if (values["ACTIVE"] != "1" || (type != "x11" && type != "wayland" && type != "mir"))
            continue;
        DWORD pid = static_cast<DWORD>(std::strtoul(values["LEADER"].c_str(), nullptr, 10));
        if (pid != 0 && ProcessExists(pid)) {
            leader = pid;
            break;
        }
    }
    ::closedir(dir);
    return leader;
}

// Start time of a process in clock ticks after boot (field 22 of stat); false when it has gone.
bool StartTicks(DWORD pid, unsigned long long& ticks) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field))
            return false;
    ticks = std::strtoull(field.c_str(), nullptr, 10);
    return true;
}

// The value of one variable in a process's environment; empty when unset or unreadable.
std::string ProcessVariable(DWORD pid, const std::string& name);

// The oldest process whose executable is the user interface "telvar" of this installation (the same
// TELVAR_RUN_DIR, so the one whose pipes we share); 0 without one.
DWORD OldestUserInterface() {
    const char* ownRunDir = ::getenv("TELVAR_RUN_DIR");
    const std::string runDir = ownRunDir ? ownRunDir : "";
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return 0;
    DWORD found = 0;
    unsigned long long foundTicks = 0;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(e->d_name, &end, 10);
        if (!end || *end != 0 || pid == 0)
            continue;
        std::string exe = ProcessExePath(static_cast<DWORD>(pid));
        if (exe.empty() || exe.substr(exe.rfind('/') + 1) != "telvar")
            continue;
        if (ProcessVariable(static_cast<DWORD>(pid), "TELVAR_RUN_DIR") != runDir)
            continue;
        unsigned long long ticks = 0;
        if (!StartTicks(static_cast<DWORD>(pid), ticks))
            continue;
        if (found == 0 || ticks < foundTicks || (ticks == foundTicks && pid < found)) {
            found = static_cast<DWORD>(pid);
            foundTicks = ticks;
        }
    }
    ::closedir(dir);
    return found;
}

// NAME=value strings of a process's environment; empty when it cannot be read.
std::vector<std::string> ProcessEnvironment(DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> variables;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            variables.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return variables;
}

std::string ProcessVariable(DWORD pid, const std::string& name) {
    const std::string prefix = name + "=";
    for (const auto& variable : ProcessEnvironment(pid))
        if (variable.compare(0, prefix.size(), prefix) == 0)
            return variable.substr(prefix.size());
    return {};
}

void Put(std::map<std::string, std::string>& block, const std::string& variable) {
    size_t eq = variable.find('=', 1);  // Windows keeps "=C:"-style names; a name is never empty
    if (eq == std::string::npos)
        return;
    block[variable.substr(0, eq)] = variable.substr(eq + 1);
}

}  // namespace

DWORD SessionShellProcessId() {
    if (DWORD leader = ActiveGraphicalSessionLeader())
        return leader;
    return OldestUserInterface();
}

}  // namespace Platform

using namespace Platform;

BOOL WINAPI CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit) {
    if (!lpEnvironment) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::map<std::string, std::string> block;
    if (bInherit) {
        for (char** p = environ; p && *p; ++p)
            Put(block, *p);
        // The service manager's mark of a service process is not handed on to what a service starts.
        block.erase("TELVAR_SERVICE");
    }
    if (hToken) {
        DWORD pid = 0;
        if (!TokenProcessId(hToken, pid)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // This process's own variables as they are now, not as /proc kept them from its start.
        const bool self = pid == static_cast<DWORD>(::getpid());
        std::vector<std::string> user;
        if (self) {
            for (char** p = environ; p && *p; ++p)
                user.emplace_back(*p);
        } else {
            user = ProcessEnvironment(pid);
        }
        if (user.empty() && !self) {
            SetLastError(ERROR_ACCESS_DENIED);  // gone, or not ours to read
            return FALSE;
        }
        // The user's own variables win over the inherited ones, as the profile's do on Windows.
        for (const auto& variable : user)
            Put(block, variable);
        block.erase("TELVAR_SERVICE");
    }
    std::wstring text;
    for (const auto& [name, value] : block) {
        text += Utf8ToWide(name + "=" + value);
        text.push_back(L'\0');
    }
    text.push_back(L'\0');
    auto* memory = new WCHAR[text.size() + 1];
    wmemcpy(memory, text.data(), text.size());
    memory[text.size()] = L'\0';
    *lpEnvironment = memory;
    return TRUE;
}

BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason) {
    constexpr DWORD kShutdownPrivilege = 19;
    const UINT action = uFlags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF);
    if (action == EWX_LOGOFF) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!OwnPrivilegeEnabled(kShutdownPrivilege)) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    DWORD dry = 0;
    DWORD size = sizeof(dry);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard", L"DryShutdown", RRF_RT_REG_DWORD,
                     nullptr, &dry, &size) == ERROR_SUCCESS &&
        dry == 1) {
        char line[64];
        std::snprintf(line, sizeof(line), "flags=0x%02x reason=0x%08x\n", uFlags,
                      static_cast<unsigned>(dwReason));
        // RunPath makes the folder it names: the run folder itself, and the file in it.
        std::ofstream out(RunPath("") + "shutdown.requests", std::ios::app);
        out << line;
        if (!out) {
            SetLastError(ERROR_WRITE_FAULT);
            return FALSE;
        }
        return TRUE;
    }
    // The init system ends the machine on its own time; the call only asks.
    const char* verb = (action & EWX_REBOOT) ? "reboot" : "poweroff";
    char program[] = "systemctl";
    char verbText[16];
    std::snprintf(verbText, sizeof(verbText), "%s", verb);
    char* argv[] = {program, verbText, nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv, environ);
    if (rc != 0) {
        SetLastError(Win32ErrorFromErrno(rc));
        return FALSE;
    }
    // The request is what counts; a thread of its own reaps the helper.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return TRUE;
}

BOOL WINAPI DestroyEnvironmentBlock(LPVOID lpEnvironment) {
    delete[] static_cast<WCHAR*>(lpEnvironment);
    return TRUE;
}
