/*
 * Sets up and clears the state of an update run, answers lookups in it and routes its log lines.
 * Init stores the known option and verb names and fills the variable map with Windows folder
 * paths. Reset empties what a run gathered, folder variables included, but keeps the name lists,
 * so Init or FillFolderVariables has to run after it before those variables are used again.
 * Lookups signal an unknown name or index through an empty result, 0, -1 or false.
 */
#include "tendhost/update/tool/UETool.h"

#include <shlobj.h>

#include <algorithm>
#include <iterator>

#include "qcl/Log.h"

namespace {

struct FolderVariable {
    const char* name;
    int csidl;
};

// The number is passed as it stands to SHGetSpecialFolderPathA, so a wrong one would put another
// folder's path under the name without any error.
constexpr FolderVariable kFolderVariables[] = {
    {"CSIDL_ADMINTOOLS", 0x30},       {"CSIDL_ALTSTARTUP", 0x1D},
    {"CSIDL_APPDATA", 0x1A},          {"CSIDL_COMMON_ADMINTOOLS", 0x2F},
    {"CSIDL_COMMON_APPDATA", 0x23},   {"CSIDL_COMMON_DESKTOPDIRECTORY", 0x19},
    {"CSIDL_COMMON_DOCUMENTS", 0x2E}, {"CSIDL_COMMON_FAVORITES", 0x1F},
    {"CSIDL_COMMON_PROGRAMS", 0x17},  {"CSIDL_COMMON_STARTMENU", 0x16},
    {"CSIDL_COMMON_STARTUP", 0x18},   {"CSIDL_COMMON_TEMPLATES", 0x2D},
    {"CSIDL_COOKIES", 0x21},          {"CSIDL_DESKTOPDIRECTORY", 0x10},
    {"CSIDL_FAVORITES", 0x06},        {"CSIDL_FONTS", 0x14},
    {"CSIDL_HISTORY", 0x22},          {"CSIDL_INTERNET_CACHE", 0x20},
    {"CSIDL_LOCAL_APPDATA", 0x1C},    {"CSIDL_MYPICTURES", 0x27},
    {"CSIDL_NETHOOD", 0x13},          {"CSIDL_PROFILE", 0x28},
    {"CSIDL_PROGRAM_FILES", 0x26},    {"CSIDL_PROGRAM_FILES_COMMON", 0x2B},
    {"CSIDL_PROGRAMS", 0x02},         {"CSIDL_RECENT", 0x08},
    {"CSIDL_SENDTO", 0x09},           {"CSIDL_STARTMENU", 0x0B},
    {"CSIDL_STARTUP", 0x07},          {"CSIDL_SYSTEM", 0x25},
    {"CSIDL_TEMPLATES", 0x15},        {"CSIDL_WINDOWS", 0x24},
};

}  // namespace

CUETool::CUETool() : CUETool(std::make_unique<CHttpSession>()) {}

CUETool::CUETool(std::unique_ptr<CHttpSession> session) : m_session(std::move(session)) {}

CUETool::~CUETool() {
    // The session owns the current request, so the request is closed while the session still
    // exists.
    CloseCurrentRequest();
    m_session.reset();
}

void CUETool::Reset() {
    m_variables.clear();
    m_responseEntries.clear();
    m_verbsFound.clear();
    m_options.Clear();
    // A run never replays the script lines of the run before it.
    m_scriptLines.clear();
    m_useEncryption = false;
    m_secureModeAutomatic = false;
    m_detailedLog = false;
    m_secureModeEnabled = 0;
}

