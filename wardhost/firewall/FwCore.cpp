/*
 * Decides whether a program's connection may pass, either at once from what is already known or
 * later on a worker thread. CheckConnection gives the quick answer; what it leaves open can go
 * through QueueConnection into m_pending, where the worker gathers the process's details and
 * applies the rules. If no rule decides, mode 0 picks a mode for the program and stores it, while
 * another mode moves the connection to m_userRequests until a reply, a rule change or the timeout
 * settles it. One mutex, m_lock, guards both lists, the mode and the flags; it is not recursive,
 * so methods that take it must be called without it.
 */
#include "wardhost/firewall/FwCore.h"

#include <winsock2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <exception>
#include <utility>

#include "qcl/ComponentLoggers.h"
#include "qcl/Handles.h"
#include "wardhost/firewall/AppInfo.h"
#include "wardhost/firewall/FwNetEventHandler.h"

namespace Firewall {

namespace {

// Keeps a copy in a buffer large enough for either family: 28 bytes is a SOCKADDR_IN6 and 16 a
// SOCKADDR_IN. A null address leaves all zeros, so the family reads as 0 and IsLoopback says no.
void CopyAddress(uint8_t (&out)[28], const SOCKADDR* address) {
    std::memset(out, 0, sizeof out);
    if (address)
        std::memcpy(out, address, address->sa_family == AF_INET6 ? 28 : 16);
}

// The port sits at offset 2 in both the IPv4 and the IPv6 layout, so the family need not be known.
// It is in network order: the bytes 0x01 0xBB give 443.
uint16_t PortOf(const uint8_t (&address)[28]) {
    USHORT port = 0;
    std::memcpy(&port, address + 2, sizeof port);
    return ntohs(port);
}

constexpr DWORD kDefaultQuestionTimeoutSeconds = 60;

// A missing value, one of another type, 0 or more than 3600 gives the default of 60 seconds. The
// upper limit also keeps the product small: 3600 * 1000 is 3,600,000, far from overflowing a DWORD
// or equalling INFINITE, which ThreadProc uses as a marker.
DWORD ReadQuestionTimeoutMs() {
    DWORD seconds = 0;
    DWORD size = sizeof seconds;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Telvar Fullguard\\Firewall", L"QuestionTimeout",
                     RRF_RT_REG_DWORD, nullptr, &seconds, &size) != ERROR_SUCCESS ||
        seconds == 0 || seconds > 3600)
        seconds = kDefaultQuestionTimeoutSeconds;
    return seconds * 1000;
}

// 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104: a connection between programs of this machine.
bool IsLoopback(const SOCKADDR* address) {
    if (!address)
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(address);
    if (address->sa_family == AF_INET)
        return bytes[4] == 127;
    if (address->sa_family != AF_INET6)
        return false;
    const uint8_t* ip = bytes + 8;
    static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(ip, loopback, 16) == 0 || (std::memcmp(ip, mapped, 12) == 0 && ip[12] == 127);
}

// The result borrows its addresses from the pending entry, so it may be used only while that entry
// lives and stays where it is.
ConnectionInfo ConnectionOf(const PendingConnection& pending) {
    ConnectionInfo connection;
    connection.id = pending.id;
    connection.direction = pending.direction;
    connection.protocol = pending.protocol;
    connection.localAddress = reinterpret_cast<const SOCKADDR*>(pending.localAddress);
    connection.remoteAddress = reinterpret_cast<const SOCKADDR*>(pending.remoteAddress);
    return connection;
}

