/*
 * Ties the mail check to the core options and the notice queue. The constructor takes the starting
 * values, then connects slots: threats and over-limit messages become queued notices, and changes
 * to options 4 and 5 reach the atomics that later checks read. The scan flags stay as first
 * chosen.
 */
#include "wardhost/mailmonitor/EmailMonitor.h"

#include "RpcInterfaces_types.h"
#include "wardhost/settings/Settings.h"

namespace {

DWORD ScanFlagsOf(const std::shared_ptr<CSettings>& options) {
    // Without options the mask is full, as when the option is on.
    const bool full = !options || options->GetBoolOption(QarvinAV::OptionScanMaskFull);
    return full ? 0xFFFFFFFFu : 0x0000FFFFu;
}

}  // namespace

// Bases are initialised before members, so the flags are read before the move empties options.
CEmailMonitor::CEmailMonitor(std::shared_ptr<AvCore::CAvCore> core, std::shared_ptr<CSettings> options)
    : Mailmon::CMailMonitor(std::move(core), ScanFlagsOf(options)), m_options(std::move(options)) {
    if (m_options) {
        SetOption5(m_options->GetBoolOption(QarvinAV::OptionMailMonitorFlag));
        SetOption4(m_options->GetIntOption(QarvinAV::OptionMailFilterMode));
    }
    m_threatSlot =
        ThreatFound.connect([this](const Mailmon::MailMessage& message, const AvCore::Threat& threat) {
            OnMailThreat(message, threat);
        });
    // The user learns that a message went on unchecked, or was not sent, as a notice of its own.
    m_overLimitSlot = OverSizeLimit.connect([this](const Mailmon::MailMessage& message, bool refused) {
        AvCore::Threat notice;
        notice.name = refused ? L"Not sent: the message is over the mail size limit"
                              : L"Not checked: the message is over the mail size limit";
        CMailNotificationQueue::OnMailThreat(message.incoming, message.subject, message.from, message.to,
                                             notice);
    });
    if (m_options) {
        m_option4Slot =
            m_options->GetIntSignal(QarvinAV::OptionMailFilterMode).connect([this](const int32_t& mode) {
                SetOption4(mode);
            });
        m_option5Slot =
            m_options->GetBoolSignal(QarvinAV::OptionMailMonitorFlag).connect([this](const bool& on) {
                SetOption5(on);
            });
    }
}

CEmailMonitor::~CEmailMonitor() {
    // The slots capture this, so they are cut while the queue they write to still exists.
    m_threatSlot.disconnect();
    m_overLimitSlot.disconnect();
    m_option4Slot.disconnect();
    m_option5Slot.disconnect();
    m_options.reset();
}

void CEmailMonitor::OnMailThreat(const Mailmon::MailMessage& message, const AvCore::Threat& threat) {
    // Five arguments select the queue's overload, visible through the using declaration, so this
    // does not recurse.
    OnMailThreat(message.incoming, message.subject, message.from, message.to, threat);
}
