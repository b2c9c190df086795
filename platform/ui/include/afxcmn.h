// The class library's wrappers of the common controls and image lists: thin senders of the controls'
// messages, as the library has them.
#pragma once

#include "afxwin.h"
#include "commctrl.h"
#include "richedit.h"

// EM_CHARFROMPOS of rich edit takes a point of LONGs.
struct AFX_POINTL {
    LONG x;
    LONG y;
};

// Owns the image list in m_hImageList: the destructor passes it to DeleteImageList. A handle that
// must outlive the object, or that a control will destroy itself, has to be taken out with Detach
// first. Most members pass the handle straight to the matching ImageList_ function and return its
// result unchanged.
class CImageList : public CObject {
    // Unlike the control classes below, which use DECLARE_DYNAMIC, this macro also lets the
    // runtime class create an object by itself, so the default constructor has to stay.
    DECLARE_DYNCREATE(CImageList)
public:
    CImageList() = default;
    ~CImageList() override { DeleteImageList(); }
    HIMAGELIST m_hImageList = nullptr;
    operator HIMAGELIST() const { return m_hImageList; }
    HIMAGELIST GetSafeHandle() const;  // null for a null object
    BOOL Attach(HIMAGELIST hImageList);
    HIMAGELIST Detach();
    static CImageList* PASCAL FromHandle(HIMAGELIST hImageList);
    static void PASCAL DeleteTempMap();

    // Creation and ownership are one step: the new handle goes straight to Attach. If
    // ImageList_Create fails, Attach receives null, so the return value has to be checked before
    // images are added.
    BOOL Create(int cx, int cy, UINT nFlags, int nInitial, int nGrow) {
        return Attach(ImageList_Create(cx, cy, nFlags, nInitial, nGrow));
    }
    // A strip bitmap of the resource, cx wide per image, with the mask colour.
    BOOL Create(UINT nBitmapID, int cx, int nGrow, COLORREF crMask);
    // Makes a separate copy of the images, so the two objects each own a handle and can be
    // destroyed in either order.
    BOOL Create(CImageList* pImageList) { return Attach(ImageList_Duplicate(pImageList->GetSafeHandle())); }
    BOOL DeleteImageList();
    int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
    // Growing the list this way adds slots whose pictures are undefined until they are filled.
    // Give the new indices images with Replace before drawing them.
    BOOL SetImageCount(UINT uNewCount) { return ImageList_SetImageCount(m_hImageList, uNewCount); }
    COLORREF SetBkColor(COLORREF cr) { return ImageList_SetBkColor(m_hImageList, cr); }
    COLORREF GetBkColor() const { return ImageList_GetBkColor(m_hImageList); }
    // The bitmap handles put into IMAGEINFO still belong to the image list, so the caller must not
    // delete them.
    BOOL GetImageInfo(int nImage, IMAGEINFO* pImageInfo) const {
        return ImageList_GetImageInfo(m_hImageList, nImage, pImageInfo);
    }
    // Returns the index of the first new image, or -1 on failure. One bitmap may hold several
    // images side by side, their number coming from its width: a 64-pixel strip added to a list of
    // 16-pixel images adds four.
    int Add(CBitmap* pbmImage, CBitmap* pbmMask) {
        return ImageList_Add(m_hImageList, static_cast<HBITMAP>(pbmImage->GetSafeHandle()),
                             static_cast<HBITMAP>(pbmMask->GetSafeHandle()));
    }
    // Builds the mask from the picture itself: pixels of colour crMask become transparent, so no
    // second bitmap is needed.
    int Add(CBitmap* pbmImage, COLORREF crMask) {
        return ImageList_AddMasked(m_hImageList, static_cast<HBITMAP>(pbmImage->GetSafeHandle()), crMask);
    }
    // Index -1 tells ImageList_ReplaceIcon to append instead of replace, which is why this and the
    // icon form of Replace share one function. The list takes a copy of the picture, and the
    // caller still has to destroy hIcon.
    int Add(HICON hIcon) { return ImageList_ReplaceIcon(m_hImageList, -1, hIcon); }
    BOOL Replace(int nImage, CBitmap* pbmImage, CBitmap* pbmMask) {
        return ImageList_Replace(m_hImageList, nImage, static_cast<HBITMAP>(pbmImage->GetSafeHandle()),
                                 static_cast<HBITMAP>(pbmMask->GetSafeHandle()));
    }
    int Replace(int nImage, HICON hIcon) { return ImageList_ReplaceIcon(m_hImageList, nImage, hIcon); }
    // Later images move down by one, so stored indices above nImage go stale: after removing 2,
    // the former image 3 is image 2. An index of -1 empties the list.
    BOOL Remove(int nImage) { return ImageList_Remove(m_hImageList, nImage); }
    // A new icon of the image; the caller destroys it.
    HICON ExtractIcon(int nImage) { return ImageList_GetIcon(m_hImageList, nImage, ILD_NORMAL); }
    BOOL Draw(CDC* pDC, int nImage, POINT pt, UINT nStyle) {
        return ImageList_Draw(m_hImageList, nImage, pDC->GetSafeHdc(), pt.x, pt.y, nStyle);
    }
    // Draws a part of the image, or blends it with the given colours. A zero width and height in
    // sz stand for the whole image; CLR_NONE as clrBk draws without a background colour.
    BOOL DrawEx(CDC* pDC, int nImage, POINT pt, SIZE sz, COLORREF clrBk, COLORREF clrFg, UINT nStyle) {
        return ImageList_DrawEx(m_hImageList, nImage, pDC->GetSafeHdc(), pt.x, pt.y, sz.cx, sz.cy, clrBk,
                                clrFg, nStyle);
    }
};