std::wstring ParentFolder(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// A folder in the form its comparisons need: full, without a trailing separator.
std::wstring NormalizeFolder(const std::wstring& folder) {
    wchar_t full[MAX_PATH * 4] = {};
    DWORD length = GetFullPathNameW(folder.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
    // When the buffer is too small the call returns the size it needs, not a length written, so a
    // result of that size or more falls back to the folder as given.
    std::wstring result = length > 0 && length < std::size(full) ? std::wstring(full, length) : folder;
    // The limit of 3 keeps the separator of a drive root: "C:\" stays whole, while "C:\Temp\"
    // becomes "C:\Temp".
    while (result.size() > 3 && (result.back() == L'\\' || result.back() == L'/'))
        result.pop_back();
    return result;
}

// The verdict a mode gives by itself; mode 2 decides nothing without rules.
bool VerdictOfMode(ApplicationMode mode, int32_t direction, bool& verdict) {
    switch (mode) {
        case ModeAllowAll:
            verdict = true;
            return true;
        case ModeBlockAll:
            verdict = false;
            return true;
        case ModeAllowOutbound:
            verdict = direction == DirectionOut;
            return true;
        default:
            return false;
    }
}

}  // namespace

CFwCore::CFwCore(const std::wstring& databasePath, ApplicationCheck classifier)
    : m_questionTimeoutMs(ReadQuestionTimeoutMs()), m_classifier(std::move(classifier)) {
    // The rule manager works on the storage, so the storage is made first. The thread starts last
    // because it uses the event handler and the rule manager without checking that they exist.
    m_storage = std::make_unique<CFwStorage>(databasePath);
    m_eventHandler = std::make_unique<CFwNetEventHandler>(*this);
    m_ruleManager = std::make_unique<CFwRuleManager>(*m_storage);
    m_storage->LoadSignCache(m_signCache);
    m_thread = std::thread(&CFwCore::ThreadProc, this);
}

CFwCore::~CFwCore() {
    try {
        {
            // The flag is set under the lock so that the worker cannot test it, miss the change
            // and then go to sleep after the notification. The join waits for a decision already
            // under way.
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(GetLogger(), "CFwCore::~CFwCore : " << e.what());
    }
}

void CFwCore::SetEnabled(bool enabled) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_enabled == enabled)
            return;
        m_enabled = enabled;
    }
    // Raised after the lock is released, so a slot may call IsEnabled without deadlock. Setting
    // the value already in force raises nothing.
    EnabledChanged(enabled);
}

bool CFwCore::IsEnabled() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_enabled;
}

void CFwCore::SetMode(int32_t mode) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_mode = mode;
        if (mode != 0 || m_userRequests.empty())
            return;
        // Nobody is left to answer: the waiting questions take the automatic road.
        m_pending.splice(m_pending.end(), m_userRequests);
    }
    m_wake.notify_one();
}

int32_t CFwCore::GetMode() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_mode;
}

// A connection between local programs is decided once, at its client's end, and never asked about.
bool CFwCore::CheckConnection(bool& verdict, const ConnectionInfo& connection, DWORD processId) {
    const bool loopback = IsLoopback(connection.remoteAddress);
    if (loopback && connection.direction == DirectionIn) {
        verdict = true;
        return true;
    }
    ProcessInfoPtr process = m_ruleManager->GetProcessInfo(processId);
    if (!process || process->ownProgram)
        return false;
    if (process->imagePath.empty()) {
        verdict = true;
        return true;
    }
    if (m_ruleManager->FindConnectionVerdict(verdict, connection, *process))
        return true;
    if (loopback) {
        verdict = true;
        return true;
    }
    return false;
}

void CFwCore::ForgetConnection(uint64_t id) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_userRequests.remove_if([id](const PendingConnection& request) { return request.id == id; });
    m_pending.remove_if([id](const PendingConnection& request) { return request.id == id; });
}

