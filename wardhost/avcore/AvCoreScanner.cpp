/*
 * Runs file and memory scans on an engine handle and turns the engine's verdict codes into a bool,
 * signals and threat records. The public scanner forwards to an inner one, which hands the engine
 * a block of pointers to its own result and name buffers, calls it through the handle's proxy and
 * reads the buffers back. Events during the call return through a static callback that finds the
 * scanner by a thread-local pointer. The buffers and the reused record have no lock, so a scanner
 * runs one scan at a time; stopping and swapping handles may happen meanwhile.
 */
#include "wardhost/avcore/AvCoreScanner.h"

#include <cstring>

#include "qcl/StringConv.h"
#include "telvar/NoFollow.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/avcore/CoreProxy.h"

namespace AvCore {
namespace {
// The scanner that last started an engine call on this thread; the engine's callbacks carry no context.
thread_local CAvCoreScannerImpl* t_current = nullptr;

// An error or a stopped scan is not a detection either, so both scan methods return true for them.
bool IsDetection(int32_t code) {
    return code == Scanwerk::CodeSuspicious || code == Scanwerk::CodeThreat;
}

// The length is bounded by the buffer size, so a name that fills it without a terminator is still
// read within bounds.
std::wstring NameOf(const char* buffer) {
    size_t n = strnlen(buffer, Scanwerk::ThreatNameSize);
    return n ? QCL::ToWide(std::string_view(buffer, n)) : std::wstring();
}
}  // namespace

CAvCoreScannerImpl::CAvCoreScannerImpl(std::shared_ptr<CCoreHandle> handle, ISkipList* skipList,
                                       DWORD scanMask, const DWORD* scanOptions)
    : m_handle(std::move(handle)), m_skipList(skipList), m_scanMask(scanMask) {
    // Without caller options, words 0 to 7 are zero; word 16 is set to 1 in either case.
    for (int i = 0; i < 8; ++i)
        m_configured.words[i] = scanOptions ? scanOptions[i] : 0;
    m_configured.words[16] = 1;
}

CAvCoreScannerImpl::~CAvCoreScannerImpl() = default;

// After the swap the parameter holds the old handle. Returning it means its last reference is
// never dropped while m_handleLock is held.
std::shared_ptr<CCoreHandle> CAvCoreScannerImpl::SwapHandle(std::shared_ptr<CCoreHandle> handle) {
    std::lock_guard<std::mutex> lock(m_handleLock);
    m_handle.swap(handle);
    return handle;
}

// The copy keeps the handle alive for a whole engine call, even when a reload swaps the member
// meanwhile.
std::shared_ptr<CCoreHandle> CAvCoreScannerImpl::CurrentHandle() {
    std::lock_guard<std::mutex> lock(m_handleLock);
    return m_handle;
}

// Sets a flag only; EventCallback passes the request to the engine at the next event. Each scan
// clears the flag as it starts, so a request counts only for a scan already running.
void CAvCoreScannerImpl::Stop() {
    InterlockedExchange(&m_stop, 1);
}

void CAvCoreScannerImpl::FillRecord(Threat& record, const wchar_t* path, int32_t type, bool container,
                                    bool suspected, const char* name, bool canDisinfect) {
    record.id = NextThreatId();
    record.path = path ? path : L"";
    record.type = type;
    record.isContainer = container;
    record.isSuspected = suspected;
    record.name = name ? NameOf(name) : std::wstring();
    record.canDisinfect = canDisinfect;
    // Zero in both fields means no known identity, and Delete then skips its comparison. They stay
    // zero for memory, for objects inside a container and when the open below fails.
    record.device = record.inode = 0;
    // A file of its own (not an object inside one): which file it is, as the scan met it.
    Platform::FileIdentity identity{};
    if (path && type == ObjectTypeFile && !container) {
        HANDLE file = Platform::OpenFileNoFollowW(path, &identity);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            record.device = identity.device;
            record.inode = identity.inode;
        }
    }
}

