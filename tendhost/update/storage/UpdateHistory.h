// CUpdateHistory: the update runs since the auxiliary service started, oldest first, in memory only, for
// AuxServiceRpc GetUpdaterHistorySize and GetUpdaterHistoryEntry.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "RpcInterfaces_types.h"

class CUpdateHistory {
public:
    // The process's history, built on first use.
    static CUpdateHistory& Instance();

    CUpdateHistory() = default;
    CUpdateHistory(const CUpdateHistory&) = delete;
    CUpdateHistory& operator=(const CUpdateHistory&) = delete;

    // A run starts; a run begun and not ended is overwritten.
    void Begin(const std::string& commandLine);
    void SetNewVersion(const std::string& version);
    // The run ends; recorded once, and only when it was begun.
    void End(bool succeeded);
    int32_t GetSize();
    // False for an index out of range, with `entry` left as it was.
    bool GetEntry(int32_t index, QarvinAV::UpdaterHistoryEntry& entry);

    // The value of `key` ("-ProductVersion=") in a command line: quoted, or to the next blank or the end.
    static std::string OptionValue(const std::string& commandLine, const std::string& key);

private:
    // Written by the run's own threads only, outside the lock.
    std::string m_commandLine;
    int64_t m_startTime = 0;
    std::string m_newVersion;

    std::mutex m_lock;  // guards m_entries and m_inProgress
    std::vector<QarvinAV::UpdaterHistoryEntry> m_entries;
    bool m_inProgress = false;
};
