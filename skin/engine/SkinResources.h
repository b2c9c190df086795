// The skin resource store: everything read from ui.xml, and the lookups the programs make of it.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>
#include <windows.h>

#include <commctrl.h>
#include <comutil.h>
#include <msxml2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// The attribute set of one skin element: attribute name to value (text, as the file gives it).
class CSkinNode {
public:
    CSkinNode() = default;
    explicit CSkinNode(IXMLDOMElement* element);

    // S_OK and a copy in out (written over it, unreleased); E_POINTER for a null out; E_INVALIDARG when
    // absent.
    HRESULT GetAttribute(const wchar_t* name, VARIANT* out) const;
    // The node's own "description" value, not a copy.
    HRESULT GetDescription(VARIANT** out);
    void Remove(const wchar_t* name) { m_attributes.erase(name); }
    void Insert(const std::wstring& name, const VARIANT& value) {
        m_attributes.emplace(name, _variant_t(value));
    }
    size_t Size() const { return m_attributes.size(); }

private:
    std::map<std::wstring, _variant_t> m_attributes;
};

// A shared record handle; the tables are its long-lived holders.
template <class T>
using CSkinRef = std::shared_ptr<T>;

// One dialog item: node 0 is the dialog element, nodes 1..n its controls; the frame template is built on
// first use.
class CSkinDialogData {
public:
    explicit CSkinDialogData(IXMLDOMElement* element);
    CSkinDialogData() = default;

    const BYTE* GetTemplate();
    size_t TemplateSize() const { return m_template.size(); }
    std::vector<CSkinNode> m_nodes;

private:
    std::vector<BYTE> m_template;
};

// A bitmap item: its .bmp file bytes until decoded, then the bitmap, which the record owns.
class CSkinBitmapData {
public:
    CSkinBitmapData(std::vector<BYTE> bytes, COLORREF mask) : m_bytes(std::move(bytes)), m_mask(mask) {}
    virtual ~CSkinBitmapData();
    CSkinBitmapData(const CSkinBitmapData&) = delete;
    CSkinBitmapData& operator=(const CSkinBitmapData&) = delete;

    // The decoded bitmap, owned by the record; null when the bytes are no bitmap.
    HBITMAP GetBitmap();
    COLORREF Mask() const { return m_mask; }

private:
    std::vector<BYTE> m_bytes;
    COLORREF m_mask;
    HBITMAP m_bitmap = nullptr;
    bool m_decoded = false;
};

// A bitmap item with a positive image count: a horizontal strip of equal images.
class CSkinImageListData : public CSkinBitmapData {
public:
    CSkinImageListData(std::vector<BYTE> bytes, COLORREF mask, int count)
        : CSkinBitmapData(std::move(bytes), mask), m_count(count) {}
    ~CSkinImageListData() override;

    HIMAGELIST GetImageList();
    int Count() const { return m_count; }

private:
    int m_count;
    HIMAGELIST m_list = nullptr;
};

// An icon or cursor item: its .ico or .cur file bytes.
struct CSkinIconData {
    std::vector<BYTE> bytes;
};

struct CSkinBinaryData {
    std::wstring type;
    std::vector<BYTE> bytes;
};

// An image list the store owns.
struct CSkinImageList {
    explicit CSkinImageList(HIMAGELIST h) : list(h) {}
    ~CSkinImageList() { ImageList_Destroy(list); }
    CSkinImageList(const CSkinImageList&) = delete;
    CSkinImageList& operator=(const CSkinImageList&) = delete;
    HIMAGELIST list;
};

class CSkinResources {
public:
    CSkinResources() = default;
    CSkinResources(const CSkinResources&) = delete;
    CSkinResources& operator=(const CSkinResources&) = delete;

    // Loading (the loader).
    HRESULT LoadFromFile(const char* path);
    HRESULT ReadSkinDocument(IXMLDOMDocument* document);
    void Clear();
    void ReadDialogs(IXMLDOMElement* section);
    void ReadBitmaps(IXMLDOMElement* section);
    void ReadIcons(IXMLDOMElement* section);
    void ReadCursors(IXMLDOMElement* section);
    void ReadStrings(IXMLDOMElement* section);
    void ReadColors(IXMLDOMElement* section);
    void ReadVariables(IXMLDOMElement* section);
    void ReadBinarys(IXMLDOMElement* section);
    void ReadInit(IXMLDOMElement* section);

