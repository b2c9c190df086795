// The update engine's workbench: its variables, readers of its command line, variables files and scripts,
// value expansion and references, and its requests to the update server.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tendhost/update/http/HttpSession.h"
#include "tendhost/update/tool/NarrowText.h"
#include "tendhost/update/Notifications.h"
#include "tendhost/update/storage/OptionStore.h"
#include "tendhost/update/tool/TextTokenizer.h"

// The engine's version record: a four-part version fills slots 1 to 4, a five-part one all five.
struct VersionRecord {
    int32_t slot[5] = {0, 0, 0, 0, 0};
};

class CUETool {
public:
    CUETool();
    // Takes a session built elsewhere (tests give one its own secret store).
    explicit CUETool(std::unique_ptr<CHttpSession> session);
    virtual ~CUETool();
    CUETool(const CUETool&) = delete;
    CUETool& operator=(const CUETool&) = delete;

    // ---- Lifecycle and setters
    // Empties the variables, the answer, the verbs, the options and the script lines of the previous run.
    void Reset();
    void Init(const std::vector<std::string>& optionNames, int optionCount,
              const std::vector<std::string>& verbNames, int verbCount, const std::string& serverOptionName,
              const std::string& folderOptionName);
    void SetUserAgent(const std::string& text) { m_userAgent = text; }
    void SetBaseFolder(const std::string& text) { m_baseFolder = text; }
    void SetSettingsName(const std::string& text) { m_settingsName = text; }
    void SetUseEncryption(bool flag) { m_useEncryption = flag; }
    void SetDetailedLog(bool flag) { m_detailedLog = flag; }
    void SetSecureMode(bool automatic, int enabled) {
        m_secureModeAutomatic = automatic;
        m_secureModeEnabled = enabled;
    }
    void SetNoAuthDialog(bool flag) { m_session->SetNoAuthDialog(flag); }
    // Only the owner attaches sinks. Without a log sink, lines go to the "update" logger.
    void SetLogSink(CLogNotifications* sink) { m_logSink = sink; }
    void SetErrorSink(CErrorNotifications* sink) { m_errorSink = sink; }

    // ---- Variables
    void SetVariable(const std::string& name, const std::string& value);
    // Valid until the next lookup.
    const std::string& GetVariable(const std::string& name);
    void FillFolderVariables();

    // ---- Server requests and the response store
    HINTERNET OpenUrl(const std::string& url, DWORD startOffset);
    bool SendRequest(const std::string& url, bool reportErrors);
    void ParseResponse(const char* text);
    std::string GetResponseEntryText(int index) const;
    void CloseCurrentRequest();
    static bool SplitUrl(const std::string& url, std::string& host, std::string& path);
    void ConfigureProxy(bool useProxy, bool useAuth, const std::string& host, LONG port,
                        const std::string& user, const std::string& password);
    // Values of the first entry with that keyword; the entries of one keyword in arrival order.
    std::vector<std::vector<std::string>> FindResponse(const std::string& keyword) const;
    size_t ResponseCount() const { return m_responseEntries.size(); }
    // The fields of every answer line, keyword by keyword.
    std::vector<std::vector<std::string>> AllResponseFields() const {
        std::vector<std::vector<std::string>> all;
        for (const auto& entry : m_responseEntries)
            all.push_back(entry.second);
        return all;
    }
    HttpRequest* CurrentRequest() const { return m_currentRequest; }

    // ---- Expansion and references
    void ExpandFolderVariable(std::string& text);
    // False when the value keeps naming further variables after the pass bound; the text is then left as it
    // was.
    bool ExpandVariables(std::string& text);
    bool ReadFileReference(const std::string& reference, std::string& value, std::string& source);
    bool ReadRegistryReference(const std::string& name, std::string& value, std::string& source);
    bool ReadCipheredSetting(const std::string& name, std::string& value);

