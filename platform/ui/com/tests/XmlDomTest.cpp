// The XML DOM: loading files, Windows' results for missing and ill-formed ones, the node model the skin
// loader walks, typed binary values and entity handling.
#include <windows.h>

#include <msxml2.h>

#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test gets a fresh fixture, and so its own folder and its own empty document.
class XmlDom : public ::testing::Test {
protected:
    void SetUp() override {
        // Accepts S_FALSE as well, which means COM was already initialised on this thread; that
        // call counts too and needs its CoUninitialize.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        ASSERT_EQ(doc.CreateInstance(__uuidof(DOMDocument)), S_OK);
    }
    void TearDown() override {
        // The pointer must be let go before COM shuts down; left to the member's destructor, the
        // release would come after CoUninitialize.
        doc.Release();
        CoUninitialize();
    }
    // Loads text written to a file; returns the load's result and sets `ok`.
    HRESULT LoadText(const std::string& text, VARIANT_BOOL& ok, const char* name = "ui.xml") {
        auto path = temp.WriteFile(name, text);
        // The variant owns a copy of the path and outlives the call, so the temporary string may
        // go.
        _variant_t src(TestSupport::WinPath(path).c_str());
        return doc->load(src, &ok);
    }
    // The getter hands over a BSTR that the caller frees. A null one counts as an empty name,
    // since a wstring cannot be built from null.
    std::wstring Name(IXMLDOMNode* n) {
        BSTR b = nullptr;
        n->get_nodeName(&b);
        std::wstring s(b ? b : L"");
        SysFreeString(b);
        return s;
    }
    TestSupport::TempFolder temp;
    IXMLDOMDocumentPtr doc;
};

TEST_F(XmlDom, MissingAndIllFormedFilesReportFailureThroughTheFlag) {
    struct Case {
        const char* name;
        const char* text;  // null: no file
        // Zero means no particular code is expected, only a negative one.
        long code;
    } cases[] = {{"missing", nullptr, static_cast<LONG>(0x800C0006u)},
                 {"unclosed", "<skin><dialogs></skin>", 0},
                 {"empty", "", 0},
                 {"two roots", "<a/><b/>", 0},
                 {"bad entity", "<a>&nosuch;</a>", 0}};
    // All cases load into the same document, so each round also checks that an earlier failure
    // leaves nothing behind.
    for (const Case& c : cases) {
        // Starts at the opposite of the expected value, so a load that forgets to write the flag
        // is noticed.
        VARIANT_BOOL ok = VARIANT_TRUE;
        HRESULT hr;
        if (c.text) {
            hr = LoadText(c.text, ok, "bad.xml");
        } else {
            _variant_t src(TestSupport::WinPath(temp.Path() / "absent.xml").c_str());
            hr = doc->load(src, &ok);
        }
        // S_FALSE passes SUCCEEDED(), so a caller testing only that would take a failed load for a
        // good one.
        EXPECT_EQ(hr, S_FALSE) << c.name;
        EXPECT_EQ(ok, VARIANT_FALSE) << c.name;
        IXMLDOMParseErrorPtr err;
        ASSERT_EQ(doc->get_parseError(&err), S_OK);
        long code = 0;
        err->get_errorCode(&code);
        if (c.code)
            EXPECT_EQ(code, c.code) << c.name;
        else
            EXPECT_LT(code, 0) << c.name;
        // A failed load leaves no root: the getter answers S_FALSE and the pointer stays null.
        IXMLDOMElementPtr root;
        EXPECT_EQ(doc->get_documentElement(&root), S_FALSE) << c.name;
        EXPECT_FALSE(root);
    }
}

