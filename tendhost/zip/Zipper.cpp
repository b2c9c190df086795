/*
 * Packs files into zip archives and unpacks them again, with minizip doing the format and a table
 * of callbacks giving it Win32 file handles. Both classes hold one minizip handle, and their
 * methods fail while it is null. On the writing side, Open fixes the root folder, AddFile turns
 * paths into entry names below it, and Close finishes the archive. On the reading side, Open is
 * followed by a Goto call that picks the current entry, which GetFileInfo and ExtractCurrentFile
 * then work on without moving to another.
 */
#include "tendhost/zip/Zipper.h"

#include <shlwapi.h>

#include <unzip.h>
#include <zip.h>

#include <cstring>
#include <vector>

#include "qcl/StringConv.h"
#include "tendhost/common/Folders.h"

namespace {

constexpr size_t kBlockSize = 2048;
constexpr size_t kMaxName = MAX_PATH;

// ---- minizip's file functions over the system's file handles
voidpf ZCALLBACK OpenFile(voidpf, const void* name, int mode) {
    // The access stays 0 for a mode that fits none of the three cases, and the open is then
    // refused. Creating an archive asks for read, write and create, so it fails the read test and
    // the existing test before it gets CREATE_ALWAYS. Both writing modes share nothing, so nobody
    // else can open the archive until it is closed.
    DWORD access = 0, disposition = 0, share = 0;
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        access = GENERIC_READ;
        disposition = OPEN_EXISTING;
        share = FILE_SHARE_READ;
    } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = OPEN_EXISTING;
    } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
    }
    if (!name || !access)
        return nullptr;
    HANDLE file = CreateFileA(static_cast<const char*>(name), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // minizip takes a null stream as a failed open, while CreateFileA reports failure with
    // INVALID_HANDLE_VALUE.
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

uLong ZCALLBACK ReadFileBlock(voidpf, voidpf stream, void* buffer, uLong size) {
    DWORD read = 0;
    // A failed read counts as 0 bytes, which minizip sees as a short read.
    return ReadFile(static_cast<HANDLE>(stream), buffer, size, &read, nullptr) ? read : 0;
}

uLong ZCALLBACK WriteFileBlock(voidpf, voidpf stream, const void* buffer, uLong size) {
    DWORD written = 0;
    return WriteFile(static_cast<HANDLE>(stream), buffer, size, &written, nullptr) ? written : 0;
}

ZPOS64_T ZCALLBACK TellFile(voidpf, voidpf stream) {
    LARGE_INTEGER zero{}, position{};
    // Moving by zero from the current position changes nothing and reports where the pointer
    // stands.
    if (!SetFilePointerEx(static_cast<HANDLE>(stream), zero, &position, FILE_CURRENT))
        return static_cast<ZPOS64_T>(-1);
    return static_cast<ZPOS64_T>(position.QuadPart);
}

long ZCALLBACK SeekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    DWORD method = origin == ZLIB_FILEFUNC_SEEK_CUR   ? FILE_CURRENT
                   : origin == ZLIB_FILEFUNC_SEEK_END ? FILE_END
                                                      : FILE_BEGIN;
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    // The C convention is wanted here: 0 for success and nonzero for failure, the reverse of the
    // Win32 result.
    return SetFilePointerEx(static_cast<HANDLE>(stream), distance, nullptr, method) ? 0 : -1;
}

int ZCALLBACK CloseFile(voidpf, voidpf stream) {
    return CloseHandle(static_cast<HANDLE>(stream)) ? 0 : -1;
}

int ZCALLBACK FileError(voidpf, voidpf) {
    // No error state is kept per stream; the callbacks above report failures through short counts
    // and nonzero results.
    return 0;
}

zlib_filefunc64_def FileFunctions() {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = OpenFile;
    functions.zread_file = ReadFileBlock;
    functions.zwrite_file = WriteFileBlock;
    functions.ztell64_file = TellFile;
    functions.zseek64_file = SeekFile;
    functions.zclose_file = CloseFile;
    functions.zerror_file = FileError;
    return functions;
}

