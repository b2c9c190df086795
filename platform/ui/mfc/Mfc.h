// The class library's per-thread state: handle maps, the window being created, the current message.
// Private to platform/ui/mfc.
#pragma once

#include <afxwin.h>

#include <unordered_map>

namespace Mfc {

// Maps of one kind of handle: permanent objects (attached by their owners) and temporary ones made for
// foreign handles, deleted by the thread at idle time.
template <class H, class T>
struct HandleMap {
    std::unordered_map<H, T*> permanent;
    std::unordered_map<H, T*> temporary;
    T* Permanent(H h) const {
        auto it = permanent.find(h);
        return it == permanent.end() ? nullptr : it->second;
    }
    template <class Make>
    T* Find(H h, Make make) {
        if (!h)
            return nullptr;
        if (T* p = Permanent(h))
            return p;
        auto it = temporary.find(h);
        if (it != temporary.end())
            return it->second;
        T* p = make(h);
        temporary[h] = p;
        return p;
    }
    // The owner's handle member `slot` takes h and the owner becomes its permanent object; false when h is
    // null or the owner already has one.
    bool Attach(T* owner, H& slot, H h) {
        if (!h || slot)
            return false;
        slot = h;
        permanent[h] = owner;
        return true;
    }
    // The owner lets go of its handle, and of the permanent entry if that is the owner's.
    H Detach(T* owner, H& slot) {
        H h = slot;
        if (h) {
            auto it = permanent.find(h);
            if (it != permanent.end() && it->second == owner)
                permanent.erase(it);
        }
        slot = nullptr;
        return h;
    }
    // Deletes the temporary objects; `release` first takes the handle out of each, which is not theirs.
    template <class Release>
    void DeleteTemporary(Release release) {
        std::unordered_map<H, T*> old;
        old.swap(temporary);
        for (auto& [h, o] : old) {
            release(*o);
            delete o;
        }
    }
};

// The standard controls' owner-draw reflection: WM_DRAWITEM (and WM_MEASUREITEM where the control measures
// its items) comes back to the control's own DrawItem/MeasureItem unless the parent's handler took it.
template <bool Measures, class C>
BOOL ReflectOwnerDraw(C& self, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message != WM_DRAWITEM && !(Measures && message == WM_MEASUREITEM))
        return self.CWnd::OnChildNotify(message, wParam, lParam, pResult);
    if (self.CWnd::OnChildNotify(message, wParam, lParam, pResult))
        return TRUE;
    if (message == WM_DRAWITEM)
        self.DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    else if constexpr (Measures)
        self.MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
    if (pResult)
        *pResult = TRUE;
    return TRUE;
}

struct ThreadState {
    HandleMap<HWND, CWnd> windows;
    HandleMap<HDC, CDC> dcs;
    HandleMap<HGDIOBJ, CGdiObject> gdi;
    HandleMap<HMENU, CMenu> menus;
    CWnd* creating = nullptr;  // attached by the creation hook to the next window made
    HHOOK cbtHook = nullptr;
    MSG current{};  // the message the innermost AfxCallWndProc handles
    CWinThread* thread = nullptr;
    ~ThreadState();
};

ThreadState& State();

// The library's message box: a dialog of the text and the buttons of the type.
int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

}  // namespace Mfc
