// Reading ui.xml through the XML DOM into the store.
#include "skin/engine/ResourceRedirection.h"
#include "skin/engine/SkinResources.h"

#include <objbase.h>

#include <new>
#include <optional>

#include "skin/controls/MessageBoxSettings.h"
#include "skin/controls/SkinPalette.h"
#include "skin/engine/VSVersion.h"

namespace {

// Fills the skin store from an XML file. LoadSkin leads through LoadFromFile, which parses the
// file with MSXML, to ReadSkinDocument, which empties the store and hands the named sections of
// the root to their readers. The readers turn attribute values and binary content into records
// with the small helpers here; these raise a _com_error on failure, which Guarded turns back into
// an HRESULT at the edge. ReadInit runs last because it looks up pictures filed by ReadBitmaps
// before passing them to the palette, message box and dialog frame settings. The tables are shared
// state under one recursive lock, which lets these methods call each other while holding it.
void Check(HRESULT hr) {
    if (FAILED(hr))
        _com_issue_error(hr);
}

// Passing -1 makes the count include the terminator, so the final resize cuts it off again: "ui"
// gives n = 3 and a result of length 2. When the conversion fails, the buffer is a single null
// character and the result is empty.
std::wstring AnsiToWide(const char* text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::wstring out(n > 0 ? n : 1, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(wcslen(out.c_str()));
    return out;
}

// An explicit length keeps the terminator out of the result. With -1 the terminator becomes part
// of the string, so such a caller has to go through c_str() before using the result as a map key.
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

// Ids are filed as their text, without turning numbers into a standard form, so the file has to
// spell an id exactly as ResourceKey does: item 101 must read "4294901861".
std::string ToKey(const VARIANT& value) {
    std::wstring w = ToText(value);
    return WideToAnsi(w.c_str(), static_cast<int>(w.size()));
}

// Goes through OLE conversion, so attribute text such as "12" becomes 12, while an absent value or
// text that is no number raises. T should match vt; a vt other than VT_UI4 or VT_I4 gives a zero
// value even though the conversion succeeded.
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

// For a missing attribute MSXML returns S_FALSE and a null variant. S_FALSE passes Check, so
// absence reaches the caller as VT_NULL and must be tested with Present before a conversion if the
// attribute is optional.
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
    // MSXML delivers a byte array when the element declares a binary data type such as bin.base64.
    // Plain text arrives as a string and ends here with no bytes and no error.
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray)
        return bytes;
    LONG lo = 0, hi = -1;
    Check(SafeArrayGetLBound(v.parray, 1, &lo));
    Check(SafeArrayGetUBound(v.parray, 1, &hi));
    if (hi < lo)
        return bytes;
    void* data = nullptr;
    Check(SafeArrayAccessData(v.parray, &data));
    // Both bounds are inclusive, hence the + 1: bounds 0 and 9 give 10 bytes. Widening to size_t
    // before subtracting keeps the count from overflowing a LONG. The copy has to be finished
    // before the array is unlocked.
    bytes.assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + (size_t(hi) - size_t(lo) + 1));
    SafeArrayUnaccessData(v.parray);
    return bytes;
}

// Calls f(element) for each child of the section; a child that is no element fails the load.
template <class F>
void ForEachItem(IXMLDOMElement* section, F f) {
    // The children are visited in document order. Comments count as children too, so one placed
    // between items raises here and ends the whole load, unlike in a dialog's control list, where
    // it is skipped.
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

// Copies the attributes out, so the node does not depend on the XML document after construction.
// An element for which MSXML gives no attribute map becomes an empty node.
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
        // Takes over the BSTR without copying it, so it is freed at the end of each pass, also
        // when a later call raises.
        _bstr_t owned(name, false);
        _variant_t value;
        Check(a->get_nodeValue(&value));
        m_attributes.emplace(std::wstring(name ? name : L"", SysStringLen(name)), value);
    }
}

