// One input as a skin file: read into the store through the XML DOM, then every lookup that turns its items
// into templates, bitmaps, image lists, icons and cursors, whatever the reader's result was.
#include <windows.h>

#include "skin/engine/SkinResources.h"

#include <msxml2.h>
#include <telvar/Utf16.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool com = SUCCEEDED(CoInitialize(nullptr));
    (void)com;
    IXMLDOMDocumentPtr document;
    if (FAILED(document.CreateInstance(CLSID_DOMDocument)))
        return 0;
    std::wstring text = Platform::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    _bstr_t xml(text.c_str());
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (FAILED(document->loadXML(xml, &ok)) || !ok)
        return 0;
    CSkinResources& store = GetSkinResources();
    store.ReadSkinDocument(document);
    std::string s;
    std::wstring w;
    for (UINT id = 0; id < 4; ++id) {
        store.LoadCStringA(id, s);
        store.LoadCStringW(id, w);
    }
    store.GetColor("TEXT_COLOR");
    for (WORD n = 0; n < 3; ++n) {
        LPCSTR id = MAKEINTRESOURCEA(n);
        store.LoadDialog(id);
        if (HBITMAP bm = store.LoadBitmap(id))
            DeleteObject(bm);
        store.LoadCImageList(id);
        store.LoadTplCImageList(id, 20);
        store.LoadTplCImageList(id, 4);
        for (int cx : {0, 16, 48}) {
            if (HICON icon = store.LoadIcon(id, cx, cx, cx ? 0 : LR_DEFAULTSIZE))
                DestroyIcon(icon);
            if (HCURSOR cursor = store.LoadCursor(id, cx, cx, cx ? 0 : LR_DEFAULTSIZE))
                DestroyCursor(cursor);
        }
    }
    if (HICON icon = store.LoadIcon("logo", 32, 32, 0))
        DestroyIcon(icon);
    store.LoadDialog("named");
    store.Clear();
    return 0;
}
