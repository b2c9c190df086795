#include "wardhost/skiplist/SkipList.h"

#include <windows.h>

#include "qcl/Exception.h"
#include "qcl/StringConv.h"
#include "wardhost/activethreats/ActiveThreatsManager.h"
#include "store/SqliteStore.h"

namespace {

const SqliteLayout& Layout() {
    static const SqliteLayout layout{2,
                                     {{"skip_list",
                                       "CREATE TABLE skip_list (id INTEGER PRIMARY KEY, filename_path TEXT, "
                                       "dosname TEXT, recursive INTEGER, "
                                       "isfolder INTEGER)"}}};
    return layout;
}

// Whether a path goes on below `root` characters with a component of its own.
bool HasComponentAfter(const std::wstring& path, size_t root) {
    return root < path.size() && path.find_first_not_of(L'\\', root) != std::wstring::npos;
}

// The end of the first `n` components from `start` ("server\share\"), npos when one is missing or empty.
size_t SkipComponents(const std::wstring& path, size_t start, int n) {
    for (int i = 0; i < n; ++i) {
        size_t slash = path.find(L'\\', start);
        if (slash == std::wstring::npos || slash == start)
            return std::wstring::npos;
        start = slash + 1;
    }
    return start;
}

// A full path with a drive (C:\x), a volume (\\?\Volume{...}\x, \\?\C:\x) or a share (\\server\share\x)
// and at least one component below it. Anything shorter ("\\?", "\\?\", "C:") is a prefix of every path
// and would switch scanning off; anything relative would be taken from some folder.
bool IsFullItemPath(const std::wstring& path) {
    auto isDrive = [&](size_t at) {
        return path.size() >= at + 3 && iswalpha(path[at]) && path[at + 1] == L':' && path[at + 2] == L'\\';
    };
    if (isDrive(0))
        return HasComponentAfter(path, 3);
    if (path.size() < 3 || path[0] != L'\\' || path[1] != L'\\')
        return false;
    if (path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\') {
        if (isDrive(4))
            return HasComponentAfter(path, 7);
        size_t below = SkipComponents(path, 4, 1);  // Volume{...}\ .
        return below != std::wstring::npos && path.compare(4, 6, L"Volume") == 0 &&
               HasComponentAfter(path, below);
    }
    if (path[2] == L'?' || path[2] == L'.')
        return false;
    size_t below = SkipComponents(path, 2, 2);
    return below != std::wstring::npos && HasComponentAfter(path, below);
}

// Upper-cased as the system's case-insensitive comparisons fold.
std::wstring Fold(std::wstring text) {
    if (!text.empty())
        CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

}  // namespace

CSkipList::CSkipList(const std::wstring& path, std::shared_ptr<CActiveThreatsManager> activeThreats)
    : m_activeThreats(std::move(activeThreats)), m_store(std::make_unique<CSqliteStore>(path, Layout())) {
    m_store->Use([this](soci::session& s) {
        int id = 0, recursive = 0, folder = 0;
        std::string given, normalized;
        soci::indicator idInd, givenInd, normalizedInd, recursiveInd, folderInd;
        soci::statement st =
            (s.prepare << "SELECT id, filename_path, dosname, recursive, isfolder FROM skip_list",
             soci::into(id, idInd), soci::into(given, givenInd), soci::into(normalized, normalizedInd),
             soci::into(recursive, recursiveInd), soci::into(folder, folderInd));
        st.execute();
        while (st.fetch()) {
            QarvinAV::SkipItem item;
            item.id = idInd == soci::i_ok ? id : 0;
            item.filename_path = givenInd == soci::i_ok ? QCL::FromUtf8(given) : std::wstring();
            item.dos_name = normalizedInd == soci::i_ok ? QCL::FromUtf8(normalized) : std::wstring();
            item.isrecursive = recursiveInd == soci::i_ok && recursive != 0;
            item.isfolder = folderInd == soci::i_ok && folder != 0;
            m_skipPaths.insert(item.dos_name);
            IndexPath(item.dos_name);
            m_items.push_back(std::move(item));
        }
    });
}

CSkipList::~CSkipList() = default;

std::wstring CSkipList::NormalizePath(const std::wstring& path) {
    size_t start = path.find_first_not_of(L'\\');
    if (start == std::wstring::npos)
        return path;
    size_t end = path.find(L'\\', start);
    std::wstring root =
        path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start) + L"\\";
    std::wstring rest = end == std::wstring::npos ? std::wstring() : path.substr(end + 1);
    wchar_t volume[1024];
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), volume, 1024))
        return path;
    return std::wstring(volume) + rest;
}

bool CSkipList::IsSameOrBelow(const std::wstring& path, const std::wstring& item) {
    // An empty item (left by an older build) would cover every path.
    if (item.empty() || path.size() < item.size())
        return false;
    if (_wcsnicmp(path.c_str(), item.c_str(), item.size()) != 0)
        return false;
    // C:\Data covers C:\Data and C:\Data\a.exe, never C:\Data2.
    return path.size() == item.size() || item.back() == L'\\' || path[item.size()] == L'\\';
}

void CSkipList::IndexPath(const std::wstring& normalized) {
    // An item without a component below its drive or volume (left by an older build) would cover every
    // path.
    if (IsFullItemPath(normalized))
        ++m_foldedPaths[Fold(normalized)];
}

