// Dialogs of the class library: modal ones run the library's own loop so that PreTranslateMessage and idle
// time work as in the thread's loop; data exchange and validation.
#include "Mfc.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <cwchar>

using Mfc::State;

// Creates dialogs from templates, runs modal ones in a message loop of their own, and moves values
// between controls and variables. DoModal disables the owner, creates the window, and loops until
// EndDialog clears WF_CONTINUEMODAL and stores the result. OnInitDialog fills the controls and
// OnOK reads them back, both through UpdateData, which calls DoDataExchange with a CDataExchange
// that carries the direction and the last control. A failed check shows a message and throws
// CUserException; UpdateData turns that into FALSE, and OnOK then leaves the dialog open.
IMPLEMENT_DYNAMIC(CDialog, CWnd)
IMPLEMENT_DYNAMIC(CUserException, CException)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
ON_WM_CLOSE()
END_MESSAGE_MAP()

INT_PTR CALLBACK AfxDlgProc(HWND, UINT message, WPARAM, LPARAM) {
    // The object's procedure answered everything it handles; what reaches the dialog's own procedure here
    // is left to the dialog manager, except the start, which the object already answered.
    return message == WM_INITDIALOG ? TRUE : FALSE;
}

CDialog::CDialog() = default;

CDialog::CDialog(LPCTSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd) {
    // A template given by number also serves as the help ID; a template given by name leaves the
    // ID alone.
    if (IS_INTRESOURCE(lpszTemplateName))
        m_nIDHelp = static_cast<UINT>(reinterpret_cast<uintptr_t>(lpszTemplateName));
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCEW(nIDTemplate)), m_pParentWnd(pParentWnd), m_nIDHelp(nIDTemplate) {}

CDialog::~CDialog() {
    // Destroys the window only if the permanent map names this very object as its owner, so an
    // object that merely holds the handle does not take the window down.
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this)
        DestroyWindow();
}

// The sources are tried in order: template in memory, memory handle, resource name. With none of
// them, or a resource that is not found, the result is null, which DoModal reports as -1 and
// CreateDlgIndirect as FALSE.
LPCDLGTEMPLATE CDialog::GetTemplate() const {
    if (m_lpDialogTemplate)
        return m_lpDialogTemplate;
    if (m_hDialogTemplate)
        return static_cast<LPCDLGTEMPLATE>(LockResource(m_hDialogTemplate));
    if (!m_lpszTemplateName)
        return nullptr;
    HINSTANCE inst = AfxFindResourceHandle(m_lpszTemplateName, MAKEINTRESOURCEW(5));
    HRSRC r = FindResourceW(inst, m_lpszTemplateName, MAKEINTRESOURCEW(5));
    return r ? static_cast<LPCDLGTEMPLATE>(LockResource(LoadResource(inst, r))) : nullptr;
}

BOOL CDialog::CreateDlgIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd, HINSTANCE hInst) {
    if (!lpDialogTemplate)
        return FALSE;
    // The hook ties this object to the window while it is being created, so messages sent during
    // creation, WM_INITDIALOG among them, already reach the message map.
    AfxHookWindowCreate(this);
    HWND h = CreateDialogIndirectParamW(hInst ? hInst : AfxGetResourceHandle(), lpDialogTemplate,
                                        CWnd::HwndOf(pParentWnd), AfxDlgProc, 0);
    // A false result means the hook never met a window. No window destruction will then trigger
    // PostNcDestroy, so it is called here to give the object its usual cleanup.
    if (!AfxUnhookWindowCreate())
        PostNcDestroy();
    // Creation can fail after the object was given a window; that window is removed so the object
    // does not keep half a dialog.
    if (!h && m_hWnd) {
        DestroyWindow();
        return FALSE;
    }
    return h != nullptr;
}

