// The class library's core (library platform_ui): run-time classes, strings, exceptions, files and archives.
// Written for the programs' use of it; the behaviour they rely on is the one of the Windows class library.
#pragma once

#include <windows.h>

#include <telvar/Resources.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <type_traits>

#ifndef AFXAPI
#define AFXAPI
#define AFX_CDECL
#define PASCAL
#define AFX_NOVTABLE
#define AFX_STATIC static
#define AFX_COMDAT
#endif
// The argument is dropped unevaluated, so a call with a side effect must not stand inside ASSERT.
// VERIFY still evaluates its argument and discards the result.
#define ASSERT(f) ((void)0)
#define VERIFY(f) ((void)(f))
#define ASSERT_VALID(p) ((void)0)
#define TRACE(...) ((void)0)
#define TRACE0(s) ((void)0)
#define DEBUG_NEW new
#define UNUSED_ALWAYS(x) (void)(x)
#ifndef _countof
// Works for real arrays only. A pointer, including an array parameter, would give the pointer's
// size divided by the element's.
#define _countof(a) (sizeof(a) / sizeof((a)[0]))
#endif

class CObject;
class CArchive;
class CDumpContext;

// ---- run-time classes
struct CRuntimeClass {
    // The IMPLEMENT_ macros fill these fields by position, so their order here must match the
    // initialiser in IMPLEMENT_RUNTIMECLASS.
    LPCSTR m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;  // 0xFFFF: not serialisable
    // Null for classes made with IMPLEMENT_DYNAMIC, which may be abstract or lack a default
    // constructor.
    CObject*(PASCAL* m_pfnCreateObject)();
    // The base is reached through a function, so a descriptor holds nothing but constants and does
    // not depend on the base's descriptor being set up first.
    CRuntimeClass*(PASCAL* m_pfnGetBaseClass)();
    CRuntimeClass* m_pNextClass;

    // Null for a class without DECLARE_DYNCREATE.
    CObject* CreateObject();
    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
    // Classes registered by IMPLEMENT_DYNAMIC and its kin in the program, by exact name.
    static CRuntimeClass* PASCAL FromName(LPCSTR lpszClassName);
    static CRuntimeClass* PASCAL FromName(LPCWSTR lpszClassName);
    static CObject* PASCAL CreateObject(LPCSTR lpszClassName);
    static CObject* PASCAL CreateObject(LPCWSTR lpszClassName);
};

// Files a run-time class for FromName; one static object per IMPLEMENT_ macro.
struct AFX_CLASSINIT {
    // Keeps to the static initialisation phase: the macro's object runs this constructor before
    // main or while a module loads. A FromName call made from another static constructor may
    // therefore come too early to see the class.
    explicit AFX_CLASSINIT(CRuntimeClass* pNewClass);
};

// Calls a static member, so it needs only the class name and no object. For the class of a live
// object use the virtual GetRuntimeClass.
#define RUNTIME_CLASS(class_name) (class_name::GetThisClass())

// Goes inside the class body and leaves the access at public, so members that follow need their
// own access label. The override means that the class must derive from CObject, directly or not.
#define DECLARE_DYNAMIC(class_name)                  \
public:                                              \
    static CRuntimeClass class##class_name;          \
    static CRuntimeClass* PASCAL GetThisClass();     \
    CRuntimeClass* GetRuntimeClass() const override; \
                                                     \
protected:                                           \
    static CRuntimeClass* PASCAL _GetBaseClass();    \
                                                     \
public:
#define DECLARE_DYNCREATE(class_name) \
    DECLARE_DYNAMIC(class_name)       \
    static CObject* PASCAL CreateObject();
// The friend operator takes a reference to a pointer of the exact class, because a derived pointer
// cannot bind to the CObject*& of the archive's own operator.
#define DECLARE_SERIAL(class_name) \
    DECLARE_DYNCREATE(class_name)  \
    friend CArchive& AFXAPI operator>>(CArchive& ar, class_name*& pOb);

// Defines what DECLARE_DYNAMIC declared, so it belongs in exactly one source file per class. For
// CFileException the descriptor gets the name "CFileException", its sizeof, the schema, the
// creator and the base getter. The final static object passes the descriptor on for registration.
#define IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, pfnNew)                          \
    CRuntimeClass* PASCAL class_name::_GetBaseClass() {                                               \
        return RUNTIME_CLASS(base_class_name);                                                        \
    }                                                                                                 \
    CRuntimeClass class_name::class##class_name = {#class_name, sizeof(class class_name),   wSchema,  \
                                                   pfnNew,      &class_name::_GetBaseClass, nullptr}; \
    CRuntimeClass* PASCAL class_name::GetThisClass() {                                                \
        return &class_name::class##class_name;                                                        \
    }                                                                                                 \
    CRuntimeClass* class_name::GetRuntimeClass() const {                                              \
        return &class_name::class##class_name;                                                        \
    }                                                                                                 \
    static AFX_CLASSINIT _init_##class_name(&class_name::class##class_name);
// Schema 0xFFFF and a null creator: the class can be identified at run time but neither created by
// name nor serialised.
#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
    IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, nullptr)
