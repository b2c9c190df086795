// Shared by the USER tests: a message log that window procedures and hooks write to, and input helpers.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace UserTest {

struct Entry {
    HWND hwnd;
    UINT msg;  // hooks: 0x10000 + type * 0x100 + code
    WPARAM wParam;
    LPARAM lParam;
};

class Log {
public:
    void Add(HWND h, UINT m, WPARAM w, LPARAM l) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_on)
            m_entries.push_back(Entry{h, m, w, l});
    }
    void Start() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
        m_on = true;
    }
    std::vector<Entry> Stop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_on = false;
        return m_entries;
    }

private:
    std::mutex m_mutex;
    bool m_on = false;
    std::vector<Entry> m_entries;
};

inline UINT HookId(int type, int code) {
    return 0x10000 + type * 0x100 + code;
}

inline void Key(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof in);
}

inline void Press(WORD vk) {
    Key(vk, false);
    Key(vk, true);
}

inline void MouseTo(int x, int y) {
    SetCursorPos(x, y);
}

inline void Click(int x, int y) {
    MouseTo(x, y);
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, in, sizeof(INPUT));
}

// Runs the queue until `done` holds or nothing more comes within the bound; false on the bound.
template <class F>
bool PumpUntil(F done, DWORD boundMs = 5000) {
    DWORD start = GetTickCount();
    while (!done()) {
        DWORD spent = GetTickCount() - start;
        if (spent >= boundMs)
            return false;
        MSG m;
        if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
            continue;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, boundMs - spent, QS_ALLINPUT);
    }
    return true;
}

inline std::wstring ClassOf(HWND h) {
    wchar_t buf[64] = {};
    GetClassNameW(h, buf, 64);
    return buf;
}

}  // namespace UserTest