BOOL CDialog::Create(LPCTSTR lpszTemplateName, CWnd* pParentWnd) {
    m_lpszTemplateName = lpszTemplateName;
    // A help ID set earlier wins over the template number.
    if (IS_INTRESOURCE(lpszTemplateName) && !m_nIDHelp)
        m_nIDHelp = static_cast<UINT>(reinterpret_cast<uintptr_t>(lpszTemplateName));
    if (!pParentWnd)
        pParentWnd = AfxGetMainWnd();
    m_pParentWnd = pParentWnd;
    return CreateDlgIndirect(GetTemplate(), pParentWnd, nullptr);
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd, void* lpDialogInit) {
    m_lpDialogInit = lpDialogInit;
    if (!pParentWnd)
        pParentWnd = AfxGetMainWnd();
    m_pParentWnd = pParentWnd;
    return CreateDlgIndirect(lpDialogTemplate, pParentWnd, nullptr);
}

BOOL CDialog::CreateIndirect(HGLOBAL hDialogTemplate, CWnd* pParentWnd) {
    return CreateIndirect(static_cast<LPCDLGTEMPLATE>(LockResource(hDialogTemplate)), pParentWnd);
}

// Only stores the template for a later DoModal, so the memory must stay valid until then.
// GetTemplate prefers this pointer to a handle stored by the other overload.
BOOL CDialog::InitModalIndirect(LPCDLGTEMPLATE lpDialogTemplate, CWnd* pParentWnd, void* lpDialogInit) {
    m_lpDialogTemplate = lpDialogTemplate;
    m_lpDialogInit = lpDialogInit;
    m_pParentWnd = pParentWnd;
    return lpDialogTemplate != nullptr;
}

BOOL CDialog::InitModalIndirect(HGLOBAL hDialogTemplate, CWnd* pParentWnd) {
    m_hDialogTemplate = hDialogTemplate;
    m_pParentWnd = pParentWnd;
    return hDialogTemplate != nullptr;
}