// Keeps no fields of its own, as do the other control classes here: position, range and colours
// live in the window and are fetched by message. The object therefore needs a window, from Create
// or by attaching, before its other members are of use.
class CProgressCtrl : public CWnd {
    DECLARE_DYNAMIC(CProgressCtrl)
public:
    // Building the object does not make a window; this second step does. The call is qualified
    // because this Create hides the one in CWnd, which takes the window class name first. The null
    // argument is the window text.
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
        return CWnd::Create(PROGRESS_CLASSW, nullptr, dwStyle, rect, pParentWnd, nID);
    }
    // Both limits travel in one LPARAM, the lower in the low word and the upper in the high word:
    // 0 to 100 is sent as 0x00640000. Limits that do not fit 16 bits need SetRange32.
    void SetRange(short nLower, short nUpper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(nLower, nUpper)); }
    void SetRange32(int nLower, int nUpper) {
        SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(nLower), nUpper);
    }
    // PBM_GETRANGE returns just one limit as its result, so both are read from the PBRANGE that
    // the control fills in.
    void GetRange(int& nLower, int& nUpper) const {
        PBRANGE r{0, 0};
        SendMessage(PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&r));
        nLower = r.iLow;
        nUpper = r.iHigh;
    }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS, 0, 0)); }
    // The result is the position before the change, as it is for OffsetPos and StepIt, not the new
    // one.
    int SetPos(int nPos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(nPos), 0)); }
    int OffsetPos(int nPos) {
        return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(nPos), 0));
    }
    // Sets how far a later StepIt moves the bar and returns the previous step. The bar itself does
    // not move here.
    int SetStep(int nStep) {
        return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(nStep), 0));
    }
    int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT, 0, 0)); }
    COLORREF SetBarColor(COLORREF clrBar) {
        return static_cast<COLORREF>(SendMessage(PBM_SETBARCOLOR, 0, clrBar));
    }
    COLORREF SetBkColor(COLORREF clrNew) {
        return static_cast<COLORREF>(SendMessage(PBM_SETBKCOLOR, 0, clrNew));
    }
};

class CSliderCtrl : public CWnd {
    DECLARE_DYNAMIC(CSliderCtrl)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
        return CWnd::Create(TRACKBAR_CLASSW, nullptr, dwStyle, rect, pParentWnd, nID);
    }
    int GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS, 0, 0)); }
    // TRUE asks the control to redraw the thumb at the new place at once.
    void SetPos(int nPos) { SendMessage(TBM_SETPOS, TRUE, nPos); }
    int GetRangeMin() const { return static_cast<int>(SendMessage(TBM_GETRANGEMIN, 0, 0)); }
    int GetRangeMax() const { return static_cast<int>(SendMessage(TBM_GETRANGEMAX, 0, 0)); }
    // Asks for the two ends in separate messages, since the trackbar has one message for each
    // limit.
    void GetRange(int& nMin, int& nMax) const {
        nMin = GetRangeMin();
        nMax = GetRangeMax();
    }
    // The two ends are packed into 16-bit halves of one LPARAM, so they have to fit there.
    // SetRangeMin and SetRangeMax send one whole int each and suit wider ranges.
    void SetRange(int nMin, int nMax, BOOL bRedraw = FALSE) {
        SendMessage(TBM_SETRANGE, bRedraw, MAKELPARAM(nMin, nMax));
    }
    void SetRangeMin(int nMin, BOOL bRedraw = FALSE) { SendMessage(TBM_SETRANGEMIN, bRedraw, nMin); }
    void SetRangeMax(int nMax, BOOL bRedraw = FALSE) { SendMessage(TBM_SETRANGEMAX, bRedraw, nMax); }
    int GetLineSize() const { return static_cast<int>(SendMessage(TBM_GETLINESIZE, 0, 0)); }
    // The size goes in LPARAM, with WPARAM zero, and the previous size comes back. SetPageSize
    // works the same way, whereas SetTicFreq carries its value in WPARAM.
    int SetLineSize(int nSize) { return static_cast<int>(SendMessage(TBM_SETLINESIZE, 0, nSize)); }
    int GetPageSize() const { return static_cast<int>(SendMessage(TBM_GETPAGESIZE, 0, 0)); }
    int SetPageSize(int nSize) { return static_cast<int>(SendMessage(TBM_SETPAGESIZE, 0, nSize)); }
    // Has an effect on a trackbar with the TBS_AUTOTICKS style, where a frequency of 5 puts a tick
    // at every fifth position.
    void SetTicFreq(int nFreq) { SendMessage(TBM_SETTICFREQ, static_cast<WPARAM>(nFreq), 0); }
    void GetThumbRect(LPRECT lprc) const { SendMessage(TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(lprc)); }
    void GetChannelRect(LPRECT lprc) const {
        SendMessage(TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(lprc));
    }
};

class CSpinButtonCtrl : public CWnd {
    DECLARE_DYNAMIC(CSpinButtonCtrl)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
        return CWnd::Create(UPDOWN_CLASSW, nullptr, dwStyle, rect, pParentWnd, nID);
    }
    // The buddy is the window paired with the arrows, often an edit box that shows the number. The
    // message works on window handles, so the CWnd is turned into an HWND on the way in and the
    // previous buddy's HWND back into a CWnd on the way out.
    CWnd* SetBuddy(CWnd* pWndBuddy) {
        return CWnd::FromHandle(reinterpret_cast<HWND>(
            SendMessage(UDM_SETBUDDY, reinterpret_cast<WPARAM>(HwndOf(pWndBuddy)), 0)));
    }
    CWnd* GetBuddy() const {
        return CWnd::FromHandle(reinterpret_cast<HWND>(SendMessage(UDM_GETBUDDY, 0, 0)));
    }
    // Uses the 32-bit position messages, as GetPos does, so positions match what SetRange32 can
    // set. The result is the previous position.
    int SetPos(int nPos) { return static_cast<int>(SendMessage(UDM_SETPOS32, 0, nPos)); }
    int GetPos() const { return static_cast<int>(SendMessage(UDM_GETPOS32, 0, 0)); }
    // The order in the LPARAM is the reverse of the progress bar's: the upper limit is in the low
    // word and the lower in the high word. For 0 to 100 the value is 0x00000064; swapping the
    // arguments would turn the direction of the arrows round.
    void SetRange(short nLower, short nUpper) { SendMessage(UDM_SETRANGE, 0, MAKELPARAM(nUpper, nLower)); }
    // The 32-bit form has a parameter for each limit, so nothing is packed and the order is the
    // natural one, lower first.
    void SetRange32(int nLower, int nUpper) {
        SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(nLower), nUpper);
    }
    // The control writes through both pointers, one in WPARAM and one in LPARAM, so the caller's
    // variables are filled directly and the message result is not needed.
    void GetRange32(int& nLower, int& nUpper) const {
        SendMessage(UDM_GETRANGE32, reinterpret_cast<WPARAM>(&nLower), reinterpret_cast<LPARAM>(&nUpper));
    }
    // The base is 10 or 16 and decides how the number is written in the buddy. The previous base
    // is returned, or zero when the new one is not accepted.
    int SetBase(int nBase) {
        return static_cast<int>(SendMessage(UDM_SETBASE, static_cast<WPARAM>(nBase), 0));
    }
    // pAccel points to an array of nAccel entries, each pairing a number of seconds held with a
    // step size. The count must not exceed the array's length, as the control reads that many
    // entries.
    BOOL SetAccel(int nAccel, UDACCEL* pAccel) {
        return static_cast<BOOL>(
            SendMessage(UDM_SETACCEL, static_cast<WPARAM>(nAccel), reinterpret_cast<LPARAM>(pAccel)));
    }
};