// The creator is a member, so a protected default constructor is enough, but there has to be one.
#define IMPLEMENT_DYNCREATE(class_name, base_class_name) \
    CObject* PASCAL class_name::CreateObject() {         \
        return new class_name;                           \
    }                                                    \
    IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, 0xFFFF, class_name::CreateObject)
// The operator hands the expected class to ReadObject and then casts without a check of its own,
// so the type of pOb rests on what ReadObject returns.
#define IMPLEMENT_SERIAL(class_name, base_class_name, wSchema)                             \
    CObject* PASCAL class_name::CreateObject() {                                           \
        return new class_name;                                                             \
    }                                                                                      \
    IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, wSchema, class_name::CreateObject) \
    CArchive& AFXAPI operator>>(CArchive& ar, class_name*& pOb) {                          \
        pOb = static_cast<class_name*>(ar.ReadObject(RUNTIME_CLASS(class_name)));          \
        return ar;                                                                         \
    }

// ---- the root of the hierarchy
class CObject {
public:
    // In the order of the virtual table the programs' classes extend.
    virtual CRuntimeClass* GetRuntimeClass() const;
    // Virtual because objects are handled and deleted through CObject pointers, as with those
    // CreateObject returns.
    virtual ~CObject() = default;
    virtual void Serialize(CArchive& ar);
    virtual void AssertValid() const {}
    virtual void Dump(CDumpContext& dc) const;

    BOOL IsSerializable() const;
    BOOL IsKindOf(const CRuntimeClass* pClass) const;
    // Declared by hand, since DECLARE_DYNAMIC would mark GetRuntimeClass as an override and ask
    // for a base class, and the root has neither.
    static CRuntimeClass classCObject;
    static CRuntimeClass* PASCAL GetThisClass();

protected:
    CObject() = default;

private:
    // Copying is deleted here and so is not generated for derived classes either; pass them by
    // pointer or reference.
    CObject(const CObject&) = delete;
    void operator=(const CObject&) = delete;
};

// Gives null for a null object and for one of another class. The object expression appears three
// times in the expansion, so it should have no side effects.
#define DYNAMIC_DOWNCAST(class_name, object) \
    ((object) && (object)->IsKindOf(RUNTIME_CLASS(class_name)) ? static_cast<class_name*>(object) : nullptr)
// No run-time check takes place; the caller must already know the object's class.
#define STATIC_DOWNCAST(class_name, object) (static_cast<class_name*>(object))

// Accepts dump output and throws it away. Each operator returns the context so that chained
// expressions compile.
class CDumpContext {
public:
    CDumpContext& operator<<(LPCSTR) { return *this; }
    CDumpContext& operator<<(LPCWSTR) { return *this; }
    CDumpContext& operator<<(int) { return *this; }
};
extern CDumpContext afxDump;

// ---- strings
// Text conversion and Windows printf formats for CStringT (%s follows the string's own width, %S the other
// one, %hs and %ls fix it, %I64d and %Iu are 64-bit and pointer-sized).
namespace AfxString {
std::wstring Widen(const char* s, int n = -1);
std::string Narrow(const wchar_t* s, int n = -1);
std::wstring FormatV(const wchar_t* format, va_list args);
std::string FormatV(const char* format, va_list args);
// Compares by code units, without regard to locale, and needs two valid pointers; CStringT
// replaces null by an empty string before it calls.
inline int Compare(const char* a, const char* b) {
    return strcmp(a, b);
}
inline int Compare(const wchar_t* a, const wchar_t* b) {
    return wcscmp(a, b);
}
int CompareNoCase(const char* a, const char* b);
int CompareNoCase(const wchar_t* a, const wchar_t* b);
inline size_t Length(const char* s) {
    return s ? strlen(s) : 0;
}
inline size_t Length(const wchar_t* s) {
    return s ? wcslen(s) : 0;
}
// Brings text of either width to a string of T. A negative n means up to the terminator, and a
// null pointer gives an empty string whatever n is. Only the four specialisations for char and
// wchar_t have bodies, so the choice between copying and converting is made at compile time.
template <class T>
std::basic_string<T> From(const char* s, int n = -1);
template <>
inline std::string From<char>(const char* s, int n) {
    // With an explicit count the characters are taken as they are, embedded NULs included, and n
    // of them must be readable.
    return s ? (n < 0 ? std::string(s) : std::string(s, static_cast<size_t>(n))) : std::string();
}
template <>
inline std::wstring From<wchar_t>(const char* s, int n) {
    return s ? Widen(s, n) : std::wstring();
}
template <class T>
std::basic_string<T> From(const wchar_t* s, int n = -1);
template <>
inline std::wstring From<wchar_t>(const wchar_t* s, int n) {
    return s ? (n < 0 ? std::wstring(s) : std::wstring(s, static_cast<size_t>(n))) : std::wstring();
}
template <>
inline std::string From<char>(const wchar_t* s, int n) {
    return s ? Narrow(s, n) : std::string();
}
}  // namespace AfxString