INT_PTR CDialog::DoModal() {
    LPCDLGTEMPLATE tpl = GetTemplate();
    if (!tpl)
        return -1;
    // The owner is the parent's top-level window (or the main window); it is disabled for the run.
    CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    // Disabling must hit the top-level window, because a child used as parent would leave the rest
    // of its frame open to input.
    HWND hOwner = owner && CWnd::HwndOf(owner) && CWnd::HwndOf(owner) != m_hWnd
                      ? ::GetAncestor(CWnd::HwndOf(owner), GA_ROOT)
                      : nullptr;
    if (hOwner == m_hWnd)
        hOwner = nullptr;
    bool enableOwner = false;
    // An owner that is already disabled, for example by an outer modal dialog, is left alone and
    // not enabled afterwards. Otherwise closing the inner dialog would unlock a window the outer
    // one still holds.
    if (hOwner && ::IsWindowEnabled(hOwner)) {
        ::EnableWindow(hOwner, FALSE);
        enableOwner = true;
    }
    // Result and flag are set before creation because OnInitDialog may already call EndDialog. If
    // creation fails, -1 is what the caller gets.
    m_nModalResult = -1;
    m_nFlags |= WF_CONTINUEMODAL;
    CWnd ownerWnd;
    ownerWnd.m_hWnd = hOwner;
    if (CreateDlgIndirect(tpl, hOwner ? &ownerWnd : nullptr, nullptr)) {
        // The flag is already clear if the dialog ended itself during initialisation; the loop is
        // skipped and the stored result returned.
        if (m_nFlags & WF_CONTINUEMODAL)
            RunModalLoop(MLF_SHOWONIDLE);
        if (m_hWnd)
            SetWindowPos(nullptr, 0, 0, 0, 0,
                         SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    }
    ownerWnd.m_hWnd = nullptr;
    // The owner is enabled before the dialog is destroyed. If it were still disabled at that
    // moment, the system would activate some other window, possibly one of another program.
    if (enableOwner)
        ::EnableWindow(hOwner, TRUE);
    if (hOwner && ::GetActiveWindow() == m_hWnd)
        ::SetActiveWindow(hOwner);
    DestroyWindow();
    return m_nModalResult;
}

int CDialog::RunModalLoop(DWORD dwFlags) {
    m_nFlags |= WF_MODALLOOP;
    // The dialog stays hidden until the queue is first empty, so it appears with its initial work
    // done. One that is already visible needs no showing.
    bool showIdle = (dwFlags & MLF_SHOWONIDLE) && !(GetStyle() & WS_VISIBLE);
    LONG idleCount = 0;
    MSG* msg = nullptr;
    CWinThread* thread = AfxGetThread();
    MSG local{};
    msg = thread ? &thread->m_msgCur : &local;
    while (m_nFlags & WF_CONTINUEMODAL) {
        // The peek leaves the message in the queue; an empty queue is the time for idle work. The
        // inner loop ends when a message arrives or OnIdle has nothing more to do, and GetMessageW
        // then waits without using the processor.
        while (!::PeekMessageW(msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (showIdle) {
                ShowWindow(SW_SHOWNORMAL);
                UpdateWindow();
                showIdle = false;
            }
            // The parent hears of idling once per idle period, while the count is still 0.
            if (!(dwFlags & MLF_NOIDLEMSG) && m_hWnd && idleCount == 0 && GetParent())
                ::SendMessageW(::GetParent(m_hWnd), WM_ENTERIDLE, MSGF_DIALOGBOX,
                               reinterpret_cast<LPARAM>(m_hWnd));
            if (thread && !thread->OnIdle(idleCount++))
                break;
            if (!thread && idleCount++ > 0)
                break;
        }
        // Idle work may have ended the dialog; without this test GetMessageW could wait for a
        // message after the end.
        if (!(m_nFlags & WF_CONTINUEMODAL))
            break;
        // Zero means WM_QUIT, which this loop has now consumed. The result keeps whatever value it
        // had, -1 if EndModalLoop never ran.
        if (!::GetMessageW(msg, nullptr, 0, 0)) {
            ::PostQuitMessage(static_cast<int>(msg->wParam));  // for the outer loop
            break;
        }
        if (!(thread ? thread->PreTranslateMessage(msg) : PreTranslateMessage(msg))) {
            ::TranslateMessage(msg);
            ::DispatchMessageW(msg);
        }
        if (!ContinueModal())
            break;
        // Messages that do not count as idle-relevant leave the counter alone, so they do not
        // start a new round of idle work.
        if (thread && thread->IsIdleMessage(msg))
            idleCount = 0;
    }
    m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
    return m_nModalResult;
}

BOOL CDialog::ContinueModal() {
    return (m_nFlags & WF_CONTINUEMODAL) != 0;
}

void CDialog::EndModalLoop(int nResult) {
    m_nModalResult = nResult;
    if (m_nFlags & WF_CONTINUEMODAL) {
        // The flag is cleared before the post. The loop may be blocked in GetMessageW and looks at
        // the flag only after a message has come through.
        m_nFlags &= ~WF_CONTINUEMODAL;
        ::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wakes the loop
    }
}

void CDialog::EndDialog(int nResult) {
    // The loop flags are tested first: a dialog running in DoModal gets its result through
    // m_nModalResult. The window itself is destroyed by DoModal, not here.
    if (m_nFlags & (WF_MODALLOOP | WF_CONTINUEMODAL))
        EndModalLoop(nResult);
    ::EndDialog(m_hWnd, nResult);
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) {
    return OnInitDialog();
}

BOOL CDialog::OnInitDialog() {
    // FALSE is the direction from variables to controls. An override that needs its controls
    // filled or subclassed must call this version first.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // A failed exchange has already told the user and set the focus, so the dialog simply stays
    // open.
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::OnClose() {
    // The system's close of a dialog is its Cancel, as the dialog manager has it.
    Default();
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    // An earlier message may have destroyed the window, and then there is nothing to translate
    // for.
    if (!m_hWnd)
        return FALSE;
    return PreTranslateInput(pMsg);
}

BOOL CDialog::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
    if (CWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo))
        return TRUE;
    // Plain commands nobody in the dialog handles go on to the application.
    if (nCode != CN_COMMAND || nID >= 0xF000)
        return FALSE;
    CWinApp* app = AfxGetApp();
    return app ? app->OnCmdMsg(nID, nCode, pExtra, pHandlerInfo) : FALSE;
}

// ---- data exchange
BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    // The exchange object lives for this one pass. Values are written as each exchange routine
    // succeeds, so after a failure those before the failing control are already updated and the
    // later ones are not.
    CDataExchange dx(this, bSaveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (CUserException* e) {
        // Other exceptions pass through to the caller. Library exceptions are thrown by pointer,
        // so the handler must release this one.
        e->Delete();
        return FALSE;
    }
    return TRUE;
}

void AFXAPI AfxThrowUserException() {
    throw new CUserException;
}

// Records the control so that Fail knows where to put the focus. A validation routine therefore
// has to follow the exchange of its own control directly, before another call replaces the record.
HWND CDataExchange::PrepareCtrl(int nIDC) {
    HWND h = ::GetDlgItem(CWnd::HwndOf(m_pDlgWnd), nIDC);
    m_idLastControl = h;
    m_bEditLastControl = FALSE;
    return h;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC) {
    HWND h = PrepareCtrl(nIDC);
    m_bEditLastControl = TRUE;
    return h;
}

// Never returns: both directions end in the exception. Code after a call to it, such as the
// assignment in NumberText, runs only for valid input.
void CDataExchange::Fail() {
    if (!m_bSaveAndValidate)
        AfxThrowUserException();
    if (m_idLastControl) {
        ::SetFocus(m_idLastControl);
        // Selects the whole text, so the user's next typing replaces the rejected entry.
        if (m_bEditLastControl)
            ::SendMessageW(m_idLastControl, EM_SETSEL, 0, -1);
    }
    AfxThrowUserException();
}

void AFXAPI DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // Subclassing happens once, normally in the pass from OnInitDialog; later passes find the
    // handle set and do nothing.
    if (rControl.m_hWnd)
        return;
    HWND h = pDX->PrepareCtrl(nIDC);
    if (!h || !rControl.SubclassWindow(h))
        AfxThrowNotSupportedException();
}

