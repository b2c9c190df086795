// Dropped files: reading the WM_DROPFILES block.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

// The names of the block, wide; false when the block is not one.
bool Names(HDROP drop, std::vector<std::wstring>& out) {
    auto* head = static_cast<const DROPFILES*>(GlobalLock(drop));
    if (!head)
        return false;
    SIZE_T size = GlobalSize(drop);
    // The names must start behind the header and inside the block, so a block that holds nothing
    // but the header is refused.
    if (size < sizeof(DROPFILES) || head->pFiles < sizeof(DROPFILES) || head->pFiles >= size)
        return false;
    const char* p = reinterpret_cast<const char*>(head) + head->pFiles;
    const char* end = reinterpret_cast<const char*>(head) + size;
    if (head->fWide) {
        // The list is in the program's wide characters.
        auto* w = reinterpret_cast<const wchar_t*>(p);
        auto* wend = reinterpret_cast<const wchar_t*>(end);
        // An empty name ends the list. Both loops also stop at the end of the block, so a last
        // name without its zero is still taken.
        while (w < wend && *w) {
            const wchar_t* e = w;
            while (e < wend && *e)
                ++e;
            out.emplace_back(w, e);
            w = e + 1;
        }
    } else {
        while (p < end && *p) {
            const char* e = p;
            while (e < end && *e)
                ++e;
            // The first call measures and the second converts. The length is passed explicitly, so
            // no zero is counted into the name.
            int n = MultiByteToWideChar(CP_ACP, 0, p, static_cast<int>(e - p), nullptr, 0);
            std::wstring name(static_cast<size_t>(n), L'\0');
            MultiByteToWideChar(CP_ACP, 0, p, static_cast<int>(e - p), name.data(), n);
            out.push_back(name);
            p = e + 1;
        }
    }
    return true;
}

}  // namespace

// Index 0xFFFFFFFF asks for the number of files, a null buffer for the length of one name without
// its zero. Otherwise the name is copied and the copied length returned.
UINT WINAPI DragQueryFileW(HDROP hDrop, UINT iFile, LPWSTR lpszFile, UINT cch) {
    std::vector<std::wstring> names;
    if (!Names(hDrop, names))
        return 0;
    if (iFile == 0xFFFFFFFF)
        return static_cast<UINT>(names.size());
    if (iFile >= names.size())
        return 0;
    const std::wstring& name = names[iFile];
    if (!lpszFile)
        return static_cast<UINT>(name.size());
    if (cch == 0)
        return 0;
    // One place is kept for the zero: a ten-character name with cch 5 gives four characters and
    // returns 4.
    size_t n = std::min<size_t>(name.size(), cch - 1);
    name.copy(lpszFile, n);
    lpszFile[n] = 0;
    return static_cast<UINT>(n);
}

UINT WINAPI DragQueryFileA(HDROP hDrop, UINT iFile, LPSTR lpszFile, UINT cch) {
    std::vector<std::wstring> names;
    if (!Names(hDrop, names))
        return 0;
    if (iFile == 0xFFFFFFFF)
        return static_cast<UINT>(names.size());
    if (iFile >= names.size())
        return 0;
    const std::wstring& w = names[iFile];
    // The name is converted before any length is reported, so lengths here count ANSI bytes, not
    // wide characters.
    int need =
        WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string name(static_cast<size_t>(need), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), name.data(), need, nullptr, nullptr);
    if (!lpszFile)
        return static_cast<UINT>(name.size());
    if (cch == 0)
        return 0;
    size_t n = std::min<size_t>(name.size(), cch - 1);
    name.copy(lpszFile, n);
    lpszFile[n] = 0;
    return static_cast<UINT>(n);
}

BOOL WINAPI DragQueryPoint(HDROP hDrop, POINT* ppt) {
    auto* head = static_cast<const DROPFILES*>(GlobalLock(hDrop));
    if (!head || !ppt)
        return FALSE;
    *ppt = head->pt;
    // True when the drop was in the client area.
    return !head->fNC;
}

// Frees the block itself, so the handle must not be queried afterwards.
void WINAPI DragFinish(HDROP hDrop) {
    GlobalFree(hDrop);
}

void WINAPI DragAcceptFiles(HWND hWnd, BOOL fAccept) {
    LONG ex = GetWindowLongW(hWnd, GWL_EXSTYLE);
    // Changes just the one style bit and keeps the window's other extended styles.
    SetWindowLongW(hWnd, GWL_EXSTYLE, fAccept ? (ex | WS_EX_ACCEPTFILES) : (ex & ~WS_EX_ACCEPTFILES));
}
