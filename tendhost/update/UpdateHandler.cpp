/*
 * Runs product updates on a thread of their own and keeps the time of the last bases update in the
 * registry. StartUpdate refuses overlapping runs, picks the notification sinks and starts the
 * thread, which passes the command line to the shared updater; its progress comes back through the
 * sinks to the interface, the history and the flag that an application update awaits a restart.
 * While that flag is set, full updates are turned away but engine-only ones still run. A second
 * thread, alive from constructor to destructor, periodically takes over a date left in the bases
 * folder.
 */
#include "tendhost/update/UpdateHandler.h"

#include <shlobj.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <vector>

#include "tendhost/common/Folders.h"
#include "tendhost/common/PcId.h"
#include "tendhost/update/tool/UETool.h"
#include "tendhost/update/storage/UpdateHistory.h"
#include "tendhost/update/engine/UpdaterReturnCodes.h"

namespace {

constexpr const char* kProductKey = "Software\\Telvar Fullguard";
constexpr const char* kUpdateTimeValue = "AVUpdateTime";
// Searched for anywhere in the command line, with case respected; finding it makes the run an
// engine-only update.
constexpr const char* kEngineOnlyAbbreviation = "RIVAZ";
constexpr const char* kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr DWORD kShutdownReason = 0x80020003;
constexpr DWORD kUpdateThreadStartMs = 200;
constexpr DWORD kDestructorWaitMs = 5000;

// Returns -1 when the key or value is missing or cannot be read.
int64_t ReadUpdateTime() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return -1;
    int64_t value = -1;
    DWORD size = sizeof(value), type = 0;
    // The query also succeeds for shorter data: a 4-byte value would overwrite only half of the
    // integer. Any size but 8 therefore falls back to -1.
    if (RegQueryValueExA(key, kUpdateTimeValue, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) !=
            ERROR_SUCCESS ||
        size != sizeof(value))
        value = -1;
    RegCloseKey(key);
    return value;
}

// The options a plain update may carry: they name the product and shape the run, never where it reads,
// writes or downloads from.
constexpr const char* kPlainUpdateOptions[] = {
    "ProductVersion", "ProductAbbreviation", "ProductName", "ProductCode",    "ProductFamily",
    "WriteVersion",   "BreakScriptIfFail",   "DetailedLog", "DownloadResume", "CheckUpdatesOnly",
};

// Letters, digits, blanks, '.', '-' and '_', and no "..": a value that can name no other folder or file.
bool IsLiteralValue(const std::string& value) {
    // The cast matters because isalnum is undefined for negative char values. An empty value
    // passes the loop and is accepted; "5.1-beta" passes too, while "C:\x" stops at the colon.
    for (char ch : value)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != ' ' && ch != '.' && ch != '-' && ch != '_')
            return false;
    // Single dots are needed for version numbers, so the parent-folder form has to be caught
    // separately: "1.2" passes, "1..2" does not.
    return value.find("..") == std::string::npos;
}

// An empty path stays empty; adding a backslash would turn it into the root of the current drive.
std::string WithBackslash(std::string path) {
    if (!path.empty() && path.back() != '\\')
        path += '\\';
    return path;
}

}  // namespace

// Forwards to the interface; three slots also keep the history and the pending flag.
class CUpdateHandler::DownloadCallback : public CDownloadNotifications {
public:
    DownloadCallback(CUpdateHandler& owner, CUpdateGui* gui) : m_owner(owner), m_gui(gui) {}
    void OnStartUpdate() override {
        Call([](CUpdateGui& g) { g.OnStartUpdate(); });
    }
    void OnUpdateSize(int32_t bytes) override {
        Call([=](CUpdateGui& g) { g.OnUpdateSize(bytes); });
    }
    void OnStartDownload() override {
        Call([](CUpdateGui& g) { g.OnStartDownload(); });
    }
    void OnDownloadProgress(int32_t percent) override {
        Call([=](CUpdateGui& g) { g.OnDownloadProgress(percent); });
    }
    void OnFinishDownload() override {
        Call([](CUpdateGui& g) { g.OnFinishDownload(); });
    }
    void OnFinishUpdate(int32_t code) override {
        // An up-to-date result installed nothing, so it does not close the history entry as a
        // successful update.
        if (code != UpdateEngine::UPDATER_UP_TO_DATE)
            CUpdateHistory::Instance().End(true);
        // Files that are replaced at restart make further full updates pointless until then;
        // StartUpdate checks this flag.
        if (code == UpdateEngine::UPDATER_INSTALLED_RESTART)
            m_owner.MarkAppUpdatePending();
        Call([=](CUpdateGui& g) { g.OnFinishUpdate(code); });
    }
    void OnFailed(int32_t code) override {
        CUpdateHistory::Instance().End(false);
        Call([=](CUpdateGui& g) { g.OnFailed(code); });
    }
    void OnUpToDate() override {
        Call([](CUpdateGui& g) { g.OnUpToDate(); });
    }
    void OnVersion(const std::string& version) override {
        CUpdateHistory::Instance().SetNewVersion(version);
        Call([&](CUpdateGui& g) { g.OnVersion(version); });
    }

private:
    // The interface may be null. The history and flag work sits outside this helper, so it is done
    // even when nobody is listening.
    template <class F>
    void Call(F&& f) {
        if (m_gui)
            f(*m_gui);
    }
    CUpdateHandler& m_owner;
    CUpdateGui* m_gui;
};

