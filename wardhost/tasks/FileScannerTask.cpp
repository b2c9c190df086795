#include "wardhost/tasks/FileScannerTask.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "qcl/Log.h"
#include "wardhost/avcore/ScanOptions.h"

namespace {
const wchar_t kProductKey[] = L"Software\\Telvar Fullguard";
constexpr unsigned kMaxThreads = 64;
// Files queued or being scanned per worker, and walk output (folders, progress) queued behind them.
constexpr size_t kFilesPerWorker = 4;
constexpr size_t kOutputPerWorker = 64;

// One piece of the walk's output, in walk order. A file not skipped is scanned by a worker, which records
// what the engine reported; the task's thread replays it as the one-thread walk would have raised it.
struct WalkOutput {
    enum Kind { Processing, Scanned, Progress, Check, File } kind = Check;
    std::wstring path;
    bool skipped = false;
    double percent = 0.0;
    struct EngineObject {
        std::wstring name;
        bool threat = false;
        AvCore::Threat record;
    };
    std::vector<EngineObject> objects;  // File: each object the engine reported, in order
    bool found = false;                 // File: the file itself is a detection
    AvCore::Threat record;
    bool done = true;  // File: guarded by the pool's lock until set

    static WalkOutput Of(Kind kind, const std::wstring& path = {}, bool skipped = false,
                         double percent = 0.0) {
        WalkOutput output;
        output.kind = kind;
        output.path = path;
        output.skipped = skipped;
        output.percent = percent;
        return output;
    }
};

}  // namespace

class CFileScanner::CPool {
public:
    CPool(CFileScanner& task, std::vector<std::shared_ptr<AvCore::CAvCoreScanner>> scanners)
        : m_task(task),
          m_scanners(std::move(scanners)),
          m_fileLimit(kFilesPerWorker * m_scanners.size()),
          m_outputLimit(kOutputPerWorker * m_scanners.size()) {
        // Scanners without a thread go back at once; without any thread the walk cannot go on.
        try {
            for (auto& scanner : m_scanners)
                m_threads.emplace_back([this, scanner] { Worker(*scanner); });
        } catch (const std::system_error&) {
            m_scanners.resize(m_threads.size());
            if (m_threads.empty())
                throw;
        }
    }
    ~CPool() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_quit = true;
            m_jobs.clear();
        }
        m_workToDo.notify_all();
        for (auto& thread : m_threads)
            thread.join();
    }
    CPool(const CPool&) = delete;
    CPool& operator=(const CPool&) = delete;

    void Push(WalkOutput output) {
        auto item = std::make_unique<WalkOutput>(std::move(output));
        const bool job = item->kind == WalkOutput::File && !item->skipped;
        item->done = !job;
        std::lock_guard<std::mutex> lock(m_lock);
        if (item->kind == WalkOutput::File)
            ++m_files;
        if (job) {
            m_jobs.push_back(item.get());
            m_workToDo.notify_one();
        }
        m_output.push_back(std::move(item));
    }

    // Raises the finished output at the head of the queue. With `all` it waits for every file queued,
    // else only while the queue is full. True when a check point answered stop: the walk ends there.
    bool Drain(bool all) {
        while (true) {
            WalkOutput* head;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                if (m_output.empty())
                    return false;
                head = m_output.front().get();
                if (!head->done) {
                    const bool pause = m_task.PauseRequested();
                    if (!all && !pause && m_files < m_fileLimit && m_output.size() < m_outputLimit)
                        return false;
                    m_changed.wait(lock, [&] {
                        return head->done || m_task.PauseRequested() || m_task.StopRequested();
                    });
                    if (!head->done) {
                        // A pause or stop takes hold while the head file is still being scanned.
                        lock.unlock();
                        if (m_task.CheckPoint())
                            return true;
                        continue;
                    }
                }
            }
            const bool stop = Raise(*head);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                if (head->kind == WalkOutput::File)
                    --m_files;
                m_output.pop_front();
            }
            if (stop)
                return true;
        }
    }

    // A pause or stop request, for a Drain waiting on a file.
    void Wake() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_changed.notify_all();
    }