// Control order in the file becomes node order: a dialog with three controls gives nodes 0 to 3.
// Code that pairs nodes with controls by index relies on the dialog itself taking node 0, even
// when there is no controls element.
CSkinDialogData::CSkinDialogData(IXMLDOMElement* element) {
    m_nodes.emplace_back(element);
    // The dialog's own "locked" attribute is dropped before anyone can look it up; controls keep
    // theirs if they have one.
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

// Looks at direct children, not deeper ones. The loop does not stop at a match, so with two
// sections of the same name the later one is used and the earlier one is ignored. A null parent
// gives null, not an error.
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

// Destroying the records also destroys the bitmaps and image lists they own, so handles and record
// pointers handed out earlier from these tables are dead afterwards. The class wrappers detach in
// their destructors, so clearing them after the records does not free a handle twice.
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
    m_classImageLists.clear();
    m_classBitmaps.clear();
}

// Like the other readers, this empties its own table first and files with emplace, so when an id
// occurs twice the first item is kept.
void CSkinResources::ReadDialogs(IXMLDOMElement* section) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_dialogs.clear();
    ForEachItem(section, [&](IXMLDOMElement* e) {
        _variant_t id = Attribute(e, L"id");
        auto data = std::make_shared<CSkinDialogData>(e);
        m_dialogs.emplace(ToKey(id), data);
    });
}

// One section feeds two tables. A count above 0 makes an item an image list; no count, 0 or a
// negative one makes it a plain bitmap. The derived template lists are dropped as well, because
// they were composed from the bitmaps being replaced.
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
        // Without a mask attribute the transparent colour is magenta, red and blue at 255 and
        // green at 0.
        COLORREF mask = Present(maskValue) ? ToNumber<COLORREF>(maskValue, VT_UI4) : 0xFF00FF;
        // The result is dropped; the call is made for its failure. An id such as "logo" does not
        // convert, which ends the load.
        ToNumber<ULONG>(id, VT_UI4);  // a bitmap is always filed under a number
        std::string key = ToKey(id);
        if (images > 0)
            m_imageLists.emplace(key, std::make_shared<CSkinImageListData>(TypedBytes(e), mask, images));
        else
            m_bitmaps.emplace(key, std::make_shared<CSkinBitmapData>(TypedBytes(e), mask));
    });
}

// Keeps the file bytes as they are. A malformed icon therefore does not fail the load; it shows up
// later, when LoadIcon gets no handle for it.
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

// Strings are keyed by their plain number, without the 4294901760 offset of the other resource
// items: the string with id 57 is found by LoadCStringW(57).
void CSkinResources::ReadStrings(IXMLDOMElement* section) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_strings.clear();
    ForEachItem(section, [&](IXMLDOMElement* e) {
        _variant_t id = Attribute(e, L"id");
        std::wstring text;
        IXMLDOMNodePtr first;
        // The text is taken from the first child node alone. An element without children is a
        // valid empty string, which lookups can tell from an absent one by length 0 against -1.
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
        // There is no Present test, so rgb is required: a colour item without it fails the load.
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
        // The value is kept as a variant and not converted. An item without a value attribute is
        // still filed, holding a null variant, so a lookup gives VT_NULL for it and VT_EMPTY for
        // an unknown name.
        m_variables.emplace(ToKey(id), value);
    });
}

void CSkinResources::ReadBinarys(IXMLDOMElement* section) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_binarys.clear();
    ForEachItem(section, [&](IXMLDOMElement* e) {
        _variant_t id = Attribute(e, L"id");
        auto data = std::make_shared<CSkinBinaryData>();
        // The type is required, since an absent bintype raises in ToText. Content that is not
        // binary is accepted and gives an item with no bytes.
        data->type = ToText(Attribute(e, L"bintype"));
        data->bytes = TypedBytes(e);
        m_binarys.emplace(ToKey(id), data);
    });
}

namespace {

// One element of the init section: each value read in its form, recorded in the store when present; a value
// that does not convert fails the load.
class CInitValues {
public:
    // The member pointer chooses the table in which values are recorded, so one class serves both
    // the message box and the browse settings. The element is held as a plain pointer, so the
    // caller's smart pointer has to outlive this object.
    CInitValues(CSkinResources& store, IXMLDOMElement* element,
                void (CSkinResources::*record)(const std::wstring&, VARIANT))
        : m_store(store), m_element(element), m_record(record) {}