// Holds the interface without owning it and passes script progress on, or drops it when there is
// no interface.
class CUpdateHandler::ScriptCallback : public CScriptNotifications {
public:
    explicit ScriptCallback(CUpdateGui* gui) : m_gui(gui) {}
    void OnStartScript() override {
        if (m_gui)
            m_gui->OnStartScript();
    }
    void OnScriptProgress(int32_t percent) override {
        if (m_gui)
            m_gui->OnScriptProgress(percent);
    }
    void OnFinishScript() override {
        if (m_gui)
            m_gui->OnFinishScript();
    }
    void OnExecuteError(int32_t error) override {
        if (m_gui)
            m_gui->OnExecuteError(error);
    }

private:
    CUpdateGui* m_gui;
};

// StartUpdate installs this when the caller asked for no notifications, so the updater still has
// an object for every slot and the interface hears nothing from the run.
class CUpdateHandler::SilentDownloads : public CDownloadNotifications {
public:
    void OnStartUpdate() override {}
    void OnUpdateSize(int32_t) override {}
    void OnStartDownload() override {}
    void OnDownloadProgress(int32_t) override {}
    void OnFinishDownload() override {}
    void OnFinishUpdate(int32_t) override {}
    void OnFailed(int32_t) override {}
    void OnUpToDate() override {}
    void OnVersion(const std::string&) override {}
};

class CUpdateHandler::SilentScripts : public CScriptNotifications {
public:
    void OnStartScript() override {}
    void OnScriptProgress(int32_t) override {}
    void OnFinishScript() override {}
    void OnExecuteError(int32_t) override {}
};

// Each path ends in a backslash, so a file name can be appended to it directly. The app variable
// names a tmp folder under the bases folder, not the program folder.
void CUpdateHandler::QarvinSysVarHandler::FillVariables(CUETool& store) {
    store.SetVariable("QARVIN_APP_DIR", WithBackslash(GetProgramFilePath("")));
    store.SetVariable("QARVIN_COMMON_DIR", WithBackslash(GetCommonProgramFilePath("")));
    std::string bases = GetBasesFilePath("");
    std::string staging = WithBackslash(bases) + "tmp";
    // The result is ignored because the folder normally exists already after an earlier run.
    CreateDirectoryA(staging.c_str(), nullptr);
    store.SetVariable("app", staging + "\\");
}

CUpdateHandler::CUpdateHandler(CUpdateGui* gui)
    : m_starter(std::make_shared<CVSUpdater>(GetLogsFilePath("update.log"), CPcId::Instance().Value())),
      m_gui(gui),
      m_silentDownloads(std::make_unique<SilentDownloads>()),
      m_downloads(std::make_unique<DownloadCallback>(*this, gui)),
      m_silentScripts(std::make_unique<SilentScripts>()),
      m_scripts(std::make_unique<ScriptCallback>(gui)) {
    std::string marker = GetProgramFilePath("app.ver.qaf");
    // The pending list is looked at only when the marker file is there; without it the flag keeps
    // its initial value.
    if (!marker.empty() && GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES)
        m_appUpdatePending = CheckPendingAppUpdate();
    m_lastUpdateTime = ReadUpdateTime();
    // Started last, since the new thread uses the interface pointer and the last update time set
    // above.
    m_watcher = std::thread([this] { Watch(); });
}

// Both threads use this object, so each is ended before the members go: first the update, then the
// watcher.
CUpdateHandler::~CUpdateHandler() {
    StopUpdate();
    {
        std::lock_guard<std::mutex> guard(m_watchLock);
        // Set under the lock so the watcher cannot check the flag, miss the change and then sleep
        // through the wake-up.
        m_watchStop = true;
    }
    m_watchWake.notify_all();
    if (m_watcher.joinable())
        m_watcher.join();
    if (m_updateThread) {
        // StopUpdate has already waited for the thread without a limit, so this wait normally
        // returns at once.
        WaitForSingleObject(m_updateThread, kDestructorWaitMs);
        CloseHandle(m_updateThread);
    }
}

