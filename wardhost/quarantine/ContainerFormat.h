// The byte layout of a quarantine container: file header, threat record, then objects, little-endian.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quarantine {

inline constexpr char kFileMagic[7] = {'T', 'L', 'V', 'Q', 'U', 'A', 'R'};
inline constexpr char kObjectMagic[7] = {'Q', 'U', 'A', 'R', 'O', 'B', 'J'};
inline constexpr uint8_t kFormatVersion = 1;

inline constexpr size_t kFileHeaderSize = 8;
inline constexpr size_t kThreatRecordSize = 140;
inline constexpr size_t kObjectsOffset = kFileHeaderSize + kThreatRecordSize;  // 148
inline constexpr size_t kObjectHeaderSize = 4144;

// Threat record fields.
inline constexpr size_t kThreatNameOffset = 0;
inline constexpr size_t kThreatNameUnits = 64;  // UTF-16 units, terminator included
inline constexpr size_t kTimeOffset = 128;
inline constexpr size_t kSourceOffset = 136;

// Object header fields.
inline constexpr size_t kObjectFlagsOffset = 7;
inline constexpr size_t kObjectTypeOffset = 8;
inline constexpr size_t kObjectSizeOffset = 12;
inline constexpr size_t kObjectPathOffset = 20;
inline constexpr size_t kObjectPathUnits = 2048;  // UTF-16 units, terminator included
inline constexpr size_t kAttributeBlockOffset = 4116;
inline constexpr size_t kAttributeBlockSize = 28;

inline constexpr uint8_t kFlagCanDisinfect = 0x01;
inline constexpr uint8_t kFlagSuspected = 0x02;
inline constexpr uint8_t kFlagAttributes = 0x04;

// Largest object a container holds, and so the largest file that can be quarantined.
inline constexpr uint64_t kMaxObjectSize = 52428800;

// Every data byte is combined with this by exclusive-or, so that the stored copy is not the threat itself.
inline constexpr uint8_t kScrambleKey = 0xA7;

// Copy blocks on both the write and the restore side.
inline constexpr DWORD kCopyBlockSize = 4096;

// The file's attributes and times as the attribute block holds them. The 28 bytes have no room for
// the size words of WIN32_FILE_ATTRIBUTE_DATA; the object header carries the size.
struct AttributeBlock {
    DWORD attributes = 0;
    FILETIME creationTime{};
    FILETIME lastAccessTime{};
    FILETIME lastWriteTime{};
};

inline void PutUInt32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void PutUInt64(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint32_t GetUInt32(const uint8_t* at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}
inline uint64_t GetUInt64(const uint8_t* at) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

inline void StoreFileTime(uint8_t* at, const FILETIME& time) {
    PutUInt32(at, time.dwLowDateTime);
    PutUInt32(at + 4, time.dwHighDateTime);
}
inline FILETIME LoadFileTime(const uint8_t* at) {
    FILETIME time;
    time.dwLowDateTime = GetUInt32(at);
    time.dwHighDateTime = GetUInt32(at + 4);
    return time;
}

inline void StoreAttributeBlock(uint8_t* at, const AttributeBlock& block) {
    PutUInt32(at, block.attributes);
    StoreFileTime(at + 4, block.creationTime);
    StoreFileTime(at + 12, block.lastAccessTime);
    StoreFileTime(at + 20, block.lastWriteTime);
}
inline AttributeBlock LoadAttributeBlock(const uint8_t* at) {
    AttributeBlock block;
    block.attributes = GetUInt32(at);
    block.creationTime = LoadFileTime(at + 4);
    block.lastAccessTime = LoadFileTime(at + 12);
    block.lastWriteTime = LoadFileTime(at + 20);
    return block;
}

inline void Scramble(uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i)
        data[i] ^= kScrambleKey;
}

}  // namespace Quarantine