class CHeaderCtrl : public CWnd {
    DECLARE_DYNAMIC(CHeaderCtrl)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
        return CWnd::Create(WC_HEADERW, nullptr, dwStyle, rect, pParentWnd, nID);
    }
    int GetItemCount() const { return static_cast<int>(SendMessage(HDM_GETITEMCOUNT, 0, 0)); }
    // The mask field of the record has to be set beforehand, as it selects which fields the
    // control fills. For text the caller also supplies the buffer and its length.
    BOOL GetItem(int nPos, HDITEMW* pHeaderItem) const {
        return static_cast<BOOL>(
            SendMessage(HDM_GETITEMW, static_cast<WPARAM>(nPos), reinterpret_cast<LPARAM>(pHeaderItem)));
    }
    BOOL SetItem(int nPos, HDITEMW* pHeaderItem) {
        return static_cast<BOOL>(
            SendMessage(HDM_SETITEMW, static_cast<WPARAM>(nPos), reinterpret_cast<LPARAM>(pHeaderItem)));
    }
    // Returns the index of the new column heading, or -1 on failure. A position past the last
    // heading appends it.
    int InsertItem(int nPos, HDITEMW* phdi) {
        return static_cast<int>(
            SendMessage(HDM_INSERTITEMW, static_cast<WPARAM>(nPos), reinterpret_cast<LPARAM>(phdi)));
    }
    BOOL DeleteItem(int nPos) {
        return static_cast<BOOL>(SendMessage(HDM_DELETEITEM, static_cast<WPARAM>(nPos), 0));
    }
    BOOL GetItemRect(int nIndex, LPRECT lpRect) const {
        return static_cast<BOOL>(
            SendMessage(HDM_GETITEMRECT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpRect)));
    }
    // Computes a placement without moving the window: the control reads the rectangle in HDLAYOUT,
    // fills its WINDOWPOS with where the header should go, and shrinks the rectangle by the
    // header's height. The caller then applies the position itself.
    BOOL Layout(HDLAYOUT* pHeaderLayout) {
        return static_cast<BOOL>(SendMessage(HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(pHeaderLayout)));
    }
    // Returns the list that was set before. The header does not destroy its image list, so the
    // CImageList passed in has to live as long as the header uses it.
    CImageList* SetImageList(CImageList* pImageList) {
        return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(
            SendMessage(HDM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(pImageList->GetSafeHandle()))));
    }
    // Empty hook for owner-drawn items: a derived class overrides it to paint. The cast to void
    // keeps the unused parameter from raising a warning.
    virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) { (void)lpDrawItemStruct; }
};