bool CAvCoreScannerImpl::ScanFile(const std::wstring& path, uint32_t mode, Threat* record, bool pathChecked) {
    t_current = this;
    m_fileMode = true;
    InterlockedExchange(&m_stop, 0);
    // A call with the caller's own record runs with the all-zero options, not the configured ones.
    // The block holds pointers, so clearing the buffers after building it still takes effect.
    Scanwerk::FileScanBlock block{path.c_str(), mode,     m_scanMask, record ? &m_zero : &m_configured,
                                  m_threatName, &m_result};
    m_result = Scanwerk::ResultBlock{};
    // Cleared before every call, so a name the engine wrote earlier never reaches the skip list or a record.
    std::memset(m_threatName, 0, sizeof(m_threatName));
    // Stays clean when the path is skipped: a plain scan then returns true without an engine call,
    // and other modes answer from the cleared result block.
    int32_t code = Scanwerk::CodeClean;
    m_lastFailed = false;
    if (pathChecked || !(m_skipList && m_skipList->IsSkipped(path, nullptr))) {
        std::shared_ptr<CCoreHandle> handle = CurrentHandle();
        // Lets EventCallback stop the handle this call runs on, which after a reload may no longer
        // be m_handle.
        m_running = handle.get();
        code = handle->Proxy().FScan(handle->Handle(), &block);
        m_running = nullptr;
        // Both codes lead to a true return in a plain scan, so a caller has to ask LastScanFailed
        // before reading true as clean.
        m_lastFailed = code == Scanwerk::CodeError || code == Scanwerk::CodeStopped;
        std::wstring name = NameOf(m_threatName);
        // An exclusion by threat name settles a plain scan only; a disinfection or deletion must still
        // have been carried out by the engine to count as done.
        // A checked path needs the question only when there is a name to exclude.
        const bool ask = m_skipList && (!pathChecked || !name.empty());
        if (ask && m_skipList->IsSkipped(path, name.c_str()) && mode == Scanwerk::ModeScan)
            return true;
    }
    // Disinfection is judged by what the engine reports as performed, not by its verdict; no
    // record is filled and neither threat signal is raised here.
    if (mode != Scanwerk::ModeScan)
        return m_result.words[Scanwerk::ResultPerformed] == mode;
    if (!IsDetection(code))
        return true;
    Threat& target = record ? *record : m_record;
    FillRecord(target, path.c_str(), ObjectTypeFile, false, code == Scanwerk::CodeSuspicious, m_threatName,
               m_result.words[Scanwerk::ResultCanDisinfect] == 1);
    // Slots run synchronously, so internal listeners finish before public ones see the threat.
    // m_record is overwritten by later detections; a listener that needs it longer must copy it.
    internalThreatSignal(target);
    if (!record)
        threatSignal(target);
    return false;
}

// The skip list is not consulted for memory, and the record carries an empty path with no file
// identity.
bool CAvCoreScannerImpl::ScanMemory(const void* buffer, DWORD length) {
    t_current = this;
    m_fileMode = false;
    InterlockedExchange(&m_stop, 0);
    Scanwerk::MemoryScanBlock block{buffer, length, m_scanMask, &m_configured, m_threatName, &m_result};
    m_result = Scanwerk::ResultBlock{};
    std::memset(m_threatName, 0, sizeof(m_threatName));
    std::shared_ptr<CCoreHandle> handle = CurrentHandle();
    m_running = handle.get();
    int32_t code = handle->Proxy().MScan(handle->Handle(), &block);
    m_running = nullptr;
    if (!IsDetection(code))
        return true;
    FillRecord(m_record, nullptr, ObjectTypeMemory, false, code == Scanwerk::CodeSuspicious, m_threatName,
               m_result.words[Scanwerk::ResultCanDisinfect] == 1);
    internalThreatSignal(m_record);
    threatSignal(m_record);
    return false;
}

