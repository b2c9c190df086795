// CSkipList: the files and folders that scans and real-time protection leave alone (skiplist.db), and
// the threat names to ignore (kept in memory only, set as a whole by the user interface).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "RpcInterfaces_types.h"
#include "wardhost/avcore/ISkipList.h"

class CActiveThreatsManager;
class CSqliteStore;

class CSkipList : public AvCore::ISkipList {
public:
    // Releases a file that the real-time driver holds blocked; given the native (\??\) volume form.
    using BlockedFileRelease = std::function<void(const std::wstring& path, bool flag)>;

    // Opens skiplist.db at the Windows-form path and loads its items; failures throw and no list is
    // built.
    CSkipList(const std::wstring& path, std::shared_ptr<CActiveThreatsManager> activeThreats);
    ~CSkipList() override;
    CSkipList(const CSkipList&) = delete;
    CSkipList& operator=(const CSkipList&) = delete;

    // True when the path is an item or lies below one (in volume form, without regard to case), or when
    // the name contains a skipped name without regard to case; threatName null asks about paths only.
    bool IsSkipped(const std::wstring& path, const wchar_t* threatName) override;
    // The new item's id, or -1 when its volume form is listed already. Refuses (QCL::Exception) an empty
    // or relative path. A failed write throws and leaves the list as it was.
    int AddItem(const std::wstring& path, bool recursive, bool folder);
    // Removes the item and its row; an unknown id changes nothing.
    void RemoveItem(int id);
    // Every item, in list order.
    void GetItems(std::vector<QarvinAV::SkipItem>& items);
    // Replaces the skipped names; refuses (QCL::Exception) a list holding an empty name, changing nothing.
    void SetItemsNames(const std::vector<std::wstring>& names);

    // The real-time monitor's release of blocked files; none until the monitor sets it.
    void SetBlockedFileRelease(BlockedFileRelease release);
    // Called after every change of the items or names (verdicts made under the old list are stale).
    void SetChangeHandler(std::function<void()> changed);

    // The path with its first component replaced by the volume name of its root (\\?\Volume{GUID}\);
    // unchanged when the root has no volume name (network paths, paths without a drive).
    static std::wstring NormalizePath(const std::wstring& path);
    // True when `path` equals `item` or lies below it, without regard to case.
    static bool IsSameOrBelow(const std::wstring& path, const std::wstring& item);

private:
    int InsertItem(const std::wstring& path, bool recursive, bool folder);
    void DeleteItem(int id);
    void NotifyChanged();
    void RemoveActiveThreats(const std::wstring& path);
    // Keeps the folded index in step with m_skipPaths; m_lock is held.
    void IndexPath(const std::wstring& normalized);
    void UnindexPath(const std::wstring& normalized);

    std::shared_ptr<CActiveThreatsManager> m_activeThreats;
    std::unique_ptr<CSqliteStore> m_store;

    // Guards the members below; taken before the store's own lock. Held across an item's row write, so
    // the sets change only together with the table.
    std::mutex m_lock;
    std::set<std::wstring> m_skipPaths;  // volume forms of all items, as given (decides -1 on an add)
    // The same, upper-cased, with the number of items of each: a match looks up the path and each of its
    // parent folders here instead of comparing against every item.
    std::map<std::wstring, int> m_foldedPaths;
    std::set<std::wstring> m_skipNames;  // upper-cased
    std::function<void()> m_changed;
    std::vector<QarvinAV::SkipItem> m_items;
    BlockedFileRelease m_release;
};