private:
    void Worker(AvCore::CAvCoreScanner& scanner) {
        WalkOutput* current = nullptr;
        // Only recorded here: the task's thread raises everything, so listeners see one thread.
        boost::signals2::scoped_connection progress =
            scanner.progressSignal.connect([&](const wchar_t* path, AvCore::ObjectType, bool) {
                current->objects.push_back({path ? path : L"", false, {}});
                if (m_task.PauseRequested())
                    m_task.WaitWhileRequestedPause();
                if (m_task.StopRequested())
                    scanner.Stop();
            });
        boost::signals2::scoped_connection threats =
            scanner.threatSignal.connect([&](const AvCore::Threat& threat) {
                // A member's detection follows its object's event; the file's own comes at the end.
                if (threat.isContainer && !current->objects.empty()) {
                    current->objects.back().threat = true;
                    current->objects.back().record = threat;
                } else {
                    current->found = true;
                    current->record = threat;
                }
            });
        while (true) {
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_workToDo.wait(lock, [&] { return m_quit || !m_jobs.empty(); });
                if (m_quit)
                    return;
                current = m_jobs.front();
                m_jobs.pop_front();
            }
            // After a stop the walk raises no more files; the queued ones are passed over.
            if (!m_task.StopRequested()) {
                scanner.ScanCheckedFile(current->path);
                m_task.CheckScanned(scanner, current->path);
            }
            std::lock_guard<std::mutex> lock(m_lock);
            current->done = true;
            m_changed.notify_all();
        }
    }

    // As the one-thread walk raises it; true when a check point of the walk answered stop.
    bool Raise(WalkOutput& output) {
        switch (output.kind) {
            case WalkOutput::Processing:
                m_task.ObjectProcessing(output.path, AvCore::ObjectTypeFile);
                return false;
            case WalkOutput::Scanned:
                m_task.ObjectScanned(output.path, AvCore::ObjectTypeFile, output.skipped);
                return false;
            case WalkOutput::Progress:
                m_task.ProgressChanged(output.percent);
                return false;
            case WalkOutput::Check:
                return m_task.CheckPoint();
            case WalkOutput::File:
                RaiseFile(output);
                return false;
        }
        return false;
    }

    // The engine's objects go through the same check points as on one thread. A stop at one of them ends
    // the engine's scan at the next object, so nothing after it is raised, the file's own verdict neither;
    // a stop at the last object leaves the verdict standing, as the engine does.
    void RaiseFile(WalkOutput& file) {
        m_task.ObjectProcessing(file.path, AvCore::ObjectTypeFile);
        if (!file.skipped) {
            bool stop = false, cut = false;
            for (WalkOutput::EngineObject& object : file.objects) {
                if (stop) {
                    cut = true;
                    break;
                }
                const bool inHand = object.name == file.path;
                if (!inHand)
                    m_task.ObjectProcessing(object.name, AvCore::ObjectTypeFile);
                if (m_task.CheckPoint())
                    stop = true;
                else if (!inHand)
                    m_task.ObjectScanned(object.name, AvCore::ObjectTypeFile, false);
                if (object.threat)
                    RaiseThreat(object.record);
            }
            if (file.found && !cut)
                RaiseThreat(file.record);
        }
        m_task.ObjectScanned(file.path, AvCore::ObjectTypeFile, file.skipped);
    }

    // Threat ids are given in the order the task reports them, as on one thread.
    void RaiseThreat(AvCore::Threat threat) {
        threat.id = AvCore::NextThreatId();
        m_task.ThreatFound(threat);
    }

    CFileScanner& m_task;
    std::vector<std::shared_ptr<AvCore::CAvCoreScanner>> m_scanners;
    const size_t m_fileLimit;
    const size_t m_outputLimit;
    std::mutex m_lock;
    std::condition_variable m_workToDo;  // a job queued, or the end
    std::condition_variable m_changed;   // a job done, or a wake-up
    std::deque<std::unique_ptr<WalkOutput>> m_output;
    std::deque<WalkOutput*> m_jobs;
    size_t m_files = 0;  // file entries in m_output
    bool m_quit = false;
    std::vector<std::thread> m_threads;
};

