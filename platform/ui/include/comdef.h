// COM smart pointers over the support classes.
#pragma once

#include "comutil.h"

// Owns one COM reference at a time through a raw pointer: construction or assignment from a plain
// pointer adds a reference, and the destructor gives it back. Conversion from another interface,
// CreateInstance and Attach instead take over a reference that was already counted. Detach hands
// the reference to the caller without releasing it.
template <class I>
class _com_ptr_t {
public:
    _com_ptr_t() = default;
    _com_ptr_t(I* p) : m_p(p) {
        if (m_p)
            m_p->AddRef();
    }
    _com_ptr_t(I* p, bool addRef) : m_p(p) {
        if (m_p && addRef)
            m_p->AddRef();
    }
    _com_ptr_t(const _com_ptr_t& o) : _com_ptr_t(o.m_p) {}
    // Another interface: asks it for this one (null when it has none).
    template <class J>
    _com_ptr_t(const _com_ptr_t<J>& o) {
        if (o)
            o->QueryInterface(TelvarUuid<I>::Get(), reinterpret_cast<void**>(&m_p));
    }
    _com_ptr_t(std::nullptr_t) {}
    ~_com_ptr_t() { Release(); }
    _com_ptr_t& operator=(const _com_ptr_t& o) {
        // AddRef comes before Release so that self-assignment cannot drop the last reference.
        if (o.m_p)
            o.m_p->AddRef();
        Release();
        m_p = o.m_p;
        return *this;
    }
    _com_ptr_t& operator=(I* p) {
        if (p)
            p->AddRef();
        Release();
        m_p = p;
        return *this;
    }
    HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer = nullptr, DWORD ctx = CLSCTX_ALL) {
        // CoCreateInstance writes straight into m_p, so the held reference has to go first.
        Release();
        return CoCreateInstance(clsid, outer, ctx, TelvarUuid<I>::Get(), reinterpret_cast<void**>(&m_p));
    }
    template <class J>
    HRESULT QueryInterface(REFIID iid, J** out) const {
        return m_p ? m_p->QueryInterface(iid, reinterpret_cast<void**>(out)) : E_POINTER;
    }
    void Release() {
        if (m_p) {
            m_p->Release();
            m_p = nullptr;
        }
    }
    void Attach(I* p) {
        Release();
        m_p = p;
    }
    I* Detach() {
        I* p = m_p;
        m_p = nullptr;
        return p;
    }
    I* GetInterfacePtr() const { return m_p; }
    I* operator->() const {
        if (!m_p)
            _com_issue_error(E_POINTER);
        return m_p;
    }
    operator I*() const { return m_p; }
    // Releases first because the address serves as an out parameter, and the callee overwrites the
    // pointer without looking at it.
    I** operator&() {
        Release();
        return &m_p;
    }
    explicit operator bool() const { return m_p != nullptr; }

private:
    I* m_p = nullptr;
};

#define _COM_SMARTPTR_TYPEDEF(Interface, iid) typedef _com_ptr_t<Interface> Interface##Ptr