std::string FullPath(const std::string& path) {
    if (path.empty())
        return std::string();
    wchar_t buffer[kMaxName] = {};
    DWORD length = GetFullPathNameW(AnsiToWide(path).c_str(), kMaxName, buffer, nullptr);
    // On success the length leaves out the terminating null, but for a buffer that is too small it
    // is the size needed. So 259 characters fit, and a path of 260 gives 261 and is turned into an
    // empty string, which both Open methods take as failure.
    if (length == 0 || length >= kMaxName)
        return std::string();
    return WideToAnsi(std::wstring(buffer, length));
}

bool FileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string BareName(const std::string& path) {
    // Both separators count, since callers pass Windows paths as well as names with "/". A path
    // that ends in a separator gives an empty name.
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- CZipper

CZipper::CZipper(const std::string& archivePath, const std::string& rootFolder, bool append) {
    // A failed open cannot be reported from here; it shows in AddFile and Close returning false.
    if (!archivePath.empty())
        Open(archivePath, rootFolder, append);
}

CZipper::~CZipper() {
    // Finishes an archive the caller left open, so leaving the scope is enough to get a readable
    // file, but the result of that last write is lost.
    Close();
}

bool CZipper::Open(const std::string& archivePath, const std::string& rootFolder, bool append) {
    // An archive still open is finished first, so one object can write several archives in turn.
    Close();
    std::string full = FullPath(archivePath);
    if (full.empty())
        return false;
    // Adding needs an existing file, because the callback opens it with OPEN_EXISTING. Falling
    // back to creation lets callers pass `append` for the first write too.
    if (append && !FileExists(full))
        append = false;
    zlib_filefunc64_def functions = FileFunctions();
    m_archive = zipOpen2_64(full.c_str(), append ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE, nullptr,
                            &functions);
    if (!m_archive)
        return false;
    if (rootFolder.empty()) {
        // Keeps the separator: "C:\t\out.zip" gives "C:\t\".
        m_root = full.substr(0, full.rfind('\\') + 1);
    } else {
        m_root = rootFolder;
        // AddFile compares this text as a prefix. Without the separator, the root "C:\root" would
        // also match "C:\root2\a.txt".
        if (m_root.back() != '\\')
            m_root += '\\';
    }
    return true;
}

bool CZipper::AddFile(const std::string& path, bool nameOnly, DWORD shareMode) {
    if (!m_archive)
        return false;
    // Such a name would point above the root folder. With `nameOnly` it is accepted, because the
    // entry then holds just the last part.
    if (!nameOnly && path.compare(0, 3, "..\\") == 0)
        return false;
    bool absolute = path.find(':') != std::string::npos;
    std::string file = absolute ? path : m_root + path;
    std::string entry;
    if (nameOnly) {
        entry = BareName(path);
    } else if (absolute) {
        // Case is ignored, as Windows does for file names. With the root "C:\r\", the path
        // "C:\R\sub\b.txt" passes and loses its first 5 characters, leaving "sub\b.txt".
        if (path.size() < m_root.size() || _strnicmp(path.c_str(), m_root.c_str(), m_root.size()) != 0)
            return false;
        entry = path.substr(m_root.size());
    } else {
        entry = path.compare(0, 2, ".\\") == 0 ? path.substr(2) : path;
    }
    // Names inside a zip use "/".
    for (char& ch : entry)
        if (ch == '\\')
            ch = '/';

    zip_fileinfo info{};
    WIN32_FIND_DATAA found{};
    // The find data gives the last write time without opening the file. If this or a conversion
    // fails, the entry keeps a zero date and the file is still added.
    HANDLE find = FindFirstFileA(file.c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
        FILETIME local{};
        SYSTEMTIME time{};
        // Zip entries hold local time without a zone, while the file system keeps UTC.
        if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &time)) {
            info.tmz_date.tm_sec = time.wSecond;
            info.tmz_date.tm_min = time.wMinute;
            info.tmz_date.tm_hour = time.wHour;
            info.tmz_date.tm_mday = time.wDay;
            // minizip counts months from 0 and SYSTEMTIME from 1, so March goes from 3 to 2. The
            // year is passed in full.
            info.tmz_date.tm_mon = time.wMonth - 1;
            info.tmz_date.tm_year = time.wYear;
        }
    }
    DWORD attributes = GetFileAttributesA(path.c_str());
    info.external_fa = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;

    // The source is opened before the entry is started, so a missing or locked file leaves no
    // trace in the archive. With the default share mode, a file someone else holds open for
    // writing cannot be added; a caller can pass a wider mode.
    HANDLE input = CreateFileA(file.c_str(), GENERIC_READ, shareMode, nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE)
        return false;
    bool ok = zipOpenNewFileInZip(m_archive, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, Z_DEFAULT_COMPRESSION) == ZIP_OK;
    if (ok) {
        std::vector<char> block(kBlockSize);
        DWORD read = 0;
        // A file of 5000 bytes goes in as blocks of 2048, 2048 and 904, and a read of 0 bytes then
        // ends the loop.
        while (ok && ReadFile(input, block.data(), kBlockSize, &read, nullptr) && read > 0)
            ok = zipWriteInFileInZip(m_archive, block.data(), read) == ZIP_OK;
    }
    zipCloseFileInZip(m_archive);
    CloseHandle(input);
    return ok;
}

