/*
 * Prepares one update run and decides whether it may go on. The starter hands over the command
 * line, and StartRun parses it into the tool's options, then turns those into the engine's flags
 * and the tool's network settings. SetCommandLine must come before StartRun, which reads both the
 * line and the data folder derived from it. A start that cannot go on returns false or throws a
 * result code. The stop event carries a stop request into the run, and the two-phase engine adds a
 * second event for the go-ahead.
 */
#include "tendhost/update/engine/UpdaterEngine.h"

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>

#include "tendhost/update/tool/ScriptEngine.h"
#include "tendhost/update/storage/UpdateLog.h"

namespace UpdateEngine {

namespace {

constexpr DWORD kResumeWaitMs = 180000;
// A listed option or variable line is cut to this many characters, as the listing's buffer holds them.
constexpr size_t kListLineLimit = 2045;
// Both the masking of the raw line and the option listing go by this name, so it must stay the
// same as the entry in OptionKeys.
constexpr const char* kProxyPasswordOption = "proxy_pass";

// Only an empty value and exactly "0" are off; "1", "yes" and even "no" count as on.
bool IsFlagOn(const std::string& value) {
    return !value.empty() && value != "0";
}

// The path comes without a closing backslash, so callers add their own; it is empty when Windows
// cannot name the folder.
std::string CommonAppDataFolder() {
    char buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, buffer)))
        return std::string();
    return buffer;
}

}  // namespace

// Built once and handed out by reference. StartRun registers these names with the tool and the
// detailed log lists them, so a new option that holds a secret also needs masking in
// LogOptionsAndVariables.
const std::vector<std::string>& CUpdaterEngine::OptionKeys() {
    static const std::vector<std::string> keys = {"ProductVersion",
                                                  "ProductAbbreviation",
                                                  "ProductCode",
                                                  "ProductName",
                                                  "Server",
                                                  "UseSSL",
                                                  "GetLanguage",
                                                  "ResourceFile",
                                                  "Appearance",
                                                  "LookupDir",
                                                  "TargetDir",
                                                  "DetailedLog",
                                                  "BreakScriptIfFail",
                                                  "ProductFamily",
                                                  "DefaultScript",
                                                  "CustomerEmail",
                                                  "VersionFile",
                                                  "OID",
                                                  "Suspicious",
                                                  "AppID",
                                                  "IntegratedMode",
                                                  "DefaultTimeout",
                                                  "TaskID",
                                                  "WriteVersion",
                                                  "AdditionalParams",
                                                  "UseEncryption",
                                                  "DownloadResume",
                                                  "Diagnostic",
                                                  "MultimoduleStorage",
                                                  "UserAgent",
                                                  "proxy_use",
                                                  "proxy_auth",
                                                  "proxy_host",
                                                  "proxy_port",
                                                  "proxy_user",
                                                  "proxy_pass",
                                                  "no_auth_dialog",
                                                  "pizdata",
                                                  "CheckUpdatesOnly"};
    return keys;
}

const std::vector<std::string>& CUpdaterEngine::ResponseKeywords() {
    static const std::vector<std::string> keywords = {
        "Abbr",       "ProductCode", "ProductName", "ProductVersion", "File",    "Expire", "Language",
        "ReturnCode", "Text",        "OID",         "Suspicious",     "Timeout", "Module", "Manifest"};
    return keywords;
}

const std::vector<std::string>& CUpdaterEngine::CommandWords() {
    static const std::vector<std::string> words = {
        "check", "update", "getlanguage", "configurelanguagepacks", "executescript", "delayedlangreg"};
    return words;
}

CUpdaterEngine::CUpdaterEngine() {
    InitNameTables();
    // Manual reset and not signalled at first: once set, it stays set for every later poll until
    // StartRun resets it.
    m_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A text script engine until the starter gives the one of its choice.
    SetScriptEngine(std::make_unique<ScriptEngine>());
}

