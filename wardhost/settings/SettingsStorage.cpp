#include "wardhost/settings/SettingsStorage.h"

#include "qcl/Log.h"
#include "qcl/StringConv.h"
#include "store/SqliteStore.h"
#include "wardhost/settings/SettingsErrors.h"

namespace Settings {
namespace {

const SqliteLayout& Layout() {
    static const SqliteLayout layout{
        1, {{"settings", "CREATE TABLE settings(id INTEGER PRIMARY KEY, data TEXT)"}}, true, 0};
    return layout;
}

}  // namespace

CSqliteStorage::CSqliteStorage(const std::wstring& path) {
    try {
        m_store = std::make_unique<CSqliteStore>(path, Layout());
    } catch (const std::exception& e) {
        // The fixed text is what the caller sees; the cause goes to the log so that it is not lost.
        QCL_LOG_ERROR(QCL::Log::Get("main"), "settings.db [" << path << "] cannot be used: " << e.what());
        throw SettingsError("Storage init failed");
    }
}

CSqliteStorage::~CSqliteStorage() = default;

bool CSqliteStorage::Load(std::wstring& text, int id) {
    try {
        return m_store->Use([&](soci::session& s) {
            std::string data;
            soci::indicator indicator = soci::i_ok;
            s << "SELECT data FROM settings WHERE id=:id", soci::use(id), soci::into(data, indicator);
            if (!s.got_data())
                return false;
            // A NULL data reads as an empty text, which each kind then judges.
            text = indicator == soci::i_ok ? QCL::FromUtf8(data) : std::wstring();
            return true;
        });
    } catch (const std::exception&) {
        // An unreadable row counts as none: the option keeps its default.
        return false;
    }
}

bool CSqliteStorage::Save(int id, const std::wstring& text) {
    try {
        std::string data = QCL::ToUtf8(text);
        m_store->Use([&](soci::session& s) {
            s << "INSERT OR REPLACE INTO settings(id, data) VALUES(:id, :data)", soci::use(id),
                soci::use(data);
        });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool CSqliteStorage::Remove(int id) {
    try {
        m_store->Use([&](soci::session& s) { s << "DELETE FROM settings WHERE id=" + std::to_string(id); });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace Settings