void CFwCore::ExpireUserRequests() {
    std::vector<PendingConnection> expired;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const DWORD now = GetTickCount();
        for (auto it = m_userRequests.begin(); it != m_userRequests.end();) {
            // Unsigned subtraction stays right when GetTickCount wraps after about 49.7 days:
            // asked at 0xFFFFFF00 and seen at 0x00000100, the age is 0x200, or 512 ms.
            if (now - it->askedAt >= m_questionTimeoutMs) {
                expired.push_back(*it);
                it = m_userRequests.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The connections are refused after the lock is dropped, so neither logging nor the event
    // handler holds up threads that need the lists.
    for (const PendingConnection& request : expired) {
        QCL_LOG_INFO(GetLogger(), "{" << request.id << "} Question unanswered in time");
        Release(request, false);
    }
}

void CFwCore::QueueConnection(const ConnectionInfo& connection, DWORD processId) {
    PendingConnection pending;
    pending.id = connection.id;
    pending.direction = connection.direction;
    pending.protocol = connection.protocol;
    // ConnectionInfo only points to its addresses, and the worker reads them after this call has
    // returned, so the bytes are copied.
    CopyAddress(pending.localAddress, connection.localAddress);
    CopyAddress(pending.remoteAddress, connection.remoteAddress);
    pending.processId = processId;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending.push_back(pending);
    }
    m_wake.notify_one();
}

void CFwCore::Release(const PendingConnection& connection, bool allowed) {
    m_eventHandler->ReleaseConnection(connection.id, connection.protocol, allowed);
}

void CFwCore::ThreadProc() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stopping) {
        while (!m_pending.empty() && !m_stopping) {
            PendingConnection pending = m_pending.front();
            m_pending.pop_front();
            // DecidePending takes m_lock itself, through GetMode, QueueUserRequest and the
            // recheck, so holding it here would deadlock. The entry was copied out and removed
            // beforehand, because the list may change meanwhile.
            lock.unlock();
            bool verdict = false;
            if (DecidePending(verdict, pending))
                Release(pending, verdict);
            lock.lock();
        }
        lock.unlock();
        ExpireUserRequests();
        lock.lock();
        // Woken for new work, or in time for the oldest question's expiry.
        DWORD waitMs = INFINITE;
        const DWORD now = GetTickCount();
        // The wait is the shortest time left on a question. With a timeout of 60000 ms and an age
        // of 45000 that is 15000, and the 20 ms added below keep the coarse tick count from ending
        // the wait just before the expiry. Without questions waitMs stays INFINITE and the wait
        // has no limit.
        for (const PendingConnection& request : m_userRequests) {
            const DWORD age = now - request.askedAt;
            waitMs = std::min<DWORD>(waitMs, age >= m_questionTimeoutMs ? 0 : m_questionTimeoutMs - age);
        }
        // The predicate is tested before sleeping, so a connection queued while the lock was free
        // is not missed.
        auto ready = [this] { return m_stopping || !m_pending.empty(); };
        if (waitMs == INFINITE)
            m_wake.wait(lock, ready);
        else
            m_wake.wait_for(lock, std::chrono::milliseconds(waitMs) + std::chrono::milliseconds(20), ready);
    }
}

// True means the caller must release the connection with the verdict; false means it now waits in
// m_userRequests and must not be released yet. The fixed answers and the rules come first, so a
// question or an automatic entry arises only when they leave the case open.
bool CFwCore::DecidePending(bool& verdict, const PendingConnection& pending) {
    ProcessInfoPtr process = m_ruleManager->GetProcessInfo(pending.processId);
    if (!process) {
        process = m_ruleManager->AddProcessInfo(pending.processId, CreateProcessInfo(pending.processId));
        if (!process) {
            verdict = true;
            return true;
        }
    }
    if (process->ownProgram) {
        verdict = true;
        return true;
    }
    const ConnectionInfo connection = ConnectionOf(pending);
    if (m_ruleManager->FindConnectionVerdict(verdict, connection, *process))
        return true;
    if (IsLoopback(connection.remoteAddress)) {
        verdict = true;
        return true;
    }
    // From here on, returning true without setting the verdict again refuses the connection.
    verdict = false;
    if (GetMode() != 0) {
        QueueUserRequest(pending);
        return false;
    }
    if (process->userAppId > 0) {
        ApplicationMode mode = ModeByRules;
        // A program the user has set to go by rules, and for which no rule matched, is refused; no
        // automatic entry is added for it.
        if (!m_ruleManager->GetApplicationMode(mode, GroupUser, process->userAppId) || mode == ModeByRules)
            return true;
    }
    if (process->imagePath.empty())
        return true;
    Application app;
    app.path = process->imagePath;
    app.mode = GetAutoApplicationMode(*process, pending.direction);
    GetFileDescription(app.appName, app.path);
    ExtractIconResource(app.icon, app.path, 32, 32);
    const int32_t added = m_ruleManager->AddApplication(app, false, true);
    // Other held connections of the same program may be covered by the new entry.
    RecheckPendingUserRequests();
    // The first connection follows the new application's mode too, so a blocked program never gets out once.
    if (added > 0) {
        // The process entry is fetched again so that anything the add changed in it counts in the
        // verdict.
        ProcessInfoPtr updated = m_ruleManager->GetProcessInfo(pending.processId);
        if (updated && m_ruleManager->FindConnectionVerdict(verdict, connection, *updated))
            return true;
        if (VerdictOfMode(app.mode, pending.direction, verdict))
            return true;
    }
    verdict = true;
    return true;
}