CUpdaterEngine::~CUpdaterEngine() {
    if (m_stopEvent)
        CloseHandle(m_stopEvent);
}

void CUpdaterEngine::InitNameTables() {
    m_optionKeys = OptionKeys();
    m_responseKeywords = ResponseKeywords();
    m_commandWords = CommandWords();
}

void CUpdaterEngine::Log(const std::string& text) {
    GetUpdateLog().Write(text);
}

void CUpdaterEngine::OnConfigError() {
    throw UPDATER_COMMAND_LINE_ERROR;
}

void CUpdaterEngine::OnServerError() {
    throw UPDATER_NO_ANSWER;
}

void CUpdaterEngine::OnUrlError() {
    throw UPDATER_BAD_URL;
}

// Takes ownership and destroys the engine held before. The new one gets a plain pointer back to
// this object; null is accepted and leaves no script engine.
void CUpdaterEngine::SetScriptEngine(std::unique_ptr<IScriptEngine> scriptEngine) {
    m_scriptEngine = std::move(scriptEngine);
    if (m_scriptEngine)
        m_scriptEngine->SetEngine(this);
}

// Only the pointers are kept, so both objects must stay alive as long as the run can use them.
void CUpdaterEngine::SetNotifications(CDownloadNotifications* download, CScriptNotifications* script) {
    m_downloadNotifications = download;
    m_scriptNotifications = script;
}

void CUpdaterEngine::SetCommandLine(const std::string& commandLine) {
    m_commandLine = commandLine;
    m_productName.clear();
    // Read as the tool reads it, so that no other text of the line can name the data folder.
    for (const CUETool::CommandWord& word : CUETool::SplitCommandLine(commandLine))
        if (word.isSwitch && NoCaseEquals(word.name, "ProductName")) {
            m_productName = word.value;
            // The first ProductName switch wins; later ones do not change the folder.
            break;
        }
    m_dataFolder = CommonAppDataFolder() + "\\" + m_productName + "\\";
    m_workingFolder = m_dataFolder;
}

std::string CUpdaterEngine::MaskCommandLine(const std::string& commandLine) {
    // The equals sign belongs to the key, so a longer switch that merely begins with the option's
    // name is not taken for it.
    const std::string key = std::string(kProxyPasswordOption) + "=";
    std::string masked;
    size_t i = 0;
    while (i < commandLine.size()) {
        char ch = commandLine[i];
        // Either switch prefix, any case, every occurrence.
        if ((ch != '-' && ch != '/') ||
            _strnicmp(commandLine.c_str() + i + 1, key.c_str(), key.size()) != 0) {
            masked += ch;
            ++i;
            continue;
        }
        // Copies the prefix and key unmasked. For /proxy_pass="a b" that is 1 + 11 characters, so
        // the value starts 12 after the slash, and the quoted text up to its closing quote is
        // replaced.
        masked.append(commandLine, i, key.size() + 1);
        size_t start = i + key.size() + 1;
        size_t end;
        if (start < commandLine.size() && (commandLine[start] == '"' || commandLine[start] == '\'')) {
            // A quoted value goes whole, blanks inside included.
            end = commandLine.find(commandLine[start], start + 1);
            // Without a closing quote the rest of the line counts as the value, so that none of it
            // is shown.
            end = end == std::string::npos ? commandLine.size() : end + 1;
        } else {
            end = commandLine.find(' ', start);
            if (end == std::string::npos)
                end = commandLine.size();
        }
        masked += MaskSecret(commandLine.substr(start, end - start));
        i = end;
    }
    return masked;
}

void CUpdaterEngine::LogCommandLine() {
    // Done before the empty-line return, so RestoreOffline knows in either case whether there is a
    // switch to undo.
    m_switchedOnline = LeaveOfflineMode();
    if (m_commandLine.empty()) {
        Log("Command line is unavailable...");
        return;
    }
    Log("Command line is:");
    Log(MaskCommandLine(m_commandLine));
}

