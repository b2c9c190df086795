// The class library's collection templates: CArray and CMap (hash table with the library's bucket walk).
#pragma once

#include "afx.h"

#include <cstdint>
#include <utility>
#include <vector>

// Stores array elements in a vector and map entries in separately allocated nodes, chained from a
// table of buckets. An insertion hashes the key through HashKey and keeps the hash in the node;
// lookup and removal hash the key again, while a walk reuses the stored value. POSITION is an
// opaque handle for that walk: -1 asks for the first entry, null means the end, and any other
// value is a node's address. Arrays archive themselves through SerializeElements, which strings
// specialise.
struct AfxPositionTag;
typedef AfxPositionTag* POSITION;
#define BEFORE_START_POSITION (reinterpret_cast<POSITION>(-1L))

// Elements go to an archive as their bytes, strings in the string format; specialise for other types.
template <class TYPE>
inline void AFXAPI SerializeElements(CArchive& ar, TYPE* pElements, INT_PTR nCount) {
    // Raw bytes suit only types without pointers or owned resources. A short read throws instead
    // of leaving the tail of the elements unfilled without notice.
    if (ar.IsStoring())
        ar.Write(pElements, static_cast<UINT>(sizeof(TYPE) * nCount));
    else if (ar.Read(pElements, static_cast<UINT>(sizeof(TYPE) * nCount)) != sizeof(TYPE) * nCount)
        AfxThrowArchiveException(CArchiveException::endOfFile);
}
template <>
inline void AFXAPI SerializeElements<CStringA>(CArchive& ar, CStringA* pElements, INT_PTR nCount) {
    for (INT_PTR i = 0; i < nCount; ++i)
        ar.IsStoring() ? (void)(ar << pElements[i]) : (void)(ar >> pElements[i]);
}
template <>
inline void AFXAPI SerializeElements<CStringW>(CArchive& ar, CStringW* pElements, INT_PTR nCount) {
    for (INT_PTR i = 0; i < nCount; ++i)
        ar.IsStoring() ? (void)(ar << pElements[i]) : (void)(ar >> pElements[i]);
}

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray : public CObject {
public:
    INT_PTR GetSize() const { return static_cast<INT_PTR>(m_v.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    BOOL IsEmpty() const { return m_v.empty(); }
    INT_PTR GetUpperBound() const { return GetSize() - 1; }
    // Shrinking destroys the elements at the end and growing adds value-initialised ones. nGrowBy
    // has no effect, as the vector manages its own capacity.
    void SetSize(INT_PTR nNewSize, INT_PTR nGrowBy = -1) {
        (void)nGrowBy;
        m_v.resize(static_cast<size_t>(nNewSize));
    }
    void FreeExtra() { m_v.shrink_to_fit(); }
    void RemoveAll() { m_v.clear(); }
    // The index is not checked here or in the other accessors; the caller keeps it from 0 to
    // GetUpperBound(), which is -1 for an empty array.
    const TYPE& GetAt(INT_PTR i) const { return m_v[static_cast<size_t>(i)]; }
    TYPE& GetAt(INT_PTR i) { return m_v[static_cast<size_t>(i)]; }
    void SetAt(INT_PTR i, ARG_TYPE v) { m_v[static_cast<size_t>(i)] = v; }
    TYPE& ElementAt(INT_PTR i) { return m_v[static_cast<size_t>(i)]; }
    const TYPE* GetData() const { return m_v.data(); }
    TYPE* GetData() { return m_v.data(); }
    // With 2 elements, setting index 5 grows the array to 6 and leaves indexes 2 to 4
    // value-initialised.
    void SetAtGrow(INT_PTR i, ARG_TYPE v) {
        if (i >= GetSize())
            m_v.resize(static_cast<size_t>(i + 1));
        m_v[static_cast<size_t>(i)] = v;
    }
    INT_PTR Add(ARG_TYPE v) {
        m_v.push_back(v);
        return GetSize() - 1;
    }
    // Returns the index of the first appended element, which is the old size.
    INT_PTR Append(const CArray& src) {
        INT_PTR at = GetSize();
        m_v.insert(m_v.end(), src.m_v.begin(), src.m_v.end());
        return at;
    }
    void Copy(const CArray& src) {
        if (this != &src)
            m_v = src.m_v;
    }
    void InsertAt(INT_PTR i, ARG_TYPE v, INT_PTR nCount = 1) {
        // An insertion past the end first pads the array up to i; otherwise the iterator below
        // would lie outside the vector.
        if (i > GetSize())
            m_v.resize(static_cast<size_t>(i));
        m_v.insert(m_v.begin() + i, static_cast<size_t>(nCount), v);
    }
    void RemoveAt(INT_PTR i, INT_PTR nCount = 1) { m_v.erase(m_v.begin() + i, m_v.begin() + i + nCount); }
    const TYPE& operator[](INT_PTR i) const { return GetAt(i); }
    TYPE& operator[](INT_PTR i) { return ElementAt(i); }
    void Serialize(CArchive& ar) override;

private:
    std::vector<TYPE> m_v;
};

// The count as 32 bits, then the elements.
template <class TYPE, class ARG_TYPE>
void CArray<TYPE, ARG_TYPE>::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << static_cast<DWORD>(m_v.size());
    } else {
        DWORD n = 0;
        ar >> n;
        // Sized before the elements are read, because SerializeElements writes straight into the
        // vector's storage.
        m_v.resize(n);
    }
    SerializeElements<TYPE>(ar, m_v.data(), GetSize());
}