CFileScanner::CFileScanner(const std::wstring& path, std::shared_ptr<AvCore::CAvCore> core,
                           std::shared_ptr<AvCore::ISkipList> skipList, DWORD scanMask,
                           const OptionsBlock& scanOptions)
    : m_path(path),
      m_core(std::move(core)),
      m_skipList(std::move(skipList)),
      m_scanMask(scanMask),
      m_scanOptions(scanOptions) {
    QCL_LOG_DEBUG(QCL::Log::Get("main"), "CFileScanner::CFileScanner");
}

CFileScanner::~CFileScanner() {
    QCL_LOG_DEBUG(QCL::Log::Get("main"), "CFileScanner::~CFileScanner");
}

unsigned CFileScanner::GetScanThreads() const {
    if (m_threads)
        return std::min(m_threads, kMaxThreads);
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kProductKey, L"ScanThreads", RRF_RT_REG_DWORD, nullptr, &value,
                     &size) == ERROR_SUCCESS &&
        value > 0)
        return std::min<unsigned>(value, kMaxThreads);
    return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
}

void CFileScanner::Stop() {
    CSimpleTask::Stop();
    std::lock_guard<std::mutex> lock(m_poolLock);
    if (m_pool)
        m_pool->Wake();
}

void CFileScanner::Pause() {
    CSimpleTask::Pause();
    std::lock_guard<std::mutex> lock(m_poolLock);
    if (m_pool)
        m_pool->Wake();
}

void CFileScanner::CheckScanned(AvCore::CAvCoreScanner& scanner, const std::wstring& path) {
    if (!scanner.LastScanFailed() || StopRequested())
        return;
    ++m_unscanned;
    QCL_LOG_ERROR(QCL::Log::Get("main"), "Could not scan " << path);
}

QarvinAV::TaskResult CFileScanner::Outcome(QarvinAV::TaskResult result) {
    const uint64_t unscanned = m_unscanned.load();
    if (result != QarvinAV::TaskResultFinished || unscanned == 0)
        return result;
    QCL_LOG_ERROR(QCL::Log::Get("main"),
                  "Scan of " << m_path << " failed: " << unscanned << " files could not be scanned");
    return QarvinAV::TaskResultFailed;
}

