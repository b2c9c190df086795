// The call forms and blocks of the scanning engine, shared by the binding and the engine.
// Field order and integer widths are fixed by the engine's interface; pointer fields are native.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Scanwerk {

// Engine handles: valid only from 1 to 64 inclusive.
using Handle = uint32_t;
constexpr Handle MinHandle = 1;
constexpr Handle MaxHandle = 64;
inline bool IsValidHandle(uint32_t handle) {
    return handle - MinHandle < MaxHandle;
}

// Return codes of CoreFScan and CoreMScan; anything but Suspicious or Threat means nothing was found.
constexpr int32_t CodeClean = 0;
constexpr int32_t CodeSuspicious = 1;
constexpr int32_t CodeThreat = 2;
constexpr int32_t CodeError = 3;    // the object could not be scanned
constexpr int32_t CodeStopped = 4;  // CoreStopScan broke the scan

// Event codes of the event callback: 0 an object is being scanned, 1/2 as the return codes.
constexpr uint32_t EventObject = 0;

// Scan modes of the file-scan block.
constexpr uint32_t ModeScan = 0;
constexpr uint32_t ModeDisinfect = 1;
constexpr uint32_t ModeDelete = 2;

// The flags word bit of deferred mode.
constexpr uint32_t FlagDeferred = 4;

constexpr size_t ThreatNameSize = 64;

using EventCallback = int32_t (*)(uint32_t handle, const wchar_t* objectName, uint32_t eventCode,
                                  const char* threatName);
using NullCallback = int32_t (*)(uint32_t, uint32_t);

struct InfoPair {
    uint32_t first;   // signature count
    uint32_t second;  // database version
};

struct InitBlock {
    const wchar_t* folder;
    const wchar_t* folderAgain;
    uint32_t flags;
    EventCallback eventCallback;
    NullCallback nullCallback;
    uint32_t reserved;
    InfoPair* info;
};

struct OptionsBlock {
    uint32_t words[18];
};

struct ResultBlock {
    uint32_t words[5];
};
constexpr size_t ResultCanDisinfect = 2;  // 1: the object can be disinfected
constexpr size_t ResultPerformed = 3;     // the mode the engine carried out

struct FileScanBlock {
    const wchar_t* path;
    uint32_t mode;
    uint32_t scanMask;
    const OptionsBlock* options;
    char* threatName;  // ThreatNameSize bytes
    ResultBlock* result;
};

// Same words as the file-scan block; the length takes the place of the mode.
struct MemoryScanBlock {
    const void* buffer;
    uint32_t length;
    uint32_t scanMask;
    const OptionsBlock* options;
    char* threatName;
    ResultBlock* result;
};

static_assert(sizeof(void*) == 8, "the blocks are laid out for a 64-bit platform");
static_assert(sizeof(InfoPair) == 8);
static_assert(offsetof(InitBlock, folder) == 0 && offsetof(InitBlock, folderAgain) == 8 &&
              offsetof(InitBlock, flags) == 16 && offsetof(InitBlock, eventCallback) == 24 &&
              offsetof(InitBlock, nullCallback) == 32 && offsetof(InitBlock, reserved) == 40 &&
              offsetof(InitBlock, info) == 48 && sizeof(InitBlock) == 56);
static_assert(sizeof(OptionsBlock) == 72);
static_assert(sizeof(ResultBlock) == 20);
static_assert(offsetof(FileScanBlock, path) == 0 && offsetof(FileScanBlock, mode) == 8 &&
              offsetof(FileScanBlock, scanMask) == 12 && offsetof(FileScanBlock, options) == 16 &&
              offsetof(FileScanBlock, threatName) == 24 && offsetof(FileScanBlock, result) == 32 &&
              sizeof(FileScanBlock) == 40);
static_assert(offsetof(MemoryScanBlock, buffer) == 0 && offsetof(MemoryScanBlock, length) == 8 &&
              offsetof(MemoryScanBlock, scanMask) == 12 && offsetof(MemoryScanBlock, options) == 16 &&
              offsetof(MemoryScanBlock, threatName) == 24 && offsetof(MemoryScanBlock, result) == 32 &&
              sizeof(MemoryScanBlock) == 40);

// The exports, resolved by name.
extern "C" {
using CoreInitFn = uint32_t (*)(InitBlock* block);
using CoreFreeFn = void (*)(uint32_t handle);
using CoreOptionsFn = void (*)();
using CoreFScanFn = int32_t (*)(uint32_t handle, FileScanBlock* block);
using CoreMScanFn = int32_t (*)(uint32_t handle, MemoryScanBlock* block);
using CoreRScanFn = void (*)();
using CoreStopScanFn = void (*)(uint32_t handle);
using CoreInitMergeFn = uint32_t (*)(InitBlock* block);
}

}  // namespace Scanwerk