// Hash values of the keys: integers and pointers by their value, strings by their characters.
template <class ARG_KEY>
inline UINT AFXAPI HashKey(ARG_KEY key) {
    uint64_t v = static_cast<uint64_t>((uintptr_t)(key));
    // The low four bits are dropped, so keys 0 to 15 all hash to 0 and share a bucket. Key 0x120
    // gives 18, which is bucket 1 of 17.
    return static_cast<UINT>(v >> 4) ^ static_cast<UINT>(v >> 32);
}
template <>
inline UINT AFXAPI HashKey<LPCSTR>(LPCSTR key) {
    UINT h = 0;
    // Each step is h * 33 plus the character, wrapping on overflow: "ab" gives 97 * 33 + 98 =
    // 3299. A null key hashes to 0, and the unsigned cast keeps characters above 127 from turning
    // negative.
    while (key && *key)
        h = (h << 5) + h + static_cast<unsigned char>(*key++);
    return h;
}
template <>
inline UINT AFXAPI HashKey<LPCWSTR>(LPCWSTR key) {
    UINT h = 0;
    while (key && *key)
        h = (h << 5) + h + static_cast<UINT>(*key++);
    return h;
}
template <>
inline UINT AFXAPI HashKey<const CStringA&>(const CStringA& key) {
    // Hashes the characters, so equal strings in different buffers find the same bucket.
    return HashKey<LPCSTR>(key.GetString());
}
template <>
inline UINT AFXAPI HashKey<const CStringW&>(const CStringW& key) {
    return HashKey<LPCWSTR>(key.GetString());
}

// Entries hang in buckets by hash % table size, newest first; GetNextAssoc walks bucket after bucket.
template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE>
class CMap : public CObject {
public:
    struct CAssoc {
        CAssoc* pNext;
        UINT nHashValue;
        KEY key;
        VALUE value;
    };
    typedef CAssoc CPair;

    explicit CMap(INT_PTR nBlockSize = 10) { (void)nBlockSize; }
    ~CMap() override { RemoveAll(); }