    // Strings by their plain number: the length, or -1 (out emptied) when absent.
    int LoadCStringA(UINT id, std::string& out);
    int LoadCString(UINT id, std::string& out) { return LoadCStringA(id, out); }
    int LoadCStringW(UINT id, std::wstring& out);

    COLORREF GetColor(const char* name);
    HRESULT ColorFromAttribute(const VARIANT* value, COLORREF* out);
    VARIANT* GetVariable(VARIANT* out, const char* name);
    void AddMessageBoxValue(const std::wstring& name, VARIANT value);
    void AddBrowseValue(const std::wstring& name, VARIANT value);

    // Resource items by 16-bit number (MAKEINTRESOURCE) or by a narrow name.
    const BYTE* LoadDialog(LPCSTR id);
    CSkinDialogData* LoadDialogData(LPCSTR id);
    CSkinBitmapData* FindBitmap(LPCSTR id);
    // Owned by the store.
    HBITMAP GetBitmap(LPCSTR id);
    // A copy the caller owns.
    HBITMAP LoadBitmap(LPCSTR id);
    // Owned by the store.
    HIMAGELIST LoadCImageList(LPCSTR id);
    HIMAGELIST LoadTplCImageList(LPCSTR id, int width);
    // New handles the caller owns.
    HICON LoadIcon(LPCSTR id, int cx, int cy, UINT flags);
    HCURSOR LoadCursor(LPCSTR id, int cx, int cy, UINT flags);

    size_t BinaryCount();
    const CSkinBinaryData* FindBinary(LPCSTR id);

    // The key under which a resource item is filed: "4294901760+N" for a number, else the name.
    static std::string ResourceKey(LPCSTR id);

    // Class-library objects over handles the store owns (the init section hands them to the message box's
    // settings): kept until the next load or unload, never freeing the handle.
    CImageList* GetClassImageList(HIMAGELIST list);
    CBitmap* GetClassBitmap(HBITMAP bitmap);

private:
    template <class T>
    struct CBorrowed : T {
        ~CBorrowed() { this->Detach(); }
    };

    // Resource calls may come from worker threads: every table access holds this.
    std::recursive_mutex m_lock;
    std::map<std::string, CSkinRef<CSkinDialogData>> m_dialogs;
    std::map<std::string, CSkinRef<CSkinBitmapData>> m_bitmaps;
    std::map<std::string, CSkinRef<CSkinBinaryData>> m_binarys;
    std::map<std::string, CSkinRef<CSkinImageListData>> m_imageLists;
    std::map<std::pair<std::string, int>, CSkinRef<CSkinImageList>> m_tplImageLists;
    std::map<std::string, CSkinRef<CSkinIconData>> m_icons;
    std::map<std::string, CSkinRef<CSkinIconData>> m_cursors;
    std::map<UINT, std::wstring> m_strings;
    std::map<std::string, COLORREF> m_colors;
    std::map<std::string, COLORREF> m_sysColors;
    std::map<std::string, _variant_t> m_variables;
    std::map<std::wstring, _variant_t> m_messageBoxValues;
    std::map<std::wstring, _variant_t> m_browseValues;
    std::map<HIMAGELIST, std::unique_ptr<CBorrowed<CImageList>>> m_classImageLists;
    std::map<HBITMAP, std::unique_ptr<CBorrowed<CBitmap>>> m_classBitmaps;
};

// The process's one store.
CSkinResources& GetSkinResources();

// The last child element of that name (exact, case-sensitive), or null.
IXMLDOMElementPtr FindChildElement(IXMLDOMNode* parent, const wchar_t* name);

// Loads ui.xml: 0 when loaded, else a negative HRESULT; the resource calls answer from the skin until
// UnloadSkin.
HRESULT LoadSkin(const char* path);
HRESULT UnloadSkin();
