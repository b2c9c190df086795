// BSTR, VARIANT and SAFEARRAY with Windows' coercion rules, and the COM support classes.
#include <windows.h>

#include <comutil.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <limits>
#include <new>
#include <vector>
#include <string>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ---- BSTR: a 32-bit byte count before the characters, and a terminator after them.
namespace {
// Returns a pointer just past the count, so the block's real start lies 4 bytes before it. With
// 4-byte characters "ab" takes 4 + 8 + 4 = 16 bytes and stores the count 8.
BSTR AllocBytes(const void* src, size_t bytes) {
    // The limit keeps the count within a DWORD and the sum below from wrapping.
    if (bytes > 0x7FFFFFF0u)
        return nullptr;
    auto* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    DWORD n = static_cast<DWORD>(bytes);
    std::memcpy(block, &n, sizeof(n));
    BYTE* chars = block + sizeof(DWORD);
    // Without a source the characters are zeroed, which gives callers a blank buffer of the wanted
    // length.
    if (src)
        std::memcpy(chars, src, bytes);
    else
        std::memset(chars, 0, bytes);
    std::memset(chars + bytes, 0, sizeof(OLECHAR));
    return reinterpret_cast<BSTR>(chars);
}
}  // namespace

BSTR WINAPI SysAllocString(const OLECHAR* psz) {
    // Null gives null, not an empty string. The length is taken up to the first null character.
    return psz ? SysAllocStringLen(psz, static_cast<UINT>(wcslen(psz))) : nullptr;
}
BSTR WINAPI SysAllocStringLen(const OLECHAR* s, UINT ui) {
    // Widening ui before multiplying avoids a 32-bit wrap: 0x40000000 characters of 4 bytes would
    // otherwise come out as 0. Embedded nulls are kept because the length is explicit.
    return AllocBytes(s, size_t(ui) * sizeof(OLECHAR));
}
BSTR WINAPI SysAllocStringByteLen(LPCSTR psz, UINT len) {
    // The byte count may be no multiple of the character size; SysStringLen then rounds down.
    return AllocBytes(psz, len);
}
void WINAPI SysFreeString(BSTR b) {
    // Steps back over the count to the address that malloc returned.
    if (b)
        std::free(reinterpret_cast<BYTE*>(b) - sizeof(DWORD));
}
UINT WINAPI SysStringByteLen(BSTR b) {
    if (!b)
        return 0;
    DWORD n;
    // The stored count excludes the terminator.
    std::memcpy(&n, reinterpret_cast<BYTE*>(b) - sizeof(DWORD), sizeof(n));
    return n;
}
UINT WINAPI SysStringLen(BSTR b) {
    return SysStringByteLen(b) / sizeof(OLECHAR);
}
INT WINAPI SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (!pbstr)
        return FALSE;
    // The new string is made before the old one is freed, so psz may point into the old string,
    // and a failed allocation leaves *pbstr as it was. A null psz ends with *pbstr set to null.
    BSTR n = SysAllocString(psz);
    if (psz && !n)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = n;
    return TRUE;
}

// ---- SAFEARRAY: the element type lives just before the descriptor.
namespace {
// The descriptor has to stay last, because the bounds of further dimensions extend past its end.
struct ArrayBlock {
    VARTYPE vt;
    SAFEARRAY sa;
};
ArrayBlock* BlockOf(SAFEARRAY* psa) {
    // Valid only for a descriptor made by SafeArrayCreate, since another one has no type in front
    // of it.
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<BYTE*>(psa) - offsetof(ArrayBlock, sa));
}
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
        case VT_CY:
            return 8;
        case VT_BSTR:
            return sizeof(BSTR);
        case VT_UNKNOWN:
        case VT_DISPATCH:
            return sizeof(void*);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            // Zero marks a type that cannot be an element. SafeArrayCreate refuses it, and
            // VariantCopyInd falls back to 8 bytes.
            return 0;
    }
}
size_t Count(SAFEARRAY* psa) {
    // One dimension with no elements makes the product zero, so loops over the elements do
    // nothing.
    size_t n = 1;
    for (USHORT i = 0; i < psa->cDims; ++i)
        n *= psa->rgsabound[i].cElements;
    return n;
}
void ClearElements(SAFEARRAY* psa, VARTYPE vt) {
    // Releases what the elements own and leaves the freed pointers in place, so the storage must
    // be freed afterwards and not reused.
    size_t n = Count(psa);
    for (size_t i = 0; i < n; ++i) {
        void* e = static_cast<BYTE*>(psa->pvData) + i * psa->cbElements;
        if (vt == VT_BSTR)
            SysFreeString(*static_cast<BSTR*>(e));
        else if (vt == VT_VARIANT)
            VariantClear(static_cast<VARIANT*>(e));
        else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && *static_cast<IUnknown**>(e))
            (*static_cast<IUnknown**>(e))->Release();
    }
}
// Bounds are kept in reverse order, as on Windows: rgsabound[0] is the last dimension.
bool Offset(SAFEARRAY* psa, const LONG* idx, size_t& out) {
    // The first index varies fastest. In a 2 by 3 array with lower bounds 0, the indexes {1, 2}
    // give 1 + 2 * 2 = 5, the last of six elements.
    size_t off = 0, mul = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - d];
        LONG rel = idx[d] - b.lLbound;
        // An index below the bound is negative here. On failure out is not written.
        if (rel < 0 || static_cast<ULONG>(rel) >= b.cElements)
            return false;
        off += static_cast<size_t>(rel) * mul;
        mul *= b.cElements;
    }
    out = off;
    return true;
}
}  // namespace

SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* bounds) {
    ULONG es = ElementSize(vt);
    if (!es || cDims == 0 || cDims > 64 || !bounds)
        return nullptr;
    size_t total = es;
    for (UINT i = 0; i < cDims; ++i) {
        // Dividing the limit of 2^40 bytes tests the product before it is formed, so it cannot
        // overflow. A zero count is skipped because it cannot be a divisor.
        if (bounds[i].cElements && total > (size_t(1) << 40) / bounds[i].cElements)
            return nullptr;
        total *= bounds[i].cElements;
    }
    // Room for the type, the descriptor up to its bounds, and cDims bounds.
    size_t head = offsetof(ArrayBlock, sa) + offsetof(SAFEARRAY, rgsabound) + sizeof(SAFEARRAYBOUND) * cDims;
    auto* block = static_cast<ArrayBlock*>(std::calloc(1, head));
    if (!block)
        return nullptr;
    block->vt = vt;
    SAFEARRAY* psa = &block->sa;
    psa->cDims = static_cast<USHORT>(cDims);
    psa->cbElements = es;
    psa->fFeatures = FADF_HAVEVARTYPE | (vt == VT_BSTR       ? FADF_BSTR
                                         : vt == VT_VARIANT  ? FADF_VARIANT
                                         : vt == VT_UNKNOWN  ? FADF_UNKNOWN
                                         : vt == VT_DISPATCH ? FADF_DISPATCH
                                                             : 0);
    // Callers give the first dimension first; storing it last is the order Offset and the bound
    // queries count on.
    for (UINT i = 0; i < cDims; ++i)
        psa->rgsabound[cDims - 1 - i] = bounds[i];
    // Zeroed storage is a valid start for each type: null strings and interfaces, and VT_EMPTY
    // variants. That lets ClearElements run over slots that were not filled. At least one byte is
    // requested so that null can only mean failure.
    psa->pvData = std::calloc(1, total ? total : 1);
    if (!psa->pvData) {
        std::free(block);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND b{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &b);
}

HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa)
        return S_OK;
    // A locked array may have its data pointer in use, so it is refused and stays whole.
    if (psa->cLocks)
        return DISP_E_ARRAYISLOCKED;
    // The elements go first, as they live in pvData. The last free takes the enclosing block,
    // since psa itself is not the address calloc returned.
    ClearElements(psa, BlockOf(psa)->vt);
    std::free(psa->pvData);
    std::free(BlockOf(psa));
    return S_OK;
}

HRESULT WINAPI SafeArrayLock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    // Locks nest; as many unlocks are needed before the array can be destroyed.
    ++psa->cLocks;
    return S_OK;
}
HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa)
        return E_INVALIDARG;
    if (!psa->cLocks)
        return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}
HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData)
        return E_INVALIDARG;
    // Handing out the data pointer takes a lock, which SafeArrayUnaccessData gives back.
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}
HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}
UINT WINAPI SafeArrayGetDim(SAFEARRAY* psa) {
    return psa ? psa->cDims : 0;
}
UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa ? psa->cbElements : 0;
}
HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* out) {
    if (!psa || !out)
        return E_INVALIDARG;
    // Dimensions count from 1 and are stored in reverse: in a three-dimensional array, dimension 1
    // is at index 2.
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    *out = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}
HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* out) {
    if (!psa || !out)
        return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    // The upper bound is inclusive: lower bound 1 with 5 elements gives 5. An empty dimension
    // gives one less than its lower bound.
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
    *out = b.lLbound + static_cast<LONG>(b.cElements) - 1;
    return S_OK;
}
HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt)
        return E_INVALIDARG;
    *pvt = BlockOf(psa)->vt;
    return S_OK;
}
HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* psa, LONG* idx, void* pv) {
    size_t off;
    if (!psa || !idx || !pv)
        return E_INVALIDARG;
    if (!Offset(psa, idx, off))
        return DISP_E_BADINDEX;
    // The caller gets its own copy and must release it: a new string, a deep copy of a variant, or
    // a counted interface reference.
    void* e = static_cast<BYTE*>(psa->pvData) + off * psa->cbElements;
    VARTYPE vt = BlockOf(psa)->vt;
    if (vt == VT_BSTR) {
        BSTR s = *static_cast<BSTR*>(e);
        *static_cast<BSTR*>(pv) = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
    } else if (vt == VT_VARIANT) {
        // The target may be raw memory, and VariantCopy clears its target, so it has to be made
        // empty first.
        VariantInit(static_cast<VARIANT*>(pv));
        return VariantCopy(static_cast<VARIANT*>(pv), static_cast<VARIANT*>(e));
    } else {
        std::memcpy(pv, e, psa->cbElements);
        if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && *static_cast<IUnknown**>(pv))
            (*static_cast<IUnknown**>(pv))->AddRef();
    }
    return S_OK;
}
HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* psa, LONG* idx, void* pv) {
    size_t off;
    if (!psa || !idx)
        return E_INVALIDARG;
    if (!Offset(psa, idx, off))
        return DISP_E_BADINDEX;
    // What pv means depends on the type: for strings and interfaces it is the value itself, for
    // variants and plain types it points to the value.
    void* e = static_cast<BYTE*>(psa->pvData) + off * psa->cbElements;
    VARTYPE vt = BlockOf(psa)->vt;
    if (vt == VT_BSTR) {
        BSTR s = static_cast<BSTR>(pv);
        SysFreeString(*static_cast<BSTR*>(e));
        *static_cast<BSTR*>(e) = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
    } else if (vt == VT_VARIANT) {
        VariantClear(static_cast<VARIANT*>(e));
        return VariantCopy(static_cast<VARIANT*>(e), static_cast<VARIANT*>(pv));
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        auto* n = static_cast<IUnknown*>(pv);
        // The new reference is added before the old one is released, so storing the pointer
        // already held cannot destroy the object in between.
        if (n)
            n->AddRef();
        if (*static_cast<IUnknown**>(e))
            (*static_cast<IUnknown**>(e))->Release();
        *static_cast<IUnknown**>(e) = n;
    } else {
        // Null is an error only for plain types; for a string or an interface it is a value to
        // store.
        if (!pv)
            return E_INVALIDARG;
        std::memcpy(e, pv, psa->cbElements);
    }
    return S_OK;
}
HRESULT WINAPI SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // A null array copies to a null array and counts as success.
    if (!psa)
        return S_OK;
    VARTYPE vt = BlockOf(psa)->vt;
    std::vector<SAFEARRAYBOUND> bounds(psa->cDims);
    // Restores the caller's order, because SafeArrayCreate reverses the bounds once more.
    for (USHORT i = 0; i < psa->cDims; ++i)
        bounds[i] = psa->rgsabound[psa->cDims - 1 - i];
    SAFEARRAY* copy = SafeArrayCreate(vt, psa->cDims, bounds.data());
    if (!copy)
        return E_OUTOFMEMORY;
    // The copy has the same shape, so the elements can be taken in storage order without computing
    // indexes.
    size_t n = Count(psa);
    for (size_t i = 0; i < n; ++i) {
        void* s = static_cast<BYTE*>(psa->pvData) + i * psa->cbElements;
        void* d = static_cast<BYTE*>(copy->pvData) + i * psa->cbElements;
        if (vt == VT_BSTR) {
            BSTR b = *static_cast<BSTR*>(s);
            *static_cast<BSTR*>(d) = b ? SysAllocStringLen(b, SysStringLen(b)) : nullptr;
        } else if (vt == VT_VARIANT) {
            VariantCopy(static_cast<VARIANT*>(d), static_cast<VARIANT*>(s));
        } else {
            std::memcpy(d, s, psa->cbElements);
            // The byte copy duplicated the pointer, so the object needs one more reference.
            if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && *static_cast<IUnknown**>(d))
                (*static_cast<IUnknown**>(d))->AddRef();
        }
    }
    *out = copy;
    return S_OK;
}

// ---- VARIANT
void WINAPI VariantInit(VARIANTARG* v) {
    if (!v)
        return;
    // Releases nothing, so it suits raw memory or a variant whose content has moved elsewhere. A
    // variant that still owns something needs VariantClear.
    v->vt = VT_EMPTY;
    v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
    v->llVal = 0;
}

HRESULT WINAPI VariantClear(VARIANTARG* v) {
    if (!v)
        return E_INVALIDARG;
    // A by-reference variant does not own its target, so it is merely reset.
    if (!(v->vt & VT_BYREF)) {
        if (v->vt & VT_ARRAY) {
            // A locked array leaves the variant as it was.
            if (v->parray && v->parray->cLocks)
                return DISP_E_ARRAYISLOCKED;
            SafeArrayDestroy(v->parray);
        } else if (v->vt == VT_BSTR) {
            SysFreeString(v->bstrVal);
        } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) {
            v->punkVal->Release();
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT WINAPI VariantCopy(VARIANTARG* dst, const VARIANTARG* src) {
    if (!dst || !src)
        return E_INVALIDARG;
    // Without this test a self-copy would do needless work and swap the value for a duplicate.
    if (dst == src)
        return S_OK;
    VARIANT tmp;
    VariantInit(&tmp);
    // Starts as a shallow copy; the branches below replace the pointer with an owned duplicate or
    // add a reference. A failure returns before dst is touched.
    tmp = *src;
    // A by-reference source stays a reference to the same target.
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
            if (FAILED(hr))
                return hr;
        } else if (src->vt == VT_BSTR && src->bstrVal) {
            tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
            if (!tmp.bstrVal)
                return E_OUTOFMEMORY;
        } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
            src->punkVal->AddRef();
        }
    }
    // The old value goes only after the copy exists, so a source that dst kept alive has been
    // copied by then.
    VariantClear(dst);
    *dst = tmp;
    return S_OK;
}