TEST_F(XmlDom, TheTreeHasNoWhiteSpaceNodesAndNamesKeepTheirPrefixes) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The line breaks and indents would make five children under both <skin> and <strings> if they
    // were kept as text nodes; the counts of 2 below show they are dropped by default.
    ASSERT_EQ(LoadText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<skin>\n  <strings>\n"
                       "    <s id=\"100\">Scan &amp; clean</s>\n    <!-- note -->\n  </strings>\n"
                       "  <x:colors xmlns:x=\"urn:x\" first=\"1\" second=\"two\"/>\n</skin>\n",
                       ok),
              S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    IXMLDOMElementPtr root;
    ASSERT_EQ(doc->get_documentElement(&root), S_OK);
    EXPECT_EQ(Name(root), L"skin");
    IXMLDOMNodeListPtr children;
    ASSERT_EQ(root->get_childNodes(&children), S_OK);
    long n = 0;
    children->get_length(&n);
    ASSERT_EQ(n, 2);
    IXMLDOMNodePtr strings, colors, none;
    children->get_item(0, &strings);
    children->get_item(1, &colors);
    // Items are numbered from 0, and an index past the end is answered with S_FALSE and no node,
    // not with an error.
    EXPECT_EQ(children->get_item(2, &none), S_FALSE);
    EXPECT_EQ(Name(strings), L"strings");
    EXPECT_EQ(Name(colors), L"x:colors");
    // Inside <strings>: the element and the comment, which is no element.
    IXMLDOMNodeListPtr items;
    strings->get_childNodes(&items);
    items->get_length(&n);
    ASSERT_EQ(n, 2);
    IXMLDOMNodePtr s, comment;
    items->get_item(0, &s);
    items->get_item(1, &comment);
    IXMLDOMElementPtr notElement;
    // Asked for directly, because the smart pointer's own conversion would turn the refusal into a
    // plain null and hide the result code.
    EXPECT_EQ(comment->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&notElement)),
              E_NOINTERFACE);
    DOMNodeType type;
    comment->get_nodeType(&type);
    EXPECT_EQ(type, NODE_COMMENT);
    // An element's value is null; its first child is the text, entities resolved.
    VARIANT v;
    VariantInit(&v);
    s->get_nodeValue(&v);
    EXPECT_EQ(v.vt, VT_NULL);
    IXMLDOMNodePtr text;
    ASSERT_EQ(s->get_firstChild(&text), S_OK);
    ASSERT_EQ(text->get_nodeValue(&v), S_OK);
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(v.bstrVal), L"Scan & clean");
    // v now owns a string and is about to be reused as an output, so it is emptied first.
    VariantClear(&v);
    IXMLDOMNodePtr noChild;
    EXPECT_EQ(text->get_firstChild(&noChild), S_FALSE);
    // Attributes in order, namespace declarations included; getAttribute of an absent name is S_FALSE and
    // null.
    IXMLDOMNamedNodeMapPtr attrs;
    ASSERT_EQ(colors->get_attributes(&attrs), S_OK);
    attrs->get_length(&n);
    // Two plain attributes plus the xmlns:x declaration.
    ASSERT_EQ(n, 3);
    std::vector<std::wstring> names;
    for (long i = 0; i < n; ++i) {
        IXMLDOMNodePtr a;
        attrs->get_item(i, &a);
        names.push_back(Name(a));
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"xmlns:x", L"first", L"second"}));
    // Constructing from a node pointer queries for the element interface and gives null where
    // there is none, hence the check on the next line.
    IXMLDOMElementPtr colorsElement(colors);
    ASSERT_TRUE(colorsElement);
    _bstr_t second(L"second"), missing(L"id");
    ASSERT_EQ(colorsElement->getAttribute(second, &v), S_OK);
    EXPECT_EQ(std::wstring(v.bstrVal), L"two");
    VariantClear(&v);
    EXPECT_EQ(colorsElement->getAttribute(missing, &v), S_FALSE);
    EXPECT_EQ(v.vt, VT_NULL);
    IXMLDOMNamedNodeMapPtr textAttrs;
    EXPECT_EQ(text->get_attributes(&textAttrs), S_FALSE);
}