// Settles a connection that is already held, without asking or adding an application. False means
// that no rule decides, and each caller chooses what follows: the recheck keeps the question, the
// reply refuses the connection.
bool CFwCore::DecideByRules(bool& verdict, const PendingConnection& request, const ProcessInfoPtr& process) {
    if (!process || process->ownProgram) {
        verdict = true;
        return true;
    }
    return m_ruleManager->FindConnectionVerdict(verdict, ConnectionOf(request), *process);
}

void CFwCore::QueueUserRequest(const PendingConnection& request) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_userRequests.push_back(request);
        // The time counts from the moment the question is queued, not from the connection's
        // arrival. The worker itself runs this, so its next wait already includes the new
        // question.
        m_userRequests.back().askedAt = GetTickCount();
    }
    // Raised outside the lock, so a slot can call GetQueuedNotification straight away.
    NotificationQueued();
}

// The result is never null: when the path cannot be read the entry has an empty imagePath, and the
// two checks below run on that.
ProcessInfoPtr CFwCore::CreateProcessInfo(DWORD processId) {
    auto process = std::make_shared<ProcessInfo>();
    process->processId = processId;
    if (!GetProcessImagePath(process->imagePath, processId))
        process->imagePath.clear();
    process->isSigned = IsFileSigned(process->imagePath);
    process->ownProgram = IsOwnProcess(process->imagePath);
    return process;
}

// A program first met as a server is allowed both ways: outbound only would silently refuse its clients.
ApplicationMode CFwCore::GetAutoApplicationMode(const ProcessInfo& process, int32_t direction) {
    // This test comes before the classifier, so an unsigned program in the temp folder is blocked
    // whatever the classifier would say. After it, 1 blocks and 2 allows both ways; any other
    // result, or no classifier, lets the direction choose, so 0 on an outbound connection gives
    // ModeAllowOutbound.
    if (IsInUserTempFolder(process.processId, process.imagePath) && !process.isSigned)
        return ModeBlockAll;
    const int verdict = m_classifier ? m_classifier(process.processId, process.imagePath) : 0;
    if (verdict == 1)
        return ModeBlockAll;
    if (verdict == 2 || direction == DirectionIn)
        return ModeAllowAll;
    return ModeAllowOutbound;
}

// The temp folder differs between users, so the variables are expanded with the token of the
// process, not with this service's environment. A process or token that cannot be opened gives
// false.
bool CFwCore::IsInUserTempFolder(DWORD processId, const std::wstring& imagePath) {
    QCL::Handle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
    if (!process)
        return false;
    HANDLE tokenHandle = nullptr;
    if (!OpenProcessToken(process.Get(), TOKEN_QUERY | TOKEN_IMPERSONATE, &tokenHandle))
        return false;
    QCL::Handle token(tokenHandle);
    const std::wstring parent = ParentFolder(imagePath);
    for (const wchar_t* name : {L"%TEMP%", L"%TMP%"}) {
        std::wstring folder = name;
        if (!ExpandEnvironmentForUser(folder, token.Get()))
            continue;
        // Windows paths ignore case, hence _wcsicmp. The whole parent folder must be equal, so a
        // program in a subfolder of the temp folder does not match.
        if (_wcsicmp(NormalizeFolder(folder).c_str(), parent.c_str()) == 0)
            return true;
    }
    return false;
}

