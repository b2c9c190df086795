// The list of software that conflicts with the product, shipped scrambled as "tlincomp.dat".
#pragma once

#include <string>
#include <vector>

class CLspManager {
public:
    virtual ~CLspManager() = default;
};

class CCompetitorsManager {
public:
    // Appends the file's entries; false, the list as it was, when the file cannot be opened.
    bool Load(const std::string& path);
    const std::vector<std::string>& Entries() const { return m_entries; }

private:
    std::vector<std::string> m_entries;
};

// Undoes (and, being an exclusive-or, makes) the scrambling of the shipped list.
void DescrambleBuffer(char* data, size_t length);

// The main window's member: loads the list from the product data folder when made.
class CCompatibilityChecks {
public:
    CCompatibilityChecks();
    const std::vector<std::string>& Competitors() const { return m_competitors.Entries(); }

private:
    CCompetitorsManager m_competitors;
    CLspManager m_lsp;
};

// "conflicts.log" in the product's log folder.
std::string GetConflictsLogPath();
