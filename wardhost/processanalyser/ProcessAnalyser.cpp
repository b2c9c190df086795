/*
 * Judges a process by its image path against two lists loaded from an XML database. The
 * constructor reads the folders behind the path macros once. A load parses into local lists and
 * swaps them in under m_lock at the end, so a refused database changes nothing. A check takes the
 * same lock, looks for an enemy entry first, and then, for a name on the system list, tests
 * whether the folder is the expected one. The maps compare exactly, so stored keys and looked-up
 * paths are both lower-cased.
 */
#include "wardhost/processanalyser/ProcessAnalyser.h"

#include <rapidxml/rapidxml.hpp>

#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <exception>

#include "qcl/Handles.h"
#include "qcl/Paths.h"
#include "qcl/StringConv.h"
#include "wardhost/common/PackageContainer.h"
#include "wardhost/firewall/AppInfo.h"

namespace {

using Node = rapidxml::xml_node<char>;

enum MacroFolders { RedirectionOff = 1, Usual = 2, Both = 3 };

std::wstring Lower(std::wstring text) {
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// Splits at the last separator: the folder without it, and the name.
void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& name) {
    size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        folder.clear();
        name = path;
    } else {
        folder = path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

bool Attribute(std::wstring& out, const Node* element, const char* name) {
    const rapidxml::xml_attribute<char>* attribute = element->first_attribute(name, 0, false);
    if (!attribute)
        return false;
    out = QCL::ToWide(std::string_view(attribute->value(), attribute->value_size()));
    return true;
}

struct ParsedList {
    std::wstring defaultName;
    std::vector<std::pair<std::wstring, std::wstring>> entries;  // (path, threat name)
};

// Entries keep their document order, which later decides between duplicates. One without a path is
// skipped without failing the load; a missing threat name stays empty and gives way to the list's
// default when reported.
void ReadEntries(ParsedList& list, const Node* parent, const char* child) {
    for (const Node* element = parent->first_node(child, 0, false); element;
         element = element->next_sibling(child, 0, false)) {
        std::wstring path, threat;
        Attribute(threat, element, "threatName");
        if (Attribute(path, element, "path") && !path.empty())
            list.entries.emplace_back(path, threat);
    }
}

bool EqualIgnoreCase(const std::wstring& a, const std::wstring& b) {
    return lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

}  // namespace

std::wstring NormalisePath(const std::wstring& path) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    bool rooted = !path.empty() && (path[0] == L'\\' || path[0] == L'/');
    while (start <= path.size()) {
        size_t end = path.find_first_of(L"\\/", start);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring part = path.substr(start, end - start);
        start = end + 1;
        // Doubled and trailing separators drop out here. Leading ones are not stored either;
        // rooted puts back a single backslash for them.
        if (part == L"." || (part.empty() && !parts.empty()))
            continue;
        // A ".." removes the part before it unless that is a drive or another "..", in which case
        // it is kept as text. "c:\opt\bad\..\worse\.\named.exe" becomes "c:\opt\worse\named.exe".
        if (part == L".." && !parts.empty() && parts.back() != L".." && !parts.back().empty() &&
            parts.back().back() != L':') {
            parts.pop_back();
            continue;
        }
        if (!part.empty())
            parts.push_back(part);
    }
    std::wstring out = rooted ? L"\\" : L"";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += L'\\';
        out += parts[i];
    }
    return out;
}

CProcessAnalyser::CProcessAnalyser() {
    if (HMODULE kernel = LoadLibraryW(L"kernel32.dll")) {
        m_disableRedirection =
            reinterpret_cast<BOOLFN>(GetProcAddress(kernel, "Wow64DisableWow64FsRedirection"));
        m_revertRedirection =
            reinterpret_cast<REVERTFN>(GetProcAddress(kernel, "Wow64RevertWow64FsRedirection"));
    }
    // These calls must follow the two lookups above, because RegisterMacro and ReadFolder test the
    // pointers to learn whether redirection can be switched.
    RegisterMacro(L"%SYSTEM32%", CSIDL_SYSTEM, RedirectionOff);
    RegisterMacro(L"%SYSTEM32(x86)%", CSIDL_SYSTEM, Usual);
    RegisterMacro(L"%SYSTEM32(any)%", CSIDL_SYSTEM, Both);
    RegisterMacro(L"%ProgramFiles%", CSIDL_PROGRAM_FILES, RedirectionOff);
    RegisterMacro(L"%ProgramFiles(x86)%", CSIDL_PROGRAM_FILES, Usual);
    RegisterMacro(L"%ProgramFiles(any)%", CSIDL_PROGRAM_FILES, Both);
}

// Redirection is a setting of the calling thread, so it is put back on the normal and the throwing
// path alike; otherwise later file access on this thread would keep the switched view. When
// switching is impossible, the folder is read with redirection as it stands.
std::wstring CProcessAnalyser::ReadFolder(int csidl, bool redirectionOff) {
    bool switched = false;
    PVOID previous = nullptr;
    if (redirectionOff && m_disableRedirection && m_revertRedirection)
        switched = m_disableRedirection(&previous) != FALSE;
    std::wstring folder;
    try {
        folder = QCL::NativePath(QCL::GetFolderPath(csidl, nullptr, SHGFP_TYPE_CURRENT));
    } catch (...) {
        if (switched)
            m_revertRedirection(previous);
        throw;
    }
    if (switched)
        m_revertRedirection(previous);
    return Lower(NormalisePath(folder));
}

