// Downloads of the engine: the working folder, files found in lookup folders, the resume records, one file's
// download, its CRC-32 and version checks, and the clean-up.
#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "qcl/StringConv.h"
#include "tendhost/common/Folders.h"
#include "tendhost/update/storage/UpdateLog.h"
#include "tendhost/update/engine/UpdaterEngine.h"

namespace UpdateEngine {

namespace {

// Each InternetReadFile in DownloadFile asks for at most this much, and a stop request is looked
// at after each block, so the size also sets how often a download can be interrupted.
constexpr size_t kDownloadBlock = 2048;
constexpr size_t kCrcBlock = 65536;
// 260 bytes of path followed by 4 bytes of CRC. SaveResumeRecord and LoadResumeRecord must agree
// on this layout, since records outlive the process in the registry.
constexpr DWORD kResumeRecordSize = 264;
constexpr size_t kResumePathSize = 260;
// Counted in reads, not bytes: with full blocks of 2048 bytes a notification comes after every
// 102,400 bytes.
constexpr int kProgressEvery = 50;

std::string Decimal(int64_t value) {
    return std::to_string(value);
}

// Draws random bytes and keeps those that fall in a to z, until there are eight letters. Only 26
// of 256 byte values qualify, so the loop takes about ten draws for each letter. The name is meant
// to differ between runs, not to be unpredictable.
std::string RandomFolderName() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::minstd_rand generator(static_cast<unsigned>(now.wSecond + now.wMilliseconds + GetTickCount()));
    std::string name;
    while (name.size() < 8) {
        char letter = static_cast<char>(generator() & 0xFF);
        if (letter >= 'a' && letter <= 'z')
            name += letter;
    }
    return name;
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test must come first: without it the unsigned subtraction would wrap for a text
    // shorter than the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A version whose first number is 99 is compared without it.
void DropLeading99(VersionRecord& version) {
    if (version.slot[1] != 99)
        return;
    // Slots 1 to 4 holding 99, 8, 1, 20 become 8, 1, 20, 0. Slot 0 is left as it is.
    version.slot[1] = version.slot[2];
    version.slot[2] = version.slot[3];
    version.slot[3] = version.slot[4];
    version.slot[4] = 0;
}

}  // namespace

// Table-driven CRC-32 that can be fed in pieces: pass 0 for the first block and the previous
// result for each later one. The complement on entry undoes the one made on exit, so the pieces
// give the same value as one pass over all the bytes. Null data returns 0, whatever was passed in.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length) {
    // Built once, on the first call, and shared by later calls. Each entry is the effect of one
    // byte value after eight shifts with the reflected CRC-32 polynomial.
    static const auto table = [] {
        std::vector<uint32_t> entries(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit)
                value = (value & 1) ? 0xEDB88320u ^ (value >> 1) : value >> 1;
            entries[i] = value;
        }
        return entries;
    }();
    if (!data)
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (size_t i = 0; i < length; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Reads the file in 64 KB blocks and chains them through Crc32Update. The share mode of 0 makes
// the open fail while another handle to the file is in use, so close a file before checking it. If
// the open fails, crc keeps the caller's value; after a read error it holds the CRC of the part
// read so far and the result is false. An empty file gives 0 and true.
bool GetFileCrc32(const std::string& path, uint32_t& crc) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    uint32_t value = 0;
    bool ok = true;
    DWORD size = GetFileSize(file, nullptr);
    std::vector<char> block(kCrcBlock);
    uint64_t left = size == INVALID_FILE_SIZE ? 0 : size;
    while (left > 0) {
        DWORD read = 0;
        if (!ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &read, nullptr)) {
            ok = false;
            break;
        }
        if (read == 0)
            break;
        value = Crc32Update(value, block.data(), read);
        // The smaller of the two is subtracted so that the unsigned counter cannot wrap past zero
        // and keep the loop going.
        left -= std::min<uint64_t>(left, read);
    }
    CloseHandle(file);
    crc = value;
    return ok;
}