namespace {

CString ItemText(HWND h) {
    CString s;
    // The reported length may exceed the real one, so ReleaseBuffer afterwards sets the length
    // from the terminator. The count n + 1 includes that terminator.
    int n = ::GetWindowTextLengthW(h);
    ::GetWindowTextW(h, s.GetBufferSetLength(n), n + 1);
    s.ReleaseBuffer();
    return s;
}

// Numbers typed into a control: leading and trailing blanks allowed, anything else fails the exchange
// with the library's prompt.
template <class T>
void NumberText(CDataExchange* pDX, int nIDC, T& value, bool isSigned) {
    HWND h = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        CString s = ItemText(h);
        s.Trim();
        wchar_t* end = nullptr;
        // wcstoll and wcstoull report overflow only through errno and do not reset it, so an old
        // ERANGE would reject a good number.
        errno = 0;
        long long v = isSigned ? wcstoll(s, &end, 10) : static_cast<long long>(wcstoull(s, &end, 10));
        // The whole text must be used up, so "12a" fails at the a. wcstoull accepts a minus sign
        // and wraps the value, hence the separate test. Unsigned input above the long long range
        // turns negative in the cast and falls below the minimum of 0, while 4294967296 exceeds
        // the maximum of UINT.
        if (s.IsEmpty() || !end || *end || errno == ERANGE || (!isSigned && s[0] == L'-') ||
            v < static_cast<long long>(std::numeric_limits<T>::min()) ||
            v > static_cast<long long>(std::numeric_limits<T>::max())) {
            Mfc::MessageBox(CWnd::HwndOf(pDX->m_pDlgWnd),
                            isSigned ? L"Enter an integer." : L"Enter a positive integer.", AfxGetAppName(),
                            MB_OK | MB_ICONEXCLAMATION);
            pDX->Fail();
        }
        value = static_cast<T>(v);
    } else {
        CString s;
        if (isSigned)
            s.Format(L"%lld", static_cast<long long>(value));
        else
            s.Format(L"%llu", static_cast<unsigned long long>(value));
        ::SetWindowTextW(h, s);
    }
}

}  // namespace

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    HWND h = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate)
        value = ItemText(h);
    else
        ::SetWindowTextW(h, value);
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, int& value) {
    NumberText(pDX, nIDC, value, true);
}
void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, UINT& value) {
    NumberText(pDX, nIDC, value, false);
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, double& value) {
    HWND h = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        CString s = ItemText(h);
        s.Trim();
        wchar_t* end = nullptr;
        double v = wcstod(s, &end);
        if (s.IsEmpty() || !end || *end) {
            Mfc::MessageBox(CWnd::HwndOf(pDX->m_pDlgWnd), L"Enter a number.", AfxGetAppName(), MB_OK);
            pDX->Fail();
        }
        value = v;
    } else {
        CString s;
        // Fifteen significant digits keep the text tidy: 0.1 is shown as 0.1, where seventeen
        // would show 0.10000000000000001.
        s.Format(L"%.15g", value);
        ::SetWindowTextW(h, s);
    }
}