    // Recording happens before any conversion and stores the raw variant, so the table holds what
    // the file said, not the number or image derived from it. Absent keys leave no entry, even
    // where the caller goes on with a fallback.
    _variant_t Read(const wchar_t* key) {
        _variant_t value = Attribute(m_element, key);
        if (Present(value))
            (m_store.*m_record)(key, value);
        return value;
    }
    // The fallback covers absence alone. A value that is present but no number, such as "wide",
    // raises instead of falling back.
    int Int(const wchar_t* key, int fallback) {
        _variant_t v = Read(key);
        return Present(v) ? ToNumber<int>(v, VT_I4) : fallback;
    }
    ULONG Unsigned(const wchar_t* key, ULONG fallback) {
        _variant_t v = Read(key);
        return Present(v) ? ToNumber<ULONG>(v, VT_UI4) : fallback;
    }
    // Uses OLE's boolean conversion, so "0" gives false and another number, such as "1", gives
    // true.
    bool Bool(const wchar_t* key) {
        _variant_t v = Read(key);
        if (!Present(v))
            return false;
        _variant_t b;
        Check(VariantChangeType(&b, &v, 0, VT_BOOL));
        return b.boolVal != VARIANT_FALSE;
    }
    // Absent gives no text (null), not an empty one.
    std::optional<std::string> Text(const wchar_t* key) {
        _variant_t v = Read(key);
        if (!Present(v))
            return std::nullopt;
        std::wstring w = ToText(v);
        return WideToAnsi(w.c_str(), static_cast<int>(w.size()));
    }
    // The pointer leads into the optional's own string, so the optional must be a named variable
    // that outlives the use of the pointer.
    static const char* Or(const std::optional<std::string>& text, const char* fallback) {
        return text ? text->c_str() : fallback;
    }
    // Image ids are the plain numbers of bitmap items; only the low 16 bits count.
    CImageList* ImageList(const wchar_t* key, ULONG templateWidth = 0) {
        _variant_t v = Read(key);
        if (!Present(v))
            return nullptr;
        LPCSTR id = MAKEINTRESOURCEA(static_cast<WORD>(ToNumber<ULONG>(v, VT_UI4)));
        HIMAGELIST list = templateWidth > 0 ? m_store.LoadTplCImageList(id, static_cast<int>(templateWidth))
                                            : m_store.LoadCImageList(id);
        return m_store.GetClassImageList(list);
    }
    // Follows the same id rule as ImageList. Since GetBitmap also searches the image lists, the
    // key may name a strip, which is then used as one whole bitmap.
    CBitmap* Bitmap(const wchar_t* key) {
        _variant_t v = Read(key);
        if (!Present(v))
            return nullptr;
        return m_store.GetClassBitmap(
            m_store.GetBitmap(MAKEINTRESOURCEA(static_cast<WORD>(ToNumber<ULONG>(v, VT_UI4)))));
    }

private:
    CSkinResources& m_store;
    IXMLDOMElement* m_element;
    void (CSkinResources::*m_record)(const std::wstring&, VARIANT);
};

}  // namespace