HRESULT WINAPI VariantCopyInd(VARIANT* dst, const VARIANTARG* src) {
    if (!dst || !src)
        return E_INVALIDARG;
    // Nothing to follow, so this is a plain copy.
    if (!(src->vt & VT_BYREF))
        return VariantCopy(dst, src);
    VARIANT v;
    VariantInit(&v);
    VARTYPE t = src->vt & ~VT_BYREF;
    if (!src->byref)
        return E_INVALIDARG;
    // A reference to a variant may lead to a further reference, so the call repeats on the target.
    if (t == VT_VARIANT)
        return VariantCopyInd(dst, src->pvarVal);
    // From here v only borrows the referenced value. It is not cleared; the final VariantCopy
    // makes the duplicate that dst owns.
    v.vt = t;
    if (t & VT_ARRAY)
        v.parray = *static_cast<SAFEARRAY**>(src->byref);
    else
        std::memcpy(&v.llVal, src->byref, t == VT_BSTR ? sizeof(BSTR) : ElementSize(t) ? ElementSize(t) : 8);
    return VariantCopy(dst, &v);
}

namespace {

// A parsed number: sign, exact integer part when it fits, and the value as a long double.
struct Number {
    long double value = 0;
    // Stays true for integer sources, which set only the value, and tells VariantChangeTypeEx that
    // no rounding is needed.
    bool integral = true;
};

// Accepts blanks around the text, an optional sign, then either &H or &O digits or a decimal with
// optional commas, point and exponent. The whole text must be used up. The output is written only
// on success, which NumberOf relies on when it tries the boolean words afterwards.
bool ParseText(const wchar_t* s, size_t n, Number& out) {
    size_t i = 0;
    auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == 0xA0; };
    while (i < n && blank(s[i]))
        ++i;
    // Trailing nulls are dropped along with the blanks.
    while (n > i && (blank(s[n - 1]) || s[n - 1] == 0))
        --n;
    if (i >= n)
        return false;
    bool neg = false;
    if (s[i] == L'+' || s[i] == L'-') {
        neg = s[i] == L'-';
        ++i;
        // Blanks may stand between sign and digits, so "- 5" is -5.
        while (i < n && blank(s[i]))
            ++i;
    }
    if (i + 1 < n && s[i] == L'&' &&
        (s[i + 1] == L'H' || s[i + 1] == L'h' || s[i + 1] == L'O' || s[i + 1] == L'o')) {
        // "&H1F" gives 31 and "&O17" gives 15.
        int base = (s[i + 1] == L'H' || s[i + 1] == L'h') ? 16 : 8;
        i += 2;
        // The prefix alone is no number.
        if (i >= n)
            return false;
        unsigned long long v = 0;
        for (; i < n; ++i) {
            int d;
            wchar_t c = s[i];
            if (c >= L'0' && c <= L'7')
                d = c - L'0';
            else if (base == 16 && c >= L'8' && c <= L'9')
                d = c - L'0';
            else if (base == 16 && std::towlower(c) >= L'a' && std::towlower(c) <= L'f')
                d = std::towlower(c) - L'a' + 10;
            else
                return false;
            // Four free bits leave room for one more hex digit, so 16 significant digits pass and
            // a 17th fails. Octal needs only three and uses the same test.
            if (v > (std::numeric_limits<unsigned long long>::max() >> 4))
                return false;
            v = v * base + d;
        }
        out.value = neg ? -static_cast<long double>(v) : static_cast<long double>(v);
        return true;
    }
    // Digits are gathered as one whole number and scaled once at the end. "1,234.50" gives 123450
    // with two fraction digits, hence 123450 * 10^-2 = 1234.5.
    long double v = 0;
    bool digits = false, point = false;
    int fracDigits = 0;
    for (; i < n; ++i) {
        wchar_t c = s[i];
        if (c >= L'0' && c <= L'9') {
            v = v * 10 + (c - L'0');
            digits = true;
            if (point)
                ++fracDigits;
        } else if (c == L',' && !point && digits) {
            // Accepted after a digit and before the point, whatever the group size, so "1,2" reads
            // as 12.
            continue;  // thousands separator
        } else if (c == L'.' && !point) {
            point = true;
        } else {
            // A second point or another character ends the digits; unless it begins an exponent,
            // the check for leftovers rejects the text.
            break;
        }
    }
    // ".5" and "5." pass, a point alone does not.
    if (!digits)
        return false;
    int exp = -fracDigits;
    if (i < n && (s[i] == L'e' || s[i] == L'E')) {
        ++i;
        bool eneg = false;
        if (i < n && (s[i] == L'+' || s[i] == L'-'))
            eneg = s[i++] == L'-';
        // An exponent mark needs at least one digit after it.
        if (i >= n || s[i] < L'0' || s[i] > L'9')
            return false;
        int e = 0;
        // The cap keeps e from overflowing on a long run of digits.
        for (; i < n && s[i] >= L'0' && s[i] <= L'9'; ++i)
            e = std::min(e * 10 + (s[i] - L'0'), 100000);
        exp += eneg ? -e : e;
    }
    if (i != n)
        return false;
    out.value = (neg ? -v : v) * std::pow(10.0L, exp);
    // Tested after scaling, so "1.5e1" counts as the integer 15.
    out.integral = out.value == std::floor(out.value);
    return true;
}