QarvinAV::TaskResult CFileScanner::Work() {
    m_unscanned = 0;
    std::shared_ptr<AvCore::CAvCoreScanner> scanner =
        m_core ? m_core->CreateScanner(m_scanMask, m_scanOptions.data(), [this] { return CheckPoint(); })
               : nullptr;
    if (!scanner)
        return CheckPoint() ? QarvinAV::TaskResultAborted : QarvinAV::TaskResultFailed;

    DWORD attributes = GetFileAttributesW(m_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return QarvinAV::TaskResultFailed;
    // A target the caller could not read itself is counted and left alone.
    if (!ReaderMayRead(m_path, true)) {
        NotScanned(m_path);
        return QarvinAV::TaskResultFinished;
    }

    std::wstring folder;
    std::vector<std::shared_ptr<AvCore::CAvCoreScanner>> workers;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        folder = m_path;
        if (folder.empty() || folder.back() != L'\\')
            folder += L'\\';
        // Extra scanners only from handles to spare; they go back when the walk ends.
        const unsigned threads = GetScanThreads();
        if (threads > 1) {
            workers.push_back(scanner);
            while (workers.size() < threads) {
                auto extra = m_core->TryCreateScanner(m_scanMask, m_scanOptions.data(), kHandlesLeftFree);
                if (!extra)
                    break;
                workers.push_back(std::move(extra));
            }
            if (workers.size() == 1)
                workers.clear();
        }
    }
    if (!workers.empty()) {
        QCL_LOG_DEBUG(QCL::Log::Get("main"), "CFileScanner::Work: " << workers.size() << " engine scanners");
        CPool pool(*this, std::move(workers));
        {
            std::lock_guard<std::mutex> lock(m_poolLock);
            m_pool = &pool;
        }
        bool done = false;
        try {
            done = ScanFolder(*scanner, folder, 0.0, 100.0) && !pool.Drain(true);
        } catch (...) {
            std::lock_guard<std::mutex> lock(m_poolLock);
            m_pool = nullptr;
            throw;
        }
        std::lock_guard<std::mutex> lock(m_poolLock);
        m_pool = nullptr;
        return Outcome(done ? QarvinAV::TaskResultFinished : QarvinAV::TaskResultAborted);
    }

    // Both connections end with the scanner, which goes when Work returns.
    boost::signals2::scoped_connection progress = scanner->progressSignal.connect(
        [this, &scanner](const wchar_t* path, AvCore::ObjectType type, bool flag) {
            OnEngineObject(*scanner, path, type, flag);
        });
    boost::signals2::scoped_connection threats =
        scanner->threatSignal.connect([this](const AvCore::Threat& threat) { ThreatFound(threat); });

    if (!folder.empty())
        return Outcome(ScanFolder(*scanner, folder, 0.0, 100.0) ? QarvinAV::TaskResultFinished
                                                                : QarvinAV::TaskResultAborted);
    // A stop during the one file's scan only cuts that scan short; the target still counts as done.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        NotScanned(m_path);
    else if (GetFileAttributesExW(m_path.c_str(), GetFileExInfoStandard, &data) &&
             IsTooLarge(data.nFileSizeHigh, data.nFileSizeLow))
        TooLarge(m_path);
    else
        ScanOne(*scanner, m_path);
    return Outcome(QarvinAV::TaskResultFinished);
}

bool CFileScanner::IsSkipped(const std::wstring& path) {
    return m_skipList && m_skipList->IsSkipped(path, nullptr);
}

// FIFOs, sockets, devices, links and mount points are neither opened nor followed: they count as not
// scanned.
void CFileScanner::NotScanned(const std::wstring& path) {
    EmitScanned(path, true);
}

bool CFileScanner::ReaderMayRead(const std::wstring& path, bool wholePath) {
    return !m_reader || Platform::AccountMayReadW(path.c_str(), *m_reader, wholePath ? TRUE : FALSE);
}

bool CFileScanner::IsTooLarge(DWORD sizeHigh, DWORD sizeLow) {
    return ((static_cast<unsigned long long>(sizeHigh) << 32) | sizeLow) > AvCore::MaxScannedFileSize;
}

void CFileScanner::TooLarge(const std::wstring& path) {
    // The engine would call it clean unread: the report says what it is, and the task counts it skipped.
    QCL_LOG_WARN(QCL::Log::Get("taskReport"), path << ": not scanned (too large)");
    NotScanned(path);
}

void CFileScanner::EmitProcessing(const std::wstring& path) {
    if (m_pool)
        m_pool->Push(WalkOutput::Of(WalkOutput::Processing, path));
    else
        ObjectProcessing(path, AvCore::ObjectTypeFile);
}

void CFileScanner::EmitScanned(const std::wstring& path, bool skipped) {
    if (m_pool)
        m_pool->Push(WalkOutput::Of(WalkOutput::Scanned, path, skipped));
    else
        ObjectScanned(path, AvCore::ObjectTypeFile, skipped);
}

void CFileScanner::EmitProgress(double percent) {
    if (m_pool)
        m_pool->Push(WalkOutput::Of(WalkOutput::Progress, {}, false, percent));
    else
        ProgressChanged(percent);
}

