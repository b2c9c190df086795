// The common controls' wrappers and image lists of the class library.
#include <afxcmn.h>

#include <unordered_map>

#include "Mfc.h"

// Wraps the Win32 common controls and image lists as library classes. Most list, tree and tab
// methods zero an item structure, set the mask bits for the fields that count, and pass it to a
// lower overload or straight to SendMessage. Image list objects are tied to their handles through
// a map kept per thread, which attaching, detaching, lookup and temporary cleanup share. The
// date-time picker packs its two limits into one array, and the hot key control turns key codes
// into readable names.
IMPLEMENT_DYNCREATE(CImageList, CObject)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSliderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSpinButtonCtrl, CWnd)
IMPLEMENT_DYNAMIC(CHeaderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CListCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTreeCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTabCtrl, CWnd)
IMPLEMENT_DYNAMIC(CDateTimeCtrl, CWnd)
IMPLEMENT_DYNAMIC(CHotKeyCtrl, CWnd)
IMPLEMENT_DYNAMIC(CRichEditCtrl, CWnd)
IMPLEMENT_DYNAMIC(CComboBoxEx, CComboBox)

// ---- image lists, with the same permanent and temporary maps as the other handles
namespace {

// The map is thread_local, so a CImageList attached on one thread is not found by FromHandle on
// another. As a function-local static it is built at the first call on each thread, whatever the
// order of other static initialisers.
Mfc::HandleMap<HIMAGELIST, CImageList>& Images() {
    static thread_local Mfc::HandleMap<HIMAGELIST, CImageList> map;
    return map;
}

}  // namespace

HIMAGELIST CImageList::GetSafeHandle() const {
    return reinterpret_cast<uintptr_t>(this) == 0 ? nullptr : m_hImageList;
}

BOOL CImageList::Attach(HIMAGELIST hImageList) {
    return Images().Attach(this, m_hImageList, hImageList);
}

HIMAGELIST CImageList::Detach() {
    return Images().Detach(this, m_hImageList);
}

BOOL CImageList::DeleteImageList() {
    if (!m_hImageList)
        return FALSE;
    // Detach runs first, as the argument, so the object and the map have let go of the handle
    // before the list is destroyed. The other order would leave a map entry for a dead handle,
    // which the system may hand out again.
    return ImageList_Destroy(Detach());
}

// When the map has no object for the handle, the lambda supplies a wrapper that merely borrows the
// list. Don't keep the returned pointer past DeleteTempMap, which disposes of such wrappers.
CImageList* PASCAL CImageList::FromHandle(HIMAGELIST hImageList) {
    return Images().Find(hImageList, [](HIMAGELIST h) {
        auto* l = new CImageList;
        l->m_hImageList = h;
        return l;
    });
}

void PASCAL CImageList::DeleteTempMap() {
    // Clearing the handle leaves a temporary wrapper with nothing to destroy, since the image list
    // belongs to someone else.
    Images().DeleteTemporary([](CImageList& l) { l.m_hImageList = nullptr; });
}

// Builds the list from a bitmap strip of images lying side by side. The height comes from the
// bitmap and the count from its width: a 96 by 16 bitmap with cx 16 gives six images of 16 by 16,
// and a remainder narrower than cx is not counted. CLR_NONE as crMask means a list without masks.
BOOL CImageList::Create(UINT nBitmapID, int cx, int nGrow, COLORREF crMask) {
    CBitmap bmp;
    if (!bmp.LoadBitmap(nBitmapID))
        return FALSE;
    BITMAP info{};
    bmp.GetBitmap(&info);
    // The test of cx comes first because the same expression divides by it further on.
    if (cx <= 0 || !Create(cx, info.bmHeight, ILC_COLOR24 | (crMask != CLR_NONE ? ILC_MASK : 0),
                           info.bmWidth / cx, nGrow))
        return FALSE;
    // Both ways of adding return the index of the first new image, or -1 on failure, so 0 counts
    // as success. The pixels are copied into the list, which lets bmp go at the end of the
    // function.
    return (crMask != CLR_NONE ? Add(&bmp, crMask) : ImageList_Add(m_hImageList, bmp, nullptr)) >= 0;
}