bool CZipper::Close() {
    // A second call finds no handle and returns false, so true means this call finished the
    // archive.
    if (!m_archive)
        return false;
    bool ok = zipClose(m_archive, nullptr) == ZIP_OK;
    // The handle is dropped even when zipClose fails, because minizip has released it by then.
    m_archive = nullptr;
    m_root.clear();
    return ok;
}

// ---- CUnzipper

CUnzipper::CUnzipper(const std::string& archivePath) {
    Open(archivePath);
}

CUnzipper::~CUnzipper() {
    Close();
}

bool CUnzipper::Open(const std::string& archivePath) {
    Close();
    std::string full = FullPath(archivePath);
    if (full.empty())
        return false;
    zlib_filefunc64_def functions = FileFunctions();
    m_archive = unzOpen2_64(full.c_str(), &functions);
    if (!m_archive)
        return false;
    size_t dot = full.rfind('.');
    size_t slash = full.rfind('\\');
    m_defaultFolder =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? full.substr(0, dot) : full;
    return true;
}

void CUnzipper::Close() {
    if (!m_archive)
        return;
    unzCloseCurrentFile(m_archive);
    unzClose(m_archive);
    m_archive = nullptr;
}

bool CUnzipper::GotoFirstFile() {
    return m_archive && unzGoToFirstFile(m_archive) == UNZ_OK;
}

bool CUnzipper::GotoNextFile() {
    return m_archive && unzGoToNextFile(m_archive) == UNZ_OK;
}