// Shows the oldest question without removing it, so repeated calls give the same one until it is
// answered, expires or is settled by a rule.
bool CFwCore::GetQueuedNotification(Notification& notification) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_userRequests.empty())
            return false;
        const PendingConnection request = m_userRequests.front();
        notification.id = request.id;
        notification.direction = request.direction;
        notification.protocol = request.protocol;
        FormatSocketAddress(notification.address, reinterpret_cast<const SOCKADDR*>(request.remoteAddress),
                            false);
        // The port that names the service is on the side that accepts: a connection from remote
        // port 51000 to local port 3389 is shown as 3389 when inbound.
        notification.port =
            PortOf(request.direction == DirectionIn ? request.localAddress : request.remoteAddress);
        if (ProcessInfoPtr process = m_ruleManager->GetProcessInfo(request.processId))
            notification.process = *process;
        else
            notification.process = ProcessInfo{};
    }
    // Reading the file can be slow, so it happens after the lock is released. The fields are
    // cleared first because the caller may pass an object that still holds an earlier question's
    // data.
    const std::wstring& path = notification.process.imagePath;
    notification.description.clear();
    GetFileDescription(notification.description, path);
    notification.icon.clear();
    ExtractIconResource(notification.icon, path, 32, 32);
    SignerInfo signer;
    notification.signer.clear();
    if (ReadSignerInfo(signer, path))
        notification.signer = signer.subjectName;
    return true;
}

// Only the question at the front can be answered, so a reply to one that has expired or been
// settled does nothing. An id of 0x100000007 is matched by a reply carrying 7.
void CFwCore::ReplyNotification(uint64_t id, const NotificationReply& reply) {
    PendingConnection request;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The answer carries only the low 32 bits of the id, so only those are compared.
        if (m_userRequests.empty() ||
            static_cast<uint32_t>(m_userRequests.front().id) != static_cast<uint32_t>(id))
            return;
        request = m_userRequests.front();
        m_userRequests.pop_front();
    }
    // From here on the request is out of the queue: every path releases its connection.
    ProcessInfoPtr process = m_ruleManager->GetProcessInfo(request.processId);
    if (!process) {
        Release(request, false);
        return;
    }
    Application app;
    app.path = process->imagePath;
    app.mode = reply.mode;
    app.rules = reply.rules;
    GetFileDescription(app.appName, app.path);
    ExtractIconResource(app.icon, app.path, 32, 32);
    if (m_ruleManager->AddApplication(app, true, false) <= 0) {
        Release(request, false);
        return;
    }
    bool verdict = true;
    // The entry is read again after the add, so the verdict follows the answer just stored. If the
    // user chose rules and none of them covers this connection, it is refused.
    process = m_ruleManager->GetProcessInfo(request.processId);
    if (DecideByRules(verdict, request, process))
        Release(request, verdict);
    else
        Release(request, false);
    // One answer can settle several questions when a program has more than one connection waiting.
    RecheckPendingUserRequests();
}

// Must be called without m_lock, which is held here for the whole walk. Questions that stay
// undecided keep their askedAt, so a recheck does not give them more time.
void CFwCore::RecheckPendingUserRequests() {
    std::lock_guard<std::mutex> lock(m_lock);
    QCL_LOG_DEBUG(GetLogger(), "Rechecking pending user requests");
    for (auto it = m_userRequests.begin(); it != m_userRequests.end();) {
        bool verdict = false;
        if (DecideByRules(verdict, *it, m_ruleManager->GetProcessInfo(it->processId))) {
            Release(*it, verdict);
            it = m_userRequests.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace Firewall