void CSkipList::UnindexPath(const std::wstring& normalized) {
    auto it = m_foldedPaths.find(Fold(normalized));
    if (it != m_foldedPaths.end() && --it->second <= 0)
        m_foldedPaths.erase(it);
}

bool CSkipList::IsSkipped(const std::wstring& path, const wchar_t* threatName) {
    // The volume look-up is a system call, and folding needs no lock: both come before the lock.
    const std::wstring folded = Fold(NormalizePath(path));
    const std::wstring foldedName = threatName ? Fold(threatName) : std::wstring();
    std::lock_guard<std::mutex> lock(m_lock);
    if (!folded.empty()) {
        if (m_foldedPaths.count(folded))
            return true;
        // The path lies below an item when one of its parent folders is one, written with or without
        // the closing backslash; this is IsSameOrBelow for every item at once.
        for (size_t slash = folded.find(L'\\'); slash != std::wstring::npos;
             slash = folded.find(L'\\', slash + 1)) {
            if ((slash > 0 && m_foldedPaths.count(folded.substr(0, slash))) ||
                m_foldedPaths.count(folded.substr(0, slash + 1)))
                return true;
        }
    }
    if (threatName) {
        for (const std::wstring& name : m_skipNames) {
            if (foldedName.find(name) != std::wstring::npos)
                return true;
        }
    }
    return false;
}

void CSkipList::RemoveActiveThreats(const std::wstring& path) {
    if (!m_activeThreats || m_activeThreats->RemoveThreatByPath(path))
        return;
    std::vector<CActiveThreatsManager::Entry> entries;
    m_activeThreats->GetEntries(entries);
    for (const CActiveThreatsManager::Entry& entry : entries) {
        if (IsSameOrBelow(entry.path, path))
            m_activeThreats->RemoveThreatByPath(entry.path);
    }
}

void CSkipList::SetChangeHandler(std::function<void()> changed) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_changed = std::move(changed);
}

void CSkipList::NotifyChanged() {
    std::function<void()> changed;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        changed = m_changed;
    }
    if (changed)
        changed();
}

int CSkipList::AddItem(const std::wstring& path, bool recursive, bool folder) {
    int id = InsertItem(path, recursive, folder);
    if (id >= 0)
        NotifyChanged();
    return id;
}

int CSkipList::InsertItem(const std::wstring& path, bool recursive, bool folder) {
    if (path.empty())
        throw QCL::Exception("Skip item path is empty");
    if (!IsFullItemPath(path))
        throw QCL::Exception("Skip item path is not absolute: " + QCL::ToNarrow(path));

    RemoveActiveThreats(path);

    std::wstring normalized = NormalizePath(path);
    BlockedFileRelease release;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        release = m_release;
    }
    if (release) {
        // The driver names files in the native form \??\...
        std::wstring native = normalized;
        if (native.compare(0, 3, L"\\\\?") == 0)
            native[1] = L'?';
        release(native, false);
    }

    std::lock_guard<std::mutex> lock(m_lock);
    if (m_skipPaths.count(normalized))
        return -1;
    // The row first: a failed insert leaves neither the set nor the items changed.
    long long row = m_store->Use([&](soci::session& s) {
        std::string given = QCL::ToUtf8(path);
        std::string dos = QCL::ToUtf8(normalized);
        int recursiveFlag = recursive ? 1 : 0;
        int folderFlag = folder ? 1 : 0;
        s << "INSERT INTO skip_list(filename_path, dosname, recursive, isfolder) VALUES(?,?,?,?)",
            soci::use(given), soci::use(dos), soci::use(recursiveFlag), soci::use(folderFlag);
        long long id = 0;
        s << "SELECT last_insert_rowid()", soci::into(id);
        return id;
    });
    m_skipPaths.insert(normalized);
    IndexPath(normalized);
    QarvinAV::SkipItem item;
    item.id = static_cast<int32_t>(row);
    item.filename_path = path;
    item.dos_name = normalized;
    item.isrecursive = recursive;
    item.isfolder = folder;
    m_items.push_back(item);
    return item.id;
}

void CSkipList::RemoveItem(int id) {
    DeleteItem(id);
    NotifyChanged();
}

void CSkipList::DeleteItem(int id) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The row first: a failed delete keeps the item, which would otherwise come back at the next start.
    m_store->Use([id](soci::session& s) { s << "DELETE FROM skip_list WHERE id=" + std::to_string(id); });
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->id != id)
            continue;
        std::wstring normalized = it->dos_name;
        m_items.erase(it);
        UnindexPath(normalized);
        // Another item (loaded from an older file) may carry the same volume form.
        bool shared = false;
        for (const QarvinAV::SkipItem& other : m_items)
            shared = shared || other.dos_name == normalized;
        if (!shared)
            m_skipPaths.erase(normalized);
        break;
    }
}

void CSkipList::GetItems(std::vector<QarvinAV::SkipItem>& items) {
    std::lock_guard<std::mutex> lock(m_lock);
    items = m_items;
}

void CSkipList::SetItemsNames(const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) {
        if (name.empty())
            throw QCL::Exception("Skipped threat name is empty");
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_skipNames.clear();
        for (const std::wstring& name : names)
            m_skipNames.insert(Fold(name));
    }
    NotifyChanged();
}

void CSkipList::SetBlockedFileRelease(BlockedFileRelease release) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_release = std::move(release);
}