TEST_F(XmlDom, TypedValuesDecodeBinaryDatatypes) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The children are addressed by position below, from 0 for <a> to 5 for <f>, so a new element
    // belongs at the end.
    ASSERT_EQ(LoadText("<r xmlns:dt=\"urn:schemas-microsoft-com:datatypes\">"
                       "<a dt:dt=\"bin.hex\">00ff10Ab</a>"
                       "<b dt:dt=\"bin.base64\">QUJD\n RA==</b>"
                       "<c>plain</c>"
                       "<d dt:dt=\"bin.hex\">abc</d>"
                       "<e dt:dt=\"ui4\">42</e>"
                       "<f dt:dt=\"bin.base64\"></f>"
                       "</r>",
                       ok),
              S_OK);
    IXMLDOMElementPtr root;
    doc->get_documentElement(&root);
    IXMLDOMNodeListPtr kids;
    root->get_childNodes(&kids);
    // Initialises v without clearing it, so a caller must first clear any string or array left
    // from the previous call.
    auto typed = [&](long i, VARIANT& v) {
        IXMLDOMNodePtr n;
        kids->get_item(i, &n);
        VariantInit(&v);
        return n->get_nodeTypedValue(&v);
    };
    // Gives an empty vector for any other type, so a test expecting no bytes has to check the type
    // as well, as the one for <f> does.
    auto bytes = [](const VARIANT& v) {
        std::vector<BYTE> out;
        if (v.vt != (VT_ARRAY | VT_UI1))
            return out;
        BYTE* p = nullptr;
        SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&p));
        // The array has one dimension of single-byte elements, so the element count is also the
        // byte count. The copy is made while the data is locked.
        out.assign(p, p + v.parray->rgsabound[0].cElements);
        SafeArrayUnaccessData(v.parray);
        return out;
    };
    VARIANT v;
    ASSERT_EQ(typed(0, v), S_OK);
    EXPECT_EQ(bytes(v), (std::vector<BYTE>{0x00, 0xFF, 0x10, 0xAB}));
    VariantClear(&v);
    // The line break and space inside the base64 text are skipped: the first group gives A, B, C
    // and the padded one gives D.
    ASSERT_EQ(typed(1, v), S_OK);
    EXPECT_EQ(bytes(v), (std::vector<BYTE>{'A', 'B', 'C', 'D'}));
    VariantClear(&v);
    ASSERT_EQ(typed(2, v), S_OK);
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(std::wstring(v.bstrVal), L"plain");
    VariantClear(&v);
    // Three hex digits leave half a byte over, so the value is refused and not cut short.
    EXPECT_TRUE(FAILED(typed(3, v)));
    ASSERT_EQ(typed(4, v), S_OK);
    EXPECT_EQ(v.vt, VT_UI4);
    EXPECT_EQ(v.ulVal, 42u);
    ASSERT_EQ(typed(5, v), S_OK);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
    EXPECT_TRUE(bytes(v).empty());
    VariantClear(&v);
}

TEST_F(XmlDom, DeclaredEncodingsAndEntitiesButNoExternalFiles) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The lone byte E9 is é in ISO-8859-1 but not valid UTF-8, so the expected text appears only
    // if the declaration is obeyed. The escape ends at '<', which is no hex digit.
    ASSERT_EQ(LoadText(std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>caf\xE9</a>"), ok),
              S_OK);
    IXMLDOMElementPtr root;
    doc->get_documentElement(&root);
    BSTR t = nullptr;
    root->get_text(&t);
    EXPECT_EQ(std::wstring(t), L"caf\u00E9");
    SysFreeString(t);
    // An internal entity is resolved; an external one is not read.
    auto secret = temp.WriteFile("secret.txt", "SECRET");
    std::string xml =
        "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY in \"inside\"><!ENTITY ex SYSTEM \"file://" +
        secret.string() + "\">]><a>&in;|&ex;</a>";
    HRESULT hr = LoadText(xml, ok, "ext.xml");
    // Both outcomes are accepted: the document loads without the file's text, or it is refused
    // through the flag. The test is for S_OK exactly, because a refusal returns S_FALSE.
    if (hr == S_OK) {
        root.Release();
        doc->get_documentElement(&root);
        root->get_text(&t);
        std::wstring text(t);
        SysFreeString(t);
        // Finding the internal entity's text shows that the content was read, so the absence of
        // the other text means something.
        EXPECT_NE(text.find(L"inside"), std::wstring::npos);
        EXPECT_EQ(text.find(L"SECRET"), std::wstring::npos);
    } else {
        EXPECT_EQ(ok, VARIANT_FALSE);
    }
    // White space kept on request.
    doc->put_preserveWhiteSpace(VARIANT_TRUE);
    ASSERT_EQ(LoadText("<a> <b/> </a>", ok, "ws.xml"), S_OK);
    root.Release();
    doc->get_documentElement(&root);
    IXMLDOMNodeListPtr kids;
    root->get_childNodes(&kids);
    long n = 0;
    kids->get_length(&n);
    EXPECT_EQ(n, 3);
}

// Stands outside the fixture because the first check needs a thread on which COM is not
// initialised; it therefore relies on other tests balancing their own calls.
TEST(Com, InitialisationCountsAndModels) {
    IXMLDOMDocument* raw = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(&raw)),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // The repeated call returns S_FALSE but still adds to the count; the call after it asks for
    // another threading model, fails and adds nothing. That makes two to undo at the end.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    ASSERT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument,
                               reinterpret_cast<void**>(&raw)),
              S_OK);
    // Released while COM is still running, before the final CoUninitialize calls.
    raw->Release();
    GUID other = CLSID_DOMDocument;
    // Flipping one bit gives a class id that differs from the known one and is expected to be
    // unregistered.
    other.Data1 ^= 1;
    EXPECT_EQ(
        CoCreateInstance(other, nullptr, CLSCTX_ALL, IID_IXMLDOMDocument, reinterpret_cast<void**>(&raw)),
        REGDB_E_CLASSNOTREG);
    CoUninitialize();
    CoUninitialize();
}

}  // namespace