// A string of either width over std::basic_string, with int lengths and -1 for "not found".
// Positions given to Left, Mid, Find and Insert are clamped instead of throwing, and null text
// counts as empty in assignment, += and comparison.
template <class T>
class CStringT {
public:
    typedef T XCHAR;
    typedef T* PXSTR;
    typedef const T* PCXSTR;
    // The other character width. Overloads on PCYSTR convert, so a narrow literal can be given to
    // a wide string and the reverse.
    typedef typename std::conditional<sizeof(T) == 1, wchar_t, char>::type YCHAR;
    typedef const YCHAR* PCYSTR;

    CStringT() = default;
    CStringT(const CStringT& s) = default;
    CStringT(CStringT&& s) noexcept = default;
    CStringT(PCXSTR s) { Assign(s); }
    CStringT(PCYSTR s) { Assign(s); }
    // The counted constructors go straight to From and do not pass through Assign, so a resource
    // id is not recognised here and s must be real text or null.
    CStringT(PCXSTR s, int n) : m_s(AfxString::From<T>(s, n)) {}
    CStringT(PCYSTR s, int n) : m_s(AfxString::From<T>(s, n)) {}
    CStringT(const CStringT<YCHAR>& s) : m_s(AfxString::From<T>(s.GetString(), s.GetLength())) {}
    // A zero or negative repeat gives an empty string; cast directly, a negative one would become
    // a huge size.
    CStringT(T ch, int repeat = 1) : m_s(static_cast<size_t>(repeat > 0 ? repeat : 0), ch) {}
    CStringT(const std::basic_string<T>& s) : m_s(s) {}

    CStringT& operator=(const CStringT& s) = default;
    CStringT& operator=(CStringT&& s) noexcept = default;
    CStringT& operator=(PCXSTR s) {
        Assign(s);
        return *this;
    }
    CStringT& operator=(PCYSTR s) {
        Assign(s);
        return *this;
    }
    CStringT& operator=(const CStringT<YCHAR>& s) {
        m_s = AfxString::From<T>(s.GetString(), s.GetLength());
        return *this;
    }
    CStringT& operator=(T ch) {
        m_s.assign(1, ch);
        return *this;
    }

    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    PCXSTR GetString() const { return m_s.c_str(); }
    // Lets the string stand wherever a text pointer is expected; the pointer holds until the
    // string is next changed or destroyed. No such conversion happens for the variable arguments
    // of Format, so a string passed there needs an explicit cast.
    operator PCXSTR() const { return m_s.c_str(); }
    // The index is not checked. It may run from 0 up to the length, where the terminator is
    // returned.
    T GetAt(int i) const { return m_s[static_cast<size_t>(i)]; }
    T operator[](int i) const { return m_s[static_cast<size_t>(i)]; }
    void SetAt(int i, T ch) { m_s[static_cast<size_t>(i)] = ch; }

    // A writable buffer of at least n characters (and its terminator); ReleaseBuffer(-1) takes the text up
    // to the first NUL.
    PXSTR GetBuffer(int n = 0) {
        // Only grows, and the growth changes the length at once: "abc" after GetBuffer(260)
        // reports 260 until ReleaseBuffer cuts it back to the text. Skipping the release leaves
        // the NUL padding in the string.
        if (n > GetLength())
            m_s.resize(static_cast<size_t>(n));
        return m_s.data();
    }
    // Unlike GetBuffer this also shortens, and the length given is meant to stay.
    PXSTR GetBufferSetLength(int n) {
        m_s.resize(static_cast<size_t>(n > 0 ? n : 0));
        return m_s.data();
    }
    void ReleaseBuffer(int n = -1) {
        // The scan cannot leave the string, because basic_string keeps a terminator behind its
        // last character. A buffer filled without a NUL therefore keeps its full length.
        if (n < 0)
            n = static_cast<int>(AfxString::Length(m_s.c_str()));
        m_s.resize(static_cast<size_t>(n));
    }
    void ReleaseBufferSetLength(int n) { ReleaseBuffer(n); }
    void FreeExtra() { m_s.shrink_to_fit(); }
    void Preallocate(int n) { m_s.reserve(static_cast<size_t>(n)); }

    CStringT& operator+=(const CStringT& s) {
        m_s += s.m_s;
        return *this;
    }
    CStringT& operator+=(PCXSTR s) {
        if (s)
            m_s += s;
        return *this;
    }
    CStringT& operator+=(PCYSTR s) {
        // The conversion turns null into an empty string, so this overload needs no null test like
        // the one above.
        m_s += AfxString::From<T>(s);
        return *this;
    }
    CStringT& operator+=(T ch) {
        m_s += ch;
        return *this;
    }
    void Append(PCXSTR s) { *this += s; }
    // Appends exactly n characters without looking for a terminator, so s must not be null and n
    // must not be negative.
    void Append(PCXSTR s, int n) { m_s.append(s, static_cast<size_t>(n)); }
    void AppendChar(T ch) { m_s += ch; }

    // Null compares as an empty string, so an empty CStringT equals a null pointer. The sign of
    // the result gives the order.
    int Compare(PCXSTR s) const { return AfxString::Compare(m_s.c_str(), s ? s : Nul()); }
    int CompareNoCase(PCXSTR s) const { return AfxString::CompareNoCase(m_s.c_str(), s ? s : Nul()); }
    int Collate(PCXSTR s) const { return Compare(s); }

