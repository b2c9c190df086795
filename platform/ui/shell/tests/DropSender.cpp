// The second instance of the interface, as far as the hand-over goes: finds the first one's window by its
// class and its "TelvarHWND" property and posts it the path as a WM_DROPFILES block in the narrow form.
// Arguments: class name, path. Exit codes: 0 posted, 2 no window, 3 no block, 4 the post failed,
// 5 FindWindow and the property disagree.
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>

namespace {

struct Search {
    std::wstring cls;
    HWND found = nullptr;
};

BOOL CALLBACK Visit(HWND h, LPARAM p) {
    auto* s = reinterpret_cast<Search*>(p);
    wchar_t cls[256] = {};
    GetClassNameW(h, cls, 256);
    if (s->cls == cls && GetPropW(h, L"TelvarHWND") == reinterpret_cast<HANDLE>(h)) {
        s->found = h;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 1;
    Search s;
    std::string c = argv[1];
    s.cls.assign(c.begin(), c.end());
    for (int i = 0; i < 10 && !s.found; ++i) {
        EnumWindows(Visit, reinterpret_cast<LPARAM>(&s));
        if (!s.found)
            Sleep(500);
    }
    if (!s.found)
        return 2;
    if (FindWindowW(s.cls.c_str(), nullptr) != s.found)
        return 5;
    size_t len = strlen(argv[2]);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, len + 26);
    auto* bytes = static_cast<BYTE*>(GlobalLock(block));
    if (!bytes)
        return 3;
    DWORD offset = 24;
    memcpy(bytes, &offset, 4);
    memcpy(bytes + 24, argv[2], len);
    GlobalUnlock(block);
    if (!PostMessageW(s.found, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0))
        return 4;
    // A registered message means the same in both processes.
    if (!PostMessageW(s.found, RegisterWindowMessageW(L"TelvarHandOverDone"), 7, 0))
        return 4;
    return 0;
}
