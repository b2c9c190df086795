/*
 * Compares the installed engine and bases files with the names and CRCs a server reports, and runs
 * an update when they do not match. StartRepair drives it: a check run fills a list through
 * OnEngineEnded, the list is merged into two file sets, and Check looks for their entries on disk.
 * Only an incomplete set leads to the second run, which reports progress to the gui and tidies the
 * Bases folder when its scripts finish. Both runs block the calling thread.
 */
#include "tendhost/update/repair/Repair.h"

#include <shlwapi.h>

#include <cstdlib>

#include "tendhost/common/Folders.h"
#include "tendhost/common/PcId.h"
#include "tendhost/update/tool/UETool.h"
#include "tendhost/update/storage/UpdateLog.h"
#include "tendhost/update/engine/UpdaterEngine.h"

namespace {

constexpr const char* kRepairSettingsKey = "Software\\Telvar Fullguard";
constexpr const char* kUpdateServerValue = "UpdateServer";
constexpr const char* kMakerUpdateServer = "http://update.telvarfullguard.com";
constexpr const char* kRepairProductVersion = "2.0.0.0";
constexpr const char* kRepairAbbreviation = "RIVAZ";

std::string ReadRepairSetting(const char* name) {
    char buffer[1024] = {};
    // One byte is held back so that the zeroed buffer always ends the string, even if the registry
    // value was stored without a terminator. A value over 1023 bytes fails the query and reads as
    // not set.
    DWORD size = sizeof(buffer) - 1, type = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRepairSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::string();
    LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return std::string();
    return std::string(buffer);
}

std::string RepairTargetFolder() {
    char temp[MAX_PATH + 1] = {};
    DWORD length = GetTempPathA(MAX_PATH, temp);
    // A return above MAX_PATH is the size needed, not a length written, so nothing is taken from
    // the buffer then. With no temp path the result is the product folder name alone.
    std::string folder(temp, length <= MAX_PATH ? length : 0);
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    return folder + kProductFolderName;
}

std::string RepairCommandPieces(const char* command) {
    return std::string(command) + " -ProductVersion=\"" + kRepairProductVersion + "\"" +
           " -ProductAbbreviation=" + kRepairAbbreviation + " -ProductName=\"" + kProductFolderName + "\"" +
           " -TargetDir=\"" + RepairTargetFolder() + "\"" + " -WriteVersion=1";
}

// The folder the engine files are checked in: the one avbd.cur names, else the Bases folder.
std::string CurrentBasesFolder() {
    std::string current = ReadFileFirstLine(GetBasesFilePath("avbd.cur"));
    return current.empty() ? GetBasesFilePath("") : current;
}

}  // namespace

// ---- File sets

const RFileEntry* RFiles::Find(const std::string& name) const {
    // The pointer leads into the vector, so a later Add may invalidate it.
    for (const RFileEntry& entry : m_entries)
        if (_stricmp(entry.name.c_str(), name.c_str()) == 0)
            return &entry;
    return nullptr;
}

void RFiles::Add(const RFileEntry& entry) {
    // Duplicates are not looked for here; AddOrUpdate does that. An empty name would make Check
    // test the folder itself.
    if (!entry.name.empty())
        m_entries.push_back(entry);
}

void RFiles::AddOrUpdate(const RFileEntry& entry) {
    // The set's own Accepts decides what a server may change. RBases takes new names by pattern,
    // while RCoreFiles accepts only names it already holds, so its list never grows here and only
    // CRCs change.
    if (!Accepts(entry.name))
        return;
    for (RFileEntry& known : m_entries) {
        if (_stricmp(known.name.c_str(), entry.name.c_str()) == 0) {
            known.crc = entry.crc;
            return;
        }
    }
    Add(entry);
}

std::string RFiles::PathOf(const std::string& folder, const RFileEntry& entry) const {
    return folder + "\\" + entry.name;
}

// The first entry that fails decides the result. If the first file is missing and the second has a
// wrong CRC, the answer is 2, and the second is not looked at.
int32_t RFiles::Check(const std::string& folder) const {
    for (const RFileEntry& entry : m_entries) {
        std::string path = PathOf(folder, entry);
        if (!PathFileExistsA(path.c_str()))
            return kMissing;
        if (ComparesCrc(entry)) {
            uint32_t crc = 0;
            if (!UpdateEngine::GetFileCrc32(path, crc))
                return kCrcUnreadable;
            // Entries hold the CRC as signed bits, so a computed 0xFFFFFFFF is compared as -1.
            if (static_cast<int32_t>(crc) != entry.crc)
                return kCrcDiffers;
        }
    }
    return kComplete;
}