    // Asking for more than there is gives the whole string and a negative count gives an empty
    // one.
    CStringT Left(int n) const { return m_s.substr(0, static_cast<size_t>(Clamp(n))); }
    CStringT Right(int n) const {
        // Clamped first, because the subtraction below is unsigned and would wrap for a count
        // above the length. "hello" with n = 2 starts at 3 and gives "lo".
        n = Clamp(n);
        return m_s.substr(m_s.size() - static_cast<size_t>(n));
    }
    CStringT Mid(int first) const { return Mid(first, GetLength()); }
    CStringT Mid(int first, int n) const {
        // substr throws when the start lies past the end, so the start is clamped, while an
        // overlong count is cut by substr itself. Mid(10, 2) of "abc" becomes substr(3, 2), which
        // is empty.
        first = Clamp(first);
        n = n < 0 ? 0 : n;
        return m_s.substr(static_cast<size_t>(first), static_cast<size_t>(n));
    }
    CStringT SpanIncluding(PCXSTR set) const { return Left(static_cast<int>(m_s.find_first_not_of(set))); }
    CStringT SpanExcluding(PCXSTR set) const { return Left(static_cast<int>(m_s.find_first_of(set))); }

    // The result counts from the beginning of the string and not from start: searching "abcabc"
    // for 'a' from 1 gives 3.
    int Find(T ch, int start = 0) const { return Pos(m_s.find(ch, static_cast<size_t>(Clamp(start)))); }
    int Find(PCXSTR s, int start = 0) const { return Pos(m_s.find(s, static_cast<size_t>(Clamp(start)))); }
    int ReverseFind(T ch) const { return Pos(m_s.rfind(ch)); }
    int FindOneOf(PCXSTR set) const { return Pos(m_s.find_first_of(set)); }

    int Replace(T from, T to) {
        int n = 0;
        for (auto& c : m_s)
            if (c == from) {
                c = to;
                ++n;
            }
        return n;
    }
    // Returns the number of replacements. An empty or null pattern changes nothing, since it would
    // match at every position, and a null replacement deletes the matches.
    int Replace(PCXSTR from, PCXSTR to) {
        size_t len = AfxString::Length(from);
        if (!len)
            return 0;
        std::basic_string<T> with = to ? to : Nul();
        int n = 0;
        // The search goes on behind the inserted text, so a replacement that contains the pattern
        // cannot loop. Replacing "a" by "aa" in "aba" gives "aabaa" and the count 2.
        for (size_t at = m_s.find(from); at != std::basic_string<T>::npos;
             at = m_s.find(from, at + with.size())) {
            m_s.replace(at, len, with);
            ++n;
        }
        return n;
    }
    int Remove(T ch) {
        size_t before = m_s.size();
        // std::remove only moves the kept characters to the front; erase then drops the leftover
        // tail, whose size is the count returned.
        m_s.erase(std::remove(m_s.begin(), m_s.end(), ch), m_s.end());
        return static_cast<int>(before - m_s.size());
    }
    // Returns the new length, not the position. A position past the end appends and a negative one
    // inserts at the front.
    int Insert(int at, T ch) {
        m_s.insert(static_cast<size_t>(Clamp(at)), 1, ch);
        return GetLength();
    }
    int Insert(int at, PCXSTR s) {
        m_s.insert(static_cast<size_t>(Clamp(at)), s ? s : Nul());
        return GetLength();
    }
    // A position outside the string or a count below 1 changes nothing, and a count past the end
    // stops there: "hello" with Delete(3, 10) becomes "hel" and returns 3.
    int Delete(int at, int n = 1) {
        if (at >= 0 && at < GetLength() && n > 0)
            m_s.erase(static_cast<size_t>(at), static_cast<size_t>(n));
        return GetLength();
    }

