/*
 * Reports interface events to a test harness, and supplies a system colour lookup and the default
 * font. A control's path is joined from the names that its window and its parents carry in their
 * user data; an event is posted to the sink window as that path plus the event's name. Until
 * SetUiTestSink turns the sink on, nothing is posted.
 */
#include "UiTestEvents.h"

#include <oleauto.h>

#include <cstring>

#include "../engine/VSVersion.h"

namespace {

// Read without a lock: a harness sets them once before it drives the program.
HWND g_sinkWindow = nullptr;
BOOL g_sinkOn = FALSE;

// The event number is the index into this list, so a changed order would give events the wrong
// names.
const char* const kEventNames[] = {
    "Window showed",
    "Menu traced",
    "Button clicked",
    "Check checked",
    "Check unchecked",
    "Radio clicked",
    "Tab selection changed",
    "Link clicked",
    "RichLink clicked",
    "Combo selection changed",
    "Window scrolled",
    "Menu item selected",
    "Spin spinned",
    "Slider moved",
    "Check indeterminated",
    "UpDownCtrl spinned",
    "TreeLickedCtrl used",
    "ListLickedCtrl used",
    "MessageBox Showed",
    "CheckComboBox something unchecked",
    "CheckComboBox something checked",
    "ListBoxLickedCtrl used",
};

std::string Description(HWND window) {
    // The user data must be null or point to a live VARIANT, since it is read as one.
    auto* value = reinterpret_cast<const VARIANT*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!value || value->vt != VT_BSTR || !value->bstrVal)
        return std::string();
    CStringA narrow(value->bstrVal);
    return std::string(narrow.GetString());
}

}  // namespace

void SetUiTestSink(HWND window, BOOL on) {
    g_sinkWindow = window;
    g_sinkOn = on;
}

std::string GetUiTestControlPath(HWND window) {
    std::string path;
    if (HWND parent = GetParent(window)) {
        path = GetUiTestControlPath(parent);
        if (!path.empty() && path[0] == '#')
            path.erase(0, 1);
    }
    std::string own = Description(window);
    if (own.empty())
        return path;
    // A "#" name starts the path afresh: "#Options" below "Main" gives "Options", not
    // "Main.Options".
    if (own[0] == '#')
        return own.substr(1);
    if (!path.empty())
        path += '.';
    return path + own;
}

BOOL PostUiTestEvent(const std::string& path, int event) {
    if (!g_sinkOn || path.empty())
        return FALSE;
    std::string text = path;
    if (event != UITEST_NO_EVENT) {
        if (event < 0 || event >= static_cast<int>(std::size(kEventNames)))
            return FALSE;
        text += '.';
        text += kEventNames[event];
        text += ';';
    }
    // The message is handled after this call has returned, so the text needs a heap copy, which is
    // the receiver's once the post succeeds.
    auto* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    BOOL posted = PostMessageW(g_sinkWindow, WM_UITESTEVENT, reinterpret_cast<WPARAM>(copy), 0);
    if (!posted)
        delete[] copy;  // nobody will receive it
    return posted;
}

COLORREF GetSkinSysColor(int index) {
    return GetSysColor(index == 255 ? COLOR_BTNFACE : index);
}

BOOL CreateDefaultSkinFont(CFont* font) {
    // 8 points at 96 dots per inch round to 11 pixels; the minus sign asks for character height
    // instead of cell height.
    return font->CreateFont(-MulDiv(8, 96, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                            static_cast<BYTE>(CVSVersion::CharsetOfLanguage(GetVSVersion().GetLanguage())),
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, FF_SWISS,
                            L"Tahoma");
}
