/*
 * Runs an update script made of lines of words, the first word naming one of five verbs: copy,
 * exec, delete, setevent or waitforevent. Load comes first: it fills the variables and has the
 * engine's tool read the script, whose lines Run then takes in order. Copy, exec and delete pass
 * their paths through Confine, and a path outside the product's folders sets m_refused, on which
 * Run gives up whatever the setting for failed lines. Copy also clears and sets the reboot mark by
 * which a later exec starts its program now or leaves it for the next logon.
 */
#include "tendhost/update/tool/ScriptEngine.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "qcl/StringConv.h"
#include "telvar/NoFollow.h"
#include "tendhost/common/Folders.h"
#include "tendhost/update/SystemVariables.h"
#include "tendhost/update/storage/UpdateLog.h"

namespace UpdateEngine {

namespace {

// Two rounds make a second, which is why the log messages of the waits divide their rounds by 2; a
// new value needs new divisions. It is also about the longest time a wait takes to notice a stop
// request.
constexpr DWORD kWaitRoundMs = 500;
// Pause between tries to open an event that does not exist yet.
constexpr DWORD kOpenRetryMs = 100;

std::string Words(const std::vector<std::string>& line) {
    std::string text;
    for (const std::string& word : line)
        text += word + " ";
    return text;
}

// True for a folder as well as for a file.
bool FileExists(const std::string& path) {
    return PathFileExistsA(path.c_str()) != FALSE;
}

std::wstring FullPath(const std::string& path) {
    std::wstring wide = AnsiToWide(path);
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return std::wstring();
    std::wstring full(size, L'\0');
    // The first call returned the size with the terminating null, this one returns the length
    // without it. A length not below size means the path no longer fits, for instance because the
    // current folder changed between the calls.
    DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return std::wstring();
    full.resize(length);
    // Trailing backslashes go, except in a drive root such as C:\, which is three characters long
    // and would mean something else without its own.
    while (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    return full;
}

}  // namespace

// Tests a path against the two program folders and the working folder, and hands back its absolute
// form in full, even when the answer is no. Only the text is compared: a link inside a product
// folder passes here and is left to the NoFollow calls.
bool IsInsideProductFolders(const std::string& path, const std::string& workingFolder, std::wstring& full) {
    full = FullPath(path);
    if (full.empty())
        return false;
    for (const std::string& root : {GetProgramFilePath(""), GetCommonProgramFilePath(""), workingFolder}) {
        std::wstring folder = root.empty() ? std::wstring() : FullPath(root);
        if (folder.empty())
            continue;
        // The backslash makes the comparison end at a whole folder name, so that C:\Apps\a.dll is
        // not taken to be inside C:\App. A root itself is not inside either, as its full form has
        // no backslash at the end.
        if (folder.back() != L'\\')
            folder += L'\\';
        if (full.size() >= folder.size() && _wcsnicmp(full.c_str(), folder.c_str(), folder.size()) == 0)
            return true;
    }
    return false;
}

// Callers go on with the path returned in full, so the file they open is the one that was checked.
// The flag set on refusal is cleared only at the start of Run.
bool ScriptEngine::Confine(const std::string& path, const Line& line, std::wstring& full) {
    if (IsInsideProductFolders(path, m_engine->GetWorkingFolder(), full))
        return true;
    Log("Script error: " + path + " is outside the product's folders, line: " + Words(line));
    m_refused = true;
    return false;
}

// Writes the copy to a temporary file beside the target and then renames it, so the target is
// never seen half written. On failure the temporary file is deleted and the last error tells the
// cause, which CopyVerb reads to recognise a link.
bool CopyFileNoFollow(const std::wstring& source, const std::wstring& target, bool replace) {
    HANDLE in = Platform::OpenFileNoFollowW(source.c_str(), nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return false;
    std::wstring temporary;
    HANDLE out = INVALID_HANDLE_VALUE;
    // Tries target.new0 up to target.new99. Only a name already taken leads to the next one; with
    // any other error a further name would not help.
    for (int n = 0; n < 100 && out == INVALID_HANDLE_VALUE; ++n) {
        temporary = target + L".new" + std::to_wstring(n);
        out = Platform::CreateNewFileNoFollowW(temporary.c_str());
        if (out == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (out == INVALID_HANDLE_VALUE) {
        // Saved because CloseHandle may change the last error. The same is done around the cleanup
        // at the end.
        DWORD error = GetLastError();
        CloseHandle(in);
        SetLastError(error);
        return false;
    }
    std::vector<char> block(65536);
    DWORD read = 0, written = 0;
    bool ok = true;
    // A successful read of 0 bytes is the end of the file and leaves ok true. A file of 70000
    // bytes is read as 65536, 4464 and 0. A write of fewer bytes than were read counts as a
    // failure.
    while (ok && (ok = ReadFile(in, block.data(), static_cast<DWORD>(block.size()), &read, nullptr)) &&
           read > 0)
        ok = WriteFile(out, block.data(), read, &written, nullptr) && written == read;
    // The data are forced to disk before the rename, so that the target's name isn't given to
    // content still waiting in the cache.
    ok = ok && FlushFileBuffers(out);
    DWORD error = GetLastError();
    CloseHandle(out);
    CloseHandle(in);
    if (ok && Platform::MoveFileNoFollowW(temporary.c_str(), target.c_str(), replace ? TRUE : FALSE))
        return true;
    // When the copying succeeded, the failure is the move's, and its error is taken before
    // DeleteFileW can overwrite it.
    error = ok ? GetLastError() : error;
    DeleteFileW(temporary.c_str());
    SetLastError(error);
    return false;
}

// The first open follows no link and records which file it found. That identity goes along with
// the delete, which works by path again after the handle is closed.
bool DeleteFileNoFollow(const std::wstring& full) {
    Platform::FileIdentity identity{};
    HANDLE file = Platform::OpenFileNoFollowW(full.c_str(), &identity);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return Platform::DeleteFileNoFollowW(full.c_str(), identity) != FALSE;
}

void ScriptEngine::Log(const std::string& text) {
    GetUpdateLog().Write(text);
}

bool ScriptEngine::StopRequested() {
    return m_engine && m_engine->IsStopRequested();
}

// Leaves by exception, so a stop ends the whole script and not just the current line.
void ScriptEngine::StopTest() {
    if (StopRequested())
        throw UPDATER_STOPPED;
}

// Any path with a colon is returned as it is; the rest are joined to the working folder, so
// bin\a.exe becomes C:\Work\bin\a.exe. A path with .. can still climb out of it, which is why
// callers run Confine on the result.
std::string ScriptEngine::InWorkingFolder(const std::string& path) const {
    if (path.find(':') != std::string::npos || !m_engine)
        return path;
    std::string folder = m_engine->GetWorkingFolder();
    // The working folder of a run's downloads has no trailing backslash.
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    return folder + path;
}

bool ScriptEngine::Load(const std::string& path, bool withVariables) {
    if (!m_engine)
        return false;
    CUETool& tool = m_engine->Tool();
    // The variables are read from the script's own file, and the system's are filled in after
    // them. Both are done before the script lines are read.
    if (withVariables)
        tool.ReadVariablesFile(path);
    if (m_engine->SystemVariables())
        m_engine->SystemVariables()->FillVariables(tool);
    bool loaded = false;
    // Up to ten tries with 100 ms between them, so a file that never appears costs about 900 ms. A
    // file that exists but can't be read is tried again too.
    for (int attempt = 0; attempt < 10 && !loaded; ++attempt) {
        if (attempt > 0)
            Sleep(100);
        loaded = FileExists(path) && tool.ReadScriptFile(path);
    }
    if (!loaded)
        Log("Warning: script file not found: " + path);
    return loaded;
}

void ScriptEngine::WriteVersion(const std::string& version) {
    if (m_engine)
        m_engine->StoreProductVersion(version);
}

// The caller has checked that the line isn't empty and begins with a known verb; whatever isn't
// one of the first four is handled as waitforevent. A wait cut short by a stop request is dealt
// with by StopTest in Run.
bool ScriptEngine::RunLine(const Line& line) {
    const std::string& verb = line[0];
    if (NoCaseEquals(verb, "copy"))
        return CopyVerb(line);
    if (NoCaseEquals(verb, "exec"))
        return ExecVerb(line);
    if (NoCaseEquals(verb, "delete"))
        return DeleteVerb(line);
    if (NoCaseEquals(verb, "setevent"))
        return SetEventVerb(line);
    WaitForEventVerb(line);
    return true;
}

bool ScriptEngine::Run() {
    if (!m_engine)
        return false;
    try {
        const std::vector<std::vector<std::string>>& lines = m_engine->Tool().ScriptLines();
        bool result = false;
        bool failed = false;
        // Cleared here so that a refusal in an earlier run doesn't end this one.
        m_refused = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            // Reported before the line runs: four lines give 0, 25, 50 and 75, and 100 is not sent
            // from here. The cast to double keeps the division from rounding down to 0.
            if (CScriptNotifications* sink = m_engine->ScriptNotifications())
                sink->OnScriptProgress(static_cast<int32_t>(static_cast<double>(i) / lines.size() * 100.0));
            const Line& line = lines[i];
            static const char* const kVerbs[] = {"copy", "exec", "delete", "setevent", "waitforevent"};
            bool ran = false;
            for (const char* verb : kVerbs)
                if (!line.empty() && NoCaseEquals(line[0], verb)) {
                    result = RunLine(line);
                    ran = true;
                    break;
                }
            // Tested before the result, because a verb interrupted by a stop also returns false
            // and would otherwise be logged as a failed script.
            StopTest();
            if (m_refused) {
                Log("Script failed: it reaches outside the product's folders. Terminating script execution.");
                return false;
            }
            if (!result && m_engine->BreakScriptIfFail()) {
                Log("Script failed. Terminating script execution.");
                return false;
            }
            failed = failed || (ran && !result);
        }
        // Without the break the script goes on past a failed line, but it still failed.
        if (failed)
            Log("Script failed: a line of it failed.");
        // A script without lines succeeds.
        return !failed;
    } catch (UpdaterReturnCodes) {
        // Return codes such as the one from StopTest pass unchanged. Without this handler the next
        // one would turn them into UPDATER_UNEXPECTED.
        throw;
    } catch (...) {
        throw UPDATER_UNEXPECTED;
    }
}

bool ScriptEngine::CopyVerb(const Line& line) {
    // A mark set by rebootalways thus lasts until the next copy line, and an exec between the two
    // is delayed.
    m_engine->ClearRebootPending();
    if (line.size() < 3 || line.size() > 5) {
        Log("Script error: invalid number of arguments, line: " + Words(line));
        return false;
    }
    // A relative source is a file of this run's downloads, as for exec and delete.
    const std::string source = line[1].empty() ? line[1] : InWorkingFolder(line[1]);
    std::string written = line[2];
    size_t slash = source.rfind('\\');
    std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    std::string destination = written;
    if (destination.find(name) == std::string::npos)
        destination += name;
    if (source.empty() || destination.empty()) {
        Log("Script error: invalid argument, line: " + Words(line));
        return false;
    }
    std::wstring fullSource, fullDestination, fullWritten;
    // The destination as written is checked as well as the completed one, since the folders are
    // created from it.
    if (!Confine(source, line, fullSource) || !Confine(destination, line, fullDestination) ||
        !Confine(written, line, fullWritten))
        return false;
    if (!FileExists(source)) {
        Log("Script error: file is missing : " + source + ", line: " + Words(line));
        return false;
    }
    // Every part of the destination as written becomes a folder, none reached through a link.
    if (!FileExists(written))
        Platform::PrepareFolderNoFollowW((fullWritten + L"\\_").c_str());
    // 1 is the default and stays for any unknown word. The mode is handed to the engine; in this
    // method itself only 2 makes a difference.
    int32_t mode = 1;
    if (line.size() > 3) {
        if (NoCaseEquals(line[3], "rebootalways"))
            mode = 2;
        else if (NoCaseEquals(line[3], "rebootnone"))
            mode = 0;
    }
    m_engine->SetCopyMode(mode);
    bool busy = false;
    if (mode == 2)
        m_engine->SetRebootPending();
    // Share mode 0 asks for the file alone, so the open fails while another process uses it. A
    // missing file is free to be written; any other error, denied access included, counts as busy.
    HANDLE file =
        CreateFileA(destination.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_FILE_NOT_FOUND) {
            busy = true;
            m_engine->RequestReboot();
        }
    } else {
        // Closed before the copy, which could not replace the file while this handle holds it.
        CloseHandle(file);
    }
    Log("Copy file " + source + " to " + destination);
    if (!busy) {
        if (CopyFileNoFollow(fullSource, fullDestination, true))
            return true;
        if (GetLastError() == ERROR_CANT_ACCESS_FILE) {
            Log("Script error: a link on the way of the copy, line: " + Words(line));
            m_refused = true;
        }
        return false;
    }
    // A file in use is replaced at the next boot: the new copy waits beside it until then.
    std::string staged = destination + ".upd";
    // Takes .upd, then .upd1, .upd2 and so on. A staged file already there may belong to a move
    // that is still waiting for the boot, so it isn't overwritten.
    for (int n = 1; FileExists(staged); ++n)
        staged = destination + ".upd" + std::to_string(n);
    if (!CopyFileNoFollow(fullSource, FullPath(staged), false))
        return false;
    // Windows only records the move and carries it out at the next start. The staged copy lies in
    // the target's folder, since a delayed move can't cross volumes.
    if (!MoveFileExA(staged.c_str(), destination.c_str(),
                     MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) {
        // With no move recorded, nothing would ever pick up the staged copy.
        DeleteFileA(staged.c_str());
        return false;
    }
    return true;
}

bool ScriptEngine::ExecVerb(const Line& line) {
    if (line.size() < 2) {
        Log("Script error: argument expected, line: " + Words(line));
        return false;
    }
    // Only a program of the product's folders (as the signed update delivered it) runs, and no link to one.
    std::string program = InWorkingFolder(line[1]);
    std::wstring fullProgram;
    if (!Confine(program, line, fullProgram))
        return false;
    // A missing program fails as its start does; a link or anything but a regular file fails the script.
    HANDLE check = Platform::OpenFileNoFollowW(fullProgram.c_str(), nullptr);
    if (check != INVALID_HANDLE_VALUE) {
        CloseHandle(check);
    } else if (GetLastError() == ERROR_CANT_ACCESS_FILE) {
        Log("Script error: " + program + " is reached through a link or is no file, line: " + Words(line));
        m_refused = true;
        return false;
    }
    // The quotes keep a path with spaces together, as CreateProcessW finds the program in the
    // command line. The arguments are joined as they are, and the word wait is taken out wherever
    // it stands: setup.exe /s wait gives "C:\Work\setup.exe" /s.
    std::string command = "\"" + program + "\" ";
    bool wait = false;
    for (size_t i = 2; i < line.size(); ++i) {
        if (NoCaseEquals(line[i], "wait"))
            wait = true;
        else
            command += line[i] + " ";
    }
    // With a reboot pending the command goes into the user's RunOnce key and runs at the next
    // logon, after the waiting files have been replaced. The line succeeds once the entry is
    // written, and wait has no effect.
    if (m_engine->IsRebootPending()) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunOnceKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS &&
            RegCreateKeyExA(HKEY_CURRENT_USER, kRunOnceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            Log("Script error: coldn't open 'runonce' registry key during delayed execute, line: " +
                Words(line));
            return false;
        }
        SYSTEMTIME now{};
        GetLocalTime(&now);
        // The clock gives the same seed to commands delayed within the same second. They draw the
        // same names, and the loop below moves on to the first free one.
        std::minstd_rand generator(now.wSecond + now.wMinute + now.wDay + now.wDayOfWeek);
        char name[16] = {};
        // A name in use is never taken again: each delayed command keeps its own entry.
        do {
            std::snprintf(name, sizeof(name), "%x", static_cast<unsigned>(generator()));
        } while (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS);
        LSTATUS written = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                         static_cast<DWORD>(command.size()));
        RegCloseKey(key);
        if (written != ERROR_SUCCESS) {
            Log("Script error: coldn't write value to 'runonce' registry key during delayed execute, line: " +
                Words(line));
            return false;
        }
        return true;
    }
    std::wstring wide = AnsiToWide(TrimSpaces(command));
    // CreateProcessW may write into its command line, so it gets a buffer of its own with a
    // terminating null.
    std::vector<wchar_t> buffer(wide.begin(), wide.end());
    buffer.push_back(L'\0');
    std::wstring folder = AnsiToWide(m_engine->GetWorkingFolder());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        // Read at once, before the notification and the log can change it.
        DWORD error = GetLastError();
        if (CScriptNotifications* sink = m_engine->ScriptNotifications())
            sink->OnExecuteError(static_cast<int32_t>(error));
        Log("Script error: coldn't execute file, line :" + Words(line) +
            " , error code = " + std::to_string(error));
        return false;
    }
    CloseHandle(info.hThread);
    bool canceled = false;
    if (wait) {
        int rounds = 0;
        for (;;) {
            if (StopRequested()) {
                canceled = true;
                break;
            }
            // Anything but a timeout ends the wait, a failed wait included. The program's exit
            // code is not read, so a program that ran and failed still counts as a success.
            if (WaitForSingleObject(info.hProcess, kWaitRoundMs) != WAIT_TIMEOUT)
                break;
            ++rounds;
        }
        if (canceled)
            Log("Warning: canceled by user after " + std::to_string(rounds / 2) +
                " seconds waiting for application: " + command);
    }
    // Only the handle is closed: a program whose wait was canceled goes on running, but the line
    // returns false.
    CloseHandle(info.hProcess);
    return !canceled;
}

bool ScriptEngine::DeleteVerb(const Line& line) {
    if (line.size() != 2) {
        Log("Script error: argument missed, line : " + Words(line));
        return false;
    }
    std::wstring full;
    if (!Confine(InWorkingFolder(line[1]), line, full))
        return false;
    // A file that can't be deleted, for instance because it is already gone, gives only a warning
    // and the script goes on.
    if (!DeleteFileNoFollow(full))
        Log("Script warning: file not deleted : " + line[1] + ", error: " + std::to_string(GetLastError()));
    return true;
}

bool ScriptEngine::SetEventVerb(const Line& line) {
    if (line.size() != 2 && line.size() != 3) {
        Log("Script error: wrong argument list, line : " + Words(line));
        return false;
    }
    const std::string& name = line[1];
    HANDLE event = nullptr;
    // The event belongs to another process and may not exist yet, so opening it is repeated
    // without a time limit until a stop is requested.
    for (int tries = 0; !(event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str())); ++tries) {
        if (StopRequested()) {
            Log("Warning: canceled by user after " + std::to_string(tries) +
                " seconds of opening event: " + name);
            return false;
        }
        Sleep(kOpenRetryMs);
    }
    // Only "reset" as the third word resets the event; without it, or with any other word, the
    // event is set.
    BOOL ok = line.size() == 3 && NoCaseEquals(line[2], "reset") ? ResetEvent(event) : ::SetEvent(event);
    DWORD error = GetLastError();
    CloseHandle(event);
    if (!ok)
        Log("Warning: event set/reset failed, line: " + Words(line) +
            " , error code: " + std::to_string(error));
    return true;
}

