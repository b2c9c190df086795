#include "wardhost/avcore/CoreLoader.h"

#include <windows.h>

#include <cwctype>
// log4cplus is the narrow build: its headers must not see UNICODE.
#pragma push_macro("UNICODE")
#undef UNICODE
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#pragma pop_macro("UNICODE")
#include <set>
#include <stdexcept>
#include <vector>

#include "qcl/StringConv.h"
#include "telvar/FileOwner.h"
#include "wardhost/avcore/BasesVersion.h"
#include "wardhost/avcore/ThreatFoundMark.h"

namespace AvCore {
namespace {

log4cplus::Logger Log() {
    return log4cplus::Logger::getInstance("main");
}

struct Entry {
    std::wstring path;
    std::wstring name;
    DWORD attributes;
};

// The entries of a folder in the order the file system gives them; throws when the folder cannot be read.
std::vector<Entry> ListFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(JoinPath(folder, L"*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        throw std::runtime_error("Cannot list " + QCL::ToNarrow(folder));
    std::vector<Entry> entries;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        entries.push_back({JoinPath(folder, name), name, data.dwFileAttributes});
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Deletes a folder with everything in it; links are removed, never followed.
void DeleteTree(const std::wstring& folder) {
    for (const Entry& entry : ListFolder(folder)) {
        if (IsFolder(entry.attributes)) {
            DeleteTree(entry.path);
        } else {
            SetFileAttributesW(entry.path.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!DeleteFileW(entry.path.c_str()))
                RemoveDirectoryW(entry.path.c_str());
        }
    }
    if (!RemoveDirectoryW(folder.c_str()))
        throw std::runtime_error("Cannot remove " + QCL::ToNarrow(folder));
}

// "base-" (any case) followed by a number greater than 0; only the leading digits count.
bool IsBaseFolderName(const std::wstring& name) {
    static const wchar_t kPrefix[] = L"BASE-";
    if (name.size() < 5)
        return false;
    for (size_t i = 0; i < 5; ++i)
        if (std::towupper(name[i]) != static_cast<std::wint_t>(kPrefix[i]))
            return false;
    uint64_t number = 0;
    for (size_t i = 5; i < name.size() && name[i] >= L'0' && name[i] <= L'9'; ++i) {
        number = number * 10 + static_cast<uint64_t>(name[i] - L'0');
        if (number > 0)
            return true;
    }
    return false;
}

bool EndsWith(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The engine library is loaded into the service: refuse what others than root could have changed.
bool IsTrusted(const std::wstring& path) {
    std::string reason;
    if (CCoreLoader::IsTrustedForLoading(path, reason))
        return true;
    LOG4CPLUS_ERROR(Log(), "Refusing engine path " << QCL::ToNarrow(path) << ": " << reason);
    return false;
}

// The folder part of a path; "" at a drive's root ("C:\").
std::wstring ParentOf(const std::wstring& path) {
    std::wstring trimmed = path;
    while (trimmed.size() > 3 && trimmed.back() == L'\\')
        trimmed.pop_back();
    size_t slash = trimmed.find_last_of(L'\\');
    if (slash == std::wstring::npos || trimmed.size() <= 3)
        return std::wstring();
    return slash == 2 && trimmed[1] == L':' ? trimmed.substr(0, 3) : trimmed.substr(0, slash);
}

// Whoever may change a folder above the bases may swap the bases: each of them up to the drive's root is
// held to the same rule, except that a root-owned folder whose entries only their owners may replace
// (sticky, as /tmp) keeps the bases of root in place whoever else writes there.
bool IsChainTrusted(const std::wstring& basesFolder) {
    for (std::wstring parent = ParentOf(basesFolder); !parent.empty(); parent = ParentOf(parent)) {
        if (!IsUserAnAdmin())
            return true;
        Platform::FileOwnership ownership{};
        if (Platform::GetFileOwnership(parent.c_str(), &ownership) && ownership.ownedBySelf &&
            ownership.isFolder && ownership.keepsEntries && !ownership.isLink)
            continue;
        if (!IsTrusted(parent))
            return false;
    }
    return true;
}

// Everything the engine reads from a folder: the library, avbd.ver and the signature databases.
bool AreFilesTrusted(const std::wstring& folder) {
    std::vector<Entry> entries;
    try {
        entries = ListFolder(folder);
    } catch (const std::exception&) {
        return false;
    }
    for (const Entry& entry : entries) {
        if (IsFolder(entry.attributes))
            continue;  // base-N subfolders are candidates of their own
        if (!IsTrusted(entry.path))
            return false;
    }
    return true;
}

}  // namespace

CCoreLoader::CCoreLoader(const std::wstring& basesFolder, bool fullMode) : m_basesFolder(basesFolder) {
    if (IsThreatFoundMarkSet()) {
        DeleteThreatFoundMark();
        m_fullMode = true;
    } else {
        m_fullMode = fullMode;
    }
    // The folder in use before this start is never cleaned away, even when another one loads now.
    m_folderInUse = ReadPointerFile();
    CandidateMap candidates = CollectCandidates(m_basesFolder);
    for (const auto& candidate : candidates) {
        if (LoadFolder(candidate.second)) {
            CleanBasesFolder(candidates);
            return;
        }
    }
    throw std::runtime_error("No core can be loaded");
}

CCoreLoader::~CCoreLoader() {
    m_infoConnection.disconnect();
    m_core.reset();
}

bool CCoreLoader::IsTrustedForLoading(const std::wstring& path, std::string& reason) {
    Platform::FileOwnership ownership{};
    if (!Platform::GetFileOwnership(path.c_str(), &ownership)) {
        reason = "cannot be examined";
        return false;
    }
    if (!IsUserAnAdmin())
        return true;
    if (ownership.isLink) {
        reason = "a symbolic link";
        return false;
    }
    if (!ownership.ownedBySelf) {
        reason = "not owned by root";
        return false;
    }
    if (ownership.writableByOthers) {
        reason = "writable by group or others";
        return false;
    }
    return true;
}

std::wstring CCoreLoader::GetBasesVersion() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_basesVersion;
}

CCoreLoader::CandidateMap CCoreLoader::CollectCandidates(const std::wstring& basesFolder) {
    CandidateMap candidates;
    if (Exists(basesFolder) && (!IsTrusted(basesFolder) || !IsChainTrusted(basesFolder)))
        return candidates;
    try {
        for (const Entry& entry : ListFolder(basesFolder))
            if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && IsBaseFolderName(entry.name))
                AddCandidate(candidates, entry.path);
        AddCandidate(candidates, basesFolder);
    } catch (const std::exception&) {
        // A walk that fails keeps what it found; the Bases folder itself is then not a candidate.
    }
    return candidates;
}

void CCoreLoader::AddCandidate(CandidateMap& candidates, const std::wstring& folder) {
    std::wstring library = JoinPath(folder, L"Scanwerk.DLL");
    if (!Exists(library) || !Exists(JoinPath(folder, L"avbd.ver")))
        return;
    if (!IsTrusted(folder) || !IsTrusted(library) || !AreFilesTrusted(folder))
        return;
    uint64_t version = 0;
    try {
        std::wstring text = ReadBasesVersionText(folder);
        if (!ParseBasesVersion(text, version)) {
            LOG4CPLUS_ERROR(Log(), "Ignoring engine folder " << QCL::ToNarrow(folder)
                                                             << ": avbd.ver holds no bases "
                                                             << "version (four numbers, as 1.2.3.4): \""
                                                             << QCL::ToNarrow(text.substr(0, 64)) << "\"");
            return;
        }
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(Log(), "Ignoring engine folder " << QCL::ToNarrow(folder) << ": " << e.what());
        return;
    }
    candidates[version] = folder;
}

bool CCoreLoader::LoadFolder(const std::wstring& folder) {
    try {
        std::wstring text = ReadBasesVersionText(folder);
        uint64_t version = 0;
        if (!ParseBasesVersion(text, version))
            return false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (version == m_version && version != 0)
                return true;
        }
        if (m_core) {
            // A refused or failed reload leaves the old engine running; that folder is not loaded.
            if (!m_core->Reload(folder))
                return false;
        } else {
            bool full = IsThreatFoundMarkSet() || m_fullMode;
            auto core = std::make_shared<CAvCore>(folder, full ? 1 : 0);
            m_infoConnection =
                core->infoChangedSignal.connect([this](uint32_t value) { OnEngineUpdated(value); });
            m_core = core;
        }
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_basesVersion = text;
            m_coreFolder = folder;
            m_version = version;
            WritePointerFile(folder);
        }
        basesLoadedSignal(text);
        return true;
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(Log(), "Cannot load engine from " << QCL::ToNarrow(folder) << ": " << e.what());
        return false;
    }
}