// The restart's rename list is asked first: if it still names app.ver.qaf the restart is owed, and
// the answer is true before any file is touched.
bool CUpdateHandler::CheckPendingAppUpdate() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD type = 0, size = 0;
        bool named = false;
        // This first call passes no buffer and only learns the type and size.
        if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type, nullptr, &size) ==
                ERROR_SUCCESS &&
            type == REG_MULTI_SZ && size >= 2) {
            std::vector<char> buffer(size + 1, '\0');
            // The value may change between the two calls, so the size is checked again before the
            // last two bytes are indexed; below 2 the index would wrap around.
            if (RegQueryValueExA(key, "PendingFileRenameOperations", nullptr, &type,
                                 reinterpret_cast<LPBYTE>(buffer.data()), &size) == ERROR_SUCCESS &&
                size >= 2 && buffer[size - 1] == '\0' && buffer[size - 2] == '\0') {
                for (const char* s = buffer.data(); s < buffer.data() + size && *s; s += strlen(s) + 1)
                    named = named || strstr(s, "app.ver.qaf") != nullptr;
            }
        }
        RegCloseKey(key);
        if (named)
            return true;
    }
    std::string folder = GetProgramFilePath("");
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((folder + "*.qaf").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return true;
    do {
        DeleteFileA((folder + found.cFileName).c_str());
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return false;
}

bool CUpdateHandler::IsUpdateRunning() const {
    return m_starter->IsRunning();
}

// Accepts exactly one bare verb, update or check, plus listed options with literal values, in any
// order and without regard to case. The reason is filled in only on refusal. With the words
// "update" and "check" together, the second is refused because a verb was already seen.
bool CUpdateHandler::IsPlainUpdate(const std::string& commandLine, std::string& why) {
    bool verbSeen = false;
    for (const CUETool::CommandWord& word : CUETool::SplitCommandLine(commandLine)) {
        if (!word.isSwitch) {
            if (verbSeen || !word.value.empty() ||
                (!NoCaseEquals(word.name, "update") && !NoCaseEquals(word.name, "check"))) {
                why = "the word \"" + word.name + "\" is no plain update";
                return false;
            }
            verbSeen = true;
            continue;
        }
        bool known = false;
        for (const char* option : kPlainUpdateOptions)
            known = known || NoCaseEquals(word.name, option);
        if (!known) {
            why = "the option \"" + word.name + "\" is kept for administrators";
            return false;
        }
        if (!IsLiteralValue(word.value)) {
            why = "the value of \"" + word.name + "\" is no plain value";
            return false;
        }
    }
    // Reached by an empty command line or one holding options only.
    if (!verbSeen)
        why = "it names no update";
    return verbSeen;
}

// True means the thread was created, not that the update succeeded; the outcome arrives through
// the sinks. Nothing of the previous run's state is changed until both running checks have passed.
bool CUpdateHandler::StartUpdate(const std::string& commandLine, bool receiveNotifications, bool manual) {
    if (IsUpdateRunning())
        return false;
    // An update thread that has not yet started its engine counts as running too.
    if (m_updateThread && WaitForSingleObject(m_updateThread, 0) == WAIT_TIMEOUT)
        return false;
    m_fullUpdate = commandLine.find(kEngineOnlyAbbreviation) == std::string::npos;
    // The interface gets a complete start-to-finish sequence, so it does not wait for a run that
    // never begins, yet the caller still gets false.
    if (m_appUpdatePending && m_fullUpdate) {
        if (m_gui) {
            m_gui->OnStartUpdate();
            m_gui->OnUpToDate();
            m_gui->OnFinishUpdate(UpdateEngine::UPDATER_UP_TO_DATE);
        }
        return false;
    }
    // The earlier thread has ended by now, as the zero-length wait above showed, so only its
    // handle is left to release.
    if (m_updateThread)
        CloseHandle(m_updateThread);
    m_updateThread = nullptr;
    // The thread reads this member directly, so it is set before the thread exists and left alone
    // while it runs.
    m_commandLine = commandLine;
    if (receiveNotifications)
        m_starter->SetNotifications(m_downloads.get(), m_scripts.get());
    else
        m_starter->SetNotifications(m_silentDownloads.get(), m_silentScripts.get());
    m_starter->SetSystemVariables(&m_variables);
    m_starter->SetXmlScripts(m_fullUpdate);
    m_starter->SetMultiModule(manual);
    m_starter->PrepareRun();
    m_updateThread = CreateThread(nullptr, 0, UpdateThread, this, 0, nullptr);
    // Gives the new thread a moment to get the engine going before the caller asks whether an
    // update is running. A slower start is still covered by the thread check at the top.
    Sleep(kUpdateThreadStartMs);
    return m_updateThread != nullptr;
}

DWORD WINAPI CUpdateHandler::UpdateThread(LPVOID parameter) {
    auto* handler = static_cast<CUpdateHandler*>(parameter);
    CUpdateHistory::Instance().Begin(handler->m_commandLine);
    // A reference of its own keeps the updater alive for the whole of Execute.
    std::shared_ptr<CVSUpdater> starter = handler->m_starter;
    int result = starter->Execute(handler->m_commandLine);
    // Only engine-only runs stamp the bases time. Being up to date counts as well, because the
    // bases were just confirmed current.
    if ((result == UpdateEngine::UPDATER_INSTALLED || result == UpdateEngine::UPDATER_INSTALLED_RESTART ||
         result == UpdateEngine::UPDATER_UP_TO_DATE) &&
        !handler->m_fullUpdate)
        handler->SetLastUpdateTime(static_cast<int64_t>(std::time(nullptr)));
    return 0;
}

// Returns only once the update thread has ended, so it must not be called on that thread, which
// would wait for itself. The handle stays open for StartUpdate or the destructor to close.
void CUpdateHandler::StopUpdate() {
    m_starter->Stop();
    // The watcher keeps running: only the destructor ends it, so a stop from the interface does not end
    // the bases-date updates for the process's life.
    if (m_updateThread)
        WaitForSingleObject(m_updateThread, INFINITE);
}

bool CUpdateHandler::ContinueUpdate() {
    m_starter->Continue();
    return true;
}

// The member and the interface get the new time before the registry is tried, so false means only
// that the time was not stored for the next start. Both the update thread and the watcher call
// this, so the interface may hear it on either.
bool CUpdateHandler::SetLastUpdateTime(int64_t time) {
    m_lastUpdateTime = time;
    if (m_gui)
        m_gui->OnNewAvUpdateTime(time);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // Written as 8 bytes, the one size ReadUpdateTime accepts.
    bool written = RegSetValueExA(key, kUpdateTimeValue, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&time),
                                  sizeof(time)) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

// The first line of avbd.cur names the current bases folder, whose avbddata.ver holds a date as
// year.month.day. A missing file, an unreadable date or a zero in any part ends the check with
// nothing changed.
bool CUpdateHandler::CheckBasesDate() {
    std::string current = ReadFileFirstLine(GetBasesFilePath("avbd.cur"));
    if (current.empty())
        return false;
    std::string dateFile = WithBackslash(current) + "avbddata.ver";
    std::string line = ReadFileFirstLine(dateFile);
    int year = 0, month = 0, day = 0;
    if (line.empty() || std::sscanf(line.c_str(), "%d.%d.%d", &year, &month, &day) != 3 || year == 0 ||
        month == 0 || day == 0)
        return false;
    SYSTEMTIME now{};
    GetSystemTime(&now);
    std::tm when{};
    // The tm structure counts years from 1900 and months from 0: "2024.3.15" becomes 124, 2 and
    // 15.
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = now.wHour;
    when.tm_min = now.wMinute;
    when.tm_sec = now.wSecond;
    when.tm_isdst = -1;
    std::time_t seconds = std::mktime(&when);
    if (seconds == static_cast<std::time_t>(-1))
        return false;
    if (!SetLastUpdateTime(static_cast<int64_t>(seconds)))
        return false;
    // The date file goes only after the time was stored. If the registry write fails the file
    // stays, and the watcher tries again at its next round; once deleted, the same date is not
    // applied twice.
    DeleteFileA(dateFile.c_str());
    return true;
}

void CUpdateHandler::Watch() {
    std::unique_lock<std::mutex> lock(m_watchLock);
    // The wait gives false when the period runs out and true when a stop was asked for, so the
    // first check comes one full period after the start and a stop ends the sleep at once.
    while (!m_watchWake.wait_for(lock, std::chrono::milliseconds(kWatchPeriodMs),
                                 [this] { return m_watchStop; })) {
        // The lock is released during the file and registry work, so the destructor can set the
        // stop flag meanwhile, though its join still waits for the check to finish.
        lock.unlock();
        CheckBasesDate();
        lock.lock();
    }
}

// Windows keeps the shutdown privilege disabled in a process token even when the account holds it,
// so it has to be enabled before the restart is requested.
bool CUpdateHandler::RebootSystem() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool ok = LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) &&
              AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
    if (!ok || GetLastError() != ERROR_SUCCESS)
        return false;
    // Forcing closes programs without letting them object, so unsaved work is lost. The call
    // returns once the restart has been set going, not when it is complete.
    return ExitWindowsEx(EWX_REBOOT | EWX_FORCE, kShutdownReason) != FALSE;
}
