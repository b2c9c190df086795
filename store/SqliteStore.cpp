#include "store/SqliteStore.h"

#include <windows.h>

#include <soci/sqlite3/soci-sqlite3.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "telvar/FileOwner.h"
#include "telvar/PathMap.h"
#include "qcl/Exception.h"
#include "qcl/StringConv.h"

namespace {

std::string NativeFile(const std::wstring& path) {
    std::string native;
    if (!Platform::ToNativePath(path, native, Platform::PathUse::Create))
        throw QCL::Exception("Database path cannot be used: " + QCL::ToNarrow(path));
    // The connection string quotes the file name; a quote inside it cannot be passed on.
    if (native.find('"') != std::string::npos)
        throw QCL::Exception("Database path cannot be used: " + native);
    return native;
}

// A file that holds secrets is made before SQLite sees it, empty and with owner-only permissions;
// SQLite gives its journal files the permissions of the database file.
void MakeOwnerOnly(const std::string& native) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(native, ec)) {
        std::ofstream create(native, std::ios::binary | std::ios::app);
        if (!create)
            throw QCL::Exception("Database file cannot be created: " + native);
    }
    fs::permissions(native, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (ec)
        throw QCL::Exception("Database file permissions cannot be set: " + native);
}

// Everyone else is kept out of the other stores too; the interface reads them through the services.
void MakeGroupReadable(const std::string& native, const std::wstring& path, const wchar_t* group) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(native, ec)) {
        std::ofstream create(native, std::ios::binary | std::ios::app);
        if (!create)
            throw QCL::Exception("Database file cannot be created: " + native);
    }
    fs::permissions(native, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,
                    fs::perm_options::replace, ec);
    if (ec)
        throw QCL::Exception("Database file permissions cannot be set: " + native);
    if (group)
        Platform::SetFileGroupByNameW(path.c_str(), group);
}

std::string ConnectString(const std::string& native, const SqliteLayout& layout) {
    std::string text = "db=\"" + native + "\"";
    if (layout.busyTimeoutSeconds > 0)
        text += " timeout=" + std::to_string(layout.busyTimeoutSeconds);
    return text;
}

// True when the tables were built afresh.
bool Prepare(soci::session& session, const SqliteLayout& layout, int& openedVersion) {
    openedVersion = CSqliteStore::ReadUserVersion(session);
    if (openedVersion >= layout.version)
        return false;
    // An older layout is emptied: its tables are dropped and made again in one transaction, so a
    // failure leaves the old file as it was.
    soci::transaction rebuild(session);
    for (const SqliteTable& table : layout.tables)
        session << "DROP TABLE IF EXISTS " + table.name;
    for (const SqliteTable& table : layout.tables)
        session << table.create;
    session << "PRAGMA user_version=" + std::to_string(layout.version);
    rebuild.commit();
    return true;
}

}  // namespace

CSqliteStore::CSqliteStore(const std::wstring& path, const SqliteLayout& layout) {
    std::string native = NativeFile(path);
    if (layout.ownerOnly)
        MakeOwnerOnly(native);
    else
        MakeGroupReadable(native, path, layout.readerGroup);
    m_session.open(*soci::factory_sqlite3(), ConnectString(native, layout));
    m_rebuilt = Prepare(m_session, layout, m_openedVersion);
}

int CSqliteStore::GetUserVersion() {
    return Use([](soci::session& session) { return ReadUserVersion(session); });
}

int CSqliteStore::ReadUserVersion(soci::session& session) {
    int version = 0;
    soci::indicator indicator = soci::i_ok;
    session << "PRAGMA user_version", soci::into(version, indicator);
    if (!session.got_data() || indicator != soci::i_ok)
        return 0;
    return version;
}