// Waits in two stages, first for the event to exist and then for it to be signaled. Neither has a
// time limit; only a stop request ends them early.
bool ScriptEngine::WaitForEventVerb(const Line& line) {
    if (line.size() != 2) {
        Log("Script error: argument missed, line : " + Words(line));
        return false;
    }
    const std::string& name = line[1];
    HANDLE event = nullptr;
    for (int rounds = 0;; ++rounds) {
        // Read before the open, so one more try is made after a stop request. If that try finds
        // the event, the loop below sees the request and ends as canceled.
        bool stop = StopRequested();
        event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
        if (event)
            break;
        if (stop) {
            Log("Warning: canceled by user after " + std::to_string(rounds) +
                " seconds of opening event: " + name);
            return false;
        }
        Sleep(kWaitRoundMs);
    }
    int rounds = 0;
    bool canceled = false;
    for (;;) {
        if (StopRequested()) {
            canceled = true;
            break;
        }
        if (WaitForSingleObject(event, kWaitRoundMs) != WAIT_TIMEOUT)
            break;
        ++rounds;
    }
    CloseHandle(event);
    if (canceled) {
        // Half seconds are dropped: 7 rounds are logged as 3 seconds.
        Log("Warning: canceled by user after " + std::to_string(rounds / 2) +
            " seconds waiting for event: " + name);
        return false;
    }
    return true;
}

}  // namespace UpdateEngine