class CListCtrl : public CWnd {
    DECLARE_DYNAMIC(CListCtrl)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
        return CWnd::Create(WC_LISTVIEWW, nullptr, dwStyle, rect, pParentWnd, nID);
    }
    COLORREF GetBkColor() const { return static_cast<COLORREF>(SendMessage(LVM_GETBKCOLOR, 0, 0)); }
    BOOL SetBkColor(COLORREF cr) { return static_cast<BOOL>(SendMessage(LVM_SETBKCOLOR, 0, cr)); }
    COLORREF GetTextColor() const { return static_cast<COLORREF>(SendMessage(LVM_GETTEXTCOLOR, 0, 0)); }
    BOOL SetTextColor(COLORREF cr) { return static_cast<BOOL>(SendMessage(LVM_SETTEXTCOLOR, 0, cr)); }
    COLORREF GetTextBkColor() const { return static_cast<COLORREF>(SendMessage(LVM_GETTEXTBKCOLOR, 0, 0)); }
    BOOL SetTextBkColor(COLORREF cr) { return static_cast<BOOL>(SendMessage(LVM_SETTEXTBKCOLOR, 0, cr)); }
    CImageList* GetImageList(int nImageList) const {
        return CImageList::FromHandle(
            reinterpret_cast<HIMAGELIST>(SendMessage(LVM_GETIMAGELIST, static_cast<WPARAM>(nImageList), 0)));
    }
    // nImageListType picks the large, small or state set, and the previous list of that type is
    // returned. A list view destroys its image lists with itself unless it has the
    // LVS_SHAREIMAGELISTS style. Without that style, Detach the handle from the CImageList, or
    // both sides would delete it.
    CImageList* SetImageList(CImageList* pImageList, int nImageListType) {
        return CImageList::FromHandle(
            reinterpret_cast<HIMAGELIST>(SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(nImageListType),
                                                     reinterpret_cast<LPARAM>(pImageList->GetSafeHandle()))));
    }
    int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT, 0, 0)); }
    // With the LVS_OWNERDATA style this sets how many items the list claims to have. On an
    // ordinary list it merely reserves room before many insertions and adds no items.
    BOOL SetItemCount(int nItems) {
        return static_cast<BOOL>(SendMessage(LVM_SETITEMCOUNT, static_cast<WPARAM>(nItems), 0));
    }
    // The item and subitem numbers and the mask are inputs inside the record, so WPARAM stays
    // zero. Asking for text needs pszText and cchTextMax set as well.
    BOOL GetItem(LVITEMW* pItem) const {
        return static_cast<BOOL>(SendMessage(LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
    }
    BOOL SetItem(const LVITEMW* pItem) {
        return static_cast<BOOL>(SendMessage(LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
    }
    // Returns the index the item really got, or -1 on failure. In a list with a sort style this
    // can differ from the requested iItem, so use the result for later SetItemText or SetItemData
    // calls.
    int InsertItem(const LVITEMW* pItem) {
        return static_cast<int>(SendMessage(LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
    }
    int InsertItem(int nItem, LPCTSTR lpszItem);
    int InsertItem(int nItem, LPCTSTR lpszItem, int nImage);
    BOOL DeleteItem(int nItem) {
        return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(nItem), 0));
    }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS, 0, 0)); }
    CString GetItemText(int nItem, int nSubItem) const;
    int GetItemText(int nItem, int nSubItem, LPTSTR lpszText, int nLen) const;
    BOOL SetItemText(int nItem, int nSubItem, LPCTSTR lpszText);
    DWORD_PTR GetItemData(int nItem) const;
    BOOL SetItemData(int nItem, DWORD_PTR dwData);
    UINT GetItemState(int nItem, UINT nMask) const {
        return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(nItem), nMask));
    }
    BOOL SetItemState(int nItem, UINT nState, UINT nMask);
    BOOL GetCheck(int nItem) const { return ((GetItemState(nItem, LVIS_STATEIMAGEMASK) >> 12) - 1) > 0; }
    // A check box is a state image: number 1 is the empty box and 2 the ticked one, while 0 means
    // no box. INDEXTOSTATEIMAGEMASK shifts the number up 12 bits, so ticking sends 0x2000 and
    // clearing 0x1000, and the mask leaves selection and focus as they are.
    BOOL SetCheck(int nItem, BOOL fCheck = TRUE) {
        return SetItemState(nItem, INDEXTOSTATEIMAGEMASK(fCheck ? 2 : 1), LVIS_STATEIMAGEMASK);
    }
    BOOL GetItemRect(int nItem, LPRECT lpRect, UINT nCode) const {
        // The rectangle is input as well as output: the control reads from left which part is
        // wanted, such as the icon or the label, and then overwrites all four sides. The code must
        // be stored before the message goes out.
        lpRect->left = static_cast<LONG>(nCode);
        return static_cast<BOOL>(
            SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(lpRect)));
    }
    // As in GetItemRect, the request travels in the rectangle itself: top holds the subitem
    // number, counted from one for the first subitem, and left holds the area code. Both are
    // replaced by coordinates on return.
    BOOL GetSubItemRect(int iItem, int iSubItem, int nArea, CRect& ref) const {
        ref.top = iSubItem;
        ref.left = nArea;
        return static_cast<BOOL>(
            SendMessage(LVM_GETSUBITEMRECT, static_cast<WPARAM>(iItem), reinterpret_cast<LPARAM>(&ref)));
    }
    // The search starts after nItem, which is itself left out, so -1 includes item 0. The result
    // is -1 when nothing matches the flags.
    int GetNextItem(int nItem, int nFlags) const {
        return static_cast<int>(
            SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(nItem), MAKELPARAM(nFlags, 0)));
    }
    // A POSITION here is the item index plus one, so that item 0 differs from the null that ends a
    // loop. With nothing selected, GetNextItem gives -1 and -1 + 1 makes null.
    POSITION GetFirstSelectedItemPosition() const {
        return reinterpret_cast<POSITION>(static_cast<INT_PTR>(GetNextItem(-1, LVNI_SELECTED) + 1));
    }
    // Returns the item pos stands for and moves pos to the next selected one. With items 0 and 4
    // selected, pos runs 1, 5, null and the results are 0 and 4. The next index is looked up
    // before returning, so deselecting the returned item does no harm, but deleting it shifts
    // later items and leaves pos one too high. Pass a non-null pos: null yields -1 and starts
    // again from the first.
    int GetNextSelectedItem(POSITION& pos) const {
        int item = static_cast<int>(reinterpret_cast<INT_PTR>(pos)) - 1;
        pos = reinterpret_cast<POSITION>(static_cast<INT_PTR>(GetNextItem(item, LVNI_SELECTED) + 1));
        return item;
    }
    UINT GetSelectedCount() const { return static_cast<UINT>(SendMessage(LVM_GETSELECTEDCOUNT, 0, 0)); }
    int GetSelectionMark() const { return static_cast<int>(SendMessage(LVM_GETSELECTIONMARK, 0, 0)); }
    int SetSelectionMark(int iIndex) {
        return static_cast<int>(SendMessage(LVM_SETSELECTIONMARK, 0, iIndex));
    }
    int GetTopIndex() const { return static_cast<int>(SendMessage(LVM_GETTOPINDEX, 0, 0)); }
    int GetCountPerPage() const { return static_cast<int>(SendMessage(LVM_GETCOUNTPERPAGE, 0, 0)); }
    BOOL EnsureVisible(int nItem, BOOL bPartialOK) {
        return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(nItem), bPartialOK));
    }
    // Marks the items from nFirst to nLast, both included, for repainting. The painting comes with
    // the next WM_PAINT; call UpdateWindow to have it at once.
    BOOL RedrawItems(int nFirst, int nLast) {
        return static_cast<BOOL>(SendMessage(LVM_REDRAWITEMS, static_cast<WPARAM>(nFirst), nLast));
    }
    BOOL Update(int nItem) {
        return static_cast<BOOL>(SendMessage(LVM_UPDATE, static_cast<WPARAM>(nItem), 0));
    }
    int HitTest(LVHITTESTINFO* pHitTestInfo) const {
        return static_cast<int>(SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(pHitTestInfo)));
    }
    int HitTest(CPoint pt, UINT* pFlags = nullptr) const;
    // nStart is left out of the search, so the default -1 begins with item 0. To find the next
    // match, pass the index found last; -1 is also the result when there is none.
    int FindItem(LVFINDINFOW* pFindInfo, int nStart = -1) const {
        return static_cast<int>(
            SendMessage(LVM_FINDITEMW, static_cast<WPARAM>(nStart), reinterpret_cast<LPARAM>(pFindInfo)));
    }
    // The caller's value goes in WPARAM and the function in LPARAM. The comparison function
    // receives the two items' data values, not their indices, so set them with SetItemData first.
    // Indices held from before the sort may name other items afterwards.
    BOOL SortItems(PFNLVCOMPARE pfnCompare, DWORD_PTR dwData) {
        return static_cast<BOOL>(SendMessage(LVM_SORTITEMS, dwData, reinterpret_cast<LPARAM>(pfnCompare)));
    }
    // columns
    int InsertColumn(int nCol, const LVCOLUMNW* pColumn) {
        return static_cast<int>(
            SendMessage(LVM_INSERTCOLUMNW, static_cast<WPARAM>(nCol), reinterpret_cast<LPARAM>(pColumn)));
    }
    int InsertColumn(int nCol, LPCTSTR lpszColumnHeading, int nFormat = LVCFMT_LEFT, int nWidth = -1,
                     int nSubItem = -1);
    BOOL DeleteColumn(int nCol) {
        return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(nCol), 0));
    }
    BOOL GetColumn(int nCol, LVCOLUMNW* pColumn) const {
        return static_cast<BOOL>(
            SendMessage(LVM_GETCOLUMNW, static_cast<WPARAM>(nCol), reinterpret_cast<LPARAM>(pColumn)));
    }
    BOOL SetColumn(int nCol, const LVCOLUMNW* pColumn) {
        return static_cast<BOOL>(
            SendMessage(LVM_SETCOLUMNW, static_cast<WPARAM>(nCol), reinterpret_cast<LPARAM>(pColumn)));
    }
    int GetColumnWidth(int nCol) const {
        return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(nCol), 0));
    }
    // The width fills the low word of the LPARAM. The special value LVSCW_AUTOSIZE, which is -1,
    // arrives as 0xFFFF there.
    BOOL SetColumnWidth(int nCol, int cx) {
        return static_cast<BOOL>(
            SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(nCol), MAKELPARAM(cx, 0)));
    }
    // The header is a child window that the list view makes itself, so it is looked up by handle.
    // The cast relies on CHeaderCtrl adding no fields to CWnd.
    CHeaderCtrl* GetHeaderCtrl() const {
        return reinterpret_cast<CHeaderCtrl*>(
            CWnd::FromHandle(reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER, 0, 0))));
    }
    DWORD GetExtendedStyle() const {
        return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
    }
    // WPARAM is the mask of styles to change, and zero means the whole set is replaced. To add one
    // style, combine it with GetExtendedStyle first, or the others are switched off. The previous
    // styles are returned.
    DWORD SetExtendedStyle(DWORD dwNewStyle) {
        return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, dwNewStyle));
    }
    virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) { (void)lpDrawItemStruct; }
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
};

