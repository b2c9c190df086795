// The repair: the installed engine files and signature bases are checked against the file list of the
// update server's answer, and reinstalled from the server through a check-version updater when a file is
// missing or damaged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tendhost/update/UpdateHandler.h"
#include "tendhost/update/repair/VSUpdater.h"

struct RFileEntry {
    std::string name;
    int32_t crc = 0;  // 0: not known, only the file's existence is checked
};

// A set of file names with expected CRC-32 values.
class RFiles {
public:
    virtual ~RFiles() = default;
    virtual void Init() {}
    virtual bool Accepts(const std::string&) const { return false; }

    // Case-insensitive; null when absent.
    const RFileEntry* Find(const std::string& name) const;
    void Add(const RFileEntry& entry);
    // Only for accepted names: appends an absent one, else updates the CRC.
    void AddOrUpdate(const RFileEntry& entry);
    // 1 complete, 2 a file is missing, 3 a CRC differs, 4 a CRC could not be computed.
    int32_t Check(const std::string& folder) const;
    const std::vector<RFileEntry>& Entries() const { return m_entries; }

    static constexpr int32_t kComplete = 1, kMissing = 2, kCrcDiffers = 3, kCrcUnreadable = 4;

protected:
    // Where Check looks for an entry, and whether it compares the entry's CRC.
    virtual std::string PathOf(const std::string& folder, const RFileEntry& entry) const;
    virtual bool ComparesCrc(const RFileEntry& entry) const { return entry.crc != 0; }

    std::vector<RFileEntry> m_entries;
};

// Signature bases: "vs??????.dat".
class RBases : public RFiles {
public:
    bool Accepts(const std::string& name) const override;
};

// The scanning engine's program, libraries and bases version files.
class RCoreFiles : public RFiles {
public:
    RCoreFiles() { RCoreFiles::Init(); }
    void Init() override;
    bool Accepts(const std::string& name) const override { return Find(name) != nullptr; }

protected:
    std::string PathOf(const std::string& folder, const RFileEntry& entry) const override;
    bool ComparesCrc(const RFileEntry& entry) const override;
};

// An engine starter that runs on the calling thread without banners and collects the "File" lines of the
// server's answer.
class CVSUpdaterChVer : public CVSUpdater {
public:
    CVSUpdaterChVer(const std::string& logPath, uint32_t machineId);
    int Run(const std::string& commandLine);
    void SetFileList(std::vector<RFileEntry>* list) { m_fileList = list; }

protected:
    void OnEngineEnded(UpdateEngine::CUpdaterEngine& engine) override;

private:
    std::vector<RFileEntry>* m_fileList = nullptr;  // not owned
};

// An update handler for one synchronous run: the repair's check and update.
class CUpdateHandlerChVer : public CUpdateHandler {
public:
    explicit CUpdateHandlerChVer(CUpdateGui* gui);
    ~CUpdateHandlerChVer();
    void SetFileList(std::vector<RFileEntry>* list) { m_checkStarter->SetFileList(list); }
    // Runs the command line on this thread; sinks only when `notifications` is set.
    int Run(const std::string& commandLine, bool notifications);

    // Deletes every entry of the Bases folder but "avbd.cur", the current folder and dot names.
    static void CleanUpBases();

private:
    class DownloadCallbackChVer;
    class ScriptCallbackChVer;
    std::shared_ptr<CVSUpdaterChVer> m_checkStarter;
    std::unique_ptr<CDownloadNotifications> m_chverDownloads;
    std::unique_ptr<CScriptNotifications> m_chverScripts;
    QarvinSysVarHandler m_chverVariables;
};

class CRepairChecker {
public:
    // `gui` receives OnRepairProcess; it outlives the checker (null: nobody listens).
    explicit CRepairChecker(CUpdateGui* gui) : m_gui(gui) {}
    // True when a repair was run. Callers must not overlap calls.
    bool StartRepair();

    // The two command lines, for the server at `server`.
    static std::string CheckCommandLine(const std::string& server);
    static std::string UpdateCommandLine(const std::string& server);
    // HKLM "Software\Telvar Fullguard" "UpdateServer", else the maker's update server.
    static std::string DefaultUpdateServer();

    const RBases& Bases() const { return m_bases; }
    const RCoreFiles& CoreFiles() const { return m_coreFiles; }

private:
    CUpdateGui* m_gui;
    RBases m_bases;
    RCoreFiles m_coreFiles;
    std::vector<RFileEntry> m_serverFiles;  // appended to by every repair
};
