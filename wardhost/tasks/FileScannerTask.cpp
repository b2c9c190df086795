#include "wardhost/tasks/FileScannerTask.h"

#include "qcl/Log.h"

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

QarvinAV::TaskResult CFileScanner::Work() {
    std::shared_ptr<AvCore::CAvCoreScanner> scanner =
        m_core ? m_core->CreateScanner(m_scanMask, m_scanOptions.data(), [this] { return CheckPoint(); })
               : nullptr;
    if (!scanner)
        return CheckPoint() ? QarvinAV::TaskResultAborted : QarvinAV::TaskResultFailed;

    // Both connections end with the scanner, which goes when Work returns.
    boost::signals2::scoped_connection progress = scanner->progressSignal.connect(
        [this, &scanner](const wchar_t* path, AvCore::ObjectType type, bool flag) {
            OnEngineObject(*scanner, path, type, flag);
        });
    boost::signals2::scoped_connection threats =
        scanner->threatSignal.connect([this](const AvCore::Threat& threat) { ThreatFound(threat); });

    DWORD attributes = GetFileAttributesW(m_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return QarvinAV::TaskResultFailed;

    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        std::wstring folder = m_path;
        if (folder.empty() || folder.back() != L'\\')
            folder += L'\\';
        return ScanFolder(*scanner, folder, 0.0, 100.0) ? QarvinAV::TaskResultFinished
                                                        : QarvinAV::TaskResultAborted;
    }
    // A stop during the one file's scan only cuts that scan short; the target still counts as done.
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        NotScanned(m_path);
    else
        ScanOne(*scanner, m_path);
    return QarvinAV::TaskResultFinished;
}

bool CFileScanner::IsSkipped(const std::wstring& path) {
    return m_skipList && m_skipList->IsSkipped(path, nullptr);
}

// FIFOs, sockets, devices, links and mount points are neither opened nor followed: they count as not
// scanned.
void CFileScanner::NotScanned(const std::wstring& path) {
    ObjectScanned(path, AvCore::ObjectTypeFile, true);
}

bool CFileScanner::ScanOne(AvCore::CAvCoreScanner& scanner, const std::wstring& path) {
    ObjectProcessing(path, AvCore::ObjectTypeFile);
    bool skipped = IsSkipped(path);
    if (!skipped) {
        m_current = path;
        // The path is settled here: the engine scanner asks the skip list only about a detection's name.
        scanner.ScanCheckedFile(path);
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
    ObjectProcessing(folder, AvCore::ObjectTypeFile);
    if (IsSkipped(folder)) {
        ObjectScanned(folder, AvCore::ObjectTypeFile, true);
        return true;
    }
    ProgressChanged(low);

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
            if (CheckPoint()) {
                FindClose(search);
                return false;
            }
            if (IsDots(entry))
                continue;
            if (IsReparsePoint(entry) || (entry.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)) {
                NotScanned(folder + entry.cFileName);
                continue;
            }
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                double start = low, end = high;
                if (n > 0) {
                    start = low + (high - low) * static_cast<double>(k) / static_cast<double>(n);
                    end = low + (high - low) * static_cast<double>(k + 1) / static_cast<double>(n);
                }
                if (!ScanFolder(scanner, folder + entry.cFileName + L"\\", start, end)) {
                    FindClose(search);
                    return false;
                }
            } else {
                ScanOne(scanner, folder + entry.cFileName);
            }
            ++k;
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }

    ProgressChanged(high);
    ObjectScanned(folder, AvCore::ObjectTypeFile, false);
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
