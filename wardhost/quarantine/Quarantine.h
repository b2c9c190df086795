// CQuarantine: the table of quarantined objects, one container file each in "TLV.QUAR" at the root of a
// disk; loads every fixed disk's containers on threads of their own and adds, restores and deletes.
#pragma once

#include "telvar/NoFollow.h"

#include <windows.h>

#include <boost/signals2/signal.hpp>
#include <boost/thread/thread.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "wardhost/avcore/Threat.h"
#include "wardhost/quarantine/Entry.h"
#include "wardhost/quarantine/QuarantineErrors.h"

namespace Quarantine {

class CQuarantine {
public:
    // Raised after the mutex is released, on the thread that caused them (loaders included).
    boost::signals2::signal<void(int32_t, const Entry&)> EntryAdded;
    boost::signals2::signal<void(int32_t)> EntryRemoved;
    boost::signals2::signal<void()> LoadingStarted;
    boost::signals2::signal<void()> LoadingFinished;

    // Attaches every fixed disk from c to z and returns while their loaders run.
    CQuarantine();
    // Attaches nothing, so that listeners can connect before AttachDisk starts any loader.
    struct NoDisks {};
    explicit CQuarantine(NoDisks);
    // Stops every loader at its next interruption point and waits for it.
    ~CQuarantine();
    CQuarantine(const CQuarantine&) = delete;
    CQuarantine& operator=(const CQuarantine&) = delete;

    void AttachDisk(wchar_t letter);
    // Quarantines the file at the threat's path, reached without following links; the file itself stays,
    // callers delete it (DeleteFileNoFollowW with `copied`, the file that went into the container).
    int32_t Add(const AvCore::Threat& threat, int32_t source, Platform::FileIdentity* copied = nullptr);
    // Writes the entry's first object to `destination`; the entry and its container stay.
    void Restore(int32_t id, const std::wstring& destination, bool overwrite);
    // Forgets the entry and deletes its container; an unknown id does nothing.
    void Delete(int32_t id);
    bool GetEntry(int32_t id, Entry& entry);
    void GetEntries(EntryMap& entries);
    // -1 when no loading is counted, else 0 to 100.
    int32_t GetProgress();

private:
    void LoaderThread(wchar_t letter);
    void LoadDisk(wchar_t letter);
    void LoadContainer(const std::wstring& path);
    int32_t RegisterEntry(const Entry& entry);
    wchar_t ChooseDisk(const std::wstring& path);

    EntryMap m_entries;
    std::map<wchar_t, std::shared_ptr<boost::thread>> m_disks;  // lower-case letter -> its loader
    std::mutex m_lock;  // guards the maps, m_lastId, m_runningLoaders and m_idle; never held for file work
    int32_t m_lastId = 0;
    int32_t m_runningLoaders = 0;
    bool m_idle = true;
    volatile LONG m_total = 0;  // files counted by the loaders; interlocked only
    volatile LONG m_done = 0;   // files handled by the loaders; interlocked only
};

}  // namespace Quarantine
