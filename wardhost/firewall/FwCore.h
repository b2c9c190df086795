// The firewall's decision core: turns a connection into ALLOW, BLOCK or WAIT on the packet filter's thread
// from the cached process information and the rules, and decides the held ones on its own thread: by the
// rules, by a question to the user (firewall mode other than 0), or by adding the application itself
// (mode 0). It owns the rule store, the rule manager and the packet-filter event handler.
#pragma once

#include <windows.h>

#include <boost/signals2/signal.hpp>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wardhost/firewall/FwRuleManager.h"
#include "wardhost/firewall/FwStorage.h"
#include "wardhost/firewall/FwTypes.h"

namespace Firewall {

class CFwNetEventHandler;

// The kernel's verdict on a program no rule knows: 1 block all, 2 allow all, anything else outbound only.
using ApplicationCheck = std::function<int(DWORD processId, const std::wstring& imagePath)>;

// One held TCP connection.
struct PendingConnection {
    uint64_t id = 0;
    int32_t direction = DirectionOut;
    int32_t protocol = ProtocolTcp;
    uint8_t localAddress[28] = {};  // 28 bytes for AF_INET6, else 16; zero when none was given
    uint8_t remoteAddress[28] = {};
    DWORD processId = 0;
    DWORD askedAt = 0;  // GetTickCount when the question was queued
};

// What the user is shown about the oldest question.
struct Notification {
    uint64_t id = 0;
    int32_t direction = 0;
    int32_t protocol = 0;
    std::wstring address;  // remote address without its port
    uint16_t port = 0;     // host order: the local port inbound, the remote port outbound
    ProcessInfo process;
    std::wstring description;
    std::wstring signer;
    std::vector<uint8_t> icon;
};

// The user's answer: the application's mode and its rules.
struct Response {
    ApplicationMode mode = ModeByRules;
    RuleList rules;
};
using NotificationReply = Response;

struct SignerInfo {
    std::wstring subjectName;  // empty when there is no embedded signature or its certificate is missing
};

// The file's Authenticode check; true only when the trust provider accepts it.
bool VerifyFileSignature(const std::wstring& path);
// The signer of the file's embedded signature; true once the signature's signer record was read.
bool ReadSignerInfo(SignerInfo& info, const std::wstring& path);

class CFwCore {
public:
    boost::signals2::signal<void(bool)> EnabledChanged;
    boost::signals2::signal<void()> NotificationQueued;

    // Throws what the rule store throws.
    CFwCore(const std::wstring& databasePath, ApplicationCheck classifier);
    // The packet filter must be stopped before.
    ~CFwCore();
    CFwCore(const CFwCore&) = delete;
    CFwCore& operator=(const CFwCore&) = delete;

    void SetEnabled(bool enabled);
    bool IsEnabled();
    void SetMode(int32_t mode);
    int32_t GetMode();
    CFwNetEventHandler* GetNetEventHandler() { return m_eventHandler.get(); }
    CFwRuleManager* GetRuleManager() { return m_ruleManager.get(); }

    // The fast path on the packet filter's thread: true when decided, with the verdict.
    bool CheckConnection(bool& verdict, const ConnectionInfo& connection, DWORD processId);
    // Hands a held connection to the decision thread.
    void QueueConnection(const ConnectionInfo& connection, DWORD processId);
    // A copy of the oldest question; false when none waits.
    bool GetQueuedNotification(Notification& notification);
    // Answers the oldest question when the id is its id.
    void ReplyNotification(uint64_t id, const NotificationReply& reply);
    // Decides the waiting questions again by the rules.
    void RecheckPendingUserRequests();
    // The connection ended while it was held: its question, if any, goes.
    void ForgetConnection(uint64_t id);

    // Cached by path and content CRC, in memory and in the store.
    bool IsFileSigned(const std::wstring& path);
    // CRC-32 of the whole file as "%X"; empty when it cannot be opened.
    static std::wstring GetFileHash(const std::wstring& path);

private:
    void ThreadProc();
    bool DecidePending(bool& verdict, const PendingConnection& pending);
    bool DecideByRules(bool& verdict, const PendingConnection& request, const ProcessInfoPtr& process);
    void QueueUserRequest(const PendingConnection& request);
    ProcessInfoPtr CreateProcessInfo(DWORD processId);
    ApplicationMode GetAutoApplicationMode(const ProcessInfo& process, int32_t direction);
    // Releases, blocked, the questions nobody answered in time.
    void ExpireUserRequests();
    bool IsInUserTempFolder(DWORD processId, const std::wstring& imagePath);
    void Release(const PendingConnection& connection, bool allowed);

    std::list<PendingConnection> m_userRequests;  // waiting for the user, oldest first
    std::list<PendingConnection> m_pending;       // waiting for the decision thread, oldest first
    // Guards both lists, the flags, the mode and the signature cache. Taken before the rule manager's
    // locks, never the other way; not recursive.
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_enabled = false;
    int32_t m_mode = 0;
    DWORD m_questionTimeoutMs = 0;  // HKLM "...\\Firewall" "QuestionTimeout", in seconds
    SignCacheMap m_signCache;
    ApplicationCheck m_classifier;
    // Built in this order and released in the reverse one; the rule manager refers to the store.
    std::unique_ptr<CFwStorage> m_storage;
    std::unique_ptr<CFwNetEventHandler> m_eventHandler;
    std::unique_ptr<CFwRuleManager> m_ruleManager;
    std::thread m_thread;  // the decision thread; stopped and joined first by the destructor
};

}  // namespace Firewall
