// Reading ui.xml through the XML DOM into the store.
#include "skin/engine/ResourceRedirection.h"
#include "skin/engine/SkinResources.h"

#include <objbase.h>

#include <new>

namespace {

void Check(HRESULT hr) {
    if (FAILED(hr))
        _com_issue_error(hr);
}

std::wstring AnsiToWide(const char* text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? n : 1, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(wcslen(out.c_str()));
    return out;
}

std::string WideToAnsi(const wchar_t* text, int length) {
    int n = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

// The value as text; a null (absent) value does not convert and is raised.
std::wstring ToText(const VARIANT& value) {
    _variant_t v;
    Check(VariantChangeType(&v, &value, 0, VT_BSTR));
    return std::wstring(v.bstrVal, SysStringLen(v.bstrVal));
}

std::string ToKey(const VARIANT& value) {
    std::wstring w = ToText(value);
    return WideToAnsi(w.c_str(), static_cast<int>(w.size()));
}

template <class T>
T ToNumber(const VARIANT& value, VARTYPE vt) {
    _variant_t v;
    Check(VariantChangeType(&v, &value, 0, vt));
    switch (vt) {
        case VT_UI4:
            return static_cast<T>(v.ulVal);
        case VT_I4:
            return static_cast<T>(v.lVal);
        default:
            return T();
    }
}

_variant_t Attribute(IXMLDOMElement* element, const wchar_t* name) {
    _variant_t v;
    _bstr_t n(name);
    Check(element->getAttribute(n, &v));
    return v;
}

bool Present(const VARIANT& v) {
    return v.vt != VT_NULL && v.vt != VT_EMPTY;
}

// The element's decoded binary content; anything that is not a byte array gives no bytes.
std::vector<BYTE> TypedBytes(IXMLDOMElement* element) {
    _variant_t v;
    Check(element->get_nodeTypedValue(&v));
    std::vector<BYTE> bytes;
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray)
        return bytes;
    LONG lo = 0, hi = -1;
    Check(SafeArrayGetLBound(v.parray, 1, &lo));
    Check(SafeArrayGetUBound(v.parray, 1, &hi));
    if (hi < lo)
        return bytes;
    void* data = nullptr;
    Check(SafeArrayAccessData(v.parray, &data));
    bytes.assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + (size_t(hi) - size_t(lo) + 1));
    SafeArrayUnaccessData(v.parray);
    return bytes;
}

// Calls f(element) for each child of the section; a child that is no element fails the load.
template <class F>
void ForEachItem(IXMLDOMElement* section, F f) {
    IXMLDOMNodeListPtr children;
    Check(section->get_childNodes(&children));
    long n = 0;
    Check(children->get_length(&n));
    for (long i = 0; i < n; ++i) {
        IXMLDOMNodePtr child;
        Check(children->get_item(i, &child));
        IXMLDOMElementPtr element;
        Check(child.QueryInterface(IID_IXMLDOMElement, &element));
        f(static_cast<IXMLDOMElement*>(element));
    }
}

}  // namespace

CSkinNode::CSkinNode(IXMLDOMElement* element) {
    IXMLDOMNamedNodeMapPtr attributes;
    Check(element->get_attributes(&attributes));
    if (!attributes)
        return;
    long n = 0;
    Check(attributes->get_length(&n));
    for (long i = 0; i < n; ++i) {
        IXMLDOMNodePtr a;
        Check(attributes->get_item(i, &a));
        BSTR name = nullptr;
        Check(a->get_nodeName(&name));
        _bstr_t owned(name, false);
        _variant_t value;
        Check(a->get_nodeValue(&value));
        m_attributes.emplace(std::wstring(name ? name : L"", SysStringLen(name)), value);
    }
}

CSkinDialogData::CSkinDialogData(IXMLDOMElement* element) {
    m_nodes.emplace_back(element);
    m_nodes[0].Remove(L"locked");
    if (IXMLDOMElementPtr controls = FindChildElement(element, L"controls")) {
        IXMLDOMNodeListPtr children;
        Check(controls->get_childNodes(&children));
        long n = 0;
        Check(children->get_length(&n));
        for (long i = 0; i < n; ++i) {
            IXMLDOMNodePtr child;
            Check(children->get_item(i, &child));
            // Skin files hold only elements here; anything else adds no control.
            IXMLDOMElementPtr control;
            if (SUCCEEDED(child.QueryInterface(IID_IXMLDOMElement, &control)) && control)
                m_nodes.emplace_back(static_cast<IXMLDOMElement*>(control));
        }
    }
}

