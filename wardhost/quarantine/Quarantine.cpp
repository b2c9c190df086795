/*
 * Keeps a table of entries in step with container files that lie in one folder per disk. One
 * loader thread per disk fills it through LoadDisk, LoadContainer and RegisterEntry; Add writes a
 * new container and ends in the same RegisterEntry. The table holds descriptions only, so Restore
 * opens the container again for the content. The lock is held for short table work and released
 * before files are touched or signals raised, so listeners may call back in.
 */
#include "wardhost/quarantine/Quarantine.h"

#include <cwctype>
#include <optional>
#include <vector>

#include "qcl/StringConv.h"
#include "telvar/FileOwner.h"
#include "wardhost/quarantine/ContainerReader.h"
#include "wardhost/quarantine/ContainerWriter.h"
#include "wardhost/quarantine/Diagnostics.h"
#include "wardhost/quarantine/GuidText.h"

namespace Quarantine {

namespace {

const wchar_t kFolderName[] = L"TLV.QUAR";
const wchar_t kContainerExtension[] = L".tlqr";
// Marks a container still being written: Add renames it at the end, and LoadDisk deletes files
// that still bear it.
const wchar_t kPartialExtension[] = L".!tlqr";

// The text from the last '.' of a name, "" when it has none.
std::wstring ExtensionOf(const std::wstring& name) {
    // The partial extension has its only dot in front of the '!', so "x.!tlqr" gives ".!tlqr"
    // whole and can't be mistaken for ".tlqr".
    size_t dot = name.rfind(L'.');
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

// A stored original path decides where a restore writes, so only the service's own account may have
// placed or changed what the folder holds.
bool IsPrivate(const std::wstring& path) {
    // An ownership that can't be read counts as not private, so doubt leads to refusal.
    Platform::FileOwnership ownership{};
    if (!Platform::GetFileOwnership(path.c_str(), &ownership))
        return false;
    return ownership.ownedBySelf && !ownership.writableByOthers && !ownership.isLink;
}

// Creates the folder private from the start and then hides it. A folder that already exists is
// only checked, never changed, and Add stops if it is not private.
void EnsureQuarantineFolder(const std::wstring& folder) {
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!Platform::CreatePrivateDirectoryW(folder.c_str()))
            ThrowLastError("CreateDirectoryW failed");
        if (!SetFileAttributesW(folder.c_str(),
                                FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN))
            ThrowLastError("SetFileAttributesW failed");
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw QuarantineException("File exists with a name of quarantine folder");
    if (!IsPrivate(folder))
        throw QuarantineException("Quarantine folder is not private");
}

}  // namespace

CQuarantine::CQuarantine() {
    // The root needs its trailing backslash for GetDriveTypeW, as in "c:\". Removable, optical and
    // network drives are passed over.
    for (wchar_t letter = L'c'; letter <= L'z'; ++letter) {
        const wchar_t root[] = {letter, L':', L'\\', 0};
        if (GetDriveTypeW(root) == DRIVE_FIXED)
            AttachDisk(letter);
    }
}

CQuarantine::CQuarantine(NoDisks) {}

CQuarantine::~CQuarantine() {
    // The threads are joined from a copy, without the lock: each loader takes m_lock on its way
    // out, so joining while holding it would deadlock. All are interrupted before the first join,
    // so they wind down side by side.
    std::map<wchar_t, std::shared_ptr<boost::thread>> disks;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        disks = m_disks;
    }
    for (auto& disk : disks)
        disk.second->interrupt();
    for (auto& disk : disks)
        disk.second->join();
}

void CQuarantine::AttachDisk(wchar_t letter) {
    TraceDebug(std::wstring(L"CQuarantine::AttachDisk : disk='") + letter + L"'");
    // 'C' and 'c' must be one key, or a disk could get two loaders.
    const wchar_t disk = static_cast<wchar_t>(std::towlower(letter));
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_disks.count(disk)) {
        TraceWarn(std::wstring(L"Disk '") + letter + L"' is already attached");
        return;
    }
    // Started under the lock on purpose. The loader's first step takes the same lock, so it can't
    // count itself out before it has been counted in below. The map entry stays after the loader
    // ends, so a disk is loaded once per object.
    m_disks[disk] = std::make_shared<boost::thread>([this, disk] { LoaderThread(disk); });
    ++m_runningLoaders;
}

