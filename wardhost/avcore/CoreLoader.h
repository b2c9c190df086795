// Finds the newest usable engine copy in the Bases folder, loads it and loads newer ones on request.
#pragma once

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "wardhost/avcore/AvCore.h"

namespace AvCore {

class CCoreLoader {
public:
    // Candidates by descending version; an equal version added later replaces the folder.
    using CandidateMap = std::map<uint64_t, std::wstring, std::greater<uint64_t>>;

    // Throws std::runtime_error "No core can be loaded" when no candidate loads.
    CCoreLoader(const std::wstring& basesFolder, bool fullMode);
    ~CCoreLoader();
    CCoreLoader(const CCoreLoader&) = delete;
    CCoreLoader& operator=(const CCoreLoader&) = delete;

    std::shared_ptr<CAvCore> GetCore() const { return m_core; }
    std::wstring GetBasesVersion();
    // Under the loader lock: a reload on another thread may be writing it.
    std::wstring GetCoreFolder() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_coreFolder;
    }
    // Loads the newest usable candidate unless it is already loaded; false when none loads.
    bool Reload();
    // Starts the engine's deferred merge; always false.
    bool StartMerge();

    // The engine copies of a Bases folder: its "base-<n>" subfolders, then the folder itself.
    static CandidateMap CollectCandidates(const std::wstring& basesFolder);

    // Whether an engine file or folder may be loaded into the service. When the service runs as root,
    // the object must be its own (root's), not writable by group or others, and no symbolic link (the
    // ownership is read without following links, so a link cannot lend a trusted target's owner).
    // Otherwise every existing object is trusted. On refusal, reason says why.
    static bool IsTrustedForLoading(const std::wstring& path, std::string& reason);

    // version text, engine information value: after a deferred merge, on the merge thread
    boost::signals2::signal<void(const std::wstring&, uint32_t)> engineUpdatedSignal;
    // version text: after each load that changed the engine
    boost::signals2::signal<void(const std::wstring&)> basesLoadedSignal;

private:
    static void AddCandidate(CandidateMap& candidates, const std::wstring& folder);
    bool LoadFolder(const std::wstring& folder);
    void WritePointerFile(const std::wstring& folder);
    // The folder avbd.cur names; empty without one.
    std::wstring ReadPointerFile() const;
    // Keeps the loaded folder, the one in use before, the two newest candidates and the pointer file.
    void CleanBasesFolder(const CandidateMap& candidates);
    void OnEngineUpdated(uint32_t value);

    const std::wstring m_basesFolder;
    std::wstring m_coreFolder;   // guarded by m_lock
    std::wstring m_folderInUse;  // what avbd.cur named when the loader started
    mutable std::mutex m_lock;   // guards the version text, the current folder and the version number
    std::wstring m_basesVersion;
    std::shared_ptr<CAvCore> m_core;  // set once, during construction
    uint64_t m_version = 0;
    bool m_fullMode;
    boost::signals2::scoped_connection m_infoConnection;
};

}  // namespace AvCore