// The walk goes on while the pool works through the files behind it; after a stop it waits for them
// all, so that the stop is met where the one-thread walk meets it.
bool CFileScanner::WalkCheckPoint() {
    if (!m_pool)
        return CheckPoint();
    m_pool->Push(WalkOutput::Of(WalkOutput::Check));
    return m_pool->Drain(StopRequested());
}

void CFileScanner::WalkFile(AvCore::CAvCoreScanner& scanner, const std::wstring& path) {
    if (!m_pool) {
        ScanOne(scanner, path);
        return;
    }
    m_pool->Push(WalkOutput::Of(WalkOutput::File, path, IsSkipped(path)));
}

bool CFileScanner::ScanOne(AvCore::CAvCoreScanner& scanner, const std::wstring& path) {
    ObjectProcessing(path, AvCore::ObjectTypeFile);
    bool skipped = IsSkipped(path);
    if (!skipped) {
        m_current = path;
        // The path is settled here: the engine scanner asks the skip list only about a detection's name.
        scanner.ScanCheckedFile(path);
        CheckScanned(scanner, path);
        m_current.clear();
    }
    ObjectScanned(path, AvCore::ObjectTypeFile, skipped);
    return true;
}

namespace {

bool IsDots(const WIN32_FIND_DATAW& entry) {
    return wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0;
}

// Junctions and symbolic links are neither followed nor scanned.
bool IsReparsePoint(const WIN32_FIND_DATAW& entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

bool CFileScanner::ScanFolder(AvCore::CAvCoreScanner& scanner, const std::wstring& folder, double low,
                              double high) {
    EmitProcessing(folder);
    if (IsSkipped(folder)) {
        EmitScanned(folder, true);
        return true;
    }
    EmitProgress(low);

    const std::wstring pattern = folder + L"*";
    WIN32_FIND_DATAW entry;

    // The count only shares out the progress among the subfolders.
    size_t n = 0;
    HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!IsDots(entry) && !IsReparsePoint(entry))
                ++n;
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }

    size_t k = 0;
    search = FindFirstFileW(pattern.c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (WalkCheckPoint()) {
                FindClose(search);
                return false;
            }
            if (IsDots(entry))
                continue;
            if (IsReparsePoint(entry) || (entry.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) {
                NotScanned(folder + entry.cFileName);
                continue;
            }
            if (!ReaderMayRead(folder + entry.cFileName, false)) {
                // Not the caller's to read: counted, but its name is not told.
                EmitScanned(std::wstring(), true);
            } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                double start = low, end = high;
                if (n > 0) {
                    start = low + (high - low) * static_cast<double>(k) / static_cast<double>(n);
                    end = low + (high - low) * static_cast<double>(k + 1) / static_cast<double>(n);
                }
                if (!ScanFolder(scanner, folder + entry.cFileName + L"\\", start, end)) {
                    FindClose(search);
                    return false;
                }
            } else if (IsTooLarge(entry.nFileSizeHigh, entry.nFileSizeLow)) {
                TooLarge(folder + entry.cFileName);
            } else {
                WalkFile(scanner, folder + entry.cFileName);
            }
            ++k;
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }

    EmitProgress(high);
    EmitScanned(folder, false);
    return true;
}

void CFileScanner::OnEngineObject(AvCore::CAvCoreScanner& scanner, const wchar_t* path, AvCore::ObjectType,
                                  bool) {
    const std::wstring name = path ? path : L"";
    // An engine that reports the file in hand as well is heard only for the check point: that file is
    // announced and counted once, by ScanOne.
    const bool inHand = !m_current.empty() && name == m_current;
    if (!inHand)
        ObjectProcessing(name, AvCore::ObjectTypeFile);
    // A pause takes hold inside the engine's work on one file, and a stop cuts that work short.
    if (CheckPoint())
        scanner.Stop();
    else if (!inHand)
        ObjectScanned(name, AvCore::ObjectTypeFile, false);
}
