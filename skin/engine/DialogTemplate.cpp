// The DLGTEMPLATEEX frame of a skinned dialog, built from its dialog element's attributes.
#include "skin/engine/SkinResources.h"

#include <telvar/Utf16.h>

namespace {

class Writer {
public:
    explicit Writer(std::vector<BYTE>& out) : m_out(out) {}
    void U8(BYTE v) { m_out.push_back(v); }
    void U16(WORD v) {
        U8(static_cast<BYTE>(v));
        U8(static_cast<BYTE>(v >> 8));
    }
    void U32(DWORD v) {
        U16(static_cast<WORD>(v));
        U16(static_cast<WORD>(v >> 16));
    }
    // Padding is counted from the start of the buffer, so the buffer must begin with the template
    // itself. The text ends in a zero word, so an empty string is just that word.
    void Text(const std::wstring& s) {
        if (m_out.size() % 2)
            U8(0);
        for (char b : Platform::EncodeUtf16LE(s))
            U8(static_cast<BYTE>(b));
        U16(0);
    }

private:
    std::vector<BYTE>& m_out;
};

// The attribute converted to vt; an attribute that does not convert counts as absent.
bool Read(const CSkinNode& node, const wchar_t* name, VARTYPE vt, _variant_t& out) {
    _variant_t raw;
    if (node.GetAttribute(name, &raw) != S_OK)
        return false;
    // The conversion also fails on a value out of range: a width of 40000 does not fit VT_I2, so
    // the caller keeps its 0.
    return SUCCEEDED(VariantChangeType(&out, &raw, 0, vt));
}

}  // namespace

// Builds the template once; later calls return the same bytes, and the pointer holds only while
// m_template is left alone. Without nodes the result is null and nothing is stored.
const BYTE* CSkinDialogData::GetTemplate() {
    if (!m_template.empty())
        return m_template.data();
    if (m_nodes.empty())
        return nullptr;
    const CSkinNode& node = m_nodes[0];
    DWORD helpId = 0, exStyle = 0, style = 0;
    SHORT x = 0, y = 0, cx = 0, cy = 0;
    WORD pointsize = 0, weight = 0;
    BYTE italic = 0, charset = 0;
    std::wstring title, typeface;
    bool hasTypeface = false;
    _variant_t v;
    if (Read(node, L"help_id", VT_UI4, v))
        helpId = v.ulVal;
    if (Read(node, L"style_ex", VT_UI4, v))
        exStyle = v.ulVal;
    if (Read(node, L"style", VT_UI4, v))
        style = v.ulVal;
    if (Read(node, L"left", VT_I2, v))
        x = v.iVal;
    if (Read(node, L"top", VT_I2, v))
        y = v.iVal;
    if (Read(node, L"width", VT_I2, v))
        cx = v.iVal;
    if (Read(node, L"height", VT_I2, v))
        cy = v.iVal;
    if (Read(node, L"caption", VT_BSTR, v))
        title.assign(v.bstrVal, SysStringLen(v.bstrVal));
    if (Read(node, L"font_pointsize", VT_UI2, v))
        pointsize = v.uiVal;
    if (Read(node, L"font_weight", VT_UI2, v))
        weight = v.uiVal;
    if (Read(node, L"font_italic", VT_UI1, v))
        italic = v.bVal;
    if (Read(node, L"font_charset", VT_UI1, v))
        charset = v.bVal;
    if (Read(node, L"font_typeface", VT_BSTR, v)) {
        hasTypeface = true;
        typeface.assign(v.bstrVal, SysStringLen(v.bstrVal));
    }
    // DS_FIXEDSYS would replace any face but the shell dialog font.
    if (hasTypeface && (style & 0x48) && typeface != L"MS Shell Dlg")
        style &= ~0x08u;

    // The style must be settled before this point, because it is written here and tested again for
    // the font block: 0x48 with the face Tahoma becomes 0x40, and the font still follows.
    Writer w(m_template);
    w.U16(1);
    w.U16(0xFFFF);
    w.U32(helpId);
    w.U32(exStyle);
    w.U32(style);
    w.U16(0);
    w.U16(static_cast<WORD>(x));
    w.U16(static_cast<WORD>(y));
    w.U16(static_cast<WORD>(cx));
    w.U16(static_cast<WORD>(cy));
    // An empty menu and an empty class take one zero word each, meaning no menu and the standard
    // dialog class. They sit at bytes 26 and 28, so the title starts at byte 30.
    w.Text(L"");
    w.Text(L"");
    w.Text(title);
    if (style & 0x48) {
        w.U16(pointsize);
        w.U16(weight);
        w.U8(italic);
        w.U8(charset);
        w.Text(typeface);
    }
    return m_template.data();
}
