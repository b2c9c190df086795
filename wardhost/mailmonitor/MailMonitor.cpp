#include "wardhost/mailmonitor/MailMonitor.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "qcl/Log.h"
#include "qcl/StringConv.h"
#include "wardhost/avcore/AvCore.h"
#include "wardhost/avcore/AvCoreScanner.h"
#include "wardhost/mailmonitor/mime/MimeBody.h"

namespace Mailmon {

// What the threat slot of one check writes to; it lives in the check, so checks never share it.
struct CMailMonitor::CheckContext {
    std::wstring attachmentName;
    std::wstring* report = nullptr;
    bool found = false;
    const MailMessage* message = nullptr;
};

namespace {

log4cplus::Logger MailLog() {
    return QCL::Log::Get("mailmon");
}

// The decoded value of the top-level field, empty when absent.
std::wstring HeaderText(const CMimeHeader& header, const char* name) {
    const CMimeField* field = header.GetField(name);
    return field ? AnsiToWide(field->value) : std::wstring();
}

// The part's file name: the disposition's, else the type's (RFC 2231 forms included); empty when it has none.
std::wstring AttachmentName(const CMimeHeader& part) {
    std::string name = part.GetFilename();
    if (name.empty())
        name = part.GetName();
    return AnsiToWide(name);
}

bool StartsNoCase(const std::string& text, const char* prefix) {
    const size_t length = std::strlen(prefix);
    return text.size() >= length && _strnicmp(text.data(), prefix, length) == 0;
}

// A part that a reader shows as the message text: plain or HTML text that is no attachment.
bool IsTextPart(const CMimeHeader& part) {
    if (part.IsAttachment())
        return false;
    if (const CMimeField* disposition = part.GetField("Content-Disposition"))
        if (StartsNoCase(disposition->value, "attachment"))
            return false;
    const CMimeField* type = part.GetField("Content-Type");
    return !type || StartsNoCase(type->value, "text/plain") || StartsNoCase(type->value, "text/html");
}

// The text parts of the message itself, not those of messages attached to it.
void CollectTextParts(CMimeBody& body, std::vector<CMimeBody*>& parts) {
    if (body.HoldsMessage())
        return;
    if (body.GetMediaType() == MEDIA_MULTIPART) {
        for (int i = 0; i < body.GetPartCount(); ++i)
            CollectTextParts(*body.GetPart(i), parts);
        return;
    }
    if (IsTextPart(body))
        parts.push_back(&body);
}

// A boundary for a multipart the monitor makes; no base64 or quoted-printable line can hold "=_".
std::string MakeBoundary() {
    static std::atomic<unsigned> counter{0};
    return "=_TF_" + std::to_string(GetTickCount()) + "_" + std::to_string(++counter);
}

// Mail written with bare LF line ends, as some clients and servers send it, is read as a reader reads it.
void NormaliseLineEnds(std::vector<char>& buffer) {
    size_t bare = 0;
    for (size_t i = 0; i + 1 < buffer.size(); ++i)
        if (buffer[i] == '\n' && (i == 0 || buffer[i - 1] != '\r'))
            ++bare;
    if (bare == 0)
        return;
    std::vector<char> converted;
    converted.reserve(buffer.size() + bare);
    for (size_t i = 0; i < buffer.size(); ++i) {
        if (buffer[i] == '\n' && i + 1 < buffer.size() && (i == 0 || buffer[i - 1] != '\r'))
            converted.push_back('\r');
        converted.push_back(buffer[i]);
    }
    buffer.swap(converted);
}

// The whole first stream; false when it is too large for the message model or cannot be read.
bool ReadMessage(ProtocolFilters::PFStream& stream, std::vector<char>& buffer) {
    const uint64_t size = stream.size();
    if (size >= static_cast<uint64_t>(INT_MAX))
        return false;
    buffer.assign(static_cast<size_t>(size) + 1, '\0');
    stream.seek(0, ProtocolFilters::PF_SEEK_BEGIN);
    size_t done = 0;
    while (done < size) {
        const uint32_t got = stream.read(buffer.data() + done, static_cast<uint32_t>(size - done));
        if (got == 0)
            return false;
        done += got;
    }
    // An object passed on unchanged is sent from its start.
    stream.seek(0, ProtocolFilters::PF_SEEK_BEGIN);
    return true;
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

CMailMonitor::CMailMonitor(std::shared_ptr<AvCore::CAvCore> core, DWORD scanFlags)
    : m_core(std::move(core)), m_scanFlags(scanFlags) {}

CMailMonitor::~CMailMonitor() {
    Stop();
    // A start still waiting for an engine handle gives up; none may outlive the monitor.
    m_closing = true;
    std::list<std::unique_ptr<StartThread>> starts;
    {
        std::lock_guard<std::mutex> lock(m_startLock);
        starts.swap(m_starts);
    }
    for (auto& start : starts)
        start->thread.join();
}

void CMailMonitor::Start() {
    std::lock_guard<std::mutex> lock(m_startLock);
    // Finished start threads are joined here, so the list stays short however often the monitor starts.
    for (auto it = m_starts.begin(); it != m_starts.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = m_starts.erase(it);
        } else {
            ++it;
        }
    }
    auto start = std::make_unique<StartThread>();
    StartThread* self = start.get();
    start->thread = std::thread([this, self] {
        Run();
        self->done = true;
    });
    m_starts.push_back(std::move(start));
}

void CMailMonitor::Run() {
    QCL_LOG_INFO(MailLog(), "Starting mail monitor");
    // The engine's settings block: the first two words 0, the other six -1.
    const DWORD settings[8] = {0, 0, DWORD(-1), DWORD(-1), DWORD(-1), DWORD(-1), DWORD(-1), DWORD(-1)};
    std::shared_ptr<AvCore::CAvCoreScanner> scanner;
    if (m_core)
        scanner = m_core->CreateScanner(m_scanFlags, settings, [this] { return m_closing.load(); });
    if (!scanner) {
        QCL_LOG_INFO(MailLog(), "Mail monitor has no scanner: mail passes unchecked");
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_scannerLock);
        m_scanner = std::move(scanner);
    }
    m_running = 1;
    QCL_LOG_INFO(MailLog(), "Mail monitor working !");
    Started();
}

void CMailMonitor::Stop() {
    QCL_LOG_INFO(MailLog(), "Stop mail monitor");
    m_running = 0;
    QCL_LOG_INFO(MailLog(), "Mail monitor is off");
    Stopped();
}

LONG CMailMonitor::IsRunning() const {
    return m_running.load();
}

std::shared_ptr<AvCore::CAvCoreScanner> CMailMonitor::CurrentScanner() {
    std::lock_guard<std::mutex> lock(m_scannerLock);
    return m_scanner;
}

void CMailMonitor::SetFooters(const std::string& cleanFooter, const std::string& infectedFooter) {
    std::lock_guard<std::mutex> lock(m_footersLock);
    m_cleanFooter = cleanFooter;
    m_infectedFooter = infectedFooter;
}

std::string CMailMonitor::GetCleanFooter() {
    std::lock_guard<std::mutex> lock(m_footersLock);
    return m_cleanFooter;
}

std::string CMailMonitor::GetInfectedFooter() {
    std::lock_guard<std::mutex> lock(m_footersLock);
    return m_infectedFooter;
}

namespace {

const wchar_t kProductKey[] = L"Software\\Telvar Fullguard";

DWORD MachineValue(const wchar_t* name, DWORD fallback) {
    DWORD value = 0, size = sizeof(value);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kProductKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return fallback;
    return value;
}

// The sender, recipient and subject from the head of a message that is not read whole.
MailMessage RecordOfHead(ProtocolFilters::PFStream& stream, bool incoming) {
    MailMessage record;
    record.incoming = incoming;
    std::string head(static_cast<size_t>(std::min<uint64_t>(stream.size(), 64 * 1024)), '\0');
    stream.seek(0, ProtocolFilters::PF_SEEK_BEGIN);
    head.resize(stream.read(head.data(), static_cast<uint32_t>(head.size())));
    stream.seek(0, ProtocolFilters::PF_SEEK_END);
    CMimeHeader header;
    header.Load(head.data(), static_cast<int>(head.size()));
    record.subject = HeaderText(header, "Subject");
    record.from = HeaderText(header, "From");
    record.to = HeaderText(header, "To");
    return record;
}

}  // namespace

uint64_t CMailMonitor::MailSizeLimit() {
    return static_cast<uint64_t>(MachineValue(L"MailSizeLimitMB", 64)) * 1024 * 1024;
}

bool CMailMonitor::RefuseOverLimit() {
    return MachineValue(L"MailOverLimitRefuse", 0) == 1;
}

ProtocolFilters::PF_PartResult CMailMonitor::CheckMessagePart(ProtocolFilters::PFObject* object) {
    if (!object)
        return ProtocolFilters::PF_PART_COLLECT;
    const ProtocolFilters::PF_ObjectType type = object->getType();
    if (type != ProtocolFilters::PF_OBJECT_POP3_MAIL && type != ProtocolFilters::PF_OBJECT_SMTP_MAIL)
        return ProtocolFilters::PF_PART_COLLECT;
    const bool incoming = type == ProtocolFilters::PF_OBJECT_POP3_MAIL;
    const char* direction = incoming ? "incoming" : "outgoing";
    // Mail that will not be checked is not held either.
    if ((m_directionMode.load() & (incoming ? 1 : 2)) == 0) {
        QCL_LOG_INFO(MailLog(), "Skip checking " << direction << " mail");
        return ProtocolFilters::PF_PART_PASS;
    }
    if (!m_running.load() || !CurrentScanner()) {
        QCL_LOG_INFO(MailLog(), "Mail monitor is off, " << direction << " mail passed unchecked");
        return ProtocolFilters::PF_PART_PASS;
    }
    ProtocolFilters::PFStream* stream = object->getStream(0);
    const uint64_t limit = MailSizeLimit();
    if (!stream || stream->size() <= limit)
        return ProtocolFilters::PF_PART_CONTINUE;
    const bool refuse = !incoming && RefuseOverLimit();
    if (refuse)
        QCL_LOG_INFO(MailLog(),
                     "Outgoing mail is over the size limit of " << limit << " bytes and is refused");
    else
        QCL_LOG_INFO(MailLog(), "Mail is over the size limit of " << limit << " bytes, " << direction
                                                                  << " mail passed unchecked");
    OverSizeLimit(RecordOfHead(*stream, incoming), refuse);
    return refuse ? ProtocolFilters::PF_PART_DROP : ProtocolFilters::PF_PART_PASS;
}

ProtocolFilters::PFObject* CMailMonitor::CheckMessage(ProtocolFilters::PFObject* object) {
    if (!object)
        return object;
    const ProtocolFilters::PF_ObjectType type = object->getType();
    if (type != ProtocolFilters::PF_OBJECT_POP3_MAIL && type != ProtocolFilters::PF_OBJECT_SMTP_MAIL)
        return object;
    const bool incoming = type == ProtocolFilters::PF_OBJECT_POP3_MAIL;
    const char* direction = incoming ? "incoming" : "outgoing";
    if ((m_directionMode.load() & (incoming ? 1 : 2)) == 0) {
        QCL_LOG_INFO(MailLog(), "Skip checking " << direction << " mail");
        return object;
    }
    // Without a scanner, or once stopped, nothing is checked: the mail goes on as it came.
    std::shared_ptr<AvCore::CAvCoreScanner> scanner = m_running.load() ? CurrentScanner() : nullptr;
    if (!scanner) {
        QCL_LOG_INFO(MailLog(), "Mail monitor is off, " << direction << " mail passed unchecked");
        return object;
    }

    QCL_LOG_INFO(MailLog(), "Checking " << direction << " mail");
    ProtocolFilters::PFObject* result = object;
    std::vector<char> buffer;
    ProtocolFilters::PFStream* stream = object->getStream(0);
    if (stream && !ReadMessage(*stream, buffer)) {
        QCL_LOG_INFO(MailLog(), "Mail cannot be read, passed unchecked");
        stream = nullptr;
    }
    if (stream) {
        NormaliseLineEnds(buffer);
        CMimeMessage message;
        // A message cut short is checked as far as it was parsed.
        message.Load(buffer.data(), static_cast<int>(buffer.size() - 1));
        std::vector<char>().swap(buffer);

        MailMessage record;
        record.incoming = incoming;
        record.subject = HeaderText(message, "Subject");
        record.from = HeaderText(message, "From");
        record.to = HeaderText(message, "To");
        QCL_LOG_INFO(MailLog(), "Check mail \n   Subject: " << record.subject << "\n   from: " << record.from
                                                            << "\n   to: " << record.to);
        CheckStarted(record);

        std::wstring report;
        const bool clean = ScanAttachments(*scanner, message, report, record);
        if (!incoming && !clean) {
            // Not sent at all; the received object stays the kit's.
            result = nullptr;
        } else if (!clean || m_footerOnClean.load()) {
            const std::string footer =
                clean ? GetCleanFooter() : "\r\n" + GetInfectedFooter() + "\r\n" + WideToAnsi(report);
            AddFooter(message, footer);

            const int length = message.GetLength();
            std::vector<char> stored(static_cast<size_t>(length) + 1);
            const int written = message.Store(stored.data(), length + 1);
            result = written > 0 ? MakeMailObject(type, stored.data(), static_cast<DWORD>(written)) : nullptr;
            if (!result)
                QCL_LOG_INFO(MailLog(), "Mail cannot be rewritten and is not passed on");
        }
        if (clean)
            QCL_LOG_INFO(MailLog(), "Mail is clean");
        else
            QCL_LOG_INFO(MailLog(), "Mail is infected!\n\n" << report);
        CheckFinished(record, clean);
    }
    QCL_LOG_INFO(MailLog(), "Checking " << direction << " mail end");
    return result;
}

bool CMailMonitor::ScanAttachments(AvCore::CAvCoreScanner& scanner, CMimeMessage& message,
                                   std::wstring& report, const MailMessage& record) {
    std::vector<CMimeBody*> parts;
    message.GetBodyPartList(parts);
    report.clear();

    CheckContext context;
    context.report = &report;
    context.message = &record;
    std::lock_guard<std::mutex> lock(m_scanLock);
    boost::signals2::scoped_connection slot = scanner.threatSignal.connect(
        [this, &context](const AvCore::Threat& threat) { OnThreat(context, threat); });
    // Every leaf is scanned, whatever its headers say: a part without a name, an inline text or a part
    // inside an attached message can carry the same content as an attachment.
    for (CMimeBody* part : parts) {
        context.attachmentName = AttachmentName(*part);
        context.found = false;
        const char* content = part->GetContent() ? part->GetContent() : "";
        scanner.ScanMemory(content, static_cast<DWORD>(part->GetContentLength()));
        if (!context.found)
            continue;
        if (CMimeBody* holder = message.FindHolder(part))
            holder->DeletePart(part);
        else
            part->SetContent("", 0);  // the message itself is the attachment: its content goes
    }
    slot.disconnect();
    return report.empty();
}

void CMailMonitor::OnThreat(CheckContext& context, const AvCore::Threat& threat) {
    std::wstring& report = *context.report;
    if (threat.isContainer && report.empty())
        report += context.attachmentName + L"\r\n";
    const std::wstring& object = threat.isContainer ? threat.path : context.attachmentName;
    std::wstring line = object + L" - " + threat.name + L"\r\n";
    // The notice names the attachment (and the member of an archive) the threat was found in.
    AvCore::Threat named = threat;
    named.path = threat.isContainer && !context.attachmentName.empty()
                     ? context.attachmentName + L"/" + threat.path
                     : object;
    ThreatFound(*context.message, named);
    report += line;
    context.found = true;
}

void CMailMonitor::AddFooter(CMimeMessage& message, const std::string& footer) {
    std::vector<CMimeBody*> parts;
    CollectTextParts(message, parts);
    for (CMimeBody* part : parts)
        InsertFooter(*part, footer);
    if (!parts.empty())
        return;
    // No text to carry it: the footer goes into a part of its own, never into binary content.
    if (message.GetMediaType() == MEDIA_MULTIPART && !message.GetBoundary().empty()) {
        CMimeBody* part = message.AddPart();
        part->Fields().push_back({"Content-Type", "text/plain", ""});
        InsertFooter(*part, footer);
        return;
    }
    // A message that is one non-text part: emptied when infected, it becomes the text; else it moves
    // into a mixed message beside the text.
    auto isContentField = [](const CMimeField& field) { return StartsNoCase(field.name, "Content-"); };
    if (message.GetContentLength() > 0 || message.HoldsMessage()) {
        auto original = std::make_unique<CMimeBody>();
        original->Fields() = message.Fields();
        std::erase_if(original->Fields(), [&](const CMimeField& field) { return !isContentField(field); });
        message.MoveContentTo(*original);
        message.AddPart(std::move(original));
        CMimeBody* text = message.AddPart();
        text->Fields().push_back({"Content-Type", "text/plain", ""});
        InsertFooter(*text, footer);
        std::erase_if(message.Fields(), isContentField);
        message.Fields().push_back(
            {"Content-Type", "multipart/mixed; boundary=\"" + MakeBoundary() + "\"", ""});
        return;
    }
    message.DeleteAllParts();
    std::erase_if(message.Fields(), isContentField);
    message.Fields().push_back({"Content-Type", "text/plain", ""});
    InsertFooter(message, footer);
}

void CMailMonitor::InsertFooter(CMimeBody& part, const std::string& footer) {
    std::string text(part.GetContent() ? part.GetContent() : "",
                     static_cast<size_t>(part.GetContentLength()));
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
        text.resize(text.size() - 2);

    std::ptrdiff_t closing = -1;
    try {
        static const boost::regex kClosingTags(
            "(</body>.*?</html>)", boost::regex::perl | boost::regex::icase | boost::regex::mod_s);
        boost::smatch match;
        if (boost::regex_search(text, match, kClosingTags))
            closing = match.position(1);
    } catch (const std::exception&) {
        // A text too costly to search gets the footer at its end.
        closing = -1;
    }
    if (closing >= 0) {
        std::string html = footer;
        ReplaceAll(html, "\r\n", "<BR>");
        text.insert(static_cast<size_t>(closing), html);
    } else {
        text += footer;
    }
    text += "\r\n\r\n";
    part.SetContent(text.data(), static_cast<int>(text.size()));
}

ProtocolFilters::PFObject* CMailMonitor::MakeMailObject(ProtocolFilters::PF_ObjectType type, const char* data,
                                                        DWORD length) {
    ProtocolFilters::PFObject* object = ProtocolFilters::PFObject_Create(type, 1);
    if (!object)
        return nullptr;
    ProtocolFilters::PFStream* stream = object->getStream(0);
    if (!stream || (length && stream->write(data, length) != length)) {
        object->free();
        return nullptr;
    }
    return object;
}

}  // namespace Mailmon
