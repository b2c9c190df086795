// The update engine: one object per run, on the engine thread. It keeps the run's command line, the three
// name tables, the stop event and the run's flags and result; its tool holds the options and variables.
// This file holds its start, its options and their storages, and the update request.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tendhost/update/Notifications.h"
#include "tendhost/update/tool/UETool.h"
#include "tendhost/update/engine/UpdateManifest.h"
#include "tendhost/update/engine/UpdaterReturnCodes.h"

class CSystemVariables;

namespace UpdateEngine {

class CUpdaterEngine;

// A text or XML update script engine; the update engine owns one.
class IScriptEngine {
public:
    virtual ~IScriptEngine() = default;
    // Its default script name, or a storage ("@" file, "#" registry value) that names it.
    virtual std::string ScriptFileName() const = 0;
    virtual bool Load(const std::string& path, bool withVariables) = 0;
    virtual bool Run() = 0;
    // Stores the new version where the "ProductVersion" option came from.
    virtual void WriteVersion(const std::string& version) = 0;
    // The engine that owns it; set when it is handed over.
    virtual void SetEngine(CUpdaterEngine* engine) = 0;
};

class CUpdaterEngine : public CLogNotifications, public CErrorNotifications {
public:
    // One file to fetch, as a "File" line of the answer gives it.
    struct InternalFileInfo {
        virtual ~InternalFileInfo() = default;
        std::string name;  // relative to the working folder; also names its resume record
        uint32_t crc = 0;
        int32_t size = 0;
        int32_t resumeOffset = 0;  // bytes an earlier run already fetched; 0: the whole file
        bool needsDownload = true;
        std::string address;
    };
    // A tool of a "Module" line: a file with the tool's code.
    struct InternalModuleInfo : InternalFileInfo {
        std::string code;
    };

    CUpdaterEngine();
    ~CUpdaterEngine() override;
    CUpdaterEngine(const CUpdaterEngine&) = delete;
    CUpdaterEngine& operator=(const CUpdaterEngine&) = delete;

    // Writes the line to the update log.
    void Log(const std::string& text) override;
    // The tool's error sink, raising -20, -11 and -9 (not registered with the tool).
    void OnConfigError() override;
    void OnServerError() override;
    void OnUrlError() override;

    // ---- Set up by the engine starter
    void SetScriptEngine(std::unique_ptr<IScriptEngine> scriptEngine);
    IScriptEngine* GetScriptEngine() const { return m_scriptEngine.get(); }
    void SetSystemVariables(CSystemVariables* variables) { m_systemVariables = variables; }
    void SetMachineId(uint32_t machineId) { m_machineId = machineId; }
    void SetNotifications(CDownloadNotifications* download, CScriptNotifications* script);
    // Keeps the line, takes the product name from it and derives the data folder.
    void SetCommandLine(const std::string& commandLine);
    // Brings WinINet on line and logs the command line with the proxy password masked.
    void LogCommandLine();

    // ---- The run
    // The whole run on the engine thread: start, server loop, dispatch by command and exit step.
    void Run();
    void ProcessCheckResponse();
    // 0: done, see the result; 1: the answer expired during the downloads; -1: failed.
    int32_t ProcessUpdateResponse();
    // The exit step: discard decision, exit line, final notification.
    void Finish();
    bool IsStopRequested();
    void SignalStop();
    void RequestReboot();
    void SetCopyMode(int32_t mode) { m_copyMode = mode; }
    void ClearRebootPending() { m_rebootPending = false; }
    void SetRebootPending() { m_rebootPending = true; }
    void SetRestartRequired() { m_restartRequired = true; }
    // Puts WinINet back off line when the run had to bring it on line.
    void RestoreOffline();
    bool ResultHasFlag(int32_t flag) const;
    int32_t GetResult() const { return m_returnCode; }
    void SetResult(int32_t code) { m_returnCode = code; }
    std::string GetName() const { return m_agentName; }
    std::string GetProductName() const { return m_tool.GetOption("ProductName"); }

    // ---- Defaults and storages
    void ApplyDefaults();
    void WriteFileStorage(const std::string& storage, const std::string& value);
    void WriteRegistryStorage(const std::string& storage, const std::string& value);
    void WriteVariablesFileStorage(const std::string& storage, const std::string& name,
                                   const std::string& value);
    void StoreProductVersion(const std::string& value) { StoreOption("ProductVersion", value); }
    void StoreProductAbbreviation(const std::string& value) { StoreOption("ProductAbbreviation", value); }
    void StoreProductCode(const std::string& value) { StoreOption("ProductCode", value); }
    void StoreProductName(const std::string& value) { StoreOption("ProductName", value); }
    void StoreOid(const std::string& value) { StoreOption("OID", value); }
    void StoreSuspicious(const std::string& value) { StoreOption("Suspicious", value); }
    // Expands the first %NAME% of the path (value + "\"); unknown or empty variables change nothing.
    void ExpandVariable(std::string& path);
    std::string ReadToolsVersion();
    void WriteToolsVersion(const std::string& text);

