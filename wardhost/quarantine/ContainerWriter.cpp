/*
 * Builds one container front to back. The constructor creates the file and writes the file header
 * and threat record, then each AddObject appends an object header followed by that file's
 * scrambled content. Everything is written at the handle's current position, so the order of the
 * calls is the layout on disk. A failing AddObject moves position and file end back to where it
 * began, and Close comes last, before the container is renamed.
 */
#include "wardhost/quarantine/ContainerWriter.h"

#include <cstring>

#include "telvar/Utf16.h"
#include "wardhost/quarantine/QuarantineErrors.h"

namespace Quarantine {

namespace {

// FILETIME of 1970-01-01 in 100 ns units since 1601.
constexpr uint64_t kUnixEpochFileTime = 116444736000000000ULL;

// The path as a container stores it: a drive letter becomes '?', so that the letter of the disk
// holding the container can be put back when it is read.
std::wstring StoredPath(const std::wstring& path) {
    // "D:\a.txt" becomes "?:\a.txt", while a network path or a bare "D:" is stored as it is. The
    // length never changes.
    std::wstring stored = path;
    if (stored.size() > 2 && stored[1] == L':')
        stored[0] = L'?';
    return stored;
}

}  // namespace

int64_t CurrentUnixTime() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The two halves join into one count of 100 ns ticks. Ten million ticks make a second and the
    // division drops the rest: 15,000,000 ticks past the epoch give 1.
    uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<int64_t>((ticks - kUnixEpochFileTime) / 10000000ULL);
}