// Pushes settings out to the message box and dialog frame modules rather than just storing them.
// Each of the three child elements is optional, and the settings of an absent one are left alone.
// A value that fails to convert ends the load, but settings already passed on stay in force.
void CSkinResources::ReadInit(IXMLDOMElement* section) {
    std::lock_guard<std::recursive_mutex> hold(m_lock);
    m_sysColors.clear();
    int keyCount = 0;
    const SkinPaletteKey* keys = GetSkinPaletteKeys(&keyCount);
    if (IXMLDOMElementPtr colors = FindChildElement(section, L"sys_colors")) {
        _variant_t brand = Attribute(colors, L"brand");
        if (Present(brand)) {
            ULONG scheme = ToNumber<ULONG>(brand, VT_UI4);
            // The scheme is set before the single colours, so a colour the skin names itself is
            // the last one written to its palette index.
            SetSkinColorScheme(static_cast<int>(scheme));
            m_sysColors["brand"] = scheme;
        }
        for (int i = 0; i < keyCount; ++i) {
            _variant_t value = Attribute(colors, keys[i].key);
            if (Present(value))
                SetSkinColor(keys[i].index, ToNumber<COLORREF>(value, VT_UI4));
        }
    }
    // The palette as it now stands, under its key names, whether the skin set it or not.
    for (int i = 0; i < keyCount; ++i)
        m_sysColors[WideToAnsi(keys[i].key, -1).c_str()] = static_cast<COLORREF>(GetSkinColor(keys[i].index));

    if (IXMLDOMElementPtr box = FindChildElement(section, L"mb_init")) {
        m_messageBoxValues.clear();
        // From here on each read through mb also records the value, so even a value that ends up
        // unused below can be found in the message box table.
        CInitValues mb(*this, box, &CSkinResources::AddMessageBoxValue);
        SetMessageBoxMetrics(mb.Int(L"max_width", 600), mb.Int(L"icon_space", 12),
                             mb.Int(L"text_btn_space", 12), mb.Int(L"btns_space", 12), mb.Int(L"hdr_down", 0),
                             mb.Int(L"def_border", 4), mb.Int(L"def_client_border", 4),
                             mb.Int(L"add_border_width", 0), mb.Int(L"btns_distance", 0));

        // These pointers are wrappers kept by the store over handles owned by its records. They
        // stay valid until Clear, so the message box settings must not be used with them after an
        // unload.
        CImageList* bounds = mb.ImageList(L"img_bounds");
        CImageList* closeButton = mb.ImageList(L"img_close_btn");
        CImageList* header = mb.ImageList(L"img_header");
        CImageList* icons = mb.ImageList(L"img_icons");
        CBitmap* background = mb.Bitmap(L"img_bkg");
        CBitmap* systemIcon = mb.Bitmap(L"img_sys_icon");
        int rounds[4] = {mb.Int(L"round_lt", -1), mb.Int(L"round_rt", -1), mb.Int(L"round_rb", -1),
                         mb.Int(L"round_lb", -1)};
        auto captionFace = mb.Text(L"caption_font_typeface");
        int captionPoints = mb.Int(L"caption_font_pointsize", 0);
        // Weights above 400 count as bold: 700 is bold, while 400 and an absent weight are not.
        bool captionBold = mb.Int(L"caption_font_weight", 0) > 400;
        bool captionItalic = mb.Bool(L"caption_font_italic");
        auto textFace = mb.Text(L"font_typeface");
        int textPoints = mb.Int(L"font_pointsize", 0);
        bool textBold = mb.Int(L"font_weight", 0) > 400;
        bool textItalic = mb.Bool(L"font_italic");
        COLORREF captionColor = mb.Unsigned(L"caption_color", 0xFFFFFF);
        COLORREF textColor = mb.Unsigned(L"text_color", 0);
        // The bounds images decide whether the custom look applies at all. Without them the fonts,
        // colours and other pictures read above are not passed on, though a malformed value among
        // them has already failed the load.
        if (bounds)
            SetMessageBoxAppearance(bounds, closeButton, header, icons, background, systemIcon, rounds[0],
                                    rounds[1], rounds[2], rounds[3], CInitValues::Or(captionFace, nullptr),
                                    captionPoints, captionBold, captionItalic,
                                    CInitValues::Or(textFace, nullptr), textPoints, textBold, textItalic,
                                    captionColor, textColor);

        CImageList* inactiveHeader = mb.ImageList(L"na_header");
        CImageList* inactiveBounds = mb.ImageList(L"na_bounds");
        COLORREF inactiveColor = mb.Unsigned(L"na_text_color", 0xFFFFFFFF);
        if (inactiveHeader)
            SetMessageBoxInactiveHeader(inactiveHeader, inactiveBounds, inactiveColor);

        static const wchar_t* const kImageKeys[kMessageBoxButtonKinds] = {
            L"img_ok",    L"img_cancel", L"img_yes", L"img_no",      L"img_retry",
            L"img_abort", L"img_ignore", L"img_try", L"img_continue"};
        // The key table, this array and the argument list below share one order, so a new button
        // kind has to be inserted at the same position in each, and in the caption tables further
        // down.
        CImageList* buttons[kMessageBoxButtonKinds];
        for (int i = 0; i < kMessageBoxButtonKinds; ++i)
            buttons[i] = mb.ImageList(kImageKeys[i]);
        // The OK image stands for the whole set: without it no button images are passed on, and
        // with it the others may be null.
        if (buttons[MBK_OK])
            SetMessageBoxButtonImages(buttons[0], buttons[1], buttons[2], buttons[3], buttons[4], buttons[5],
                                      buttons[6], buttons[7], buttons[8]);

        // The width has to be read before the image, because the template list is composed at that
        // width. With 0 the strip is loaded as an ordinary image list.
        ULONG templateWidth = mb.Unsigned(L"tpl_btn_width", 0);
        CImageList* templateImages = mb.ImageList(L"img_template", templateWidth);
        ULONG templateIconSize = mb.Unsigned(L"tpl_icon_size", 0);
        if (templateImages)
            SetMessageBoxTemplate(templateImages, static_cast<int>(templateIconSize));

        static const wchar_t* const kTextKeys[kMessageBoxButtonKinds] = {
            L"text_ok",    L"text_cancel", L"text_yes", L"text_no",      L"text_retry",
            L"text_abort", L"text_ignore", L"text_try", L"text_continue"};
        static const char* const kEnglish[kMessageBoxButtonKinds] = {
            "OK", "Cancel", "Yes", "No", "Retry", "Abort", "Ignore", "Try", "Continue"};
        // Holds the converted texts while text(i) hands out pointers into them. Captions are set
        // whenever the mb_init element exists, with the English word for each missing key.
        std::optional<std::string> texts[kMessageBoxButtonKinds];
        for (int i = 0; i < kMessageBoxButtonKinds; ++i)
            texts[i] = mb.Text(kTextKeys[i]);
        auto text = [&](int i) { return CInitValues::Or(texts[i], kEnglish[i]); };
        SetMessageBoxButtonCaptions(text(0), text(1), text(2), text(3), text(4), text(5), text(6), text(7),
                                    text(8));
    }

    if (IXMLDOMElementPtr browse = FindChildElement(section, L"browse_init")) {
        CInitValues b(*this, browse, &CSkinResources::AddBrowseValue);
        int border = b.Int(L"border_width", 10);
        int x = b.Int(L"sysclose_x", 7);
        int y = b.Int(L"sysclose_y", 7);
        // Called even when none of the three attributes is given, so the presence of the element
        // alone sets the defaults 10, 7 and 7.
        SetDialogFrameDefaults(border, x, y);
    }
}

