// The MSXML DOM subset: libxml2 parses, the tree is copied into nodes that behave as MSXML's do.
#include <windows.h>

#include <msxml2.h>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <telvar/Utf16.h>
#include <vector>

// Parses XML text or a file with libxml2 and exposes the result through COM interfaces. The
// document object feeds bytes to the parser, which either returns a tree of plain nodes or an
// error record; the document keeps whichever it got, and an empty tree stands in after a failure.
// Navigation calls wrap a plain node in a new COM object that shares ownership of the whole tree,
// so nodes and lists from an earlier load stay usable after the document loads something else.
// After parsing, the tree is only read.
const CLSID CLSID_DOMDocument = {
    0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const CLSID CLSID_DOMDocument30 = {
    0xF5078F32, 0xC551, 0x11D3, {0x89, 0xB9, 0x00, 0x00, 0xF8, 0x1F, 0xE2, 0x21}};
const CLSID CLSID_DOMDocument60 = {
    0x88D96A05, 0xF192, 0x11D4, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
const IID IID_IXMLDOMNode = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID IID_IXMLDOMDocument = {
    0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID IID_IXMLDOMNodeList = {
    0x2933BF82, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID IID_IXMLDOMNamedNodeMap = {
    0x2933BF83, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID IID_IXMLDOMElement = {0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID IID_IXMLDOMParseError = {
    0x3EFAA426, 0x272F, 0x11D2, {0x83, 0x6F, 0x00, 0x00, 0xF8, 0x7A, 0x77, 0x82}};

namespace {

// The namespace, not the prefix, identifies the type attribute, so a document may bind any prefix
// to it.
const char kDatatypes[] = "urn:schemas-microsoft-com:datatypes";
// Codes the parse error reports, in MSXML's numbering.
constexpr long kObjectNotFound = static_cast<LONG>(0x800C0006u);
constexpr long kMissingRoot = static_cast<LONG>(0xC00CE558u);
constexpr long kEndTagMismatch = static_cast<LONG>(0xC00CE56Du);
constexpr long kInvalidXml = static_cast<LONG>(0xC00CE556u);

// Children and attributes are owned downwards through shared pointers, while parent is a raw back
// pointer that would otherwise form a cycle. It stays valid only as long as the root is held,
// which is why each COM wrapper carries the tree as well as its node.
struct XNode {
    DOMNodeType type = NODE_INVALID;
    std::wstring name, value;
    std::string dataType;  // dt:dt of an element
    std::vector<std::shared_ptr<XNode>> children, attributes;
    XNode* parent = nullptr;
};

// A null string becomes an empty one, so callers can pass optional libxml2 fields without a check.
std::wstring Wide(const xmlChar* s) {
    return s ? Platform::Utf8ToWide(reinterpret_cast<const char*>(s)) : L"";
}

// Joins the prefix as written in the source, so prefix p and name x give "p:x". Later lookups
// compare this whole string and never resolve namespaces.
std::wstring QName(const xmlChar* prefix, const xmlChar* name) {
    return prefix ? Wide(prefix) + L":" + Wide(name) : Wide(name);
}

// An empty string also counts as blank. Only the four XML white space characters are tested, so a
// no-break space makes the text significant.
bool Blank(const std::wstring& s) {
    for (wchar_t c : s)
        if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n')
            return false;
    return true;
}

// Copies the children of src into dst depth first, keeping document order. The recursion is as
// deep as the element nesting. Nothing in the copy points back into libxml2's memory, so the
// source document can be freed afterwards.
void Build(xmlNodePtr src, XNode& dst, bool preserve) {
    for (xmlNodePtr c = src->children; c; c = c->next) {
        auto n = std::make_shared<XNode>();
        // The raw address is stable because dst is itself a heap node held by a shared pointer,
        // either the root made in Parse or a child made here.
        n->parent = &dst;
        switch (c->type) {
            case XML_ELEMENT_NODE: {
                n->type = NODE_ELEMENT;
                n->name = QName(c->ns ? c->ns->prefix : nullptr, c->name);
                // libxml2 keeps namespace declarations apart from ordinary attributes, so they are
                // turned back into attributes here. They come first whatever the source order: <a
                // x="1" xmlns:p="u"> lists xmlns:p and then x.
                for (xmlNsPtr ns = c->nsDef; ns; ns = ns->next) {
                    auto a = std::make_shared<XNode>();
                    a->type = NODE_ATTRIBUTE;
                    a->name = ns->prefix ? L"xmlns:" + Wide(ns->prefix) : L"xmlns";
                    a->value = Wide(ns->href);
                    a->parent = n.get();
                    n->attributes.push_back(a);
                }
                for (xmlAttrPtr at = c->properties; at; at = at->next) {
                    auto a = std::make_shared<XNode>();
                    a->type = NODE_ATTRIBUTE;
                    a->name = QName(at->ns ? at->ns->prefix : nullptr, at->name);
                    // The value may be split over several text and entity nodes; this joins them
                    // into one newly allocated string, which must be released with xmlFree. It can
                    // be null, hence the check on v before it is used as a type name.
                    xmlChar* v = xmlNodeListGetString(c->doc, at->children, 1);
                    a->value = Wide(v);
                    if (at->ns && at->ns->href && xmlStrEqual(at->ns->href, BAD_CAST kDatatypes) &&
                        xmlStrEqual(at->name, BAD_CAST "dt") && v)
                        n->dataType = reinterpret_cast<const char*>(v);
                    xmlFree(v);
                    a->parent = n.get();
                    n->attributes.push_back(a);
                }
                Build(c, *n, preserve);
                break;
            }
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE: {
                // CDATA keeps its own node type, so the blank test below applies to plain text
                // alone and a CDATA section holding only spaces survives.
                n->type = c->type == XML_TEXT_NODE ? NODE_TEXT : NODE_CDATA_SECTION;
                n->name = c->type == XML_TEXT_NODE ? L"#text" : L"#cdata-section";
                n->value = Wide(c->content);
                // White space between elements is no node unless it is to be preserved.
                if (n->type == NODE_TEXT && !preserve && Blank(n->value))
                    continue;
                break;
            }
            case XML_COMMENT_NODE:
                n->type = NODE_COMMENT;
                n->name = L"#comment";
                n->value = Wide(c->content);
                break;
            case XML_PI_NODE:
                n->type = NODE_PROCESSING_INSTRUCTION;
                n->name = Wide(c->name);
                n->value = Wide(c->content);
                break;
            // Other kinds, such as a DTD node, are left out. The continue acts on the for loop,
            // not the switch, so it skips the push_back after it and the new node is dropped.
            default:
                continue;
        }
        dst.children.push_back(n);
    }
}

// External entities and DTDs are never fetched.
xmlParserInputPtr NoExternalEntities(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

// A null root is the mark of failure, and code is then nonzero. On success the other fields keep
// their defaults, so code 0 means no error.
struct ParseResult {
    std::shared_ptr<XNode> root;
    long code = 0;
    std::wstring reason;
    long line = 0, pos = 0;
};

// A null encoding lets libxml2 work it out from the byte order mark or the XML declaration; a
// given one overrides the declaration. The preserve flag acts here, while the tree is built, and
// cannot be applied to a finished tree.
ParseResult Parse(const std::string& bytes, const char* encoding, bool preserve) {
    // The entity loader is a setting for the whole process, so it is installed once, before the
    // first parse, even if several threads arrive together.
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(NoExternalEntities);
    });
    ParseResult r;
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        r.code = static_cast<long>(E_OUTOFMEMORY);
        return r;
    }
    // NOERROR and NOWARNING stop libxml2 from printing messages, but the last error can still be
    // read from the context. The CDATA flag is multiplied by zero and so stays off, which lets
    // CDATA sections reach Build as separate nodes.
    int options =
        XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA * 0;
    xmlDocPtr doc = bytes.size() > INT32_MAX
                        ? nullptr
                        : xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                            encoding, options);
    const xmlError* err = xmlCtxtGetLastError(ctxt);
    // A document pointer alone does not mean success: libxml2 can return a tree after a
    // recoverable error such as an undeclared prefix. Such input is rejected too, while mere
    // warnings pass.
    if (!doc || (err && err->level >= XML_ERR_ERROR) || !xmlDocGetRootElement(doc)) {
        // The codes are set from general to specific, later ones replacing earlier ones. Input
        // reported as empty keeps the missing root code, a tag mismatch gets its own, and other
        // errors become invalid XML.
        if (!doc || !xmlDocGetRootElement(doc))
            r.code = kMissingRoot;
        if (err && err->code == XML_ERR_TAG_NAME_MISMATCH)
            r.code = kEndTagMismatch;
        else if (err && err->code != XML_ERR_DOCUMENT_EMPTY && err->code != XML_ERR_OK)
            r.code = kInvalidXml;
        // Guarantees a nonzero code for every failure, because callers read 0 as no error.
        if (!r.code)
            r.code = kInvalidXml;
        r.reason =
            err && err->message ? Platform::Utf8ToWide(err->message) : L"The document is not well-formed.";
        // libxml2 ends its messages with a line break, which is cut off here.
        while (!r.reason.empty() && (r.reason.back() == L'\n' || r.reason.back() == L' '))
            r.reason.pop_back();
        r.line = err ? err->line : 0;
        // For parser errors libxml2 stores the column in int2.
        r.pos = err ? err->int2 : 0;
        if (doc)
            xmlFreeDoc(doc);
        // The error record belongs to the context, so its text and position must be copied out
        // before this call.
        xmlFreeParserCtxt(ctxt);
        return r;
    }
    r.root = std::make_shared<XNode>();
    r.root->type = NODE_DOCUMENT;
    r.root->name = L"#document";
    // The cast works because xmlDoc and xmlNode begin with the same fields, including type and
    // children, and Build reads only children from its source argument.
    Build(reinterpret_cast<xmlNodePtr>(doc), *r.root, preserve);
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return r;
}

// The explicit length keeps embedded null characters. The returned string belongs to the caller,
// who frees it with SysFreeString.
BSTR Bstr(const std::wstring& s) {
    return SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
}

// Gathers text recursively. For <a>x<!--c--><b>y</b></a> the element gives "xy": the comment is
// skipped as a child, though asking the comment node itself returns "c". Attribute values are not
// included, since attributes are not children.
std::wstring TextOf(const XNode& n) {
    if (n.type == NODE_TEXT || n.type == NODE_CDATA_SECTION || n.type == NODE_ATTRIBUTE)
        return n.value;
    if (n.type == NODE_COMMENT || n.type == NODE_PROCESSING_INSTRUCTION)
        return n.value;
    std::wstring out;
    for (const auto& c : n.children)
        if (c->type != NODE_COMMENT && c->type != NODE_PROCESSING_INSTRUCTION)
            out += TextOf(*c);
    return out;
}

// Removes white space at both ends only. For all-blank input the first loop runs a up to b, so the
// result is empty and the second loop does nothing.
std::wstring Trim(const std::wstring& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == L' ' || s[a] == L'\t' || s[a] == L'\r' || s[a] == L'\n'))
        ++a;
    while (b > a && (s[b - 1] == L' ' || s[b - 1] == L'\t' || s[b - 1] == L'\r' || s[b - 1] == L'\n'))
        --b;
    return s.substr(a, b - a);
}

// White space is dropped first, so digits may be grouped freely: "0A ff" becomes "0Aff" and yields
// 10 and 255. An odd digit count or a foreign character fails. Bytes are appended to out, and some
// may already be there when it fails, so the result counts only on true.
bool DecodeHex(const std::wstring& s, std::vector<BYTE>& out) {
    std::wstring d;
    for (wchar_t c : s)
        if (c != L' ' && c != L'\t' && c != L'\r' && c != L'\n')
            d += c;
    if (d.size() % 2)
        return false;
    auto val = [](wchar_t c) {
        if (c >= L'0' && c <= L'9')
            return c - L'0';
        if (c >= L'a' && c <= L'f')
            return c - L'a' + 10;
        if (c >= L'A' && c <= L'F')
            return c - L'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < d.size(); i += 2) {
        int hi = val(d[i]), lo = val(d[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
}

// Each character adds six bits to acc, and a byte is taken whenever eight are waiting. For "TWFu"
// the values are 19, 22, 5, 46: after W, acc is 1238 with 12 bits, and 1238 >> 4 gives 77, 'M';
// the rest give 'a' and 'n'. Missing padding is accepted and leftover bits are dropped.
bool DecodeBase64(const std::wstring& s, std::vector<BYTE>& out) {
    unsigned acc = 0;
    int bits = 0, pad = 0;
    for (wchar_t c : s) {
        int v;
        if (c >= L'A' && c <= L'Z')
            v = c - L'A';
        else if (c >= L'a' && c <= L'z')
            v = c - L'a' + 26;
        else if (c >= L'0' && c <= L'9')
            v = c - L'0' + 52;
        else if (c == L'+')
            v = 62;
        else if (c == L'/')
            v = 63;
        else if (c == L'=') {
            ++pad;
            continue;
        } else if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n')
            continue;
        else
            return false;
        if (pad)
            return false;  // data after padding
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Old bits are never cleared from acc; the cast to BYTE discards them, and unsigned
            // overflow in the shift is harmless because only the lowest bits are still needed.
            out.push_back(static_cast<BYTE>(acc >> bits));
        }
    }
    return pad <= 2;
}

// Supplies the IUnknown counting and IDispatch methods shared by all the COM classes here. Late
// binding is not offered: no type information is reported and the name and invoke calls return
// E_NOTIMPL, so callers must use the typed interfaces.
template <class Base>
class Dispatch : public Base {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* n) override {
        if (n)
            *n = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, tagDISPPARAMS*, tagVARIANT*, tagEXCEPINFO*,
                        UINT*) override {
        return E_NOTIMPL;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override {
        ULONG n = --m_refs;
        if (!n)
            delete this;
        return n;
    }

protected:
    // An object starts with one reference, owned by whoever created it. Functions that return a
    // new object hand over that reference, so they must not call AddRef as well.
    std::atomic<ULONG> m_refs{1};
};

// The tree outlives every node object handed out.
using Tree = std::shared_ptr<XNode>;

IXMLDOMNode* Wrap(const Tree& tree, const std::shared_ptr<XNode>& node);

// Implements the node methods once for both elements and documents. Getters follow one pattern:
// E_INVALIDARG for a null out pointer, S_FALSE with a null or VT_NULL result when there is nothing
// to return, S_OK otherwise.
template <class Base>
class NodeBase : public Dispatch<Base> {
public:
    NodeBase(Tree tree, std::shared_ptr<XNode> node) : m_tree(std::move(tree)), m_node(std::move(node)) {}
    STDMETHODIMP get_nodeName(BSTR* name) override {
        if (!name)
            return E_INVALIDARG;
        *name = Bstr(m_node->name);
        return S_OK;
    }
    STDMETHODIMP get_nodeValue(VARIANT* value) override {
        if (!value)
            return E_INVALIDARG;
        VariantInit(value);
        if (m_node->type == NODE_ELEMENT || m_node->type == NODE_DOCUMENT) {
            value->vt = VT_NULL;
            return S_FALSE;
        }
        value->vt = VT_BSTR;
        value->bstrVal = Bstr(m_node->value);
        return S_OK;
    }
    STDMETHODIMP get_nodeType(DOMNodeType* type) override {
        if (!type)
            return E_INVALIDARG;
        *type = m_node->type;
        return S_OK;
    }
    STDMETHODIMP get_parentNode(IXMLDOMNode** out) override {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        // An attribute does have its element stored as parent, but the DOM gives attributes no
        // parent node, so the type is tested as well.
        if (!m_node->parent || m_node->type == NODE_ATTRIBUTE)
            return S_FALSE;
        // Wrap needs a shared pointer while the node stores only a raw one, so the owner is
        // searched for in the tree. The root is compared separately because FindOwner tests only
        // the descendants of its starting node.
        XNode* p = m_node->parent;
        // Find the owning pointer of the parent.
        std::shared_ptr<XNode> owner = p == m_tree.get() ? m_tree : FindOwner(m_tree, p);
        if (!owner)
            return S_FALSE;
        *out = Wrap(m_tree, owner);
        return S_OK;
    }
    STDMETHODIMP get_childNodes(IXMLDOMNodeList** out) override;
    STDMETHODIMP get_firstChild(IXMLDOMNode** out) override { return Child(out, true); }
    STDMETHODIMP get_lastChild(IXMLDOMNode** out) override { return Child(out, false); }
    STDMETHODIMP get_previousSibling(IXMLDOMNode** out) override { return Sibling(out, -1); }
    STDMETHODIMP get_nextSibling(IXMLDOMNode** out) override { return Sibling(out, 1); }
    STDMETHODIMP get_attributes(IXMLDOMNamedNodeMap** out) override;
    STDMETHODIMP hasChildNodes(VARIANT_BOOL* has) override {
        if (!has)
            return E_INVALIDARG;
        *has = m_node->children.empty() ? VARIANT_FALSE : VARIANT_TRUE;
        return *has ? S_OK : S_FALSE;
    }
    STDMETHODIMP get_text(BSTR* text) override {
        if (!text)
            return E_INVALIDARG;
        *text = Bstr(m_node->type == NODE_ELEMENT || m_node->type == NODE_DOCUMENT ? Trim(TextOf(*m_node))
                                                                                   : TextOf(*m_node));
        return S_OK;
    }
    // Converts the text by the declared type: binary types become a byte array, numbers and
    // booleans go through VariantChangeType, and the rest stays a string. A failed decode returns
    // E_FAIL and leaves value empty.
    STDMETHODIMP get_nodeTypedValue(VARIANT* value) override {
        if (!value)
            return E_INVALIDARG;
        VariantInit(value);
        // Binary text is passed on untrimmed because both decoders skip white space themselves.
        std::wstring text = m_node->type == NODE_ELEMENT ? TextOf(*m_node) : m_node->value;
        const std::string& dt = m_node->dataType;
        if (dt == "bin.hex" || dt == "bin.base64") {
            std::vector<BYTE> bytes;
            if (!(dt == "bin.hex" ? DecodeHex(text, bytes) : DecodeBase64(text, bytes)))
                return E_FAIL;
            SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
            if (!sa)
                return E_OUTOFMEMORY;
            // For an empty vector data() may be null, so the copy is skipped and an array of
            // length zero is returned.
            if (!bytes.empty())
                std::memcpy(sa->pvData, bytes.data(), bytes.size());
            value->vt = VT_ARRAY | VT_UI1;
            value->parray = sa;
            return S_OK;
        }
        VARIANT str;
        VariantInit(&str);
        str.vt = VT_BSTR;
        str.bstrVal = Bstr(m_node->type == NODE_ELEMENT ? Trim(text) : text);
        VARTYPE target = dt == "int" || dt == "i4" ? VT_I4
                         : dt == "ui4"             ? VT_UI4
                         : dt == "boolean"         ? VT_BOOL
                                                   : VT_BSTR;
        // The plain copy hands the string over to the caller, so str must not be cleared on this
        // path. On the conversion path below, value holds its own result and str is cleared.
        if (target == VT_BSTR) {
            *value = str;
            return S_OK;
        }
        HRESULT hr = VariantChangeType(value, &str, 0, target);
        VariantClear(&str);
        return hr;
    }
    STDMETHODIMP get_dataType(VARIANT* value) override {
        if (!value)
            return E_INVALIDARG;
        VariantInit(value);
        if (m_node->dataType.empty()) {
            value->vt = VT_NULL;
            return S_FALSE;
        }
        value->vt = VT_BSTR;
        value->bstrVal = Bstr(Platform::Utf8ToWide(m_node->dataType));
        return S_OK;
    }
    STDMETHODIMP get_xml(BSTR* xml) override {
        if (!xml)
            return E_INVALIDARG;
        *xml = Bstr(TextOf(*m_node));
        return S_OK;
    }
    // Neither this nor getAttribute is marked override, because the base may be the document
    // interface, which lacks both. ElementNode overrides them and forwards here.
    STDMETHODIMP get_tagName(BSTR* name) { return get_nodeName(name); }
    STDMETHODIMP getAttribute(BSTR name, VARIANT* value) {
        if (!value)
            return E_INVALIDARG;
        VariantInit(value);
        // SysStringLen returns 0 for a null string, so a null name is looked up as an empty one.
        // The match is exact, case and prefix included.
        std::wstring n(name ? name : L"", SysStringLen(name));
        for (const auto& a : m_node->attributes)
            if (a->name == n) {
                value->vt = VT_BSTR;
                value->bstrVal = Bstr(a->value);
                return S_OK;
            }
        value->vt = VT_NULL;
        return S_FALSE;
    }
    // The element and document interfaces are granted only if the node type fits and the derived
    // class supplies a pointer through AsElement or AsDocument. The pointer is cast to the exact
    // interface before it becomes void*, since the caller will use it as that type.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IXMLDOMNode ||
            (iid == IID_IXMLDOMElement && m_node->type == NODE_ELEMENT && AsElement()) ||
            (iid == IID_IXMLDOMDocument && m_node->type == NODE_DOCUMENT && AsDocument())) {
            *out = iid == IID_IXMLDOMElement    ? static_cast<void*>(AsElement())
                   : iid == IID_IXMLDOMDocument ? static_cast<void*>(AsDocument())
                                                : static_cast<void*>(static_cast<IXMLDOMNode*>(this));
            this->AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }

protected:
    virtual IXMLDOMElement* AsElement() { return nullptr; }
    virtual IXMLDOMDocument* AsDocument() { return nullptr; }
    // Depth-first search that may visit the whole tree, so its cost grows with document size.
    // Returns null if target is not below from.
    static std::shared_ptr<XNode> FindOwner(const std::shared_ptr<XNode>& from, const XNode* target) {
        for (const auto& c : from->children) {
            if (c.get() == target)
                return c;
            if (auto f = FindOwner(c, target))
                return f;
        }
        return nullptr;
    }
    HRESULT Child(IXMLDOMNode** out, bool first) {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (m_node->children.empty())
            return S_FALSE;
        *out = Wrap(m_tree, first ? m_node->children.front() : m_node->children.back());
        return S_OK;
    }
    // Finds the node's own position by pointer and moves by step, -1 or 1. Each call scans the
    // parent's list from the start, so get_item or nextNode on a child list suits long runs
    // better.
    HRESULT Sibling(IXMLDOMNode** out, int step) {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        XNode* p = m_node->parent;
        if (!p || m_node->type == NODE_ATTRIBUTE)
            return S_FALSE;
        for (size_t i = 0; i < p->children.size(); ++i)
            if (p->children[i] == m_node) {
                // The index is made signed so that stepping back from the first child gives -1 and
                // is caught by the range check.
                long j = static_cast<long>(i) + step;
                if (j < 0 || j >= static_cast<long>(p->children.size()))
                    return S_FALSE;
                *out = Wrap(m_tree, p->children[j]);
                return S_OK;
            }
        return S_FALSE;
    }
    Tree m_tree;
    std::shared_ptr<XNode> m_node;
};

class ElementNode : public NodeBase<IXMLDOMElement> {
public:
    using NodeBase::NodeBase;
    STDMETHODIMP get_tagName(BSTR* name) override { return get_nodeName(name); }
    STDMETHODIMP getAttribute(BSTR name, VARIANT* value) override {
        return NodeBase::getAttribute(name, value);
    }

protected:
    IXMLDOMElement* AsElement() override { return this; }
};

// Uses ElementNode for every node type; QueryInterface still refuses the element interface unless
// the node is an element. The caller owns the new object, and two calls for the same node return
// different pointers.
IXMLDOMNode* Wrap(const Tree& tree, const std::shared_ptr<XNode>& node) {
    return new ElementNode(tree, node);
}

// Child lists and attribute maps: one implementation over either interface.
template <class Base>
class NodeList : public Dispatch<Base> {
public:
    // The items are a copy of the pointer list, taken when the list is requested. The map flag
    // decides which of the two interfaces QueryInterface admits.
    NodeList(Tree tree, std::vector<std::shared_ptr<XNode>> items, bool map)
        : m_tree(std::move(tree)), m_items(std::move(items)), m_map(map) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch ||
            (m_map ? iid == IID_IXMLDOMNamedNodeMap : iid == IID_IXMLDOMNodeList)) {
            *out = this;
            this->AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    // Not marked override because only the map interface declares it; in a child list it is an
    // ordinary member.
    STDMETHODIMP getNamedItem(BSTR name, IXMLDOMNode** item) {
        if (!item)
            return E_INVALIDARG;
        *item = nullptr;
        std::wstring n(name ? name : L"", SysStringLen(name));
        for (const auto& a : m_items)
            if (a->name == n) {
                *item = Wrap(m_tree, a);
                return S_OK;
            }
        return S_FALSE;
    }
    STDMETHODIMP get_item(long index, IXMLDOMNode** item) override {
        if (!item)
            return E_INVALIDARG;
        *item = nullptr;
        if (index < 0 || index >= static_cast<long>(m_items.size()))
            return S_FALSE;
        *item = Wrap(m_tree, m_items[index]);
        return S_OK;
    }
    STDMETHODIMP get_length(long* length) override {
        if (!length)
            return E_INVALIDARG;
        *length = static_cast<long>(m_items.size());
        return S_OK;
    }
    // The cursor moves only on success, so at the end each further call returns S_FALSE and a null
    // node until reset is called. Calls to get_item do not disturb it.
    STDMETHODIMP nextNode(IXMLDOMNode** next) override {
        HRESULT hr = get_item(m_cursor, next);
        if (hr == S_OK)
            ++m_cursor;
        return hr;
    }
    STDMETHODIMP reset() override {
        m_cursor = 0;
        return S_OK;
    }

private:
    Tree m_tree;
    std::vector<std::shared_ptr<XNode>> m_items;
    bool m_map;
    long m_cursor = 0;
};

// Defined down here because it creates a NodeList, which must be complete by then.
template <class Base>
STDMETHODIMP NodeBase<Base>::get_childNodes(IXMLDOMNodeList** out) {
    if (!out)
        return E_INVALIDARG;
    *out = new NodeList<IXMLDOMNodeList>(m_tree, m_node->children, false);
    return S_OK;
}

template <class Base>
STDMETHODIMP NodeBase<Base>::get_attributes(IXMLDOMNamedNodeMap** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    if (m_node->type != NODE_ELEMENT)
        return S_FALSE;
    *out = new NodeList<IXMLDOMNamedNodeMap>(m_tree, m_node->attributes, true);
    return S_OK;
}

// Copies the fields of the result, so an error object already handed out does not change when the
// document is loaded again. After a good load it reports code 0 and an empty reason.
class ParseError : public Dispatch<IXMLDOMParseError> {
public:
    explicit ParseError(const ParseResult& r)
        : m_code(r.code), m_reason(r.reason), m_line(r.line), m_pos(r.pos) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IXMLDOMParseError) {
            *out = this;
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHODIMP get_errorCode(long* c) override { return c ? (*c = m_code, S_OK) : E_INVALIDARG; }
    STDMETHODIMP get_reason(BSTR* r) override { return r ? (*r = Bstr(m_reason), S_OK) : E_INVALIDARG; }
    STDMETHODIMP get_line(long* l) override { return l ? (*l = m_line, S_OK) : E_INVALIDARG; }
    STDMETHODIMP get_linepos(long* p) override { return p ? (*p = m_pos, S_OK) : E_INVALIDARG; }

private:
    long m_code;
    std::wstring m_reason;
    long m_line, m_pos;
};

class DomDocument : public NodeBase<IXMLDOMDocument> {
public:
    // The base starts with null pointers, so Reset must run at once: the inherited methods use
    // m_node without a check. A fresh document thus acts as an empty one.
    DomDocument() : NodeBase(nullptr, nullptr) { Reset(); }
    STDMETHODIMP get_documentElement(IXMLDOMElement** out) override {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        for (const auto& c : m_node->children)
            if (c->type == NODE_ELEMENT) {
                *out = static_cast<ElementNode*>(Wrap(m_tree, c));
                return S_OK;
            }
        return S_FALSE;
    }
    // Takes a file name. A wrong argument type returns E_INVALIDARG and keeps the current tree and
    // error, whereas an unreadable file or bad XML replaces both and returns S_FALSE. Loading is
    // finished when the call returns, whatever the async property holds.
    STDMETHODIMP load(VARIANT source, VARIANT_BOOL* ok) override {
        if (ok)
            *ok = VARIANT_FALSE;
        VARIANT path;
        VariantInit(&path);
        // VariantCopyInd follows by-reference variants, which script callers often pass, and makes
        // an own copy that has to be cleared on every path.
        if (FAILED(VariantCopyInd(&path, &source)) || path.vt != VT_BSTR) {
            VariantClear(&path);
            return E_INVALIDARG;
        }
        std::wstring name(path.bstrVal ? path.bstrVal : L"", SysStringLen(path.bstrVal));
        VariantClear(&path);
        std::string bytes;
        if (!ReadWhole(name, bytes)) {
            ParseResult r;
            r.code = kObjectNotFound;
            r.reason = L"The system cannot locate the object specified.";
            return Fail(r);
        }
        return Take(Parse(bytes, nullptr, m_preserve), ok);
    }
    STDMETHODIMP loadXML(BSTR xml, VARIANT_BOOL* ok) override {
        if (ok)
            *ok = VARIANT_FALSE;
        std::string utf8 = Platform::WideToUtf8(std::wstring_view(xml ? xml : L"", SysStringLen(xml)));
        // The text has just been converted to UTF-8, so the encoding is forced; a declaration that
        // says UTF-16 would otherwise contradict the bytes.
        return Take(Parse(utf8, "UTF-8", m_preserve), ok);
    }
    STDMETHODIMP get_parseError(IXMLDOMParseError** out) override {
        if (!out)
            return E_INVALIDARG;
        *out = new ParseError(m_error);
        return S_OK;
    }
    STDMETHODIMP get_async(VARIANT_BOOL* v) override { return v ? (*v = m_async, S_OK) : E_INVALIDARG; }
    STDMETHODIMP put_async(VARIANT_BOOL v) override { return m_async = v, S_OK; }
    STDMETHODIMP get_preserveWhiteSpace(VARIANT_BOOL* v) override {
        return v ? (*v = m_preserve ? VARIANT_TRUE : VARIANT_FALSE, S_OK) : E_INVALIDARG;
    }
    // Takes effect at the next load, because blank text is dropped while the tree is built.
    STDMETHODIMP put_preserveWhiteSpace(VARIANT_BOOL v) override { return m_preserve = v != 0, S_OK; }
    STDMETHODIMP get_validateOnParse(VARIANT_BOOL* v) override {
        return v ? (*v = m_validate, S_OK) : E_INVALIDARG;
    }
    STDMETHODIMP put_validateOnParse(VARIANT_BOOL v) override { return m_validate = v, S_OK; }
    // Reports false even after a caller has set it to true, in line with the entity loader that
    // refuses every request.
    STDMETHODIMP get_resolveExternals(VARIANT_BOOL* v) override {
        return v ? (*v = VARIANT_FALSE, S_OK) : E_INVALIDARG;
    }
    STDMETHODIMP put_resolveExternals(VARIANT_BOOL) override { return S_OK; }

protected:
    IXMLDOMDocument* AsDocument() override { return this; }

private:
    // Replaces the tree rather than emptying it, because nodes already handed out may still share
    // the old one. m_tree and m_node must point to the same root in a document.
    void Reset() {
        m_tree = std::make_shared<XNode>();
        m_tree->type = NODE_DOCUMENT;
        m_tree->name = L"#document";
        m_node = m_tree;
    }
    static bool ReadWhole(const std::wstring& name, std::string& out) {
        if (name.empty() || name.find(L"://") != std::wstring::npos)
            return false;  // URLs are not fetched
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return false;
        char buf[65536];
        DWORD got = 0;
        bool ok = true;
        while (true) {
            if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) {
                ok = false;
                break;
            }
            if (!got)
                break;
            out.append(buf, got);
        }
        CloseHandle(h);
        return ok;
    }
    // Drops the previous content, so after a failed load the document is empty rather than stale.
    // S_FALSE is a success code to FAILED, so callers need to check the ok flag or the parse
    // error.
    HRESULT Fail(const ParseResult& r) {
        Reset();
        m_error = r;
        return S_FALSE;
    }
    // Installs a parsed tree or passes the failure on. The ok flag is set only here, after the
    // tree is in place; both load methods clear it first.
    HRESULT Take(ParseResult r, VARIANT_BOOL* ok) {
        if (!r.root)
            return Fail(r);
        m_tree = r.root;
        m_node = m_tree;
        m_error = ParseResult{};
        if (ok)
            *ok = VARIANT_TRUE;
        return S_OK;
    }
    ParseResult m_error;
    VARIANT_BOOL m_async = VARIANT_TRUE, m_validate = VARIANT_TRUE;
    bool m_preserve = false;
};

}  // namespace

namespace Platform {
// The DOM document class for CoCreateInstance.
HRESULT CreateDomDocument(REFIID iid, void** out) {
    // The new object holds one reference for this function. QueryInterface adds the caller's, and
    // Release then gives up the first; if the interface is refused, that Release takes the count
    // to zero.
    auto* doc = new DomDocument();
    HRESULT hr = doc->QueryInterface(iid, out);
    doc->Release();
    return hr;
}
}  // namespace Platform