bool CUpdaterEngine::IsStopRequested() {
    // A zero timeout makes this a poll that does not block, and it leaves the manual-reset event
    // set. Call it on the engine thread alone, as it writes m_stopSeen.
    m_stopSeen = WaitForSingleObject(m_stopEvent, 0) != WAIT_TIMEOUT;
    return m_stopSeen;
}

void CUpdaterEngine::SignalStop() {
    SetEvent(m_stopEvent);
}

void CUpdaterEngine::RequestReboot() {
    m_rebootPending = true;
    if (m_copyMode == 1 || m_copyMode == 2)
        m_restartRequired = true;
}

void CUpdaterEngine::RestoreOffline() {
    if (m_switchedOnline)
        ReturnToOfflineMode();
}

// Compares the decimal digits of both numbers from the right and is true when one place holds the
// same digit other than 0. Result 12 has flag 2 (units) and flag 10 (tens), but not flag 20, where
// 2 meets 0 and 1 meets 2.
bool CUpdaterEngine::ResultHasFlag(int32_t flag) const {
    std::string result = std::to_string(m_returnCode);
    std::string digits = std::to_string(flag);
    for (size_t i = 0; i < result.size() && i < digits.size(); ++i) {
        char a = result[result.size() - 1 - i];
        char b = digits[digits.size() - 1 - i];
        if (a == b && a != '0')
            return true;
    }
    return false;
}

void CUpdaterEngine::LogOptionsAndVariables() {
    auto listLine = [this](const std::string& name, const std::string& value) {
        std::string line = name + " = " + value;
        // The cut comes before the line end is added, so a long entry reaches the log as 2045
        // characters plus two.
        if (line.size() > kListLineLimit)
            line.resize(kListLineLimit);
        Log(line + "\r\n");
    };
    Log("List of updater options:\r\n");
    for (const std::string& key : m_optionKeys) {
        std::string value = m_tool.GetOption(key);
        // No secret reaches the log, whatever the listing shows of the rest.
        listLine(key, NoCaseEquals(key, kProxyPasswordOption) ? MaskSecret(value) : value);
    }
    Log("List of updater variables:\r\n");
    std::string name, value;
    // The index runs up from 0 until the tool reports no further variable.
    for (int i = 0; m_tool.GetVariableAt(i, name, value); ++i)
        listLine(name, NoCaseEquals(name, kProxyPasswordOption) ? MaskSecret(value) : value);
}