    // ---- Readers
    // One word of a command line: a switch ('-' or '/', any case of its name) with its value, or a
    // positional word. Quotes are taken off as the tool's reader takes them.
    struct CommandWord {
        std::string name;
        std::string value;
        bool isSwitch = false;
    };
    // The words of a command line in the tool's own grammar; the reader and every check of a command line
    // use this one split.
    static std::vector<CommandWord> SplitCommandLine(const std::string& commandLine);
    void ReadCommandLine(const std::string& commandLine);
    bool ReadVariablesFile(const std::string& path);
    bool ReadScriptFile(const std::string& path);

    // ---- File and version utilities
    static bool ParseVersion(const std::string& text, VersionRecord& version);
    static bool ReadVersionFile(const std::string& path, VersionRecord& version, HANDLE& fileHandle);
    static bool IsWindowsNT();
    static bool ShellOpen(const std::string& file, const std::string& parameters, bool show);
    static bool CopyFileUnblocked(const std::string& source, const std::string& target, bool deleteSource);

    // ---- The option store, the recorded verbs and the variables, by name (case-insensitive)
    std::string GetOption(const std::string& name) const { return m_options.GetValue(name); }
    std::vector<std::string> GetOptionValues(const std::string& name) const;
    int GetOptionCount(const std::string& name) const;
    std::string GetOptionStorage(const std::string& name) const { return m_options.GetSource(name); }
    void SetOption(const std::string& name, const std::string& value, const std::string& storage) {
        m_options.Set(name, value, storage);
    }
    int GetCommandCount() const { return static_cast<int>(m_verbsFound.size()); }
    // Empty past the end.
    std::string GetCommand(int n) const;
    int GetVariableCount() const { return static_cast<int>(m_variables.size()); }
    // The n-th variable in name order; false past the end.
    bool GetVariableAt(int n, std::string& name, std::string& value) const;

    // ---- What the engine reads
    const std::vector<std::vector<std::string>>& ScriptLines() const { return m_scriptLines; }
    const std::vector<std::string>& VerbsFound() const { return m_verbsFound; }
    const COptionStore& Options() const { return m_options; }
    CHttpSession& Session() { return *m_session; }

    static constexpr int kMaxExpansionPasses = 64;
    static constexpr size_t kAnswerBufferSize = 131072;
    static constexpr size_t kAnswerDataLimit = 131070;
    static constexpr int kMaxFailedReads = 100;

private:
    void Log(const std::string& text) const;
    bool IsOption(const std::string& name) const;
    int VerbIndexOf(const std::string& name) const;
    void DecideWord(const std::string& name, std::string value, bool isSwitch, int& verbIndex,
                    std::vector<std::string>& variablesFiles);
    void DecideVerb(const std::string& name, int& verbIndex);
    bool FailStep(bool reportErrors);

    std::string m_baseFolder;
    std::string m_settingsName;
    std::string m_userAgent;
    std::vector<std::vector<std::string>> m_scriptLines;
    std::map<std::string, std::string, NoCaseLess> m_variables;
    std::string m_variableScratch;
    COptionStore m_options;
    std::vector<std::string> m_verbsFound;
    std::multimap<std::string, std::vector<std::string>, NoCaseLess> m_responseEntries;
    CTextTokenizer m_tokenizer;
    std::vector<std::string> m_optionNames;
    std::vector<std::string> m_verbNames;
    int m_optionCount = 0;
    int m_verbCount = 0;
    bool m_useEncryption = false;
    bool m_secureModeAutomatic = false;
    int m_secureModeEnabled = 0;
    bool m_detailedLog = false;
    CLogNotifications* m_logSink = nullptr;
    CErrorNotifications* m_errorSink = nullptr;
    HttpRequest* m_currentRequest = nullptr;  // owned by the session
    std::unique_ptr<CHttpSession> m_session;
};

// WinINet's process-wide offline mode around a run.
bool LeaveOfflineMode();
bool ReturnToOfflineMode();

std::string TextBetween(const std::string& text, const std::string& open, const std::string& close);
std::string PathJoin(const std::string& folder, const std::string& name);
LONG GetFileSizeByName(const std::string& path);
// Compresses a whole file into one gzip stream at level 9: 0, -1 on failure, -5 when the write came up short.
LONG GzipFile(const std::string& sourcePath, const std::string& targetPath);
