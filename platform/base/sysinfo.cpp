// The reported Windows version.
#include <windows.h>

#include <cstring>

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    // The caller must fill in the exact size of the ANSI structure beforehand; the larger extended
    // structure is refused too.
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Version 6.1 build 7601 is Windows 7 with Service Pack 1.
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 7601;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
    std::strcpy(info->szCSDVersion, "Service Pack 1");
    return TRUE;
}
