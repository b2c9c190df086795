// The mail monitor: checks each message that the machine receives (POP3) or sends (SMTP) as the
// traffic filter hands it over. Attachments are scanned in memory, infected ones are cut out and the text
// parts get a footer; an infected outgoing message is not sent at all.
#pragma once

#include <windows.h>

#include <ProtocolFilters.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "wardhost/avcore/Threat.h"

namespace AvCore {
class CAvCore;
class CAvCoreScanner;
}  // namespace AvCore

namespace Mailmon {

class CMimeBody;
class CMimeMessage;

// The message that every signal of one check carries.
struct MailMessage {
    bool incoming = false;  // a received (POP3) message
    std::wstring subject;
    std::wstring from;
    std::wstring to;
};

class CMailMonitor {
public:
    boost::signals2::signal<void()> Started;  // the scanner is ready
    boost::signals2::signal<void()> Stopped;
    boost::signals2::signal<void(const MailMessage&)> CheckStarted;
    // Once per threat the engine reports, on the checking thread.
    boost::signals2::signal<void(const MailMessage&, const AvCore::Threat&)> ThreatFound;
    boost::signals2::signal<void(const MailMessage&, bool clean)> CheckFinished;
    // A message over the size limit went on unchecked, or was refused (sent mail only).
    boost::signals2::signal<void(const MailMessage&, bool refused)> OverSizeLimit;

    CMailMonitor(std::shared_ptr<AvCore::CAvCore> core, DWORD scanFlags);
    // Stops the monitor and waits for a start that is still creating its scanner.
    ~CMailMonitor();
    CMailMonitor(const CMailMonitor&) = delete;
    CMailMonitor& operator=(const CMailMonitor&) = delete;

    // Creates the scanner on a thread of its own and returns at once; Started follows.
    void Start();
    void Stop();
    // Non-zero from the scanner's creation until Stop.
    LONG IsRunning() const;

    // Checks a mail object (300 received, 400 sent) of a direction that is switched on. Answers the same
    // object to pass it on unchanged, a new object (the caller's, to free after posting) with the
    // rewritten message, or null when nothing is to be sent. Any other object comes back as it is.
    // Runs on the kit's thread that delivered the object; checks may overlap.
    ProtocolFilters::PFObject* CheckMessage(ProtocolFilters::PFObject* object);
    // Asked as a mail object grows: keep collecting it, or (a direction not checked, the monitor off, or
    // the message over the size limit) pass it on unchecked, or refuse it when the machine says so.
    ProtocolFilters::PF_PartResult CheckMessagePart(ProtocolFilters::PFObject* object);

    // The machine's mail size limit (HKLM "MailSizeLimitMB", 64 MiB when unset) and whether a sent
    // message above it is refused ("MailOverLimitRefuse" 1) rather than passed on unchecked.
    static uint64_t MailSizeLimit();
    static bool RefuseOverLimit();

    // The footer texts, narrow in the system code page; the kernel replaces them when new bases load.
    void SetFooters(const std::string& cleanFooter, const std::string& infectedFooter);
    std::string GetCleanFooter();
    std::string GetInfectedFooter();

    // A new object of the type whose first stream holds the bytes; null when it cannot be made.
    static ProtocolFilters::PFObject* MakeMailObject(ProtocolFilters::PF_ObjectType type, const char* data,
                                                     DWORD length);

protected:
    // Option 4: bit 0 received mail, bit 1 sent mail.
    std::atomic<int32_t> m_directionMode{3};
    // Option 5: the clean footer goes into clean messages too.
    std::atomic<bool> m_footerOnClean{false};

private:
    struct CheckContext;
    struct StartThread {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void Run();
    std::shared_ptr<AvCore::CAvCoreScanner> CurrentScanner();
    bool ScanAttachments(AvCore::CAvCoreScanner& scanner, CMimeMessage& message, std::wstring& report,
                         const MailMessage& record);
    void OnThreat(CheckContext& context, const AvCore::Threat& threat);
    // Into every text part of the message, else into a new one.
    static void AddFooter(CMimeMessage& message, const std::string& footer);
    static void InsertFooter(CMimeBody& part, const std::string& footer);

    std::shared_ptr<AvCore::CAvCore> m_core;
    const DWORD m_scanFlags;

    std::mutex m_scannerLock;  // guards m_scanner
    std::shared_ptr<AvCore::CAvCoreScanner> m_scanner;
    std::atomic<LONG> m_running{0};
    // One scanner runs one scan at a time, and its threat signal reaches whoever listens.
    std::mutex m_scanLock;

    std::mutex m_footersLock;  // guards the two footers
    std::string m_cleanFooter;
    std::string m_infectedFooter;

    std::mutex m_startLock;  // guards m_starts
    std::list<std::unique_ptr<StartThread>> m_starts;
    std::atomic<bool> m_closing{false};
};

}  // namespace Mailmon
