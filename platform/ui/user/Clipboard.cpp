// The clipboard within this session's windows: one opener at a time, data handles owned by the clipboard
// from SetClipboardData on, and CF_TEXT and CF_UNICODETEXT made from each other on request.
// Stand-in: the display's CLIPBOARD selection is not bridged; other processes do not see the data.
#include "User.h"

#include <map>

namespace User {
namespace {

// Each exported function here takes Lock() before touching this record. openThread is the id of
// the thread that has the clipboard open, 0 when none has; openWindow becomes owner only in
// EmptyClipboard. The map owns the handles in it, and an entry may hold null if SetClipboardData
// was given null.
struct Board {
    DWORD openThread = 0;
    HWND openWindow = nullptr, owner = nullptr;
    std::map<UINT, HGLOBAL> data;
};

// Allocated once and not deleted, so no static destructor takes the map apart at process exit.
Board& TheBoard() {
    static auto* b = new Board;
    return *b;
}

bool HeldByCaller(const Board& b) {
    return b.openThread && b.openThread == GetCurrentThreadId();
}

// Copies exactly size bytes, so the caller has to count the terminating zero in it.
HGLOBAL CopyOf(const void* bytes, size_t size) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, size);
    if (void* p = g ? GlobalLock(g) : nullptr) {
        memcpy(p, bytes, size);
        GlobalUnlock(g);
    }
    return g;
}

// The other text format made from the one held.
HGLOBAL Convert(Board& b, UINT format) {
    UINT from = format == CF_TEXT ? CF_UNICODETEXT : CF_TEXT;
    auto it = b.data.find(from);
    if (it == b.data.end() || !it->second)
        return nullptr;
    SIZE_T size = GlobalSize(it->second);
    const void* p = GlobalLock(it->second);
    if (!p)
        return nullptr;
    HGLOBAL out = nullptr;
    if (format == CF_TEXT) {
        // The block may be larger than its text or lack a terminator, so the search stops at the
        // block's end: 10 bytes hold at most 5 characters.
        std::wstring w(static_cast<const wchar_t*>(p), wcsnlen(static_cast<const wchar_t*>(p), size / 2));
        // A length of -1 makes the count include the terminator: "abc" gives 4, and CopyOf then
        // copies the zero too. If the conversion fails, max(n, 1) still leaves an empty,
        // terminated string.
        int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string a(static_cast<size_t>(std::max(n, 1)), '\0');
        WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, a.data(), n, nullptr, nullptr);
        out = CopyOf(a.c_str(), a.size());
    } else {
        std::string a(static_cast<const char*>(p), strnlen(static_cast<const char*>(p), size));
        int n = MultiByteToWideChar(CP_ACP, 0, a.c_str(), -1, nullptr, 0);
        std::wstring w(static_cast<size_t>(std::max(n, 1)), L'\0');
        MultiByteToWideChar(CP_ACP, 0, a.c_str(), -1, w.data(), n);
        out = CopyOf(w.c_str(), w.size() * sizeof(wchar_t));
    }
    GlobalUnlock(it->second);
    return out;
}

// Handles that GetClipboardData gave out earlier die here as well, since they are the map's own.
void Drop(Board& b) {
    for (auto& [format, h] : b.data)
        if (h)
            GlobalFree(h);
    b.data.clear();
}

}  // namespace
}  // namespace User

using namespace User;

BOOL WINAPI OpenClipboard(HWND hwnd) {
    Guard g(Lock());
    Board& b = TheBoard();
    // The thread that already holds the clipboard may open it again, which only replaces the
    // window. Opens are not counted, so a single CloseClipboard ends them all.
    if (b.openThread && b.openThread != GetCurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    b.openThread = GetCurrentThreadId();
    b.openWindow = hwnd;
    return TRUE;
}

BOOL WINAPI CloseClipboard() {
    Guard g(Lock());
    Board& b = TheBoard();
    if (!HeldByCaller(b)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    b.openThread = 0;
    b.openWindow = nullptr;
    return TRUE;
}

BOOL WINAPI EmptyClipboard() {
    Guard g(Lock());
    Board& b = TheBoard();
    if (!HeldByCaller(b)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    Drop(b);
    b.owner = b.openWindow;
    return TRUE;
}

HANDLE WINAPI SetClipboardData(UINT format, HANDLE data) {
    Guard g(Lock());
    Board& b = TheBoard();
    if (!HeldByCaller(b) || !format) {
        SetLastError(HeldByCaller(b) ? ERROR_INVALID_PARAMETER : ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    // A format not seen before gets a new null slot here.
    HGLOBAL& slot = b.data[format];
    // Setting the same handle again must not free it, or the slot would keep a dead handle.
    if (slot && slot != data)
        GlobalFree(slot);
    slot = static_cast<HGLOBAL>(data);
    // The text formats are made from the new one again when asked.
    if (format == CF_TEXT || format == CF_UNICODETEXT)
        if (auto other = b.data.find(format == CF_TEXT ? CF_UNICODETEXT : CF_TEXT); other != b.data.end()) {
            if (other->second)
                GlobalFree(other->second);
            b.data.erase(other);
        }
    return data;
}

HANDLE WINAPI GetClipboardData(UINT format) {
    Guard g(Lock());
    Board& b = TheBoard();
    if (!HeldByCaller(b)) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    if (auto it = b.data.find(format); it != b.data.end())
        return it->second;
    if (format == CF_TEXT || format == CF_UNICODETEXT)
        if (HGLOBAL made = Convert(b, format)) {
            // Storing the converted text gives it an owner, and a second request returns the same
            // handle.
            b.data[format] = made;
            return made;
        }
    SetLastError(ERROR_NOT_FOUND);
    return nullptr;
}

// Works without opening the clipboard. Either text format answers for both, because
// GetClipboardData can make the missing one.
BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
    Guard g(Lock());
    Board& b = TheBoard();
    bool text = format == CF_TEXT || format == CF_UNICODETEXT;
    return b.data.count(format) || (text && (b.data.count(CF_TEXT) || b.data.count(CF_UNICODETEXT)));
}

HWND WINAPI GetClipboardOwner() {
    Guard g(Lock());
    return TheBoard().owner;
}