void CProcessAnalyser::RegisterMacro(const std::wstring& name, int csidl, int which) {
    std::vector<std::wstring> folders;
    bool both = m_disableRedirection && m_revertRedirection;
    try {
        // Both yields two folders, or one when redirection cannot be switched, since the second
        // read would merely repeat the first.
        if (which == RedirectionOff || (which == Both && both))
            folders.push_back(ReadFolder(csidl, true));
        if (which == Usual || which == Both)
            folders.push_back(ReadFolder(csidl, false));
    } catch (const std::exception&) {
        // A folder outside every drive matches no process; the service still starts.
        folders.clear();
    }
    // A macro whose folder could not be read is still registered, but with no folders, so
    // CheckProcess finds nothing to compare through it.
    m_macros.emplace_back(name, std::move(folders));
}

bool CProcessAnalyser::LoadDatabase(const std::wstring& containerPath) {
    std::string content;
    try {
        if (!ReadPackageContainer(content, containerPath))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    return LoadDatabaseText(std::move(content));
}

// The text is taken by value because rapidxml parses in place and writes into the buffer. Nodes
// point into it, so what is kept is copied into the local lists.
bool CProcessAnalyser::LoadDatabaseText(std::string text) {
    ParsedList system, enemy;
    try {
        text.push_back('\0');
        rapidxml::xml_document<char> document;
        document.parse<rapidxml::parse_default>(text.data());
        const Node* root = document.first_node("ProcessAnalyser", 0, false);
        if (!root)
            return false;
        const rapidxml::xml_attribute<char>* version = root->first_attribute("version", 0, false);
        if (!version)
            return false;
        // strtol reports overflow through errno, hence the reset. The whole value must be the
        // number: "1" passes, while "", "1.0" and "2" are refused. The default parse flags end
        // values with a zero, which strtol needs.
        errno = 0;
        char* end = nullptr;
        long number = std::strtol(version->value(), &end, 10);
        if (errno || end == version->value() || *end || number != 1)
            return false;
        if (const Node* list = root->first_node("SysApplications", 0, false)) {
            if (!Attribute(system.defaultName, list, "defThreatName"))
                return false;
            ReadEntries(system, list, "SysApp");
        }
        if (const Node* list = root->first_node("EnemyApplications", 0, false)) {
            Attribute(enemy.defaultName, list, "defThreatName");
            ReadEntries(enemy, list, "EnemyApp");
        }
    } catch (const std::exception&) {
        return false;  // rapidxml::parse_error among them
    }

    // Nothing is refused from here on, so both lists change together and a check sees either the
    // old pair or the new one.
    std::lock_guard<std::mutex> lock(m_lock);
    m_systemDefault = system.defaultName;
    m_enemyDefault = enemy.defaultName;
    m_systemApps.clear();
    for (const auto& [path, threat] : system.entries) {
        std::wstring folder, name;
        SplitPath(Lower(path), folder, name);
        // The name alone is the key, so a later entry with the same name replaces the earlier one
        // and its expected folder.
        m_systemApps[name] = {folder, threat};
    }
    m_enemyApps.clear();
    for (const auto& [path, threat] : enemy.entries)
        m_enemyApps[NormalisePath(Lower(path))] = threat;
    return true;
}

bool CProcessAnalyser::CheckProcess(DWORD processId, const std::wstring& imagePath,
                                    std::wstring& threatName) {
    return CheckProcess(processId, imagePath, &threatName);
}

// The lock is taken here and not in the forwarding overload, as a std::mutex must not be locked
// twice by one thread. A null threatName asks for the verdict alone.
bool CProcessAnalyser::CheckProcess(DWORD processId, const std::wstring& imagePath,
                                    std::wstring* threatName) {
    std::lock_guard<std::mutex> lock(m_lock);
    std::wstring path = NormalisePath(Lower(imagePath));
    std::wstring folder, name;
    SplitPath(path, folder, name);
    auto report = [&](const std::wstring& own, const std::wstring& fallback) {
        if (threatName)
            *threatName = own.empty() ? fallback : own;
        return false;
    };

    // The full path goes first, so its threat name wins over that of a bare-name entry. The second
    // lookup matches entries stored without a folder.
    auto enemy = m_enemyApps.find(path);
    if (enemy == m_enemyApps.end())
        enemy = m_enemyApps.find(name);
    if (enemy != m_enemyApps.end())
        return report(enemy->second, m_enemyDefault);

    auto system = m_systemApps.find(name);
    if (system == m_systemApps.end())
        return true;
    const std::wstring& expected = system->second.first;
    std::wstring expectedLower = Lower(expected);
    for (const auto& [macro, folders] : m_macros) {
        // The closing percent sign keeps "%system32%" from matching inside "%system32(any)%". The
        // entry "%system32%\svchost.exe" has "%system32%" as its expected folder, so the candidate
        // becomes the macro's folder itself.
        size_t at = expectedLower.find(Lower(macro));
        if (at == std::wstring::npos)
            continue;
        for (const auto& macroFolder : folders) {
            std::wstring candidate = expected;
            candidate.replace(at, macro.size(), macroFolder);
            if (EqualIgnoreCase(candidate, folder))
                return true;
        }
    }

    std::wstring expanded;
    // Variables such as %USERPROFILE% differ between users, so they are expanded with the token of
    // the process being checked. If the process or its token cannot be opened, expanded stays
    // empty and the program is reported.
    QCL::Handle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    HANDLE token = nullptr;
    if (process && OpenProcessToken(process.Get(), TOKEN_QUERY | TOKEN_IMPERSONATE, &token)) {
        QCL::Handle tokenHolder(token);
        expanded = expected;
        if (ExpandEnvironmentForUser(expanded, token))
            expanded = NormalisePath(expanded);
        else
            expanded.clear();
    }
    if (!expanded.empty() && EqualIgnoreCase(expanded, folder))
        return true;
    return report(system->second.second, m_systemDefault);
}
