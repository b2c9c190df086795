/*
 * Keeps threat names in a small SQLite table and posts them one at a time from a background pass.
 * AddVirusStat only inserts; StartSending claims the busy flag and starts Run, which checks the
 * registry switch and then lets Pass take a row, post it and delete it once the server has
 * accepted it. A name therefore survives a failed post or a restart of the process. The destructor
 * sets a stop flag that Pass tests before each name and during its pauses.
 */
#include "tendhost/senders/VirusStatSender.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "qcl/Log.h"
#include "qcl/StringConv.h"
#include "tendhost/common/PcId.h"
#include "tendhost/net/CurlTransfer.h"
#include "store/SqliteStore.h"

namespace {

constexpr const char* kStatProductKey = "Software\\Telvar Fullguard";

log4cplus::Logger StatLogger() {
    return QCL::Log::Get("main");
}

const SqliteLayout& StatCacheLayout() {
    // The UNIQUE constraint is what lets AddVirusStat use INSERT OR IGNORE to keep one row per
    // name.
    static const SqliteLayout layout{
        1, {{"viruses", "CREATE TABLE viruses(id INTEGER PRIMARY KEY, name TEXT UNIQUE)"}}};
    return layout;
}

std::string WindowsVersionText() {
    OSVERSIONINFOA version{};
    // GetVersionExA fails unless the structure's size is filled in first; the text is then empty.
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExA(&version))
        return std::string();
    char text[64] = {};
    std::snprintf(text, sizeof(text), "%d.%d.%d", static_cast<int>(version.dwMajorVersion),
                  static_cast<int>(version.dwMinorVersion), static_cast<int>(version.dwBuildNumber));
    return text;
}

bool StatisticsSwitchedOn() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kStatProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char value[32] = {};
    // One byte less than the buffer, which is zeroed, so the text is terminated even when the
    // registry value was stored without its zero. A longer value makes the query fail and counts
    // as switched off, as do a missing key, a number type and any text other than "1".
    DWORD size = sizeof(value) - 1, type = 0;
    LSTATUS status = RegQueryValueExA(key, "Stat", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && std::string(value) == "1";
}

}  // namespace

CVirusStatSender::CVirusStatSender(const std::string& databasePath, std::string url)
    : m_url(std::move(url)),
      m_pcid(std::to_string(CPcId::Instance().Value())),
      m_osVersion(WindowsVersionText()) {
    try {
        m_database = std::make_unique<CSqliteStore>(AnsiToWide(databasePath), StatCacheLayout());
    } catch (const std::exception&) {
        // Built as the process starts, before logging is set up: the names are then not kept.
    }
}

CVirusStatSender::~CVirusStatSender() {
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_stop = true;
    }
    // Wakes a pass that is pausing. A post already under way is not cut short, so the join below
    // lasts until it returns.
    m_stopWake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CVirusStatSender::AddVirusStat(const std::wstring& threatName) {
    if (!m_database)
        return;
    try {
        std::string name = QCL::ToUtf8(threatName);
        m_database->Use([&](soci::session& s) {
            s << "INSERT OR IGNORE INTO viruses(name) VALUES(:name)", soci::use(name);
        });
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(StatLogger(), "A threat name cannot be queued: " << e.what());
    }
}

bool CVirusStatSender::StartSending() {
    // The exchange from 0 to 1 lets exactly one caller through, so the thread member below is
    // handled by one caller at a time.
    if (InterlockedCompareExchange(&m_busy, 1, 0) != 0)
        return false;
    // The thread of the last pass has ended, or is ending, once the flag is clear.
    if (m_thread.joinable())
        m_thread.join();
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::exception&) {
        InterlockedExchange(&m_busy, 0);
        return false;
    }
    return true;
}

void CVirusStatSender::Run() {
    try {
        // Read at each pass, so a change of the setting takes effect at the next start. Names go
        // on being queued while it is off.
        if (StatisticsSwitchedOn())
            Pass();
    } catch (const std::exception& e) {
        QCL_LOG_ERROR(StatLogger(), "Threat statistics: " << e.what());
    }
    // Reached after an exception as well; otherwise no later pass could start.
    InterlockedExchange(&m_busy, 0);
}

void CVirusStatSender::Pass() {
    int failures = 0;
    std::chrono::milliseconds pause = kFirstRetryPause;
    while (m_database) {
        std::optional<std::pair<int64_t, std::string>> row;
        try {
            row = m_database->Use([](soci::session& s) -> std::optional<std::pair<int64_t, std::string>> {
                long long id = 0;
                std::string name;
                s << "SELECT id, name FROM viruses LIMIT 1", soci::into(id), soci::into(name);
                if (!s.got_data())
                    return std::nullopt;
                return std::make_pair(static_cast<int64_t>(id), name);
            });
        } catch (const std::exception&) {
            // An unreadable database ends the pass, and the rows stay for the next one.
            return;
        }
        // A pause of zero does not wait; it only asks whether the sender is being destroyed.
        if (!row || !Pause(std::chrono::milliseconds(0)))
            return;
        if (SendOne(QCL::FromUtf8(row->second))) {
            try {
                m_database->Use([&](soci::session& s) {
                    s << "DELETE FROM viruses WHERE id=" + std::to_string(row->first);
                });
            } catch (const std::exception&) {
            }
            // Only failures in a row count, so one accepted name restores both the full allowance
            // and the short pause.
            failures = 0;
            pause = kFirstRetryPause;
            continue;
        }
        // The server is down or refuses: wait longer each time, and leave the rest for the next pass.
        if (++failures >= kMaxFailuresPerPass) {
            QCL_LOG_WARN(StatLogger(), "Threat statistics: the server failed "
                                           << failures << " times; the names stay queued");
            return;
        }
        if (!Pause(pause))
            return;
        pause *= 2;
    }
}

bool CVirusStatSender::Pause(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(m_stopLock);
    // The condition is tested before sleeping and after each wake-up, so an earlier stop returns
    // at once and a spurious wake-up does not shorten the pause.
    m_stopWake.wait_for(lock, pause, [this] { return m_stop; });
    return !m_stop;
}

bool CVirusStatSender::SendOne(const std::wstring& name) {
    CCurlTransfer transfer(m_url);
    if (!transfer.IsValid())
        return false;
    transfer.AddFormField("pcid", m_pcid);
    // The database holds the name as UTF-8, while the form carries it in the ANSI code page.
    transfer.AddFormField("virusname", WideToAnsi(name));
    transfer.AddFormField("os_version", m_osVersion);
    CURLcode code = transfer.Perform();
    // An error answer of the server is no delivery: the name stays queued.
    return CCurlTransfer::Succeeded(code, transfer.Status());
}