// Hashes the file block by block. The text is filled in even after a read error, when it covers
// only the part that was read, so use it only if the result is true.
bool GetFileSha256(const std::string& path, std::string& hex) {
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CSha256 digest;
    std::vector<char> block(kCrcBlock);
    DWORD read = 0;
    BOOL ok;
    // ReadFile reports the end of the file as success with 0 bytes, so ok is still true after a
    // normal end and false only after an error. The return value depends on that difference.
    while ((ok = ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &read, nullptr)) && read > 0)
        digest.Update(block.data(), read);
    CloseHandle(file);
    hex = digest.FinishHex();
    return ok != FALSE && !hex.empty();
}

// Only the root of the path is used, so the folder itself need not exist yet; PrepareWorkingFolder
// asks before it creates anything. A path without a root, or a drive that cannot be queried,
// counts as having too little space.
bool HasEnoughFreeSpace(const std::string& path, int64_t needed) {
    char root[MAX_PATH] = {};
    std::snprintf(root, sizeof(root), "%s", path.c_str());
    if (!PathStripToRootA(root))
        return false;
    ULARGE_INTEGER available{};
    // The first output is the space available to the calling user, which can be less than the free
    // space of the disk when quotas apply.
    if (!GetDiskFreeSpaceExW(AnsiToWide(root).c_str(), &available, nullptr, nullptr)) {
        GetUpdateLog().Write("Warning: can't get amount of free bytes for " + path +
                             ", error code: " + Decimal(GetLastError()) + ".");
        return false;
    }
    return static_cast<int64_t>(available.QuadPart) >= needed;
}

bool CreateFolderPath(const std::string& path) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    for (size_t slash = path.find('\\');; slash = path.find('\\', slash + 1)) {
        std::string prefix = slash == std::string::npos ? path : path.substr(0, slash + 1);
        // A drive root needs no creation.
        if (prefix.size() > 3 && GetFileAttributesA(prefix.c_str()) == INVALID_FILE_ATTRIBUTES &&
            !CreateDirectoryA(prefix.c_str(), nullptr))
            return false;
        // Ends after the last level, whether or not the path closes with a backslash; in the
        // second case the prefix just handled was already the whole path.
        if (slash == std::string::npos || slash + 1 == path.size())
            return true;
    }
}