CContainerWriter::CContainerWriter(const std::wstring& containerPath, const std::wstring& threatName,
                                   int32_t source)
    : m_path(containerPath), m_threatName(threatName), m_time(CurrentUnixTime()), m_source(source) {
    m_file.Reset(CreateFileW(containerPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    // Raised inside the quarantine family, so that callers that catch it see a failed quarantine.
    if (!m_file)
        ThrowLastError("Failed to create file");

    uint8_t header[kFileHeaderSize];
    std::memcpy(header, kFileMagic, sizeof(kFileMagic));
    header[7] = kFormatVersion;
    Write(header, sizeof(header));

    std::string name = Platform::EncodeUtf16LE(threatName);
    // Counted in UTF-16 units of two bytes, so a five-letter name is 10 bytes and 5 units. A name
    // that would fill all kThreatNameUnits is refused too. The file already exists here, and
    // CQuarantine::Add deletes it when this throws.
    if (name.size() / 2 >= kThreatNameUnits)
        throw InvalidParameter("'ThreatName' is too long");
    // Zero-filled, so the bytes behind a short name are zero rather than stack contents.
    uint8_t record[kThreatRecordSize] = {};
    std::memcpy(record + kThreatNameOffset, name.data(), name.size());
    PutUInt64(record + kTimeOffset, static_cast<uint64_t>(m_time));
    PutUInt32(record + kSourceOffset, static_cast<uint32_t>(source));
    Write(record, sizeof(record));
}

CContainerWriter::~CContainerWriter() = default;

// Flushing comes first because the caller goes on to rename the container and drop the original.
// If the flush fails, the exception leaves before the handle is closed here. The destructor does
// no flush of its own.
void CContainerWriter::Close() {
    if (m_file && !FlushFileBuffers(m_file.Get()))
        ThrowLastError("FlushFileBuffers failed");
    m_file.Close();
}

void CContainerWriter::AddObject(const std::wstring& filePath, int32_t type, bool canDisinfect,
                                 bool isSuspected, Platform::FileIdentity* identity) {
    LARGE_INTEGER zero{}, start{};
    // A move by zero from the current position only reports that position, which is where a failed
    // object is cut off.
    if (!SetFilePointerEx(m_file.Get(), zero, &start, FILE_CURRENT))
        ThrowLastError("SetFilePointerEx failed");
    try {
        WriteObject(filePath, type, canDisinfect, isSuspected, identity);
    } catch (...) {
        // A half-written object would make the whole container unreadable.
        SetFilePointerEx(m_file.Get(), start, nullptr, FILE_BEGIN);
        // Cuts at the current position, so the move back to the start must come before it.
        SetEndOfFile(m_file.Get());
        throw;
    }
}

void CContainerWriter::WriteObject(const std::wstring& filePath, int32_t type, bool canDisinfect,
                                   bool isSuspected, Platform::FileIdentity* identity) {
    // A link swapped in for the file or one of its folders must not bring another file into quarantine.
    Platform::FileIdentity opened{};
    // The handle stays open for the whole copy, and size, content and both identity checks are
    // taken from it rather than from the path.
    QCL::Handle source(Platform::OpenFileNoFollowW(filePath.c_str(), &opened));
    if (!source)
        ThrowLastError("CreateFileW failed");
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(source.Get(), &size))
        ThrowLastError("GetFileSizeEx failed");
    if (static_cast<uint64_t>(size.QuadPart) > kMaxObjectSize)
        throw QuarantineException("File is too big");
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(filePath.c_str(), GetFileExInfoStandard, &data))
        ThrowLastError("GetFileAttributesExW failed");

    ContainerObject object;
    object.type = type;
    // The path is kept in its '?' form here; the real letter stays only in the caller's own copy.
    object.path = StoredPath(filePath);
    object.size = static_cast<uint64_t>(size.QuadPart);
    object.canDisinfect = canDisinfect;
    object.isSuspected = isSuspected;
    object.hasAttributes = true;
    object.attributes.attributes = data.dwFileAttributes;
    object.attributes.creationTime = data.ftCreationTime;
    object.attributes.lastAccessTime = data.ftLastAccessTime;
    object.attributes.lastWriteTime = data.ftLastWriteTime;

    std::string path = Platform::EncodeUtf16LE(object.path);
    // This check and those above come before the first Write, so a refusal here has put nothing
    // into the container.
    if (path.size() / 2 >= kObjectPathUnits)
        throw InvalidParameter("'OriginalPath' is too long");
    std::vector<uint8_t> header(kObjectHeaderSize, 0);
    std::memcpy(header.data(), kObjectMagic, sizeof(kObjectMagic));
    // The attribute flag is set for each object, since the attribute block below is always filled.
    // A disinfectable, unsuspected file gets kFlagCanDisinfect | kFlagAttributes.
    header[kObjectFlagsOffset] =
        (canDisinfect ? kFlagCanDisinfect : 0) | (isSuspected ? kFlagSuspected : 0) | kFlagAttributes;
    PutUInt32(header.data() + kObjectTypeOffset, static_cast<uint32_t>(type));
    PutUInt64(header.data() + kObjectSizeOffset, object.size);
    std::memcpy(header.data() + kObjectPathOffset, path.data(), path.size());
    StoreAttributeBlock(header.data() + kAttributeBlockOffset, object.attributes);
    Write(header.data(), static_cast<DWORD>(header.size()));

    LARGE_INTEGER zero{}, dataOffset{};
    // The content starts right behind the object header, so the offset has to be read before the
    // first block is written.
    if (!SetFilePointerEx(m_file.Get(), zero, &dataOffset, FILE_CURRENT))
        ThrowLastError("SetFilePointerEx failed");
    object.dataOffset = static_cast<uint64_t>(dataOffset.QuadPart);

    uint8_t buffer[kCopyBlockSize];
    // The header already promises this size, so exactly that many bytes follow it. A file of two
    // blocks and 10 bytes takes three rounds, the last asking for 10; an empty file takes none.
    uint64_t remaining = object.size;
    while (remaining > 0) {
        DWORD want = remaining < kCopyBlockSize ? static_cast<DWORD>(remaining) : kCopyBlockSize;
        DWORD got = 0;
        // A file that shrank while it was copied gives a short read, which fails the object.
        if (!ReadFile(source.Get(), buffer, want, &got, nullptr))
            ThrowLastError("ReadFile failed");
        if (got != want)
            throw IOError("ReadFile failed", ERROR_HANDLE_EOF);
        Scramble(buffer, got);
        Write(buffer, got);
        remaining -= got;
    }
    // Still the file that was opened: one that changed while it was copied is not the one detected.
    Platform::FileIdentity after{};
    if (!Platform::GetFileIdentity(source.Get(), &after))
        ThrowLastError("GetFileIdentity failed");
    if (!Platform::SameFile(opened, after))
        throw IOError("File changed while copied", ERROR_CANT_ACCESS_FILE);
    // Set only once the copy has passed its checks; on failure the caller's value is left as it
    // was.
    if (identity)
        *identity = opened;
    // Comes last, so an object that was cut off again is not listed.
    m_objects.push_back(object);
}

void CContainerWriter::Write(const void* data, DWORD size) {
    DWORD written = 0;
    // A write shorter than asked for counts as a failure, because the offsets of what follows
    // depend on it.
    if (!WriteFile(m_file.Get(), data, size, &written, nullptr) || written != size)
        ThrowLastError("WriteFile failed");
}

}  // namespace Quarantine
