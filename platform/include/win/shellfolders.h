// The shell namespace over the drive map: the desktop holds My Computer (and the Control Panel and Printers
// folders, which are empty here); My Computer holds the mapped drives, and below them the file system.
// Item ids are the type byte (0x1F a root folder, 0x2F a drive, 0x31 a folder, 0x32 a file) and the name.
// Icons come from the layer's own pictures, named "shell32.dll" with the indexes of Windows' icons.
#pragma once

#include "objbase.h"
#include "win/base.h"
#include "windef.h"

#pragma pack(push, 1)
typedef struct _SHITEMID {
    USHORT cb;  // with itself; 0 ends the list
    BYTE abID[1];
} SHITEMID, *LPSHITEMID;
typedef const SHITEMID* LPCSHITEMID;
typedef struct _ITEMIDLIST {
    SHITEMID mkid;
} ITEMIDLIST, *LPITEMIDLIST;
#pragma pack(pop)
typedef const ITEMIDLIST* LPCITEMIDLIST;
typedef ITEMIDLIST* PIDLIST_ABSOLUTE;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;
typedef ITEMIDLIST* PIDLIST_RELATIVE;
typedef const ITEMIDLIST* PCUIDLIST_RELATIVE;
typedef ITEMIDLIST* PITEMID_CHILD;
typedef const ITEMIDLIST* PCUITEMID_CHILD;

#define STRRET_WSTR 0x0000
#define STRRET_OFFSET 0x0001
#define STRRET_CSTR 0x0002
typedef struct _STRRET {
    UINT uType;
    union {
        LPWSTR pOleStr;  // from CoTaskMemAlloc; the caller frees it
        UINT uOffset;
        char cStr[260];
    };
} STRRET, *LPSTRRET;

#define SHCONTF_FOLDERS 0x0020
#define SHCONTF_NONFOLDERS 0x0040
#define SHCONTF_INCLUDEHIDDEN 0x0080
#define SHGDN_NORMAL 0x0000
#define SHGDN_INFOLDER 0x0001
#define SHGDN_FOREDITING 0x1000
#define SHGDN_FORADDRESSBAR 0x4000
#define SHGDN_FORPARSING 0x8000
#define SFGAO_CANRENAME 0x00000010L
#define SFGAO_READONLY 0x00040000L
#define SFGAO_STREAM 0x00400000L
#define SFGAO_REMOVABLE 0x02000000L
#define SFGAO_FILESYSANCESTOR 0x10000000L
#define SFGAO_FOLDER 0x20000000L
#define SFGAO_FILESYSTEM 0x40000000L
#define SFGAO_HASSUBFOLDER 0x80000000L
#define GIL_OPENICON 0x0001
#define GIL_FORSHELL 0x0002
#define GIL_SIMULATEDOC 0x0001
#define GIL_PERINSTANCE 0x0002
#define GIL_PERCLASS 0x0004
#define GIL_NOTFILENAME 0x0008

extern const IID IID_IShellFolder;
extern const IID IID_IEnumIDList;
extern const IID IID_IExtractIconA;
extern const IID IID_IExtractIconW;
extern const IID IID_IMalloc;

struct IMalloc : IUnknown {
    virtual void* STDMETHODCALLTYPE Alloc(SIZE_T cb) = 0;
    virtual void* STDMETHODCALLTYPE Realloc(void* pv, SIZE_T cb) = 0;
    virtual void STDMETHODCALLTYPE Free(void* pv) = 0;
    virtual SIZE_T STDMETHODCALLTYPE GetSize(void* pv) = 0;
    virtual int STDMETHODCALLTYPE DidAlloc(void* pv) = 0;
    virtual void STDMETHODCALLTYPE HeapMinimize() = 0;
};
TELVAR_DECLARE_UUID(IMalloc, IID_IMalloc);
typedef IMalloc* LPMALLOC;

struct IEnumIDList : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, LPITEMIDLIST* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumIDList** ppenum) = 0;
};
TELVAR_DECLARE_UUID(IEnumIDList, IID_IEnumIDList);
typedef IEnumIDList* LPENUMIDLIST;

