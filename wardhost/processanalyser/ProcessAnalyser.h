// Recognises running programs by where they run from: enemy applications wherever they are, and
// programs that carry a system program's name outside its one folder.
#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "wardhost/activethreats/MemRescanner.h"

class CProcessAnalyser : public IProcessAnalyser {
public:
    // Reads the macro folders from the shell.
    CProcessAnalyser();

    // Replaces both lists from a package container holding the XML database; false (lists kept) when it
    // cannot be read or parsed.
    bool LoadDatabase(const std::wstring& containerPath);
    // Replaces both lists from the database text itself.
    bool LoadDatabaseText(std::string text);
    // True when the process is clean; otherwise threatName receives the threat's name.
    bool CheckProcess(DWORD processId, const std::wstring& imagePath, std::wstring& threatName) override;
    bool CheckProcess(DWORD processId, const std::wstring& imagePath, std::wstring* threatName);

private:
    using BOOLFN = BOOL(WINAPI*)(PVOID*);
    using REVERTFN = BOOL(WINAPI*)(PVOID);
    std::wstring ReadFolder(int csidl, bool redirectionOff);
    void RegisterMacro(const std::wstring& name, int csidl, int which);

    std::map<std::wstring, std::pair<std::wstring, std::wstring>> m_systemApps;
    std::wstring m_systemDefault;
    std::map<std::wstring, std::wstring> m_enemyApps;
    std::wstring m_enemyDefault;
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> m_macros;
    std::mutex m_lock;
    BOOLFN m_disableRedirection = nullptr;
    REVERTFN m_revertRedirection = nullptr;
};

// A Windows path with "." elements removed and each element followed by ".." dropped with it.
std::wstring NormalisePath(const std::wstring& path);
