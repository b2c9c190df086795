/*
 * Records finished update runs so that other threads can list them. A run goes through Begin,
 * optionally SetNewVersion, then End, which builds the entry from the saved command line and
 * appends it. The lock covers the list and the in-progress flag; the run's own details are used
 * outside it, so two runs must not overlap.
 */
#include "tendhost/update/storage/UpdateHistory.h"

#include <ctime>

#include "tendhost/common/Folders.h"

namespace {

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

CUpdateHistory& CUpdateHistory::Instance() {
    static CUpdateHistory history;
    return history;
}

// The first match of the key counts. A missing key and an empty value both give an empty string,
// and an opening quote without a closing one takes the rest of the line.
std::string CUpdateHistory::OptionValue(const std::string& commandLine, const std::string& key) {
    size_t at = commandLine.find(key);
    if (at == std::string::npos)
        return std::string();
    size_t start = at + key.size();
    if (start < commandLine.size() && commandLine[start] == '"') {
        size_t end = commandLine.find('"', start + 1);
        return commandLine.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    }
    // A value that ends the command line runs to its end.
    size_t end = commandLine.find(' ', start);
    return commandLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void CUpdateHistory::Begin(const std::string& commandLine) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_inProgress = true;
    }
    m_commandLine = commandLine;
    m_startTime = Now();
    // Cleared so that a run without a new version does not record the previous run's.
    m_newVersion.clear();
}

void CUpdateHistory::SetNewVersion(const std::string& version) {
    m_newVersion = version;
}

void CUpdateHistory::End(bool succeeded) {
    QarvinAV::UpdaterHistoryEntry entry;
    entry.newVersion = m_newVersion;
    entry.startTime = m_startTime;
    entry.endTime = Now();
    entry.succeeded = succeeded;
    entry.abbr = OptionValue(m_commandLine, "-ProductAbbreviation=");
    std::string oldVersion = OptionValue(m_commandLine, "-ProductVersion=");
    // A leading @ means the rest names a file whose first line holds the version. It is read
    // before the lock is taken, so a slow disk does not hold up the readers.
    if (!oldVersion.empty() && oldVersion[0] == '@')
        oldVersion = ReadFileFirstLine(oldVersion.substr(1));
    entry.oldVersion = oldVersion;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_inProgress)
        return;
    m_entries.push_back(std::move(entry));
    m_inProgress = false;
}

int32_t CUpdateHistory::GetSize() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int32_t>(m_entries.size());
}

bool CUpdateHistory::GetEntry(int32_t index, QarvinAV::UpdaterHistoryEntry& entry) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size())
        return false;
    // Copied under the lock, since a later push_back may move the entries.
    entry = m_entries[static_cast<size_t>(index)];
    return true;
}