class CTreeCtrl : public CWnd {
    DECLARE_DYNAMIC(CTreeCtrl)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
        return CWnd::Create(WC_TREEVIEWW, nullptr, dwStyle, rect, pParentWnd, nID);
    }
    UINT GetCount() const { return static_cast<UINT>(SendMessage(TVM_GETCOUNT, 0, 0)); }
    UINT GetIndent() const { return static_cast<UINT>(SendMessage(TVM_GETINDENT, 0, 0)); }
    void SetIndent(UINT nIndent) { SendMessage(TVM_SETINDENT, nIndent, 0); }
    CImageList* GetImageList(int nImageList) const {
        return CImageList::FromHandle(
            reinterpret_cast<HIMAGELIST>(SendMessage(TVM_GETIMAGELIST, static_cast<WPARAM>(nImageList), 0)));
    }
    // The previous list of that type is returned. A tree view does not destroy its image lists,
    // unlike a list view without the share style, so the CImageList stays the owner and must
    // outlive its use here.
    CImageList* SetImageList(CImageList* pImageList, int nImageListType) {
        return CImageList::FromHandle(
            reinterpret_cast<HIMAGELIST>(SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(nImageListType),
                                                     reinterpret_cast<LPARAM>(pImageList->GetSafeHandle()))));
    }
    COLORREF GetBkColor() const { return static_cast<COLORREF>(SendMessage(TVM_GETBKCOLOR, 0, 0)); }
    COLORREF SetBkColor(COLORREF clr) { return static_cast<COLORREF>(SendMessage(TVM_SETBKCOLOR, 0, clr)); }
    COLORREF GetTextColor() const { return static_cast<COLORREF>(SendMessage(TVM_GETTEXTCOLOR, 0, 0)); }
    COLORREF SetTextColor(COLORREF clr) {
        return static_cast<COLORREF>(SendMessage(TVM_SETTEXTCOLOR, 0, clr));
    }
    // The base of the navigation helpers below, which differ just in the relation code. Codes that
    // mean a place in the tree, such as root, caret or first visible, need no starting item, so
    // those helpers pass null. The result is null when there is no such item, which ends a walk.
    HTREEITEM GetNextItem(HTREEITEM hItem, UINT nCode) const {
        return reinterpret_cast<HTREEITEM>(
            SendMessage(TVM_GETNEXTITEM, nCode, reinterpret_cast<LPARAM>(hItem)));
    }
    // Gives the first child; the rest follow through GetNextSiblingItem until it returns null.
    HTREEITEM GetChildItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXT); }
    HTREEITEM GetPrevSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PREVIOUS); }
    HTREEITEM GetParentItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PARENT); }
    HTREEITEM GetFirstVisibleItem() const { return GetNextItem(nullptr, TVGN_FIRSTVISIBLE); }
    HTREEITEM GetNextVisibleItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXTVISIBLE); }
    HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
    HTREEITEM GetDropHilightItem() const { return GetNextItem(nullptr, TVGN_DROPHILITE); }
    HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
    BOOL ItemHasChildren(HTREEITEM hItem) const;
    BOOL GetItem(TVITEMW* pItem) const {
        return static_cast<BOOL>(SendMessage(TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
    }
    BOOL SetItem(TVITEMW* pItem) {
        return static_cast<BOOL>(SendMessage(TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(pItem)));
    }
    CString GetItemText(HTREEITEM hItem) const;
    BOOL SetItemText(HTREEITEM hItem, LPCTSTR lpszItem);
    DWORD_PTR GetItemData(HTREEITEM hItem) const;
    BOOL SetItemData(HTREEITEM hItem, DWORD_PTR dwData);
    UINT GetItemState(HTREEITEM hItem, UINT nStateMask) const {
        return static_cast<UINT>(SendMessage(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(hItem), nStateMask));
    }
    BOOL SetItemState(HTREEITEM hItem, UINT nState, UINT nStateMask);
    BOOL GetItemImage(HTREEITEM hItem, int& nImage, int& nSelectedImage) const;
    BOOL SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage);
    // The item handle is an input written over the start of the rectangle, since the message has
    // no parameter left for it: WPARAM says whether to measure just the text. With 64-bit handles
    // it covers both left and top. On success the coordinates replace it; when the item is not
    // visible the call returns FALSE and the rectangle holds no usable position.
    BOOL GetItemRect(HTREEITEM hItem, LPRECT lpRect, BOOL bTextOnly) const {
        *reinterpret_cast<HTREEITEM*>(lpRect) = hItem;
        return static_cast<BOOL>(SendMessage(TVM_GETITEMRECT, bTextOnly, reinterpret_cast<LPARAM>(lpRect)));
    }
    HTREEITEM InsertItem(LPTVINSERTSTRUCTW lpInsertStruct) {
        return reinterpret_cast<HTREEITEM>(
            SendMessage(TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(lpInsertStruct)));
    }
    // The default arguments put the new item at the top level, after its siblings. To build a
    // branch, pass the handle returned for the parent as hParent.
    HTREEITEM InsertItem(LPCTSTR lpszItem, HTREEITEM hParent = TVI_ROOT, HTREEITEM hInsertAfter = TVI_LAST);
    HTREEITEM InsertItem(LPCTSTR lpszItem, int nImage, int nSelectedImage, HTREEITEM hParent = TVI_ROOT,
                         HTREEITEM hInsertAfter = TVI_LAST);
    // The item's descendants go with it, so handles kept for them are no longer valid either.
    BOOL DeleteItem(HTREEITEM hItem) {
        return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(hItem)));
    }
    // TVI_ROOT stands for the invisible root, so deleting it removes the whole tree contents.
    BOOL DeleteAllItems() { return DeleteItem(TVI_ROOT); }
    BOOL Expand(HTREEITEM hItem, UINT nCode) {
        return static_cast<BOOL>(SendMessage(TVM_EXPAND, nCode, reinterpret_cast<LPARAM>(hItem)));
    }
    // The code decides what selecting means: TVGN_CARET moves the selection, TVGN_DROPHILITE just
    // marks a drop target. A null item clears the one or the other, so SelectDropTarget(nullptr)
    // ends the highlight after a drag.
    BOOL Select(HTREEITEM hItem, UINT nCode) {
        return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, nCode, reinterpret_cast<LPARAM>(hItem)));
    }
    BOOL SelectItem(HTREEITEM hItem) { return Select(hItem, TVGN_CARET); }
    BOOL SelectDropTarget(HTREEITEM hItem) { return Select(hItem, TVGN_DROPHILITE); }
    BOOL EnsureVisible(HTREEITEM hItem) {
        return static_cast<BOOL>(SendMessage(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(hItem)));
    }
    // The caller sets the point in client coordinates; the control fills in the flags and the
    // item. The result is null when the point is on no item.
    HTREEITEM HitTest(TVHITTESTINFO* pHitTestInfo) const {
        return reinterpret_cast<HTREEITEM>(
            SendMessage(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(pHitTestInfo)));
    }
    HTREEITEM HitTest(CPoint pt, UINT* pFlags = nullptr) const;
    // WPARAM zero keeps the sort to the direct children of hItem; deeper levels keep their order
    // and need calls of their own.
    BOOL SortChildren(HTREEITEM hItem) {
        return static_cast<BOOL>(SendMessage(TVM_SORTCHILDREN, 0, reinterpret_cast<LPARAM>(hItem)));
    }
    BOOL GetCheck(HTREEITEM hItem) const {
        return ((GetItemState(hItem, TVIS_STATEIMAGEMASK) >> 12) - 1) > 0;
    }
    // Works as in the list view: state image 2 is ticked and 1 is empty, sent as 0x2000 or 0x1000
    // under the state image mask, so expansion and selection bits are untouched.
    BOOL SetCheck(HTREEITEM hItem, BOOL fCheck = TRUE) {
        return SetItemState(hItem, INDEXTOSTATEIMAGEMASK(fCheck ? 2 : 1), TVIS_STATEIMAGEMASK);
    }
};