int32_t CAvCoreScannerImpl::EventCallback(uint32_t handle, const wchar_t* objectName, uint32_t eventCode,
                                          const char* threatName) {
    if (!Scanwerk::IsValidHandle(handle))
        return 0;
    // Works because the engine call and its events share a thread; an event on a thread that never
    // started a scan is ignored.
    CAvCoreScannerImpl* self = t_current;
    if (!self)
        return 0;
    // Exchanging 0 for 0 is an atomic read. Once a stop is requested, events raise neither
    // progress nor threats.
    if (InterlockedCompareExchange(&self->m_stop, 0, 0) != 0) {
        if (self->m_running)
            self->m_running->Proxy().StopScan(self->m_running->Handle());
        return 0;
    }
    self->progressSignal(objectName, ObjectTypeFile, true);
    if (eventCode == static_cast<uint32_t>(Scanwerk::CodeSuspicious) ||
        eventCode == static_cast<uint32_t>(Scanwerk::CodeThreat)) {
        // Marked as a container object, so no file is opened for its identity. Only threatSignal
        // follows; internalThreatSignal is left to the verdict of the whole scan.
        self->FillRecord(self->m_record, objectName, self->m_fileMode ? ObjectTypeFile : ObjectTypeMemory,
                         true, eventCode == static_cast<uint32_t>(Scanwerk::CodeSuspicious), threatName,
                         false);
        self->threatSignal(self->m_record);
    }
    return 0;
}

int32_t CAvCoreScannerImpl::NullCallback(uint32_t, uint32_t) {
    return 0;
}

CAvCoreScanner::CAvCoreScanner(std::unique_ptr<CAvCoreScannerImpl> impl, CAvCoreImpl* core)
    : m_impl(std::move(impl)), m_core(core) {
    // The slots capture this, which stays valid because the scanner cannot be copied.
    // internalThreatSignal is not forwarded to outside listeners.
    m_progressForward = m_impl->progressSignal.connect(
        [this](const wchar_t* name, ObjectType type, bool flag) { progressSignal(name, type, flag); });
    m_threatForward = m_impl->threatSignal.connect([this](const Threat& threat) { threatSignal(threat); });
}

CAvCoreScanner::~CAvCoreScanner() {
    m_threatForward.disconnect();
    m_progressForward.disconnect();
    // The core tracks live scanners by raw pointer, so this one is withdrawn while the object
    // still exists.
    if (m_core)
        m_core->RemoveScanner(m_impl.get());
    // The engine handle goes with the scanner; a creation waiting for a handle may go on.
    m_impl.reset();
    if (m_core)
        m_core->ScannerHandleFreed();
}

bool CAvCoreScanner::ScanFile(const std::wstring& path) {
    return m_impl->ScanFile(path, Scanwerk::ModeScan, nullptr);
}

bool CAvCoreScanner::ScanFile(const std::wstring& path, Threat* record) {
    return m_impl->ScanFile(path, Scanwerk::ModeScan, record);
}

bool CAvCoreScanner::ScanCheckedFile(const std::wstring& path) {
    return m_impl->ScanFile(path, Scanwerk::ModeScan, nullptr, true);
}

bool CAvCoreScanner::ScanCheckedFile(const std::wstring& path, Threat* record) {
    return m_impl->ScanFile(path, Scanwerk::ModeScan, record, true);
}

bool CAvCoreScanner::ScanMemory(const void* buffer, DWORD length) {
    return m_impl->ScanMemory(buffer, length);
}

bool CAvCoreScanner::Disinfect(const std::wstring& path, int32_t objectType) {
    if (objectType != ObjectTypeFile)
        return false;
    return m_impl->ScanFile(path, Scanwerk::ModeDisinfect, nullptr);
}

bool CAvCoreScanner::Delete(const std::wstring& path, int32_t objectType, uint64_t device, uint64_t inode) {
    if (objectType != ObjectTypeFile)
        return false;
    // The engine would delete whatever the path leads to now; only the detected file may go, so the
    // deletion is ours: the path walked without following links, and the file the walk reaches checked.
    Platform::FileIdentity now{};
    HANDLE file = Platform::OpenFileNoFollowW(path.c_str(), &now);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    // For example, a threat recorded as device 5, inode 100 is refused when the path now leads to
    // inode 101. With both values zero the check is skipped.
    if ((device != 0 || inode != 0) && (now.device != device || now.inode != inode)) {
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return false;
    }
    return Platform::DeleteFileNoFollowW(path.c_str(), now) != FALSE;
}

void CAvCoreScanner::Stop() {
    m_impl->Stop();
}

}  // namespace AvCore