bool RBases::Accepts(const std::string& name) const {
    // Twelve characters are "vs", any six, and ".dat", as in "vs000123.dat". The length test comes
    // first because compare throws when its start lies past the end of a shorter name. Unlike
    // Find, this match is case-sensitive.
    return name.size() == 12 && name.compare(0, 2, "vs") == 0 && name.compare(8, 4, ".dat") == 0;
}

void RCoreFiles::Init() {
    // With a CRC of 0 these files are checked for existence only, until AddOrUpdate brings the
    // server's value.
    for (const char* name : {"Termwerk.exe", "Basewerk.dll", "Scanwerk.dll", "Heapwerk.dll", "Packwerk.dll",
                             "borlndmm.dll", "avbd.cur", "avbd.ver", "vl001.dat", "vl002.dat"})
        Add({name, 0});
}

// The pointer to the current folder is kept in the Bases folder, not in the folder it names, and holds this
// machine's path: it is looked for there, and the CRC of the server's own copy says nothing about it.
std::string RCoreFiles::PathOf(const std::string& folder, const RFileEntry& entry) const {
    return _stricmp(entry.name.c_str(), "avbd.cur") == 0 ? GetBasesFilePath("avbd.cur")
                                                         : RFiles::PathOf(folder, entry);
}

bool RCoreFiles::ComparesCrc(const RFileEntry& entry) const {
    return _stricmp(entry.name.c_str(), "avbd.cur") != 0 && RFiles::ComparesCrc(entry);
}

// ---- The check-version starter

CVSUpdaterChVer::CVSUpdaterChVer(const std::string& logPath, uint32_t machineId)
    : CVSUpdater(logPath, machineId) {
    m_banners = false;
}

int CVSUpdaterChVer::Run(const std::string& commandLine) {
    // An earlier check ends first; its stop is not this run's.
    Stop();
    // This must follow Stop, which leaves the stop event set; without the reset, Execute would
    // return UPDATER_STOPPED without starting an engine.
    PrepareRun();
    SetMultiModule(false);
    return Execute(commandLine);
}

void CVSUpdaterChVer::OnEngineEnded(UpdateEngine::CUpdaterEngine& engine) {
    if (!m_fileList)
        return;
    // The answer is kept by keyword, so its file lines are taken in their own order.
    for (const std::vector<std::string>& fields : engine.Tool().FindResponse("File")) {
        // Field 0 is the name and field 2 the CRC. A line that is too short or has an unusable CRC
        // ends the reading, and the entries taken before it stay in the list.
        if (fields.size() < 4)
            break;
        // Servers write the CRC signed or unsigned; both name the same 32 bits.
        char* end = nullptr;
        const std::string& text = fields[2];
        long long value = std::strtoll(text.c_str(), &end, 10);
        // Accepted values run from -2147483648 to 4294967295, so "-1" and "4294967295" both end up
        // as -1. Text too large for strtoll is clamped by it and falls outside this range.
        if (text.empty() || end == text.c_str() || value < INT32_MIN || value > UINT32_MAX)
            break;
        m_fileList->push_back({fields[0], static_cast<int32_t>(static_cast<uint32_t>(value))});
    }
}

// ---- The check-version updater

class CUpdateHandlerChVer::DownloadCallbackChVer : public CDownloadNotifications {
public:
    explicit DownloadCallbackChVer(CUpdateGui* gui) : m_gui(gui) {}
    void OnStartUpdate() override {}
    void OnUpdateSize(int32_t) override {}
    void OnStartDownload() override {}
    void OnDownloadProgress(int32_t percent) override {
        if (m_gui)
            m_gui->OnRepairProcess(percent);
    }
    void OnFinishDownload() override {}
    void OnFinishUpdate(int32_t) override {}
    void OnFailed(int32_t) override {
        // A failure is reported as -2. StartRepair still sends its closing -1 after the run, so
        // the gui can receive both.
        if (m_gui)
            m_gui->OnRepairProcess(-2);
    }
    void OnUpToDate() override {}
    void OnVersion(const std::string&) override {}

private:
    CUpdateGui* m_gui;
};