    // ---- The update request
    // Builds and keeps the request address for attempt n; sets the command index. Raises -1, -3, -4, -5.
    std::string BuildRequestUrl(unsigned n);
    static bool IsValidProductCode(const std::string& text);
    static bool IsValidProductVersion(const std::string& text);
    static std::string GetOsVersionString();
    std::string GetMachineIdText() const;
    // Every byte but the unreserved ones as %XX.
    static std::string PercentEncode(const std::string& text);

    // ---- Downloads
    // Chooses, creates and records the working folder; false when no drive has room.
    bool PrepareWorkingFolder();
    void SkipFilesInLookupDirs(std::vector<InternalFileInfo>& files);
    void SkipFilesInLookupDirs(std::vector<InternalModuleInfo>& modules);
    void SaveResumeRecord(const std::string& fileName, const std::string& localPath, uint32_t crc);
    bool LoadResumeRecord(const std::string& fileName, std::string& localPath, uint32_t& crc);
    void DeleteResumeKey();
    void ReuseDownloadedFiles(std::vector<InternalFileInfo>& files);
    void ReuseDownloadedFiles(std::vector<InternalModuleInfo>& modules);
    // Fetches one file to the local path, appending to an earlier part when the server answers 206.
    bool DownloadFile(const std::string& localPath, InternalFileInfo& file);
    // Raises -11 when the status cannot be read.
    DWORD GetHttpStatus(HINTERNET request);
    bool CheckFileCrc(const std::string& localPath, const std::string& displayName, uint32_t serverCrc);
    // Raises -17 when a downloaded version file does not hold the version the server announced.
    void CheckDownloadedVersion(const std::string& localPath);
    void AddCleanupFolder(const std::string& path);
    void CleanUp();
    const std::string& GetWorkingFolder() const { return m_workingFolder; }
    void SetExpectedBytes(uint32_t bytes) { m_expectedBytes = bytes; }
    uint32_t GetDownloadedBytes() const { return m_downloadedBytes; }
    const std::vector<std::string>& CreatedFolders() const { return m_downloadFolders; }
    const std::vector<std::string>& PreviousFolders() const { return m_previousFolders; }

    // Empty reads retried before a download gives up.
    static constexpr int kMaxEmptyReads = 100;

    // ---- What the other steps and the tests read
    CUETool& Tool() { return m_tool; }
    const std::string& GetCommandLine() const { return m_commandLine; }
    const std::string& GetDataFolder() const { return m_dataFolder; }
    const std::string& GetRequestUrl() const { return m_requestUrl; }
    int32_t GetCommand() const { return m_command; }
    int32_t GetProductFamily() const { return m_productFamily; }
    int32_t GetAppearance() const { return m_appearance.load(); }
    bool IsRebootPending() const { return m_rebootPending; }
    bool IsRestartRequired() const { return m_restartRequired; }
    bool IsDetailedLog() const { return m_detailedLog; }
    bool BreakScriptIfFail() const { return m_breakScriptIfFail; }
    bool SwitchedOnline() const { return m_switchedOnline; }
    bool StopSeen() const { return m_stopSeen; }
    CDownloadNotifications* DownloadNotifications() const { return m_downloadNotifications; }
    CScriptNotifications* ScriptNotifications() const { return m_scriptNotifications; }
    CSystemVariables* SystemVariables() const { return m_systemVariables; }

    static const std::vector<std::string>& OptionKeys();
    static const std::vector<std::string>& ResponseKeywords();
    static const std::vector<std::string>& CommandWords();
    // The command line with every proxy password value masked, quoted or not.
    static std::string MaskCommandLine(const std::string& commandLine);

    // The detached signature of a downloaded file, fetched from its address + ".sig", checked against the
    // key store's update key. Raises -21 and deletes the file when it is missing or bad.
    // Once the run's manifest is loaded, the file's SHA-256 must also be the manifest's.
    void VerifySignature(const std::string& localPath, const InternalFileInfo& file);
    static constexpr const char* kSignatureSuffix = ".sig";
    // Fetches the manifest the answer names and checks its signature, that it is for `version`, that the
    // version is newer than the one in use (or, for a repair, the same), and that the answer lists exactly
    // its files with their sizes. Raises -21 after logging why.
    void LoadManifest(const std::vector<InternalFileInfo>& files,
                      const std::vector<InternalModuleInfo>& modules, const std::string& version);
    // The version the update replaces: for an engine update that of the bases folder avbd.cur names, else
    // the "ProductVersion" option.
    std::string VersionInUse() const;
    // A file without an announced size (a signature, the manifest) is read up to this many bytes.
    static constexpr int64_t kUnannouncedLimit = 1 << 20;

