// The class library's fixed collections over the templates.
#pragma once

#include "afxtempl.h"

// Fixes the key, value and element types of CMap and CArray under plain names. CString arguments
// travel by const reference and the rest by value, and the pointer collections hold bare void*
// whose targets they never delete.
class CMapPtrToPtr : public CMap<void*, void*, void*, void*> {
    DECLARE_DYNAMIC(CMapPtrToPtr)
};
class CMapWordToPtr : public CMap<WORD, WORD, void*, void*> {};
class CMapStringToPtr : public CMap<CString, const CString&, void*, void*> {};
class CMapStringToString : public CMap<CString, const CString&, CString, const CString&> {};
class CPtrArray : public CArray<void*, void*> {};
class CDWordArray : public CArray<DWORD, DWORD> {};
class CUIntArray : public CArray<UINT, UINT> {};
class CWordArray : public CArray<WORD, WORD> {};
class CByteArray : public CArray<BYTE, BYTE> {};
class CStringArray : public CArray<CString, const CString&> {};