    CStringT& TrimLeft() {
        size_t i = 0;
        while (i < m_s.size() && IsSpace(m_s[i]))
            ++i;
        m_s.erase(0, i);
        return *this;
    }
    CStringT& TrimRight() {
        while (!m_s.empty() && IsSpace(m_s.back()))
            m_s.pop_back();
        return *this;
    }
    // The right end goes first, so that the erase at the front has fewer characters to move.
    CStringT& Trim() { return TrimRight().TrimLeft(); }
    // When the string holds nothing but ch, the search gives npos and erase(0, npos) empties it,
    // so no separate case is needed.
    CStringT& TrimLeft(T ch) {
        m_s.erase(0, m_s.find_first_not_of(ch));
        return *this;
    }
    CStringT& TrimRight(T ch) {
        // Finds the last character to keep and erases from the one after it. In "ab--" trimmed of
        // '-' that is index 1, so the erase starts at 2; with nothing to keep it starts at 0.
        size_t at = m_s.find_last_not_of(ch);
        m_s.erase(at == std::basic_string<T>::npos ? 0 : at + 1);
        return *this;
    }
    CStringT& TrimLeft(PCXSTR set) {
        m_s.erase(0, m_s.find_first_not_of(set));
        return *this;
    }
    CStringT& TrimRight(PCXSTR set) {
        size_t at = m_s.find_last_not_of(set);
        m_s.erase(at == std::basic_string<T>::npos ? 0 : at + 1);
        return *this;
    }
    CStringT& Trim(T ch) { return TrimRight(ch).TrimLeft(ch); }
    CStringT& Trim(PCXSTR set) { return TrimRight(set).TrimLeft(set); }
    CStringT& MakeUpper() {
        // Works on one code unit at a time, following the C locale functions, so the length stays
        // the same. The cast to unsigned char matters because toupper is undefined for negative
        // values, which bytes above 0x7F would be where char is signed.
        for (auto& c : m_s)
            c = static_cast<T>(sizeof(T) == 1 ? toupper(static_cast<unsigned char>(c)) : towupper(c));
        return *this;
    }
    CStringT& MakeLower() {
        for (auto& c : m_s)
            c = static_cast<T>(sizeof(T) == 1 ? tolower(static_cast<unsigned char>(c)) : towlower(c));
        return *this;
    }
    CStringT& MakeReverse() {
        std::reverse(m_s.begin(), m_s.end());
        return *this;
    }
    // The next token after `start` (moved past it); an empty string and start -1 when none is left.
    CStringT Tokenize(PCXSTR delims, int& start) const {
        // Also ends the walk after the last token, since start is then one past the length. Once
        // start is -1, further calls keep returning an empty string.
        if (start < 0 || start >= GetLength()) {
            start = -1;
            return CStringT();
        }
        // Leading delimiters are skipped, so runs of them produce no empty tokens. With "a,,b" and
        // ",", the first call returns "a" and sets start to 2, the second returns "b" and sets it
        // to 5, and the third sets -1.
        size_t b = m_s.find_first_not_of(delims, static_cast<size_t>(start));
        if (b == std::basic_string<T>::npos) {
            start = -1;
            return CStringT();
        }
        size_t e = m_s.find_first_of(delims, b);
        if (e == std::basic_string<T>::npos)
            e = m_s.size();
        start = static_cast<int>(e + 1);
        return m_s.substr(b, e - b);
    }

    // The new text is built completely before it replaces the old, so an argument may point into
    // this same string.
    void Format(PCXSTR format, ...) {
        va_list args;
        va_start(args, format);
        m_s = AfxString::FormatV(format, args);
        va_end(args);
    }
    void Format(UINT nFormatID, ...);
    void AppendFormat(PCXSTR format, ...) {
        va_list args;
        va_start(args, format);
        m_s += AfxString::FormatV(format, args);
        va_end(args);
    }
    // The list is used up by the call; the caller still owns it and must end it with va_end.
    void FormatV(PCXSTR format, va_list args) { m_s = AfxString::FormatV(format, args); }
    void AppendFormatV(PCXSTR format, va_list args) { m_s += AfxString::FormatV(format, args); }
    void AppendFormat(UINT nFormatID, ...);
    // The string resource of the program's resource module; FALSE (string unchanged) when there is none.
    // A loaded skin answers first, whatever the instance handle names.
    BOOL LoadString(UINT nID);
    BOOL LoadString(HINSTANCE hInstance, UINT nID);
    BOOL LoadString(HINSTANCE hInstance, UINT nID, WORD wLanguageID);

    const std::basic_string<T>& Str() const { return m_s; }
    // The operators are spelled out for strings, pointers and single characters because CStringT
    // converts both to and from a pointer, and mixed operands could otherwise be ambiguous.
    friend CStringT operator+(const CStringT& a, const CStringT& b) {
        CStringT r(a);
        r += b;
        return r;
    }
    friend CStringT operator+(const CStringT& a, PCXSTR b) {
        CStringT r(a);
        r += b;
        return r;
    }
    friend CStringT operator+(PCXSTR a, const CStringT& b) {
        CStringT r(a);
        r += b;
        return r;
    }
    friend CStringT operator+(const CStringT& a, T b) {
        CStringT r(a);
        r += b;
        return r;
    }
    friend CStringT operator+(T a, const CStringT& b) {
        CStringT r(a);
        r += b;
        return r;
    }
    // Two strings are compared over their full length, embedded NULs included. The pointer
    // overloads go through Compare instead, which stops at the first NUL and takes null as empty.
    friend bool operator==(const CStringT& a, const CStringT& b) { return a.m_s == b.m_s; }
    friend bool operator==(const CStringT& a, PCXSTR b) { return a.Compare(b) == 0; }
    friend bool operator==(PCXSTR a, const CStringT& b) { return b.Compare(a) == 0; }
    friend bool operator!=(const CStringT& a, const CStringT& b) { return a.m_s != b.m_s; }
    friend bool operator!=(const CStringT& a, PCXSTR b) { return a.Compare(b) != 0; }
    friend bool operator!=(PCXSTR a, const CStringT& b) { return b.Compare(a) != 0; }
    friend bool operator<(const CStringT& a, const CStringT& b) { return a.m_s < b.m_s; }
    friend bool operator>(const CStringT& a, const CStringT& b) { return a.m_s > b.m_s; }

private:
    // An empty text of the right character type, since a template cannot write "" for both widths.
    // It is static, so the pointer stays valid.
    static PCXSTR Nul() {
        static const T nul = 0;
        return &nul;
    }
    // A fixed ASCII list, so trimming does not vary with the locale and leaves other Unicode
    // spaces, such as the no-break space, in place.
    static bool IsSpace(T c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    }
    // Limits a position or count to 0 through the length, the range that the basic_string calls
    // accept without throwing.
    int Clamp(int n) const { return n < 0 ? 0 : (n > GetLength() ? GetLength() : n); }
    static int Pos(size_t at) { return at == std::basic_string<T>::npos ? -1 : static_cast<int>(at); }
    // A pointer argument may be a resource id made with MAKEINTRESOURCE, as the library allows.
    void Assign(PCXSTR s) {
        // Ids fill only the low 16 bits of a pointer. Null would pass that test too, so it is
        // ruled out first. CString(MAKEINTRESOURCE(101)) thus loads string 101; if there is none,
        // a new string stays empty and an assigned one keeps its old text.
        if (s && IS_INTRESOURCE(s))
            LoadString(static_cast<UINT>(reinterpret_cast<uintptr_t>(s)));
        else
            m_s = s ? s : Nul();
    }
    void Assign(PCYSTR s) {
        // The id means the same in either pointer type; the resource is loaded in this string's
        // own width, with no conversion here.
        if (s && IS_INTRESOURCE(s))
            LoadString(static_cast<UINT>(reinterpret_cast<uintptr_t>(s)));
        else
            m_s = AfxString::From<T>(s);
    }

