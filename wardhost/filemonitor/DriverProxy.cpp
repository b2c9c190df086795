/*
 * Connects the scanner to the filter driver: workers take file requests from a completion port,
 * scan the file, send a verdict back and report detections through a callback. The constructor
 * opens the driver, binds it to the port, starts a reporter thread for gaps in protection and then
 * the workers, each with its own scanner and message buffer. Close undoes this in a fixed order,
 * because all these threads use the driver handle. The remaining methods pack settings into byte
 * records or pass them straight to the driver library.
 */
#include "wardhost/filemonitor/DriverProxy.h"

#include <telvar/NoFollow.h>
#include <telvar/Utf16.h>

#include <cstring>
#include <vector>

#include "qcl/ComponentLoggers.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/avcore/AvCoreScanner.h"
#include "wardhost/filemonitor/FilemonException.h"

namespace Filemon {

// Stands in for a threat name when a scan failed, so the callback can tell a refused file from a
// detection.
const wchar_t kScanErrorName[] = L"scan error";

namespace {

// Engine options of the workers' scanners: words 0 and 1 zero, the others all set.
const DWORD kDefaultOptions[8] = {0,          0,          0xFFFFFFFF, 0xFFFFFFFF,
                                  0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
// Size of the drive name buffer and also the bound on a joined path, which must stay below it to
// leave room for a terminator.
constexpr size_t kDosPathSize = 32767;

// The search resumes behind the inserted text, so a replacement that contained the searched text
// could not loop forever.
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
    for (size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Four zero bytes, the path in UTF-16LE, then a two-byte terminator. The four characters of C:\a
// make 4 + 8 + 2 = 14 bytes.
std::vector<BYTE> PathRecord(const std::wstring& path) {
    std::string utf16 = Platform::EncodeUtf16LE(path);
    std::vector<BYTE> record(4, 0);
    record.insert(record.end(), utf16.begin(), utf16.end());
    record.insert(record.end(), {0, 0});
    return record;
}

// Which file the held name leads to; a detection inside a container names no file of its own.
void RecordIdentity(const wchar_t* heldName, AvCore::Threat& threat) {
    if (threat.type != AvCore::ObjectTypeFile || threat.isContainer)
        return;
    // Shares reading, writing and deletion, since the file may still be open elsewhere in any of
    // these ways. If the open fails, device and inode stay as they were.
    HANDLE file = CreateFileW(heldName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    Platform::FileIdentity identity{};
    if (Platform::GetFileIdentity(file, &identity)) {
        threat.device = identity.device;
        threat.inode = identity.inode;
    }
    CloseHandle(file);
}

}  // namespace

std::wstring CDriverProxy::RewritePath(std::wstring path) {
    ReplaceAll(path, L"\\??\\", L"\\\\?\\");
    ReplaceAll(path, L"\\Device\\Mup\\", L"\\\\");
    ReplaceAll(path, L"\\Device\\LanmanRedirector\\", L"\\\\");
    return path;
}

std::wstring CDriverProxy::MakeDosPath(const std::wstring& path) {
    if (path.find(L":\\") != std::wstring::npos || path.find(L"\\\\") != std::wstring::npos)
        return path;
    // Finds the backslash that ends the device name. In \Device\HarddiskVolume2\dir\a.txt the
    // backslashes are at 0, 7 and 23, so the first 23 characters are looked up and \dir\a.txt is
    // appended to the drive found. A path with fewer than three backslashes is returned unchanged.
    size_t third = path.find(L'\\');
    for (int i = 0; i < 2 && third != std::wstring::npos; ++i)
        third = path.find(L'\\', third + 1);
    if (third == std::wstring::npos)
        return path;
    std::vector<wchar_t> drive(kDosPathSize, L'\0');
    if (QscLib_GetDosName(path.substr(0, third).c_str(), drive.data(), static_cast<DWORD>(drive.size())) != 0)
        return path;
    std::wstring result(drive.data());
    result += path.substr(third);
    return result.size() < kDosPathSize ? result : path;
}

CDriverProxy::CDriverProxy(std::shared_ptr<AvCore::CAvCore> core, int32_t scanFlags, uint32_t workers,
                           ThreatCallback callback, GapCallback gap)
    : m_buffers(new _QSC_MESSAGE[workers]()), m_callback(std::move(callback)), m_gap(std::move(gap)) {
    try {
        QCL_LOG_INFO(GetLogger(), "Initializing connection to driver");
        // Zero marks a handle that is not open, so a failed open resets it and Close will not try
        // to close it.
        if (QscLib_DriverOpen(&m_handle, 0) < 0 || m_handle == 0 || m_handle == 0xFFFFFFFF) {
            m_handle = 0;
            throw DriverInitFailed();
        }
        m_port = CreateIoCompletionPort(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(m_handle)), nullptr,
                                        0, workers);
        if (!m_port)
            throw DriverInitFailed();
        QCL_LOG_INFO(GetLogger(), "Connection to driver initialized");
        if (QscLib_ScannerAttach(m_handle) < 0)
            throw DriverInitFailed();
        // Used for the log only; a failure here does not stop the start.
        wchar_t marks[1024] = {};
        if (QscLib_DescribeMarks(m_handle, marks, 1024) == 0)
            QCL_LOG_INFO(GetLogger(), "Filtered drives: " << marks);
        // The stop flag is looked at between calls, so Close may have to wait for one call to
        // return. The gap callback runs on this thread.
        m_reporter = std::thread([this] {
            wchar_t line[1024];
            while (!m_stopReporter.load()) {
                if (QscLib_TakeProtectionReport(m_handle, line, 1024, 250) == 0) {
                    QCL_LOG_WARN(GetLogger(), "Real-time protection was not in force: " << line);
                    if (m_gap)
                        m_gap(line);
                }
            }
        });
        QCL_LOG_INFO(GetLogger(), "Starting worker threads. Count=" << workers);
        for (uint32_t i = 0; i < workers; ++i) {
            // The probe only shows whether the core can make a scanner with scanFlags, and is
            // released at once. The scanner the worker keeps is made with 0xFFFFFFFF instead.
            std::shared_ptr<AvCore::CAvCoreScanner> probe =
                core ? core->CreateScanner(static_cast<DWORD>(scanFlags), kDefaultOptions) : nullptr;
            if (!probe) {
                QCL_LOG_ERROR(GetLogger(), "Failed to start worker: Core scanner creation failed");
                continue;
            }
            probe.reset();
            std::shared_ptr<AvCore::CAvCoreScanner> scanner =
                core->CreateScanner(0xFFFFFFFF, kDefaultOptions);
            if (!scanner) {
                QCL_LOG_ERROR(GetLogger(), "Failed to start worker: Core scanner creation failed");
                continue;
            }
            std::lock_guard<std::mutex> lock(m_workersLock);
            // Chosen by the loop index, not by the number of threads started, so a skipped worker
            // leaves its buffer unused. The lambda holds a share of the scanner, which therefore
            // lives as long as the thread needs it.
            _QSC_MESSAGE* buffer = &m_buffers[i];
            m_workers.emplace_back([this, scanner, buffer] { Worker(scanner, buffer); });
        }
        bool started;
        {
            std::lock_guard<std::mutex> lock(m_workersLock);
            started = !m_workers.empty();
        }
        // One running worker is enough: if three of four fail, the proxy still starts. A count of
        // zero ends here as well.
        if (!started) {
            QCL_LOG_ERROR(GetLogger(), "No workers we able to start -> Stopping driver connection");
            throw FilemonException("Failed to start workers");
        }
        QCL_LOG_INFO(GetLogger(), "All workers started");
    } catch (...) {
        // A constructor that throws gets no destructor call, and destroying a std::thread that is
        // still joinable ends the process, so the threads must be joined here.
        Close();
        throw;  // the base's destructor unloads the driver
    }
}

CDriverProxy::~CDriverProxy() {
    Close();
    // Cleared only after Close has joined the workers, which call it.
    m_callback = nullptr;
}

// Closing the port comes first, because it makes the workers' waits fail and so ends their loops;
// joining them before that would hang. The handle goes last, once no thread can use it. Each step
// checks its own state, so this works after a constructor that stopped halfway and can be called
// twice.
void CDriverProxy::Close() {
    if (m_port) {
        QCL_LOG_INFO(GetLogger(), "Closing connection to driver");
        CloseHandle(m_port);
        m_port = nullptr;
    }
    QCL_LOG_INFO(GetLogger(), "Waiting for workers to stop");
    {
        std::lock_guard<std::mutex> lock(m_workersLock);
        for (std::thread& worker : m_workers)
            worker.join();
        m_workers.clear();
    }
    QCL_LOG_INFO(GetLogger(), "All workers were stopped");
    m_stopReporter = true;
    if (m_reporter.joinable())
        m_reporter.join();
    if (m_handle) {
        QscLib_DriverClose(m_handle);
        m_handle = 0;
        QCL_LOG_INFO(GetLogger(), "Connection to driver closed");
    }
}

void CDriverProxy::Worker(std::shared_ptr<AvCore::CAvCoreScanner> scanner, _QSC_MESSAGE* buffer) {
    QCL_LOG_DEBUG(GetLogger(), "Worker started");
    // The scanner's own reads of the file must not come back as requests.
    QscLib_ThreadReg(m_handle, 0);
    // A copy of the worker's own, because Close sets m_port to null while the loop is running.
    const HANDLE port = m_port;
    // Puts the first request in flight; after that each handled message is queued again at the end
    // of the loop, so a worker deals with one request at a time.
    QscLib_FileGetMessageAsync(m_handle, buffer);
    AvCore::Threat threat;
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED overlapped = nullptr;
        if (!GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE))
            break;
        auto* message = static_cast<BYTE*>(QscLib_FileMessageFromOverlapped(overlapped));
        if (!message)
            continue;
        // Messages of another kind are neither scanned nor answered here, only queued again.
        const BYTE kind = message[QSC_MESSAGE_KIND_OFFSET];
        if (kind == QSC_REQUEST_OPEN || kind == QSC_REQUEST_EXECUTE) {
            const std::wstring received = Platform::DecodeUtf16LE(
                message + QSC_MESSAGE_PATH_OFFSET, QSC_MESSAGE_SIZE - QSC_MESSAGE_PATH_OFFSET, true);
            const std::wstring path = RewritePath(received);
            // The skip list knows files by their DOS paths; the engine reads the file that was opened,
            // whatever its path names by now.
            const std::wstring dosPath = MakeDosPath(path);
            wchar_t object[64] = {};
            const bool held = QscLib_FileMessageObjectName(message, object, 64) == 0;
            // A fresh record for every scan, so that no earlier detection's fields are reported.
            threat = AvCore::Threat();
            bool clean = false;
            bool failed = false;
            try {
                // A skipped path counts as clean without a scan. Otherwise the held name is
                // preferred, and the received path is used only when the library gives none.
                clean = scanner->IsPathSkipped(dosPath) ||
                        scanner->ScanCheckedFile(held ? std::wstring(object) : path, &threat);
                // A scan can fail without throwing: the result is clean but the scanner reports a
                // failure, or it is not clean and no name was given. Both are handled like an
                // exception below.
                failed = (clean && scanner->LastScanFailed()) || (!clean && threat.name.empty());
            } catch (...) {
                failed = true;
            }
            if (failed) {
                clean = false;
                threat = AvCore::Threat();
                threat.name = kScanErrorName;
            }
            // The scan read the opened file through its held name, which the no-follow open at detection
            // cannot take: which file it was comes from the held file, while the answer still holds it.
            if (!clean && held && threat.device == 0 && threat.inode == 0)
                RecordIdentity(object, threat);
            // A file that could not be scanned is refused this time, and nothing is kept of it.
            QscLib_FileReplyMessage(m_handle, message,
                                    clean    ? QSC_VERDICT_CLEAN
                                    : failed ? QSC_VERDICT_REFUSE
                                             : QSC_VERDICT_INFECTED);
            if (clean) {
                QCL_LOG_DEBUG(GetLogger(), "File: " << received << " -> CLEAN");
            } else {
                // The answer has already gone out, so a slow callback delays this worker's next
                // request, not the file just judged. Several workers may call it at the same time,
                // with no lock taken here.
                QCL_LOG_INFO(GetLogger(), "File: " << received << " -> FOUND: '" << threat.name << "'");
                threat.path = dosPath;
                if (m_callback)
                    m_callback(threat, threat.path);
            }
        }
        // The same buffer is reused, so its leading OVERLAPPED is zeroed before the next request
        // is queued; once that is pending, it must not be touched.
        std::memset(message, 0, sizeof(OVERLAPPED));
        QscLib_FileGetMessageAsync(m_handle, message);
    }
    QscLib_ThreadUnReg(m_handle, 0);
    QCL_LOG_DEBUG(GetLogger(), "Worker stopped");
}

bool CDriverProxy::SetExtFilter(const std::wstring& list, wchar_t separator, int32_t mode) {
    // A cheap refusal before encoding; the count of units is checked again afterwards because
    // encoding can lengthen the text.
    if (list.size() >= 65534)
        throw InvalidParameter();
    std::string utf16 = Platform::EncodeUtf16LE(list);
    // Characters beyond the 16-bit range take two units each.
    const size_t units = utf16.size() / 2;
    if (units >= 65534)
        throw InvalidParameter();
    // Layout: 4 zero bytes, mode at 4, separator at 8, unit count at 10, text from 12, then a
    // two-byte terminator. The nine units of .exe;.dll make 2 * 9 + 14 = 32 bytes. The count has
    // 16 bits, which the limit above guarantees is enough.
    std::vector<BYTE> record(2 * units + 14, 0);
    uint32_t modeValue = static_cast<uint32_t>(mode);
    uint16_t separatorValue = static_cast<uint16_t>(separator);
    uint16_t count = static_cast<uint16_t>(units);
    std::memcpy(record.data() + 4, &modeValue, 4);
    std::memcpy(record.data() + 8, &separatorValue, 2);
    std::memcpy(record.data() + 10, &count, 2);
    std::memcpy(record.data() + 12, utf16.data(), utf16.size());
    bool ok = QscLib_ExtFilterSet(m_handle, record.data(), static_cast<DWORD>(record.size())) >= 0;
    QCL_LOG_INFO(GetLogger(), "Changing ext filter. Mode: " << mode << " List: " << list << " -> "
                                                            << (ok ? "OK" : "FAILED"));
    return ok;
}

// The path goes into the record as given, without RewritePath or MakeDosPath.
bool CDriverProxy::ReleaseBlockedFile(const std::wstring& path, BYTE flag) {
    std::vector<BYTE> record = PathRecord(path);
    return QscLib_BlockedFileRelease(m_handle, record.data(), static_cast<DWORD>(record.size()), flag) >= 0;
}

bool CDriverProxy::AddSkipThread(DWORD threadId) {
    return QscLib_ThreadReg(m_handle, threadId) >= 0;
}

bool CDriverProxy::RemoveSkipThread(DWORD threadId) {
    return QscLib_ThreadUnReg(m_handle, threadId) >= 0;
}

bool CDriverProxy::ForgetVerdicts(bool blockedToo) {
    bool ok = QscLib_ForgetVerdicts(m_handle) >= 0;
    // The result of the first call is tested last, so blocked files are still released when
    // forgetting the verdicts failed. True needs every requested step to succeed.
    return (!blockedToo || QscLib_ReleaseBlockedFiles(m_handle) >= 0) && ok;
}

}  // namespace Filemon
