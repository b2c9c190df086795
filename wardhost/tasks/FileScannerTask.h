// CFileScanner: the simple task that scans one file or one folder tree with the scanning engine.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <atomic>
#include <optional>
#include <string>

#include "telvar/FileOwner.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/avcore/ISkipList.h"
#include "wardhost/avcore/ScanOptions.h"
#include "wardhost/tasks/SimpleTask.h"

class CFileScanner : public CSimpleTask {
public:
    // The eight values handed to the engine with the flags mask when the scanner is created.
    using OptionsBlock = AvCore::ScanOptionsBlock;

    // Without a skip list nothing counts as skipped.
    CFileScanner(const std::wstring& path, std::shared_ptr<AvCore::CAvCore> core,
                 std::shared_ptr<AvCore::ISkipList> skipList, DWORD scanMask,
                 const OptionsBlock& scanOptions);
    ~CFileScanner() override;

    // Finished, Aborted (a folder walk that a stop ended) or Failed (no engine scanner, no target, or a
    // file the engine could not scan: such a file is never counted clean).
    QarvinAV::TaskResult Work() override;
    void Stop() override;
    void Pause() override;

    // Engine scanners for the files of a folder walk. 0 (the default) takes HKLM "Software\Telvar
    // Fullguard" "ScanThreads", else one per core; 1 scans every file on the task's own thread. Whatever
    // the count, the signals are raised on the task's thread in the order of the one-thread walk.
    void SetScanThreads(unsigned count) { m_threads = count; }
    unsigned GetScanThreads() const;
    // Engine handles a walk leaves free when it takes extra scanners: other tasks and the real-time
    // workers always find that many.
    static constexpr size_t kHandlesLeftFree = 16;

    // The target as given; the factory's callers and tests read it back.
    const std::wstring& GetTargetPath() const { return m_path; }
    DWORD GetScanMask() const { return m_scanMask; }
    const OptionsBlock& GetScanOptions() const { return m_scanOptions; }
    // Files of the last run that the engine could not scan.
    uint64_t UnscannedFiles() const { return m_unscanned.load(); }
    // Limits the scan to what the account could read itself: a file or folder it could not is skipped and
    // counted, without its name, and nothing inside it is looked at. None: everything (the default).
    void SetReader(const std::optional<Platform::AccountIds>& reader) { m_reader = reader; }

protected:
    // Scans one file; always true.
    void NotScanned(const std::wstring& path);
    bool ScanOne(AvCore::CAvCoreScanner& scanner, const std::wstring& path);
    // Walks one folder (ending in "\") that covers low..high percent; false when a stop ended it.
    bool ScanFolder(AvCore::CAvCoreScanner& scanner, const std::wstring& folder, double low, double high);
    // Every object the engine reports during a scan (archive members among them).
    void OnEngineObject(AvCore::CAvCoreScanner& scanner, const wchar_t* path, AvCore::ObjectType type,
                        bool flag);

private:
    class CPool;

    bool IsSkipped(const std::wstring& path);
    // After each engine scan of a file: a failure is counted and logged (not after a stop, which cuts
    // scans short on purpose).
    void CheckScanned(AvCore::CAvCoreScanner& scanner, const std::wstring& path);
    // A walk that found files it could not scan has failed, and says how many.
    QarvinAV::TaskResult Outcome(QarvinAV::TaskResult result);
    // The walk's output: raised at once on one thread, queued in walk order behind the files in the pool.
    void EmitProcessing(const std::wstring& path);
    void EmitScanned(const std::wstring& path, bool skipped);
    void EmitProgress(double percent);
    bool WalkCheckPoint();
    void WalkFile(AvCore::CAvCoreScanner& scanner, const std::wstring& path);
    // Whether the reader (if any) could read the entry; the walk has checked the folders above.
    bool ReaderMayRead(const std::wstring& path, bool wholePath);
    // Above what the engine scans: reported "not scanned (too large)" and counted skipped, never clean.
    static bool IsTooLarge(DWORD sizeHigh, DWORD sizeLow);
    void TooLarge(const std::wstring& path);

    const std::wstring m_path;
    std::shared_ptr<AvCore::CAvCore> m_core;
    std::shared_ptr<AvCore::ISkipList> m_skipList;
    const DWORD m_scanMask;
    const OptionsBlock m_scanOptions;
    std::wstring m_current;  // the file the engine is scanning now, empty between files
    unsigned m_threads = 0;
    std::atomic<uint64_t> m_unscanned{0};
    std::mutex m_poolLock;    // guards m_pool against Stop and Pause from other threads
    CPool* m_pool = nullptr;  // while a walk scans on several threads
    std::optional<Platform::AccountIds> m_reader;
};
