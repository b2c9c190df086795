// The XML DOM as MSXML offers it, the subset the programs call, implemented over libxml2.
#pragma once

#include "oleauto.h"

extern const CLSID CLSID_DOMDocument;
extern const CLSID CLSID_DOMDocument30;
extern const CLSID CLSID_DOMDocument60;
extern const IID IID_IXMLDOMNode;
extern const IID IID_IXMLDOMDocument;
extern const IID IID_IXMLDOMNodeList;
extern const IID IID_IXMLDOMNamedNodeMap;
extern const IID IID_IXMLDOMElement;
extern const IID IID_IXMLDOMParseError;

typedef enum tagDOMNodeType {
    NODE_INVALID = 0,
    NODE_ELEMENT = 1,
    NODE_ATTRIBUTE = 2,
    NODE_TEXT = 3,
    NODE_CDATA_SECTION = 4,
    NODE_ENTITY_REFERENCE = 5,
    NODE_ENTITY = 6,
    NODE_PROCESSING_INSTRUCTION = 7,
    NODE_COMMENT = 8,
    NODE_DOCUMENT = 9,
    NODE_DOCUMENT_TYPE = 10,
    NODE_DOCUMENT_FRAGMENT = 11,
    NODE_NOTATION = 12
} DOMNodeType;

struct IXMLDOMNodeList;
struct IXMLDOMNamedNodeMap;
struct IXMLDOMElement;
struct IXMLDOMParseError;

// Absent results (no child, no sibling, no attributes) are S_FALSE with a null out-pointer.
struct IXMLDOMNode : IDispatch {
    STDMETHOD(get_nodeName)(BSTR* name) = 0;
    // Null for elements and documents; the text of text, comment, attribute and PI nodes.
    STDMETHOD(get_nodeValue)(VARIANT* value) = 0;
    STDMETHOD(get_nodeType)(DOMNodeType* type) = 0;
    STDMETHOD(get_parentNode)(IXMLDOMNode** parent) = 0;
    STDMETHOD(get_childNodes)(IXMLDOMNodeList** children) = 0;
    STDMETHOD(get_firstChild)(IXMLDOMNode** child) = 0;
    STDMETHOD(get_lastChild)(IXMLDOMNode** child) = 0;
    STDMETHOD(get_previousSibling)(IXMLDOMNode** sibling) = 0;
    STDMETHOD(get_nextSibling)(IXMLDOMNode** sibling) = 0;
    STDMETHOD(get_attributes)(IXMLDOMNamedNodeMap** attributes) = 0;
    STDMETHOD(hasChildNodes)(VARIANT_BOOL* has) = 0;
    // The text of the node and its descendants, without leading and trailing white space.
    STDMETHOD(get_text)(BSTR* text) = 0;
    // With a dt:dt datatype of urn:schemas-microsoft-com:datatypes: bin.hex and bin.base64 give a byte array
    // (VT_ARRAY | VT_UI1), int/i4, ui4 and boolean their numbers; otherwise the text.
    STDMETHOD(get_nodeTypedValue)(VARIANT* value) = 0;
    STDMETHOD(get_dataType)(VARIANT* dataType) = 0;
    STDMETHOD(get_xml)(BSTR* xml) = 0;
};
TELVAR_DECLARE_UUID(IXMLDOMNode, IID_IXMLDOMNode);

struct IXMLDOMNodeList : IDispatch {
    STDMETHOD(get_item)(long index, IXMLDOMNode** item) = 0;
    STDMETHOD(get_length)(long* length) = 0;
    STDMETHOD(nextNode)(IXMLDOMNode** next) = 0;
    STDMETHOD(reset)() = 0;
};
TELVAR_DECLARE_UUID(IXMLDOMNodeList, IID_IXMLDOMNodeList);

// Attributes in document order; namespace declarations ("xmlns", "xmlns:x") come first.
struct IXMLDOMNamedNodeMap : IDispatch {
    STDMETHOD(getNamedItem)(BSTR name, IXMLDOMNode** item) = 0;
    STDMETHOD(get_item)(long index, IXMLDOMNode** item) = 0;
    STDMETHOD(get_length)(long* length) = 0;
    STDMETHOD(nextNode)(IXMLDOMNode** next) = 0;
    STDMETHOD(reset)() = 0;
};
TELVAR_DECLARE_UUID(IXMLDOMNamedNodeMap, IID_IXMLDOMNamedNodeMap);

struct IXMLDOMElement : IXMLDOMNode {
    STDMETHOD(get_tagName)(BSTR* name) = 0;
    // The value as text, or a null VARIANT and S_FALSE when the element has no such attribute.
    STDMETHOD(getAttribute)(BSTR name, VARIANT* value) = 0;
};
TELVAR_DECLARE_UUID(IXMLDOMElement, IID_IXMLDOMElement);

struct IXMLDOMParseError : IDispatch {
    STDMETHOD(get_errorCode)(long* code) = 0;
    STDMETHOD(get_reason)(BSTR* reason) = 0;
    STDMETHOD(get_line)(long* line) = 0;
    STDMETHOD(get_linepos)(long* pos) = 0;
};
TELVAR_DECLARE_UUID(IXMLDOMParseError, IID_IXMLDOMParseError);

struct IXMLDOMDocument : IXMLDOMNode {
    STDMETHOD(get_documentElement)(IXMLDOMElement** element) = 0;
    // A path (VT_BSTR) read synchronously; a missing or ill-formed file is S_FALSE with the flag false and
    // the reason in parseError. External entities and URLs are not fetched.
    STDMETHOD(load)(VARIANT source, VARIANT_BOOL* isSuccessful) = 0;
    STDMETHOD(loadXML)(BSTR xml, VARIANT_BOOL* isSuccessful) = 0;
    STDMETHOD(get_parseError)(IXMLDOMParseError** error) = 0;
    STDMETHOD(get_async)(VARIANT_BOOL* async) = 0;
    STDMETHOD(put_async)(VARIANT_BOOL async) = 0;
    STDMETHOD(get_preserveWhiteSpace)(VARIANT_BOOL* preserve) = 0;
    STDMETHOD(put_preserveWhiteSpace)(VARIANT_BOOL preserve) = 0;
    STDMETHOD(get_validateOnParse)(VARIANT_BOOL* validate) = 0;
    STDMETHOD(put_validateOnParse)(VARIANT_BOOL validate) = 0;
    STDMETHOD(get_resolveExternals)(VARIANT_BOOL* resolve) = 0;
    STDMETHOD(put_resolveExternals)(VARIANT_BOOL resolve) = 0;
};
TELVAR_DECLARE_UUID(IXMLDOMDocument, IID_IXMLDOMDocument);

class DOMDocument;
TELVAR_DECLARE_UUID(DOMDocument, CLSID_DOMDocument);

#if __has_include("comdef.h")
#include "comdef.h"
_COM_SMARTPTR_TYPEDEF(IXMLDOMNode, IID_IXMLDOMNode);
_COM_SMARTPTR_TYPEDEF(IXMLDOMNodeList, IID_IXMLDOMNodeList);
_COM_SMARTPTR_TYPEDEF(IXMLDOMNamedNodeMap, IID_IXMLDOMNamedNodeMap);
_COM_SMARTPTR_TYPEDEF(IXMLDOMElement, IID_IXMLDOMElement);
_COM_SMARTPTR_TYPEDEF(IXMLDOMParseError, IID_IXMLDOMParseError);
_COM_SMARTPTR_TYPEDEF(IXMLDOMDocument, IID_IXMLDOMDocument);
#endif