namespace {

// Keeps C++ exceptions from leaving through functions that report by HRESULT. A _com_error keeps
// its own code, so a failed conversion or COM call reaches the caller unchanged; anything else but
// lack of memory becomes E_FAIL.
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
    // The lock is held from emptying to the last section, so another thread that takes it sees
    // either the state before the load or the one after it. A failure part way leaves the sections
    // already read in the tables.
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
        // Sections are read in the order of the table, whatever their order in the file, and
        // missing ones are skipped. Moving init ahead of bitmaps would make its picture lookups
        // find nothing.
        for (const auto& [name, reader] : sections)
            if (IXMLDOMElementPtr section = FindChildElement(root, name))
                (this->*reader)(section);
        return S_OK;
    });
}

// The store is emptied before the file is touched, so a wrong path also costs the caller the
// previous skin. A null path is treated as an empty one.
HRESULT CSkinResources::LoadFromFile(const char* path) {
    Clear();
    std::wstring wide = AnsiToWide(path ? path : "");
    HRESULT init = CoInitialize(nullptr);
    // RPC_E_CHANGED_MODE means the thread already runs COM in another threading model, which is
    // good enough to go on.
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
        // A file that is missing or does not parse makes load return S_FALSE, which FAILED does
        // not catch, so the flag has to be tested separately.
        if (!ok)
            return E_INVALIDARG;
        return ReadSkinDocument(document);
    });
    // Balances a successful CoInitialize, including S_FALSE, but not the changed-mode case, which
    // added no reference. The document pointer lives inside the lambda, so it is released before
    // COM can shut down.
    if (SUCCEEDED(init))
        CoUninitialize();
    return FAILED(hr) ? hr : S_OK;
}

// Redirection is installed first and taken out again if the load fails, so it stays in place only
// with a loaded skin.
HRESULT LoadSkin(const char* path) {
    InstallResourceRedirection();
    HRESULT hr = GetSkinResources().LoadFromFile(path);
    if (FAILED(hr))
        RemoveResourceRedirection();
    // Menu skinning joins here once the skinned menus exist.
    return hr;
}

// Redirection goes first, before the tables it draws on are emptied.
HRESULT UnloadSkin() {
    RemoveResourceRedirection();
    GetSkinResources().Clear();
    return S_OK;
}
