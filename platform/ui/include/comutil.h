// The compiler's COM support classes: _com_error, _bstr_t and _variant_t.
#pragma once

#include "oleauto.h"

#include <string>

// Wraps an HRESULT, a BSTR and a VARIANT in C++ classes. Failures travel as _com_error:
// _com_issue_error raises it, and so does a failed _variant_t::ChangeType. A _variant_t can be
// built from a _bstr_t and converted back to one.
class _com_error {
public:
    explicit _com_error(HRESULT hr) : m_hr(hr) {}
    HRESULT Error() const { return m_hr; }
    // Keeps the low 16 bits of the code, so 0x80020005 gives 5.
    WORD WCode() const { return HRESULT_CODE(m_hr); }
    // The system's text for the code, or "Unknown error 0x...".
    const wchar_t* ErrorMessage() const;

private:
    HRESULT m_hr;
    mutable std::wstring m_message;
};

// Raises _com_error(hr).
[[noreturn]] void _com_issue_error(HRESULT hr);

class _bstr_t {
public:
    _bstr_t() = default;
    _bstr_t(const wchar_t* s);
    _bstr_t(const char* s);
    _bstr_t(BSTR s, bool copy);
    _bstr_t(const _bstr_t& other);
    _bstr_t& operator=(const _bstr_t& other);
    ~_bstr_t();
    // Hands out the held buffer itself, which is null when there is no string, so the caller must
    // not free it.
    operator const wchar_t*() const { return m_bstr; }
    operator wchar_t*() const { return m_bstr; }
    operator const char*() const;
    BSTR GetBSTR() const { return m_bstr; }
    unsigned int length() const { return SysStringLen(m_bstr); }
    // Passing the length keeps embedded nulls; the caller owns the result and frees it with
    // SysFreeString.
    BSTR copy() const { return SysAllocStringLen(m_bstr, length()); }
    void Attach(BSTR s);
    BSTR Detach();
    _bstr_t& operator+=(const _bstr_t& other);
    bool operator==(const _bstr_t& other) const;
    bool operator!=(const _bstr_t& other) const { return !(*this == other); }
    // Tests the pointer, so an allocated string of length zero still gives false.
    bool operator!() const { return !m_bstr; }

private:
    BSTR m_bstr = nullptr;
    mutable std::string m_narrow;
};

class _variant_t : public VARIANT {
public:
    // VARIANT has no constructor, so without this the destructor would clear an indeterminate vt.
    _variant_t() { VariantInit(this); }
    _variant_t(const VARIANT& v);
    _variant_t(const _variant_t& v);
    _variant_t(VARIANT& v, bool copy);
    _variant_t(long v, VARTYPE vt = VT_I4);
    _variant_t(int v) : _variant_t(static_cast<long>(v)) {}
    _variant_t(unsigned long v);
    _variant_t(short v);
    _variant_t(unsigned short v);
    _variant_t(BYTE v);
    _variant_t(bool v);
    _variant_t(double v);
    _variant_t(const wchar_t* s);
    _variant_t(const char* s);
    _variant_t(const _bstr_t& s);
    _variant_t& operator=(const _variant_t& v);
    _variant_t& operator=(const VARIANT& v);
    ~_variant_t() { VariantClear(this); }
    // Leaves the value VT_EMPTY, so the destructor's later VariantClear finds nothing to release.
    void Clear() { VariantClear(this); }
    // Converts in place (or from `src`); raises _com_error on failure.
    void ChangeType(VARTYPE vt, const _variant_t* src = nullptr);
    void Attach(VARIANT& v);
    VARIANT Detach();
    operator long() const;
    operator unsigned long() const;
    operator short() const;
    operator unsigned short() const;
    operator BYTE() const;
    operator bool() const;
    operator double() const;
    operator _bstr_t() const;
};