class CTabCtrl : public CWnd {
    DECLARE_DYNAMIC(CTabCtrl)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
        return CWnd::Create(WC_TABCONTROLW, nullptr, dwStyle, rect, pParentWnd, nID);
    }
    // The tab control does not destroy the list, so the CImageList has to outlive its use; the
    // list set before is returned.
    CImageList* SetImageList(CImageList* pImageList) {
        return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(
            SendMessage(TCM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(pImageList->GetSafeHandle()))));
    }
    int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT, 0, 0)); }
    BOOL GetItem(int nItem, TCITEMW* pTabCtrlItem) const {
        return static_cast<BOOL>(
            SendMessage(TCM_GETITEMW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pTabCtrlItem)));
    }
    BOOL SetItem(int nItem, TCITEMW* pTabCtrlItem) {
        return static_cast<BOOL>(
            SendMessage(TCM_SETITEMW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pTabCtrlItem)));
    }
    LONG InsertItem(int nItem, TCITEMW* pTabCtrlItem) {
        return static_cast<LONG>(
            SendMessage(TCM_INSERTITEMW, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(pTabCtrlItem)));
    }
    LONG InsertItem(int nItem, LPCTSTR lpszItem);
    BOOL DeleteItem(int nItem) {
        return static_cast<BOOL>(SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(nItem), 0));
    }
    BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(TCM_DELETEALLITEMS, 0, 0)); }
    BOOL GetItemRect(int nItem, LPRECT lpRect) const {
        return static_cast<BOOL>(
            SendMessage(TCM_GETITEMRECT, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(lpRect)));
    }
    int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL, 0, 0)); }
    // Returns the tab selected before, or -1. Changing the tab by message sends no TCN_SELCHANGE
    // to the parent, so a caller that swaps pages in that handler has to swap them itself here.
    int SetCurSel(int nItem) {
        return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(nItem), 0));
    }
    // The old size comes back packed in one value, width in the low word and height in the high
    // word: 0x00180060 becomes 96 by 24.
    CSize SetItemSize(CSize size) {
        DWORD r = static_cast<DWORD>(SendMessage(TCM_SETITEMSIZE, 0, MAKELPARAM(size.cx, size.cy)));
        return CSize(LOWORD(r), HIWORD(r));
    }
    // Converts the rectangle in place. With bLarger TRUE it goes from the wanted page area to the
    // window needed round it; with FALSE from the window to the area left for pages below the
    // tabs.
    void AdjustRect(BOOL bLarger, LPRECT lpRect) {
        SendMessage(TCM_ADJUSTRECT, bLarger, reinterpret_cast<LPARAM>(lpRect));
    }
    // With the default mask of zero, dwNewStyle replaces the whole set of extended styles. With a
    // mask, just the styles named in it change.
    DWORD SetExtendedStyle(DWORD dwNewStyle, DWORD dwExMask = 0) {
        return static_cast<DWORD>(SendMessage(TCM_SETEXTENDEDSTYLE, dwExMask, dwNewStyle));
    }
    int HitTest(TCHITTESTINFO* pHitTestInfo) const {
        return static_cast<int>(SendMessage(TCM_HITTEST, 0, reinterpret_cast<LPARAM>(pHitTestInfo)));
    }
    virtual void DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) { (void)lpDrawItemStruct; }
};