    INT_PTR GetCount() const { return m_nCount; }
    INT_PTR GetSize() const { return m_nCount; }
    BOOL IsEmpty() const { return m_nCount == 0; }
    UINT GetHashTableSize() const { return m_nHashTableSize; }
    // Only before the first entry, as the library has it.
    void InitHashTable(UINT hashSize, BOOL bAllocNow = TRUE) {
        (void)bAllocNow;
        // Once entries exist the call does nothing: replacing the table would lose their nodes,
        // and a new size would change their buckets.
        if (m_nCount == 0 && hashSize > 0) {
            m_table.assign(hashSize, nullptr);
            m_nHashTableSize = hashSize;
        }
    }
    // rValue is left untouched when the key is absent.
    BOOL Lookup(ARG_KEY key, VALUE& rValue) const {
        if (CAssoc* a = Find(key)) {
            rValue = a->value;
            return TRUE;
        }
        return FALSE;
    }
    const CPair* PLookup(ARG_KEY key) const { return Find(key); }
    CPair* PLookup(ARG_KEY key) { return Find(key); }
    // A missing key is inserted with a value-initialised value, so even reading through this
    // operator can add an entry; use Lookup to test. The reference stays good until the entry is
    // removed, since nodes do not move.
    VALUE& operator[](ARG_KEY key) {
        if (CAssoc* a = Find(key))
            return a->value;
        if (m_table.empty())
            m_table.assign(m_nHashTableSize, nullptr);
        UINT h = HashKey<ARG_KEY>(key);
        // The new node takes the old bucket head as its pNext before the next line makes it the
        // head.
        auto* a = new CAssoc{m_table[h % m_nHashTableSize], h, KEY(key), VALUE()};
        m_table[h % m_nHashTableSize] = a;
        ++m_nCount;
        return a->value;
    }
    void SetAt(ARG_KEY key, ARG_VALUE newValue) { (*this)[key] = newValue; }
    BOOL RemoveKey(ARG_KEY key) {
        if (m_table.empty())
            return FALSE;
        UINT h = HashKey<ARG_KEY>(key);
        // p points at the link that leads to the node, so the head of a bucket and a node further
        // down are unlinked in the same way.
        for (CAssoc** p = &m_table[h % m_nHashTableSize]; *p; p = &(*p)->pNext)
            if ((*p)->key == key) {
                CAssoc* dead = *p;
                *p = dead->pNext;
                delete dead;
                --m_nCount;
                return TRUE;
            }
        return FALSE;
    }
    void RemoveAll() {
        // head is a reference into the table, so each bucket ends up null and the table can be
        // reused at the same size.
        for (auto& head : m_table)
            while (head) {
                CAssoc* next = head->pNext;
                delete head;
                head = next;
            }
        m_nCount = 0;
    }
    POSITION GetStartPosition() const { return m_nCount ? BEFORE_START_POSITION : nullptr; }
    // Must not be called with a null position, as the entry is read at once. The position moves on
    // before returning, so the caller may remove the entry just received, but not the one that
    // comes next.
    void GetNextAssoc(POSITION& rNextPosition, KEY& rKey, VALUE& rValue) const {
        CAssoc* a = reinterpret_cast<CAssoc*>(rNextPosition);
        if (rNextPosition == BEFORE_START_POSITION)
            a = Next(nullptr);
        rKey = a->key;
        rValue = a->value;
        rNextPosition = reinterpret_cast<POSITION>(Next(a));
    }

private:
    CAssoc* Find(ARG_KEY key) const {
        if (m_table.empty())
            return nullptr;
        UINT h = HashKey<ARG_KEY>(key);
        for (CAssoc* a = m_table[h % m_nHashTableSize]; a; a = a->pNext)
            if (a->key == key)
                return a;
        return nullptr;
    }
    // The entry after `a` in walk order (the first one for null).
    CAssoc* Next(CAssoc* a) const {
        if (a && a->pNext)
            return a->pNext;
        // The stored hash leads back to the bucket without hashing the key again: hash 18 in a
        // table of 17 is bucket 1, so the search goes on from bucket 2.
        UINT bucket = a ? a->nHashValue % m_nHashTableSize + 1 : 0;
        for (; bucket < m_table.size(); ++bucket)
            if (m_table[bucket])
                return m_table[bucket];
        return nullptr;
    }

    std::vector<CAssoc*> m_table;
    // The table never grows by itself, so chains lengthen with the count: 1700 entries average 100
    // per bucket. Call InitHashTable first for large maps.
    UINT m_nHashTableSize = 17;
    INT_PTR m_nCount = 0;
};

#include "afxcoll.h"