bool CUpdaterEngine::StartRun() {
    if (m_downloadNotifications)
        m_downloadNotifications->OnStartUpdate();
    m_rebootPending = false;
    m_restartRequired = false;
    Log("Engine thread was started.");

    // The order matters: Reset and Init come before anything is stored in the tool, and the
    // command line must be read before the first GetOption below.
    m_tool.Reset();
    m_tool.Init(m_optionKeys, static_cast<int>(m_optionKeys.size()), m_commandWords,
                static_cast<int>(m_commandWords.size()), "Server", "LookupDir");
    // The folder the tools-version default names; a variables file may give another.
    m_tool.SetVariable("PUBLIC_APPDATA", CommonAppDataFolder());
    m_tool.SetBaseFolder(m_dataFolder);
    m_tool.ReadCommandLine(m_commandLine);
    m_tool.SetSettingsName(m_tool.GetOption("ProductName"));

    // The first name that is not empty wins: UserAgent, then AppID, then "Updater".
    m_agentName = m_tool.GetOption("UserAgent");
    if (m_agentName.empty())
        m_agentName = m_tool.GetOption("AppID");
    if (m_agentName.empty())
        m_agentName = "Updater";
    m_tool.SetUserAgent(m_agentName);

    std::string product = m_tool.GetOption("ProductName");
    // The event's name starts with the product name. When no such event exists the run goes on at
    // once; otherwise it waits up to three minutes, and only a timeout ends the start.
    HANDLE resume = OpenEventA(EVENT_ALL_ACCESS, FALSE, (product + "ResumeUpdaterEvent").c_str());
    if (resume) {
        DWORD waited = WaitForSingleObject(resume, kResumeWaitMs);
        CloseHandle(resume);
        if (waited == WAIT_TIMEOUT) {
            m_returnCode = UPDATER_RESUME_TIMEOUT;
            return false;
        }
    }

    // A stop signalled before this point does not count for the run.
    ResetEvent(m_stopEvent);
    ApplyDefaults();
    // Checked after ApplyDefaults, so that a server supplied by that step counts too.
    if (m_tool.GetOption("Server").empty()) {
        Log("Fatal error: no update servers specified.");
        throw UPDATER_NO_SERVER;
    }

    std::string appearance = m_tool.GetOption("Appearance");
    if (NoCaseEquals(appearance, "Stealth")) {
        // Atomic because other threads read it; until this point they see the initial 2.
        m_appearance.exchange(2);
    } else if (NoCaseEquals(appearance, "Invisible")) {
        m_appearance.exchange(1);
    } else {
        // An empty or unknown value is treated as Normal, but with a warning.
        if (!NoCaseEquals(appearance, "Normal"))
            Log("Warning: unknown appearence option specified: " + appearance);
        m_appearance.exchange(0);
    }

    m_detailedLog = NoCaseEquals(m_tool.GetOption("DetailedLog"), "yes");
    m_tool.SetDetailedLog(m_detailedLog);
    m_breakScriptIfFail = NoCaseEquals(m_tool.GetOption("BreakScriptIfFail"), "yes");
    if (m_detailedLog)
        LogOptionsAndVariables();

    bool useProxy = IsFlagOn(m_tool.GetOption("proxy_use"));
    bool proxyAuth = IsFlagOn(m_tool.GetOption("proxy_auth"));
    m_tool.SetNoAuthDialog(IsFlagOn(m_tool.GetOption("no_auth_dialog")));
    // A port that is empty or not a number becomes 0 through atoi.
    m_tool.ConfigureProxy(useProxy, proxyAuth, m_tool.GetOption("proxy_host"),
                          std::atoi(m_tool.GetOption("proxy_port").c_str()), m_tool.GetOption("proxy_user"),
                          m_tool.GetOption("proxy_pass"));

    // Any value other than "yes" or "auto" leaves the tool's secure mode untouched.
    std::string ssl = m_tool.GetOption("UseSSL");
    if (NoCaseEquals(ssl, "yes"))
        m_tool.SetSecureMode(false, 1);
    else if (NoCaseEquals(ssl, "auto"))
        m_tool.SetSecureMode(true, 1);
    m_tool.SetUseEncryption(m_tool.GetOption("UseEncryption") == "1");

    SetLastError(ERROR_SUCCESS);
    HANDLE running = CreateEventA(nullptr, FALSE, FALSE, (product + "Updater").c_str());
    // The error must be read before CloseHandle, which could overwrite it.
    bool another = GetLastError() == ERROR_ALREADY_EXISTS;
    if (running)
        CloseHandle(running);
    if (another)
        return false;

    if (m_tool.GetOptionValues("Server").empty()) {
        Log("Fatal error: no update servers specified.");
        throw UPDATER_NO_SERVER;
    }
    return true;
}

CUpdaterEngineV2::CUpdaterEngineV2() {
    // Keeps the base class from installing as part of the run, since here the install waits for
    // Continue.
    SetInstallInline(false);
    // Auto reset: one signal releases one wait, and a Continue that comes before the wait is
    // remembered until then.
    m_continueEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

CUpdaterEngineV2::~CUpdaterEngineV2() {
    if (m_continueEvent)
        CloseHandle(m_continueEvent);
}

void CUpdaterEngineV2::Continue() {
    if (m_continueEvent)
        SetEvent(m_continueEvent);
}

}  // namespace UpdateEngine