// Round half to even, as the automation conversions do.
long double Round(long double v) {
    // 2.5 has the even floor 2 and stays there, 3.5 goes up to 4. For -2.5 the floor is -3, which
    // is odd, so the result is -2.
    long double f = std::floor(v), diff = v - f;
    if (diff > 0.5L || (diff == 0.5L && std::fmod(f, 2.0L) != 0))
        return f + 1;
    return f;
}

bool IsIntegerType(VARTYPE t) {
    // VT_BOOL is left out because VariantChangeTypeEx sets booleans by a rule of its own.
    switch (t) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

bool Range(VARTYPE t, long double& lo, long double& hi) {
    // The limits are inclusive and are compared after rounding: for VT_UI1, 255.4 becomes 255 and
    // fits, while 255.5 becomes 256 and does not. The 64-bit limits are exact only where long
    // double has at least 64 bits of precision.
    switch (t) {
        case VT_I1:
            lo = -128, hi = 127;
            return true;
        case VT_UI1:
            lo = 0, hi = 255;
            return true;
        case VT_I2:
            lo = -32768, hi = 32767;
            return true;
        case VT_UI2:
            lo = 0, hi = 65535;
            return true;
        case VT_I4:
        case VT_INT:
            lo = -2147483648.0L, hi = 2147483647.0L;
            return true;
        case VT_UI4:
        case VT_UINT:
            lo = 0, hi = 4294967295.0L;
            return true;
        case VT_I8:
            lo = -9223372036854775808.0L, hi = 9223372036854775807.0L;
            return true;
        case VT_UI8:
            lo = 0, hi = 18446744073709551615.0L;
            return true;
        default:
            return false;
    }
}

// The source as a number; false for a type that has none.
HRESULT NumberOf(const VARIANT& v, Number& n) {
    switch (v.vt) {
        case VT_EMPTY:
            // An empty variant counts as zero. VT_NULL has no case and ends as a type mismatch.
            n.value = 0;
            return S_OK;
        case VT_I1:
            n.value = v.cVal;
            return S_OK;
        case VT_UI1:
            n.value = v.bVal;
            return S_OK;
        case VT_I2:
            n.value = v.iVal;
            return S_OK;
        case VT_UI2:
            n.value = v.uiVal;
            return S_OK;
        case VT_I4:
            n.value = v.lVal;
            return S_OK;
        case VT_UI4:
            n.value = v.ulVal;
            return S_OK;
        case VT_INT:
            n.value = v.intVal;
            return S_OK;
        case VT_UINT:
            n.value = v.uintVal;
            return S_OK;
        case VT_I8:
            n.value = static_cast<long double>(v.llVal);
            return S_OK;
        case VT_UI8:
            n.value = static_cast<long double>(v.ullVal);
            return S_OK;
        case VT_R4:
            // May have a fraction, so conversion to an integer type has to go through Round.
            n.value = v.fltVal, n.integral = false;
            return S_OK;
        case VT_R8:
        case VT_DATE:
            n.value = v.dblVal, n.integral = false;
            return S_OK;
        case VT_BOOL:
            // TRUE is stored as -1, so that is its number.
            n.value = v.boolVal;
            return S_OK;
        case VT_BSTR: {
            // A null string is passed as empty text, for which SysStringLen gives 0; it parses as
            // no number and ends as a mismatch.
            if (!ParseText(v.bstrVal ? v.bstrVal : L"", SysStringLen(v.bstrVal), n)) {
                // Boolean words convert to numbers too.
                std::wstring t(v.bstrVal ? v.bstrVal : L"", SysStringLen(v.bstrVal));
                for (auto& c : t)
                    c = static_cast<wchar_t>(std::towlower(c));
                // Case was removed above, so "TRUE" and "True" match as well.
                if (t == L"true" || t == L"#true#") {
                    n.value = -1;
                    return S_OK;
                }
                if (t == L"false" || t == L"#false#") {
                    n.value = 0;
                    return S_OK;
                }
                return DISP_E_TYPEMISMATCH;
            }
            return S_OK;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

std::wstring FormatDouble(double d, int digits) {
    char buf[64];
    // The G format drops trailing zeros and uses an exponent only for large or small values. With
    // 7 digits the float nearest 0.1 prints as 0.1, since its error lies beyond them.
    std::snprintf(buf, sizeof buf, "%.*G", digits, d);
    std::wstring out(buf, buf + std::strlen(buf));
    // "1E+020" style exponents are written without leading zeros by Windows: "1E+20".
    return out;
}

HRESULT ToText(const VARIANT& v, USHORT flags, std::wstring& out) {
    switch (v.vt) {
        case VT_EMPTY:
            out.clear();
            return S_OK;
        case VT_BSTR:
            out.assign(v.bstrVal ? v.bstrVal : L"", SysStringLen(v.bstrVal));
            return S_OK;
        case VT_BOOL:
            // Without one of these flags a boolean becomes its number, "-1" or "0".
            if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL))
                out = v.boolVal ? L"True" : L"False";
            else
                out = v.boolVal ? L"-1" : L"0";
            return S_OK;
        case VT_R4:
            out = FormatDouble(v.fltVal, 7);
            return S_OK;
        case VT_R8:
            out = FormatDouble(v.dblVal, 15);
            return S_OK;
        case VT_I8:
            // The 64-bit types are formatted directly: a large VT_UI8 does not fit the long long
            // used in the default branch.
            out = std::to_wstring(v.llVal);
            return S_OK;
        case VT_UI8:
            out = std::to_wstring(v.ullVal);
            return S_OK;
        default: {
            Number n;
            HRESULT hr = NumberOf(v, n);
            // Types without a number pass their mismatch on to the caller.
            if (FAILED(hr))
                return hr;
            out = std::to_wstring(static_cast<long long>(n.value));
            return S_OK;
        }
    }
}

}  // namespace

HRESULT WINAPI VariantChangeTypeEx(VARIANTARG* dst, const VARIANTARG* srcIn, LCID, USHORT flags, VARTYPE vt) {
    if (!dst || !srcIn)
        return E_INVALIDARG;
    // The source is copied and the result built apart from dst, so dst and srcIn may be the same
    // variant, and a failure leaves dst unchanged. The locale is not used.
    VARIANT src;
    VariantInit(&src);
    // Follows references, so src below holds a plain value that this function owns.
    HRESULT hr = VariantCopyInd(&src, srcIn);
    if (FAILED(hr))
        return hr;
    VARIANT result;
    VariantInit(&result);
    VARTYPE base = vt & VT_TYPEMASK;
    // Refuses flags other than VT_ARRAY, by-reference targets among them, and base types outside
    // the known range.
    if ((vt & ~(VT_TYPEMASK | VT_ARRAY)) || (base > VT_UINT && base != VT_UI8) || base == 15) {
        hr = DISP_E_BADVARTYPE;
    } else if (src.vt == vt) {
        // Equal types are tested before arrays, so an array of the same element type is copied
        // while other array conversions fail.
        hr = VariantCopy(&result, &src);
    } else if ((vt & VT_ARRAY) || (src.vt & VT_ARRAY)) {
        hr = DISP_E_TYPEMISMATCH;
    } else if (vt == VT_EMPTY) {
        // The result is already empty. This comes before the VT_NULL test, so null converts to
        // empty but to no other type than itself.
        hr = S_OK;
    } else if (src.vt == VT_NULL || vt == VT_NULL) {
        hr = DISP_E_TYPEMISMATCH;
    } else if (vt == VT_BSTR) {
        std::wstring text;
        hr = ToText(src, flags, text);
        if (SUCCEEDED(hr)) {
            result.vt = VT_BSTR;
            // The explicit length keeps nulls inside the text.
            result.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (!result.bstrVal)
                hr = E_OUTOFMEMORY;
        }
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_ERROR || vt == VT_CY || vt == VT_DECIMAL ||
               vt == VT_VARIANT) {
        // These targets are reached only from a source of the same type, which was handled above.
        hr = DISP_E_TYPEMISMATCH;
    } else {
        Number n;
        hr = NumberOf(src, n);
        if (SUCCEEDED(hr)) {
            result.vt = vt;
            if (vt == VT_BOOL) {
                // A fraction counts too: 0.5 becomes TRUE.
                result.boolVal = n.value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            } else if (vt == VT_R8 || vt == VT_DATE) {
                result.dblVal = static_cast<double>(n.value);
            } else if (vt == VT_R4) {
                // Compared as a long double, before narrowing could turn the value into infinity.
                if (std::fabs(n.value) > std::numeric_limits<float>::max())
                    hr = DISP_E_OVERFLOW;
                result.fltVal = static_cast<float>(n.value);
            } else if (IsIntegerType(vt)) {
                // Rounding comes before the range test, so a value is judged by the integer it
                // would become.
                long double lo = 0, hi = 0, r = n.integral ? n.value : Round(n.value);
                Range(vt, lo, hi);
                // A boolean is cast, not range-checked: TRUE becomes all ones.
                if (src.vt == VT_BOOL) {
                    // Sign extension turns TRUE, stored as -1, into 64 one bits. The mask keeps
                    // the target's width, which gives 255 for VT_UI1 and -1 for VT_I4; a range
                    // test would refuse -1 for unsigned types.
                    result.ullVal = static_cast<ULONGLONG>(static_cast<LONGLONG>(src.boolVal));
                    switch (vt) {
                        case VT_I1:
                        case VT_UI1:
                            result.ullVal &= 0xFF;
                            break;
                        case VT_I2:
                        case VT_UI2:
                            result.ullVal &= 0xFFFF;
                            break;
                        case VT_I4:
                        case VT_UI4:
                        case VT_INT:
                        case VT_UINT:
                            result.ullVal &= 0xFFFFFFFF;
                            break;
                        default:
                            break;
                    }
                } else if (r < lo || r > hi || std::isnan(r)) {
                    // NaN compares false with both limits, so it needs the extra test. It can come
                    // from a floating source or from text such as "0e9999", where zero meets an
                    // infinite power.
                    hr = DISP_E_OVERFLOW;
                } else {
                    // The value is in range, so the casts are exact. Each case writes the member
                    // its type is read from; the default is VT_UI8.
                    switch (vt) {
                        case VT_I1:
                            result.cVal = static_cast<CHAR>(r);
                            break;
                        case VT_UI1:
                            result.bVal = static_cast<BYTE>(r);
                            break;
                        case VT_I2:
                            result.iVal = static_cast<SHORT>(r);
                            break;
                        case VT_UI2:
                            result.uiVal = static_cast<USHORT>(r);
                            break;
                        case VT_I4:
                            result.lVal = static_cast<LONG>(r);
                            break;
                        case VT_INT:
                            result.intVal = static_cast<INT>(r);
                            break;
                        case VT_UI4:
                            result.ulVal = static_cast<ULONG>(r);
                            break;
                        case VT_UINT:
                            result.uintVal = static_cast<UINT>(r);
                            break;
                        case VT_I8:
                            result.llVal = static_cast<LONGLONG>(r);
                            break;
                        default:
                            result.ullVal = static_cast<ULONGLONG>(r);
                            break;
                    }
                }
            } else {
                hr = DISP_E_BADVARTYPE;
            }
        }
    }
    // src is an owned copy and is released on success and failure alike.
    VariantClear(&src);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // The old value of dst goes only now that the conversion has succeeded. The plain assignment
    // then moves ownership of the result, which is why it is not cleared.
    VariantClear(dst);
    *dst = result;
    return S_OK;
}

HRESULT WINAPI VariantChangeType(VARIANTARG* dst, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
    return VariantChangeTypeEx(dst, src, LOCALE_USER_DEFAULT, flags, vt);
}

// ---- COM support classes
const wchar_t* _com_error::ErrorMessage() const {
    // Built on the first call and kept, so the returned pointer stays good as long as the error
    // object does.
    if (m_message.empty()) {
        wchar_t buf[64];
        swprintf(buf, 64, L"Unknown error 0x%08X", static_cast<unsigned>(m_hr));
        m_message = buf;
    }
    return m_message.c_str();
}

void _com_issue_error(HRESULT hr) {
    // Does not return; the callers below count on that and have no code for the failed case.
    throw _com_error(hr);
}

_bstr_t::_bstr_t(const wchar_t* s) : m_bstr(SysAllocString(s)) {}
_bstr_t::_bstr_t(const char* s) {
    if (!s)
        return;
    // A length of -1 makes the count include the terminator. The wide buffer therefore ends in an
    // extra null, which c_str() leaves out again. A failed conversion gives an empty string.
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? n : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    m_bstr = SysAllocString(w.c_str());
}
// With copy false the object takes over s and frees it later. With copy true a null s becomes an
// empty string, whereas the copy constructor below keeps null as null.
_bstr_t::_bstr_t(BSTR s, bool copy) : m_bstr(copy ? SysAllocStringLen(s, SysStringLen(s)) : s) {}
_bstr_t::_bstr_t(const _bstr_t& o)
    : m_bstr(o.m_bstr ? SysAllocStringLen(o.m_bstr, SysStringLen(o.m_bstr)) : nullptr) {}
_bstr_t& _bstr_t::operator=(const _bstr_t& o) {
    // Assigning to itself would otherwise free the string and then read it.
    if (this != &o) {
        SysFreeString(m_bstr);
        m_bstr = o.m_bstr ? SysAllocStringLen(o.m_bstr, SysStringLen(o.m_bstr)) : nullptr;
    }
    return *this;
}
_bstr_t::~_bstr_t() {
    SysFreeString(m_bstr);
}
_bstr_t::operator const char*() const {
    if (!m_bstr)
        return nullptr;
    // The explicit length leaves the terminator out of n; m_narrow supplies one. The returned
    // pointer belongs to m_narrow and is good until the next conversion or the end of the object.
    int n = WideCharToMultiByte(CP_ACP, 0, m_bstr, static_cast<int>(length()), nullptr, 0, nullptr, nullptr);
    m_narrow.assign(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, m_bstr, static_cast<int>(length()), m_narrow.data(), n, nullptr,
                            nullptr);
    return m_narrow.c_str();
}
void _bstr_t::Attach(BSTR s) {
    // The object owns one string at a time, so the old one is freed before s is taken over.
    SysFreeString(m_bstr);
    m_bstr = s;
}
BSTR _bstr_t::Detach() {
    BSTR s = m_bstr;
    // Forgetting the pointer hands ownership to the caller, who must free it.
    m_bstr = nullptr;
    return s;
}
_bstr_t& _bstr_t::operator+=(const _bstr_t& o) {
    // The text is joined in a separate buffer before Attach frees the old string, so appending an
    // object to itself works.
    std::wstring joined(m_bstr ? m_bstr : L"", length());
    joined.append(o.m_bstr ? o.m_bstr : L"", o.length());
    Attach(SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size())));
    return *this;
}
bool _bstr_t::operator==(const _bstr_t& o) const {
    // A null and an empty string are equal. The comparison covers the full length, including
    // embedded nulls.
    return length() == o.length() && (length() == 0 || wmemcmp(m_bstr, o.m_bstr, length()) == 0);
}