// Empties the folder depth first and then removes it, since Windows removes only empty folders.
// Failures are not reported: a file that cannot be deleted simply stays, and so do the folders
// above it.
void DeleteFolderTree(const std::string& folder) {
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((folder + "\\*.*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string path = folder + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteFolderTree(path);
                continue;
            }
            // DeleteFileA refuses read-only files, so the attributes are reset first.
            if (found.dwFileAttributes &
                (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(path.c_str());
        } while (FindNextFileA(find, &found));
        // The search must be closed before the folder is removed, because an open search handle
        // keeps the folder in use.
        FindClose(find);
    }
    RemoveDirectoryW(AnsiToWide(folder).c_str());
}

// Picks a folder with room for the announced files and makes it m_workingFolder. The first choice
// lies under TargetDir if that names a drive, otherwise under the present m_workingFolder, which
// must end in a backslash here. If that drive is too full, the first fixed drive with enough space
// is taken. The new value has no closing backslash, so later code joins names with PathJoin.
bool CUpdaterEngine::PrepareWorkingFolder() {
    std::string name = RandomFolderName();
    std::string target = m_tool.GetOption("TargetDir");
    ExpandVariable(target);
    std::string candidate;
    if (target.find(':') != std::string::npos)
        candidate = target + (!target.empty() && target.back() == '\\' ? "" : "\\") + name;
    else
        candidate = m_workingFolder + "Download\\" + name;
    // Adds up the second field of each File line in the answer. A line without that field adds
    // nothing, and text that is no number counts as 0.
    int64_t needed = 0;
    for (const std::vector<std::string>& line : m_tool.FindResponse("File"))
        if (line.size() > 1)
            needed += static_cast<int32_t>(std::atol(line[1].c_str()));

    std::string chosen;
    if (HasEnoughFreeSpace(candidate, needed)) {
        chosen = candidate;
    } else {
        // Called with no buffer, the function returns the length it needs. The list it then writes
        // is a row of null-terminated strings closed by an empty one, which is where the loop
        // below stops.
        DWORD length = GetLogicalDriveStringsW(0, nullptr);
        std::vector<wchar_t> drives(length + 1, L'\0');
        if (length == 0 || GetLogicalDriveStringsW(length, drives.data()) == 0) {
            m_workingFolder = candidate;
            Log("Warning: can't get list of logical drives, error code: " + Decimal(GetLastError()) + "." +
                " Working directory now is: " + m_workingFolder);
            return true;
        }
        for (const wchar_t* drive = drives.data(); *drive; drive += wcslen(drive) + 1) {
            // Removable, network and optical drives are passed over.
            if (GetDriveTypeW(drive) != DRIVE_FIXED)
                continue;
            std::string root = WideToAnsi(drive);
            ULARGE_INTEGER available{};
            if (!GetDiskFreeSpaceExW(drive, &available, nullptr, nullptr)) {
                Log("Warning: can't get amount of free bytes for " + root +
                    ", error code: " + Decimal(GetLastError()) + ".");
                continue;
            }
            // Stricter than HasEnoughFreeSpace: with 1000 bytes needed, a drive with exactly 1000
            // free is rejected here but would have been accepted as the first choice.
            if (static_cast<int64_t>(available.QuadPart) > needed) {
                chosen = root + (root.back() == '\\' ? "" : "\\") + "Download\\" + name;
                break;
            }
        }
        // No drive has room. m_workingFolder is still the old one at this point.
        if (chosen.empty())
            return false;
    }
    m_workingFolder = chosen;
    // Only a folder that exists after this step is noted for CleanUp, which deletes whole trees. A
    // failed creation is logged but does not fail the method; it shows up when the first file
    // cannot be created there.
    if (CreateFolderPath(chosen) || GetLastError() == ERROR_ALREADY_EXISTS)
        m_downloadFolders.push_back(chosen);
    else
        Log("Warning: while creating directory " + chosen +
            " following error occured: " + Decimal(GetLastError()) + ".");
    if (chosen != candidate)
        Log("Working directory is set to " + chosen);
    return true;
}

// Drops the entries that need no download because a file of the same name and CRC lies in one of
// the LookupDir folders. The folders are tried in order until one matches; a missing file or a
// different CRC just moves on to the next. Without a LookupDir option the list is left alone. The
// two SkipFilesInLookupDirs overloads use it for files and for modules.
template <class Info>
void CUpdaterEngine::SkipFound(std::vector<Info>& files) {
    std::vector<std::string> folders = m_tool.GetOptionValues("LookupDir");
    if (folders.empty())
        return;
    for (auto it = files.begin(); it != files.end();) {
        bool found = false;
        // Taken by value, since the text is trimmed, expanded and given a backslash below and the
        // next entry needs the original again.
        for (std::string folder : folders) {
            // A name from the server never reaches outside the folder it is looked for in.
            if (!IsSafeRelativePath(it->name))
                break;
            folder = TrimSpaces(folder);
            m_tool.ExpandVariables(folder);
            if (folder.empty() || folder.back() != '\\')
                folder += '\\';
            uint32_t crc = 0;
            if (!GetFileCrc32(folder + it->name, crc))
                continue;
            OutputDebugStringA((std::to_string(crc) + " " + std::to_string(it->crc) + "\n").c_str());
            if (crc == it->crc) {
                found = true;
                break;
            }
        }
        // Erasing already yields the next entry, so the iterator moves on by itself only when the
        // entry is kept.
        it = found ? files.erase(it) : it + 1;
    }
}

void CUpdaterEngine::SkipFilesInLookupDirs(std::vector<InternalFileInfo>& files) {
    SkipFound(files);
}

void CUpdaterEngine::SkipFilesInLookupDirs(std::vector<InternalModuleInfo>& modules) {
    SkipFound(modules);
}

// Each pair of product name and abbreviation has its own key, and inside it each file is one value
// under its own name. DeleteResumeKey builds the parent part separately, so a change here must be
// made there too.
std::string CUpdaterEngine::ResumeKeyPath() const {
    return "SOFTWARE\\" + m_tool.GetOption("ProductName") + "\\UpdDownload\\" +
           m_tool.GetOption("ProductAbbreviation");
}

// Notes where a file is being downloaded to and which CRC it should have, so that Reuse can find
// it in a later run. If the key cannot be opened nothing is recorded, and the only loss is a full
// download next time.
void CUpdaterEngine::SaveResumeRecord(const std::string& fileName, const std::string& localPath,
                                      uint32_t crc) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, ResumeKeyPath().c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    BYTE record[kResumeRecordSize] = {};
    // Copying at most 259 bytes leaves a zero from the cleared record as the terminator.
    std::memcpy(record, localPath.data(), std::min(localPath.size(), kResumePathSize - 1));
    // The low byte goes first: 0x11223344 is stored as 44 33 22 11. LoadResumeRecord puts the
    // bytes together in the same order.
    for (int i = 0; i < 4; ++i)
        record[kResumePathSize + i] = static_cast<BYTE>((crc >> (8 * i)) & 0xFF);
    RegSetValueExA(key, fileName.c_str(), 0, REG_BINARY, record, kResumeRecordSize);
    RegCloseKey(key);
}