void AFXAPI DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
    HWND h = pDX->PrepareCtrl(nIDC);
    // Carries the button state as a number: 0 unchecked, 1 checked, 2 undetermined for three-state
    // boxes.
    if (pDX->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageW(h, BM_GETCHECK, 0, 0));
    else
        ::SendMessageW(h, BM_SETCHECK, static_cast<WPARAM>(value), 0);
}

// The group of radio buttons that starts at nIDC (WS_GROUP ends it): the index of the checked one, -1 for
// none.
void AFXAPI DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
    HWND h = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate)
        value = -1;
    int index = 0;
    // Walks the siblings in window order, which for a template is the order of its controls. With
    // three buttons and a value of 1, the second is checked and the others cleared; -1 clears them
    // all.
    for (HWND b = h; b; b = ::GetWindow(b, GW_HWNDNEXT)) {
        // The first button carries WS_GROUP itself and is exempt; the next control with that style
        // begins another group.
        if (b != h && (::GetWindowLongW(b, GWL_STYLE) & WS_GROUP))
            break;
        // Controls in the group that are not radio buttons, such as labels, are passed over and
        // take no index.
        if (::SendMessageW(b, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) {
            if (pDX->m_bSaveAndValidate) {
                if (::SendMessageW(b, BM_GETCHECK, 0, 0) == BST_CHECKED)
                    value = index;
            } else {
                ::SendMessageW(b, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
            }
            ++index;
        }
    }
}

void AFXAPI DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index) {
    HWND h = pDX->PrepareCtrl(nIDC);
    // With nothing selected the index is -1, and sending -1 clears the selection.
    if (pDX->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessageW(h, CB_GETCURSEL, 0, 0));
    else
        ::SendMessageW(h, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void AFXAPI DDX_CBString(CDataExchange* pDX, int nIDC, CString& value) {
    HWND h = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        value = ItemText(h);
    } else if (::SendMessageW(h, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                              reinterpret_cast<LPARAM>(value.GetString())) == CB_ERR) {
        ::SetWindowTextW(h, value);
    }
}

void AFXAPI DDX_LBIndex(CDataExchange* pDX, int nIDC, int& index) {
    HWND h = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate)
        index = static_cast<int>(::SendMessageW(h, LB_GETCURSEL, 0, 0));
    else
        ::SendMessageW(h, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void AFXAPI DDX_LBString(CDataExchange* pDX, int nIDC, CString& value) {
    HWND h = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        int sel = static_cast<int>(::SendMessageW(h, LB_GETCURSEL, 0, 0));
        // Emptied first, so a list box without a selection gives an empty string and not the old
        // value.
        value.Empty();
        if (sel != LB_ERR) {
            int n = static_cast<int>(::SendMessageW(h, LB_GETTEXTLEN, static_cast<WPARAM>(sel), 0));
            ::SendMessageW(h, LB_GETTEXT, static_cast<WPARAM>(sel),
                           reinterpret_cast<LPARAM>(value.GetBufferSetLength(n)));
            value.ReleaseBuffer();
        }
    } else {
        ::SendMessageW(h, LB_SELECTSTRING, static_cast<WPARAM>(-1),
                       reinterpret_cast<LPARAM>(value.GetString()));
    }
}

void AFXAPI DDX_Scroll(CDataExchange* pDX, int nIDC, int& value) {
    HWND h = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate)
        value = ::GetScrollPos(h, SB_CTL);
    else
        ::SetScrollPos(h, SB_CTL, value, TRUE);
}