    std::basic_string<T> m_s;
};

typedef CStringT<char> CStringA;
typedef CStringT<wchar_t> CStringW;
#ifdef UNICODE
// CString follows the UNICODE setting just as LPCTSTR does, so units that share this header's
// classes have to agree on it.
typedef CStringW CString;
#else
typedef CStringA CString;
#endif

// Declared ahead of the templates because LoadString calls it without arguments that depend on T,
// so the name must be known where the template is defined.
HINSTANCE AFXAPI AfxGetResourceHandle();

template <class T>
BOOL CStringT<T>::LoadString(HINSTANCE hInstance, UINT nID, WORD wLanguageID) {
    // Loaded into a local first, so that a failed load leaves the present text untouched.
    std::basic_string<T> text;
    BOOL loaded = FALSE;
    // Decided at compile time, because text has the type that only one of the two loaders takes.
    // The loader is read from the import table on each call, so a replacement in the table takes
    // effect at once.
    if constexpr (sizeof(T) == 1)
        loaded = Platform::ResourceImportTable().StringLoadA.load()(hInstance, nID, wLanguageID, text);
    else
        loaded = Platform::ResourceImportTable().StringLoadW.load()(hInstance, nID, wLanguageID, text);
    if (loaded)
        m_s = std::move(text);
    return loaded;
}
template <class T>
BOOL CStringT<T>::LoadString(HINSTANCE hInstance, UINT nID) {
    // Language 0 asks for no particular language.
    return LoadString(hInstance, nID, 0);
}
template <class T>
BOOL CStringT<T>::LoadString(UINT nID) {
    return LoadString(AfxGetResourceHandle(), nID);
}
// A format id that neither the skin nor the module has gives an empty format.
template <class T>
void CStringT<T>::Format(UINT nFormatID, ...) {
    // Begins empty and stays so if the load fails. The old text is replaced in either case.
    CStringT format;
    format.LoadString(nFormatID);
    va_list args;
    va_start(args, nFormatID);
    m_s = AfxString::FormatV(format.GetString(), args);
    va_end(args);
}
template <class T>
void CStringT<T>::AppendFormat(UINT nFormatID, ...) {
    // As in Format by id, but the result is added, so a missing resource leaves the existing text
    // in place.
    CStringT format;
    format.LoadString(nFormatID);
    va_list args;
    va_start(args, nFormatID);
    m_s += AfxString::FormatV(format.GetString(), args);
    va_end(args);
}

// ---- exceptions: thrown as pointers (throw new CFileException ...), ended with Delete
class CException : public CObject {
    DECLARE_DYNAMIC(CException)
public:
    // The default suits exceptions made with new. Pass FALSE for one with static or automatic
    // storage, which must not be freed.
    explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}
    virtual BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const;
    virtual int ReportError(UINT nType = MB_OK, UINT nMessageID = 0);
    void Delete();

protected:
    BOOL m_bAutoDelete;
};

// This class and the two after it add no data. Their type alone tells a handler what happened,
// whether through the catch clause or through IsKindOf.
class CMemoryException : public CException {
    DECLARE_DYNAMIC(CMemoryException)
};
class CNotSupportedException : public CException {
    DECLARE_DYNAMIC(CNotSupportedException)
};
class CInvalidArgException : public CException {
    DECLARE_DYNAMIC(CInvalidArgException)
};

class CFileException : public CException {
    DECLARE_DYNAMIC(CFileException)
public:
    // Numbered from 0 in this order, so an insertion would shift the later causes.
    // CArchiveException has its own list with some of the same names: endOfFile is 14 here and 3
    // there, so a cause means nothing without its class.
    enum {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };
    // The default of -1 stands for no system error code, as 0 would read as success. A null name
    // gives an empty m_strFileName.
    explicit CFileException(int cause = none, LONG lOsError = -1, LPCTSTR lpszArchiveName = nullptr)
        : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszArchiveName) {}
    BOOL GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) const override;
    static int PASCAL OsErrorToException(LONG lOsError);
    static void PASCAL ThrowOsError(LONG lOsError, LPCTSTR lpszFileName = nullptr);

    int m_cause;
    LONG m_lOsError;
    CString m_strFileName;
};