_variant_t::_variant_t(const VARIANT& v) {
    // VariantCopy clears its target first, so the object must not hold random bytes when it is
    // called.
    VariantInit(this);
    HRESULT hr = VariantCopy(this, &v);
    if (FAILED(hr))
        _com_issue_error(hr);
}
_variant_t::_variant_t(const _variant_t& v) : _variant_t(static_cast<const VARIANT&>(v)) {}
_variant_t::_variant_t(VARIANT& v, bool copy) {
    VariantInit(this);
    if (copy) {
        HRESULT hr = VariantCopy(this, &v);
        if (FAILED(hr))
            _com_issue_error(hr);
    } else {
        *static_cast<VARIANT*>(this) = v;
        // Without a copy the content moves here; emptying the source keeps it from being released
        // twice.
        VariantInit(&v);
    }
}
_variant_t::_variant_t(long v, VARTYPE vt) {
    VariantInit(this);
    if (vt == VT_BOOL) {
        this->vt = VT_BOOL;
        boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        // A vt other than VT_BOOL is not looked at and gives VT_I4.
        this->vt = VT_I4;
        lVal = v;
    }
}
_variant_t::_variant_t(unsigned long v) {
    VariantInit(this);
    vt = VT_UI4;
    ulVal = static_cast<ULONG>(v);
}
_variant_t::_variant_t(short v) {
    VariantInit(this);
    vt = VT_I2;
    iVal = v;
}
_variant_t::_variant_t(unsigned short v) {
    VariantInit(this);
    vt = VT_UI2;
    uiVal = v;
}
_variant_t::_variant_t(BYTE v) {
    VariantInit(this);
    vt = VT_UI1;
    bVal = v;
}
_variant_t::_variant_t(bool v) {
    VariantInit(this);
    vt = VT_BOOL;
    // TRUE in a variant has all bits set, so the C++ value 1 cannot be stored as it is.
    boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
}
_variant_t::_variant_t(double v) {
    VariantInit(this);
    vt = VT_R8;
    dblVal = v;
}
_variant_t::_variant_t(const wchar_t* s) {
    VariantInit(this);
    vt = VT_BSTR;
    // A null pointer becomes an empty string rather than a null one.
    bstrVal = SysAllocString(s ? s : L"");
}
_variant_t::_variant_t(const char* s) : _variant_t(_bstr_t(s)) {}
_variant_t::_variant_t(const _bstr_t& s) {
    VariantInit(this);
    vt = VT_BSTR;
    // The variant frees this string when cleared, so it needs one of its own.
    bstrVal = s.copy();
}
_variant_t& _variant_t::operator=(const _variant_t& v) {
    return *this = static_cast<const VARIANT&>(v);
}
_variant_t& _variant_t::operator=(const VARIANT& v) {
    // VariantCopy releases the old value and accepts self-assignment, so neither is dealt with
    // here.
    HRESULT hr = VariantCopy(this, &v);
    if (FAILED(hr))
        _com_issue_error(hr);
    return *this;
}
void _variant_t::ChangeType(VARTYPE t, const _variant_t* src) {
    // Without a source the value is converted in place, which works because the conversion copies
    // its input first. On failure the old value remains and the error is thrown.
    HRESULT hr = VariantChangeType(this, src ? src : this, 0, t);
    if (FAILED(hr))
        _com_issue_error(hr);
}
void _variant_t::Attach(VARIANT& v) {
    // The old content is released before the new one moves in; emptying v afterwards leaves a
    // single owner.
    Clear();
    *static_cast<VARIANT*>(this) = v;
    VariantInit(&v);
}
VARIANT _variant_t::Detach() {
    // A shallow copy of the variant part. Emptying this object makes the caller the owner, who has
    // to clear the result.
    VARIANT v = *this;
    VariantInit(this);
    return v;
}