struct IShellFolder : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND hwnd, void* pbc, LPWSTR pszDisplayName,
                                                       ULONG* pchEaten, LPITEMIDLIST* ppidl,
                                                       ULONG* pdwAttributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumObjects(HWND hwnd, DWORD grfFlags, IEnumIDList** ppenumIDList) = 0;
    virtual HRESULT STDMETHODCALLTYPE BindToObject(LPCITEMIDLIST pidl, void* pbc, REFIID riid,
                                                   void** ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE BindToStorage(LPCITEMIDLIST pidl, void* pbc, REFIID riid,
                                                    void** ppv) = 0;
    // Negative, 0 or positive in the HRESULT's code, by display name (folders before files).
    virtual HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM lParam, LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateViewObject(HWND hwndOwner, REFIID riid, void** ppv) = 0;
    // With no items: the folder's own attributes.
    virtual HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT cidl, LPCITEMIDLIST* apidl, ULONG* rgfInOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND hwndOwner, UINT cidl, LPCITEMIDLIST* apidl,
                                                    REFIID riid, UINT* rgfReserved, void** ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisplayNameOf(LPCITEMIDLIST pidl, DWORD uFlags, STRRET* pName) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNameOf(HWND hwnd, LPCITEMIDLIST pidl, LPCWSTR pszName, DWORD uFlags,
                                                LPITEMIDLIST* ppidlOut) = 0;
};
TELVAR_DECLARE_UUID(IShellFolder, IID_IShellFolder);
typedef IShellFolder* LPSHELLFOLDER;

struct IExtractIconA : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetIconLocation(UINT uFlags, LPSTR pszIconFile, UINT cchMax,
                                                      int* piIndex, UINT* pwFlags) = 0;
    // nIconSize: the large size in the low word, the small one in the high word. S_FALSE: no such icon.
    virtual HRESULT STDMETHODCALLTYPE Extract(LPCSTR pszFile, UINT nIconIndex, HICON* phiconLarge,
                                              HICON* phiconSmall, UINT nIconSize) = 0;
};
TELVAR_DECLARE_UUID(IExtractIconA, IID_IExtractIconA);
struct IExtractIconW : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetIconLocation(UINT uFlags, LPWSTR pszIconFile, UINT cchMax,
                                                      int* piIndex, UINT* pwFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Extract(LPCWSTR pszFile, UINT nIconIndex, HICON* phiconLarge,
                                              HICON* phiconSmall, UINT nIconSize) = 0;
};
TELVAR_DECLARE_UUID(IExtractIconW, IID_IExtractIconW);

HRESULT WINAPI SHGetDesktopFolder(IShellFolder** ppshf);
HRESULT WINAPI SHGetMalloc(IMalloc** ppMalloc);
// CSIDL_DESKTOP is the empty list, CSIDL_DRIVES, CSIDL_CONTROLS and CSIDL_PRINTERS the root folders, and
// the file-system folders (SHGetFolderPath) their path's list; E_INVALIDARG for a folder that has none.
HRESULT WINAPI SHGetSpecialFolderLocation(HWND hwnd, int csidl, LPITEMIDLIST* ppidl);
// FALSE (and an empty path) for a list that names no file-system item.
BOOL WINAPI SHGetPathFromIDListW(LPCITEMIDLIST pidl, LPWSTR pszPath);
BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR pszPath);
LPITEMIDLIST WINAPI ILClone(LPCITEMIDLIST pidl);
LPITEMIDLIST WINAPI ILCloneFirst(LPCITEMIDLIST pidl);
LPITEMIDLIST WINAPI ILCombine(LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2);
void WINAPI ILFree(LPITEMIDLIST pidl);
UINT WINAPI ILGetSize(LPCITEMIDLIST pidl);  // with the terminator
LPITEMIDLIST WINAPI ILGetNext(LPCITEMIDLIST pidl);
LPITEMIDLIST WINAPI ILFindLastID(LPCITEMIDLIST pidl);
BOOL WINAPI ILIsEqual(LPCITEMIDLIST pidl1, LPCITEMIDLIST pidl2);
BOOL WINAPI ILRemoveLastID(LPITEMIDLIST pidl);
// The name as text, freeing a wide one; the offset form reads the item id.
HRESULT WINAPI StrRetToBufW(STRRET* pstr, LPCITEMIDLIST pidl, LPWSTR pszBuf, UINT cchBuf);
HRESULT WINAPI StrRetToBufA(STRRET* pstr, LPCITEMIDLIST pidl, LPSTR pszBuf, UINT cchBuf);

#ifdef UNICODE
#define SHGetPathFromIDList SHGetPathFromIDListW
#define IExtractIcon IExtractIconW
#define IID_IExtractIcon IID_IExtractIconW
#define StrRetToBuf StrRetToBufW
#endif
