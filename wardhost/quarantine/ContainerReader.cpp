/*
 * Opens a quarantine container, reads its headers and restores single objects from it. The
 * constructor parses the whole file at once, so a damaged header or size makes construction fail,
 * and m_objects then holds the offset and size of each object's data. Extract seeks back to that
 * data, unscrambles it into a temporary file and moves this into place. Parsing and extraction
 * share the one file position of m_file, so two extractions on the same reader must not overlap.
 */
#include "wardhost/quarantine/ContainerReader.h"

#include <cstring>
#include <optional>

#include "telvar/NoFollow.h"
#include "telvar/Utf16.h"
#include "wardhost/quarantine/GuidText.h"
#include "wardhost/quarantine/QuarantineErrors.h"

namespace Quarantine {

namespace {

// A name beside the destination that no other restore uses.
std::wstring TemporaryNameFor(const std::wstring& destination) {
    // Staying in the destination's folder lets the final move be a rename within one volume.
    return destination + L"." + MakeGuidText() + L".!tlqr";
}

// Removes a half-restored file, only while it is still the one made; what the caller reports is the
// original failure.
void DiscardFile(const std::wstring& path, const std::optional<Platform::FileIdentity>& made) {
    if (made)
        Platform::DeleteFileNoFollowW(path.c_str(), *made);
}

}  // namespace

CContainerReader::CContainerReader(const std::wstring& containerPath) {
    wchar_t full[MAX_PATH * 8];
    // GetFullPathNameW returns 0 on failure and the needed size when the buffer is too small, so a
    // length that reaches the buffer size is an error too. The full form is needed to take the
    // disk letter from a relative path.
    DWORD length =
        GetFullPathNameW(containerPath.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
    if (length == 0 || length >= std::size(full))
        ThrowLastError("GetFullPathNameW failed");
    if (length > 1 && full[1] == L':')
        m_diskLetter = full[0];

    // Sharing is limited to reading, so others cannot open the container for writing while the
    // parsed offsets are in use.
    m_file.Reset(CreateFileW(full, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_file)
        ThrowLastError("CreateFileW failed");
    Parse();
}

CContainerReader::~CContainerReader() = default;

void CContainerReader::Parse() {
    LARGE_INTEGER fileSize{};
    if (!GetFileSizeEx(m_file.Get(), &fileSize))
        ThrowLastError("GetFileSizeEx failed");
    const uint64_t size = static_cast<uint64_t>(fileSize.QuadPart);

    uint8_t header[kFileHeaderSize];
    // A file shorter than the header fails inside Read with an end-of-file error, not as a
    // corrupted container.
    Read(header, sizeof(header));
    if (std::memcmp(header, kFileMagic, sizeof(kFileMagic)) != 0 || header[7] != kFormatVersion)
        throw CorruptedContainer("Validation error");

    uint8_t record[kThreatRecordSize];
    Read(record, sizeof(record));
    // The field holds 64 units including the terminator, so a name that fills it completely is cut
    // to 63.
    m_threatName = Platform::DecodeUtf16LE(record + kThreatNameOffset, kThreatNameUnits * 2, true);
    if (m_threatName.size() > kThreatNameUnits - 1)
        m_threatName.resize(kThreatNameUnits - 1);
    m_time = static_cast<int64_t>(GetUInt64(record + kTimeOffset));
    m_source = static_cast<int32_t>(GetUInt32(record + kSourceOffset));

    std::vector<uint8_t> objectHeader(kObjectHeaderSize);
    uint64_t position = kObjectsOffset;
    // Each pass starts with the file position at an object header. A container that ends right
    // after the threat record, at 148 bytes, simply has no objects.
    while (position < size) {
        Read(objectHeader.data(), static_cast<DWORD>(objectHeader.size()));
        const uint8_t* h = objectHeader.data();
        if (std::memcmp(h, kObjectMagic, sizeof(kObjectMagic)) != 0)
            throw CorruptedContainer("Validation error");

        ContainerObject object;
        uint8_t flags = h[kObjectFlagsOffset];
        object.type = static_cast<int32_t>(GetUInt32(h + kObjectTypeOffset));
        object.size = GetUInt64(h + kObjectSizeOffset);
        object.path = Platform::DecodeUtf16LE(h + kObjectPathOffset, kObjectPathUnits * 2, true);
        if (object.path.size() > kObjectPathUnits - 1)
            object.path.resize(kObjectPathUnits - 1);
        // With the container on D:, a stored "?:\docs\a.exe" becomes "D:\docs\a.exe".
        if (!object.path.empty() && object.path[0] == L'?')
            object.path[0] = m_diskLetter;

        // The full header was just read, so dataOffset is at most size and the subtraction below
        // cannot wrap. In a file of 5000 bytes the first object's data starts at 148 + 4144 =
        // 4292, which leaves it at most 708 bytes.
        object.dataOffset = position + kObjectHeaderSize;
        // Unsigned, so that a size with the top bit set counts as too large as well.
        if (object.size > size - object.dataOffset || object.size > kMaxObjectSize)
            throw CorruptedContainer("Corrupted file");
        object.canDisinfect = (flags & kFlagCanDisinfect) != 0;
        object.isSuspected = (flags & kFlagSuspected) != 0;
        object.hasAttributes = (flags & kFlagAttributes) != 0;
        if (object.hasAttributes)
            object.attributes = LoadAttributeBlock(h + kAttributeBlockOffset);
        m_objects.push_back(object);

        // The size check above keeps this sum within the file, so it cannot overflow. The data
        // itself is skipped by the seek, and an object that ends exactly at the file's end stops
        // the loop.
        position = object.dataOffset + object.size;
        if (position < size)
            Seek(position);
    }
}

// Hands out a copy, and an empty optional for an index past the end, where Extract throws instead.
std::optional<ContainerObject> CContainerReader::GetObject(size_t index) const {
    if (index >= m_objects.size())
        return std::nullopt;
    return m_objects[index];
}

void CContainerReader::Extract(const std::wstring& destination, size_t index, bool overwrite) {
    if (index >= m_objects.size())
        throw InvalidParameter("Invalid object number");
    const ContainerObject& object = m_objects[index];

    // The content goes to a name of its own first, so that a failed restore never leaves a partial
    // file under the destination's name; the existing-file rule is checked up front as CreateFileW would.
    if (!overwrite && GetFileAttributesW(destination.c_str()) != INVALID_FILE_ATTRIBUTES)
        throw IOError("CreateFileW failed", ERROR_FILE_EXISTS);
    const std::wstring temporary = TemporaryNameFor(destination);
    // Restoring runs as root: the file is made, written and moved into place through folders reached
    // without following links, so a folder swapped for a link after the checks redirects nothing.
    QCL::Handle out(Platform::CreateNewFileNoFollowW(temporary.c_str()));
    if (!out)
        ThrowLastError("CreateFileW failed");

    // Stays empty until the new file's identity is known; without it the cleanup deletes nothing.
    std::optional<Platform::FileIdentity> made;
    try {
        // Parsing or an earlier extraction may have left the file position anywhere.
        Seek(object.dataOffset);
        uint8_t buffer[kCopyBlockSize];
        uint64_t remaining = object.size;
        while (remaining > 0) {
            // An object of 10000 bytes is copied as 4096, 4096 and 1808. An empty one skips the
            // loop and is restored as an empty file.
            DWORD want = remaining < kCopyBlockSize ? static_cast<DWORD>(remaining) : kCopyBlockSize;
            Read(buffer, want);
            // Exclusive-or with the same key undoes itself, so the routine that scrambles also
            // restores.
            Scramble(buffer, want);
            DWORD written = 0;
            if (!WriteFile(out.Get(), buffer, want, &written, nullptr) || written != want)
                ThrowLastError("WriteFile failed");
            remaining -= want;
        }
        // This has to follow the last write, which would otherwise change the restored write time
        // again.
        if (object.hasAttributes) {
            const AttributeBlock& a = object.attributes;
            if (!SetFileTime(out.Get(), &a.creationTime, &a.lastAccessTime, &a.lastWriteTime))
                ThrowLastError("SetFileTime failed");
            if (!Platform::SetFileAttributesByHandle(out.Get(), a.attributes))
                ThrowLastError("SetFileAttributesW failed");
        }
        // The identity is read while the handle is still open and kept for the cleanup, because a
        // failed move leaves the temporary file behind after the handle is closed.
        Platform::FileIdentity identity{};
        if (!Platform::GetFileIdentity(out.Get(), &identity))
            ThrowLastError("GetFileInformationByHandle failed");
        made = identity;
        out.Close();
        // The overwrite choice is passed on here as well, since a file may have appeared at the
        // destination after the early check.
        if (!Platform::MoveFileNoFollowW(temporary.c_str(), destination.c_str(), overwrite ? TRUE : FALSE))
            ThrowLastError("MoveFileExW failed");
    } catch (...) {
        // The failure came before the identity was recorded, so it is fetched now, while the
        // handle is still open.
        if (out && !made) {
            Platform::FileIdentity identity{};
            if (Platform::GetFileIdentity(out.Get(), &identity))
                made = identity;
        }
        out.Close();
        DiscardFile(temporary, made);
        throw;
    }
}

// Reads exactly size bytes or throws, and moves the file position forward, which Parse relies on
// to go from one header to the next.
void CContainerReader::Read(void* data, DWORD size) {
    DWORD got = 0;
    if (!ReadFile(m_file.Get(), data, size, &got, nullptr))
        ThrowLastError("ReadFile failed");
    // A truncated container ends here.
    if (got != size)
        throw IOError("ReadFile failed", ERROR_HANDLE_EOF);
}

void CContainerReader::Seek(uint64_t position) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(position);
    if (!SetFilePointerEx(m_file.Get(), to, nullptr, FILE_BEGIN))
        ThrowLastError("SetFilePointerEx failed");
}

}  // namespace Quarantine