IXMLDOMElementPtr FindChildElement(IXMLDOMNode* parent, const wchar_t* name) {
    IXMLDOMElementPtr found;
    if (!parent)
        return found;
    IXMLDOMNodeListPtr children;
    Check(parent->get_childNodes(&children));
    long n = 0;
    Check(children->get_length(&n));
    std::wstring wanted(name);
    for (long i = 0; i < n; ++i) {
        IXMLDOMNodePtr child;
        Check(children->get_item(i, &child));
        BSTR nodeName = nullptr;
        Check(child->get_nodeName(&nodeName));
        _bstr_t owned(nodeName, false);
        if (std::wstring(nodeName ? nodeName : L"", SysStringLen(nodeName)) != wanted)
            continue;
        IXMLDOMElementPtr element;
        Check(child.QueryInterface(IID_IXMLDOMElement, &element));
        found = element;
    }
    return found;
}

void CSkinResources::Clear() {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_dialogs.clear();
    m_bitmaps.clear();
    m_imageLists.clear();
    m_tplImageLists.clear();
    m_icons.clear();
    m_cursors.clear();
    m_strings.clear();
    m_colors.clear();
    m_sysColors.clear();
    m_variables.clear();
}

void CSkinResources::ReadDialogs(IXMLDOMElement* section) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_dialogs.clear();
    ForEachItem(section, [&](IXMLDOMElement* e) {
        _variant_t id = Attribute(e, L"id");
        auto data = std::make_shared<CSkinDialogData>(e);
        m_dialogs.emplace(ToKey(id), data);
    });
}

void CSkinResources::ReadBitmaps(IXMLDOMElement* section) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_bitmaps.clear();
    m_imageLists.clear();
    m_tplImageLists.clear();
    ForEachItem(section, [&](IXMLDOMElement* e) {
        _variant_t id = Attribute(e, L"id");
        _variant_t count = Attribute(e, L"count");
        int images = Present(count) ? ToNumber<int>(count, VT_I4) : 0;
        _variant_t maskValue = Attribute(e, L"mask");
        COLORREF mask = Present(maskValue) ? ToNumber<COLORREF>(maskValue, VT_UI4) : 0xFF00FF;
        ToNumber<ULONG>(id, VT_UI4);  // a bitmap is always filed under a number
        std::string key = ToKey(id);
        if (images > 0)
            m_imageLists.emplace(key, std::make_shared<CSkinImageListData>(TypedBytes(e), mask, images));
        else
            m_bitmaps.emplace(key, std::make_shared<CSkinBitmapData>(TypedBytes(e), mask));
    });
}

void CSkinResources::ReadIcons(IXMLDOMElement* section) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_icons.clear();
    ForEachItem(section, [&](IXMLDOMElement* e) {
        _variant_t id = Attribute(e, L"id");
        auto data = std::make_shared<CSkinIconData>(CSkinIconData{TypedBytes(e)});
        m_icons.emplace(ToKey(id), data);
    });
}

void CSkinResources::ReadCursors(IXMLDOMElement* section) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_cursors.clear();
    ForEachItem(section, [&](IXMLDOMElement* e) {
        _variant_t id = Attribute(e, L"id");
        auto data = std::make_shared<CSkinIconData>(CSkinIconData{TypedBytes(e)});
        m_cursors.emplace(ToKey(id), data);
    });
}

void CSkinResources::ReadStrings(IXMLDOMElement* section) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_strings.clear();
    ForEachItem(section, [&](IXMLDOMElement* e) {
        _variant_t id = Attribute(e, L"id");
        std::wstring text;
        IXMLDOMNodePtr first;
        Check(e->get_firstChild(&first));
        if (first) {
            _variant_t value;
            Check(first->get_nodeValue(&value));
            text = ToText(value);  // an element in first place has no value
        }
        m_strings.emplace(ToNumber<UINT>(id, VT_UI4), std::move(text));
    });
}