bool CUnzipper::GetFileInfo(FileInfo& info) {
    if (!m_archive)
        return false;
    unz_file_info64 raw{};
    // minizip adds no terminating null when a name fills the buffer. The extra zeroed character
    // ends the string then, and a longer name is cut to 260 characters.
    char name[kMaxName + 1] = {};
    if (unzGetCurrentFileInfo64(m_archive, &raw, name, kMaxName, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    info.name = name;
    for (char& ch : info.name)
        if (ch == '/')
            ch = '\\';
    info.crc = raw.crc;
    info.compressedSize = static_cast<unsigned long>(raw.compressed_size);
    info.uncompressedSize = static_cast<unsigned long>(raw.uncompressed_size);
    info.externalAttributes = raw.external_fa;
    // Archivers mark folders differently: some set the DOS attribute, others just end the name in
    // a slash, so either is enough.
    info.folder =
        (raw.external_fa & FILE_ATTRIBUTE_DIRECTORY) != 0 || (!info.name.empty() && info.name.back() == '\\');
    info.time = SYSTEMTIME{};
    info.time.wYear = static_cast<WORD>(raw.tmu_date.tm_year);
    // Turns minizip's months 0 to 11 back into 1 to 12, the reverse of what AddFile does.
    info.time.wMonth = static_cast<WORD>(raw.tmu_date.tm_mon + 1);
    info.time.wDay = static_cast<WORD>(raw.tmu_date.tm_mday);
    info.time.wHour = static_cast<WORD>(raw.tmu_date.tm_hour);
    info.time.wMinute = static_cast<WORD>(raw.tmu_date.tm_min);
    info.time.wSecond = static_cast<WORD>(raw.tmu_date.tm_sec);
    return true;
}

bool CUnzipper::GotoFile(const std::string& name, bool ignorePath) {
    if (!m_archive)
        return false;
    // Case 2 of unzLocateFile: ASCII case ignored. Stored names use "/".
    std::string stored = name;
    for (char& ch : stored)
        if (ch == '\\')
            ch = '/';
    // unzLocateFile rejects names of 256 characters or more, so those go straight to the search by
    // bare name, if it is allowed.
    if (stored.size() < 256 && unzLocateFile(m_archive, stored.c_str(), 2) == UNZ_OK)
        return true;
    if (!ignorePath)
        return false;
    // Walks the archive from its start and stops with the match as the current entry. When several
    // folders hold the same bare name, the first one stored wins.
    for (bool more = GotoFirstFile(); more; more = GotoNextFile()) {
        FileInfo info;
        if (GetFileInfo(info) && _stricmp(BareName(info.name).c_str(), BareName(name).c_str()) == 0)
            return true;
    }
    return false;
}

bool CUnzipper::IsSafeEntryName(const std::string& name) {
    return IsSafeRelativePath(name);
}

bool CUnzipper::CreateFolder(const std::string& path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    size_t slash = path.rfind('\\');
    // Parents are made first, since CreateDirectoryA makes one level at a time. The recursion ends
    // at the first part that exists, such as the drive in "C:\a\b".
    if (slash != std::string::npos && slash > 0 && !CreateFolder(path.substr(0, slash)))
        return false;
    if (CreateDirectoryA(path.c_str(), nullptr))
        return true;
    // Someone else may have made the folder since the first check, and that counts as success.
    attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CUnzipper::ExtractCurrentFile(const std::string& targetFolder, bool ignorePath) {
    if (!m_archive)
        return false;
    std::string folder = targetFolder.empty() ? m_defaultFolder : targetFolder;
    // Three characters are kept so that "C:\" stays the root of the drive; "C:" alone means the
    // current folder on it.
    while (folder.size() > 3 && folder.back() == '\\')
        folder.pop_back();
    if (!CreateFolder(folder))
        return false;
    FileInfo info;
    if (!GetFileInfo(info))
        return false;
    // Nothing is written outside the target folder.
    if (!IsSafeEntryName(info.name))
        return false;
    std::string name = info.name;
    while (!name.empty() && name.back() == '\\')
        name.pop_back();
    // A folder entry keeps its path even with `ignorePath`, which affects files alone.
    if (info.folder)
        return CreateFolder(folder + "\\" + name);
    if (ignorePath)
        name = BareName(name);
    std::string output = folder + "\\" + name;
    size_t slash = output.rfind('\\');
    // An archive may hold "Sub\Deep.TXT" without an entry for "Sub", so the file's folder is made
    // here.
    if (!CreateFolder(output.substr(0, slash)))
        return false;
    // An existing file of this name is emptied at once. If extraction fails later, it is deleted
    // and its old content is not restored.
    HANDLE file =
        CreateFileA(output.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    if (unzOpenCurrentFile(m_archive) != UNZ_OK) {
        CloseHandle(file);
        DeleteFileA(output.c_str());
        return false;
    }
    std::vector<char> block(kBlockSize);
    bool ok = true;
    for (;;) {
        int got = unzReadCurrentFile(m_archive, block.data(), static_cast<unsigned>(block.size()));
        if (got == 0)
            break;
        DWORD written = 0;
        // A negative count is a minizip error, such as damaged compressed data. A short write also
        // fails the extraction.
        if (got < 0 || !WriteFile(file, block.data(), static_cast<DWORD>(got), &written, nullptr) ||
            written != static_cast<DWORD>(got)) {
            ok = false;
            break;
        }
    }
    // Closing the entry checks its CRC-32 once all of it was read.
    if (unzCloseCurrentFile(m_archive) != UNZ_OK)
        ok = false;
    if (ok) {
        FILETIME local{}, stamp{};
        // The time is set after the last write, which would otherwise replace it. A date that
        // cannot be converted leaves the file with its current times and still counts as success.
        if (SystemTimeToFileTime(&info.time, &local) && LocalFileTimeToFileTime(&local, &stamp))
            SetFileTime(file, &stamp, nullptr, &stamp);
    }
    // The handle shares nothing, so the deletion below would fail while it is open.
    CloseHandle(file);
    // A file that did not come out whole is not left behind.
    if (!ok)
        DeleteFileA(output.c_str());
    return ok;
}