class CArchiveException : public CException {
    DECLARE_DYNAMIC(CArchiveException)
public:
    enum { none, genericException, readOnly, endOfFile, writeOnly, badIndex, badClass, badSchema };
    explicit CArchiveException(int cause = none, LPCTSTR lpszArchiveName = nullptr)
        : m_cause(cause), m_strFileName(lpszArchiveName) {}
    int m_cause;
    CString m_strFileName;
};

// Marked noreturn so that callers need no return value or dead code after them; CArchive::Get
// relies on this when a read falls short.
[[noreturn]] void AFXAPI AfxThrowFileException(int cause, LONG lOsError = -1, LPCTSTR lpszFileName = nullptr);
[[noreturn]] void AFXAPI AfxThrowArchiveException(int cause, LPCTSTR lpszArchiveName = nullptr);
[[noreturn]] void AFXAPI AfxThrowMemoryException();
[[noreturn]] void AFXAPI AfxThrowNotSupportedException();
[[noreturn]] void AFXAPI AfxThrowInvalidArgException();

// ---- files
class CFile : public CObject {
    DECLARE_DYNAMIC(CFile)
public:
    // Access and sharing are small numbers inside the flags, not independent bits. modeRead is 0
    // and cannot be tested with &, and shareDenyRead (0x30) contains the bits of both
    // shareExclusive and shareDenyWrite, so mask out the field and compare it whole.
    enum OpenFlags {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000
    };
    // The values equal FILE_BEGIN, FILE_CURRENT and FILE_END.
    enum SeekPosition { begin = 0x0, current = 0x1, end = 0x2 };

    CFile() = default;
    // Takes over an open handle without a name, so GetFilePath stays empty for such a file.
    explicit CFile(HANDLE hFile) : m_hFile(hFile) {}
    CFile(LPCTSTR lpszFileName, UINT nOpenFlags);  // throws CFileException*
    ~CFile() override;

    // FALSE with the cause in *pError (when given); no exception.
    virtual BOOL Open(LPCTSTR lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
    // The file operations are virtual so that code holding a CFile pointer, as CArchive does,
    // works on a CMemFile without knowing it.
    virtual UINT Read(void* lpBuf, UINT nCount);
    virtual void Write(const void* lpBuf, UINT nCount);
    virtual ULONGLONG Seek(LONGLONG lOff, UINT nFrom);
    virtual ULONGLONG GetLength() const;
    virtual void SetLength(ULONGLONG dwNewLen);
    virtual ULONGLONG GetPosition() const;
    virtual void Flush();
    virtual void Close();
    virtual void Abort();
    // Goes through the virtual Seek, so it serves memory files as well; the position returned is
    // the length of the file.
    ULONGLONG SeekToEnd() { return Seek(0, end); }
    void SeekToBegin() { Seek(0, begin); }
    CString GetFilePath() const { return m_strFileName; }
    operator HANDLE() const { return m_hFile; }

    HANDLE m_hFile = INVALID_HANDLE_VALUE;

protected:
    CString m_strFileName;
};

// A file in memory that grows as it is written.
class CMemFile : public CFile {
    DECLARE_DYNAMIC(CMemFile)
public:
    // The growth step is accepted for the callers' sake and ignored, since the byte string manages
    // its own capacity.
    explicit CMemFile(UINT nGrowBytes = 1024) { (void)nGrowBytes; }
    CMemFile(BYTE* lpBuffer, UINT nBufferSize, UINT nGrowBytes = 0);
    ~CMemFile() override = default;
    // There is nothing to open by name. The call fails and leaves the exception argument as it
    // was.
    BOOL Open(LPCTSTR, UINT, CFileException* = nullptr) override { return FALSE; }
    UINT Read(void* lpBuf, UINT nCount) override;
    void Write(const void* lpBuf, UINT nCount) override;
    ULONGLONG Seek(LONGLONG lOff, UINT nFrom) override;
    ULONGLONG GetLength() const override { return m_data.size(); }
    // Growth is filled with zeros. The position is not moved, so after shortening it can lie
    // beyond the end.
    void SetLength(ULONGLONG dwNewLen) override { m_data.resize(static_cast<size_t>(dwNewLen)); }
    ULONGLONG GetPosition() const override { return m_pos; }
    void Flush() override {}
    // Keeps the bytes, so Data and GetLength still answer after the file has been closed.
    void Close() override {}
    void Abort() override {}
    // The bytes written so far (the caller frees nothing).
    const BYTE* Data() const { return m_data.data(); }
    BYTE* Detach();

private:
    std::basic_string<BYTE> m_data;
    size_t m_pos = 0;
};

// ---- archives: the library's binary format, little-endian, strings with their length prefix
class CArchive {
public:
    // Storing is the absence of the load bit and has no bit of its own, which is why IsStoring
    // tests that load is clear. The other two values are flags to be combined with either.
    enum Mode { store = 0, load = 1, bNoFlushOnDelete = 2, bNoByteSwap = 4 };
    CArchive(CFile* pFile, UINT nMode, int nBufSize = 4096, void* lpBuf = nullptr);
    ~CArchive();