void CSkinResources::ReadColors(IXMLDOMElement* section) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_colors.clear();
    ForEachItem(section, [&](IXMLDOMElement* e) {
        _variant_t id = Attribute(e, L"id");
        COLORREF rgb = ToNumber<COLORREF>(Attribute(e, L"rgb"), VT_UI4);
        m_colors.emplace(ToKey(id), rgb);
    });
}

void CSkinResources::ReadVariables(IXMLDOMElement* section) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_variables.clear();
    ForEachItem(section, [&](IXMLDOMElement* e) {
        _variant_t id = Attribute(e, L"id");
        _variant_t value = Attribute(e, L"value");
        m_variables.emplace(ToKey(id), value);
    });
}

void CSkinResources::ReadBinarys(IXMLDOMElement* section) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_binarys.clear();
    ForEachItem(section, [&](IXMLDOMElement* e) {
        _variant_t id = Attribute(e, L"id");
        auto data = std::make_shared<CSkinBinaryData>();
        data->type = ToText(Attribute(e, L"bintype"));
        data->bytes = TypedBytes(e);
        m_binarys.emplace(ToKey(id), data);
    });
}

void CSkinResources::ReadInit(IXMLDOMElement*) {
    // The palette, message-box and frame settings of the init section are read by the skin library's own
    // start-up; the store keeps only what it is given through AddMessageBoxValue and AddBrowseValue.
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_sysColors.clear();
}

namespace {

template <class F>
HRESULT Guarded(F f) {
    try {
        return f();
    } catch (const _com_error& e) {
        return e.Error();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace

HRESULT CSkinResources::ReadSkinDocument(IXMLDOMDocument* document) {
    if (!document)
        return E_INVALIDARG;
    return Guarded([&] {
        std::lock_guard<std::recursive_mutex> hold(m_lock);
        Clear();
        IXMLDOMElementPtr root;
        Check(document->get_documentElement(&root));
        if (!root)
            return E_INVALIDARG;  // no document element
        using Reader = void (CSkinResources::*)(IXMLDOMElement*);
        static const std::pair<const wchar_t*, Reader> sections[] = {
            {L"dialogs", &CSkinResources::ReadDialogs},
            {L"bitmaps", &CSkinResources::ReadBitmaps},
            {L"icons", &CSkinResources::ReadIcons},
            {L"cursors", &CSkinResources::ReadCursors},
            {L"strings", &CSkinResources::ReadStrings},
            {L"colors", &CSkinResources::ReadColors},
            {L"variables", &CSkinResources::ReadVariables},
            {L"binarys", &CSkinResources::ReadBinarys},
            {L"init", &CSkinResources::ReadInit}};
        for (const auto& [name, reader] : sections)
            if (IXMLDOMElementPtr section = FindChildElement(root, name))
                (this->*reader)(section);
        return S_OK;
    });
}

HRESULT CSkinResources::LoadFromFile(const char* path) {
    Clear();
    std::wstring wide = AnsiToWide(path ? path : "");
    HRESULT init = CoInitialize(nullptr);
    if (FAILED(init) && init != RPC_E_CHANGED_MODE)
        return init;
    HRESULT hr = Guarded([&] {
        IXMLDOMDocumentPtr document;
        Check(document.CreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL));
        VARIANT_BOOL ok = VARIANT_FALSE;
        _variant_t source(wide.c_str());
        HRESULT loaded = document->load(source, &ok);
        if (FAILED(loaded))
            return loaded;
        if (!ok)
            return E_INVALIDARG;
        return ReadSkinDocument(document);
    });
    if (SUCCEEDED(init))
        CoUninitialize();
    return FAILED(hr) ? hr : S_OK;
}

HRESULT LoadSkin(const char* path) {
    InstallResourceRedirection();
    HRESULT hr = GetSkinResources().LoadFromFile(path);
    if (FAILED(hr))
        RemoveResourceRedirection();
    // Menu skinning joins here once the skinned menus exist.
    return hr;
}

HRESULT UnloadSkin() {
    RemoveResourceRedirection();
    GetSkinResources().Clear();
    return S_OK;
}