// Returns false, leaving both outputs untouched, if the key or value is missing, is not binary, or
// is larger than one record, which the query reports as an error. A shorter value is accepted and
// its tail reads as zeros, because the record is cleared first.
bool CUpdaterEngine::LoadResumeRecord(const std::string& fileName, std::string& localPath, uint32_t& crc) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ResumeKeyPath().c_str(), 0, KEY_READ | KEY_WRITE, &key) !=
        ERROR_SUCCESS)
        return false;
    BYTE record[kResumeRecordSize] = {};
    DWORD size = kResumeRecordSize, type = 0;
    LSTATUS status = RegQueryValueExA(key, fileName.c_str(), nullptr, &type, record, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_BINARY)
        return false;
    // The length is bounded by the path field, so a record without a terminator cannot run on into
    // the CRC bytes.
    localPath.assign(reinterpret_cast<const char*>(record),
                     strnlen(reinterpret_cast<const char*>(record), kResumePathSize));
    crc = 0;
    for (int i = 0; i < 4; ++i)
        crc |= static_cast<uint32_t>(record[kResumePathSize + i]) << (8 * i);
    return true;
}

// A key is deleted through its parent, so the parent is opened and the abbreviation names the
// subkey. All file records of this product go at once.
void CUpdaterEngine::DeleteResumeKey() {
    HKEY key = nullptr;
    std::string parent = "SOFTWARE\\" + m_tool.GetOption("ProductName") + "\\UpdDownload\\";
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, parent.c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteKeyA(key, m_tool.GetOption("ProductAbbreviation").c_str());
    RegCloseKey(key);
}

// Makes use of what an earlier run left behind. A complete file is copied to the working folder
// and its entry removed from the list; an incomplete one is copied and its length set as
// resumeOffset, from which DownloadFile continues. Any failed step leaves the entry as it was, to
// be downloaded in full. It needs m_workingFolder to be set already.
template <class Info>
void CUpdaterEngine::Reuse(std::vector<Info>& files) {
    for (Info& file : files) {
        std::string earlier;
        uint32_t recorded = 0, earlierCrc = 0;
        if (!IsSafeRelativePath(file.name) || !LoadResumeRecord(file.name, earlier, recorded) ||
            !GetFileCrc32(earlier, earlierCrc))
            continue;
        // The record must have been made for the content offered now. Otherwise the old bytes
        // belong to another build of the file, and appending to them would give a mixture.
        if (recorded != file.crc)
            continue;
        std::string copy = PathJoin(m_workingFolder, file.name);
        if (earlierCrc == file.crc) {
            if (!CopyFileA(earlier.c_str(), copy.c_str(), FALSE))
                continue;
            file.needsDownload = false;
            // Bytes already on disk count as downloaded, so the percentage reported by
            // DownloadFile starts from them.
            m_downloadedBytes += static_cast<uint32_t>(file.size);
            AddCleanupFolder(earlier);
            Log("The file " + file.name + " with CRC " + Decimal(static_cast<int32_t>(file.crc)) +
                " already exists and will not be downloaded");
            continue;
        }
        // The CRC differs, so only a shorter file can be a usable beginning. With 10,000 bytes
        // announced, an earlier file of 4,000 gives a resumeOffset of 4,000, while one of 10,000
        // or more is ignored.
        LONG size = GetFileSizeByName(earlier);
        if (size == 0 || size == -1 || size >= file.size || !CopyFileA(earlier.c_str(), copy.c_str(), FALSE))
            continue;
        file.resumeOffset = size;
        m_downloadedBytes += static_cast<uint32_t>(size);
        AddCleanupFolder(earlier);
        Log("The file " + file.name +
            " will be appended if server supports partial download, otherwise it will be fully "
            "re-downloaded");
    }
    // Finished entries are removed only now, because erasing inside the loop above would
    // invalidate its iterators.
    for (auto it = files.begin(); it != files.end();)
        it = it->needsDownload ? it + 1 : files.erase(it);
}