void CUETool::Init(const std::vector<std::string>& optionNames, int optionCount,
                   const std::vector<std::string>& verbNames, int verbCount,
                   const std::string& serverOptionName, const std::string& folderOptionName) {
    m_optionNames = optionNames;
    m_verbNames = verbNames;
    // Clamping lets IsOption and VerbIndexOf index the lists without a check: a count of 5 with 3
    // names becomes 3, and a negative count means no names.
    m_optionCount = std::min<int>(optionCount, static_cast<int>(m_optionNames.size()));
    m_verbCount = std::min<int>(verbCount, static_cast<int>(m_verbNames.size()));
    m_options.SetSpecialNames(serverOptionName, folderOptionName);
    FillFolderVariables();
}

// Trims the name before storing it, while GetVariable looks up its argument as given. Setting a
// variable again replaces the value but keeps the spelling under which the name was first stored.
void CUETool::SetVariable(const std::string& name, const std::string& value) {
    std::string trimmedName = TrimSpaces(name);
    auto it = m_variables.find(trimmedName);
    if (it != m_variables.end())
        it->second = TrimSpaces(value);
    else
        m_variables.emplace(trimmedName, TrimSpaces(value));
}

const std::string& CUETool::GetVariable(const std::string& name) {
    auto it = m_variables.find(name);
    // An unknown variable and one set to an empty value look the same to the caller.
    m_variableScratch = it == m_variables.end() ? std::string() : it->second;
    return m_variableScratch;
}

void CUETool::FillFolderVariables() {
    for (const FolderVariable& folder : kFolderVariables) {
        char buffer[520] = {};
        // FALSE means a missing folder is not created. When the call fails, the variable is not
        // touched, so after a Reset it stays unset.
        if (SHGetSpecialFolderPathA(nullptr, buffer, folder.csidl, FALSE))
            SetVariable(folder.name, buffer);
    }
}

void CUETool::Log(const std::string& text) const {
    if (m_logSink) {
        m_logSink->Log(text);
        return;
    }
    // Without a sink of the engine's, the lines still reach the update log.
    log4cplus::Logger logger = QCL::Log::Get("update");
    // The level comes from the start of the text, with case respected: "Warning: x" is a warning,
    // while "warning: x" goes out as info. A text shorter than the prefix is simply unequal.
    if (text.compare(0, 7, "Warning") == 0)
        QCL_LOG_WARN(logger, text);
    else if (text.compare(0, 5, "Error") == 0 || text.compare(0, 5, "ERROR") == 0)
        QCL_LOG_ERROR(logger, text);
    else
        QCL_LOG_INFO(logger, text);
}

bool CUETool::IsOption(const std::string& name) const {
    for (int i = 0; i < m_optionCount; ++i)
        if (NoCaseEquals(name, m_optionNames[static_cast<size_t>(i)]))
            return true;
    return false;
}

int CUETool::VerbIndexOf(const std::string& name) const {
    for (int i = 0; i < m_verbCount; ++i)
        if (NoCaseEquals(name, m_verbNames[static_cast<size_t>(i)]))
            return i;
    return -1;
}

std::vector<std::string> CUETool::GetOptionValues(const std::string& name) const {
    const COptionStore::Option* option = m_options.Find(name);
    return option ? option->values : std::vector<std::string>();
}

// Counts the values of one option; 0 stands both for an option not found and for one without
// values.
int CUETool::GetOptionCount(const std::string& name) const {
    const COptionStore::Option* option = m_options.Find(name);
    return option ? static_cast<int>(option->values.size()) : 0;
}

std::string CUETool::GetCommand(int n) const {
    if (n < 0 || n >= static_cast<int>(m_verbsFound.size()))
        return std::string();
    return m_verbsFound[static_cast<size_t>(n)];
}

// Walks the map from its start, so the cost grows with n. Adding a variable can shift the
// positions after it, so the map should not change while a caller counts through it. On false,
// name and value are left untouched.
bool CUETool::GetVariableAt(int n, std::string& name, std::string& value) const {
    if (n < 0 || n >= static_cast<int>(m_variables.size()))
        return false;
    auto it = m_variables.begin();
    std::advance(it, n);
    name = it->first;
    value = it->second;
    return true;
}
