// The suite's two drivers as the service manager knows them: driver 0 the file-system filter (Qsc.sys),
// driver 1 the packet filter (Qnf.sys). Images live in the Windows folder's system32\drivers and come from
// the program folder's QSC\x64 (QSC\w2k under WOW64).
#pragma once

#include <windows.h>

#include <string>

class DrvManager {
public:
    DrvManager();
    ~DrvManager() = default;
    DrvManager(const DrvManager&) = delete;
    DrvManager& operator=(const DrvManager&) = delete;

    // True when both driver services are registered and both images are present.
    bool CheckDrivers();
    // Installs driver 1, then driver 0; true when both succeeded.
    bool InstallDrivers();

    static std::wstring ServiceName(int index);
    static std::wstring ImagePath(int index);
    std::wstring SourceFolder() const;

private:
    bool IsRegistered(int index);
    bool InstallDriver(int index);

    using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
    IsWow64ProcessFn m_isWow64Process = nullptr;
    FARPROC m_disableRedirection = nullptr;
    FARPROC m_revertRedirection = nullptr;
};