class CDateTimeCtrl : public CWnd {
    DECLARE_DYNAMIC(CDateTimeCtrl)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
        return CWnd::Create(DATETIMEPICK_CLASSW, nullptr, dwStyle, rect, pParentWnd, nID);
    }
    // GDT_VALID with the time, GDT_NONE when the control shows none.
    DWORD GetTime(LPSYSTEMTIME pTimeDest) const {
        return static_cast<DWORD>(SendMessage(DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(pTimeDest)));
    }
    // A null time is sent with GDT_NONE, which empties the control and unticks its box; this needs
    // the DTS_SHOWNONE style. Otherwise GDT_VALID goes with the pointer.
    BOOL SetTime(LPSYSTEMTIME pTimeNew = nullptr) {
        return static_cast<BOOL>(SendMessage(DTM_SETSYSTEMTIME, pTimeNew ? GDT_VALID : GDT_NONE,
                                             reinterpret_cast<LPARAM>(pTimeNew)));
    }
    // A null format brings back the control's default display for its style.
    BOOL SetFormat(LPCTSTR pstrFormat) {
        return static_cast<BOOL>(SendMessage(DTM_SETFORMATW, 0, reinterpret_cast<LPARAM>(pstrFormat)));
    }
    DWORD GetRange(LPSYSTEMTIME pMinRange, LPSYSTEMTIME pMaxRange) const;
    BOOL SetRange(const SYSTEMTIME* pMinRange, const SYSTEMTIME* pMaxRange);
    COLORREF SetMonthCalColor(int iColor, COLORREF ref) {
        return static_cast<COLORREF>(SendMessage(DTM_SETMCCOLOR, static_cast<WPARAM>(iColor), ref));
    }
};

class CHotKeyCtrl : public CWnd {
    DECLARE_DYNAMIC(CHotKeyCtrl)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
        return CWnd::Create(HOTKEY_CLASSW, nullptr, dwStyle, rect, pParentWnd, nID);
    }
    // Key and modifiers share one word, the key code in the low byte and the HOTKEYF_ flags in the
    // high byte. Ctrl + Alt + F5 is key 0x74 with flags 0x02 and 0x04, so 0x0674 is sent.
    void SetHotKey(WORD wVirtualKeyCode, WORD wModifiers) {
        SendMessage(HKM_SETHOTKEY, MAKEWORD(wVirtualKeyCode, wModifiers), 0);
    }
    DWORD GetHotKey() const { return static_cast<DWORD>(SendMessage(HKM_GETHOTKEY, 0, 0)); }
    void GetHotKey(WORD& wVirtualKeyCode, WORD& wModifiers) const {
        // Undoes the packing of SetHotKey: from 0x0674 the low byte gives key 0x74 and the high
        // byte gives modifiers 0x06. With no hot key set, both come out zero.
        DWORD v = GetHotKey();
        wVirtualKeyCode = LOBYTE(LOWORD(v));
        wModifiers = HIBYTE(LOWORD(v));
    }
    // wInvalidComb lists the modifier combinations to refuse, and wModifiers is what the control
    // puts in their place when the user types one. For example, refusing HKCOMB_NONE with
    // HOTKEYF_ALT turns a plain F5 into Alt + F5.
    void SetRules(WORD wInvalidComb, WORD wModifiers) {
        SendMessage(HKM_SETRULES, wInvalidComb, MAKELPARAM(wModifiers, 0));
    }
    // The key's name as the control shows it ("Ctrl + Alt + F5"); empty for none.
    CString GetHotKeyName() const;
    static CString PASCAL GetKeyName(UINT vk, BOOL fExtended);
};