void CUpdaterEngine::ReuseDownloadedFiles(std::vector<InternalFileInfo>& files) {
    Reuse(files);
}

void CUpdaterEngine::ReuseDownloadedFiles(std::vector<InternalModuleInfo>& modules) {
    Reuse(modules);
}

DWORD CUpdaterEngine::GetHttpStatus(HINTERNET request) {
    DWORD status = 0, size = sizeof(status);
    if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr)) {
        Log("ERROR: HttpQueryInfo returns FALSE. Can't determine HTTP status code.");
        throw UPDATER_NO_ANSWER;
    }
    return status;
}

// Fetches one file and writes it block by block to localPath, then checks its version. Local
// failures return false with m_returnCode set. A bad HTTP status throws for a fresh download, but
// for a resumed one it returns false and leaves m_returnCode alone. A stop also returns false and
// keeps the partial file.
bool CUpdaterEngine::DownloadFile(const std::string& localPath, InternalFileInfo& file) {
    if (!IsSafeRelativePath(file.name)) {
        Log("Fatal error: can't create file: " + localPath + ", error code: " + Decimal(ERROR_INVALID_NAME));
        m_returnCode = UPDATER_CREATE_FILE_FAILED;
        return false;
    }
    HINTERNET request = m_tool.OpenUrl(file.address, static_cast<DWORD>(file.resumeOffset));
    DWORD status = 0;
    if (!request) {
        // A request that got no status at all reached no server.
        HttpRequest* opened = m_tool.CurrentRequest();
        if (!opened || opened->status == 0) {
            m_tool.CloseCurrentRequest();
            Log("Unable to open url " + file.address + " while downloading file " + localPath);
            m_returnCode = UPDATER_OPEN_URL_FAILED;
            return false;
        }
        // The server answered, with a status that is no download.
        status = static_cast<DWORD>(opened->status);
        m_tool.CloseCurrentRequest();
        Log("ERROR: file " + file.name + " download HTTP status code " + Decimal(status) + ".");
        if (file.resumeOffset != 0)
            return false;
        throw UPDATER_BAD_HTTP_STATUS;
    }
    status = GetHttpStatus(request);
    // Only status 206 means that the server honoured the offset. A plain 200 brings the file from
    // its first byte, so the copied beginning is then truncated by CREATE_ALWAYS instead of
    // extended.
    bool append = file.resumeOffset != 0 && status == HTTP_STATUS_PARTIAL_CONTENT;
    HANDLE out = CreateFileA(localPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        Log("Fatal error: can't create file: " + localPath + ", error code: " + Decimal(GetLastError()));
        m_tool.CloseCurrentRequest();
        m_returnCode = UPDATER_CREATE_FILE_FAILED;
        return false;
    }
    // OPEN_ALWAYS leaves the position at 0, and writing there would overwrite the part that Reuse
    // copied.
    if (append)
        SetFilePointer(out, 0, nullptr, FILE_END);
    m_fileBytes = 0;
    std::vector<char> block(kDownloadBlock);
    bool canceled = false;
    bool complete = true;
    int64_t received = 0;
    int reads = 0;
    int failedReads = 0;
    // Reads stop at the announced size (what a resumed request still owes): a server that sends more gets
    // no more of our disk or time, and the checks that follow judge what was read.
    const bool announced = file.size > 0;
    // For 10,000 bytes resumed at 4,000 the limit is 6,000 with a 206 answer and 10,000 with a
    // 200. An entry without a size gets the fixed limit instead.
    const int64_t limit =
        announced ? static_cast<int64_t>(file.size) - (append ? file.resumeOffset : 0) : kUnannouncedLimit;
    try {
        for (;;) {
            ++reads;
            int64_t remaining = limit - received;
            // Reaching the limit is the normal end for an announced size, but a failure when no
            // size was given.
            if (remaining <= 0) {
                if (!announced) {
                    Log("ERROR: " + file.name + " is larger than " + Decimal(limit) + " bytes.");
                    complete = false;
                }
                break;
            }
            // The last request shrinks to what is still owed: 5,000 bytes in full blocks are asked
            // for as 2048, 2048 and 904.
            DWORD wanted =
                static_cast<DWORD>(std::min<int64_t>(remaining, static_cast<int64_t>(kDownloadBlock)));
            DWORD read = 0;
            BOOL ok = InternetReadFile(request, block.data(), wanted, &read);
            // Saved at once, because the status query that follows may replace the thread's last
            // error.
            DWORD readError = ok ? 0 : GetLastError();
            status = GetHttpStatus(request);
            if (status != HTTP_STATUS_OK && status != HTTP_STATUS_PARTIAL_CONTENT)
                throw UPDATER_BAD_HTTP_STATUS;
            // No bytes and no error is the end of the body. A body that ends early is therefore
            // not a failure here; its shortness has to be found by the checks on the finished
            // file.
            if (read == 0) {
                if (ok)
                    break;
                // A read that keeps failing gives up, and a stop ends the tries.
                if (++failedReads >= kMaxEmptyReads || IsStopRequested()) {
                    canceled = m_stopSeen;
                    complete = false;
                    Log("ERROR: reading " + file.name + " failed " + Decimal(failedReads) + " times, error " +
                        Decimal(readError) + ".");
                    break;
                }
                continue;
            }
            // Only failures in a row count towards the limit.
            failedReads = 0;
            m_fileBytes += read;
            m_downloadedBytes += read;
            received += read;
            if (reads % kProgressEvery == 0 && m_downloadNotifications) {
                // The zero test avoids a division by zero when nothing is expected. With 512,000
                // of 2,048,000 bytes the result is 25.
                int32_t percent = m_expectedBytes == 0
                                      ? 0
                                      : static_cast<int32_t>(m_downloadedBytes /
                                                             static_cast<double>(m_expectedBytes) * 100.0);
                m_downloadNotifications->OnDownloadProgress(percent);
            }
            DWORD written = 0;
            // A short write, as on a full disk, counts as a failure just like an error.
            if (!WriteFile(out, block.data(), read, &written, nullptr) || written != read) {
                Log("Fatal error: can't create file: " + localPath +
                    ", error code: " + Decimal(GetLastError()));
                m_returnCode = UPDATER_CREATE_FILE_FAILED;
                complete = false;
                break;
            }
            // Tested after the write, so the bytes counted so far are also in the file when the
            // download stops.
            if (IsStopRequested()) {
                canceled = true;
                break;
            }
        }
    } catch (UpdaterReturnCodes code) {
        // Both handles are released before leaving by any route. Codes other than a bad status,
        // such as the one GetHttpStatus throws, pass on unchanged.
        CloseHandle(out);
        m_tool.CloseCurrentRequest();
        if (code != UPDATER_BAD_HTTP_STATUS)
            throw;
        Log("ERROR: file " + file.name + " download HTTP status code " + Decimal(status) + ".");
        if (file.resumeOffset != 0)
            return false;
        throw;
    }
    Log(canceled ? "Update canceled by user while downloading files." : "Downloaded file: " + localPath);
    m_tool.CloseCurrentRequest();
    CloseHandle(out);
    if (canceled || !complete)
        return false;
    // Comes after the file is closed, because the check opens it again, and because it may throw
    // when nothing is left to release.
    CheckDownloadedVersion(localPath);
    return true;
}