namespace {
// Converts a copy and reads one member of it, which must be the one belonging to t. The copy is
// not cleared, so it may be used only for targets that own nothing, such as numbers and booleans.
// A failed conversion is thrown.
template <class T>
T Coerce(const VARIANT& v, VARTYPE t, T VARIANT::*field) {
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = VariantChangeType(&out, &v, 0, t);
    if (FAILED(hr))
        _com_issue_error(hr);
    return out.*field;
}
}  // namespace

_variant_t::operator long() const {
    return Coerce<LONG>(*this, VT_I4, &VARIANT::lVal);
}
_variant_t::operator unsigned long() const {
    return Coerce<ULONG>(*this, VT_UI4, &VARIANT::ulVal);
}
_variant_t::operator short() const {
    return Coerce<SHORT>(*this, VT_I2, &VARIANT::iVal);
}
_variant_t::operator unsigned short() const {
    return Coerce<USHORT>(*this, VT_UI2, &VARIANT::uiVal);
}
_variant_t::operator BYTE() const {
    return Coerce<BYTE>(*this, VT_UI1, &VARIANT::bVal);
}
_variant_t::operator bool() const {
    // VARIANT_BOOL is -1 or 0, so it is compared with zero to get a C++ bool.
    return Coerce<VARIANT_BOOL>(*this, VT_BOOL, &VARIANT::boolVal) != 0;
}
_variant_t::operator double() const {
    return Coerce<double>(*this, VT_R8, &VARIANT::dblVal);
}
_variant_t::operator _bstr_t() const {
    VARIANT out;
    VariantInit(&out);
    HRESULT hr = VariantChangeType(&out, this, 0, VT_BSTR);
    if (FAILED(hr))
        _com_issue_error(hr);
    // The converted string moves into the returned object, so out must not be cleared.
    return _bstr_t(out.bstrVal, false);
}