class CRichEditCtrl : public CWnd {
    DECLARE_DYNAMIC(CRichEditCtrl)
public:
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
        return CWnd::Create(L"RichEdit20A", nullptr, dwStyle, rect, pParentWnd, nID);
    }
    DWORD GetEventMask() const { return static_cast<DWORD>(SendMessage(EM_GETEVENTMASK, 0, 0)); }
    // Replaces the whole mask and returns the old one. A new control starts with ENM_NONE, so
    // notifications such as EN_CHANGE reach the parent after their flags are set here; combine
    // with GetEventMask to keep those already on.
    DWORD SetEventMask(DWORD dwEventMask) {
        return static_cast<DWORD>(SendMessage(EM_SETEVENTMASK, 0, dwEventMask));
    }
    // Zero, the default argument, selects the control's own default limit instead of forbidding
    // text.
    void LimitText(long nChars = 0) { SendMessage(EM_EXLIMITTEXT, 0, nChars); }
    void SetSel(long nStartChar, long nEndChar) {
        // The casts are needed where long is wider than LONG, since brace initialisation refuses a
        // narrowing conversion. A range of 0 to -1 selects the whole text.
        CHARRANGE cr{static_cast<LONG>(nStartChar), static_cast<LONG>(nEndChar)};
        SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&cr));
    }
    // The values pass through a CHARRANGE because the message fills LONG fields, while the
    // caller's variables are long. The end is the position after the last selected character, so
    // equal values mean a bare caret.
    void GetSel(long& nStartChar, long& nEndChar) const {
        CHARRANGE cr{0, 0};
        SendMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&cr));
        nStartChar = cr.cpMin;
        nEndChar = cr.cpMax;
    }
    void ReplaceSel(LPCTSTR lpszNewText, BOOL bCanUndo = FALSE) {
        SendMessage(EM_REPLACESEL, bCanUndo, reinterpret_cast<LPARAM>(lpszNewText));
    }
    // With bSysColor nonzero the control uses the system window colour and ignores cr. The
    // previous colour is returned.
    COLORREF SetBackgroundColor(BOOL bSysColor, COLORREF cr) {
        return static_cast<COLORREF>(SendMessage(EM_SETBKGNDCOLOR, bSysColor, cr));
    }
    // The two overloads differ in the record's size, which CharFormat derives from the argument
    // type. The caller can leave cbSize alone, and the result is the mask of the fields the
    // control filled in.
    DWORD GetDefaultCharFormat(CHARFORMATA& cf) const {
        return CharFormat(EM_GETCHARFORMAT, SCF_DEFAULT, cf);
    }
    DWORD GetDefaultCharFormat(CHARFORMAT2A& cf) const {
        return CharFormat(EM_GETCHARFORMAT, SCF_DEFAULT, cf);
    }
    // On setting, dwMask in the record selects which fields take effect, so the caller has to fill
    // it; CharFormat sets just the size.
    BOOL SetDefaultCharFormat(CHARFORMATA& cf) { return CharFormat(EM_SETCHARFORMAT, SCF_DEFAULT, cf) != 0; }
    BOOL SetDefaultCharFormat(CHARFORMAT2A& cf) { return CharFormat(EM_SETCHARFORMAT, SCF_DEFAULT, cf) != 0; }
    // Applies to the selected text. With an empty selection the format is taken for what is typed
    // next at the caret.
    BOOL SetSelectionCharFormat(CHARFORMATA& cf) {
        return CharFormat(EM_SETCHARFORMAT, SCF_SELECTION, cf) != 0;
    }
    BOOL SetSelectionCharFormat(CHARFORMAT2A& cf) {
        return CharFormat(EM_SETCHARFORMAT, SCF_SELECTION, cf) != 0;
    }
    // The control calls the callback in es repeatedly for more data and returns after the last
    // call, so es may be a local variable. The result is the number of characters read; errors are
    // reported in es.dwError, which is worth checking even when some text arrived.
    long StreamIn(int nFormat, EDITSTREAM& es) {
        return static_cast<long>(
            SendMessage(EM_STREAMIN, static_cast<WPARAM>(nFormat), reinterpret_cast<LPARAM>(&es)));
    }
    int CharFromPos(CPoint pt) const {
        // The point is copied because the control reads it through a pointer. An ordinary edit
        // control takes packed coordinates instead, and packs a line number into its answer, while
        // here the result is the plain character index.
        AFX_POINTL p{pt.x, pt.y};
        return static_cast<int>(SendMessage(EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&p)));
    }
    int GetLineCount() const { return static_cast<int>(SendMessage(EM_GETLINECOUNT, 0, 0)); }
    BOOL SetReadOnly(BOOL bReadOnly = TRUE) {
        return static_cast<BOOL>(SendMessage(EM_SETREADONLY, bReadOnly, 0));
    }

private:
    // The control takes the narrow records of its "RichEdit20A" form, with their size first.
    template <class F>
    DWORD CharFormat(UINT message, WPARAM which, F& cf) const {
        // The size tells the control which version of the record it has been given, so it must be
        // in place before the message. It comes from the static type F: a CHARFORMAT2A passed
        // through a CHARFORMATA reference would be sent with the shorter size and its extra fields
        // left out.
        cf.cbSize = sizeof cf;
        return static_cast<DWORD>(SendMessage(message, which, reinterpret_cast<LPARAM>(&cf)));
    }
};

class CComboBoxEx : public CComboBox {
    DECLARE_DYNAMIC(CComboBoxEx)
public:
    // Calls the Create of CWnd directly, past CComboBox, so that the window class can be
    // WC_COMBOBOXEXW. The members inherited from CComboBox then send their messages to that
    // extended control.
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
        return CWnd::Create(WC_COMBOBOXEXW, nullptr, dwStyle, rect, pParentWnd, nID);
    }
};

// Loads the rich-edit classes ("RichEdit20A" and "RichEdit20W"); they are there from the start.
BOOL AFXAPI AfxInitRichEdit2();
BOOL AFXAPI AfxInitRichEdit();