void CCoreLoader::WritePointerFile(const std::wstring& folder) {
    std::wstring target = folder;
    if (!EndsWith(folder, L"\\Bases")) {
        size_t slash = folder.find_last_of(L'\\');
        target = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
    }
    std::wstring path = JoinPath(target, L"avbd.cur");
    std::string content = QCL::ToNarrow(folder);
    // Written beside it and renamed into place: a crash leaves the old pointer or the new one, whole.
    std::wstring temporary = path + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    bool ok = file != INVALID_HANDLE_VALUE &&
              WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
              written == content.size() && FlushFileBuffers(file);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    ok = ok &&
         MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileW(temporary.c_str());
    // The engine is loaded already; failing the load here would let an older copy replace it.
    if (!ok)
        LOG4CPLUS_ERROR(Log(), "Failed to write " << QCL::ToNarrow(path));
}

std::wstring CCoreLoader::ReadPointerFile() const {
    HANDLE file = CreateFileW(JoinPath(m_basesFolder, L"avbd.cur").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::wstring();
    char buffer[2048] = {};
    DWORD read = 0;
    BOOL ok = ReadFile(file, buffer, sizeof(buffer) - 1, &read, nullptr);
    CloseHandle(file);
    std::string text(buffer, ok ? read : 0);
    text = text.substr(0, text.find_first_of("\r\n"));
    return AnsiToWide(text);
}

void CCoreLoader::CleanBasesFolder(const CandidateMap& candidates) {
    std::set<std::wstring> keep;
    int taken = 0;
    for (auto it = candidates.begin(); it != candidates.end() && taken < 2; ++it, ++taken)
        if (it->first != 0)
            keep.insert(it->second);
    keep.insert(m_coreFolder);
    if (!m_folderInUse.empty())
        keep.insert(m_folderInUse);
    keep.insert(JoinPath(m_basesFolder, L"avbd.cur"));
    bool basesKept = keep.count(m_basesFolder) != 0;
    std::vector<Entry> entries;
    try {
        entries = ListFolder(m_basesFolder);
    } catch (const std::exception&) {
        return;
    }
    for (const Entry& entry : entries) {
        if (keep.count(entry.path))
            continue;
        try {
            if (IsFolder(entry.attributes)) {
                if (Exists(entry.path))
                    DeleteTree(entry.path);
            } else if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY) && !basesKept) {
                DeleteFileW(entry.path.c_str());
            }
        } catch (const std::exception&) {
            // One entry that cannot go leaves the rest to be cleaned.
        }
    }
}

bool CCoreLoader::Reload() {
    for (const auto& candidate : CollectCandidates(m_basesFolder))
        if (LoadFolder(candidate.second))
            return true;
    return false;
}

bool CCoreLoader::StartMerge() {
    if (m_core)
        m_core->StartMerge();
    return false;
}

void CCoreLoader::OnEngineUpdated(uint32_t value) {
    engineUpdatedSignal(GetBasesVersion(), value);
}

}  // namespace AvCore
