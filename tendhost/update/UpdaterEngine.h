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
#include "tendhost/update/UETool.h"
#include "tendhost/update/UpdaterReturnCodes.h"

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
    // The run on the engine thread; so far its start: tool, options, defaults, proxy and secure mode.
    void Run();
    bool IsStopRequested();
    void SignalStop();
    void RequestReboot();
    void SetCopyMode(int32_t mode) { m_copyMode = mode; }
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

protected:
    // Start steps of the run; false when the run ends there without its exit step.
    bool StartRun();

private:
    void InitNameTables();
    void StoreOption(const char* name, const std::string& value);
    void LogOptionsAndVariables();

    std::string m_commandLine;
    std::string m_productName;  // from the raw command line, before any parsing
    std::string m_dataFolder;   // common application data + "\" + product name + "\"
    std::string m_requestUrl;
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

    // The thread body: the run's start; the download, size and install phases follow it.
    void RunTwoPhase();
    // Lets a waiting run go on to install.
    void Continue();
    void SetSizeSink(CVSUpdaterSizeSink* sink) { m_sizeSink = sink; }
    CVSUpdaterSizeSink* SizeSink() const { return m_sizeSink; }

private:
    HANDLE m_continueEvent = nullptr;          // auto reset
    CVSUpdaterSizeSink* m_sizeSink = nullptr;  // the starter; outlives the engine
};

}  // namespace UpdateEngine