void CQuarantine::LoaderThread(wchar_t letter) {
    bool started = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The first loader to arrive while idle opens a loading, and the one that brings the count
        // to zero closes it. With c, d and e overlapping, listeners hear one start and one finish;
        // if c ends before d is attached, they hear two of each.
        if (m_idle) {
            m_idle = false;
            started = true;
            // Reset once per loading, by the first loader, before any loader counts: a reset by each
            // loader would wipe the counts of those already running and let GetProgress answer -1.
            InterlockedExchange(&m_total, 0);
            InterlockedExchange(&m_done, 0);
        }
    }
    if (started)
        LoadingStarted();

    // An interruption or a failure ends this disk only; the service goes on without its containers.
    try {
        // Both handlers fall through to the count below, which must run for a failed disk too or
        // the loading would never finish. The interruption has its own handler because
        // boost::thread_interrupted does not derive from std::exception.
        LoadDisk(letter);
    } catch (const boost::thread_interrupted&) {
    } catch (const std::exception&) {
    }

    bool finished = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (--m_runningLoaders == 0) {
            m_idle = true;
            finished = true;
        }
    }
    if (finished) {
        // A total of zero is what makes GetProgress answer -1 again.
        InterlockedExchange(&m_total, 0);
        InterlockedExchange(&m_done, 0);
        LoadingFinished();
    }
}

void CQuarantine::LoadDisk(wchar_t letter) {
    TraceDebug(std::wstring(L"Loading disk: ") + letter);
    const std::wstring folder = std::wstring(1, letter) + L":\\" + kFolderName;
    TraceDebug(L"Quarantine folder: " + folder);

    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    if (!IsPrivate(folder)) {
        TraceWarn(L"Quarantine folder is not private, not loaded : " + folder);
        return;
    }

    // Regular files only: folders and links are passed over by both walks.
    auto walk = [&](auto&& visit) {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return;
        // The interruption point and the visitor can both throw, so the search handle is closed
        // here before the exception goes on.
        try {
            do {
                boost::this_thread::interruption_point();
                if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
                    continue;
                visit(std::wstring(data.cFileName));
            } while (FindNextFileW(find, &data));
        } catch (...) {
            FindClose(find);
            throw;
        }
        FindClose(find);
    };

    // The first walk only counts, so that a total is known before the second walk does the slow
    // work. It counts files of other extensions too, as m_done does.
    walk([&](const std::wstring&) { InterlockedIncrement(&m_total); });
    walk([&](const std::wstring& name) {
        const std::wstring path = folder + L"\\" + name;
        const std::wstring extension = ExtensionOf(name);
        if (_wcsicmp(extension.c_str(), kPartialExtension) == 0) {
            TraceWarn(L"Partially created quarantine container found. Deleting. : " + path);
            DeleteFileW(path.c_str());  // a failure leaves it for the next start
        } else if (_wcsicmp(extension.c_str(), kContainerExtension) == 0) {
            // A bad container costs only itself. CorruptedContainer and IOError belong to the
            // caught family; any other exception ends the loading of this disk.
            try {
                LoadContainer(path);
            } catch (const QuarantineException& e) {
                TraceWarn(L"Failed to load container : " + QCL::ToWide(e.what()));
            }
        }
        // Reached for loaded, failed, deleted and ignored files alike, so that the count can catch
        // up with the total.
        InterlockedIncrement(&m_done);
    });
}

void CQuarantine::LoadContainer(const std::wstring& path) {
    TraceDebug(L"Loading container: " + path);
    if (!IsPrivate(path))
        throw QuarantineException("Container is not owned by the service account");
    CContainerReader reader(path);
    // The first object alone describes the container, which fits Add, where each container gets
    // exactly one.
    std::optional<ContainerObject> object = reader.GetObject(0);
    if (!object)
        throw QuarantineException("Container has no objects");

    Entry entry;
    entry.OriginalPath = object->path;
    entry.Type = object->type;
    entry.CanDisinfect = object->canDisinfect;
    entry.IsSuspected = object->isSuspected;
    entry.ThreatName = reader.GetThreatName();
    entry.QuarantineTime = reader.GetTime();
    entry.Source = reader.GetSource();
    entry.ContainerPath = path;
    RegisterEntry(entry);
}

int32_t CQuarantine::RegisterEntry(const Entry& entry) {
    int32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Ids start at 1 and are not reused after a Delete. They follow the order of registration,
        // so the same container may have another id after a restart.
        id = ++m_lastId;
        m_entries[id] = entry;
    }
    // The entry is in the table before listeners hear of it, so they can look it up by its id. The
    // lock is not recursive; raising this under it would block a listener that calls GetEntry.
    EntryAdded(id, entry);
    return id;
}

wchar_t CQuarantine::ChooseDisk(const std::wstring& path) {
    // The container goes to the disk the file lies on, whether or not that disk is attached:
    // "D:\x\a.exe" gives 'D'. A path without a letter goes to the lowest attached one, so c when c
    // and e are attached.
    if (path.size() > 2 && path[1] == L':' && path[0] != 0)
        return path[0];
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_disks.empty())
        throw QuarantineException("No disks attached");
    return m_disks.begin()->first;
}

