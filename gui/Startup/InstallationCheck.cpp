/*
 * Reports the skin file if it cannot be opened for reading. The public check finds the program's
 * own folder and passes it to the variant that takes a folder.
 */
#include "gui/Startup/InstallationCheck.h"

#include <windows.h>

#include "gui/Shell/FileHelpers.h"

void CInstallationChecker::CheckInstallation(std::vector<std::string>& missing) const {
    std::string self = GetModuleFolderFilePath(nullptr, "");
    // Drops the trailing backslash, because the callee adds its own before "ui.xml".
    CheckInstallationIn(self.empty() ? self : self.substr(0, self.size() - 1), missing);
}

void CInstallationChecker::CheckInstallationIn(const std::string& folder,
                                               std::vector<std::string>& missing) const {
    missing.clear();
    std::string skin = folder.empty() ? std::string() : folder + "\\ui.xml";
    // A folder of that name opens as no file: it counts as missing too.
    HANDLE file = CreateFileA(skin.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    bool readable = file != INVALID_HANDLE_VALUE;
    if (readable) {
        BY_HANDLE_FILE_INFORMATION info{};
        readable =
            GetFileInformationByHandle(file, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        CloseHandle(file);
    }
    // When the folder is unknown, the entry added is an empty string, so the result still signals
    // a problem.
    if (skin.empty() || !readable)
        missing.push_back(skin);
}