    // Start steps of the run; false when the run ends there without its exit step.
    bool StartRun();

protected:
    // Start, server loop and the catching around them; false after an early end of the start.
    bool RunBody();
    // The install step: update script, versioned bases, product values.
    void InstallDownloads();
    void SetInstallInline(bool inline_) { m_installInline = inline_; }
    HANDLE StopEvent() const { return m_stopEvent; }
    int32_t m_lastResponseResult = -1;

private:
    void ServerLoop();
    void Dispatch();
    void ExecuteScriptCommand();
    // False when the file failed all its tries (the result says why).
    bool DownloadEntry(InternalFileInfo& file, const std::string& defaultScript);
    bool DownloadModules(std::vector<InternalModuleInfo>& modules, const std::string& defaultScript);
    void InitNameTables();
    void StoreOption(const char* name, const std::string& value);
    void LogOptionsAndVariables();
    std::string ResumeKeyPath() const;
    template <class Info>
    void SkipFound(std::vector<Info>& files);
    template <class Info>
    void Reuse(std::vector<Info>& files);

    std::string m_commandLine;
    std::string m_productName;  // from the raw command line, before any parsing
    std::string m_dataFolder;   // common application data + "\" + product name + "\"
    std::string m_requestUrl;
    std::string m_workingFolder;                 // the data folder, then the run's download folder
    std::vector<std::string> m_downloadFolders;  // made for this run; deleted by CleanUp
    std::vector<std::string> m_previousFolders;  // earlier runs' folders whose files were reused
    uint32_t m_fileBytes = 0;
    uint32_t m_downloadedBytes = 0;
    uint32_t m_expectedBytes = 0;
    std::string m_agentName = "Updater";
    std::vector<std::string> m_optionKeys;
    std::vector<std::string> m_responseKeywords;
    std::vector<std::string> m_commandWords;
    HANDLE m_stopEvent = nullptr;  // manual reset; set by the starter, polled by the run
    bool m_stopSeen = false;       // written by the engine thread alone
    int32_t m_productFamily = -1;
    std::atomic<int32_t> m_appearance{2};  // 0 Normal, 1 Invisible, 2 Stealth; read by other threads
    bool m_rebootPending = false;
    bool m_restartRequired = false;
    int32_t m_copyMode = 0;
    bool m_detailedLog = false;
    bool m_breakScriptIfFail = false;
    int32_t m_returnCode = 0;
    int32_t m_command = -1;
    bool m_switchedOnline = false;
    uint32_t m_machineId = 0;
    CDownloadNotifications* m_downloadNotifications = nullptr;  // not owned
    CScriptNotifications* m_scriptNotifications = nullptr;      // not owned
    std::unique_ptr<IScriptEngine> m_scriptEngine;
    CSystemVariables* m_systemVariables = nullptr;  // not owned
    std::string m_scriptPath;
    bool m_installInline = true;  // the two-phase engine installs after Continue
    // Values of the answer kept for the install step; a later answer replaces only what it names again.
    std::string m_newVersion;  // as received
    std::string m_answerProductName, m_answerProductCode, m_answerAbbr, m_answerOid, m_answerSuspicious;
    UpdateManifest m_manifest;
    bool m_manifestLoaded = false;  // set once this run's manifest passed its checks
    CUETool m_tool;
};

class CVSUpdaterSizeSink {
public:
    virtual ~CVSUpdaterSizeSink() = default;
    // The size of the update the two-phase engine found in the answer.
    virtual void SetLastUpdateSize(int32_t bytes) = 0;
};

// The two-phase engine of updates the user starts by hand: it downloads, reports the size, and installs
// only after Continue.
class CUpdaterEngineV2 : public CUpdaterEngine {
public:
    CUpdaterEngineV2();
    ~CUpdaterEngineV2() override;

    // The thread body: the run up to the downloads, the size, the wait for Continue, the install.
    void RunTwoPhase();
    // The sum of field 1 of every answer line with more than three fields; throws when one is no number.
    int32_t ComputeUpdateSize();
    void Install() { InstallDownloads(); }
    // Lets a waiting run go on to install.
    void Continue();
    void SetSizeSink(CVSUpdaterSizeSink* sink) { m_sizeSink = sink; }
    CVSUpdaterSizeSink* SizeSink() const { return m_sizeSink; }

private:
    HANDLE m_continueEvent = nullptr;          // auto reset
    CVSUpdaterSizeSink* m_sizeSink = nullptr;  // the starter; outlives the engine
};

// Whether the drive of `path` has `needed` bytes free for the caller.
bool HasEnoughFreeSpace(const std::string& path, int64_t needed);
// Creates every missing folder of the path.
bool CreateFolderPath(const std::string& path);
// The CRC-32 of zlib (reflected 0xEDB88320); a null buffer gives 0.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);
// False when the file cannot be opened or read; `crc` is written whenever it was opened.
bool GetFileCrc32(const std::string& path, uint32_t& crc);
// Lower-case hex SHA-256 of the file; false when it cannot be opened or read.
bool GetFileSha256(const std::string& path, std::string& hex);
// Removes the folder with everything in it; files that cannot be deleted stay.
void DeleteFolderTree(const std::string& folder);

}  // namespace UpdateEngine