// ---- list view
int CListCtrl::InsertItem(int nItem, LPCTSTR lpszItem) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = nItem;
    // LVITEMW serves reading and writing alike, so its text pointer is not const. The cast is
    // sound for an insert because the control does not write through it.
    item.pszText = const_cast<LPWSTR>(lpszItem);
    // The result is the index the item really got, which in a sorted list can differ from nItem,
    // or -1 on failure.
    return InsertItem(&item);
}

int CListCtrl::InsertItem(int nItem, LPCTSTR lpszItem, int nImage) {
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = nItem;
    item.pszText = const_cast<LPWSTR>(lpszItem);
    item.iImage = nImage;
    return InsertItem(&item);
}

// The item index travels in wParam, so neither iItem nor a mask is filled in. The result is the
// number of characters copied, without the terminator.
int CListCtrl::GetItemText(int nItem, int nSubItem, LPTSTR lpszText, int nLen) const {
    LVITEMW item{};
    item.iSubItem = nSubItem;
    item.pszText = lpszText;
    item.cchTextMax = nLen;
    return static_cast<int>(
        SendMessage(LVM_GETITEMTEXTW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

CString CListCtrl::GetItemText(int nItem, int nSubItem) const {
    // Grows the buffer until the text fits, as the library does.
    CString s;
    for (int size = 256;; size *= 2) {
        int n = GetItemText(nItem, nSubItem, s.GetBufferSetLength(size), size);
        // A count of size - 1 may mean the text was cut, so only a smaller one is accepted. A text
        // of 300 characters first yields 255, which fails 255 < 255, and then 300 with a buffer of
        // 512. A text of exactly 255 also takes the second pass.
        if (n < size - 1) {
            s.ReleaseBuffer(n);
            return s;
        }
    }
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCTSTR lpszText) {
    LVITEMW item{};
    item.iSubItem = nSubItem;
    item.pszText = const_cast<LPWSTR>(lpszText);
    return static_cast<BOOL>(
        SendMessage(LVM_SETITEMTEXTW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

// The structure starts zeroed, so a failed GetItem reads as 0 and cannot be told from stored data
// of 0.
DWORD_PTR CListCtrl::GetItemData(int nItem) const {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    GetItem(&item);
    return static_cast<DWORD_PTR>(item.lParam);
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData) {
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    item.lParam = static_cast<LPARAM>(dwData);
    return SetItem(&item);
}

// Only the bits set in nMask change. An nItem of -1 addresses all items, so nState 0 with nMask
// LVIS_SELECTED clears the whole selection.
BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask) {
    LVITEMW item{};
    item.state = nState;
    item.stateMask = nMask;
    return static_cast<BOOL>(
        SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

// Returns the item under the client point pt, or -1 if there is none. pFlags may be null when the
// caller does not need to know which part was hit.
int CListCtrl::HitTest(CPoint pt, UINT* pFlags) const {
    LVHITTESTINFO info{};
    info.pt = pt;
    int r = HitTest(&info);
    if (pFlags)
        *pFlags = info.flags;
    return r;
}

int CListCtrl::InsertColumn(int nCol, LPCTSTR lpszColumnHeading, int nFormat, int nWidth, int nSubItem) {
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_FMT;
    col.pszText = const_cast<LPWSTR>(lpszColumnHeading);
    col.fmt = nFormat;
    // A width or subitem of -1 means not given: its mask bit stays off and the control uses its
    // default. A width of 0 is a real value and is sent.
    if (nWidth != -1) {
        col.mask |= LVCF_WIDTH;
        col.cx = nWidth;
    }
    if (nSubItem != -1) {
        col.mask |= LVCF_SUBITEM;
        col.iSubItem = nSubItem;
    }
    return InsertColumn(nCol, &col);
}

BOOL CListCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    return Mfc::ReflectOwnerDraw<false>(*this, message, wParam, lParam, pResult);
}

// ---- tree view
BOOL CTreeCtrl::ItemHasChildren(HTREEITEM hItem) const {
    // For a tree the item is named by its handle, so TVIF_HANDLE goes with the mask of the reads
    // and writes here.
    TVITEMW item{};
    item.mask = TVIF_CHILDREN | TVIF_HANDLE;
    item.hItem = hItem;
    GetItem(&item);
    return item.cChildren != 0;
}

CString CTreeCtrl::GetItemText(HTREEITEM hItem) const {
    CString s;
    for (int size = 256;; size *= 2) {
        // The structure is filled anew on each pass because growing the string can move its
        // buffer.
        TVITEMW item{};
        item.mask = TVIF_TEXT | TVIF_HANDLE;
        item.hItem = hItem;
        item.pszText = s.GetBufferSetLength(size);
        item.cchTextMax = size;
        GetItem(&item);
        // GetItem reports no text length, so ReleaseBuffer measures up to the terminator. A length
        // of size - 1 is then taken as possibly cut, and the buffer doubles.
        s.ReleaseBuffer();
        if (s.GetLength() < size - 1)
            return s;
    }
}

BOOL CTreeCtrl::SetItemText(HTREEITEM hItem, LPCTSTR lpszItem) {
    TVITEMW item{};
    item.mask = TVIF_TEXT | TVIF_HANDLE;
    item.hItem = hItem;
    item.pszText = const_cast<LPWSTR>(lpszItem);
    return SetItem(&item);
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM hItem) const {
    TVITEMW item{};
    item.mask = TVIF_PARAM | TVIF_HANDLE;
    item.hItem = hItem;
    GetItem(&item);
    return static_cast<DWORD_PTR>(item.lParam);
}

BOOL CTreeCtrl::SetItemData(HTREEITEM hItem, DWORD_PTR dwData) {
    TVITEMW item{};
    item.mask = TVIF_PARAM | TVIF_HANDLE;
    item.hItem = hItem;
    item.lParam = static_cast<LPARAM>(dwData);
    return SetItem(&item);
}

BOOL CTreeCtrl::SetItemState(HTREEITEM hItem, UINT nState, UINT nStateMask) {
    TVITEMW item{};
    item.mask = TVIF_STATE | TVIF_HANDLE;
    item.hItem = hItem;
    item.state = nState;
    // State bits outside nStateMask keep their present value.
    item.stateMask = nStateMask;
    return SetItem(&item);
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM hItem, int& nImage, int& nSelectedImage) const {
    TVITEMW item{};
    item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_HANDLE;
    item.hItem = hItem;
    // Both outputs are written even when the call fails, and hold 0 then. As 0 is also a valid
    // image index, callers must look at the result.
    BOOL ok = GetItem(&item);
    nImage = item.iImage;
    nSelectedImage = item.iSelectedImage;
    return ok;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage) {
    TVITEMW item{};
    item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_HANDLE;
    item.hItem = hItem;
    item.iImage = nImage;
    item.iSelectedImage = nSelectedImage;
    return SetItem(&item);
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR lpszItem, HTREEITEM hParent, HTREEITEM hInsertAfter) {
    TVINSERTSTRUCTW ins{};
    ins.hParent = hParent;
    ins.hInsertAfter = hInsertAfter;
    ins.item.mask = TVIF_TEXT;
    ins.item.pszText = const_cast<LPWSTR>(lpszItem);
    return InsertItem(&ins);
}

HTREEITEM CTreeCtrl::InsertItem(LPCTSTR lpszItem, int nImage, int nSelectedImage, HTREEITEM hParent,
                                HTREEITEM hInsertAfter) {
    TVINSERTSTRUCTW ins{};
    ins.hParent = hParent;
    ins.hInsertAfter = hInsertAfter;
    // The two image bits make the control take the indexes below; the text-only overload leaves
    // them off.
    ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    ins.item.pszText = const_cast<LPWSTR>(lpszItem);
    ins.item.iImage = nImage;
    ins.item.iSelectedImage = nSelectedImage;
    return InsertItem(&ins);
}

HTREEITEM CTreeCtrl::HitTest(CPoint pt, UINT* pFlags) const {
    TVHITTESTINFO info{};
    info.pt = pt;
    HTREEITEM r = HitTest(&info);
    if (pFlags)
        *pFlags = info.flags;
    return r;
}

// ---- tab control, date-time picker
LONG CTabCtrl::InsertItem(int nItem, LPCTSTR lpszItem) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<LPWSTR>(lpszItem);
    // TCITEMW has no index field, so the position is passed beside it.
    return InsertItem(nItem, &item);
}

DWORD CDateTimeCtrl::GetRange(LPSYSTEMTIME pMinRange, LPSYSTEMTIME pMaxRange) const {
    // Zeroed beforehand, so an end without a limit comes back as an all-zero SYSTEMTIME. The
    // returned GDTR_MIN and GDTR_MAX bits tell which ends are set.
    SYSTEMTIME both[2] = {};
    DWORD r = static_cast<DWORD>(SendMessage(DTM_GETRANGE, 0, reinterpret_cast<LPARAM>(both)));
    if (pMinRange)
        *pMinRange = both[0];
    if (pMaxRange)
        *pMaxRange = both[1];
    return r;
}

BOOL CDateTimeCtrl::SetRange(const SYSTEMTIME* pMinRange, const SYSTEMTIME* pMaxRange) {
    SYSTEMTIME both[2] = {};
    // The flags tell the control which entries of the array to read; an end passed as null stays
    // zeroed and unflagged.
    WPARAM flags = 0;
    if (pMinRange) {
        both[0] = *pMinRange;
        flags |= GDTR_MIN;
    }
    if (pMaxRange) {
        both[1] = *pMaxRange;
        flags |= GDTR_MAX;
    }
    return static_cast<BOOL>(SendMessage(DTM_SETRANGE, flags, reinterpret_cast<LPARAM>(both)));
}

// ---- hot key names, as the control shows them
CString PASCAL CHotKeyCtrl::GetKeyName(UINT vk, BOOL) {
    // The virtual key codes of digits and letters equal their character codes, so the code itself
    // is the name.
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z'))
        return CString(static_cast<wchar_t>(vk));
    // Covers F1 to F24, whose codes are consecutive: VK_F1 + 4 gives 4 + 1, hence "F5".
    if (vk >= VK_F1 && vk <= VK_F1 + 23) {
        CString s;
        s.Format(L"F%u", vk - VK_F1 + 1);
        return s;
    }
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) {
        CString s;
        s.Format(L"Num %u", vk - VK_NUMPAD0);
        return s;
    }
    static const struct {
        UINT vk;
        const wchar_t* name;
    } names[] = {
        {VK_CONTROL, L"Ctrl"},
        {VK_SHIFT, L"Shift"},
        {VK_MENU, L"Alt"},
        {VK_BACK, L"Backspace"},
        {VK_TAB, L"Tab"},
        {VK_RETURN, L"Enter"},
        {VK_ESCAPE, L"Esc"},
        {VK_SPACE, L"Space"},
        {VK_PRIOR, L"Page Up"},
        {VK_NEXT, L"Page Down"},
        {VK_END, L"End"},
        {VK_HOME, L"Home"},
        {VK_LEFT, L"Left"},
        {VK_UP, L"Up"},
        {VK_RIGHT, L"Right"},
        {VK_DOWN, L"Down"},
        {VK_INSERT, L"Insert"},
        {VK_DELETE, L"Delete"},
        {VK_PAUSE, L"Pause"},
        {VK_MULTIPLY, L"Num *"},
        {VK_ADD, L"Num +"},
        {VK_SUBTRACT, L"Num -"},
        {VK_DECIMAL, L"Num Del"},
        {VK_DIVIDE, L"Num /"},
        {VK_NUMLOCK, L"Num Lock"},
        {VK_SCROLL, L"Scroll Lock"},
        {VK_SNAPSHOT, L"Prnt Scrn"},
    };
    for (auto& n : names)
        if (n.vk == vk)
            return n.name;
    // A key without a name gives an empty string, not an error.
    return CString();
}

CString CHotKeyCtrl::GetHotKeyName() const {
    WORD vk = 0, modifiers = 0;
    GetHotKey(vk, modifiers);
    CString name;
    // No hot key set gives an empty name.
    if (vk == 0 && modifiers == 0)
        return name;
    // Modifiers are put in the fixed order Ctrl, Shift, Alt, each followed by a plus sign. Control
    // and Alt with the K key read "Ctrl + Alt + K".
    if (modifiers & HOTKEYF_CONTROL)
        name += GetKeyName(VK_CONTROL, FALSE) + L" + ";
    if (modifiers & HOTKEYF_SHIFT)
        name += GetKeyName(VK_SHIFT, FALSE) + L" + ";
    if (modifiers & HOTKEYF_ALT)
        name += GetKeyName(VK_MENU, FALSE) + L" + ";
    name += GetKeyName(vk, (modifiers & HOTKEYF_EXT) != 0);
    return name;
}

BOOL AFXAPI AfxInitRichEdit2() {
    return TRUE;
}

BOOL AFXAPI AfxInitRichEdit() {
    return TRUE;
}