bool CUpdaterEngine::CheckFileCrc(const std::string& localPath, const std::string& displayName,
                                  uint32_t serverCrc) {
    if (localPath.find("avbd.ver") != std::string::npos || localPath.find("asbd.ver") != std::string::npos)
        return true;
    // Stays 0 if the file cannot be opened, and the log shows that 0. The read result is tested as
    // well, so an unreadable file fails even if the server sent 0.
    uint32_t computed = 0;
    bool read = GetFileCrc32(localPath, computed);
    Log("Checking \"" + displayName + "\" file CRC:  sent by server: " + std::to_string(serverCrc) +
        " ;  created by updater: " + std::to_string(computed));
    if (read && computed == serverCrc)
        return true;
    m_returnCode = UPDATER_CHECKSUM_FAILED;
    return false;
}

// Acts only on the file that the VersionFile option names, and compares the downloaded version
// with the server's and the installed one. It throws unless the download equals the server's
// version and is newer than the installed one. If one of the three versions cannot be read, it
// returns without a verdict.
void CUpdaterEngine::CheckDownloadedVersion(const std::string& localPath) {
    std::string versionFile = m_tool.GetOption("VersionFile");
    ExpandVariable(versionFile);
    if (versionFile.empty() || !EndsWith(localPath, versionFile))
        return;
    std::string original = m_tool.GetOption("ProductVersion");
    auto answered = m_tool.FindResponse("ProductVersion");
    std::string server = answered.empty() || answered[0].empty() ? std::string() : answered[0][0];
    VersionRecord o, s, d;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool readable = CUETool::ParseVersion(original, o) && CUETool::ParseVersion(server, s) &&
                    CUETool::ReadVersionFile(localPath, d, handle);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    if (!readable)
        return;
    // Kept for the log message, since the comparison below drops a leading 99 from the original
    // record.
    VersionRecord shownD = d;
    for (VersionRecord* version : {&s, &d, &o})
        DropLeading99(*version);
    bool same =
        d.slot[1] == s.slot[1] && d.slot[2] == s.slot[2] && d.slot[3] == s.slot[3] && d.slot[4] == s.slot[4];
    bool newerBuild = d.slot[3] > o.slot[3] || (d.slot[3] == o.slot[3] && d.slot[4] > o.slot[4]);
    bool notOlder = !(d.slot[1] < o.slot[1] || (d.slot[1] == o.slot[1] && d.slot[2] < o.slot[2]));
    if (same && newerBuild && notOlder)
        return;
    char text[96] = {};
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", shownD.slot[1], shownD.slot[2], shownD.slot[3],
                  shownD.slot[4]);
    std::string prefix = shownD.slot[0] != 0 ? std::to_string(shownD.slot[0]) + "." : std::string();
    Log("Version check failure: original version is " + original + ", version in server response is " +
        server + ", version in downloaded " + versionFile + " is " + prefix + text);
    throw UPDATER_VERSION_CHECK_FAILED;
}

// Notes the folder that holds the given file, so C:\a\b.dat adds C:\a. Several reused files
// usually share a folder, which is kept once.
void CUpdaterEngine::AddCleanupFolder(const std::string& path) {
    size_t slash = path.rfind('\\');
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    for (const std::string& known : m_previousFolders)
        if (known == folder)
            return;
    m_previousFolders.push_back(folder);
}

// Deletes the folders made by PrepareWorkingFolder and those Reuse took files from, then the
// resume records that point into them. Call it only once the downloaded files are no longer
// needed, for nothing can be resumed afterwards. The lists are cleared, so a second call does not
// delete the same folders again.
void CUpdaterEngine::CleanUp() {
    for (const std::string& folder : m_downloadFolders)
        DeleteFolderTree(folder);
    for (const std::string& folder : m_previousFolders)
        DeleteFolderTree(folder);
    m_downloadFolders.clear();
    m_previousFolders.clear();
    DeleteResumeKey();
}

}  // namespace UpdateEngine