int32_t CQuarantine::Add(const AvCore::Threat& threat, int32_t source, Platform::FileIdentity* copied) {
    TraceDebug(L"[Add]");
    const wchar_t letter = ChooseDisk(threat.path);
    const std::wstring folder = std::wstring(1, letter) + L":\\" + kFolderName;
    EnsureQuarantineFolder(folder);

    const std::wstring guid = MakeGuidText();
    // Both names share folder and GUID, so the final step is a plain rename within one volume.
    const std::wstring finalName = folder + L"\\" + guid + kContainerExtension;
    const std::wstring temporaryName = folder + L"\\" + guid + kPartialExtension;

    int64_t time = 0;
    try {
        CContainerWriter writer(temporaryName, threat.name, source);
        writer.AddObject(threat.path, threat.type, threat.canDisinfect, threat.isSuspected, copied);
        // The writer shares its file with nobody, so the handle must be closed before the rename.
        writer.Close();
        time = writer.GetTime();
        // A container left under its temporary name would only be deleted at the next start.
        if (!MoveFileExW(temporaryName.c_str(), finalName.c_str(), 0))
            ThrowLastError("MoveFileExW failed");
    } catch (...) {
        // The writer has been destroyed by now and its handle with it, so its lack of sharing no
        // longer blocks the deletion.
        SetFileAttributesW(temporaryName.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(temporaryName.c_str());
        throw;
    }

    // Filled from the threat rather than read back, so it is ready without opening the new
    // container. The time comes from the writer, to match the one in the record.
    Entry entry;
    entry.OriginalPath = threat.path;
    entry.Type = threat.type;
    entry.ThreatName = threat.name;
    entry.CanDisinfect = threat.canDisinfect;
    entry.IsSuspected = threat.isSuspected;
    entry.ContainerPath = finalName;
    entry.QuarantineTime = time;
    entry.Source = source;
    return RegisterEntry(entry);
}

void CQuarantine::Restore(int32_t id, const std::wstring& destination, bool overwrite) {
    TraceDebug(L"[Restore] : id=" + std::to_wstring(id));
    std::wstring containerPath;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_entries.find(id);
        if (found != m_entries.end())
            containerPath = found->second.ContainerPath;
    }
    // Still empty only when the id was not found. The path was copied out so that the lock is free
    // during the restore.
    if (containerPath.empty())
        throw InvalidIdentifier(id);

    CContainerReader reader(containerPath);
    std::optional<ContainerObject> object = reader.GetObject(0);
    if (!object)
        throw QuarantineException("Container has no objects to restore");
    if (object->type != AvCore::ObjectTypeFile)
        throw QuarantineException("Cannot restore object of this type");
    // Restoring runs as root: a link anywhere along the destination would let it write elsewhere.
    if (!Platform::PrepareFolderNoFollowW(destination.c_str())) {
        // The error code must be read before any other system call can replace it; this one code
        // means a link was met.
        if (GetLastError() == ERROR_CANT_ACCESS_FILE)
            throw IOError("Destination path holds a link", ERROR_CANT_ACCESS_FILE);
        throw QuarantineException("Failed to create destination folder");
    }
    reader.Extract(destination, 0, overwrite);
}

void CQuarantine::Delete(int32_t id) {
    TraceDebug(L"[Delete] : id=" + std::to_wstring(id));
    std::wstring containerPath;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto found = m_entries.find(id);
        if (found == m_entries.end())
            return;
        containerPath = found->second.ContainerPath;
        // Lookup and removal share one lock, so of two calls for the same id only one goes on to
        // the file and the signal.
        m_entries.erase(found);
    }
    // Deleting never fails for file-system reasons: the entry is gone either way.
    SetFileAttributesW(containerPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(containerPath.c_str());
    EntryRemoved(id);
}

bool CQuarantine::GetEntry(int32_t id, Entry& entry) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        return false;
    // A copy, so the caller holds nothing that a later Delete could invalidate. When the id is
    // unknown, `entry` is left untouched.
    entry = found->second;
    return true;
}

void CQuarantine::GetEntries(EntryMap& entries) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Replaces whatever the caller's map held with a snapshot; later changes reach listeners
    // through the signals.
    entries = m_entries;
}

int32_t CQuarantine::GetProgress() {
    // Exchanging 0 for 0 changes nothing and serves as an atomic read.
    LONG total = InterlockedCompareExchange(&m_total, 0, 0);
    LONG done = InterlockedCompareExchange(&m_done, 0, 0);
    if (total == 0)
        return -1;
    // Whole percent, rounded down: 3 of 8 gives 37. The value can fall while another disk is still
    // counting, as 4 of 8 is 50 but 4 of 16 is 25. Files that appear between the two walks can
    // push it past 100, hence the cap.
    LONG percent = done * 100 / total;
    return percent > 100 ? 100 : percent;
}

}  // namespace Quarantine