    BOOL IsLoading() const { return (m_nMode & load) != 0; }
    BOOL IsStoring() const { return (m_nMode & load) == 0; }
    CFile* GetFile() const { return m_pFile; }
    // Reads up to nMax bytes; fewer at the end of the file.
    UINT Read(void* lpBuf, UINT nMax);
    void Write(const void* lpBuf, UINT nMax);
    void Flush();
    void Close();
    void Abort();
    BOOL ReadString(CStringA& rString);
    BOOL ReadString(CStringW& rString);
    void WriteString(LPCSTR lpsz);
    void WriteString(LPCWSTR lpsz);
    CObject* ReadObject(const CRuntimeClass* pClass);
    void WriteObject(const CObject* pOb);

    // The argument's type alone decides how many bytes go out, and no type mark is written.
    // Loading code must therefore extract the same types in the same order.
    CArchive& operator<<(BYTE v) { return Put(v); }
    CArchive& operator<<(WORD v) { return Put(v); }
    CArchive& operator<<(LONG v) { return Put(v); }
    CArchive& operator<<(DWORD v) { return Put(v); }
    CArchive& operator<<(short v) { return Put(v); }
    CArchive& operator<<(char v) { return Put(v); }
    // Stored as 16 bits whatever the size of wchar_t, and read back through a WORD in the matching
    // operator below.
    CArchive& operator<<(wchar_t v) { return Put(static_cast<WORD>(v)); }
    CArchive& operator<<(bool v) { return Put(static_cast<BYTE>(v)); }
    CArchive& operator<<(LONGLONG v) { return Put(v); }
    CArchive& operator<<(ULONGLONG v) { return Put(v); }
    CArchive& operator<<(float v) { return Put(v); }
    CArchive& operator<<(double v) { return Put(v); }
    CArchive& operator<<(const CStringA& s);
    CArchive& operator<<(const CStringW& s);
    CArchive& operator<<(const CObject* pOb) {
        WriteObject(pOb);
        return *this;
    }
    CArchive& operator>>(BYTE& v) { return Get(v); }
    CArchive& operator>>(WORD& v) { return Get(v); }
    CArchive& operator>>(LONG& v) { return Get(v); }
    CArchive& operator>>(DWORD& v) { return Get(v); }
    CArchive& operator>>(short& v) { return Get(v); }
    CArchive& operator>>(char& v) { return Get(v); }
    CArchive& operator>>(wchar_t& v) {
        // Read into a WORD first, because wchar_t may be wider than the two bytes in the archive.
        WORD w = 0;
        Get(w);
        v = w;
        return *this;
    }
    CArchive& operator>>(bool& v) {
        BYTE b = 0;
        Get(b);
        // Any nonzero byte counts as true. Reading straight into a bool could leave it with a
        // value that is neither 0 nor 1.
        v = b != 0;
        return *this;
    }
    CArchive& operator>>(LONGLONG& v) { return Get(v); }
    CArchive& operator>>(ULONGLONG& v) { return Get(v); }
    CArchive& operator>>(float& v) { return Get(v); }
    CArchive& operator>>(double& v) { return Get(v); }
    CArchive& operator>>(CStringA& s);
    CArchive& operator>>(CStringW& s);
    // Names no expected class, unlike the operators made by IMPLEMENT_SERIAL, so the caller has to
    // check what kind of object arrived.
    CArchive& operator>>(CObject*& pOb) {
        pOb = ReadObject(nullptr);
        return *this;
    }

    UINT m_nObjectSchema = 0xFFFFFFFF;
    CString m_strFileName;

private:
    template <class V>
    CArchive& Put(V v) {
        // Writes the value's bytes as they lie in memory. The archive is little-endian because the
        // processor is: WORD 0x1234 goes out as 34 12. V must be a plain value without pointers.
        Write(&v, sizeof v);
        return *this;
    }
    template <class V>
    CArchive& Get(V& v) {
        // A short read throws instead of returning a partial value, so loading code needs no check
        // after each extraction. The variable may already be partly overwritten by then.
        if (Read(&v, sizeof v) != sizeof v)
            AfxThrowArchiveException(CArchiveException::endOfFile);
        return *this;
    }
    // The length prefix of the string format: a byte, else 0xFF and a word, else 0xFFFF and a dword.
    void WriteCount(ULONGLONG n);
    // Must mirror WriteCount byte for byte. A length of 5 is stored as 05, 300 as FF 2C 01, and
    // 70000 as FF FF FF 70 11 01 00.
    ULONGLONG ReadCount();

    CFile* m_pFile;
    // The Mode bits given at construction; the direction is read from the load bit alone.
    UINT m_nMode;
    std::basic_string<BYTE> m_buffer;  // stored bytes not yet written to the file
};

inline CArchive& AFXAPI operator<<(CArchive& ar, const CObject* pOb) {
    ar.WriteObject(pOb);
    return ar;
}