// Installed only when Run is given notifications, so the check run never deletes anything from the
// Bases folder.
class CUpdateHandlerChVer::ScriptCallbackChVer : public CScriptNotifications {
public:
    void OnStartScript() override {}
    void OnScriptProgress(int32_t) override {}
    void OnFinishScript() override { CUpdateHandlerChVer::CleanUpBases(); }
    void OnExecuteError(int32_t) override {}
};

CUpdateHandlerChVer::CUpdateHandlerChVer(CUpdateGui* gui)
    : CUpdateHandler(gui),
      m_checkStarter(
          std::make_shared<CVSUpdaterChVer>(GetLogsFilePath("update.log"), CPcId::Instance().Value())),
      m_chverDownloads(std::make_unique<DownloadCallbackChVer>(gui)),
      m_chverScripts(std::make_unique<ScriptCallbackChVer>()) {}

CUpdateHandlerChVer::~CUpdateHandlerChVer() {
    // The sinks are declared after the starter and so are destroyed before it. Stopping here tells
    // a running engine to end while they still exist.
    m_checkStarter->Stop();
}

int CUpdateHandlerChVer::Run(const std::string& commandLine, bool notifications) {
    m_checkStarter->SetSystemVariables(&m_chverVariables);
    m_checkStarter->SetXmlScripts(false);
    if (notifications)
        m_checkStarter->SetNotifications(m_chverDownloads.get(), m_chverScripts.get());
    else
        m_checkStarter->SetNotifications(nullptr, nullptr);
    return m_checkStarter->Run(commandLine);
}

void CUpdateHandlerChVer::CleanUpBases() {
    std::string pointer = GetBasesFilePath("avbd.cur");
    std::string current = ReadFileFirstLine(pointer);
    // Without a named current folder there is no telling which entry is in use, so nothing is
    // deleted.
    if (current.empty())
        return;
    std::string folder = GetBasesFilePath("");
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    // Paths are collected first and deleted after the search is closed, so the folder does not
    // change while it is being listed.
    std::vector<std::string> doomed;
    do {
        std::string name = found.cFileName;
        if (name.empty() || name[0] == '.')
            continue;
        std::string path = folder + name;
        // Both tests compare exact text. The line in avbd.cur protects its folder only if it is
        // the full path in the same spelling and case, without a trailing backslash.
        if (path == pointer || path == current)
            continue;
        doomed.push_back(path);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // Failed deletions are left as they are.
    for (const std::string& path : doomed) {
        DWORD attributes = GetFileAttributesA(path.c_str());
        // DeleteFileA cannot remove a directory, so folders go through the tree deletion.
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            UpdateEngine::DeleteFolderTree(path);
        else
            DeleteFileA(path.c_str());
    }
}

// ---- The repair

std::string CRepairChecker::DefaultUpdateServer() {
    std::string server = ReadRepairSetting(kUpdateServerValue);
    return server.empty() ? kMakerUpdateServer : server;
}

std::string CRepairChecker::CheckCommandLine(const std::string& server) {
    return RepairCommandPieces("check") + " -Server=" + server + " -CheckUpdatesOnly=0";
}

std::string CRepairChecker::UpdateCommandLine(const std::string& server) {
    return RepairCommandPieces("update") + " -CheckUpdatesOnly=0" + " -Server=" + server;
}

bool CRepairChecker::StartRepair() {
    std::string server = DefaultUpdateServer();
    {
        // The handler writes into m_serverFiles through a plain pointer; the block ends it before
        // the list is read.
        CUpdateHandlerChVer checker(m_gui);
        checker.SetFileList(&m_serverFiles);
        // The result is not looked at. If the check brings no file lines, the sets keep what they
        // knew, which on a first call means existence tests for the core files and no bases at
        // all.
        checker.Run(CheckCommandLine(server), false);
    }
    // The list still holds entries from earlier repairs. They are applied in order, so the newest
    // CRC for a name wins.
    for (const RFileEntry& entry : m_serverFiles) {
        m_bases.AddOrUpdate(entry);
        m_coreFiles.AddOrUpdate(entry);
    }
    std::string folder = CurrentBasesFolder();
    if (m_coreFiles.Check(folder) == RFiles::kComplete && m_bases.Check(folder) == RFiles::kComplete)
        return false;
    if (m_gui)
        m_gui->OnRepairProcess(0);
    {
        CUpdateHandlerChVer updater(m_gui);
        updater.Run(UpdateCommandLine(server), true);
    }
    if (m_gui)
        m_gui->OnRepairProcess(-1);
    // True says that an update was run, not that it succeeded; the files are not checked again.
    return true;
}
