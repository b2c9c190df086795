// Whether the installation is complete enough to load the skin.
#pragma once

#include <string>
#include <vector>

class CInstallationChecker {
public:
    // The files that are missing or cannot be read, in the order found: the skin "ui.xml" beside the program.
    void CheckInstallation(std::vector<std::string>& missing) const;
    // The same for a program installed in `folder` (Windows path).
    void CheckInstallationIn(const std::string& folder, std::vector<std::string>& missing) const;
};
