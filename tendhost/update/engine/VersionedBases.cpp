/*
 * Builds each engine update into a numbered folder of its own and finds installed folders by their
 * version. CommitEngineUpdate hands the staging folder to PromoteStagedBases, which merges the old
 * engine's files and the staged ones under a temporary name, renames the result and then rewrites
 * avbd.cur. The disk is the only state: lookups list the Bases folder and read the avbd.ver files
 * anew. Failures of the commit travel as std::runtime_error, whereas a folder that cannot be
 * listed simply counts as empty.
 */
#include "tendhost/update/engine/VersionedBases.h"

#include <windows.h>

#include <cerrno>
#include <cwchar>
#include <stdexcept>
#include <vector>

#include "qcl/StringConv.h"
#include "tendhost/common/Folders.h"

namespace {

struct Entry {
    std::wstring name;
    bool folder;
};

// A folder that is missing or cannot be opened gives the same empty list as an empty one, so
// RemoveTree can be called on a folder that may not exist.
std::vector<Entry> ListFolder(const std::wstring& folder) {
    std::vector<Entry> entries;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return entries;
    do {
        std::wstring name = found.cFileName;
        // Without this test RemoveTree would follow ".." up into the parent folder.
        if (name != L"." && name != L"..")
            entries.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return entries;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::runtime_error Failure(const char* what, const std::wstring& path) {
    return std::runtime_error(std::string(what) + " " + QCL::ToNarrow(path) + " (" +
                              std::to_string(GetLastError()) + ")");
}

// Errors of this removal are ignored: the commit is complete without it.
void RemoveTree(const std::wstring& folder) {
    for (const Entry& entry : ListFolder(folder)) {
        std::wstring path = folder + L"\\" + entry.name;
        if (entry.folder) {
            RemoveTree(path);
        } else {
            // DeleteFileW refuses a read-only file, so the attribute is cleared first.
            SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(path.c_str());
        }
    }
    // Only an empty folder can be removed, so this comes after the contents; one file that stays
    // keeps its parent folders too.
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

std::wstring GetBasesFolder() {
    return AnsiToWide(GetCommonProgramFilePath("Bases"));
}

// The prefix matches in any case: "Base-12" gives 12 and "base-7old" gives 7, while "base-" and
// "new-base-3" are refused. "base-0" is accepted as 0, which callers filter out themselves. On
// false, number is left as it was.
bool ParseBaseFolderNumber(const std::wstring& name, int& number) {
    if (name.size() < 5 || _wcsnicmp(name.c_str(), L"base-", 5) != 0)
        return false;
    std::wstring rest = name.substr(5);
    wchar_t* end = nullptr;
    long value = std::wcstol(rest.c_str(), &end, 10);
    // _wtoi's reading: leading digits count; nothing readable at all is no number.
    if (value == 0 && end == rest.c_str())
        return false;
    number = static_cast<int>(value);
    return true;
}

bool ParseBasesVersion(const std::wstring& text, uint64_t& key) {
    static const uint64_t kLimits[4] = {255, 255, 16777215, 16777215};
    static const int kShifts[4] = {56, 48, 24, 0};
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find_first_of(L".,", start);
        parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    // "1.2.3" gives three parts and "1.2.3.4." gives five, the last one empty; both are refused.
    if (parts.size() != 4)
        return false;
    uint64_t packed = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (parts[i].empty())
            return false;
        wchar_t* end = nullptr;
        // wcstoull sets errno on overflow but does not reset it, so an old ERANGE would reject a
        // good part.
        errno = 0;
        unsigned long long value = std::wcstoull(parts[i].c_str(), &end, 10);
        // Each part must start with a readable number that fits its bit field, or it would spill
        // into its neighbour: 256 in the first or second part is refused. Text after the digits is
        // ignored.
        if (end == parts[i].c_str() || errno == ERANGE || value > kLimits[i])
            return false;
        packed |= static_cast<uint64_t>(value) << kShifts[i];
    }
    key = packed;
    return true;
}

std::wstring ReadFirstLineW(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw Failure("Cannot open", path);
    std::string text;
    char block[512];
    DWORD read = 0;
    BOOL ok = TRUE;
    // A successful read of zero bytes is the end of the file. Reading stops at the first block
    // with a line break, and a file without one is returned whole.
    while ((ok = ReadFile(file, block, sizeof(block), &read, nullptr)) && read > 0) {
        text.append(block, read);
        if (text.find_first_of("\r\n") != std::string::npos)
            break;
    }
    CloseHandle(file);
    if (!ok)
        throw Failure("Cannot read", path);
    return AnsiToWide(text.substr(0, text.find_first_of("\r\n")));
}

void WriteTextFileW(const std::wstring& path, const std::wstring& text) {
    std::string content = WideToAnsi(text);
    std::wstring temporary = path + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw Failure("Cannot create", temporary);
    DWORD written = 0;
    // The content must reach the disk before the rename, or a power cut could leave the final name
    // on an incomplete file.
    bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
              written == content.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok) {
        DeleteFileW(temporary.c_str());
        throw Failure("Cannot write", temporary);
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        throw Failure("Cannot replace", path);
    }
}

// With overwrite off, a file that already exists in the target is an error. With it on, the old
// file is deleted first, because the copy itself refuses to replace anything.
void CopyFolderFiles(const std::wstring& source, const std::wstring& target, bool overwrite) {
    for (const Entry& entry : ListFolder(source)) {
        if (entry.folder)
            continue;
        std::wstring to = target + L"\\" + entry.name;
        if (overwrite && Exists(to)) {
            SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileW(to.c_str());
        }
        if (!CopyFileW((source + L"\\" + entry.name).c_str(), to.c_str(), TRUE))
            throw Failure("Cannot copy to", to);
    }
}

bool IsBasesFolder(const std::wstring& folder) {
    return Exists(folder + L"\\Scanwerk.DLL") && Exists(folder + L"\\avbd.ver");
}

void AddBasesFolder(BasesFolderMap& folders, const std::wstring& folder) {
    if (!IsBasesFolder(folder))
        return;
    try {
        uint64_t key = 0;
        // Of two folders with the same version, the one added later takes the entry.
        if (ParseBasesVersion(ReadFirstLineW(folder + L"\\avbd.ver"), key))
            folders[key] = folder;
    } catch (const std::exception&) {
        // An unreadable version only leaves this folder out.
    }
}

void CollectBasesFolders(BasesFolderMap& folders) {
    folders.clear();
    std::wstring bases = GetBasesFolder();
    for (const Entry& entry : ListFolder(bases)) {
        int number = 0;
        if (entry.folder && ParseBaseFolderNumber(entry.name, number) && number > 0)
            AddBasesFolder(folders, bases + L"\\" + entry.name);
    }
    // The Bases folder can hold an engine directly. Added last, it wins over a numbered folder of
    // the same version.
    AddBasesFolder(folders, bases);
}

std::wstring FindBasesFolder(const std::string& version) {
    BasesFolderMap folders;
    CollectBasesFolders(folders);
    uint64_t key = 0;
    if (!ParseBasesVersion(AnsiToWide(version), key))
        return std::wstring();
    auto it = folders.find(key);
    return it == folders.end() ? std::wstring() : it->second;
}

// Numbers are compared as values, so base-2 and base-10 lead to base-11, and no numbered folder at
// all leads to base-1. Folders without a usable engine count too, which keeps their names from
// being reused.
std::wstring NextBasesFolderName() {
    std::wstring bases = GetBasesFolder();
    int largest = 0;
    for (const Entry& entry : ListFolder(bases)) {
        int number = 0;
        if (entry.folder && ParseBaseFolderNumber(entry.name, number) && number > largest)
            largest = number;
    }
    wchar_t name[MAX_PATH] = {};
    std::swprintf(name, MAX_PATH, L"%ls%d", L"base-", largest + 1);
    return bases + L"\\" + name;
}

std::wstring NextBasesFolder() {
    std::wstring folder = NextBasesFolderName();
    // Creation fails if the folder has appeared since the listing, so the caller gets a new folder
    // or an exception.
    if (!CreateDirectoryW(folder.c_str(), nullptr))
        throw Failure("Cannot create", folder);
    return folder;
}

void FlushFolderFiles(const std::wstring& folder) {
    for (const Entry& entry : ListFolder(folder)) {
        if (entry.folder)
            continue;
        std::wstring path = folder + L"\\" + entry.name;
        // FlushFileBuffers needs a handle with write access, although nothing is written here.
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        bool ok = file != INVALID_HANDLE_VALUE && FlushFileBuffers(file);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (!ok)
            throw Failure("Cannot flush", path);
    }
}

std::wstring PromoteStagedBases(const std::wstring& staging, const std::string& oldVersion,
                                const std::string& newVersion) {
    if (!Exists(staging))
        throw Failure("No staged files in", staging);
    // Empty when the old version is not installed; the new folder then consists of the staged
    // files alone.
    std::wstring previous = FindBasesFolder(oldVersion);
    std::wstring next = NextBasesFolderName();
    // Built under a name no loader takes up, so that a folder cut short by a crash is never a candidate:
    // it becomes base-N whole, flushed, with its avbd.ver written last, by one rename.
    std::wstring building =
        GetBasesFolder() + L"\\" + kBuildingPrefix + next.substr(next.find_last_of(L'\\') + 1);
    // A leftover from an interrupted run would make CreateDirectoryW fail and could mix old files
    // into the new folder.
    RemoveTree(building);
    if (!CreateDirectoryW(building.c_str(), nullptr))
        throw Failure("Cannot create", building);
    try {
        if (!previous.empty()) {
            CopyFolderFiles(previous, building, false);
            DeleteFileW((building + L"\\avbd.ver").c_str());
        }
        CopyFolderFiles(staging, building, true);
        // A staged avbd.ver is dropped as well, so the version in the finished folder comes from
        // newVersion and appears only after the other files are flushed.
        DeleteFileW((building + L"\\avbd.ver").c_str());
        FlushFolderFiles(building);
        WriteTextFileW(building + L"\\avbd.ver", AnsiToWide(newVersion));
        if (!MoveFileExW(building.c_str(), next.c_str(), MOVEFILE_WRITE_THROUGH))
            throw Failure("Cannot rename to", next);
    } catch (...) {
        RemoveTree(building);
        throw;
    }
    // If this write fails, the finished folder stays, avbd.cur still names the former one and the
    // staged files are kept.
    WriteTextFileW(GetBasesFolder() + L"\\avbd.cur", next);
    RemoveTree(staging);
    return next;
}

std::wstring CommitEngineUpdate(const std::string& oldVersion, const std::string& newVersion) {
    return PromoteStagedBases(GetBasesFolder() + L"\\tmp", oldVersion, newVersion);
}