void AFXAPI DDX_Slider(CDataExchange* pDX, int nIDC, int& value) {
    HWND h = pDX->PrepareCtrl(nIDC);
    // TBM_GETPOS and TBM_SETPOS of the trackbar.
    if (pDX->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageW(h, WM_USER, 0, 0));
    else
        ::SendMessageW(h, WM_USER + 5, TRUE, value);
}

namespace {

// Takes long long so that one routine serves int, UINT, long and DWORD limits without changing
// their values. The text stays within the 128 characters, as two numbers of at most 20 characters
// add to about 30 of wording.
void RangeFailed(CDataExchange* pDX, long long lo, long long hi) {
    if (!pDX->m_bSaveAndValidate)
        return;  // values going to the controls are not checked
    wchar_t text[128];
    swprintf(text, 128, L"Enter an integer between %lld and %lld.", lo, hi);
    Mfc::MessageBox(CWnd::HwndOf(pDX->m_pDlgWnd), text, AfxGetAppName(), MB_OK | MB_ICONEXCLAMATION);
    pDX->Fail();
}

}  // namespace

void AFXAPI DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) {
    // Both limits are themselves allowed: with 1 and 10, the values 1 and 10 pass and 11 fails.
    if (value < minVal || value > maxVal)
        RangeFailed(pDX, minVal, maxVal);
}
void AFXAPI DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal) {
    if (value < minVal || value > maxVal)
        RangeFailed(pDX, minVal, maxVal);
}
void AFXAPI DDV_MinMaxLong(CDataExchange* pDX, long value, long minVal, long maxVal) {
    if (value < minVal || value > maxVal)
        RangeFailed(pDX, minVal, maxVal);
}
void AFXAPI DDV_MinMaxDWord(CDataExchange* pDX, DWORD value, DWORD minVal, DWORD maxVal) {
    if (value < minVal || value > maxVal)
        RangeFailed(pDX, minVal, maxVal);
}

// Checks the length when reading. When filling, it limits typing in the control last prepared, so
// it must directly follow that control's DDX_Text; controls prepared without the edit mark get no
// limit.
void AFXAPI DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars) {
    if (pDX->m_bSaveAndValidate) {
        if (value.GetLength() > nChars) {
            wchar_t text[128];
            swprintf(text, 128, L"Enter no more than %d characters.", nChars);
            Mfc::MessageBox(CWnd::HwndOf(pDX->m_pDlgWnd), text, AfxGetAppName(), MB_OK | MB_ICONEXCLAMATION);
            pDX->Fail();
        }
    } else if (pDX->m_idLastControl && pDX->m_bEditLastControl) {
        ::SendMessageW(pDX->m_idLastControl, EM_LIMITTEXT, static_cast<WPARAM>(nChars), 0);
    }
}
