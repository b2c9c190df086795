// The store's lookups: strings, colours, variables, attribute nodes and resource keys.
#include "skin/engine/SkinResources.h"

#include <cstdio>
#include <new>

// Answers lookups on the loaded tables. Callers of the store pass a number or a name, ResourceKey
// turns a resource id into the text it is filed under, and the tables are searched under the
// store's recursive lock. Strings, colours and variables come back as copies, while dialogs and
// binary items come back as pointers into records that last until they are replaced or cleared.
// Absence is reported by a value such as null, -1 or CLR_INVALID, whereas a failing variant copy
// raises. The class wrappers are created here on first request and kept per handle.
HRESULT CSkinNode::GetAttribute(const wchar_t* name, VARIANT* out) const {
    if (!out)
        return E_POINTER;
    auto it = m_attributes.find(name ? name : L"");
    if (it == m_attributes.end())
        return E_INVALIDARG;
    VariantInit(out);
    HRESULT hr = VariantCopy(out, &it->second);
    if (FAILED(hr))
        _com_issue_error(hr);
    return S_OK;
}

// The pointer leads into the node's map, so the caller must not clear it as its own, and it is
// dead once the attribute is removed or the node destroyed. A change made through it changes the
// node.
HRESULT CSkinNode::GetDescription(VARIANT** out) {
    if (!out)
        return E_POINTER;
    auto it = m_attributes.find(L"description");
    if (it == m_attributes.end())
        return E_INVALIDARG;
    *out = &it->second;
    return S_OK;
}

CSkinResources& GetSkinResources() {
    // The class registry joins the first call once the skinned classes exist.
    static CSkinResources store;
    return store;
}

// Puts numbers in the high range in which the file writes them: 101 becomes "4294901861". A null
// id counts as number 0 and gives "4294901760", so only a real name reaches the string
// constructor.
std::string CSkinResources::ResourceKey(LPCSTR id) {
    if (IS_INTRESOURCE(id))
        return std::to_string(0xFFFF0000ull + reinterpret_cast<ULONG_PTR>(id));
    return std::string(id);
}

// The length is in bytes of the ANSI code page, so it can exceed the number of characters. An
// existing but empty string gives 0, not -1.
int CSkinResources::LoadCStringA(UINT id, std::string& out) {
    out.clear();
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_strings.find(id);
    if (it == m_strings.end())
        return -1;
    const std::wstring& w = it->second;
    int n =
        WideCharToMultiByte(CP_ACP, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    out.assign(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, w.c_str(), static_cast<int>(w.size()), out.data(), n, nullptr,
                            nullptr);
    return static_cast<int>(out.size());
}

int CSkinResources::LoadCStringW(UINT id, std::wstring& out) {
    out.clear();
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_strings.find(id);
    if (it == m_strings.end())
        return -1;
    out = it->second;
    return static_cast<int>(out.size());
}

// The skin's own colours are searched before the palette names filed by ReadInit, so a colour item
// can replace a palette entry of the same name for callers of this method.
COLORREF CSkinResources::GetColor(const char* name) {
    if (!name)
        return CLR_INVALID;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (auto it = m_colors.find(name); it != m_colors.end())
        return it->second;
    if (auto it = m_sysColors.find(name); it != m_sysColors.end())
        return it->second;
    return CLR_INVALID;
}

// Tries three readings in turn: a number, a colour name, then hex digits. "255" is therefore
// decimal 255, not 0x255, and "FF00" becomes 0xFF00 unless a colour has that name.
HRESULT CSkinResources::ColorFromAttribute(const VARIANT* value, COLORREF* out) {
    if (!value || !out)
        return E_POINTER;
    _variant_t number;
    if (SUCCEEDED(VariantChangeType(&number, value, 0, VT_UI4))) {
        *out = number.ulVal;
        return S_OK;
    }
    _variant_t text;
    if (FAILED(VariantChangeType(&text, value, 0, VT_BSTR))) {
        *out = 0;
        return E_INVALIDARG;
    }
    std::string narrow = static_cast<const char*>(_bstr_t(text.bstrVal, true));
    *out = GetColor(narrow.c_str());
    if (*out != CLR_INVALID)
        return S_OK;
    unsigned int hex = 0;
    int fields = std::sscanf(narrow.c_str(), "%x", &hex);
    if (fields == EOF)  // nothing to scan: out keeps the absent colour
        return S_OK;
    // Text that is neither a known name nor starts as a hex number sets out to 0 and reports
    // failure, so a caller that ignores the result gets black.
    if (fields != 1) {
        *out = 0;
        return E_INVALIDARG;
    }
    *out = hex;
    return S_OK;
}

// Initialises out without releasing what it held, so pass a fresh or cleared variant, and clear it
// afterwards. An unknown name leaves it VT_EMPTY; out must not be null.
VARIANT* CSkinResources::GetVariable(VARIANT* out, const char* name) {
    VariantInit(out);
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    if (auto it = m_variables.find(name ? name : ""); it != m_variables.end()) {
        HRESULT hr = VariantCopy(out, &it->second);
        if (FAILED(hr))
            _com_issue_error(hr);
    }
    return out;
}

// The same handle gives the same wrapper object each time, so pointers stay stable until Clear.
// The index operator adds an empty entry for a new handle, which is filled at once; the wrapper
// borrows the handle and detaches from it when destroyed.
CImageList* CSkinResources::GetClassImageList(HIMAGELIST list) {
    if (!list)
        return nullptr;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto& wrapper = m_classImageLists[list];
    if (!wrapper) {
        wrapper = std::make_unique<CBorrowed<CImageList>>();
        wrapper->Attach(list);
    }
    return wrapper.get();
}

CBitmap* CSkinResources::GetClassBitmap(HBITMAP bitmap) {
    if (!bitmap)
        return nullptr;
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto& wrapper = m_classBitmaps[bitmap];
    if (!wrapper) {
        wrapper = std::make_unique<CBorrowed<CBitmap>>();
        wrapper->Attach(bitmap);
    }
    return wrapper.get();
}

// The parameter is a shallow copy of the caller's variant; wrapping it in _variant_t makes the
// stored value independent. An existing entry of that name is kept, not replaced.
void CSkinResources::AddMessageBoxValue(const std::wstring& name, VARIANT value) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_messageBoxValues.emplace(name, _variant_t(value));
}

void CSkinResources::AddBrowseValue(const std::wstring& name, VARIANT value) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_browseValues.emplace(name, _variant_t(value));
}

const BYTE* CSkinResources::LoadDialog(LPCSTR id) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    CSkinDialogData* data = LoadDialogData(id);
    return data ? data->GetTemplate() : nullptr;
}

// Gives the record itself, so changes to its nodes are seen by later callers. LoadDialog calls
// this with the lock already held, which the recursive mutex allows.
CSkinDialogData* CSkinResources::LoadDialogData(LPCSTR id) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_dialogs.find(ResourceKey(id));
    return it == m_dialogs.end() ? nullptr : it->second.get();
}

size_t CSkinResources::BinaryCount() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    return m_binarys.size();
}

// The result is read-only and owned by the store. An item filed without bytes is still found, so
// check the size as well as the pointer.
const CSkinBinaryData* CSkinResources::FindBinary(LPCSTR id) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    auto it = m_binarys.find(ResourceKey(id));
    return it == m_binarys.end() ? nullptr : it->second.get();
}
