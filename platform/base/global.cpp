// Global memory blocks: the size sits in front of the bytes the handle points at.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kHeader = 16;  // keeps the bytes aligned as malloc's are
constexpr uint64_t kMagic = 0x474C4F42414C4D45ULL;

struct Header {
    uint64_t magic;
    uint64_t size;
};

Header* HeaderOf(HGLOBAL h) {
    if (!h)
        return nullptr;
    auto* head = reinterpret_cast<Header*>(static_cast<char*>(h) - kHeader);
    return head->magic == kMagic ? head : nullptr;
}

}  // namespace

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    void* p = (uFlags & GMEM_ZEROINIT) ? std::calloc(1, kHeader + dwBytes) : std::malloc(kHeader + dwBytes);
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* head = static_cast<Header*>(p);
    head->magic = kMagic;
    head->size = dwBytes;
    return static_cast<char*>(p) + kHeader;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
    Header* head = HeaderOf(hMem);
    if (!hMem)
        return nullptr;
    if (!head) {
        SetLastError(ERROR_INVALID_HANDLE);
        return hMem;
    }
    head->magic = 0;
    std::free(head);
    return nullptr;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
    if (!HeaderOf(hMem)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return hMem;
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
    // No lock count is kept: the block is unlocked afterwards (FALSE with NO_ERROR), as for the last unlock.
    SetLastError(HeaderOf(hMem) ? NO_ERROR : ERROR_INVALID_HANDLE);
    return FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
    Header* head = HeaderOf(hMem);
    return head ? static_cast<SIZE_T>(head->size) : 0;
}
